/*
 * Drives run_layout_chain with scripted stages, so that a test decides what a stage returns and
 * can see how far the chain went. A test fills the fields of Stages, run() hands the chain stages
 * that read them, and the outcome form (Error, Failed, LinesBroken or Done) is checked along with
 * the request and the meshed ids left behind. An empty request means the chain stopped before
 * quantization, an empty `meshed` that it stopped before meshing. The quad count of a quantization
 * becomes the height of its mesh, which ties fold counts and the kept mesh to the quantization
 * they came from.
 */
#include "src/remesher/layout_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "src/preprocess/work_surface.h"
#include "src/tmesh/layout_maker.h"
#include "tests/support/fields.h"
#include "tests/support/map_fixtures.h"
#include "tests/support/meshes.h"
#include "tests/support/poly_meshes.h"
#include "tests/support/tmesh_layouts.h"

namespace tessivar {
namespace {

using testing::ListRecorder;

// A layout that passes every check: four rectangles and nothing lost.
Layout sound_layout(const TriMesh& mesh) {
  // The values come in pairs that must agree, patches with rectangles and one Euler number with
  // the other, so a test breaks a check by changing one of a pair.
  Layout layout;
  layout.map = flat_map(mesh);
  layout.tmesh.patch_count = 4;
  layout.tmesh.rectangle_count = 4;
  layout.tmesh.layout_euler = 1;
  layout.tmesh.surface_euler = 1;
  return layout;
}

// A usable quantization whose meshes are told apart by `id`.
QuantizationResult quantization(std::uint64_t id, std::optional<double> cost = std::nullopt,
                                std::uint64_t loops = 0) {
  // The id sits in the quad count, and a count of zero is unusable, so ids start at 1.
  QuantizationResult q;
  q.quads = id;
  q.sides_balanced = true;
  q.lattice_sound = true;
  q.spirals = cost;
  q.turns_held = loops;
  return q;
}

// Every stage scripted: the preamble gives a flat 2 × 2 grid surface with the quad count
// `quads`; the mesher makes one quad at height id (the quantization's quad count); folds are
// read from `folds` by that height.
struct Stages {
  WorkSurface surface = build_work_surface(testing::grid(2), {}, std::nullopt);
  double quads = 100.0;
  std::uint64_t corners_held = 0;
  // Declared after `surface`: members are initialised in declaration order, and this one reads
  // surface.mesh.
  Layout layout = sound_layout(surface.mesh);
  QuantizationResult result = quantization(1);
  std::map<std::uint64_t, std::uint64_t> folds;
  std::optional<QuantizationRequest> request;
  std::vector<std::uint64_t> meshed;  // ids, in meshing order

  // The lambdas hold `this` and read the fields when they are called. A test may therefore change
  // fields right up to the run, but the Stages object must stay where it is for as long as the
  // returned stages are used.
  ChainStages make() {
    ChainStages s;
    s.preamble = [this](const TriMesh&, const RemeshSettings&, const WorkMeshBudget&,
                        const PieceGuides&, bool, double, AcuteCornerMode, RemeshTotals& totals,
                        StageClock::time_point&, Recorder&) -> Result<PreambleResult> {
      // Held corners travel in the totals, not in the returned value, so they have to be written
      // here for the later hard edge check to see them.
      totals.acute_corners_held = corners_held;
      return PreambleResult{surface, CrossField{}, 0.5, quads};
    };
    s.make_layout = [this](const WorkSurface&, const CrossField&, double) -> Result<Layout> {
      return layout;
    };
    s.quantize = [this](const TMesh&, const QuantizationRequest& r,
                        QuantizerProgress& progress) -> Result<QuantizationResult> {
      // Stored before the progress call, so that a run stopped at that note still shows what was
      // asked for.
      request = r;
      // The text reaches the recorder as a note, and a refusal comes back as an error that has to
      // be passed up for the chain to end.
      if (auto go_on = progress.stage("quantization 1/1"); !go_on)
        return std::unexpected(go_on.error());
      return result;
    };
    s.mesh_patches = [this](const WorkSurface&, const Layout&,
                            const QuantizationResult& q) -> Result<PatchGridMesh> {
      meshed.push_back(q.quads);
      PatchGridMesh out;
      // All four corners lie at z = id: quantization 3 gives positions[0].z = 3.0, which
      // count_folds turns back into 3.
      out.mesh.positions = {{0, 0, double(q.quads)},
                            {2, 0, double(q.quads)},
                            {2, 2, double(q.quads)},
                            {0, 2, double(q.quads)}};
      out.mesh.faces = {{0, 1, 2, 3}};
      return out;
    };
    // Leaves the mesh untouched, so the height set by the mesher is still there in the finished
    // result.
    s.finish = [](PolyMesh&, const TriMesh&, const WorkSurface&, std::optional<RelaxVertexLists>,
                  const RelaxOperation&, double, double, FitterKind,
                  Recorder&) -> Result<StageTail> { return StageTail{}; };
    s.count_folds = [this](const TriMesh&, const Bvh&, const PolyMesh& m) {
      // operator[] yields 0 for a missing height, so an id left out of `folds` counts as a mesh
      // without folds.
      return folds[static_cast<std::uint64_t>(m.positions[0].z)];
    };
    return s;
  }

  // The mesh and the budget of 500 passed on here do not shape the surface, because the scripted
  // preamble ignores both and returns `surface`. Results of a run stay in `request` and `meshed`;
  // a second run on the same object replaces the first and appends to the second.
  ChainOutcome run(LineMode mode = LineMode::Free, const PieceGuides& guides = {},
                   const RemeshSettings& settings = {}, Recorder* recorder = nullptr) {
    SilentRecorder silent;
    const ChainStages stages = make();
    return run_layout_chain(QuadLayoutMethod{}, testing::grid(2), guides, settings, 500, true,
                            AcuteCornerMode::CornersHeld, mode, recorder ? *recorder : silent,
                            stages);
  }
};

// Keeps the texts of the chain's own findings, under "notes/lines" and "notes/loops".
class FindingsRecorder final : public Recorder {
 public:
  bool wants() const override { return true; }
  void record(std::string_view key, const RecordItem& item) override {
    // Filtering by key has to come first, since std::get throws if an item under another key is
    // not a text.
    if (key != "notes/lines" && key != "notes/loops") return;
    texts.emplace_back(std::get<TextItem>(item).text);
  }
  Result<void> note(std::string_view) override { return {}; }

  std::vector<std::string> texts;
};

// The pointer leads into `o`, so the outcome must be a variable that outlives it. Null means the
// chain ended in another form.
const ChainOutcome::Failed* failed_of(const ChainOutcome& o) {
  return std::get_if<ChainOutcome::Failed>(&o.form);
}
const ChainOutcome::Done* done_of(const ChainOutcome& o) {
  return std::get_if<ChainOutcome::Done>(&o.form);
}

TEST(LayoutChain, LayoutChecksGiveTheFirstFailingWord) {
  // Being constexpr, it can be used inside the lambdas below without a capture; a lambda with a
  // capture would not convert to the plain function pointer `spoil`.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    void (*spoil)(TMesh&);
    double quads;
    const char* word;  // nullptr: the layout passes
    // Checked apart from the word: a layout with too many rectangles that also folds reports the
    // folds and still sets this flag.
    bool too_many = false;
  };
  // Rows with two defects pin the order of the checks: nothing to cut, then folds, then walls off
  // the grid, then lost traces. The rectangle count fails when it is above both 1000 and the
  // wanted quads: 1001 for 1000 fails, while 1000 for 10 and 1001 for 1001 pass. NaN works both
  // ways: as an area excess or side mismatch it must fail, but as the wanted quads it must not
  // make the count too high.
  const Row rows[] = {
      {"no rectangle, with folds too",
       [](TMesh& t) {
         t.rectangle_count = 0;
         t.folded_triangles = 3;
       },
       100, kNothingToCutWord},
      {"uncut triangles", [](TMesh& t) { t.uncut_triangles = 1; }, 100, kNothingToCutWord},
      {"folds before walls off the grid",
       [](TMesh& t) {
         t.folded_triangles = 1;
         t.walls_off_grid = 1;
       },
       100, kMapFoldsWord},
      {"walls off the grid before lost traces",
       [](TMesh& t) {
         t.walls_off_grid = 2;
         t.lost_traces = {1, 0};
       },
       100, kOffGridWord},
      {"an overlapping trace",
       [](TMesh& t) {
         t.lost_traces = {0, 1};
       },
       100, kTraceLostWord},
      {"a patch that is not a rectangle", [](TMesh& t) { t.patch_count = 5; }, 100,
       kNotRectanglesWord},
      {"Euler numbers differ", [](TMesh& t) { t.layout_euler = 2; }, 100, kNotRectanglesWord},
      {"area excess at the bound", [](TMesh& t) { t.area_excess = -1e-6; }, 100,
       kNotRectanglesWord},
      {"area excess not a number", [](TMesh& t) { t.area_excess = kNaN; }, 100, kNotRectanglesWord},
      {"side mismatch at the bound", [](TMesh& t) { t.side_mismatch = 1e-4; }, 100,
       kNotRectanglesWord},
      {"side mismatch not a number", [](TMesh& t) { t.side_mismatch = kNaN; }, 100,
       kNotRectanglesWord},
      {"1001 rectangles for 1000 quads", [](TMesh& t) { t.patch_count = t.rectangle_count = 1001; },
       1000, kTooManyRectanglesWord, true},
      {"too many rectangles and folds",
       [](TMesh& t) {
         t.patch_count = t.rectangle_count = 1001;
         t.folded_triangles = 1;
       },
       1000, kMapFoldsWord, true},
      {"1000 rectangles for 10 quads", [](TMesh& t) { t.patch_count = t.rectangle_count = 1000; },
       10, nullptr},
      {"1001 rectangles for 1001 quads", [](TMesh& t) { t.patch_count = t.rectangle_count = 1001; },
       1001, nullptr},
      {"1001 rectangles for NaN quads", [](TMesh& t) { t.patch_count = t.rectangle_count = 1001; },
       kNaN, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stages stages;
    // Has to happen before run(), because make_layout copies the layout at that moment.
    row.spoil(stages.layout.tmesh);
    stages.quads = row.quads;
    const ChainOutcome outcome = stages.run();
    if (row.word == nullptr) {
      EXPECT_NE(done_of(outcome), nullptr);
      continue;
    }
    const ChainOutcome::Failed* failed = failed_of(outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_STREQ(failed->word, row.word);
    EXPECT_EQ(failed->too_many_rectangles, row.too_many);
    // The scripted quantizer stores its request as soon as it is called, so an empty one proves
    // that a failed layout ends the chain first.
    EXPECT_FALSE(stages.request.has_value());
  }
}

// The real layout stage on a field that folds every map: its search ends without lines, in a
// map that folds and leaves one patch that is no rectangle. The chain names the first check
// in order at once and never asks for whole lengths.
TEST(LayoutChain, AFoldingMapFailsRightAfterTheLayout) {
  Stages stages;
  // The field below is built on this surface's mesh, so the surface is replaced first. The
  // scripted layout still belongs to the old grid, but it plays no part once make_layout is
  // replaced.
  stages.surface = testing::surface_with_lines(testing::grid(10), {{0, 1}, {1, 2}, {2, 3}}, true);
  const CrossField field = testing::vortex_field(stages.surface.mesh);
  ChainStages chain = stages.make();
  // The scripted preamble returns an empty CrossField, which is no input for the real layout
  // stage, so this one supplies the vortex field. The other stages stay scripted and still log to
  // `stages`.
  chain.preamble = [&](const TriMesh&, const RemeshSettings&, const WorkMeshBudget&,
                       const PieceGuides&, bool, double, AcuteCornerMode, RemeshTotals&,
                       StageClock::time_point&, Recorder&) -> Result<PreambleResult> {
    return PreambleResult{stages.surface, field, 1.0, 100.0};
  };
  chain.make_layout = [](const WorkSurface& surface, const CrossField& cross, double length) {
    return TMeshLayoutMaker{}.make(surface, cross, length);
  };
  ListRecorder recorder(false);
  const ChainOutcome outcome =
      run_layout_chain(QuadLayoutMethod{}, stages.surface.mesh, {}, {}, 500, true,
                       AcuteCornerMode::CornersHeld, LineMode::Free, recorder, chain);
  const ChainOutcome::Failed* failed = failed_of(outcome);
  ASSERT_NE(failed, nullptr);
  // The map folds as well, but the check for something to cut comes before the one for folds.
  EXPECT_STREQ(failed->word, kNothingToCutWord);
  EXPECT_FALSE(failed->too_many_rectangles);
  EXPECT_FALSE(stages.request.has_value());
  EXPECT_TRUE(stages.meshed.empty());
  EXPECT_EQ(recorder.notes, std::vector<std::string>{"layout"});
}

// Reads back the request built from the preamble's quad count and the settings; the outcome of
// these runs does not matter.
TEST(LayoutChain, QuantizationRequest) {
  const struct {
    double quads;
    std::uint64_t wanted;
  } rows[] = {{0.4, 1}, {2.5, 3}, {std::nan(""), 1}, {-7.0, 1}, {1234.49, 1234}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.quads);
    Stages stages;
    stages.quads = row.quads;
    stages.run();
    ASSERT_TRUE(stages.request.has_value());
    EXPECT_EQ(stages.request->wanted_quads, row.wanted);
  }

  Stages stages;
  RemeshSettings settings;
  // Zero in the settings becomes an absent value in the request, not a limit of zero.
  settings.closing_work = 0;
  settings.close_loops = false;
  stages.run(LineMode::Free, {}, settings);
  EXPECT_FALSE(stages.request->closing_work.has_value());
  // The settings still have their default quality here; the slow options are filled in once
  // Quality::Slow is chosen below.
  EXPECT_FALSE(stages.request->slow.has_value());
  EXPECT_FALSE(stages.request->close_loops);
  EXPECT_EQ(stages.request->tolerance, 0.02);

  settings.closing_work = 77;
  settings.quality = Quality::Slow;
  settings.merge_singularities = true;
  settings.slow_time_limit = 1.25;
  // As with closing_work, a zero work limit has to arrive as absent, while the time limit beside
  // it is kept: 1.25 s is 1250000000 ns.
  settings.slow_work_limit = 0.0;
  stages.run(LineMode::Free, {}, settings);
  EXPECT_EQ(stages.request->closing_work, 77u);
  EXPECT_TRUE(stages.request->merge_singularities);
  ASSERT_TRUE(stages.request->slow.has_value());
  EXPECT_FALSE(stages.request->slow->work_limit.has_value());
  EXPECT_EQ(stages.request->slow->time_limit, std::chrono::nanoseconds{1250000000});
  EXPECT_EQ(stages.request->slow->selector, settings.selector);
}

TEST(LayoutChain, SlowQuantizationLimits) {
  RemeshSettings settings;
  settings.slow_work_limit = 15.0;
  // In nanoseconds this is 123456789.6, so the expected 123456790 shows rounding; cutting off the
  // fraction would give 123456789.
  settings.slow_time_limit = 0.1234567896;
  SlowQuality slow = slow_quantization(settings);
  EXPECT_EQ(slow.work_limit, 15.0);
  EXPECT_EQ(slow.time_limit, std::chrono::nanoseconds{123456790});
  // 1e30 s is 1e39 ns, far above the 64-bit maximum of about 9.2e18. Converting such a double to
  // an integer is undefined in C++, so the value has to be capped before the conversion.
  settings.slow_time_limit = 1e30;  // beyond any duration: no limit in practice
  EXPECT_EQ(slow_quantization(settings).time_limit, std::chrono::nanoseconds::max());
}

TEST(LayoutChain, UnusableQuantizationFails) {
  const struct {
    const char* name;
    void (*spoil)(QuantizationResult&);
  } rows[] = {
      {"sides not balanced", [](QuantizationResult& q) { q.sides_balanced = false; }},
      {"lattice not sound", [](QuantizationResult& q) { q.lattice_sound = false; }},
      {"no quad", [](QuantizationResult& q) { q.quads = 0; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stages stages;
    // Starts from a usable result and breaks one property, so that each of the three is shown to
    // be enough for a failure by itself.
    row.spoil(stages.result);
    const ChainOutcome outcome = stages.run();
    const ChainOutcome::Failed* failed = failed_of(outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_STREQ(failed->word, kNoWholeLengthsWord);
    EXPECT_FALSE(failed->too_many_rectangles);
    // Usability is checked before meshing, so the mesher must not have seen the result.
    EXPECT_TRUE(stages.meshed.empty());
  }
}

TEST(LayoutChain, LinesCheckByLineMode) {
  // Work edges 0-1 on curve 0, 1-2 on curve 1, 3-4 on curve 7 (beyond the guides' curves);
  // 1-2 also a sharp edge.
  std::vector<GuideCurve> curves(2);
  curves[1].unlocked = 1;
  const PieceGuides guides{curves, {}, {}, {}, {}};
  struct Row {
    const char* name;
    std::vector<VertexPair> let_go;
    bool folds_with_lines;
    LineMode mode;
    bool broken;
    std::uint64_t hard_edges_let_go;
    std::vector<std::uint32_t> lines_let_go;
  };
  // An edge let go matches its work edge in either direction, as {1, 0} does for 0-1. In the
  // locked modes, losing an edge of a locked curve breaks the lines, while curve 1 is unlocked and
  // curve 7 has no guide entry, so both may go. Strict breaks on a lost sharp edge or on folds
  // with the lines, but not on curve 7's plain edge. Free accepts all of it and still reports the
  // counts.
  const Row rows[] = {
      {"locked curve let go", {{1, 0}}, false, LineMode::Locked, true, 0, {0}},
      {"locked again, the same", {{0, 1}}, false, LineMode::LockedAgain, true, 0, {0}},
      {"unlocked curve and one beyond the guides",
       {{1, 2}, {3, 4}},
       false,
       LineMode::Locked,
       false,
       1,
       {1, 7}},
      {"strict: a sharp edge let go", {{2, 1}}, false, LineMode::Strict, true, 1, {1}},
      {"strict: folds with the lines", {}, true, LineMode::Strict, true, 0, {}},
      {"strict: a plain curve edge let go", {{3, 4}}, false, LineMode::Strict, false, 0, {7}},
      {"free lets everything go", {{0, 1}, {1, 2}}, true, LineMode::Free, false, 1, {0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stages stages;
    stages.surface.line_edges = {{{0, 1}, 0}, {{1, 2}, 1}, {{3, 4}, 7}};
    // Edge 1-2 is thus both a line edge and a sharp edge, so letting it go adds to lines_let_go
    // and to the hard edge count.
    stages.surface.angle_edges = {{1, 2}};
    stages.layout.map.lines_let_go = row.let_go;
    if (row.folds_with_lines) stages.layout.map.folded_with_lines = {0};
    const ChainOutcome outcome = stages.run(row.mode, guides);
    const RemeshTotals* totals = nullptr;
    std::uint64_t hard_edges_let_go = 0;
    if (const auto* b = std::get_if<ChainOutcome::LinesBroken>(&outcome.form)) {
      EXPECT_TRUE(row.broken);
      totals = &b->totals;
      hard_edges_let_go = b->hard_edges_let_go;
      // Broken lines must end the attempt before any mesh is made.
      EXPECT_TRUE(stages.meshed.empty());
    } else {
      const ChainOutcome::Done* done = done_of(outcome);
      ASSERT_NE(done, nullptr);
      EXPECT_FALSE(row.broken);
      totals = &done->result.totals;
      hard_edges_let_go = done->hard_edges_let_go;
    }
    EXPECT_EQ(hard_edges_let_go, row.hard_edges_let_go);
    EXPECT_EQ(totals->lines_let_go, row.lines_let_go);
    // Depends on folded_with_lines alone: rows that let lines go without such folds expect 0.
    EXPECT_EQ(totals->guides_let_go, row.folds_with_lines ? 1u : 0u);
  }
}

TEST(LayoutChain, FoldsWithTheLinesNameHowMuch) {
  for (const bool whole : {true, false}) {
    Stages stages;
    stages.surface.inner_hard_edges = {{0, 1}, {1, 2}};
    stages.layout.map.folded_with_lines = {3};
    // With both inner hard edges let go the word for the whole is expected; with one of the two it
    // is the word for folds near the lines.
    stages.layout.map.lines_let_go =
        whole ? std::vector<VertexPair>{{0, 1}, {1, 2}} : std::vector<VertexPair>{{0, 1}};
    const ChainOutcome outcome = stages.run();
    const ChainOutcome::Done* done = done_of(outcome);
    ASSERT_NE(done, nullptr);
    ASSERT_EQ(done->result.totals.line_words.size(), 1u);
    EXPECT_STREQ(done->result.totals.line_words[0].word,
                 whole ? kFoldsWithLinesWholeWord : kFoldsNearLinesWord);
  }
}

TEST(LayoutChain, DoneCarriesTheQuadsTimesAndStatistics) {
  Stages stages;
  ListRecorder recorder;
  const ChainOutcome outcome = stages.run(LineMode::Strict, {}, {}, &recorder);
  const ChainOutcome::Done* done = done_of(outcome);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->hard_edges_let_go, 0u);
  const RemeshTotals& totals = done->result.totals;
  std::vector<std::string> labels;
  for (const StageTime& t : totals.stage_times.entries) labels.push_back(t.label);
  // The result has no alternatives and a turns_held of zero, and no "folds" time appears; the loop
  // closing test expects that entry at the end.
  EXPECT_EQ(labels, (std::vector<std::string>{"layout", "quantization", "meshing", "relaxation"}));
  EXPECT_EQ(totals.statistics.quads, 1u);
  EXPECT_EQ(done->result.mesh.face_count(), 1u);
  // "quantization 1/1" comes from inside the scripted quantizer, the other notes from the chain.
  // Relaxation is timed but gives no note here, as the scripted finish stage writes none.
  EXPECT_EQ(recorder.notes,
            (std::vector<std::string>{"layout", "quantization", "quantization 1/1", "meshing"}));
  EXPECT_NE(std::find(recorder.keys.begin(), recorder.keys.end(), "meshing/quads"),
            recorder.keys.end());
}

TEST(LayoutChain, RefusedNotesEndTheAttempt) {
  // Covers notes sent by the chain itself and one sent from inside a stage, whose error has to
  // come through the stage's result unchanged.
  for (const char* refused : {"layout", "quantization 1/1", "meshing"}) {
    SCOPED_TRACE(refused);
    Stages stages;
    ListRecorder recorder(false, refused);
    const ChainOutcome outcome = stages.run(LineMode::Free, {}, {}, &recorder);
    const Error* error = std::get_if<Error>(&outcome.form);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), Error::Stopped);
  }
}

TEST(LayoutChain, LoopClosingKeepsTheMeshWithFewestFolds) {
  struct Row {
    const char* name;
    std::map<std::uint64_t, std::uint64_t> folds;  // by quantization id
    std::vector<QuantizationResult> alternatives;
    std::uint64_t kept;
    std::vector<std::uint64_t> meshed;
    std::vector<std::string> notes;
  };
  // Given the lowest cost, and its id has no entry in `folds`, so it would count as free of folds
  // and win if the chain meshed it.
  QuantizationResult unusable = quantization(5, 0.0);
  unusable.lattice_sound = false;
  // Fewer folds win first, then the lower cost. With 3 folds on both sides, cost 3.5 beats the
  // current 4.0 but an equal 4.0 does not. In the fourth row id 3 wins with 0 folds despite its
  // cost of 9.0, and the search ends there, so the cheaper id 4 is not meshed. The note quotes the
  // folds of the first mesh; its wording differs between a kept result with turns_held 1 and one
  // with 0.
  const std::vector<Row> rows{
      {"no folds: nothing tried", {{1, 0}}, {quantization(2, 0.0)}, 1, {1}, {}},
      {"same folds and cost keep the current",
       {{1, 3}, {2, 3}},
       {quantization(2, 4.0, 1)},
       1,
       {1, 2},
       {}},
      {"same folds at a lower cost win",
       {{1, 3}, {2, 3}},
       {quantization(2, 3.5, 1)},
       2,
       {1, 2},
       {"other loops closed: the first ones folded 3 quads over"}},
      {"unusable skipped, stop once nothing folds",
       {{1, 3}, {3, 0}, {4, 0}},
       {unusable, quantization(3, 9.0, 0), quantization(4, 0.0, 1)},
       3,
       {1, 3},
       {"loops left as they were: closing them folded 3 quads over"}},
      {"a cost of none is the highest",
       {{1, 2}, {2, 2}},
       {quantization(2, std::nullopt, 1)},
       1,
       {1, 2},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stages stages;
    // The current result: id 1 at cost 4.0 with two turns held, which the alternatives have to
    // beat.
    stages.result = quantization(1, 4.0, 2);
    stages.result.alternatives = row.alternatives;
    stages.folds = row.folds;
    FindingsRecorder recorder;
    const ChainOutcome outcome = stages.run(LineMode::Free, {}, {}, &recorder);
    const ChainOutcome::Done* done = done_of(outcome);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->result.mesh.positions[0].z, double(row.kept));
    EXPECT_EQ(stages.meshed, row.meshed);
    EXPECT_EQ(recorder.texts, row.notes);
    // Holds even in the row where nothing is tried, since the first mesh's folds must be counted
    // to know that.
    EXPECT_EQ(done->result.totals.stage_times.entries.back().label, std::string("folds"));
  }
}

TEST(LayoutChain, BrokenHardEdge) {
  // The work edge from (1, 0) to (1, 1) is hard; the single quad has no edge near it.
  struct Row {
    const char* name;
    LineMode mode;
    std::uint64_t corners_held;
    std::vector<VertexPair> let_go;
    bool fails;
    std::vector<std::string> notes;
  };
  // A broken hard edge fails the attempt only when free mode meets held corners; locked mode with
  // the same corners just notes it. An edge that the map already let go is expected to be broken,
  // so it brings no finding.
  const Row rows[] = {
      {"free without held corners", LineMode::Free, 0, {}, false, {"a hard edge is broken"}},
      {"already let go: no note", LineMode::Free, 0, {{1, 4}}, false, {}},
      {"locked with held corners", LineMode::Locked, 2, {}, false, {"a hard edge is broken"}},
      {"free with held corners",
       LineMode::Free,
       2,
       {},
       true,
       {"a hard edge is broken round an acute corner held"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Stages stages;
    stages.surface.hard_edges = {{1, 4}};
    stages.surface.angle_edges = {{1, 4}};
    stages.corners_held = row.corners_held;
    stages.layout.map.lines_let_go = row.let_go;
    FindingsRecorder recorder;
    const ChainOutcome outcome = stages.run(row.mode, {}, {}, &recorder);
    // Compared before the outcome is examined, because the finding has to be recorded in the
    // failing row too.
    EXPECT_EQ(recorder.texts, row.notes);
    if (row.fails) {
      const ChainOutcome::Failed* failed = failed_of(outcome);
      ASSERT_NE(failed, nullptr);
      EXPECT_STREQ(failed->word, kCornerHardEdgeWord);
      continue;
    }
    const ChainOutcome::Done* done = done_of(outcome);
    ASSERT_NE(done, nullptr);
    // One in all the finished rows: an edge both let go by the map and broken in the mesh is not
    // counted twice.
    EXPECT_EQ(done->hard_edges_let_go, 1u);
  }
}

}  // namespace
}  // namespace tessivar
