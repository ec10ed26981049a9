// The quantization with loops closed: the corridor search, the cut rounds, the draws and the
// driver's closing road.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <tbb/global_control.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/quantization/corridors.h"
#include "src/quantization/cut_rounds.h"
#include "src/quantization/dumps.h"
#include "src/quantization/projection.h"
#include "src/quantization/tube_quantizer.h"
#include "src/quantization/turn_pass.h"
#include "tests/support/cylinder_layouts.h"
#include "tests/support/fields.h"
#include "tests/support/grid_layouts.h"
#include "tests/support/temp_files.h"

namespace tessivar {
namespace {

using testing::arc_lengths;

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  // The last argument of setenv makes it replace a value that is already there. The destructor
  // removes the variable and does not bring an earlier value back.
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }
  // A copy would unset the variable at its own end, while the first object still counts on it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Holds the pointer, not the text, so the name must outlive the object. The string literals used
  // here do.
  const char* name_;
};

// The tables of one quantizer call on a layout, for calling the corridor search directly.
struct CallTables {
  TMesh layout;
  // Must stay declared after layout: members are initialised in declaration order, and this one is
  // computed from layout.
  std::vector<double> real;
  WalkGraph graph;
  std::vector<std::vector<ArcCrossing>> crossings;
  // Can come out empty, so a test asserts it before dereferencing it.
  std::optional<Projector> base;
  std::vector<std::uint8_t> rest;

  CallTables(TMesh made, double floor) : layout(std::move(made)), real(arc_lengths(layout)) {
    // Reads the member, not the parameter, because made has already been moved from.
    graph = build_walk_graph(build_side_table(layout));
    crossings = crossings_by_arc(fold_crossings(layout), layout.arcs.size());
    std::vector<double> weights;
    for (const double l : real) weights.push_back(1.0 / (l + 1.0));
    base = projector_rows(layout.patches, real, weights, floor);
    rest = closed_group_flags(layout);
  }
  SearchContext context() const { return {{}, layout, graph, crossings}; }
};

// A turn over the given shift terms only: what the corridor search reads of it.
Tube turn_over(Terms shift) {
  Tube tube;
  tube.shift = std::move(shift);
  tube.walked = 1.0;
  return tube;
}

// Runs the body and returns what it wrote to stderr, which is how the tests see counts that the
// returned lengths do not carry. GoogleTest allows one stderr capture at a time, so calls must not
// be nested.
std::string run_printing(const std::function<void()>& body) {
  ::testing::internal::CaptureStderr();
  body();
  return ::testing::internal::GetCapturedStderr();
}

// A 2 × 1 grid: columns 1 and 2.5 wide, one row 2 high.
TMesh two_columns() {
  const double widths[] = {1.0, 2.5};
  const double heights[] = {2.0};
  return testing::grid_layout(widths, heights);
}

TEST(CorridorRoundsTest, NoHeldTurnMeansNoProjection) {
  const CallTables t(two_columns(), 0.0);
  ASSERT_TRUE(t.base);
  const QuantizationRequest request{.wanted_quads = 30};
  RunSummary work;
  ScaledLengths result;
  const ScopedEnv tubes("TESSIVAR_DEBUG_TUBES", "");
  const std::string printed = run_printing([&] {
    result = corridor_rounds(t.context(), t.real, request, work, {}, {}, false, std::nullopt,
                             *t.base, t.rest, true, 0);
  });
  EXPECT_NE(printed.find("  projected 0 times, 0 turns kept"), std::string::npos) << printed;
  // Without turns the repair finds nothing to lower: the plain scale search's lengths.
  RunSummary plain_work;
  // The reference run gets its own RunSummary, so its work does not mix with the counts checked
  // below.
  const ScaledLengths plain =
      search_scale({}, t.layout, t.graph, t.crossings, t.real, request, plain_work);
  EXPECT_EQ(result, plain);
  EXPECT_GT(work.states_scanned, 0u);
}

TEST(CorridorRoundsTest, ProjectionDropsWhatCannotClose) {
  // With the floor at one half no arc may shrink below half its length, so a turn over the
  // right column's width cannot close; the turn equating the two columns' widths can.
  const CallTables t(two_columns(), 0.5);
  ASSERT_TRUE(t.base);
  const std::uint64_t left = testing::horizontal_arc(2, 0, 0);
  const std::uint64_t right = testing::horizontal_arc(2, 1, 0);
  // The first turn closes only at a right width of 0, but the floor keeps that width at 1.25 or
  // more. The second needs left − right = 0, which both columns can meet, for instance at 1.5
  // each.
  const std::vector<Tube> held{turn_over({{right, 1.0}}), turn_over({{left, 1.0}, {right, -1.0}})};
  const QuantizationRequest request{.wanted_quads = 30};
  struct Case {
    const char* name;
    std::vector<Tube> held;
    const char* line;
  };
  // With both turns the first projection fails, one turn is dropped and a second projection
  // succeeds with the other. A lone turn that cannot close leaves nothing to project again. The
  // turn with a coefficient that is not a number is still counted as kept after its one
  // projection.
  const Case cases[] = {
      {"one of two closes", held, "  projected 2 times, 1 turns kept"},
      {"none closes", {held[0]}, "  projected 1 times, 0 turns kept"},
      {"not a number", {turn_over({{left, std::nan("")}})}, "  projected 1 times, 1 turns kept"},
  };
  const ScopedEnv tubes("TESSIVAR_DEBUG_TUBES", "");
  for (const Case& c : cases) {
    RunSummary work;
    ScaledLengths result;
    const std::string printed = run_printing([&] {
      result = corridor_rounds(t.context(), t.real, request, work, c.held, c.held, false,
                               std::nullopt, *t.base, t.rest, false, 0);
    });
    EXPECT_NE(printed.find(c.line), std::string::npos) << c.name << "\n" << printed << "|";
  }
}

// A first run takes the way's replayed whole lengths in place of its own, unless they are
// past what a quad mesh can use.
TEST(CorridorRoundsTest, ReplayedWayLengthsOnlyWithinReason) {
  const CallTables t(two_columns(), 0.0);
  ASSERT_TRUE(t.base);
  const testing::TempDir dir("tessivar-corridor-replay");
  QuantizationRequest request{.wanted_quads = 30};
  // Captures request by reference, so the replay folder set further down takes effect in later
  // calls. The closing argument 5 is the number that appears in the file name way-5-integer.txt.
  const auto run = [&] {
    RunSummary work;
    return corridor_rounds(t.context(), t.real, request, work, {}, {}, false, std::nullopt, *t.base,
                           t.rest, true, 5);
  };
  // Has to run before the replay folder is set, as it supplies the lengths that refused replays
  // are compared with.
  const ScaledLengths own = run();
  request.switches.lengths = dir.path().string();
  // 5e9 does not fit in 32 bits and −3 is negative. 20000000 would fit, yet it is refused as well,
  // so the limit lies below the range of the integer type.
  const struct {
    const char* word;
    bool replayed;
  } cases[] = {{"3", true}, {"5e9", false}, {"-3", false}, {"20000000", false}};
  for (const auto& c : cases) {
    std::string text;
    for (std::size_t a = 0; a < t.layout.arcs.size(); ++a) text += std::string(c.word) + "\n";
    // The folder is named by call_id of the layout, and the file holds one number per arc. Each
    // case overwrites the file of the case before.
    testing::write_file(dir.path() / call_id(t.layout) / "way-5-integer.txt", text);
    const ScaledLengths result = run();
    if (c.replayed) {
      EXPECT_EQ(result.lengths, std::vector<std::int64_t>(t.layout.arcs.size(), 3)) << c.word;
    } else {
      // A refused replay is no failure: the call falls back to the lengths it found itself.
      EXPECT_EQ(result, own) << c.word;
    }
  }
}

TEST(CutRoundsTest, KeysIgnoreTheDirection) {
  const Terms loop{{1, -1.0}, {4, 2.0}};
  const Terms back{{1, 1.0}, {4, -2.0}};
  // Walking a loop backwards negates its coefficients. The canonical key is the same both ways,
  // while the rounded key keeps the sign.
  EXPECT_EQ(canonical_key(loop), canonical_key(back));
  EXPECT_NE(rounded_key(loop), rounded_key(back));
  // Coefficients are rounded to whole numbers, halves away from zero here: 0.5 becomes 1 and −1.49
  // becomes −1.
  EXPECT_EQ(canonical_key(Terms{{2, 0.5}, {3, -1.49}}), (ShiftKey{{2, 1}, {3, -1}}));
}

TEST(CutRoundsTest, DrawsRunWithTheirOwnSeed) {
  QuantizationRequest request{.wanted_quads = 40};
  request.switches.jitter_seed = 7;
  request.switches.extra_draws = 5;
  request.switches.export_turns = "/nowhere";
  const QuantizationRequest variant = variant_request(request, 3);
  // The draw's number is added to the seed, 7 + 3 = 10, which gives different draws different
  // seeds that can be repeated.
  EXPECT_EQ(variant.switches.jitter_seed, 10u);
  // A draw is itself a full quantization. With no extra draws of its own it cannot start further
  // draws in turn, and with the export cleared it writes no dump.
  EXPECT_EQ(variant.switches.extra_draws, 0u);
  EXPECT_FALSE(variant.switches.export_turns);
  EXPECT_EQ(variant.wanted_quads, request.wanted_quads);

  const TMesh slanted = testing::slanted_cylinder(2.0, 0.1);
  const TubeQuantizer quantizer;
  const std::vector<std::int64_t> lower(slanted.arcs.size(), 0);
  const DrawContext context{request, quantizer, slanted, lower};
  const auto draw = quantize_variant(3, context);
  const auto direct = quantizer.quantize(slanted, variant);
  ASSERT_TRUE(direct);
  // A draw that holds no turn is reported as nothing. The direct run with the same variant request
  // tells which outcome to expect, so the test does not depend on what this seed finds.
  if (direct->turns_held == 0) {
    EXPECT_FALSE(draw);
  } else {
    ASSERT_TRUE(draw);
    EXPECT_EQ(draw->lengths,
              std::vector<std::int64_t>(direct->lengths.begin(), direct->lengths.end()));
    EXPECT_EQ(draw->held, direct->turns_held);
    // The lower bounds come from the context and are handed through unchanged.
    EXPECT_EQ(draw->lower, lower);
  }
  // A nested quantization that fails gives nothing.
  EXPECT_FALSE(
      quantize_variant(1, {QuantizationRequest{.wanted_quads = 0}, quantizer, slanted, lower}));
}

// The slanted cylinder holds one turn; its plain lengths are sound but spiral.
const QuantizationRequest kClosing{.wanted_quads = 40, .closing_work = 1000000};

TEST(LoopClosingTest, LabelsReachTheRecorder) {
  const TMesh slanted = testing::slanted_cylinder(2.0, 0.1);
  const TubeQuantizer quantizer;
  {
    testing::ListRecorder recorder(false);
    RecorderProgress progress(recorder);
    ASSERT_TRUE(quantizer.quantize_with_progress(slanted, kClosing, progress));
    ASSERT_FALSE(recorder.notes.empty());
    // The total counts the jobs planned, extra draws included. Without draws it falls to 2 below,
    // so the default draws account for 12 of the 14.
    EXPECT_EQ(recorder.notes[0], "quantization 1/14");
  }
  QuantizationRequest no_draws = kClosing;
  no_draws.switches.extra_draws = 0;
  testing::ListRecorder recorder(false);
  RecorderProgress progress(recorder);
  ASSERT_TRUE(quantizer.quantize_with_progress(slanted, no_draws, progress));
  EXPECT_EQ(recorder.notes, std::vector<std::string>{"quantization 1/2"});

  // Stopped at the first label: the stop is the result and nothing is dumped.
  const testing::TempDir dir("tessivar-stopped");
  QuantizationRequest dumped = kClosing;
  dumped.switches.export_turns = dir.path().string();
  // This recorder is given the label at which it asks for a stop, so the text must match the first
  // label exactly, total included.
  testing::ListRecorder refusing(false, "quantization 1/14");
  RecorderProgress stopping(refusing);
  const auto stopped = quantizer.quantize_with_progress(slanted, dumped, stopping);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), Error::Stopped);
  EXPECT_EQ(stopped.error().message(), "stopped on request");
  // The folder does not exist beforehand, so finding it here would mean that a dump had been
  // written.
  EXPECT_FALSE(std::filesystem::exists(dir.path()));
}

TEST(LoopClosingTest, TooLittleWorkRunsNoCutRound) {
  const TMesh slanted = testing::slanted_cylinder(2.0, 0.1);
  QuantizationRequest request = kClosing;
  // With no work allowed the call still succeeds: it reports work_exhausted and returns the plain
  // lengths. The total drops to 1, against 2 for the same request with work to spend.
  request.closing_work = 0;
  request.switches.extra_draws = 0;
  testing::ListRecorder recorder(false);
  RecorderProgress progress(recorder);
  const auto result = TubeQuantizer{}.quantize_with_progress(slanted, request, progress);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->work_exhausted);
  EXPECT_EQ(recorder.notes, std::vector<std::string>{"quantization 1/1"});  // no job left
  EXPECT_EQ(result->turns_held, 0u);                                        // the plain lengths
  EXPECT_TRUE(result->alternatives.empty());
}

TEST(LoopClosingTest, SlowQuality) {
  const TMesh slanted = testing::slanted_cylinder(2.0, 0.1);
  QuantizationRequest request = kClosing;
  request.switches.extra_draws = 0;
  request.slow = SlowQuality{std::nullopt, std::chrono::seconds(5), std::make_shared<NoSelector>()};
  const ScopedEnv work("TESSIVAR_DEBUG_WORK", "");
  const TubeQuantizer quantizer;
  Result<QuantizationResult> quiet;
  // The result is assigned from inside the body because run_printing hands back just the printed
  // text.
  const std::string printed = run_printing([&] { quiet = quantizer.quantize(slanted, request); });
  ASSERT_TRUE(quiet);
  // The searched text ends right after "spiral 0.", which leaves the decimals open.
  EXPECT_NE(printed.find("slow quality: not posed, the engine's lengths spiral 0."),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find(", sound true\n"), std::string::npos) << printed;
  EXPECT_FALSE(quiet->from_selector);
}

TEST(LoopClosingTest, SameResultForAnyPoolWidth) {
  const TMesh slanted = testing::slanted_cylinder(2.0, 0.1);
  QuantizationRequest request = kClosing;
  // Two draws give the pool several jobs to run side by side, which is what could make the order
  // of finishing matter.
  request.switches.extra_draws = 2;
  Result<QuantizationResult> one;
  {
    // The limit lasts as long as this object. The inner scope ends it before the next one is made,
    // since oneTBB applies the smallest of the limits in force and the second run would otherwise
    // stay at one thread too.
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = TubeQuantizer{}.quantize(slanted, request);
  }
  tbb::global_control four(tbb::global_control::max_allowed_parallelism, 4);
  const auto many = TubeQuantizer{}.quantize(slanted, request);
  ASSERT_TRUE(one);
  // Compares the whole results, so no field may depend on which job finishes first.
  EXPECT_EQ(one, many);
}

}  // namespace
}  // namespace tessivar
