/*
 * Feeds run_piece_with_fallbacks canned results in place of real layouts, and checks which runs it
 * asks for, in what order, and which result or error comes back. A ResultSpec becomes a
 * PieceResult through result(); a test queues such results in a Script, whose runner hands them
 * out in order and logs the settings of each call. The free function run() joins the Script to a
 * Piece, whose locked curves and hard edges decide whether further runs may follow the first, and
 * a ListRecorder keeps what is announced. Two tests bypass the runner and check locked_curves,
 * curves_not_held and is_better_result directly.
 */
#include "src/remesher/piece_fallbacks.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "src/remesher/layout_retries.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

using testing::ListRecorder;

// A result told apart by `id` (kept in work_vertices).
struct ResultSpec {
  // Designated initialisers must follow the order of declaration, so moving a field here stops
  // calls that name several fields from compiling.
  std::uint64_t id = 0;
  std::vector<const char*> line_words{};
  std::vector<std::uint32_t> lines_let_go{};
  std::uint64_t guides_let_go = 0;
  std::uint64_t turned_over = 0;
  std::uint8_t through_fallback = 0;
  std::vector<const char*> fallback_words{};
  std::size_t curve_edges = 0;
  std::uint64_t tip_edges_let_go = 0;
};

Result<PieceResult> result(const ResultSpec& spec) {
  PieceResult r;
  RemeshTotals& t = r.totals;
  t.work_vertices = spec.id;
  for (const char* w : spec.line_words) t.line_words.push_back({w, 1});
  for (const char* w : spec.fallback_words) t.fallback_words.push_back({w, 1});
  t.lines_let_go = spec.lines_let_go;
  t.guides_let_go = spec.guides_let_go;
  t.turned_over = spec.turned_over;
  t.through_fallback = spec.through_fallback;
  // The added entries are value-initialised; the tests tell such results apart by the number of
  // curve edges alone.
  t.curve_edges.resize(spec.curve_edges);
  t.tip_edges_let_go = spec.tip_edges_let_go;
  // FinishingTouches relies on this entry: it expects it to stay first, with one more entry
  // appended after it.
  t.stage_times.entries.push_back({"layout", std::chrono::nanoseconds{5}});
  return r;
}

Result<PieceResult> numerical() { return std::unexpected(Error::numerical_failure("no map")); }

struct Call {
  double triangles_per_quad;
  std::uint64_t most;
  double release;
  std::uint64_t least;
  LineMode mode;
  // Whether an edge angle was set at all; its value is not logged.
  bool edge_angle;
};

struct Script {
  std::deque<Result<PieceResult>> results;
  std::vector<Call> calls;

  LayoutRetriesRun run() {
    // The lambda captures this, so the Script must stay alive and in place while the runner is
    // used. The mesh, guides and recorder go unread here, so curves without points and default
    // segments are enough for it.
    return [this](const QuadLayoutMethod& m, const TriMesh&, const PieceGuides&,
                  const RemeshSettings& s, std::uint64_t least, LineMode mode,
                  Recorder&) -> Result<PieceResult> {
      // Logged before the queue is checked, so a run beyond the script still shows up in the
      // number of calls.
      calls.push_back({m.work_triangles_per_quad, m.most_work_triangles, m.release_distance, least,
                       mode, s.edge_angle.has_value()});
      if (results.empty()) {
        // ADD_FAILURE marks the test as failed but does not leave the function, so an error still
        // has to be returned.
        ADD_FAILURE() << "a run beyond the script";
        return std::unexpected(Error::invalid_parameters("beyond the script"));
      }
      // Moved out before pop_front, which destroys the front element.
      Result<PieceResult> next = std::move(results.front());
      results.pop_front();
      return next;
    };
  }
};

struct Piece {
  std::vector<GuideCurve> curves;
  std::vector<Segment> hard_edge_segments;

  PieceGuides view() const { return {curves, hard_edge_segments, {}, {}, {}}; }
};

GuideCurve curve(bool locked) {
  GuideCurve c;
  c.unlocked = locked ? 0 : 1;
  return c;
}

Result<PieceResult> run(Script& script, const Piece& piece, const RemeshSettings& settings,
                        ListRecorder& recorder) {
  // The 2000 is the least number of work triangles that the rerun factors scale: a factor of 1.15
  // asks for about 2300.
  return run_piece_with_fallbacks(QuadLayoutMethod{}, testing::grid(1), piece.view(), settings,
                                  2000, recorder, script.run());
}

TEST(PieceFallbacks, LockedCurvesAndCurvesNotHeld) {
  const std::vector<GuideCurve> curves{curve(true), curve(false), curve(true), curve(true)};
  // The numbers are indices into the whole list, not a count among locked curves: the unlocked
  // curve 1 is passed over and leaves a gap.
  const std::vector<std::uint64_t> locked = locked_curves(curves);
  EXPECT_EQ(locked, (std::vector<std::uint64_t>{0, 2, 3}));

  const std::vector<std::uint64_t> all = locked;
  const std::vector<std::uint64_t> none;
  struct Row {
    const char* name;
    Result<PieceResult> result;
    std::vector<std::uint64_t> expected;
  };
  // A result can fail to hold curves it does not name: the integer-grid row lists only curve 0,
  // yet all three count as lost. Where only lines_let_go speaks, it is intersected with the locked
  // curves: of 1, 3 and 7, curve 1 is unlocked and 7 is not in the list, which leaves 3. A stop
  // says nothing about the curves, so it counts none as lost.
  const Row rows[] = {
      {"numerical failure", numerical(), all},
      {"stop", std::unexpected(Error::stopped()), none},
      {"integer-grid chain", result({.lines_let_go = {0}, .through_fallback = 1}), all},
      {"lines dropped", result({.line_words = {kFoldsWithHardEdgesWord}}), all},
      {"curve without an edge", result({.line_words = {kCurveWithoutEdgeWord}}), all},
      {"let go, unlocked ones passed over", result({.lines_let_go = {1, 3, 7}}), {3}},
      {"everything held", result({.line_words = {kHardEdgeLetGoWord}}), none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(curves_not_held(locked, row.result), row.expected);
  }
}

// Holding the locked curve outweighs everything else, so the third entry loses to a stop despite
// its 9 curve edges: curves_not_held gives a stop an empty list. The number of curve edges decides
// only between results of equal grade, as in the last two entries.
TEST(PieceFallbacks, GradingOrdersByCurvesThenGradeThenCurveEdges) {
  const std::vector<std::uint64_t> locked{0};
  // From worst to best; every one replaces each before it and none after.
  const std::vector<Result<PieceResult>> ladder{
      numerical(),
      result({.through_fallback = 1}),
      result({.lines_let_go = {0}, .curve_edges = 9}),
      std::unexpected(Error::stopped()),
      result({.line_words = {kHardEdgeLetGoWord}}),
      result({.guides_let_go = 1}),
      result({.turned_over = 3}),
      result({}),
      result({.curve_edges = 1}),
  };
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    for (std::size_t j = 0; j < ladder.size(); ++j) {
      SCOPED_TRACE(::testing::Message() << "candidate " << i << ", best " << j);
      // On the diagonal i > j is false: a result never replaces its equal, so the earlier of two
      // equals is kept.
      EXPECT_EQ(is_better_result(locked, ladder[i], ladder[j]), i > j);
    }
  }
}

// The result is flawed on purpose. With a locked curve or a hard edge, a guide let go leads to a
// rerun; with neither, it is accepted as it is.
TEST(PieceFallbacks, WithoutLockedCurvesOrHardEdgesRunsOnce) {
  Script script;
  script.results.push_back(result({.id = 1, .guides_let_go = 1, .turned_over = 4}));
  ListRecorder recorder;
  const Result<PieceResult> r = run(script, Piece{}, RemeshSettings{}, recorder);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->totals.work_vertices, 1u);
  ASSERT_EQ(script.calls.size(), 1u);
  EXPECT_EQ(script.calls[0].mode, LineMode::Free);
  EXPECT_TRUE(recorder.texts.empty());
}

// The locked curve would allow reruns, and its presence turns the first mode from Free to Locked;
// a result with nothing let go or turned over ends the search.
TEST(PieceFallbacks, CleanFirstResultEndsAfterOneRun) {
  Script script;
  script.results.push_back(result({.id = 1, .curve_edges = 4}));
  ListRecorder recorder;
  const Result<PieceResult> r = run(script, Piece{{curve(true)}, {}}, RemeshSettings{}, recorder);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(script.calls.size(), 1u);
  EXPECT_EQ(script.calls[0].mode, LineMode::Locked);
  EXPECT_TRUE(recorder.texts.empty());
}

TEST(PieceFallbacks, RerunsScaleTheWorkMeshAndKeepTheBest) {
  // Hard-edge segments only, no edge angle: variant 0 alone, with its three reruns.
  Script script;
  // Traced by grade: 2 let a hard edge go and ranks below 1, so 1 stays; 3 only has quads turned
  // over and replaces 1; 4 has fewer turned over, but the grade ignores how many, so 3 stays.
  script.results.push_back(result({.id = 1, .guides_let_go = 1}));
  script.results.push_back(result({.id = 2, .line_words = {kHardEdgeLetGoWord}}));
  script.results.push_back(result({.id = 3, .turned_over = 2}));
  script.results.push_back(result({.id = 4, .turned_over = 1}));
  RemeshSettings settings;
  settings.edge_angle.reset();
  ListRecorder recorder;
  const Result<PieceResult> r = run(script, Piece{{}, {Segment{}}}, settings, recorder);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->totals.work_vertices, 3u);  // equal grades: the earlier stays
  ASSERT_EQ(script.calls.size(), 4u);
  const double factors[] = {1.0, 1.15, 0.87, 1.32};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const Call& c = script.calls[i];
    EXPECT_DOUBLE_EQ(c.triangles_per_quad, 10.0 * factors[i]);
    // The expected counts go through the same product and saturating_count, so both sides round
    // alike.
    EXPECT_EQ(c.most, saturating_count(factors[i] * 120000.0));
    EXPECT_EQ(c.least, saturating_count(factors[i] * 2000.0));
    // Strict follows because no locked curve is being lost; while the best result still loses one,
    // reruns use LockedAgain instead.
    EXPECT_EQ(c.mode, i == 0 ? LineMode::Free : LineMode::Strict);
    EXPECT_EQ(c.release, 0.0);
  }
  EXPECT_EQ(recorder.texts,
            (std::vector<std::string>{
                "done again on another work mesh, of 1.15 times the triangles: lines were let go, "
                "or quads turned over",
                "done again on another work mesh, of 0.87 times the triangles: lines were let go, "
                "or quads turned over",
                "done again on another work mesh, of 1.32 times the triangles: lines were let go, "
                "or quads turned over"}));
}

TEST(PieceFallbacks, VariantsLetAngleEdgesGiveWayToLockedCurves) {
  // Nothing ever holds the locked curve: all twelve runs happen, then the verdict.
  Script script;
  for (std::uint64_t i = 1; i <= 12; ++i)
    script.results.push_back(result({.id = i, .lines_let_go = {0}, .guides_let_go = 1}));
  ListRecorder recorder;
  const Result<PieceResult> r =
      run(script, Piece{{curve(true), curve(false)}, {}}, RemeshSettings{}, recorder);
  ASSERT_EQ(script.calls.size(), 12u);
  // Three variants of four runs each: calls 0 to 3 keep the angle edges, 4 to 7 release them
  // within 2 quads of a locked curve, and 8 to 11 drop the edge angle. Only the very first call is
  // Locked; the first run of a later variant is already LockedAgain.
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const Call& c = script.calls[i];
    EXPECT_EQ(c.mode, i == 0 ? LineMode::Locked : LineMode::LockedAgain);
    EXPECT_EQ(c.release, i >= 4 && i < 8 ? 2.0 : 0.0);
    EXPECT_EQ(c.edge_angle, i < 8);
  }
  // Each text announces the run after it, so text 3 belongs to call 4 and text 7 to call 8, the
  // first runs of the second and third variants.
  EXPECT_EQ(recorder.texts[3],
            "done again with the hard edges found by their angle let go within 2 quads of a "
            "locked curve");
  EXPECT_EQ(recorder.texts[7],
            "done again without the hard edges found by their angle: they give way to a locked "
            "curve");
  // Twelve usable meshes were made, but none holds the locked curve, so an error is returned
  // rather than the best of them.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::LockedCurves);
  EXPECT_EQ(r.error().curves(), (std::vector<std::size_t>{0}));
  EXPECT_EQ(r.error().text(), "the map folds over with it");
}

TEST(PieceFallbacks, AHeldResultStopsTheVariants) {
  Script script;
  // The numerical failure neither ends the search nor replaces result 1, so the third run still
  // asks for LockedAgain. Result 3 holds the curve but lets a guide go, which leads to one more
  // run, now Strict. Result 4 is clean, and the search ends after four of the twelve possible
  // runs.
  script.results.push_back(result({.id = 1, .lines_let_go = {0}}));
  script.results.push_back(numerical());
  script.results.push_back(result({.id = 3, .guides_let_go = 1}));  // holds, runs strict after
  script.results.push_back(result({.id = 4}));
  ListRecorder recorder;
  const Result<PieceResult> r = run(script, Piece{{curve(true)}, {}}, RemeshSettings{}, recorder);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->totals.work_vertices, 4u);
  ASSERT_EQ(script.calls.size(), 4u);
  EXPECT_EQ(script.calls[1].mode, LineMode::LockedAgain);
  EXPECT_EQ(script.calls[2].mode, LineMode::LockedAgain);  // the best still lets curve 0 go
  EXPECT_EQ(script.calls[3].mode, LineMode::Strict);
}

TEST(PieceFallbacks, LockedCurveReasons) {
  struct Row {
    const char* name;
    bool edge_angle;
    std::vector<Result<PieceResult>> results;
    std::string message;
  };
  std::vector<Row> rows;
  // With the edge angle every variant runs with its reruns: twelve runs.
  rows.push_back({"every run failed numerically", true,
                  std::vector<Result<PieceResult>>(12, numerical()),
                  "locked curve 2 could not be held (no mesh could be made with it): unlock it to "
                  "let the quads go their way there, or draw it elsewhere"});
  // Each scripted result opens with the same word, so the reason does not depend on which one is
  // kept. The message counts curves from one: index 1 is named as locked curve 2.
  rows.push_back({"the first line word",
                  false,
                  {result({.line_words = {kCurveWithoutEdgeWord, kHardEdgeLetGoWord}}),
                   result({.line_words = {kCurveWithoutEdgeWord}}),
                   result({.line_words = {kCurveWithoutEdgeWord}}),
                   result({.line_words = {kCurveWithoutEdgeWord}})},
                  "locked curve 2 could not be held (a curve came out with no edge along it): "
                  "unlock it to let the quads go their way there, or draw it elsewhere"});
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    Script script;
    for (auto& x : row.results) script.results.push_back(std::move(x));
    RemeshSettings settings;
    if (!row.edge_angle) settings.edge_angle.reset();
    ListRecorder recorder;
    const Result<PieceResult> r =
        run(script, Piece{{curve(false), curve(true)}, {}}, settings, recorder);
    // Together with the failure Script reports when its queue runs dry, this pins the number of
    // runs exactly.
    EXPECT_TRUE(script.results.empty());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), row.message);
  }
}

// The edge angle is left set, yet only four runs happen: the further variants serve locked curves,
// and there are none. The runner's own error comes back instead of a LockedCurves one.
TEST(PieceFallbacks, NumericalFailureWithoutLockedCurvesIsReturned) {
  Script script;
  for (int i = 0; i < 4; ++i) script.results.push_back(numerical());
  RemeshSettings settings;
  ListRecorder recorder;
  const Result<PieceResult> r = run(script, Piece{{}, {Segment{}}}, settings, recorder);
  EXPECT_EQ(script.calls.size(), 4u);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "numerical failure: no map");
}

// The usable first result is discarded: a stop during a rerun is returned as the outcome, not the
// best result so far.
TEST(PieceFallbacks, OtherErrorsEndThePieceAtOnce) {
  Script script;
  script.results.push_back(result({.id = 1, .guides_let_go = 1}));
  script.results.push_back(std::unexpected(Error::stopped()));
  ListRecorder recorder;
  const Result<PieceResult> r = run(script, Piece{{curve(true)}, {}}, RemeshSettings{}, recorder);
  EXPECT_EQ(script.calls.size(), 2u);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Stopped);
}

// The second and third variants only change how hard edges found by their angle are treated, so
// without an edge angle they have nothing to vary.
TEST(PieceFallbacks, WithoutEdgeAngleOnlyTheFirstVariantRunsWithItsReruns) {
  Script script;
  for (std::uint64_t i = 1; i <= 4; ++i)
    script.results.push_back(result({.id = i, .lines_let_go = {0}, .guides_let_go = 1}));
  RemeshSettings settings;
  settings.edge_angle.reset();
  ListRecorder recorder;
  const Result<PieceResult> r = run(script, Piece{{curve(true)}, {}}, settings, recorder);
  EXPECT_EQ(script.calls.size(), 4u);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::LockedCurves);
}

TEST(PieceFallbacks, AStoppedFirstRunIsReturnedWithoutMoreRuns) {
  Script script;
  script.results.push_back(std::unexpected(Error::stopped()));
  ListRecorder recorder;
  const Result<PieceResult> r =
      run(script, Piece{{curve(true)}, {Segment{}}}, RemeshSettings{}, recorder);
  EXPECT_EQ(script.calls.size(), 1u);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), Error::Stopped);
}

// The hard edge would allow reruns, so the single call comes from the fallback word.
TEST(PieceFallbacks, TooManyRectanglesThroughTheIntegerGridIsNotRerun) {
  Script script;
  script.results.push_back(
      result({.id = 1, .through_fallback = 1, .fallback_words = {kTooManyRectanglesWord}}));
  ListRecorder recorder;
  const Result<PieceResult> r = run(script, Piece{{}, {Segment{}}}, RemeshSettings{}, recorder);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(script.calls.size(), 1u);
}

// The totals are completed even when a single run was allowed. The 3 tip edges add a second line
// word and a recorded text.
TEST(PieceFallbacks, FinishingTouches) {
  Script script;
  script.results.push_back(
      result({.id = 1, .line_words = {kCurveWithoutEdgeWord}, .tip_edges_let_go = 3}));
  ListRecorder recorder;
  const Result<PieceResult> r = run(script, Piece{}, RemeshSettings{}, recorder);
  ASSERT_TRUE(r.has_value());
  const RemeshTotals& t = r->totals;
  EXPECT_EQ(t.guides_let_go, 1u);  // a curve without an edge lets a guide go
  ASSERT_EQ(t.line_words.size(), 2u);
  EXPECT_STREQ(t.line_words[1].word, "let go round tips where two lines meet at an acute angle");
  EXPECT_EQ(recorder.texts, (std::vector<std::string>{"3 edges of lines let go round acute tips"}));
  ASSERT_EQ(t.stage_times.entries.size(), 2u);
  EXPECT_STREQ(t.stage_times.entries[1].label, "other runs and work");
  // The time depends on the machine, so only its sign is checked.
  EXPECT_GE(t.stage_times.entries[1].elapsed.count(), 0);
}

}  // namespace
}  // namespace tessivar
