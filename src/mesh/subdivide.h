// Refinement of a triangle mesh by splitting its long edges at their midpoints.
#pragma once

#include "src/mesh/tri_mesh.h"

namespace tessivar {

// A copy of mesh in which every edge longer than length (strictly) is split at its midpoint,
// in passes, until a pass splits nothing or 32 passes have run. The input vertices keep their
// numbers and new ones follow in the order they are made; each triangle is replaced in place
// by the 1 to 4 triangles of its split pattern, with its orientation. A NaN length splits
// nothing.
// REQUIRES: length > 0 (or NaN); every triangle names existing vertices.
TriMesh subdivide_long_edges(const TriMesh& mesh, double length);

}  // namespace tessivar
