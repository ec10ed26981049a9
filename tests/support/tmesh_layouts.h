// Small hand-made T-meshes, measured and sound unless a test spoils them.
#pragma once

#include "src/mesh/tri_mesh.h"
#include "src/parametrization/seamless_map.h"
#include "src/preprocess/work_surface.h"
#include "src/tmesh/layout_maker.h"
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

// An m × n grid of unit square patches over a disc: node (i, j) is j(m + 1) + i; first the
// arcs along u, (i, j) → (i + 1, j) row by row, then those along v, (i, j) → (i, j + 1) row by
// row; patch (i, j) is j·m + i, its boundary starting on its lower side. Outer arcs are border
// walls; every arc is its own trace. Inner nodes are junctions, outer ones corners.
TMesh grid_layout(std::uint32_t m, std::uint32_t n);

// The map (u, v) = scale × (x, y) of a flat mesh in the z = 0 plane: no seams, one slot per
// corner.
SeamlessMap flat_map(const TriMesh& mesh, double scale = 1.0);

// The layout traced over flat_map of a flat surface: no singularity, its borders and hard edges
// are the walls, trace budget 100.
Layout flat_layout(const WorkSurface& surface);

// Checks with gtest the invariants every reader of a T-mesh relies on: each half-arc leaves its
// node once, bounds at most one patch (named by its arc), patch loops close up, and the Euler
// number counts every patch.
void expect_tmesh_invariants(const TMesh& tmesh);

}  // namespace tessivar
