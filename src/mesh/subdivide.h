// Refinement of a triangle mesh by splitting its long edges at their midpoints.
#pragma once

#include <cstdint>
#include <optional>

#include "src/mesh/tri_mesh.h"

namespace tessivar {

// A copy of mesh in which every edge longer than length (strictly) is split at its midpoint,
// in passes, until a pass splits nothing or 32 passes have run. The input vertices keep their
// numbers and new ones follow in the order they are made; each triangle is replaced in place
// by the 1 to 4 triangles of its split pattern, with its orientation. A NaN length splits
// nothing.
// REQUIRES: length > 0 (or NaN); every triangle names existing vertices.
TriMesh subdivide_long_edges(const TriMesh& mesh, double length);

// The same, except that before each pass the triangles it would make are counted (each
// triangle becomes one more than its long edges): none, before anything of that pass is
// made, when they would be more than most_triangles.
// REQUIRES: as subdivide_long_edges.
std::optional<TriMesh> subdivide_long_edges_within(const TriMesh& mesh, double length,
                                                   std::uint64_t most_triangles);

}  // namespace tessivar
