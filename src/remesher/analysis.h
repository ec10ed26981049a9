// The analysis behind the analysis calls: every piece of a mesh preprocessed once into a size
// field, then asked any number of times what a size request would give.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "src/config.h"
#include "src/error.h"
#include "src/guides.h"
#include "src/mesh/tri_mesh.h"
#include "src/sizing.h"

namespace tessivar {

// Where an input vertex lies on the analysed surface: a point of a work-mesh triangle of one
// piece. The other fields mean nothing while placed is false.
struct VertexPlace {
  bool placed = false;
  std::uint32_t piece = 0;                 // index into Analysis::pieces
  std::array<std::uint32_t, 3> corners{};  // vertices of that piece's size field
  std::array<double, 3> weights{};         // barycentric, one per corner; they sum to 1
};

// Built once by analyse and only read afterwards, so queries may run side by side. Sizes are
// lengths in the units of the input positions. Every query evaluates the size fields under
// the request (largest, largest, +inf, largest, smallest).
// Preconditions of the queries (a breach is a broken invariant or a meaningless answer): a
// finite largest size, 0 < smallest <= largest; a positive finite wanted count.
struct Analysis {
  std::vector<SizeField> pieces;           // largest piece first; failed pieces have none
  std::vector<VertexPlace> vertex_places;  // one per input vertex

  // Σ of the pieces' vertex area weights.
  double total_area() const;

  // The estimated quad count; 0 without pieces.
  double estimate_quads(double largest, double smallest) const;

  // The area share (0..1) whose raw size is strictly below the smallest.
  double share_below(double largest, double smallest) const;

  // (cap, area) of every thin vertex whose cap is strictly below the bound, by cap.
  std::vector<std::pair<double, double>> thin_vertices_below(double bound) const;

  // (share of the surface in thin parts capped below the largest, share of that thin area
  // whose cap is not below the smallest); (0, 1) without thin parts.
  std::pair<double, double> thin(double largest, double smallest) const;

  // A smallest size for the largest: lowered by steps of 1.5 while the area that reaches it
  // grows more than the quads do, and below the caps of most thin area; within
  // [largest / 16, largest].
  double smallest(double largest) const;

  // A (largest, smallest) whose estimate is within 1 % of the count where eight rounds reach
  // it, else the nearest one found; none for a count below 1 or not finite.
  std::optional<std::pair<double, double>> proposal_for(double count) const;

  // Per input vertex its graded size and whether its raw size lies below the smallest (NaN
  // and 0 for a vertex that is not placed).
  std::pair<std::vector<double>, std::vector<std::uint8_t>> vertices(double largest,
                                                                     double smallest) const;

  // Per input vertex its graded size under the adaptive request of the count's uniform edge
  // length (NaN for a vertex that is not placed).
  std::vector<double> vertices_for(double count) const;
};

// Preprocesses every piece as a remeshing run would, on a work mesh of 40000 triangles shared
// by area (each piece within [1500, 120000]), and builds its size field. Only the painted
// weights of the guides are read. Errors: those of validate_settings and TriMesh::validate;
// Error::InvalidMesh "a shape without a surface" and "no piece of the shape could be looked
// at"; those of build_size_field. A piece whose preprocessing fails is left out silently.
Result<Analysis> analyse(const TriMesh& mesh, const RemeshGuides& guides,
                         const RemeshSettings& settings);

}  // namespace tessivar
