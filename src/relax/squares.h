// Relaxation of a quad mesh toward square quads, kept on the input surface and its hard edges.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/mesh/poly_mesh.h"
#include "src/relax/targets.h"
#include "src/spatial/bvh.h"

namespace tessivar {

struct SquareRelaxParameters {
  std::uint64_t round_count = 60;
  double drift_limit = 0.5;        // largest distance from the start, in mean edge lengths
  double neighbour_weight = 0.25;  // of the neighbours' mean against the rectangle target
  double step_fraction = 0.6;      // of the tangential way to the target per round
  double sine_floor = 0.3;         // smallest corner sine a move may bring about
};

// Per face the normalised sum over its corners of (next − current) × (previous − current);
// zero where that cannot be normalised.
// REQUIRES: every face corner below mesh.vertex_count().
std::vector<Vector3> unit_face_normals(const PolyMesh& mesh);

// Per face the normalised sum of its vertices' normal sums.
// REQUIRES: normal_sums has one entry per vertex.
std::vector<Vector3> smoothed_face_normals(const PolyMesh& mesh,
                                           std::span<const Vector3> normal_sums);

// Whether a move keeps the sharpest corner sine round a vertex: it may not fall strictly below
// the smaller of the sine before and the floor (a NaN on either side of that is ignored).
bool keeps_sine_floor(double before, double after, double sine_floor);

// Rounds of moves toward the corners of rectangles fitted to the quads, blended with the
// neighbours' mean, tangential, limited to a drift from the start, put back on the surface or
// the creases, and undone where they turn a face over or sharpen the sharpest corner below
// the floor. Proposals run on the shared pool; the result does not depend on the thread count.
// REQUIRES: every face corner below mesh.vertex_count(); index built over the input surface.
void relax_toward_squares(PolyMesh& mesh, const Bvh& index, const HardEdgeTarget* target,
                          const SquareRelaxParameters& parameters);

}  // namespace tessivar
