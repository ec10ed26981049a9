// How the quantization judges whole arc lengths: the per-arc cost model, fold crossings,
// linear rows over lengths with their shift, the quad count of a choice and the balance of
// every rectangle's opposite sides.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "src/mesh/tri_mesh.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

// A fold of a trace inside an arc's span: where (0 < position < 1, from the arc's first node)
// and how much it weighs (0 to 1).
struct ArcCrossing {
  double position = 0.0;
  double weight = 0.0;

  bool operator==(const ArcCrossing&) const = default;
};

// A read-only view over per-arc lists. linear and crossings may be shorter than the arcs:
// arcs beyond their end have no linear pull and no crossing.
struct ArcCosts {
  std::span<const double> target;       // wanted length in quads (scale × real length)
  std::span<const double> weight;       // 1 / (target + 1)
  std::span<const std::int64_t> lower;  // least length the arc should get
  std::span<const double> linear;       // pull per quad of length (repair and aim only)
  std::span<const std::vector<ArcCrossing>> crossings;
};

// +inf for L < 0; else 1e7 d² + weight × ((L − target)² + 4 F) + L × linear, with d how far L is
// below lower and F the summed weight × (s L − round(s L))² of the arc's crossings.
// Allocates nothing.
// REQUIRES: arc below the sizes of target, weight and lower.
double arc_cost(const ArcCosts& costs, std::uint64_t arc, std::int64_t length);

struct FoldCrossing {
  std::uint64_t arc = 0;
  double position = 0.0;  // 0 < s < 1 along the arc from its first node
  double weight = 0.0;    // (angle − 30°) / 40°, clamped to [0, 1]

  bool operator==(const FoldCrossing&) const = default;
};

// Per arc in order with a span of positive length, the folds of its trace strictly inside the
// span, in trace order.
// REQUIRES: every arc names a trace of tmesh.
std::vector<FoldCrossing> fold_crossings(const TMesh& tmesh);

// The crossings grouped per arc as (position, weight), arc_count lists.
// REQUIRES: every crossing's arc below arc_count.
std::vector<std::vector<ArcCrossing>> crossings_by_arc(std::span<const FoldCrossing> crossings,
                                                       std::size_t arc_count);

// Sum of weight × |s L − round(s L)| over the crossings, in order.
// REQUIRES: every crossing's arc below lengths.size().
double off_fold_cost(std::span<const FoldCrossing> crossings,
                     std::span<const std::int64_t> lengths);

struct RowTerm {
  std::uint64_t arc = 0;
  double coefficient = 0.0;

  bool operator==(const RowTerm&) const = default;
};

// A linear condition over lengths. Its value is the sum of coefficient × length in term order.
struct ConstraintRow {
  std::vector<RowTerm> terms;

  bool operator==(const ConstraintRow&) const = default;
};

// A row is shifted at lengths where its value is 0.5 or more away from 0.
constexpr bool is_shifted(double row_value) { return row_value >= 0.5 || row_value <= -0.5; }

// Per row, its value at the lengths (converted to floats first).
// REQUIRES: every term's arc below lengths.size().
std::vector<double> row_values(std::span<const ConstraintRow> rows,
                               std::span<const std::int64_t> lengths);

// Lengths with their row values and total shift.
struct ShiftSlot {
  std::vector<std::int64_t> key;  // empty at first
  std::vector<double> values;
  double total = 0.0;
};

// Remembers the last measured lengths and the last candidate, so that a judge measuring a
// walk recomputes only the rows the walk touches, and taking a candidate costs nothing.
struct ShiftCache {
  std::vector<std::vector<std::uint32_t>> arc_rows;  // per arc: rows naming it, ascending
  ShiftSlot current;
  ShiftSlot candidate;
  std::vector<std::uint8_t> touched;  // per row, clear between calls
  std::shared_ptr<const std::vector<ConstraintRow>> rows;
  std::uint64_t rows_evaluated = 0;  // work counter: row values computed so far
};

ShiftCache make_shift_cache(std::shared_ptr<const std::vector<ConstraintRow>> rows);

// Sum of |row value| at the lengths, answered from a slot when it holds them (the candidate
// slot then becomes the current one), else computed into the current slot.
// REQUIRES: every row's arcs below lengths.size() when the lengths are new.
double total_shift(ShiftCache& cache, std::span<const std::int64_t> lengths);

// The total shift at next, computed from that at current by re-evaluating only the rows of arcs
// whose length differs; next becomes the candidate slot.
// REQUIRES: as total_shift, for both length lists.
double shift_after_walk(ShiftCache& cache, std::span<const std::int64_t> current,
                        std::span<const std::int64_t> next);

// Sum over patches with side numbers of (side-0 total) × (side-1 total): the quads the lengths
// make, whether or not opposite sides balance.
// REQUIRES: every boundary arc below lengths.size().
std::int64_t quad_count(std::span<const TMeshPatch> patches, std::span<const std::int64_t> lengths);

// Per patch: the arcs of its side-0 entries and of its side-1 entries in boundary order; both
// empty for a patch without side numbers.
std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> patch_side_arcs(
    std::span<const TMeshPatch> patches);

// Per patch: (side-0 total, side-1 total) summed in 32 bits; (0, 0) without side numbers.
// REQUIRES: every boundary arc below lengths.size().
std::vector<std::pair<std::uint32_t, std::uint32_t>> patch_side_totals(
    std::span<const TMeshPatch> patches, std::span<const std::uint32_t> lengths);

// A half-arc on a side slot: arc and direction (0 from its first node, 1 back).
struct SideHalfArc {
  std::uint32_t arc = 0;
  std::uint8_t direction = 0;

  bool operator==(const SideHalfArc&) const = default;
};

// Per half-arc (2 per arc), its side slot 4p + k (k: 0 side 0, 1 side 2, 2 side 1, 3 side 3
// of rectangle p), or kNoIndex for a half-arc on no side: slots 4p and 4p + 1 face each
// other, as do 4p + 2 and 4p + 3.
// REQUIRES: every boundary half-arc names an arc of tmesh; fewer than 2^30 patches.
std::vector<std::uint32_t> build_side_table(const TMesh& tmesh);

// Whether, for every slot pair (2k, 2k + 1), the lengths on slot 2k sum to those on 2k + 1.
// REQUIRES: an even number of side lists; every arc below lengths.size().
bool sides_balanced(std::span<const std::vector<SideHalfArc>> side_lists,
                    std::span<const std::int64_t> lengths);

}  // namespace tessivar
