// Creases of a finished mesh: its edges along which the input surface folds, with weights.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// An edge of a result with a weight in (0, 1].
struct Crease {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  double weight = 0.0;

  bool operator==(const Crease&) const = default;
};

struct CreaseParameters {
  double near_factor = 0.2;   // near samples lie this share of the way toward a face's centre
  double start_angle = 30.0;  // degrees; a fold up to this gives no crease
  double full_angle = 70.0;   // degrees; a fold from this gives weight 1
  double near_share = 0.6;    // the near fold must be at least this share of the far fold
  std::uint64_t samples = 3;  // sample points per side along an edge
};

// The creases of result against the input surface, sorted by (smaller, larger) vertex, each
// edge once. Every given hard edge that is an edge of result has weight 1; any other edge
// between exactly two faces is a crease when the input surface folds there by more than
// start_angle near the edge and not much less than farther out. input_bvh indexes input's
// triangles in order; hard edges that are no edge of result are ignored.
// REQUIRES: every face corner of result below its vertex count; input_bvh built over input.
std::vector<Crease> find_creases(const CreaseParameters& parameters, const PolyMesh& result,
                                 const TriMesh& input, const Bvh& input_bvh,
                                 std::span<const VertexPair> hard_edges);

}  // namespace tessivar
