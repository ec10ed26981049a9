/*
 * Turns one triangle mesh into a quad mesh, or into a reason why there is none, by running a
 * sequence of exchangeable stages. Each stage reads what earlier ones left: the work surface and
 * edge length feed the layout, the layout feeds the quantization, and both feed the patch mesher.
 * An Attempt object carries the totals, the clock and an index over the input mesh through that
 * sequence. Stage errors and refused notes return at once, while given-up lines and unusable
 * layouts come back as outcomes of their own, so a caller can tell them apart and choose another
 * attempt.
 */
#include "src/remesher/layout_chain.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "src/math.h"
#include "src/mesh/edge_set.h"
#include "src/quantization/tube_quantizer.h"
#include "src/quantization/tuning_switches.h"
#include "src/recorder/map_emitters.h"
#include "src/relax/squares.h"
#include "src/remesher/layout_items.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/result_checks.h"

namespace tessivar {

namespace {

// A layout fails for its rectangle count only when it has more than this and also more than the
// quads aimed at: 1200 rectangles fail for an aim of 900 but pass for 5000, and 800 pass whatever
// the aim.
constexpr std::uint64_t kManyRectangles = 1000;

void record_note(Recorder& recorder, const char* key, const std::string& text) {
  recorder.record(key, TextItem{text});
}

// The first layout check that fails, or none.
const char* layout_failure(const TMesh& layout, bool too_many_rectangles) {
  // The order of the checks decides which word is reported: a layout with both folded triangles
  // and lost traces is reported as folding only.
  if (layout.rectangle_count == 0 || layout.uncut_triangles != 0) return kNothingToCutWord;
  if (layout.folded_triangles != 0) return kMapFoldsWord;
  if (layout.walls_off_grid != 0) return kOffGridWord;
  if (layout.lost_traces[0] != 0 || layout.lost_traces[1] != 0) return kTraceLostWord;
  // Written as "not below" so that a NaN measure fails too.
  if (layout.patch_count != layout.rectangle_count || layout.layout_euler != layout.surface_euler ||
      !area_within(layout) || !(layout.side_mismatch < 1e-4)) {
    return kNotRectanglesWord;
  }
  // Tested last, so a layout broken in another way keeps the word for that.
  if (too_many_rectangles) return kTooManyRectanglesWord;
  return nullptr;
}

// Applied to the chosen quantization, where failing it ends the attempt, and to each alternative,
// where failing it only skips that one.
bool usable(const QuantizationResult& quantization) {
  return quantization.sides_balanced && quantization.lattice_sound && quantization.quads != 0;
}

// A missing spiral count costs infinity, so such a quantization never wins a tie on folds, and one
// with a finite cost beats it.
double cost_of(const QuantizationResult& quantization) {
  return quantization.spirals.value_or(std::numeric_limits<double>::infinity());
}

ChainOutcome error_outcome(Error error) { return ChainOutcome{std::move(error)}; }

// What the quantizer is asked for a quad count aimed at: max(1, rounded count) quads, the
// tuning switches as read now, and the settings' closing work, slow search and loop flags.
Result<QuantizationRequest> quantization_request(const QuadLayoutMethod& method,
                                                 const RemeshSettings& settings, double quads) {
  // Read anew for each request; a failure here ends the attempt before the quantizer is called.
  Result<TuningSwitches> switches = read_tuning_switches();
  if (!switches) return std::unexpected(switches.error());
  QuantizationRequest request;
  request.wanted_quads = std::max<std::uint64_t>(1, round_count(quads));
  request.switches = std::move(*switches);
  // Zero means not set: the request then keeps its own default.
  if (settings.closing_work != 0) request.closing_work = settings.closing_work;
  if (settings.quality == Quality::Slow) request.slow = slow_quantization(settings);
  request.tolerance = method.quantization_tolerance;
  request.close_loops = settings.close_loops;
  request.merge_singularities = settings.merge_singularities;
  return request;
}

// One attempt: the stages in order, the state they hand each other kept here.
class Attempt {
 public:
  Attempt(const QuadLayoutMethod& method, const TriMesh& mesh, const RemeshSettings& settings,
          LineMode line_mode, Recorder& recorder, const ChainStages& stages)
      : method_(method),
        mesh_(mesh),
        settings_(settings),
        line_mode_(line_mode),
        recorder_(recorder),
        stages_(stages) {}

  ChainOutcome run(const PieceGuides& guides, std::uint64_t least_triangles,
                   bool cancel_across_lines, AcuteCornerMode corner_mode);

 private:
  // Meshes the quantization and runs the closing stages on it. The chosen quantization's
  // road notes "meshing", records the quads and marks its stages; an alternative's does not.
  Result<void> mesh_and_finish(const WorkSurface& surface, const Layout& layout,
                               const QuantizationResult& quantization, double edge_length,
                               bool chosen, PolyMesh& quads, StageTail& tail);
  void close_loops(const WorkSurface& surface, const Layout& layout,
                   const QuantizationResult& quantization, double edge_length, PolyMesh& quads,
                   StageTail& tail, Result<void>& failure);
  // The index is first needed after meshing, so attempts that end earlier never pay for it. Later
  // calls return the same object, which lives as long as the Attempt.
  const Bvh& input_index() {
    if (!input_index_) input_index_.emplace(Bvh::from_mesh(mesh_));
    return *input_index_;
  }

  // Held by reference, so the method, mesh, settings, recorder and stages must outlive the
  // Attempt.
  const QuadLayoutMethod& method_;
  const TriMesh& mesh_;
  const RemeshSettings& settings_;
  LineMode line_mode_;
  Recorder& recorder_;
  const ChainStages& stages_;
  StageClock::time_point clock_{};
  // Filled in along the way and then moved into a LinesBroken or Done outcome, so an Attempt is
  // good for one run.
  RemeshTotals totals_;
  std::optional<Bvh> input_index_;  // over the piece mesh, built on first need
};

ChainOutcome Attempt::run(const PieceGuides& guides, std::uint64_t least_triangles,
                          bool cancel_across_lines, AcuteCornerMode corner_mode) {
  // Has to come before the opening stages, which take the clock by reference; until this line it
  // holds the zero time point.
  clock_ = StageClock::now();
  const WorkMeshBudget budget{method_.work_triangles_per_quad, least_triangles,
                              method_.most_work_triangles};
  Result<PreambleResult> opening =
      stages_.preamble(mesh_, settings_, budget, guides, cancel_across_lines,
                       method_.release_distance, corner_mode, totals_, clock_, recorder_);
  if (!opening) return error_outcome(opening.error());
  // This reference, like tmesh and map below, points into a local result, so opening and layout
  // must stay in place until the method returns.
  const WorkSurface& surface = opening->surface;
  const double edge_length = opening->edge_length;
  const double quads_aimed = opening->quads;

  if (auto go_on = recorder_.note("layout"); !go_on) return error_outcome(go_on.error());
  Result<Layout> layout = stages_.make_layout(surface, opening->cross_field, edge_length);
  if (!layout) return error_outcome(layout.error());
  const TMesh& tmesh = layout->tmesh;
  const SeamlessMap& map = layout->map;

  const bool folds_with_lines = !map.folded_with_lines.empty();
  totals_.map_folds = tmesh.folded_triangles;
  // A flag, not a count; the retries take a result as clean only when it is 0.
  totals_.guides_let_go = folds_with_lines ? 1 : 0;
  // Counts the let-go edges that are also angle edges of the surface; other let-go edges show up
  // only through their line numbers.
  std::uint64_t hard_edges_let_go = 0;
  {
    const EdgeSet sharp = make_edge_set(surface.angle_edges);
    for (const VertexPair& e : map.lines_let_go) hard_edges_let_go += sharp.contains(e[0], e[1]);
    const EdgeSet let_go = make_edge_set(map.lines_let_go);
    for (const LineEdge& e : surface.line_edges)
      if (let_go.contains(e.edge[0], e.edge[1])) totals_.lines_let_go.push_back(e.line);
    std::sort(totals_.lines_let_go.begin(), totals_.lines_let_go.end());
    totals_.lines_let_go.erase(
        std::unique(totals_.lines_let_go.begin(), totals_.lines_let_go.end()),
        totals_.lines_let_go.end());
  }
  if (folds_with_lines) {
    // With 12 inner hard edges, 12 let go give the "whole" word and 5 let go the "near part" word.
    const bool whole = map.lines_let_go.size() == surface.inner_hard_edges.size();
    totals_.line_words.push_back({whole ? kFoldsWithLinesWholeWord : kFoldsNearLinesWord, 1});
  }
  // Marked before the items are recorded, so the time spent building them does not count as layout
  // time.
  StageTimes::mark(clock_, totals_.stage_times, "layout");
  record_map(recorder_, surface, map);
  record_layout(recorder_, surface.mesh, *layout);

  const bool lines_broken = [&] {
    switch (line_mode_) {
      case LineMode::Locked:
      case LineMode::LockedAgain:
        return std::any_of(
            totals_.lines_let_go.begin(), totals_.lines_let_go.end(), [&](std::uint32_t line) {
              return line < guides.curves.size() && guides.curves[line].unlocked == 0;
            });
      case LineMode::Strict:
        // A fold with the lines is enough by itself, even when no hard edge was let go.
        return hard_edges_let_go > 0 || folds_with_lines;
      case LineMode::Free:
        return false;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new mode is not handled.
    return false;
  }();
  // Decided before the layout checks, so a layout that also fails those is reported as broken
  // lines. The totals go along because the retries read the acute corner counts from them.
  if (lines_broken) {
    return ChainOutcome{ChainOutcome::LinesBroken{std::move(totals_), hard_edges_let_go}};
  }

  // The aimed count is compared as a real: a NaN aim never counts as exceeded.
  const bool too_many_rectangles = tmesh.rectangle_count > kManyRectangles &&
                                   static_cast<double>(tmesh.rectangle_count) > quads_aimed;
  if (const char* word = layout_failure(tmesh, too_many_rectangles)) {
    // The flag is passed on even when the word names another failure, and the retries go by the
    // flag, not the word.
    return ChainOutcome{ChainOutcome::Failed{word, too_many_rectangles}};
  }

  if (auto go_on = recorder_.note("quantization"); !go_on) return error_outcome(go_on.error());
  Result<QuantizationRequest> request = quantization_request(method_, settings_, quads_aimed);
  if (!request) return error_outcome(request.error());
  // The lambda limits the progress object's life to the quantizer call, so it is gone before the
  // result is looked at.
  Result<QuantizationResult> quantization = [&] {
    RecorderProgress progress(recorder_);
    return stages_.quantize(tmesh, *request, progress);
  }();
  if (!quantization) return error_outcome(quantization.error());
  StageTimes::mark(clock_, totals_.stage_times, "quantization");
  // Recorded before the usability test, so that a refused quantization can still be inspected.
  record_quantization(recorder_, surface.mesh, *layout, *quantization);
  if (!usable(*quantization)) return ChainOutcome{ChainOutcome::Failed{kNoWholeLengthsWord, false}};

  PolyMesh quads;
  StageTail tail;
  if (auto meshed =
          mesh_and_finish(surface, *layout, *quantization, edge_length, true, quads, tail);
      !meshed) {
    return error_outcome(meshed.error());
  }

  // Without held turns the first mesh stands and its folds are not counted here.
  if (quantization->turns_held != 0) {
    // Starts out as success, and stays so when close_loops finds nothing to try.
    Result<void> failure;
    close_loops(surface, *layout, *quantization, edge_length, quads, tail, failure);
    if (!failure) return error_outcome(failure.error());
    // Covers all the work of close_loops, including the meshing and finishing of alternatives,
    // which set no marks of their own.
    StageTimes::mark(clock_, totals_.stage_times, "folds");
  }

  // Taken only after close_loops, which may replace the tail; the pointer leads into it, so tail
  // must not be reassigned from here on.
  const HardEdgeTarget* target = tail.target ? &*tail.target : nullptr;
  // The test for segments comes first, so a surface without lines does not build the index here.
  // The clean-up is redone only when the relaxation stage reports true, and then replaces the one
  // from the tail.
  if (!surface.line_segments.empty() && run_relaxation_stage(quads, mesh_, input_index(), target)) {
    tail.clean_up = clean_up_quads(quads, mesh_, surface, input_index(), target);
  }

  if (hard_edge_broken(quads, surface, edge_length)) {
    // In the locked modes, or with no acute corners held, the mesh is kept and the break is
    // reported through the count. In Free or Strict mode with corners held the attempt fails
    // instead, which lets the retries try other corner modes.
    if (line_mode_ == LineMode::Locked || line_mode_ == LineMode::LockedAgain ||
        totals_.acute_corners_held == 0) {
      if (hard_edges_let_go == 0) record_note(recorder_, "notes/lines", "a hard edge is broken");
      // Raises 0 to 1 and leaves a larger count alone, so a broken edge shows even when the map
      // let none go.
      hard_edges_let_go = std::max<std::uint64_t>(hard_edges_let_go, 1);
    } else {
      record_note(recorder_, "notes/lines", kCornerHardEdgeWord);
      return ChainOutcome{ChainOutcome::Failed{kCornerHardEdgeWord, false}};
    }
  }

  // Must follow the second clean-up above, so that the totals describe the one that was done last.
  take_closing_features(tail.clean_up, totals_);

  const std::vector<std::uint32_t> missed = lines_without_edges(quads, surface, edge_length);
  if (!missed.empty()) {
    totals_.line_words.push_back({kCurveWithoutEdgeWord, 1});
    std::vector<std::uint32_t>& let_go = totals_.lines_let_go;
    // Merged with the lines the map let go: 1, 3 with missed 2, 3 becomes 1, 2, 3. The word above
    // is added once, however many lines were missed.
    let_go.insert(let_go.end(), missed.begin(), missed.end());
    std::sort(let_go.begin(), let_go.end());
    let_go.erase(std::unique(let_go.begin(), let_go.end()), let_go.end());
  }
  totals_.turned_over =
      count_turned_over_near_lines(quads, mesh_, surface.line_segments, edge_length);
  // Has to be read before the return below moves the quads away.
  totals_.statistics = quads.statistics();
  return ChainOutcome{
      ChainOutcome::Done{PieceResult{std::move(quads), std::move(totals_)}, hard_edges_let_go}};
}

// The results go out through quads and tail. On an error quads may already hold the unfinished
// mesh, so run gives up the attempt, and close_loops passes in spare objects instead of the
// current ones.
Result<void> Attempt::mesh_and_finish(const WorkSurface& surface, const Layout& layout,
                                      const QuantizationResult& quantization, double edge_length,
                                      bool chosen, PolyMesh& quads, StageTail& tail) {
  if (chosen) {
    if (auto go_on = recorder_.note("meshing"); !go_on) return go_on;
  }
  Result<PatchGridMesh> meshed = stages_.mesh_patches(surface, layout, quantization);
  if (!meshed) return std::unexpected(meshed.error());
  quads = std::move(meshed->mesh);
  RelaxVertexLists lists{std::move(meshed->line_vertices), std::move(meshed->held_vertices)};
  if (chosen) {
    StageTimes::mark(clock_, totals_.stage_times, "meshing");
    // Recorded before the closing stages, so it shows the mesher's own positions. The item only
    // points at quads, which those stages go on to change.
    if (recorder_.wants()) recorder_.record("meshing/quads", PolyMeshItem{&quads});
  }

  // The meaning of each relaxation factor lies in its index alone, so reordering the method's
  // array would silently swap limits and weights.
  const SquareRelaxParameters relax_parameters{
      .round_count = method_.relaxation_rounds,
      .drift_limit = method_.relaxation_factors[0],
      .neighbour_weight = method_.relaxation_factors[1],
      .step_fraction = method_.relaxation_factors[2],
      .sine_floor = method_.relaxation_factors[3],
  };
  // Captures the parameters by reference, so it must not be kept beyond this call.
  const RelaxOperation relax = [&relax_parameters](PolyMesh& m, const Bvh& index,
                                                   const HardEdgeTarget* target) {
    relax_toward_squares(m, index, target, relax_parameters);
  };
  Result<StageTail> finished =
      stages_.finish(quads, mesh_, surface, std::move(lists), relax, edge_length,
                     settings_.volume_fit, settings_.fitter, recorder_);
  if (!finished) return std::unexpected(finished.error());
  tail = std::move(*finished);
  if (chosen) StageTimes::mark(clock_, totals_.stage_times, "relaxation");
  return {};
}

// Tries the other loop closings the quantizer kept while the current mesh folds over; the
// first alternative with fewer folds, or as many at a lower cost, replaces it.
void Attempt::close_loops(const WorkSurface& surface, const Layout& layout,
                          const QuantizationResult& quantization, double edge_length,
                          PolyMesh& quads, StageTail& tail, Result<void>& failure) {
  std::uint64_t folds = stages_.count_folds(mesh_, input_index(), quads);
  double cost = cost_of(quantization);
  for (const QuantizationResult& alternative : quantization.alternatives) {
    // Tested before each alternative, so the search ends as soon as a mesh without folds is in
    // hand, including the first one.
    if (folds == 0) break;
    if (!usable(alternative)) continue;
    PolyMesh other_quads;
    StageTail other_tail;
    failure =
        mesh_and_finish(surface, layout, alternative, edge_length, false, other_quads, other_tail);
    // An alternative's error becomes the outcome of the whole attempt; it is not skipped like an
    // unusable one.
    if (!failure) return;
    const std::uint64_t other_folds = stages_.count_folds(mesh_, input_index(), other_quads);
    const double other_cost = cost_of(alternative);
    // The search goes on against the new holder. From 6 folds at cost 3, an alternative with 6 at
    // cost 2 takes over, then one with 4 at cost 9, after which another with 4 needs a cost below
    // 9.
    if (other_folds < folds || (other_folds == folds && other_cost < cost)) {
      // Built before folds is updated, so the number is that of the mesh being replaced.
      const std::string text =
          alternative.turns_held == 0
              ? fmt::format("loops left as they were: closing them folded {} quads over", folds)
              : fmt::format("other loops closed: the first ones folded {} quads over", folds);
      record_note(recorder_, "notes/loops", text);
      quads = std::move(other_quads);
      tail = std::move(other_tail);
      folds = other_folds;
      cost = other_cost;
    }
  }
}

// The layout maker, quantizer and patch mesher are created inside each call, so no such object is
// carried from one attempt to the next.
ChainStages make_chain_stages() {
  ChainStages stages;
  stages.preamble = [](const TriMesh& mesh, const RemeshSettings& settings,
                       const WorkMeshBudget& budget, const PieceGuides& guides, bool cancel,
                       double release, AcuteCornerMode corner_mode, RemeshTotals& totals,
                       StageClock::time_point& clock, Recorder& recorder) {
    return run_stage_preamble(mesh, settings, budget, guides, cancel, release, corner_mode, totals,
                              clock, recorder);
  };
  stages.make_layout = [](const WorkSurface& surface, const CrossField& field, double edge_length) {
    return TMeshLayoutMaker{}.make(surface, field, edge_length);
  };
  stages.quantize = [](const TMesh& layout, const QuantizationRequest& request,
                       QuantizerProgress& progress) {
    return make_tube_quantizer()->quantize_with_progress(layout, request, progress);
  };
  stages.mesh_patches = [](const WorkSurface& surface, const Layout& layout,
                           const QuantizationResult& quantization) {
    return PatchGridMesher{}.mesh(surface, layout, quantization);
  };
  stages.finish = run_stage_tail;
  stages.count_folds = count_turned_over_faces;
  return stages;
}

}  // namespace

const ChainStages& real_chain_stages() {
  // Made on the first call, which C++ guarantees to be thread-safe, and kept until the program
  // ends, so an Attempt can hold a reference to it.
  static const ChainStages stages = make_chain_stages();
  return stages;
}

ChainOutcome run_layout_chain(const QuadLayoutMethod& method, const TriMesh& mesh,
                              const PieceGuides& guides, const RemeshSettings& settings,
                              std::uint64_t least_triangles, bool cancel_across_lines,
                              AcuteCornerMode corner_mode, LineMode line_mode, Recorder& recorder,
                              const ChainStages& stages) {
  Attempt attempt(method, mesh, settings, line_mode, recorder, stages);
  return attempt.run(guides, least_triangles, cancel_across_lines, corner_mode);
}

SlowQuality slow_quantization(const RemeshSettings& settings) {
  SlowQuality slow;
  // A zero, negative or NaN limit leaves the default work limit in place.
  if (settings.slow_work_limit > 0.0) slow.work_limit = settings.slow_work_limit;
  // Whole seconds and nanoseconds rounded to the nearest; a limit beyond the duration range
  // is as good as none.
  const double seconds = settings.slow_time_limit;
  constexpr auto kLargest = std::chrono::nanoseconds::max();
  // Written so that NaN lands here together with zero and negative values, and never reaches the
  // conversions below.
  if (!(seconds > 0.0)) {
    slow.time_limit = std::chrono::nanoseconds{0};
  } else if (seconds >= static_cast<double>(kLargest.count()) / 1e9) {
    // With 64-bit nanoseconds this begins at about 9.2e9 seconds, where the sum below would
    // overflow.
    slow.time_limit = kLargest;
  } else {
    const double whole = std::floor(seconds);
    // 2.5 gives 2 seconds and 500000000 nanoseconds. A fraction just under 1 may round up to
    // 1000000000, which the addition carries into the next second.
    const auto nanos = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
    slow.time_limit =
        std::chrono::seconds{static_cast<std::int64_t>(whole)} + std::chrono::nanoseconds{nanos};
  }
  slow.selector = settings.selector;
  return slow;
}

}  // namespace tessivar
