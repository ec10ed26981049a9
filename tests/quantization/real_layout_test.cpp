// Whole lengths on the layout the quad-layout chain makes for a shared mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "src/config.h"
#include "src/quantization/arc_costs.h"
#include "src/quantization/evaluation.h"
#include "src/quantization/tube_quantizer.h"
#include "src/quantization/walk.h"
#include "src/remesher/preamble.h"
#include "src/remesher/totals.h"
#include "src/tmesh/layout_maker.h"
#include "tests/support/fields.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

// The layout the quad-layout chain makes for a shared mesh on a small work mesh.
Result<TMesh> small_layout(const char* name) {
  testing::ListRecorder recorder(false);
  RemeshTotals totals;
  StageClock::time_point clock = StageClock::now();
  const auto opening = run_stage_preamble(testing::load_mesh(name), default_settings(),
                                          WorkMeshBudget{10.0, 3000, 3000}, std::nullopt, true, 0.0,
                                          AcuteCornerMode::CornersHeld, totals, clock, recorder);
  if (!opening) return std::unexpected(opening.error());
  auto made = TMeshLayoutMaker{}.make(opening->surface, opening->cross_field, opening->edge_length);
  if (!made) return std::unexpected(made.error());
  return std::move(made->tmesh);
}

// Fandisk on a small work mesh: from zero lengths, halving walk searches at the scale that
// aims at 500 quads keep every rectangle balanced and land near the aim and the real lengths.
TEST(RealLayoutWalkTest, FandiskLengthsFromZeroStayBalanced) {
  const auto made = small_layout("fandisk.obj");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const TMesh& layout = *made;
  ASSERT_TRUE(layout_is_sound(layout));

  double rectangles = 0.0;
  for (const TMeshPatch& patch : layout.patches) rectangles += patch.sides[0] * patch.sides[1];
  const double scale = std::sqrt(500.0 / rectangles);
  std::vector<double> target;
  std::vector<double> weight;
  double largest = 1.0;
  for (const TMeshArc& arc : layout.arcs) {
    target.push_back(arc.length * scale);
    weight.push_back(1.0 / (target.back() + 1.0));
    largest = std::max(largest, target.back());
  }
  const std::vector<std::int64_t> lower(target.size(), 0);
  const auto crossings = crossings_by_arc(fold_crossings(layout), layout.arcs.size());
  const ArcCosts costs{target, weight, lower, {}, crossings};
  const WalkGraph graph = build_walk_graph(build_side_table(layout));

  std::vector<std::int64_t> lengths(layout.arcs.size(), 0);
  WalkWork work;
  const WalkJudge judge = lowers_cost(costs);
  for (std::int64_t step = std::int64_t{1} << static_cast<int>(std::log2(largest)); step >= 1;
       step /= 2) {
    find_walk(graph, lengths, costs, step, UINT64_MAX, work, judge);
    ASSERT_TRUE(sides_balanced(graph.side_lists, lengths)) << step;
  }
  double deviation = 0.0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_GE(lengths[i], 0);
    deviation += std::abs(static_cast<double>(lengths[i]) - target[i]);
  }
  EXPECT_LT(deviation / static_cast<double>(lengths.size()), 0.5);
  const std::int64_t quads = quad_count(layout.patches, lengths);
  EXPECT_GT(quads, 400);
  EXPECT_LT(quads, 600);
  EXPECT_TRUE(std::isfinite(evaluate_lengths(layout, lengths)));
}

// Plain quantization of the layouts of fandisk and spot on small work meshes: the count meets the
// wanted one within the tolerance, the sides balance and the lattice is sound.
TEST(RealLayoutQuantizationTest, PlainLengthsOfFandiskAndSpot) {
  for (const char* name : {"fandisk.obj", "spot.obj"}) {
    const auto layout = small_layout(name);
    ASSERT_TRUE(layout.has_value()) << name << ": " << layout.error().message();
    const auto result =
        TubeQuantizer{}.quantize(*layout, {.wanted_quads = 500, .close_loops = false});
    ASSERT_TRUE(result.has_value()) << name << ": " << result.error().message();
    EXPECT_LE(std::abs(static_cast<double>(result->quads) - 500.0), 0.02 * 500.0) << name;
    EXPECT_TRUE(result->sides_balanced) << name;
    EXPECT_TRUE(result->lattice_sound) << name;
    EXPECT_FALSE(result->work_exhausted) << name;
    EXPECT_EQ(result->lengths.size(), layout->arcs.size()) << name;
  }
}

// The whole quantization with loops closed on the same layouts, within a small closing budget:
// the first candidate is sound and never spirals more than the plain lengths, which come last.
TEST(RealLayoutQuantizationTest, ClosedLoopsOfFandiskAndSpot) {
  struct Case {
    const char* name;
    std::uint64_t work;
    std::uint64_t draws;
  };
  for (const Case c : {Case{"fandisk.obj", 10000000, 2}, Case{"spot.obj", 1000000, 0}}) {
    const auto layout = small_layout(c.name);
    ASSERT_TRUE(layout.has_value()) << c.name << ": " << layout.error().message();
    QuantizationRequest request{.wanted_quads = 500, .closing_work = c.work};
    request.switches.extra_draws = c.draws;
    const auto result = TubeQuantizer{}.quantize(*layout, request);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    EXPECT_LE(std::abs(static_cast<double>(result->quads) - 500.0), 0.02 * 500.0) << c.name;
    EXPECT_TRUE(result->sides_balanced) << c.name;
    EXPECT_TRUE(result->lattice_sound) << c.name;
    ASSERT_TRUE(result->spirals) << c.name;
    EXPECT_LE(result->alternatives.size(), 3u) << c.name;
    // Without a better candidate the plain lengths are the result itself.
    const LengthsEvaluation& plain =
        result->alternatives.empty() ? *result : result->alternatives.back();
    EXPECT_EQ(plain.turns_held, 0u) << c.name;
    EXPECT_LE(*result->spirals, *plain.spirals) << c.name;
  }
}

}  // namespace
}  // namespace tessivar
