#include "src/quantization/walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "src/error.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"
#include "tests/support/allocations.h"
#include "tests/support/grid_layouts.h"

namespace tessivar {
namespace {

// Targets of every arc at a scale, with the weights the searches use.
struct Targets {
  std::vector<double> target;
  std::vector<double> weight;
  std::vector<std::int64_t> lower;

  Targets(const TMesh& tmesh, double scale) {
    for (const TMeshArc& arc : tmesh.arcs) {
      target.push_back(arc.length * scale);
      weight.push_back(1.0 / (target.back() + 1.0));
    }
    lower.assign(target.size(), 0);
  }
  ArcCosts view() const { return {target, weight, lower, {}, {}}; }
};

std::vector<std::int64_t> rounded(const std::vector<double>& values) {
  std::vector<std::int64_t> whole;
  for (const double v : values) whole.push_back(round_half_away(v));
  return whole;
}

TEST(WalkGraphTest, StatesOfASingleRectangle) {
  const double sizes[] = {1.0};
  const TMesh tmesh = testing::grid_layout(sizes, sizes);
  // Arcs: 0 bottom (side 3), 1 top (side 1), 2 left (side 2), 3 right (side 0).
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  ASSERT_EQ(graph.offsets.size(), 4u * 4 + 2);
  ASSERT_EQ(graph.side_lists.size(), 4u);
  EXPECT_EQ(graph.side_lists[0], (std::vector<SideHalfArc>{{3, 0}}));
  EXPECT_EQ(graph.side_lists[1], (std::vector<SideHalfArc>{{2, 1}}));
  EXPECT_EQ(graph.free_half_arcs, (std::vector<SideHalfArc>{{0, 1}, {1, 0}, {2, 0}, {3, 1}}));
  const auto edges = [&](std::uint32_t g) {
    return std::vector<std::uint32_t>(graph.targets.begin() + graph.offsets[g],
                                      graph.targets.begin() + graph.offsets[g + 1]);
  };
  // The right arc growing on the patch's side must be matched by the left arc growing, which
  // leaves on its outer half-arc; from outside the walk comes back in anywhere.
  EXPECT_EQ(edges(4 * 3 + 2), std::vector<std::uint32_t>{4 * 2 + 2});
  EXPECT_EQ(edges(4 * 2 + 2), std::vector<std::uint32_t>{16});
  EXPECT_EQ(edges(16), (std::vector<std::uint32_t>{0, 2, 5, 7, 9, 11, 12, 14}));
}

TEST(FindWalkTest, AtTheMinimumOneRoundScansEveryState) {
  const double widths[] = {2.0, 3.0};
  const double heights[] = {1.0, 4.0};
  const TMesh tmesh = testing::grid_layout(widths, heights);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  const Targets targets(tmesh, 1.0);
  std::vector<std::int64_t> lengths = rounded(targets.target);
  const std::vector<std::int64_t> before = lengths;
  WalkWork work;
  find_walk(graph, lengths, targets.view(), 1, UINT64_MAX, work, lowers_cost(targets.view()));
  EXPECT_EQ(lengths, before);
  EXPECT_EQ(work.states_scanned, 4 * tmesh.arcs.size() + 1);
  EXPECT_EQ(work.taken + work.turned_down, 0u);
}

TEST(FindWalkTest, BorderRectangleClosesThroughTheOutside) {
  const double sizes[] = {1.0};
  const TMesh tmesh = testing::grid_layout(sizes, sizes);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  Targets targets(tmesh, 1.0);
  targets.target = {1.0, 1.0, 3.0, 3.0};  // the left and right arcs want to grow
  std::vector<std::int64_t> lengths = {1, 1, 1, 1};
  std::vector<std::vector<std::int64_t>> proposed;
  const WalkJudge judge = lowers_cost(targets.view());
  const WalkJudge recording = [&](std::span<const std::int64_t> now, const Walk& walk) {
    proposed.emplace_back(walk.changes.begin(), walk.changes.end());
    EXPECT_EQ(walk.arcs.size(), 2u);
    return judge(now, walk);
  };
  WalkWork work;
  find_walk(graph, lengths, targets.view(), 1, UINT64_MAX, work, recording);
  ASSERT_FALSE(proposed.empty());
  EXPECT_EQ(proposed[0], (std::vector<std::int64_t>{0, 0, 1, 1}));
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{1, 1, 3, 3}));
  EXPECT_EQ(work.taken, 2u);
  EXPECT_TRUE(sides_balanced(graph.side_lists, lengths));
}

TEST(FindWalkTest, RefusingJudgeStopsAtTheLimitOrWhenNoCycleIsLeft) {
  const double widths[] = {2.2, 3.7, 1.4};
  const double heights[] = {2.6, 1.3};
  const TMesh tmesh = testing::grid_layout(widths, heights);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  const Targets targets(tmesh, 1.0);
  std::uint64_t asked = 0;
  const WalkJudge refuse = [&](std::span<const std::int64_t>, const Walk&) {
    ++asked;
    return false;
  };
  const std::vector<std::int64_t> zero(tmesh.arcs.size(), 0);

  std::vector<std::int64_t> lengths = zero;
  WalkWork work;
  find_walk(graph, lengths, targets.view(), 1, 3, work, refuse);
  EXPECT_EQ(asked, 3u);
  EXPECT_EQ(work.turned_down, 3u);
  EXPECT_EQ(lengths, zero);

  // Without a limit every refusal blocks a state, so the search runs dry.
  asked = 0;
  WalkWork unlimited;
  find_walk(graph, lengths, targets.view(), 1, UINT64_MAX, unlimited, refuse);
  EXPECT_GT(asked, 3u);
  EXPECT_LE(asked, 4 * tmesh.arcs.size());
  EXPECT_EQ(unlimited.turned_down, asked);
  EXPECT_EQ(lengths, zero);
}

TEST(FindWalkTest, NoArcIsTakenBelowZero) {
  const double widths[] = {1.0, 1.0};
  const double heights[] = {1.0};
  const TMesh tmesh = testing::grid_layout(widths, heights);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  Targets targets(tmesh, 1.0);
  for (double& t : targets.target) t = -5.0;
  for (const std::int64_t step : {3, 1}) {
    std::vector<std::int64_t> lengths(tmesh.arcs.size(), 2);
    WalkWork work;
    find_walk(graph, lengths, targets.view(), step, UINT64_MAX, work, lowers_cost(targets.view()));
    for (const std::int64_t length : lengths) EXPECT_EQ(length, step == 3 ? 2 : 0);
  }
}

TEST(FindWalkTest, SpentBudgetChangesNothing) {
  const double sizes[] = {2.5, 1.5};
  const TMesh tmesh = testing::grid_layout(sizes, sizes);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  const Targets targets(tmesh, 1.0);
  std::vector<std::int64_t> lengths(tmesh.arcs.size(), 0);
  bool asked = false;
  WalkWork work{.states_scanned = 50, .budget = 50};
  find_walk(graph, lengths, targets.view(), 1, UINT64_MAX, work,
            [&](std::span<const std::int64_t>, const Walk&) { return asked = true; });
  EXPECT_FALSE(asked);
  EXPECT_EQ(lengths, std::vector<std::int64_t>(tmesh.arcs.size(), 0));
  EXPECT_EQ(work.states_scanned, 50u);
}

// From zero lengths, halving steps bring every arc to its nearest whole target: each column's
// and each row's arcs move together, so the lengths stay balanced all the way.
TEST(FindWalkTest, HalvingStepsReachTheRoundedTargets) {
  const double widths[] = {2.3, 1.6, 3.1};
  const double heights[] = {1.2, 2.7};
  const TMesh tmesh = testing::grid_layout(widths, heights);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  const Targets targets(tmesh, 3.0);
  std::vector<std::int64_t> lengths(tmesh.arcs.size(), 0);
  WalkWork work;
  for (const std::int64_t step : {8, 4, 2, 1}) {
    find_walk(graph, lengths, targets.view(), step, UINT64_MAX, work, lowers_cost(targets.view()));
    EXPECT_TRUE(sides_balanced(graph.side_lists, lengths)) << step;
  }
  EXPECT_EQ(lengths, rounded(targets.target));
  EXPECT_GT(work.taken, 0u);
}

TEST(FindWalkTest, MismatchedInputsAreBrokenInvariants) {
  const double sizes[] = {1.0};
  const TMesh tmesh = testing::grid_layout(sizes, sizes);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  const Targets targets(tmesh, 1.0);
  WalkWork work;
  std::vector<std::int64_t> short_lengths(3, 0);
  EXPECT_THROW(find_walk(graph, short_lengths, targets.view(), 1, UINT64_MAX, work,
                         lowers_cost(targets.view())),
               InvariantBroken);
  std::vector<std::int64_t> lengths(4, 0);
  EXPECT_THROW(
      find_walk(graph, lengths, targets.view(), 0, UINT64_MAX, work, lowers_cost(targets.view())),
      InvariantBroken);
  const ArcCosts too_few{std::span(targets.target).first(2), targets.weight, targets.lower, {}, {}};
  EXPECT_THROW(find_walk(graph, lengths, too_few, 1, UINT64_MAX, work, lowers_cost(too_few)),
               InvariantBroken);
  EXPECT_THROW(build_walk_graph(std::vector<std::uint32_t>(3, kNoIndex)), InvariantBroken);
}

TEST(FindWalkTest, MemoryIsTakenPerCallNotPerWalk) {
  const auto allocations_of_search = [](int size) {
    std::vector<double> widths;
    for (int i = 0; i < size; ++i) widths.push_back(1.0 + 0.37 * i);
    const TMesh tmesh = testing::grid_layout(widths, widths);
    const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
    const Targets targets(tmesh, 4.0);
    std::vector<std::int64_t> lengths(tmesh.arcs.size(), 0);
    const WalkJudge judge = lowers_cost(targets.view());
    WalkWork work;
    const testing::AllocationCounter counter;
    find_walk(graph, lengths, targets.view(), 1, UINT64_MAX, work, judge);
    const std::uint64_t allocations = counter.count();
    EXPECT_GT(work.taken, std::uint64_t(size));
    EXPECT_GT(allocations, 0u);  // the call's own arrays: the counter works
    return allocations;
  };
  EXPECT_EQ(allocations_of_search(2), allocations_of_search(7));
}

}  // namespace
}  // namespace tessivar
