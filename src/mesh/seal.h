// Dropping degenerate triangles without tearing the surface they sat in.
#pragma once

#include "src/mesh/tri_mesh.h"

namespace tessivar {

// The mesh without its degenerate triangles (TriMesh::is_degenerate), with the cracks that
// dropping them opens closed again:
// - a slit, the border that dropped triangles of zero area with three distinct vertices leave
//   along a line, is zipped shut: each triangle along one side is split at the other side's
//   vertices that lie inside its side, so that both sides run along the same edges. A group of
//   such triangles (joined through shared vertices) is zipped only when that leaves every edge
//   along it used once in each direction or as often each way as the mesh given uses it (a
//   crowded or turned edge of the input stays as it was), makes no edge the mesh already has
//   and no degenerate triangle; a group with more than 64 vertices on its border stays open;
// - the cracks along which border edges run back and forth between equal positions (a dropped
//   needle's, an unwelded seam) are welded shut as TriMesh::with_cracks_welded does.
// No new positions. Vertices are numbered by first use, so a mesh with nothing to close comes
// back as without_degenerate_triangles gives it.
// REQUIRES: every triangle names an existing vertex.
TriMesh sealed_without_degenerate_triangles(const TriMesh& mesh);

}  // namespace tessivar
