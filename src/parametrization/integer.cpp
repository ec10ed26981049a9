/*
 * Computes a seamless map in which chosen linear forms of the unknowns take whole values. A first
 * solve leaves the forms free; they are then rounded in batches, nearest to whole first, and each
 * accepted batch joins the conditions that later solves must meet. The last solve runs under the
 * full list and its result is scaled to the final unit. The condition list, the shrinking list of
 * quantities and the current values change together, so a failed batch must leave all three
 * untouched. If hard edges make the problem numerically unsolvable, the whole process runs again
 * without their alignment.
 */
#include "src/parametrization/integer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "src/math.h"

namespace tessivar {
namespace {

// A distance this small counts as already whole; one this close to 0.5 as half-way.
constexpr double kWholeTolerance = 1e-6;

double quantity_value(const IntegerQuantity& quantity, std::span<const double> values) {
  double value = 0.0;
  for (const Term& term : quantity.terms) value += term.coefficient * values[term.index];
  return value;
}

// Compares term by term, index before coefficient; a form that is a prefix of another sorts first.
bool terms_less(const Terms& a, const Terms& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](const Term& x, const Term& y) {
        if (x.index != y.index) return x.index < y.index;
        return total_order_key(x.coefficient) < total_order_key(y.coefficient);
      });
}

// Sorted so that a run of equal forms sits together; every copy after the first is dropped.
void sort_and_deduplicate(std::vector<IntegerQuantity>& quantities) {
  // Stability keeps equal forms in their given order, so the copy that survives is the one
  // solve_integer_map appended first, an alignment quantity before any other.
  std::stable_sort(quantities.begin(), quantities.end(),
                   [](const IntegerQuantity& a, const IntegerQuantity& b) {
                     return terms_less(a.terms, b.terms);
                   });
  const auto last = std::unique(
      quantities.begin(), quantities.end(),
      [](const IntegerQuantity& a, const IntegerQuantity& b) { return a.terms == b.terms; });
  quantities.erase(last, quantities.end());
}

// The position indexes the quantities vector as it was when ranked, so it is stale once entries
// have been removed.
struct Ranked {
  double distance = 0.0;
  std::size_t position = 0;
};

std::vector<Ranked> ranked_quantities(std::span<const IntegerQuantity> quantities,
                                      std::span<const double> values) {
  std::vector<Ranked> ranked(quantities.size());
  for (std::size_t i = 0; i < quantities.size(); ++i)
    ranked[i] = {quantity_distance(quantities[i], values), i};
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    const std::int64_t ka = total_order_key(a.distance);
    const std::int64_t kb = total_order_key(b.distance);
    // Equal distances fall back to position, so the order does not depend on how std::sort treats
    // ties.
    return ka != kb ? ka < kb : a.position < b.position;
  });
  return ranked;
}

// Makes the quantities whole a batch at a time, each batch held by new conditions and checked
// by a solve; a failing batch is halved, then tried with its first quantity alone.
Result<void> round_quantities(const ParametrizationProblem& problem,
                              const IntegerParametrizer& parameters,
                              std::span<const double> multipliers,
                              std::vector<Condition>& conditions,
                              std::vector<IntegerQuantity>& quantities,
                              std::vector<double>& current, MapReport& report) {
  const SolveParameters solve_parameters = parameters.solve_parameters();
  std::vector<double> sorted_distances;
  while (!quantities.empty()) {
    // Ranked anew on each pass, because an accepted solve moves the values of the quantities still
    // free.
    const std::vector<Ranked> ranked = ranked_quantities(quantities, current);
    sorted_distances.resize(ranked.size());
    for (std::size_t i = 0; i < ranked.size(); ++i) sorted_distances[i] = ranked[i].distance;
    std::size_t whole = 0;
    std::size_t h = rounding_batch(sorted_distances, parameters.rounding_share,
                                   parameters.rounding_reach, whole);
    bool made = false;
    while (h > 0) {
      // Works on a copy, so a failed solve leaves the accepted conditions as they were for the
      // next, smaller batch.
      std::vector<Condition> attempt = conditions;
      for (std::size_t i = 0; i < h; ++i) {
        const IntegerQuantity& q = quantities[ranked[i].position];
        // The target comes from the last accepted solution: a quantity now at 2.7 is held at 3.
        attempt.push_back({q.terms, round_half_away_real(quantity_value(q, current))});
      }
      Result<ConditionedSolution> solution = problem.solve(multipliers, attempt, solve_parameters);
      if (solution) {
        current = std::move(solution->values);
        conditions = std::move(attempt);
        report.whole_quantities += h;
        std::vector<std::size_t> positions(h);
        for (std::size_t i = 0; i < h; ++i) positions[i] = ranked[i].position;
        // Removal fills the hole with the last entry, so the highest position must go first. With
        // five entries and positions 1 and 4, entry 4 is popped, then entry 3 moves into 1; in
        // ascending order entry 4 would move into 1 and position 4 would no longer exist.
        std::sort(positions.begin(), positions.end(), std::greater<>());
        for (const std::size_t p : positions) {
          quantities[p] = std::move(quantities.back());
          quantities.pop_back();
        }
        made = true;
        break;
      }
      // A smaller batch can only help against a numerical failure; other errors end the call.
      if (solution.error().kind() != Error::NumericalFailure)
        return std::unexpected(solution.error());
      h = shrunk_batch(h, whole);
    }
    if (made) continue;
    // Half-way quantities cannot be told which way to go; the map is made with them free.
    const bool all_half_way =
        std::all_of(sorted_distances.begin(), sorted_distances.end(),
                    [](double distance) { return std::abs(distance - 0.5) <= kWholeTolerance; });
    // One remaining quantity away from half-way, say at 0.3, is enough to make this an error.
    if (!all_half_way) {
      return std::unexpected(Error::numerical_failure(fmt::format(
          "no consistent whole number for one of the {} quantities left", quantities.size())));
    }
    report.whole_quantities += quantities.size();
    quantities.clear();
  }
  return {};
}

}  // namespace

// Lies between 0 and 0.5 for finite values: 2.7 gives 0.3.
double quantity_distance(const IntegerQuantity& quantity, std::span<const double> values) {
  const double value = quantity_value(quantity, values);
  return std::abs(value - round_half_away_real(value));
}

// Takes the quantities already whole plus some of the rest, limited by share and by reach but at
// least one, so that rounding advances. Distances 0, 0, 0.05, 0.1, 0.3, 0.4 with share 0.75 and
// reach 0.2 give whole = 2 and m = 4; the share allows 3, the reach 2, and the batch is 4. The
// distances must ascend, since both counts stop at the first that is too large.
std::size_t rounding_batch(std::span<const double> sorted_distances, double share, double reach,
                           std::size_t& whole) {
  const std::size_t n = sorted_distances.size();
  whole = 0;
  while (whole < n && sorted_distances[whole] <= kWholeTolerance) ++whole;
  const std::size_t m = n - whole;
  if (m == 0) return n;
  const std::size_t by_share =
      std::max<std::size_t>(saturating_count(std::ceil(static_cast<double>(m) * share)), 1);
  std::size_t near = 0;
  while (whole + near < n && sorted_distances[whole + near] <= reach) ++near;
  return whole + std::min({m, by_share, std::max<std::size_t>(near, 1)});
}

// Strictly smaller for any positive h, so the retries end. With whole = 3, a batch of 8 shrinks to
// 5, 4, 3, 1 and then 0.
std::size_t shrunk_batch(std::size_t h, std::size_t whole) {
  if (h > whole + 1) return whole + (h - whole) / 2;
  // The quantities already whole are held together: each fixed alone would cost a round of
  // failing batches before the failing quantity comes first.
  if (h == whole + 1 && whole > 1) return whole;
  if (h > 1) return 1;
  return 0;
}

Result<SeamlessMap> solve_integer_map(const IntegerParametrizer& parameters,
                                      const WorkSurface& surface, const CrossField& field,
                                      std::uint64_t round_limit, bool hold_hard_edges,
                                      double edge_length,
                                      std::shared_ptr<FactorCache> factor_cache) {
  // One unit of the map solved here spans two target edges; doubling at the end makes every
  // whole quantity even, so singular vertices land on grid points of the final map.
  Result<ParametrizationProblem> problem =
      ParametrizationProblem::build(surface, field, 2.0 * edge_length, std::move(factor_cache));
  if (!problem) return std::unexpected(problem.error());

  std::vector<Condition> conditions = problem->seam_conditions();
  std::vector<IntegerQuantity> quantities;
  if (hold_hard_edges) {
    auto [aligned, aligned_quantities] = problem->alignment_conditions();
    conditions.insert(conditions.end(), std::make_move_iterator(aligned.begin()),
                      std::make_move_iterator(aligned.end()));
    quantities = std::move(aligned_quantities);
  }
  std::vector<IntegerQuantity> others = problem->integer_quantities();
  quantities.insert(quantities.end(), std::make_move_iterator(others.begin()),
                    std::make_move_iterator(others.end()));
  sort_and_deduplicate(quantities);

  const CutGraph& cut = problem->cut();
  std::vector<double> multipliers(surface.mesh.triangle_count(), 1.0);
  MapReport report;
  for (const std::uint8_t flag : cut.seam_flags) report.seam_edges += flag;
  // Both corners of a seam edge carry a flag, so 12 flags mean 6 edges.
  report.seam_edges /= 2;
  report.report_slots = cut.slot_count;

  const SolveParameters solve_parameters = parameters.solve_parameters();
  Result<std::vector<std::array<double, 2>>> first =
      solve_rounds(*problem, conditions, multipliers, solve_parameters, round_limit, report);
  if (!first) return std::unexpected(first.error());
  // Saved now, because the second solve_rounds call receives the same report.
  report.folded_at_first_solve = report.first_round_folded;

  // Rounding evaluates forms on the problem's unknowns, which solve returns; solve_rounds gives
  // points instead.
  Result<ConditionedSolution> current = problem->solve(multipliers, conditions, solve_parameters);
  if (!current) return std::unexpected(current.error());
  Result<void> rounded = round_quantities(*problem, parameters, multipliers, conditions, quantities,
                                          current->values, report);
  if (!rounded) return std::unexpected(rounded.error());

  Result<std::vector<std::array<double, 2>>> uv =
      solve_rounds(*problem, conditions, multipliers, solve_parameters, round_limit, report);
  if (!uv) return std::unexpected(uv.error());
  for (std::array<double, 2>& point : *uv) {
    point[0] *= 2.0;
    point[1] *= 2.0;
  }
  // Measured in the solved map's unit, so it is doubled along with the points.
  report.mismatch *= 2.0;

  return map_of_problem(*problem, std::move(*uv), report);
}

Result<SeamlessMap> IntegerParametrizer::parametrize(const WorkSurface& surface,
                                                     const CrossField& field, double edge_length,
                                                     std::uint64_t round_limit) const {
  auto factor_cache = std::make_shared<FactorCache>();
  Result<SeamlessMap> held =
      solve_integer_map(*this, surface, field, round_limit, true, edge_length, factor_cache);
  // The second attempt needs a numerical failure and hard edges whose alignment can be dropped;
  // otherwise the first result stands, error or not.
  if (held || held.error().kind() != Error::NumericalFailure || surface.hard_edges.empty())
    return held;
  Result<SeamlessMap> free =
      solve_integer_map(*this, surface, field, round_limit, false, edge_length, factor_cache);
  if (free) free->report.without_lines = 1;
  return free;
}

}  // namespace tessivar
