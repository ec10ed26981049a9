/*
 * Checks in which order a failed quad layout is tried again, and what is noted, returned or
 * reported at the end, without running a real meshing chain. A Script supplies the two runners
 * that run_layout_retries calls: it hands out prepared outcomes in order and logs a line for each
 * attempt. The tests compare that log, the recorder's notes and the final totals or error with the
 * expected ones. The later tests leave the lines out and look at the integer grid: its triangle
 * budget, how much of the piece its result covers, and the work meshes of other sizes tried after
 * it.
 */
#include "src/remesher/layout_retries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "src/geometry.h"
#include "src/math.h"
#include "src/judgement.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

using testing::ListRecorder;

// A finished attempt, told apart from the others by `id` (kept in work_vertices).
struct DoneSpec {
  std::uint64_t id = 0;
  // Travels beside the result in ChainOutcome::Done, not inside its totals. A nonzero count makes
  // the retries treat a finished attempt as one to improve on.
  std::uint64_t hard_edges_let_go = 0;
  std::uint64_t guides_let_go = 0;
  // Together with guides let go, a nonzero count leads to an attempt with the corners freed. With
  // none held, the retries go on to the curves instead.
  std::uint64_t corners_held = 0;
  std::uint64_t corners_free = 0;
};

ChainOutcome done(DoneSpec spec) {
  PieceResult result;
  result.totals.work_vertices = spec.id;
  result.totals.guides_let_go = spec.guides_let_go;
  result.totals.acute_corners_held = spec.corners_held;
  result.totals.acute_corners_free = spec.corners_free;
  return ChainOutcome{ChainOutcome::Done{std::move(result), spec.hard_edges_let_go}};
}

// The flag, not the word, is meant to tell a layout with too many rectangles from other failures:
// with it set, the attempts without lines are skipped and the integer grid comes next.
ChainOutcome failed(const char* word, bool too_many_rectangles = false) {
  return ChainOutcome{ChainOutcome::Failed{word, too_many_rectangles}};
}

// The counts steer what follows. In the cases below, broken(1, 0) leads to an attempt with corners
// freed, broken(0, 0) with a singularity reach to one without cancelling, and broken(0, 1) without
// a reach to one with curves let go round the corners.
ChainOutcome broken(std::uint64_t corners_held, std::uint64_t corners_free,
                    std::uint64_t hard_edges_let_go = 0) {
  RemeshTotals totals;
  totals.acute_corners_held = corners_held;
  totals.acute_corners_free = corners_free;
  return ChainOutcome{ChainOutcome::LinesBroken{std::move(totals), hard_edges_let_go}};
}

// Unlike failed(), this carries an Error. A numerical failure is retried as long as there are
// lines to relax, while a stop ends the piece at once and must reach the caller unchanged.
ChainOutcome failure(Error error) { return ChainOutcome{std::move(error)}; }

// Must differ from the ids of the scripted attempts, since the first test tells by this value that
// a result came from the integer grid and then checks other totals.
constexpr std::uint64_t kGridId = 99;

// Integer-grid results on the unit square of testing::grid(1), by how they lie on it.
enum class GridCover : std::uint8_t { Once, Twice, Half, NoFace };

// The quad is built by hand so that its area is known: 1 for Once, 0.5 for Half and 2 for Twice,
// against a unit square of area 1. NoFace gives an error instead of an empty mesh.
Result<PieceResult> grid_result(GridCover cover, std::uint64_t id) {
  if (cover == GridCover::NoFace) {
    return std::unexpected(Error::numerical_failure("came out with no face"));
  }
  PieceResult result;
  result.totals.work_vertices = id;
  const double top = cover == GridCover::Half ? 0.5 : 1.0;
  result.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, top, 0}, {0, top, 0}};
  result.mesh.faces = {{0, 1, 2, 3}};
  // Folded: the same quad again, laid back to back.
  if (cover == GridCover::Twice) result.mesh.faces.push_back({3, 2, 1, 0});
  return result;
}

// Attempts as "<cancel><corners><mode> <curves>/<segments><e when edge_angle is set>", corners
// H held, F free, C curves let go; modes f free, l locked, a locked_again, s strict.
std::string describe(bool cancel, AcuteCornerMode corners, LineMode mode, const PieceGuides& g,
                     const RemeshSettings& s) {
  // Both tables are indexed by the enumerator's value, so their letters must stay in the order of
  // the enums. A new enumerator needs a letter here, or the lookup reads past the end of the
  // array.
  const char corner_letter[] = {'H', 'F', 'C'};
  const char mode_letter[] = {'f', 'l', 'a', 's'};
  std::string text;
  text += cancel ? '1' : '0';
  text += corner_letter[static_cast<int>(corners)];
  text += mode_letter[static_cast<int>(mode)];
  // Only the sizes are logged, so a case shows how many lines were dropped but not which ones. The
  // indices in lines_let_go tell that for curves.
  text += ' ' + std::to_string(g.curves.size()) + '/' + std::to_string(g.hard_edge_segments.size());
  if (s.edge_angle) text += 'e';
  return text;
}

// Holds both the prepared answers and the log of one run. The runners write to it through a
// captured pointer, so it must outlive them and stay where it is while they are in use. Use a
// fresh one for each run, as calls and leasts only grow.
struct Script {
  std::deque<ChainOutcome> outcomes;
  std::vector<std::string> calls;
  std::deque<GridCover> grids;  // one per integer-grid run; covering once when none is left
  // These two hold the bounds of the latest grid run, because a later run overwrites them. The
  // history of the least is in leasts.
  std::uint64_t grid_least = 0;
  std::uint64_t grid_most = 0;
  std::vector<std::uint64_t> leasts;  // the least triangles of every run, chain or grid
  std::vector<double> grid_per_quad;  // the work triangles per quad of every grid run

  RetryRunners runners() {
    RetryRunners r;
    r.chain = [this](const QuadLayoutMethod&, const TriMesh&, const PieceGuides& g,
                     const RemeshSettings& s, std::uint64_t least, bool cancel,
                     AcuteCornerMode corners, LineMode mode, Recorder&) {
      calls.push_back(describe(cancel, corners, mode, g, s));
      leasts.push_back(least);
      // ADD_FAILURE marks the test as failed but does not leave the lambda, so an outcome still
      // has to be returned. Going on instead would call front() on an empty deque, which is
      // undefined.
      if (outcomes.empty()) {
        ADD_FAILURE() << "an attempt beyond the script";
        return failure(Error::invalid_parameters("beyond the script"));
      }
      ChainOutcome next = std::move(outcomes.front());
      outcomes.pop_front();
      return next;
    };
    r.integer_grid = [this](const IntegerGridMethod& grid, const TriMesh&, const RemeshSettings&,
                            Recorder&) -> Result<PieceResult> {
      // Logged before the result is made, because the id below counts this call too. In the
      // sequence chain, grid, chain, grid the second grid run sees four calls and returns 99 + 4 =
      // 103.
      calls.push_back("grid");
      grid_least = grid.least_work_triangles;
      grid_most = grid.most_work_triangles;
      leasts.push_back(grid.least_work_triangles);
      grid_per_quad.push_back(grid.work_triangles_per_quad);
      // An unscripted grid run gets the plain id without the call count, so the cases of the first
      // test can expect kGridId however many attempts came before.
      if (grids.empty()) return grid_result(GridCover::Once, kGridId);
      const GridCover cover = grids.front();
      grids.pop_front();
      return grid_result(cover, kGridId + calls.size());
    };
    return r;
  }
};

const Segment kHeld{Vector3{0, 0, 0}, Vector3{1, 0, 0}};
const Segment kOther{Vector3{0, 1, 0}, Vector3{1, 1, 0}};

struct GuideSet {
  std::vector<GuideCurve> curves;
  std::vector<Segment> hard_edge_segments;
  std::vector<Segment> plane_segments;

  // The guides are filled by position. The two segment lists have the same type, so swapping them
  // would still compile and change which hard edges count as held.
  PieceGuides view() const { return {curves, hard_edge_segments, plane_segments, {}, {}}; }
};

GuideSet no_lines() { return {}; }
// Empty curves are enough, as the scripted chain never traces them. Two of them let a case check
// that both indices, 0 and 1, are reported as let go.
GuideSet two_curves() { return {{GuideCurve{}, GuideCurve{}}, {}, {}}; }
// One hard-edge segment that is held (also a plane segment) and one that is not.
GuideSet held_and_free_segments() { return {{}, {kHeld, kOther}, {kHeld}}; }
// Dropping the free lines here leaves 0/1 in the log: the curve goes, the held segment stays.
GuideSet curve_and_held_segment() { return {{GuideCurve{}}, {kHeld}, {kHeld}}; }

// The rows are filled by position up to the last member they need, so a new field belongs at the
// end with a default value, or the existing rows shift.
struct RetryCase {
  const char* name;
  GuideSet guides;
  LineMode mode;
  double singularity_reach;
  // The settings start with an edge angle, so true leaves them as they are and false clears it.
  bool edge_angle;
  // Outcomes in the order the attempts take them. There must be as many as chain calls; grid runs
  // take none from here.
  std::vector<ChainOutcome> script;
  std::vector<std::string> calls;
  std::vector<std::string> notes;  // "key: text"
  // Either the message of the error, or the id of the result with its words.
  std::string error;
  std::uint64_t id = 0;
  std::vector<std::string> line_words{};
  // Indices of dropped curves. Dropped hard-edge segments are not listed, so a case that loses
  // only segments expects an empty list and still has a word in line_words.
  std::vector<std::uint32_t> lines_let_go{};
  // Does not count curves: the cases that drop two of them expect 1. So does the one that keeps
  // its first attempt with a word, although that attempt's own total was 0.
  std::uint64_t guides_let_go = 0;
};

const char* const kFold = "the map folds over";

// Read calls against script row by row. With a reach of 2, the fold of "1Hl" leads to "0Hs"
// without cancelling, its numerical failure to "1Cs" with curves let go round corners, the next
// fold to "0Cs", which finishes as id 6. With a reach of 0 the two attempts starting with 0 drop
// out. The pair "1Cs", "0Cs" shares one note, so notes can be fewer than retries. Only
// LineMode::Free goes on to drop lines or to the integer grid; the locked modes end in a numerical
// failure.
std::vector<RetryCase> retry_cases() {
  // The notes quote the bare text, "no map", while the message of the returned error has its kind
  // in front, "numerical failure: no map".
  const Error numerical = Error::numerical_failure("no map");
  return {
      {"clean first attempt",
       two_curves(),
       LineMode::Locked,
       2.0,
       true,
       {done({.id = 1})},
       {"1Hl 2/0e"},
       {},
       "",
       1},
      {"corners freed after a numerical failure",
       two_curves(),
       LineMode::Locked,
       0.0,
       true,
       {failure(numerical), done({.id = 2})},
       {"1Hl 2/0e", "1Fl 2/0e"},
       {"notes/lines: done again without its acute corners held: no map"},
       "",
       2},
      {"curves let go after two numerical failures",
       two_curves(),
       LineMode::Locked,
       0.0,
       true,
       {failure(numerical), failure(Error::numerical_failure("still no map")), done({.id = 3})},
       {"1Hl 2/0e", "1Fl 2/0e", "1Cl 2/0e"},
       {"notes/lines: done again without its acute corners held: no map",
        "notes/lines: done again with its curves let go round acute corners: still no map"},
       "",
       3},
      {"a numerical failure without lines is returned",
       no_lines(),
       LineMode::Free,
       2.0,
       true,
       {failure(numerical)},
       {"1Hf 0/0e"},
       {},
       "numerical failure: no map"},
      {"map let go: a clean strict attempt is accepted",
       two_curves(),
       LineMode::Locked,
       0.0,
       true,
       {done({.id = 1, .guides_let_go = 1, .corners_held = 2}), done({.id = 4})},
       {"1Hl 2/0e", "1Fs 2/0e"},
       {"notes/lines: done again without its acute corners held: the map let go"},
       "",
       4},
      {"no cancelling accepts a clean attempt",
       two_curves(),
       LineMode::Locked,
       2.0,
       true,
       {broken(0, 0), done({.id = 5})},
       {"1Hl 2/0e", "0Hs 2/0e"},
       {"notes/lines: done again with no singularities cancelled across its lines"},
       "",
       5},
      {"curves round corners, twice with a reach",
       two_curves(),
       LineMode::Locked,
       2.0,
       true,
       {failed(kFold), failure(numerical), failed(kFold), done({.id = 6})},
       {"1Hl 2/0e", "0Hs 2/0e", "1Cs 2/0e", "0Cs 2/0e"},
       {"notes/lines: done again with no singularities cancelled across its lines",
        "notes/lines: done again with its curves let go round acute corners"},
       "",
       6},
      {"a failure kept with the lines locked is a numerical failure",
       two_curves(),
       LineMode::Locked,
       0.0,
       true,
       {failed(kFold), failed(kTraceLostWord)},
       {"1Hl 2/0e", "1Cs 2/0e"},
       {"notes/lines: done again with its curves let go round acute corners"},
       "numerical failure: the map folds over"},
      {"lines broken after every retry",
       two_curves(),
       LineMode::Locked,
       0.0,
       true,
       {broken(0, 1), broken(0, 0)},
       {"1Hl 2/0e", "1Cs 2/0e"},
       {"notes/lines: done again with its curves let go round acute corners"},
       "numerical failure: the map lets go of a line that must be held"},
      {"locked again frees only the corners",
       two_curves(),
       LineMode::LockedAgain,
       2.0,
       true,
       {failure(numerical), broken(3, 3)},
       {"1Ha 2/0e", "1Fa 2/0e"},
       {"notes/lines: done again without its acute corners held: no map"},
       "numerical failure: the map lets go of a line that must be held"},
      {"lines dropped when hard edges went with them",
       two_curves(),
       LineMode::Free,
       0.0,
       true,
       {done({.id = 1, .hard_edges_let_go = 2}), done({.id = 12, .guides_let_go = 1}),
        done({.id = 7})},
       {"1Hf 2/0e", "1Cs 2/0e", "1Hf 0/0e"},
       {"notes/lines: done again with its curves let go round acute corners",
        "notes/lines: done again without its lines: letting go of them took hard edges with them"},
       "",
       7,
       {"the map folds over with them, and with the hard edges near them"},
       {0, 1},
       1},
      {"kept with a word when dropping the lines breaks hard edges too",
       two_curves(),
       LineMode::Free,
       0.0,
       true,
       {done({.id = 1, .hard_edges_let_go = 2}), done({.id = 12, .guides_let_go = 1}),
        done({.id = 8, .hard_edges_let_go = 1})},
       {"1Hf 2/0e", "1Cs 2/0e", "1Hf 0/0e"},
       {"notes/lines: done again with its curves let go round acute corners",
        "notes/lines: done again without its lines: letting go of them took hard edges with them"},
       "",
       1,
       {"a hard edge is let go of or broken"},
       {},
       1},
      {"held lines only",
       curve_and_held_segment(),
       LineMode::Free,
       0.0,
       true,
       {failed(kFold), failed(kFold), done({.id = 9})},
       {"1Hf 1/1e", "1Cs 1/1e", "1Hf 0/1"},
       {"notes/lines: done again with its curves let go round acute corners",
        "notes/lines: done again with its held lines only: the map folds over"},
       "",
       9,
       {"the map folds over"},
       {0},
       1},
      {"without lines after the hard edges kept failed",
       two_curves(),
       LineMode::Free,
       0.0,
       true,
       {failed(kFold), failed(kFold), failed(kFold), done({.id = 10})},
       {"1Hf 2/0e", "1Cs 2/0e", "1Hf 0/0e", "1Hf 0/0"},
       {"notes/lines: done again with its curves let go round acute corners",
        "notes/lines: done again without its lines, with its hard edges: the map folds over",
        "notes/lines: done again without its lines: the map folds over"},
       "",
       10,
       {"the map folds over", "a hard edge is let go of or broken"},
       {0, 1},
       1},
      {"lines dropped entirely without edge angle",
       held_and_free_segments(),
       LineMode::Free,
       0.0,
       false,
       {failed(kFold), failed(kFold), failed(kFold), done({.id = 11})},
       {"1Hf 0/2", "1Cs 0/2", "1Hf 0/1", "1Hf 0/0"},
       {"notes/lines: done again with its curves let go round acute corners",
        "notes/lines: done again with its held lines only: the map folds over",
        "notes/lines: done again without its lines: the map folds over"},
       "",
       11,
       {"the map folds over"},
       {},
       1},
      {"integer grid when no line can be dropped",
       no_lines(),
       LineMode::Free,
       2.0,
       false,
       {failed(kFold)},
       {"1Hf 0/0", "grid"},
       {"notes/fallback: meshed by the integer-grid chain instead: the map folds over"},
       "",
       kGridId},
      {"integer grid after every way without lines failed",
       two_curves(),
       LineMode::Free,
       0.0,
       true,
       {failed(kFold), failed(kFold), failed(kFold), failed(kFold)},
       {"1Hf 2/0e", "1Cs 2/0e", "1Hf 0/0e", "1Hf 0/0", "grid"},
       {"notes/lines: done again with its curves let go round acute corners",
        "notes/lines: done again without its lines, with its hard edges: the map folds over",
        "notes/lines: done again without its lines: the map folds over",
        "notes/fallback: meshed by the integer-grid chain instead: the map folds over"},
       "",
       kGridId},
      {"too many rectangles go straight to the integer grid",
       two_curves(),
       LineMode::Free,
       2.0,
       true,
       {done({.id = 1, .guides_let_go = 1, .corners_held = 1}),
        failed(kTooManyRectanglesWord, true)},
       {"1Hf 2/0e", "1Fs 2/0e", "grid"},
       {"notes/lines: done again without its acute corners held: the map let go",
        "notes/fallback: meshed by the integer-grid chain instead: the layout has more rectangles "
        "than quads asked for"},
       "",
       kGridId},
      {"a stop while the map is let go ends the piece",
       two_curves(),
       LineMode::Free,
       2.0,
       true,
       {broken(1, 0), failure(Error::stopped())},
       {"1Hf 2/0e", "1Fs 2/0e"},
       {"notes/lines: done again without its acute corners held: the map let go"},
       "stopped on request"},
      {"a stop while curves go round corners ends the piece",
       two_curves(),
       LineMode::Free,
       2.0,
       true,
       {failed(kFold), failure(numerical), done({.id = 1, .guides_let_go = 1}),
        failure(Error::stopped())},
       {"1Hf 2/0e", "0Hs 2/0e", "1Cs 2/0e", "0Cs 2/0e"},
       {"notes/lines: done again with no singularities cancelled across its lines",
        "notes/lines: done again with its curves let go round acute corners"},
       "stopped on request"},
  };
}

TEST(LayoutRetries, EachRetryRunsInItsTurnWithItsNote) {
  const TriMesh mesh = testing::grid(1);
  const QuadLayoutMethod method;
  // Taken by mutable reference because the outcomes are moved out of the row into the script. A
  // row can therefore be run only once.
  for (RetryCase& c : retry_cases()) {
    SCOPED_TRACE(c.name);
    Script script;
    for (ChainOutcome& o : c.script) script.outcomes.push_back(std::move(o));
    RemeshSettings settings;
    settings.singularity_reach = c.singularity_reach;
    if (!c.edge_angle) settings.edge_angle.reset();
    ListRecorder recorder;
    // The least of 1234 matches no default, so finding it again in grid_least shows that it was
    // passed through to the integer grid.
    const Result<PieceResult> result = run_layout_retries(method, mesh, c.guides.view(), settings,
                                                          1234, c.mode, recorder, script.runners());
    // Compared before the result, so that a wrong turn shows as the list of attempts and not just
    // as an unexpected id.
    EXPECT_EQ(script.calls, c.calls);
    // Catches retries that end too early. Ones that go on too long are caught by the chain runner
    // itself.
    EXPECT_TRUE(script.outcomes.empty()) << "attempts left over";
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < recorder.texts.size(); ++i)
      notes.push_back(recorder.keys[i] + ": " + recorder.texts[i]);
    EXPECT_EQ(notes, c.notes);
    if (!c.error.empty()) {
      // Must be an ASSERT, since reading error() from a result that has a value is undefined. It
      // also leaves the whole test, so the rows after a failing one are not run.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const RemeshTotals& totals = result->totals;
    EXPECT_EQ(totals.work_vertices, c.id);
    // Results of the grid are checked for the fallback totals and then skip the checks of the line
    // words, which these rows leave at their defaults.
    if (c.id == kGridId) {
      EXPECT_EQ(totals.through_fallback, 1);
      ASSERT_EQ(totals.fallback_words.size(), 1u);
      EXPECT_EQ(totals.fallback_words[0].count, 1u);
      EXPECT_EQ(script.grid_least, 1234u);
      // The default upper bound stays in force here, as 1234 lies below it.
      EXPECT_EQ(script.grid_most, 120000u);
      continue;
    }
    std::vector<std::string> words;
    for (const WordCount& w : totals.line_words) {
      words.push_back(w.word);
      EXPECT_EQ(w.count, 1u);
    }
    EXPECT_EQ(words, c.line_words);
    EXPECT_EQ(totals.lines_let_go, c.lines_let_go);
    EXPECT_EQ(totals.guides_let_go, c.guides_let_go);
  }
}

// The retries of the unit square without lines or edge angle, on `least` triangles.
Result<PieceResult> run_without_lines(Script& script, std::uint64_t least, Recorder& recorder,
                                      std::uint64_t quads = 2000,
                                      const TriMesh& piece = testing::grid(1)) {
  RemeshSettings settings;
  // Without lines and without an edge angle there is nothing left to relax, so a failed layout
  // goes straight to the grid. Each work mesh then costs at most two runs, a chain and a grid,
  // which keeps the expected lists short.
  settings.edge_angle.reset();
  // The quad count sets the quad's edge, and with it whether a piece is wide enough to be tried
  // again. On the unit square 2000 quads have an edge of about 0.022, and the diagonal spans about
  // 63 of them.
  settings.size_target = QuadCountTarget{quads};
  return run_layout_retries(QuadLayoutMethod{}, piece, PieceGuides{}, settings, least,
                            LineMode::Free, recorder, script.runners());
}

// A least of 150000 exceeds the default most of 120000. The upper bound has to rise with it,
// because a budget whose least is above its most breaks the invariant of WorkMeshBudget.
TEST(LayoutRetries, IntegerGridKeepsItsBudgetOrderedForLargePieces) {
  Script script;
  // One failure is enough: no cover is scripted, so the grid's result lies on the square once and
  // is accepted at the first try.
  script.outcomes.push_back(failed(kFold));
  ListRecorder recorder;
  const Result<PieceResult> result = run_without_lines(script, 150000, recorder);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(script.grid_least, 150000u);
  EXPECT_EQ(script.grid_most, 150000u);
}

// The integer grid's result on a piece must lie on it once and cover most of it; where it does
// not, the piece is tried again on work meshes of other sizes, layout first.
TEST(LayoutRetries, AnIntegerGridResultShortOfThePieceIsDoneAgainOnOtherWorkMeshes) {
  const std::string fallback = "notes/fallback: meshed by the integer-grid chain instead: ";
  const std::string again = "notes/fallback: done again on a work mesh of ";
  // The factor is the area of the faces over that of the piece: two unit quads on the unit square
  // give 2. Their opposite winding must not cancel out in that sum.
  const std::string fold = "its quads fold over the piece: they cover 2 times its area";
  struct Case {
    const char* name;
    std::vector<GridCover> grids;
    std::vector<ChainOutcome> script;
    std::vector<std::string> notes;
    // One entry per run in order, normally a chain and a grid for each work mesh. An odd count
    // means that the last chain finished or was stopped before its grid.
    std::vector<std::uint64_t> leasts;
    std::string error;  // the message, else the result's id
    // For a grid result this is kGridId plus the number of calls up to and including that run, so
    // it tells which of several grid runs was returned.
    std::uint64_t id = 0;
    std::uint64_t quads = 2000;
    // Both the least and this ratio have to grow. For 2000 quads at 10 triangles each the budget
    // asks for 20000, far above a least of 1000, so raising the least alone would give the same
    // work mesh again.
    std::vector<double> per_quad{};  // the grid runs' work triangles per quad, when given
  };
  std::vector<Case> cases;
  // The first grid folds, so both runs are repeated with 1000 × 1.15 = 1150 triangles and 10 ×
  // 1.15 = 11.5 per quad. The second grid covers the square once and is returned from the fourth
  // call, as id 103.
  cases.push_back(
      {"folded, then once on 1.15 times the triangles",
       {GridCover::Twice, GridCover::Once},
       {failed(kFold), failed(kFold)},
       {fallback + kFold, again + "1.15 times the triangles: " + fold, fallback + kFold},
       {1000, 1000, 1150, 1150},
       "",
       kGridId + 4,
       2000,
       {10.0, 11.5}});
  // The factors apply to the original least, not to the previous one: the third mesh has 1000 ×
  // 0.87 = 870 triangles, where 1150 × 0.87 would give about 1000 again. Its layout succeeds, so
  // no third grid runs.
  cases.push_back(
      {"half covered, then laid out on 0.87 times the triangles",
       {GridCover::Half, GridCover::Half},
       {failed(kFold), failed(kFold), done({.id = 5})},
       {fallback + kFold, again + "1.15 times the triangles: its quads cover 0.5 of the piece",
        fallback + kFold, again + "0.87 times the triangles: its quads cover 0.5 of the piece"},
       {1000, 1000, 1150, 1150, 870},
       "",
       5});
  // Shows the full list of sizes: the original, then 1.15, 0.87 and 1.32 times it. After the
  // fourth grid fails there is no further size, and the grid's own error is returned.
  cases.push_back({"no face on any work mesh",
                   {GridCover::NoFace, GridCover::NoFace, GridCover::NoFace, GridCover::NoFace},
                   {failed(kFold), failed(kFold), failed(kFold), failed(kFold)},
                   {fallback + kFold, again + "1.15 times the triangles: came out with no face",
                    fallback + kFold, again + "0.87 times the triangles: came out with no face",
                    fallback + kFold, again + "1.32 times the triangles: came out with no face",
                    fallback + kFold},
                   {1000, 1000, 1150, 1150, 870, 870, 1320, 1320},
                   "numerical failure: came out with no face"});
  // The stop comes from the chain on the second work mesh. Neither its grid nor a third size may
  // follow, hence three runs and no second fallback note.
  cases.push_back({"a stop while done again ends the piece",
                   {GridCover::Twice},
                   {failed(kFold), failure(Error::stopped())},
                   {fallback + kFold, again + "1.15 times the triangles: " + fold},
                   {1000, 1000, 1150},
                   "stopped on request"});
  // Four quads on the square: its diagonal spans 2.83 of their edges.
  cases.push_back({"folded on a piece too few quads across to do again",
                   {GridCover::Twice},
                   {failed(kFold)},
                   {fallback + kFold},
                   {1000, 1000},
                   "",
                   kGridId + 2,
                   4});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    for (ChainOutcome& o : c.script) script.outcomes.push_back(std::move(o));
    script.grids.assign(c.grids.begin(), c.grids.end());
    ListRecorder recorder;
    const Result<PieceResult> result = run_without_lines(script, 1000, recorder, c.quads);
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < recorder.texts.size(); ++i)
      notes.push_back(recorder.keys[i] + ": " + recorder.texts[i]);
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(script.leasts, c.leasts);
    EXPECT_TRUE(script.outcomes.empty()) << "attempts left over";
    if (!c.per_quad.empty()) {
      // Sizes are asserted first, so the loop below cannot index past the end when a grid run is
      // missing.
      ASSERT_EQ(script.grid_per_quad.size(), c.per_quad.size());
      for (std::size_t i = 0; i < c.per_quad.size(); ++i)
        EXPECT_DOUBLE_EQ(script.grid_per_quad[i], c.per_quad[i]);
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->totals.work_vertices, c.id);
  }
}

// A unit sphere whose vertices lie 0.7 to 1.3 from its centre: rough at its triangles, so that
// rays straight in meet the next bump within a quad.
TriMesh jagged_sphere() {
  TriMesh sphere = testing::uv_sphere(1.0, 16, 32);
  // The fixed seed gives the same bumps in each run, so the thickness checked further down does
  // not change from one run to the next.
  SplitMix64 random{1};
  // Scaling moves a vertex along its ray from the origin and keeps the triangles. A draw of 0.75,
  // for example, gives 1 + 0.3 × 0.5 = 1.15.
  for (Vector3& p : sphere.positions) p = p * (1.0 + 0.3 * (2.0 * random.next_unit() - 1.0));
  return sphere;
}

// Grid lines stop short of a border, and of a closed piece where the map meets a wall thinner
// than the quads: a result short of a closed piece is done again on other work meshes only
// there. Across a thick piece, or one rough at its triangles (whose bumps no work mesh smooths),
// it is kept. One that folds over a closed piece is still done again.
TEST(LayoutRetries, AResultShortOfAClosedPieceIsDoneAgainOnlyAcrossAThinWall) {
  const std::string fallback = "notes/fallback: meshed by the integer-grid chain instead: ";
  const TriMesh cube = testing::cube();
  // With an area of 2.04, 2000 quads have an edge of about 0.032, three times the thickness of
  // 0.01. A cube at the same count is about 18 edges thick.
  const TriMesh slab = testing::box({1.0, 1.0, 0.01}, 0.25);
  const TriMesh jagged = jagged_sphere();
  {
    // The jagged sphere reads as a wall thinner than its quads unless the far side must face
    // back.
    const double h = std::sqrt(surface_area(jagged) / 50.0);
    // Guards the premise of the jagged case: h is the edge of one of its 50 quads, and the plain
    // thickness must come out below it. Otherwise the case would pass without testing anything.
    // Keep the 50 equal to the count in the table.
    ASSERT_LT(wall_thickness(jagged, 4.0 * h), h);
  }
  struct Case {
    const char* name;
    // A reference saves copying the meshes, and needs the three locals above to outlive the table.
    const TriMesh& piece;
    std::uint64_t quads;
    bool again;
  };
  for (const Case& c : {Case{"a cube", cube, 2000, false},
                        Case{"a sphere rough at its triangles", jagged, 50, false},
                        Case{"a slab 0.01 thick", slab, 2000, true}}) {
    SCOPED_TRACE(c.name);
    Script script;
    script.outcomes.push_back(failed(kFold));
    // Scripted only where a second layout is expected. In the other cases an extra attempt would
    // find the script empty and fail the test.
    if (c.again) script.outcomes.push_back(done({.id = 5}));
    // An area of 0.5 falls well short of these closed surfaces; on the slab it is about a quarter
    // of 2.04. The cases thus differ only in whether the shortfall is accepted.
    script.grids.push_back(GridCover::Half);
    ListRecorder recorder;
    const Result<PieceResult> result = run_without_lines(script, 1000, recorder, c.quads, c.piece);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    ASSERT_FALSE(recorder.texts.empty());
    EXPECT_EQ(recorder.keys[0] + ": " + recorder.texts[0], fallback + kFold);
    EXPECT_TRUE(script.outcomes.empty()) << "attempts left over";
    if (c.again) {
      EXPECT_EQ(result->totals.work_vertices, 5u);
      EXPECT_EQ(script.leasts, (std::vector<std::uint64_t>{1000, 1000, 1150}));
      ASSERT_EQ(recorder.texts.size(), 2u);
      EXPECT_TRUE(recorder.texts[1].starts_with("done again on a work mesh of 1.15 times"));
    } else {
      // The id of the second call: the first grid result is kept although it falls short.
      EXPECT_EQ(result->totals.work_vertices, kGridId + 2);
      EXPECT_EQ(recorder.texts.size(), 1u);
      EXPECT_EQ(script.leasts, (std::vector<std::uint64_t>{1000, 1000}));
    }
  }
  // On the thick cube a grid without any face is still done again, as there is no result to keep.
  // The half cover from the second work mesh is then accepted, so the sizes end at 1150 and no run
  // with 870 follows.
  Script script;
  script.outcomes.push_back(failed(kFold));
  script.outcomes.push_back(failed(kFold));
  script.grids.push_back(GridCover::NoFace);
  script.grids.push_back(GridCover::Half);
  ListRecorder recorder;
  const Result<PieceResult> result = run_without_lines(script, 1000, recorder, 2000, cube);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(script.leasts, (std::vector<std::uint64_t>{1000, 1000, 1150, 1150}));
  ASSERT_FALSE(recorder.keys.empty());
  EXPECT_EQ(recorder.keys[0] + ": " + recorder.texts[0], fallback + kFold);
}

}  // namespace
}  // namespace tessivar
