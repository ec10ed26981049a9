/*
 * Checks the parts of the quantizer interface that need no real quantization: how progress reaches
 * a quantizer and stops it, the default request and limits, the selector that refuses nothing, and
 * the shared counters of spared work. A stub quantizer stands in for the engine, so its results
 * depend only on the layout's arc count and the wanted quads. The progress tests run it through
 * both entry points and follow its single stage label into a recorder, or a stop back out as an
 * error. The counters outlive a single test, so they are compared as differences.
 */
#include "src/quantization/quantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fields.h"
#include "tests/support/grid_layouts.h"

namespace tessivar {
namespace {

// Reports one stage and answers with the layout's arc count.
class CountingQuantizer final : public Quantizer {
 public:
  void kind() const override {}
  Result<QuantizationResult> quantize_with_progress(const TMesh& layout,
                                                    const QuantizationRequest& request,
                                                    QuantizerProgress& progress) const override {
    // The stage's error is handed on unchanged and before any result is built, which lets a caller
    // tell a stop from other failures.
    if (auto stage = progress.stage("quantization 1/2"); !stage) {
      return std::unexpected(stage.error());
    }
    QuantizationResult result;
    result.arc_count = layout.arcs.size();
    // A request without a wanted count gives 0 quads.
    result.quads = request.wanted_quads.value_or(0);
    return result;
  }
};

TEST(QuantizerTest, QuantizeRunsWithAProgressThatNeverStops) {
  const double sizes[] = {1.0, 2.0};
  const TMesh layout = testing::grid_layout(sizes, sizes);
  const CountingQuantizer quantizer;
  const QuantizationRequest request{.wanted_quads = 40};
  NeverStoppingProgress never;
  const auto plain = quantizer.quantize(layout, request);
  const auto with_progress = quantizer.quantize_with_progress(layout, request, never);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, *with_progress);
  // Two columns by two rows have 3 lines of 2 arcs in each direction: 6 + 6 = 12.
  EXPECT_EQ(plain->arc_count, 12u);
  EXPECT_TRUE(never.note("anything").has_value());
}

TEST(QuantizerTest, RecorderProgressPassesLabelsAndStops) {
  const double sizes[] = {1.0};
  const TMesh layout = testing::grid_layout(sizes, sizes);
  const CountingQuantizer quantizer;
  testing::ListRecorder recorder(false);
  RecorderProgress progress(recorder);
  ASSERT_TRUE(quantizer.quantize_with_progress(layout, {}, progress).has_value());
  EXPECT_TRUE(progress.note("a note").has_value());
  // Stage labels and notes land in the same list, in the order they were reported.
  EXPECT_EQ(recorder.notes, (std::vector<std::string>{"quantization 1/2", "a note"}));

  // This recorder stops at the stub's only stage label, so the call must fail there.
  testing::ListRecorder stopping(false, "quantization 1/2");
  RecorderProgress stopping_progress(stopping);
  const auto stopped = quantizer.quantize_with_progress(layout, {}, stopping_progress);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), Error::stopped());
}

TEST(QuantizerTest, RequestAndLimitsDefaults) {
  const QuantizationRequest request;
  EXPECT_FALSE(request.wanted_quads.has_value());
  EXPECT_EQ(request.tolerance, 0.02);
  EXPECT_TRUE(request.close_loops);
  EXPECT_FALSE(request.merge_singularities);
  EXPECT_EQ(request.switches, TuningSwitches{});
  const TubeQuantizerLimits limits;
  EXPECT_EQ(limits.scale_rounds, 24u);
  EXPECT_EQ(limits.separation_rounds, 200u);
  EXPECT_EQ(limits.search_states, 1000000000u);
  EXPECT_EQ(limits.closing_work_cap, 16000000000u);
  EXPECT_EQ(limits.jitter, 0.01);
}

TEST(QuantizerTest, NoSelectorAcceptsEverything) {
  const NoSelector selector;
  EXPECT_EQ(selector.name(), "none");
  // NaN compares false with every number, so a selector that tested against a threshold could
  // refuse it.
  for (const double spirals : {0.0, -1.0, 0.75, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(selector.accepts(spirals)) << spirals;
  }
}

TEST(QuantizerTest, SparedWorkCountersAreSharedAndOnlyGrow) {
  const auto read = [] {
    return std::array<std::uint64_t, 4>{spared_mesh_builds.load(), spared_aimed_judgements.load(),
                                        spared_turn_aims.load(), strips_held_never_closed.load()};
  };
  // Other tests in the same process may already have raised the counters, so only the growth from
  // here is checked.
  const auto before = read();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        spared_mesh_builds.fetch_add(1);
        spared_aimed_judgements.fetch_add(2);
        spared_turn_aims.fetch_add(3);
        strips_held_never_closed.fetch_add(4);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto after = read();
  // Four threads of 1000 rounds add k + 1 each time: 4000, 8000, 12000 and 16000. A lost update
  // would leave a smaller difference.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(after[k] - before[k], 4000 * (k + 1));
  // The line prints running totals, not differences, and matches because all threads have joined
  // before the second reading.
  EXPECT_EQ(spared_work_line(),
            "spared so far: " + std::to_string(after[0]) + " quad meshes built, " +
                std::to_string(after[1]) + " aimed walks judged, " + std::to_string(after[2]) +
                " turns aimed at; " + std::to_string(after[3]) + " strips held never closed");
}

}  // namespace
}  // namespace tessivar
