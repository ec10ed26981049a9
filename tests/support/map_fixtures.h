// Meshes and hand-set cross fields for the cut graph and map tests.
#pragma once

#include <cstdint>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess/work_surface.h"

namespace tessivar::testing {

// The cross of one tangent direction on every face, with its period jumps, on a flat mesh
// (zero singularity indices). REQUIRES: the mesh is flat and consistently oriented.
CrossField constant_field(const TriMesh& mesh, const Vector3& direction);

// Zero angles, no singular vertex, and jumps that differ from zero only by a per-face gauge
// (a random whole number of quarter turns per face drawn from the seed): combing undoes them.
CrossField gauge_field(const TriMesh& mesh, std::uint64_t seed);

// On a flat mesh round (5.2, 5.1) such as grid(10): a cross that turns twice round that point,
// with no singular vertex to cut to, so that a map folds whatever lines it holds.
CrossField vortex_field(const TriMesh& mesh);

// The work surface of a mesh with these hard edges (also its guide edges when `guides`).
WorkSurface surface_with_lines(TriMesh mesh, std::vector<VertexPair> lines, bool guides);

// A flat grid of cells 1 wide and 0.25 tall, 8 by 8, whose diagonals trace a closed diamond
// of edges each about 14 degrees from the x axis; diamond_loop() lists them.
TriMesh diamond_grid();
std::vector<VertexPair> diamond_loop();

// A flat annulus between radii 1 and 2, and a torus (a closed mesh with one handle).
TriMesh annulus(int rings, int segments);
TriMesh torus(int rings, int segments);

}  // namespace tessivar::testing

namespace tessivar {
struct SeamlessMap;
}

namespace tessivar::testing {

// Over every seam edge of the map, how far its two ends disagree on the transition: with r the
// edge's rotation and R(u, v) = (v, −u), (B − R^r(A)) at one end against the other, A the uv
// on the edge's side and B across. 0 for a seamless map. REQUIRES: the map is of this mesh.
double largest_seam_gap(const SeamlessMap& map, const TriMesh& mesh);

}  // namespace tessivar::testing
