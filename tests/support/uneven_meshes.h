// Closed meshes whose tessellation is very uneven: most triangles on a small part of the
// surface, a few huge ones on the rest (what CAD and simulation exports look like).
#pragma once

#include <vector>

#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

// The closed box [0, 10]³, outward: its top an n × n grid of squares (two triangles each), each
// wall a fan from its two bottom corners to the top edge's n + 1 vertices, its bottom two
// triangles. At n = 60 the top holds 7200 of 7446 triangles and a sixth of the area.
// REQUIRES: n ≥ 2.
TriMesh grid_topped_box(int n);

// Separate closed manifold blocks, outward, each mostly flat walls of a few triangles beside a
// finely tessellated curve: a block with a rounded vertical edge (19368 triangles), a wide
// block with two (23300), and a long strip 0.03 wide and 3 high with a rounded end (1492).
// Under a twentieth of each block's area lies on the curves that hold 97–99 % of its
// triangles.
std::vector<TriMesh> building_blocks();

}  // namespace tessivar::testing
