// The integer-grid map: a seamless map whose singular vertices sit on whole points, whose seam
// translations are whole and whose hard edges along the field lie on grid lines, so that its
// whole-number grid lines are a quad grid of the asked edge length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "src/crossfield/cross_field.h"
#include "src/error.h"
#include "src/parametrization/problem.h"
#include "src/parametrization/seamless.h"
#include "src/parametrization/seamless_map.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

class IntegerParametrizer final : public Parametrizer {
 public:
  double penalty_factor = 1e4;  // the first four fields are the SolveParameters of every solve
  double residual_tolerance = 1e-9;
  std::uint64_t iteration_limit = 400;
  std::uint64_t stall_limit = 12;
  // At most this share (rounded up, at least one) of the quantities not yet whole is made
  // whole in one batch ...
  double rounding_share = 0.25;
  // ... and only those within this distance of a whole number, but always at least one.
  double rounding_reach = 0.2;

  bool flag() const override { return true; }

  SolveParameters solve_parameters() const {
    return {penalty_factor, residual_tolerance, iteration_limit, stall_limit};
  }

  // The map of the surface's mesh: solved at twice the edge length, its quantities made whole
  // in batches, solved in rounds (round_limit as in solve_rounds) and doubled, so that one
  // unit spans one target edge and every quantity made whole is even. When the attempt that
  // holds the hard edges fails with Error::NumericalFailure on a surface with hard edges, it
  // is made again without them and the map has without_lines 1; that second outcome is final.
  // Errors: those of ParametrizationProblem::build ("edge length {} is not positive" for the
  // doubled length, the work-mesh errors) and of the solves, unchanged; NumericalFailure "no
  // consistent whole number for one of the {} quantities left" when rounding cannot finish.
  // REQUIRES: the field covers the surface's mesh.
  Result<SeamlessMap> parametrize(const WorkSurface& surface, const CrossField& field,
                                  double edge_length, std::uint64_t round_limit) const override;
};

// One attempt of IntegerParametrizer::parametrize: with hold_hard_edges clear, no alignment
// condition or quantity takes part (without_lines stays 0 here). The factor cache, when given,
// is one that an earlier attempt on the surface used.
Result<SeamlessMap> solve_integer_map(const IntegerParametrizer& parameters,
                                      const WorkSurface& surface, const CrossField& field,
                                      std::uint64_t round_limit, bool hold_hard_edges,
                                      double edge_length,
                                      std::shared_ptr<FactorCache> factor_cache = nullptr);

// Distance of a quantity's value to the nearest whole number (halves away from zero).
// REQUIRES: every term's unknown below values.size().
double quantity_distance(const IntegerQuantity& quantity, std::span<const double> values);

// The first batch of a rounding step over the distances of the quantities left, sorted
// ascending: the `whole` leading ones within 1e-6 of a whole number, and of the m others at
// most max(ceil(m × share), 1) and at most max(k, 1), k the leading run of them within
// reach. All of them when m is 0. Returns the batch size h and sets `whole`.
std::size_t rounding_batch(std::span<const double> sorted_distances, double share, double reach,
                           std::size_t& whole);

// The batch to try after a batch of h (with `whole` already-whole quantities in front) fails:
// half the new ones, then the whole ones alone (when more than one), then the first quantity
// alone; 0 when even that failed.
std::size_t shrunk_batch(std::size_t h, std::size_t whole);

}  // namespace tessivar
