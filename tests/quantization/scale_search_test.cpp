#include "src/quantization/scale_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "src/quantization/arc_costs.h"
#include "src/quantization/walk.h"
#include "tests/support/cylinder_layouts.h"
#include "tests/support/grid_layouts.h"

namespace tessivar {
namespace {

// A grid of uneven rectangles with its walk graph and its arc lengths as the real lengths.
struct Grid {
  TMesh layout;
  WalkGraph graph;
  std::vector<double> real;
  std::vector<std::vector<ArcCrossing>> crossings;

  Grid(std::vector<double> widths, std::vector<double> heights)
      : layout(testing::grid_layout(widths, heights)),
        graph(build_walk_graph(build_side_table(layout))),
        crossings(layout.arcs.size()) {
    for (const TMeshArc& arc : layout.arcs) real.push_back(arc.length);
  }

  ScaledLengths search(const TubeQuantizerLimits& limits, const QuantizationRequest& request,
                       RunSummary& summary) const {
    return search_scale(limits, layout, graph, crossings, real, request, summary);
  }
};

TEST(ScaleSearchTest, WithoutAWantedCountOneScale) {
  const Grid grid({1.0, 2.0}, {3.0});
  RunSummary summary;
  const ScaledLengths result = grid.search({}, {}, summary);
  EXPECT_EQ(result.scale, 1.0);
  EXPECT_EQ(result.quads, 9u);
  EXPECT_EQ(result.lengths.size(), grid.layout.arcs.size());
  EXPECT_TRUE(summary.lattice_sound);
  EXPECT_FALSE(summary.work_exhausted);
  EXPECT_GT(summary.moves, 0u);
  EXPECT_GT(summary.states_scanned, 0u);
}

TEST(ScaleSearchTest, BracketedCountsBisect) {
  // One rectangle 1 × 10 wanting 30 quads: scale 1 gives 10, √3 gives 2 × 17 = 34, the
  // midpoint 1.366 gives 14, and the midpoint of the last two, 1.549, gives 2 × 15 = 30.
  const Grid grid({1.0}, {10.0});
  RunSummary summary;
  const ScaledLengths result = grid.search({}, {.wanted_quads = 30}, summary);
  EXPECT_EQ(result.quads, 30u);
  EXPECT_DOUBLE_EQ(result.scale, ((1.0 + std::sqrt(3.0)) * 0.5 + std::sqrt(3.0)) * 0.5);

  // A count that no scale meets: the closest, the earliest on a tie, after the last round.
  const Grid square({1.0}, {1.0});
  RunSummary square_summary;
  const ScaledLengths closest =
      square.search({.scale_rounds = 6}, {.wanted_quads = 10, .tolerance = 0.01}, square_summary);
  EXPECT_EQ(closest.quads, 9u);
  EXPECT_DOUBLE_EQ(closest.scale, std::sqrt(10.0));
}

TEST(ScaleSearchTest, NoQuadsDoubleTheScale) {
  const Grid grid({0.3}, {0.3});
  RunSummary summary;
  // One separation round: the collapsed arcs are blamed but not reopened at scale 1.
  const ScaledLengths result =
      grid.search({.scale_rounds = 2, .separation_rounds = 1}, {.wanted_quads = 1}, summary);
  EXPECT_EQ(result.scale, 2.0);
  EXPECT_EQ(result.quads, 1u);
}

TEST(ScaleSearchTest, BlamedArcsKeepTheirLowerBound) {
  // A ring of two patches 0.1 wide: at scale 1 both widths round to 0 and the lattice blames
  // them; the separation round reopens them to 1.
  const double heights[] = {2.0, 3.0};
  const TMesh layout = testing::stacked_cylinder(0.1, heights);
  const WalkGraph graph = build_walk_graph(build_side_table(layout));
  const std::vector<std::vector<ArcCrossing>> crossings(layout.arcs.size());
  std::vector<double> real;
  for (const TMeshArc& arc : layout.arcs) real.push_back(arc.length);
  RunSummary summary;
  const ScaledLengths result = search_scale({}, layout, graph, crossings, real, {}, summary);
  EXPECT_EQ(result.lower, (std::vector<std::int64_t>{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(result.lengths, (std::vector<std::int64_t>{1, 1, 2, 3, 2, 3}));
  EXPECT_TRUE(summary.lattice_sound);
  // From that result as reference, over several scales, the bounds stay.
  RunSummary again;
  const ScaledLengths next =
      search_scale({}, layout, graph, crossings, real, {.wanted_quads = 20}, again, result);
  EXPECT_EQ(next.lower, result.lower);
  EXPECT_GE(next.lengths[0], 1);
}

TEST(ScaleSearchTest, StepExponents) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(largest_step_exponent(std::vector<double>{1.9, 0.5, nan}), 0);
  EXPECT_EQ(largest_step_exponent(std::vector<double>{}), 0);
  EXPECT_EQ(largest_step_exponent(std::vector<double>{2.0}), 1);
  EXPECT_EQ(largest_step_exponent(std::vector<double>{std::ldexp(1.0, 45)}), 40);
  EXPECT_EQ(largest_step_exponent(std::vector<double>{std::numeric_limits<double>::infinity()}),
            40);
}

TEST(ScaleSearchTest, SpentBudgetReturnsTheBestSoFar) {
  const Grid grid({1.0, 2.0}, {3.0});
  RunSummary none;
  const ScaledLengths nothing = grid.search({.search_states = 1}, {.wanted_quads = 50}, none);
  EXPECT_EQ(nothing.quads, 0u);
  EXPECT_EQ(nothing.scale, 1.0);
  EXPECT_EQ(nothing.lengths, std::vector<std::int64_t>(grid.layout.arcs.size(), 0));
  EXPECT_TRUE(none.work_exhausted);
  EXPECT_FALSE(none.lattice_sound);

  // Enough for the first scale only.
  RunSummary first;
  const ScaledLengths one = grid.search({.scale_rounds = 1}, {.wanted_quads = 50}, first);
  RunSummary summary;
  const ScaledLengths best =
      grid.search({.search_states = first.states_scanned + 1}, {.wanted_quads = 50}, summary);
  EXPECT_TRUE(summary.work_exhausted);
  EXPECT_TRUE(summary.lattice_sound);
  EXPECT_EQ(best.quads, one.quads);
  EXPECT_EQ(best.scale, 1.0);
}

}  // namespace
}  // namespace tessivar
