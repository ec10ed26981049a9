/*
 * Prices integer arc lengths of a T-mesh and answers questions about the layout those lengths
 * give. A length pays for leaving its target, for dropping under its lower bound and for putting
 * folds between grid lines. The shift functions share a cache with two slots, current and
 * candidate, so trying a changed set of lengths re-evaluates only the constraint rows that its
 * changed arcs touch, and adopting that set is a swap. The patch functions read sides from
 * patch_side_numbers, skip patches that have none, and halve a half-arc number to get its arc.
 */
#include "src/quantization/arc_costs.h"

#include <cmath>
#include <limits>

#include "src/error.h"
#include "src/math.h"

namespace tessivar {
namespace {

// Distance of s L to the nearest grid line of the arc.
double off_grid(double position, std::int64_t length) {
  const double at = position * static_cast<double>(length);
  // The result is signed and lies within half a cell, so callers square it or take its absolute
  // value. Position 0.25 on length 2 gives 0.5, which rounds to 1 and returns -0.5.
  return at - round_half_away_real(at);
}

double row_value(const ConstraintRow& row, std::span<const std::int64_t> lengths) {
  // Negative zero is the exact identity of floating-point addition: starting from 0.0 would turn a
  // sum of -0.0 into +0.0.
  double value = -0.0;
  for (const RowTerm& term : row.terms) {
    TESSIVAR_CHECK(term.arc < lengths.size(), "a row names a missing arc");
    value += term.coefficient * static_cast<double>(lengths[term.arc]);
  }
  return value;
}

// Absolute values keep opposite rows from cancelling: 2 and -2 total 4, not 0.
double absolute_sum(std::span<const double> values) {
  double total = 0.0;
  for (const double v : values) total += std::abs(v);
  return total;
}

bool same_lengths(std::span<const std::int64_t> a, std::span<const std::int64_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Sums of lengths wrap rather than overflow: only equality and products of sane layouts matter.
std::uint64_t wrapping_length(std::span<const std::int64_t> lengths, std::uint64_t arc) {
  TESSIVAR_CHECK(arc < lengths.size(), "a patch names an arc without a length");
  // A negative length wraps modulo 2^64, yet sums still come out right: -1 and 3 add up to 2.
  return static_cast<std::uint64_t>(lengths[arc]);
}

}  // namespace

double arc_cost(const ArcCosts& costs, std::uint64_t arc, std::int64_t length) {
  TESSIVAR_CHECK(arc < costs.target.size() && arc < costs.weight.size() && arc < costs.lower.size(),
                 "an arc has no target, weight or lower bound");
  // Infinity rules a negative length out entirely, while a length under the lower bound is only
  // made very expensive.
  if (length < 0) return std::numeric_limits<double>::infinity();
  const std::int64_t lower = costs.lower[arc];
  const double below = lower > length ? static_cast<double>(lower - length) : 0.0;
  double folds = 0.0;
  if (arc < costs.crossings.size()) {
    for (const ArcCrossing& crossing : costs.crossings[arc]) {
      const double off = off_grid(crossing.position, length);
      folds += crossing.weight * (off * off);
    }
  }
  const double deviation = static_cast<double>(length) - costs.target[arc];
  // The offset from the grid is at most 0.5, so the factor 4 scales a fold's squared offset to at
  // most its own weight. With target 3, weight 1, lower bound 1 and a weight 1 crossing at 0.25,
  // length 2 costs 1 for the deviation plus 4 × 0.25 for the fold, 2 in all.
  double cost = 1e7 * (below * below) + costs.weight[arc] * (deviation * deviation + 4.0 * folds);
  // The linear list may be shorter than the arc list or empty; arcs past its end have no linear
  // term.
  if (arc < costs.linear.size()) cost += static_cast<double>(length) * costs.linear[arc];
  return cost;
}

std::vector<FoldCrossing> fold_crossings(const TMesh& tmesh) {
  std::vector<FoldCrossing> crossings;
  for (std::uint64_t a = 0; a < tmesh.arcs.size(); ++a) {
    const TMeshArc& arc = tmesh.arcs[a];
    const auto [start, end] = arc.span;
    // Written as a negated comparison so that a NaN span is skipped along with empty and reversed
    // ones; this also keeps the division below away from zero.
    if (!(end - start > 0.0)) continue;
    TESSIVAR_CHECK(arc.trace < tmesh.traces.size(), "an arc names a missing trace");
    for (const Fold& fold : tmesh.traces[arc.trace].folds) {
      // Folds exactly at an arc's end are left out, since an end lies on a grid line at any whole
      // length.
      if (!(fold.position > start && fold.position < end)) continue;
      // fmax/fmin send a NaN angle to weight 0.
      const double weight = std::fmin(std::fmax((fold.angle - 30.0) / 40.0, 0.0), 1.0);
      // The position becomes a fraction of the arc: a fold at 3 on a span from 2 to 6 is stored as
      // 0.25. The weight rises from 0 at 30 degrees to 1 at 70, so 50 degrees gives 0.5.
      crossings.push_back({a, (fold.position - start) / (end - start), weight});
    }
  }
  return crossings;
}

std::vector<std::vector<ArcCrossing>> crossings_by_arc(std::span<const FoldCrossing> crossings,
                                                       std::size_t arc_count) {
  std::vector<std::vector<ArcCrossing>> by_arc(arc_count);
  for (const FoldCrossing& c : crossings) {
    TESSIVAR_CHECK(c.arc < arc_count, "a fold crossing names a missing arc");
    by_arc[c.arc].push_back({c.position, c.weight});
  }
  return by_arc;
}

double off_fold_cost(std::span<const FoldCrossing> crossings,
                     std::span<const std::int64_t> lengths) {
  double cost = -0.0;
  for (const FoldCrossing& c : crossings) {
    TESSIVAR_CHECK(c.arc < lengths.size(), "a fold crossing names a missing arc");
    // Linear in the offset, unlike the squared fold term in arc_cost, and without the arc's own
    // weight.
    cost += c.weight * std::abs(off_grid(c.position, lengths[c.arc]));
  }
  return cost;
}

std::vector<double> row_values(std::span<const ConstraintRow> rows,
                               std::span<const std::int64_t> lengths) {
  std::vector<double> values;
  values.reserve(rows.size());
  for (const ConstraintRow& row : rows) values.push_back(row_value(row, lengths));
  return values;
}

ShiftCache make_shift_cache(std::shared_ptr<const std::vector<ConstraintRow>> rows) {
  TESSIVAR_CHECK(rows != nullptr, "a shift cache needs its rows");
  TESSIVAR_CHECK(rows->size() < kNoIndex, "too many rows");
  ShiftCache cache;
  for (std::uint32_t r = 0; r < rows->size(); ++r) {
    for (const RowTerm& term : (*rows)[r].terms) {
      TESSIVAR_CHECK(term.arc < kNoIndex, "a row names an arc out of range");
      if (term.arc >= cache.arc_rows.size()) cache.arc_rows.resize(term.arc + 1);
      auto& list = cache.arc_rows[term.arc];
      // Rows are visited in ascending order, so a row that names the same arc twice can only
      // repeat the last entry; checking that one keeps the list free of duplicates.
      if (list.empty() || list.back() != r) list.push_back(r);
    }
  }
  cache.touched.assign(rows->size(), 0);
  // Moved last because the loop and the flag count above still read through the pointer.
  cache.rows = std::move(rows);
  return cache;
}

double total_shift(ShiftCache& cache, std::span<const std::int64_t> lengths) {
  if (same_lengths(cache.current.key, lengths)) return cache.current.total;
  if (same_lengths(cache.candidate.key, lengths)) {
    // The lengths last tried by shift_after_walk have been adopted, so its finished slot becomes
    // current without evaluating a row. The old current slot stays as candidate, which makes
    // stepping back just as cheap.
    std::swap(cache.current, cache.candidate);
    return cache.current.total;
  }
  const std::vector<ConstraintRow>& rows = *cache.rows;
  ShiftSlot& slot = cache.current;
  slot.key.assign(lengths.begin(), lengths.end());
  slot.values.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) slot.values[r] = row_value(rows[r], lengths);
  cache.rows_evaluated += rows.size();
  slot.total = absolute_sum(slot.values);
  return slot.total;
}

double shift_after_walk(ShiftCache& cache, std::span<const std::int64_t> current,
                        std::span<const std::int64_t> next) {
  // Called for its effect: it makes the current slot hold the values for these lengths, which the
  // candidate starts from.
  total_shift(cache, current);
  const std::vector<ConstraintRow>& rows = *cache.rows;
  ShiftSlot& from = cache.current;
  ShiftSlot& to = cache.candidate;
  to.values = from.values;
  const std::size_t compared = std::min(from.key.size(), next.size());
  const std::size_t with_rows = std::min(compared, cache.arc_rows.size());
  for (std::size_t arc = 0; arc < with_rows; ++arc) {
    if (from.key[arc] == next[arc]) continue;
    for (const std::uint32_t r : cache.arc_rows[arc]) {
      // A row shared by several changed arcs is evaluated once. This relies on all flags being
      // zero on entry, which the second loop restores.
      if (cache.touched[r]) continue;
      cache.touched[r] = 1;
      // The row is summed afresh instead of adjusted by the difference, so no rounding error
      // builds up over many steps.
      to.values[r] = row_value(rows[r], next);
      ++cache.rows_evaluated;
    }
  }
  // Clear the flags again through the same arcs, so the pass stays proportional to the walk.
  for (std::size_t arc = 0; arc < with_rows; ++arc) {
    if (from.key[arc] == next[arc]) continue;
    for (const std::uint32_t r : cache.arc_rows[arc]) cache.touched[r] = 0;
  }
  to.key.assign(next.begin(), next.end());
  to.total = absolute_sum(to.values);
  return to.total;
}

std::int64_t quad_count(std::span<const TMeshPatch> patches,
                        std::span<const std::int64_t> lengths) {
  std::uint64_t quads = 0;
  for (const TMeshPatch& patch : patches) {
    const auto sides = patch_side_numbers(patch);
    if (!sides) continue;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    for (std::size_t k = 0; k < std::min(sides->size(), patch.boundary.size()); ++k) {
      const std::uint8_t side = (*sides)[k];
      // Sides 0 and 1 are adjacent, so their totals span the patch's grid: lengths 2 and 1 on side
      // 0 with 4 on side 1 give 3 × 4 = 12 quads. Sides 2 and 3 are not read, so the count
      // presumes that facing sides agree.
      if (side == 0) width += wrapping_length(lengths, patch.boundary[k] / 2);
      if (side == 1) height += wrapping_length(lengths, patch.boundary[k] / 2);
    }
    quads += width * height;
  }
  return static_cast<std::int64_t>(quads);
}

std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> patch_side_arcs(
    std::span<const TMeshPatch> patches) {
  // One pair per patch, so indices match the patch list; a patch without side numbers keeps two
  // empty lists.
  std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> arcs(
      patches.size());
  for (std::size_t p = 0; p < patches.size(); ++p) {
    const auto sides = patch_side_numbers(patches[p]);
    if (!sides) continue;
    for (std::size_t k = 0; k < std::min(sides->size(), patches[p].boundary.size()); ++k) {
      const std::uint32_t arc = patches[p].boundary[k] / 2;
      if ((*sides)[k] == 0) arcs[p].first.push_back(arc);
      if ((*sides)[k] == 1) arcs[p].second.push_back(arc);
    }
  }
  return arcs;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> patch_side_totals(
    std::span<const TMeshPatch> patches, std::span<const std::uint32_t> lengths) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> totals(patches.size(), {0, 0});
  for (std::size_t p = 0; p < patches.size(); ++p) {
    const auto sides = patch_side_numbers(patches[p]);
    if (!sides) continue;
    for (std::size_t k = 0; k < std::min(sides->size(), patches[p].boundary.size()); ++k) {
      const std::uint32_t arc = patches[p].boundary[k] / 2;
      TESSIVAR_CHECK(arc < lengths.size(), "a patch names an arc without a length");
      // Sums are 32-bit and unsigned, so they wrap modulo 2^32.
      if ((*sides)[k] == 0) totals[p].first += lengths[arc];
      if ((*sides)[k] == 1) totals[p].second += lengths[arc];
    }
  }
  return totals;
}

std::vector<std::uint32_t> build_side_table(const TMesh& tmesh) {
  // The limit keeps the largest slot, 4 × p + 3, within 32 bits.
  TESSIVAR_CHECK(tmesh.patches.size() < (std::size_t{1} << 30), "too many patches for side slots");
  // Two entries per arc, one for each half-arc; those that no numbered patch names keep kNoIndex.
  std::vector<std::uint32_t> table(2 * tmesh.arcs.size(), kNoIndex);
  for (std::size_t p = 0; p < tmesh.patches.size(); ++p) {
    const TMeshPatch& patch = tmesh.patches[p];
    const auto sides = patch_side_numbers(patch);
    if (!sides) continue;
    for (std::size_t k = 0; k < std::min(sides->size(), patch.boundary.size()); ++k) {
      const std::uint32_t half = patch.boundary[k];
      TESSIVAR_CHECK(half < table.size(), "a patch names a missing half-arc");
      const std::uint32_t side = (*sides)[k];
      // Facing sides get neighbouring slots: sides 0, 2, 1, 3 map to offsets 0, 1, 2, 3. Side 3 of
      // patch 5 is slot 20 + 2 + 1 = 23, and flipping the lowest bit of a slot gives the facing
      // side.
      table[half] = static_cast<std::uint32_t>(4 * p + 2 * (side % 2) + side / 2);
    }
  }
  return table;
}

bool sides_balanced(std::span<const std::vector<SideHalfArc>> side_lists,
                    std::span<const std::int64_t> lengths) {
  TESSIVAR_CHECK(side_lists.size() % 2 == 0, "side lists come in facing pairs");
  const auto total = [&](const std::vector<SideHalfArc>& list) {
    std::uint64_t sum = 0;
    for (const SideHalfArc& h : list) sum += wrapping_length(lengths, h.arc);
    return sum;
  };
  for (std::size_t k = 0; k < side_lists.size(); k += 2) {
    // Lists 2i and 2i + 1 face each other: lengths 3 and 2 balance a single 5. An empty list
    // counts as 0.
    if (total(side_lists[k]) != total(side_lists[k + 1])) return false;
  }
  return true;
}

}  // namespace tessivar
