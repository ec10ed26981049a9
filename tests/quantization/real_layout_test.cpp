// Whole lengths on the layout the quad-layout chain makes for a shared mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "src/config.h"
#include "src/quantization/arc_costs.h"
#include "src/quantization/cut_rounds.h"
#include "src/quantization/evaluation.h"
#include "src/quantization/tube_quantizer.h"
#include "src/quantization/turn_pass.h"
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

// The whole quantization with loops closed on the same layouts, within a small closing budget
// (with corridors widened where asked): the first candidate is sound and never spirals more
// than the plain lengths, which come last.
TEST(RealLayoutQuantizationTest, ClosedLoopsOfFandiskAndSpot) {
  struct Case {
    const char* name;
    std::uint64_t work;
    std::uint64_t draws;
    bool corridors;
  };
  const Case cases[] = {{"fandisk.obj", 10000000, 2, false},
                        {"spot.obj", 1000000, 0, false},
                        {"fandisk.obj", 30000000, 0, true}};
  for (const Case& c : cases) {
    const auto layout = small_layout(c.name);
    ASSERT_TRUE(layout.has_value()) << c.name << ": " << layout.error().message();
    QuantizationRequest request{.wanted_quads = 500, .closing_work = c.work};
    request.switches.extra_draws = c.draws;
    request.switches.corridors = c.corridors;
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

// A draw handed the call's own turn pass finds what it finds running the pass itself.
TEST(RealLayoutQuantizationTest, DrawsReuseTheTurnPass) {
  const auto layout = small_layout("spot.obj");
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  const QuantizationRequest request{.wanted_quads = 200};
  std::vector<double> real;
  for (const TMeshArc& arc : layout->arcs) real.push_back(arc.length);
  const TurnPassResult turns = turn_pass(*layout, real, request.switches);
  const TubeQuantizer quantizer;
  const std::vector<std::int64_t> lower(layout->arcs.size(), 0);
  std::uint64_t made = 0;
  for (std::uint64_t k = 1; k <= 3; ++k) {
    const auto own = quantize_variant(k, {request, quantizer, *layout, lower});
    const auto reused = quantize_variant(k, {request, quantizer, *layout, lower, &turns});
    ASSERT_EQ(reused.has_value(), own.has_value()) << k;
    if (!own) continue;
    ++made;
    EXPECT_EQ(reused->lengths, own->lengths) << k;
    EXPECT_EQ(reused->scale, own->scale) << k;
    EXPECT_EQ(reused->quads, own->quads) << k;
    EXPECT_EQ(reused->held, own->held) << k;
    break;
  }
  EXPECT_GT(made, 0u);
}

// Refuses every spirals value and proposes fixed whole lengths.
class ProposingSelector final : public Selector {
 public:
  explicit ProposingSelector(std::vector<std::int64_t> lengths) : lengths_(std::move(lengths)) {}
  std::string_view name() const override { return "proposing"; }
  bool accepts(double) const override { return false; }
  std::optional<std::vector<std::int64_t>> propose(const RingProblem&) const override {
    return lengths_;
  }

 private:
  std::vector<std::int64_t> lengths_;
};

// Slow quality asked by a selector that refuses the engine's lengths: with the turn pass held
// back, its proposal of the lengths the corridor search finds is judged and kept first.
TEST(RealLayoutQuantizationTest, SlowQualityKeepsTheSelectorsLengths) {
  const auto layout = small_layout("fandisk.obj");
  ASSERT_TRUE(layout.has_value()) << layout.error().message();
  QuantizationRequest request{.wanted_quads = 500, .closing_work = 30000000};
  request.switches.extra_draws = 0;
  request.switches.corridors = true;
  const auto engine = TubeQuantizer{}.quantize(*layout, request);
  ASSERT_TRUE(engine.has_value()) << engine.error().message();
  ASSERT_FALSE(engine->alternatives.empty());
  const std::vector<std::int64_t> proposal(engine->lengths.begin(), engine->lengths.end());

  request.switches.close_ways = std::vector<std::uint64_t>{};
  request.slow = SlowQuality{std::nullopt, std::chrono::seconds(10),
                             std::make_shared<ProposingSelector>(proposal)};
  const auto slow = TubeQuantizer{}.quantize(*layout, request);
  ASSERT_TRUE(slow.has_value()) << slow.error().message();
  EXPECT_TRUE(slow->from_selector);
  EXPECT_EQ(slow->lengths, engine->lengths);
  EXPECT_EQ(slow->spirals, engine->spirals);
}

}  // namespace
}  // namespace tessivar
