// Small hand-made T-meshes, measured and sound unless a test spoils them.
#pragma once

#include "src/tmesh/tmesh.h"

namespace tessivar {

// Two unit squares side by side over a disc, map area 2:
//
//   5 --a4-- 4 --a3-- 3
//   |        |        |
//   a5  P0   a6  P1   a2
//   |        |        |
//   0 --a0-- 1 --a1-- 2
//
// Arcs run 0→1, 1→2, 2→3, 3→4, 4→5, 5→0 (trace 0, a border wall) and 1→4 (trace 1, free).
// Nodes 0, 2, 3, 5 are corners, 1 and 4 junctions; surface_euler 1.
TMesh two_square_layout();

}  // namespace tessivar
