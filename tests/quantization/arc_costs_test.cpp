/*
 * Pins down the numbers behind whole arc lengths: the cost of one arc, the cost of folds that fall
 * between grid lines, the shift of constraint rows and the quads of a layout. The cost tests
 * follow a fold from a trace to a crossing on an arc, then to a list per arc that the arc cost
 * reads. The cache test is one long sequence in which each call depends on the slots left by the
 * call before, so its steps cannot be reordered. Layouts come from grid helpers, and the expected
 * values are small enough to work out by hand.
 */
#include "src/quantization/arc_costs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "src/error.h"
#include "src/quantization/walk.h"
#include "tests/support/grid_layouts.h"

namespace tessivar {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Holds the columns that arc_cost reads through view. The linear and crossings columns start
// empty, and a test fills in just what it needs.
struct CostTable {
  std::vector<double> target;
  std::vector<double> weight;
  std::vector<std::int64_t> lower;
  std::vector<double> linear;
  std::vector<std::vector<ArcCrossing>> crossings;

  explicit CostTable(std::vector<double> targets) : target(std::move(targets)) {
    // Adding 1 keeps the weight finite for a target of 0, which gets weight 1. Longer targets
    // weigh less: 2.5 gives 1 / 3.5.
    for (const double t : target) weight.push_back(1.0 / (t + 1.0));
    lower.assign(target.size(), 0);
  }
  ArcCosts view() const { return {target, weight, lower, linear, crossings}; }
};

TEST(ArcCostTest, TermsOfTheCostModel) {
  CostTable table({0.0, 1.0, 1.0, 2.5});
  table.lower = {0, 3, 0, 0};
  table.crossings = {{}, {}, {{0.5, 1.0}}};  // arc 3 has no crossing list at all
  const ArcCosts costs = table.view();
  // A negative length is ruled out by an infinite cost, whereas a length below the lower bound
  // gets a large but finite one.
  EXPECT_EQ(arc_cost(costs, 0, -1), kInf);
  EXPECT_EQ(arc_cost(costs, 0, 0), 0.0);
  // Two below the lower bound 3.
  EXPECT_EQ(arc_cost(costs, 1, 1), 4e7);
  // Exactly on the bound there is no penalty, which leaves the weighted square of the deviation:
  // 0.5 * (3 − 1)² = 2.
  EXPECT_EQ(arc_cost(costs, 1, 3), table.weight[1] * 4.0);
  // A fold at the middle weighing 1: 0.5 rounds to 1, so L = 1 is off by 0.5; L = 2 is not.
  EXPECT_EQ(arc_cost(costs, 2, 1), table.weight[2] * 4.0 * 0.25);
  // At L = 2 the fold lands on 0.5 * 2 = 1, a whole position, so what remains is the deviation (2
  // − 1)² times the weight.
  EXPECT_EQ(arc_cost(costs, 2, 2), table.weight[2] * 1.0);
  EXPECT_DOUBLE_EQ(arc_cost(costs, 3, 2), 0.25 / 3.5);

  // A linear pull counts only for arcs that have an entry.
  table.linear = {0.5};
  // The pull is the entry times the length, 0.5 * 4 = 2, on top of the squared deviation 16 at
  // weight 1.
  EXPECT_EQ(arc_cost(table.view(), 0, 4), 16.0 + 2.0);
  EXPECT_EQ(arc_cost(table.view(), 1, 3), table.weight[1] * 4.0);
}

TEST(ArcCostTest, FoldCrossingsOfATMesh) {
  const double widths[] = {4.0, 2.0};
  const double heights[] = {3.0};
  TMesh tmesh = testing::grid_layout(widths, heights);
  const std::uint32_t inner = testing::vertical_arc(2, 1, 1, 0);  // span [0, 3]
  tmesh.traces[tmesh.arcs[inner].trace].folds = {
      {0.0, 90.0},  // at the span start: no crossing
      {0.75, 30.0},        {1.5, 70.0}, {2.25, 50.0},
      {2.7, std::nan("")}, {3.0, 90.0},  // at the span end: no crossing
  };
  // Positions become fractions of the span, so 0.75 of 3 gives 0.25. The weight grows with the
  // fold angle: 30 degrees gives 0, 50 gives 0.5 and 70 gives 1. The fold whose angle is not a
  // number stays in the list but weighs 0.
  const std::vector<FoldCrossing> crossings = fold_crossings(tmesh);
  ASSERT_EQ(crossings.size(), 4u);
  EXPECT_EQ(crossings[0], (FoldCrossing{inner, 0.25, 0.0}));
  EXPECT_EQ(crossings[1], (FoldCrossing{inner, 0.5, 1.0}));
  EXPECT_EQ(crossings[2], (FoldCrossing{inner, 0.75, 0.5}));
  EXPECT_EQ(crossings[3].weight, 0.0);

  // An arc whose span has no length has no crossing.
  tmesh.arcs[inner].span = {1.0, 1.0};
  EXPECT_TRUE(fold_crossings(tmesh).empty());

  // These crossings were taken before the span was flattened, so the four of them are still there
  // to be grouped.
  const auto by_arc = crossings_by_arc(crossings, tmesh.arcs.size());
  EXPECT_EQ(by_arc[inner].size(), 4u);
  EXPECT_EQ(by_arc[inner][1], (ArcCrossing{0.5, 1.0}));

  std::vector<std::int64_t> lengths(tmesh.arcs.size(), 0);
  lengths[inner] = 1;  // 0.25 → 0, 0.5 → 1, 0.75 → 1
  // Here the distance to the nearest whole position counts as it is, not squared as in arc_cost:
  // the sum is 0 + 0.5 + 0.125.
  EXPECT_EQ(off_fold_cost(crossings, lengths), 0.0 * 0.25 + 1.0 * 0.5 + 0.5 * 0.25);
  // Length 4 puts the folds at 1, 2 and 3, all whole positions.
  lengths[inner] = 4;
  EXPECT_EQ(off_fold_cost(crossings, lengths), 0.0);
}

TEST(ShiftCacheTest, RowsAreMeasuredOnceAndCandidatesSwapIn) {
  const auto rows = std::make_shared<const std::vector<ConstraintRow>>(std::vector<ConstraintRow>{
      {{{0, 1.0}, {1, -1.0}}},
      {{{1, 1.0}, {2, -0.5}}},
      {{{3, 2.0}}},
  });
  // Row by row: 3 − 1 = 2, 1 − 0.5 * 4 = −1 and 2 * 0 = 0.
  EXPECT_EQ(row_values(*rows, std::vector<std::int64_t>{3, 1, 4, 0}),
            (std::vector<double>{2.0, -1.0, 0.0}));
  // The threshold of one half is inclusive and ignores the sign; a value that is not a number does
  // not count as shifted.
  EXPECT_TRUE(is_shifted(0.5));
  EXPECT_TRUE(is_shifted(-0.5));
  EXPECT_FALSE(is_shifted(0.4999));
  EXPECT_FALSE(is_shifted(std::nan("")));

  ShiftCache cache = make_shift_cache(rows);
  // The reverse index from arcs to rows: arc 1 appears in rows 0 and 1. It tells which rows a
  // changed arc affects.
  EXPECT_EQ(cache.arc_rows, (std::vector<std::vector<std::uint32_t>>{{0}, {0, 1}, {1}, {2}}));
  const std::vector<std::int64_t> a = {3, 1, 4, 0};
  const std::vector<std::int64_t> b = {3, 1, 4, 2};
  // The total adds absolute values, 2 + 1 + 0, so rows of opposite sign do not cancel. The first
  // call measures the three rows; the repeat below finds its key in the current slot.
  EXPECT_EQ(total_shift(cache, a), 3.0);
  EXPECT_EQ(cache.rows_evaluated, 3u);
  EXPECT_EQ(total_shift(cache, a), 3.0);
  EXPECT_EQ(cache.rows_evaluated, 3u);

  // Only the row of arc 3 is measured again.
  EXPECT_EQ(shift_after_walk(cache, a, b), 7.0);
  EXPECT_EQ(cache.rows_evaluated, 4u);
  // Taking the candidate computes nothing: the slots swap.
  EXPECT_EQ(total_shift(cache, b), 7.0);
  EXPECT_EQ(cache.rows_evaluated, 4u);
  EXPECT_EQ(cache.current.key, b);
  EXPECT_EQ(cache.candidate.key, a);
  // A walk that changes nothing recomputes no row.
  EXPECT_EQ(shift_after_walk(cache, b, b), 7.0);
  EXPECT_EQ(cache.rows_evaluated, 4u);
  // Lengths in neither slot are measured in full and replace the current slot only.
  EXPECT_EQ(total_shift(cache, std::vector<std::int64_t>{0, 0, 0, 0}), 0.0);
  EXPECT_EQ(cache.rows_evaluated, 7u);
  EXPECT_EQ(cache.candidate.key, b);
  for (const std::uint8_t t : cache.touched) EXPECT_EQ(t, 0);
}

TEST(QuadCountTest, UnbalancedSidesStillMultiply) {
  const double widths[] = {1.0};
  const double heights[] = {1.0};
  const TMesh tmesh = testing::grid_layout(widths, heights);
  // Arcs: 0 bottom, 1 top (side 1), 2 left (side 2), 3 right (side 0).
  const std::vector<std::int64_t> lengths = {4, 4, 3, 2};
  // The product takes side 0, the right arc with 2, and side 1, the top arc with 4. The left arc's
  // 3 does not enter, though it makes the sides unbalanced.
  EXPECT_EQ(quad_count(tmesh.patches, lengths), 2 * 4);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  EXPECT_FALSE(sides_balanced(graph.side_lists, lengths));
  EXPECT_TRUE(sides_balanced(graph.side_lists, std::vector<std::int64_t>{4, 4, 2, 2}));

  const auto arcs = patch_side_arcs(tmesh.patches);
  ASSERT_EQ(arcs.size(), 1u);
  EXPECT_EQ(arcs[0].first, std::vector<std::uint32_t>{3});
  EXPECT_EQ(arcs[0].second, std::vector<std::uint32_t>{1});
}

TEST(QuadCountTest, SideTotalsOfAGrid) {
  const double widths[] = {1.0, 2.0};
  const double heights[] = {1.0, 1.0};
  TMesh tmesh = testing::grid_layout(widths, heights);
  const std::vector<std::uint32_t> table = build_side_table(tmesh);
  // Patch 1 = (1, 0): bottom side 3, right side 0, top side 1, left side 2.
  EXPECT_EQ(table[2 * testing::horizontal_arc(2, 1, 0)], 4u + 3);
  EXPECT_EQ(table[2 * testing::vertical_arc(2, 2, 2, 0)], 4u + 0);
  EXPECT_EQ(table[2 * testing::horizontal_arc(2, 1, 1) + 1], 4u + 2);
  EXPECT_EQ(table[2 * testing::vertical_arc(2, 2, 1, 0) + 1], 4u + 1);
  EXPECT_EQ(table[2 * testing::horizontal_arc(2, 1, 0) + 1], kNoIndex);  // the outside

  std::vector<std::uint32_t> lengths(tmesh.arcs.size(), 1);
  lengths[testing::horizontal_arc(2, 1, 1)] = 0xffffffffu;  // wraps in 32 bits
  const auto totals = patch_side_totals(tmesh.patches, lengths);
  ASSERT_EQ(totals.size(), 4u);
  EXPECT_EQ(totals[0], (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_EQ(totals[1], (std::pair<std::uint32_t, std::uint32_t>{1, 0xffffffffu}));
  std::vector<std::int64_t> wide(tmesh.arcs.size(), 2);
  EXPECT_EQ(quad_count(tmesh.patches, wide), 4 * 4);

  // A patch that is not a rectangle counts nothing and has no sides.
  tmesh.patches[0].shape = PatchShape::Other;
  EXPECT_EQ(quad_count(tmesh.patches, wide), 3 * 4);
  // The excluded patch keeps its place with zero totals, so positions in the result still match
  // patch indices.
  EXPECT_EQ(patch_side_totals(tmesh.patches, lengths)[0],
            (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
}

TEST(ArcCostTest, OutOfRangeIndicesAreBrokenInvariants) {
  const CostTable table({1.0, 1.0});
  EXPECT_THROW(arc_cost(table.view(), 2, 1), InvariantBroken);
  const std::vector<ConstraintRow> rows = {{{{5, 1.0}}}};
  EXPECT_THROW(row_values(rows, std::vector<std::int64_t>{1, 1}), InvariantBroken);
  EXPECT_THROW(
      off_fold_cost(std::vector<FoldCrossing>{{3, 0.5, 1.0}}, std::vector<std::int64_t>{1}),
      InvariantBroken);
  const double sizes[] = {1.0};
  const TMesh tmesh = testing::grid_layout(sizes, sizes);
  // A single cell has four arcs, so two lengths are too few.
  EXPECT_THROW(quad_count(tmesh.patches, std::vector<std::int64_t>{1, 1}), InvariantBroken);
  // Sides come in groups of four per patch, and three lists do not make up a patch.
  const std::vector<std::vector<SideHalfArc>> odd(3);
  EXPECT_THROW(sides_balanced(odd, std::vector<std::int64_t>{}), InvariantBroken);
}

}  // namespace
}  // namespace tessivar
