/*
 * Judges a full set of whole arc lengths by building the lattice they describe and measuring it.
 * evaluate_lengths treats the lattice's quads as a polygon mesh and draws one number from its
 * connectivity. evaluate_candidate copies the caller's record and overwrites the measured fields:
 * errors, counts, balance and soundness. Both first demand a length for each arc, since the
 * lattice is indexed by arc.
 */
#include "src/quantization/evaluation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/error.h"
#include "src/mesh/poly_mesh.h"
#include "src/metrics/edge_census.h"
#include "src/quantization/arc_costs.h"
#include "src/quantization/lattice.h"
#include "src/quantization/quantizer.h"

namespace tessivar {
namespace {

void require_lengths(const TMesh& layout, std::span<const std::int64_t> lengths) {
  TESSIVAR_CHECK(lengths.size() >= layout.arcs.size(), "fewer whole lengths than arcs");
}

}  // namespace

double evaluate_lengths(const TMesh& layout, std::span<const std::int64_t> lengths) {
  require_lengths(layout, lengths);
  const Lattice lattice = build_lattice(layout, lengths);
  // Only the connectivity is measured: every vertex sits at the origin.
  PolyMesh mesh;
  mesh.positions.assign(lattice.origins.size(), Vector3{});
  mesh.faces = quads_to_faces(lattice.quads);
  const PolyEdgeCensus census = poly_edge_census(mesh);
  const bool overused = std::any_of(census.edge_uses.begin(), census.edge_uses.end(),
                                    [](const auto& use) { return use.second > 2; });
  // In a consistently directed surface an edge borders at most two quads, which run along it in
  // opposite directions. Otherwise the statistics are not taken.
  if (overused || census.orientation_faults > 0) return std::numeric_limits<double>::infinity();
  return poly_mesh_statistics(census, mesh);
}

LengthsEvaluation evaluate_candidate(const TMesh& layout, const WalkGraph& graph,
                                     std::span<const double> real_lengths,
                                     const QuantizationRequest& request, double scale,
                                     std::span<const std::int64_t> lengths, std::uint64_t quads,
                                     std::span<const std::int64_t> lower_bounds,
                                     const LengthsEvaluation& record) {
  require_lengths(layout, lengths);
  LengthsEvaluation e = record;
  // The copied record may bring in an older error, which must not survive when no count is wanted.
  // With 98 quads for a wanted 100 the error is 0.02.
  e.quad_error.reset();
  if (request.wanted_quads) {
    const double wanted = static_cast<double>(*request.wanted_quads);
    e.quad_error = std::abs(static_cast<double>(quads) - wanted) / wanted;
  }
  e.quads = quads;
  e.scale = scale;
  e.sides_balanced = sides_balanced(graph.side_lists, lengths);

  const Lattice lattice = build_lattice(layout, lengths);
  const LatticeCheck check = check_lattice(lattice, layout, request.merge_singularities);
  const bool clean =
      check.reopen.empty() && check.unexplained == 0 && check.wrong_singularities == 0;
  // The carried flag is part of the test, so a record already marked unsound stays so.
  e.lattice_sound =
      record.lattice_sound && clean && lattice_euler_characteristic(lattice) == layout.layout_euler;

  e.zero_arcs = static_cast<std::uint64_t>(std::count(lengths.begin(), lengths.end(), 0));
  e.at_lower = 0;
  for (std::size_t i = 0; i < std::min(lower_bounds.size(), lengths.size()); ++i) {
    // Bounds of 0 are left out: lengths 0, 1, 3 on bounds 0, 1, 1 give zero_arcs 1 and at_lower 1.
    if (lengths[i] == lower_bounds[i] && lower_bounds[i] > 0) ++e.at_lower;
  }

  e.deviation = 0.0;
  e.most_deviation = 0.0;
  const std::size_t measured = std::min(lengths.size(), real_lengths.size());
  if (measured > 0) {
    double sum = 0.0;
    for (std::size_t i = 0; i < measured; ++i) {
      const double d = std::abs(static_cast<double>(lengths[i]) - real_lengths[i] * scale);
      sum += d;
      if (d > e.most_deviation) e.most_deviation = d;  // NaN is passed over
    }
    // A NaN passed over in the maximum still makes this mean NaN.
    e.deviation = sum / static_cast<double>(lengths.size());
  }

  e.lengths.resize(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    e.lengths[i] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(lengths[i]));
  }
  e.collapsed_patches = 0;
  // Reads the lengths just stored in the record, so it has to follow the loop above.
  for (const auto& [width, height] : patch_side_totals(layout.patches, e.lengths)) {
    if (width == 0 || height == 0) ++e.collapsed_patches;
  }
  e.alternatives.clear();
  return e;
}

}  // namespace tessivar
