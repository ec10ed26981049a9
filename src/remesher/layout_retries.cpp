#include "src/remesher/layout_retries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/geometry.h"
#include "src/math.h"
#include "src/judgement.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/result_checks.h"

namespace tessivar {

namespace {

using Done = ChainOutcome::Done;
using Failed = ChainOutcome::Failed;
using LinesBroken = ChainOutcome::LinesBroken;

const Error* error_of(const ChainOutcome& r) { return std::get_if<Error>(&r.form); }
Done* done_of(ChainOutcome& r) { return std::get_if<Done>(&r.form); }
const Failed* failed_of(const ChainOutcome& r) { return std::get_if<Failed>(&r.form); }
const LinesBroken* broken_of(const ChainOutcome& r) { return std::get_if<LinesBroken>(&r.form); }

bool is_clean(const ChainOutcome& r) {
  const Done* done = std::get_if<Done>(&r.form);
  return done != nullptr && done->hard_edges_let_go == 0 && done->result.totals.guides_let_go == 0;
}

bool failed_with_too_many_rectangles(const ChainOutcome& r) {
  const Failed* failed = failed_of(r);
  return failed != nullptr && failed->too_many_rectangles;
}

// The share of a piece the integer-grid chain's faces must cover facing its way to stand for
// it: a map whose grid lines stop short of a border leaves a strip bare, or keeps the piece's
// outer loop as a face laid back to back over the others.
constexpr double kLeastFallbackCover = 0.9;

// A piece fewer quads across than this closes few faces on any work mesh: its integer-grid
// result is not done again (the piece loop stands a box in for it or reports it).
constexpr double kLeastQuadsAcross = 3.0;

// The piece's bounding-box diagonal over the edge length its size target asks for.
double quads_across(const TriMesh& piece, const SizeTarget& target) {
  const double diagonal = bounding_box_diagonal(piece.positions);
  if (const auto* count = std::get_if<QuadCountTarget>(&target)) {
    return diagonal * std::sqrt(static_cast<double>(count->quads) / surface_area(piece));
  }
  if (const auto* edge = std::get_if<EdgeLengthTarget>(&target)) return diagonal / edge->length;
  return diagonal / std::get<QuadSizeTarget>(target).largest;
}

// Why an integer-grid result does not stand for the piece, or none when it does (and for an
// error that is not a numerical failure, which no rerun replaces).
std::optional<std::string> fallback_fault(const Result<PieceResult>& meshed, const TriMesh& piece,
                                          const SizeTarget& target) {
  if (!meshed) {
    if (meshed.error().kind() != Error::NumericalFailure) return std::nullopt;
    return meshed.error().text();
  }
  const double area = surface_area_once(piece);
  if (!check_covers_once(meshed->mesh, area)) {
    return fmt::format("its quads fold over the piece: they cover {} times its area",
                       three_figures(face_area(meshed->mesh) / area));
  }
  // The grid lines stop short of a border, and of a closed piece where the map meets a wall
  // thinner than the quads, which the layout may hold on another work mesh; elsewhere on a
  // closed piece the result lies across a surface rougher than its quads, which no work mesh
  // smooths.
  if (welded_border_loops(piece) == 0) {
    const double h = asked_edge_length(target, surface_area(piece));
    if (!(wall_thickness(piece, 4.0 * h, kWallFacing) < h)) return std::nullopt;
  }
  const MappedMesh whole{piece, {}};
  const double share = kept_shares(std::span(&whole, 1), meshed->mesh)[0];
  if (share < kLeastFallbackCover) {
    return fmt::format("its quads cover {} of the piece", three_figures(share));
  }
  return std::nullopt;
}

// The retries of one piece: the inputs stay fixed, R changes as attempts are accepted.
class Retries {
 public:
  Retries(const QuadLayoutMethod& method, const TriMesh& mesh, const PieceGuides& guides,
          const RemeshSettings& settings, std::uint64_t least_triangles, LineMode line_mode,
          Recorder& recorder, const RetryRunners& runners, double rerun_factor = 1.0)
      : method_(method),
        mesh_(mesh),
        guides_(guides),
        settings_(settings),
        least_triangles_(least_triangles),
        line_mode_(line_mode),
        recorder_(recorder),
        runners_(runners),
        rerun_factor_(rerun_factor) {
    has_lines_ = !guides.curves.empty() || !guides.hard_edge_segments.empty();
    for (const Segment& s : guides.hard_edge_segments) {
      if (std::find(guides.plane_segments.begin(), guides.plane_segments.end(), s) !=
          guides.plane_segments.end()) {
        held_segments_.push_back(s);
      }
    }
    all_lines_.resize(guides.curves.size());
    std::iota(all_lines_.begin(), all_lines_.end(), std::uint32_t{0});
    without_edge_angle_ = settings;
    without_edge_angle_.edge_angle.reset();
  }

  Result<PieceResult> run();

 private:
  ChainOutcome attempt(bool cancel, AcuteCornerMode corners, LineMode lines) {
    return runners_.chain(method_, mesh_, guides_, settings_, least_triangles_, cancel, corners,
                          lines, recorder_);
  }
  // An attempt without curves and with the held segments as the only hard-edge segments, or
  // none at all.
  ChainOutcome attempt_without_lines(bool keep_held_segments, const RemeshSettings& settings) {
    PieceGuides fewer = guides_;
    fewer.curves = {};
    fewer.hard_edge_segments =
        keep_held_segments ? std::span<const Segment>(held_segments_) : std::span<const Segment>();
    return runners_.chain(method_, mesh_, fewer, settings, least_triangles_, true,
                          AcuteCornerMode::CornersHeld, LineMode::Free, recorder_);
  }
  void note(const std::string& text) { recorder_.record("notes/lines", TextItem{text}); }

  Result<void> retry_lines();
  Result<PieceResult> settle();
  Result<PieceResult> drop_lines(PieceResult kept);
  PieceResult keep_with_word(PieceResult kept);
  Result<PieceResult> without_lines(const char* word);
  PieceResult taken_as_result(PieceResult taken, const char* word) const;
  Result<PieceResult> integer_grid(const char* word);
  Result<PieceResult> last_resort(const char* word);

  const QuadLayoutMethod& method_;
  const TriMesh& mesh_;
  const PieceGuides& guides_;
  const RemeshSettings& settings_;
  std::uint64_t least_triangles_;
  LineMode line_mode_;
  Recorder& recorder_;
  const RetryRunners& runners_;
  // The work-mesh factor of a rerun of the last resort; 1 on the first run, which alone reruns.
  double rerun_factor_ = 1.0;
  bool has_lines_ = false;
  std::vector<Segment> held_segments_;  // hard-edge segments that are plane segments too
  std::vector<std::uint32_t> all_lines_;
  RemeshSettings without_edge_angle_;
  ChainOutcome r_{Error::stopped()};  // replaced by the first attempt
};

Result<PieceResult> Retries::run() {
  r_ = attempt(true, AcuteCornerMode::CornersHeld, line_mode_);
  if (const Error* error = error_of(r_)) {
    if (error->kind() != Error::NumericalFailure || !has_lines_) return std::unexpected(*error);
    note(fmt::format("done again without its acute corners held: {}", error->text()));
    ChainOutcome freed = attempt(true, AcuteCornerMode::CornersFree, line_mode_);
    if (const Error* again = error_of(freed)) {
      if (again->kind() != Error::NumericalFailure) return std::unexpected(*again);
      note(fmt::format("done again with its curves let go round acute corners: {}", again->text()));
      freed = attempt(true, AcuteCornerMode::CurvesLetGo, line_mode_);
      if (const Error* last = error_of(freed)) return std::unexpected(*last);
    }
    r_ = std::move(freed);
  }
  if (has_lines_ && line_mode_ != LineMode::LockedAgain) {
    if (auto stopped = retry_lines(); !stopped) return std::unexpected(stopped.error());
  }
  return settle();
}

// The retries with fewer constraints on the lines. Only a stop request is passed on; every
// other failure of these attempts leaves R as it was.
Result<void> Retries::retry_lines() {
  auto stopped = [](const ChainOutcome& outcome) {
    const Error* error = error_of(outcome);
    return error != nullptr && error->kind() == Error::Stopped;
  };

  const Done* done = done_of(r_);
  const LinesBroken* broken = broken_of(r_);
  if ((done != nullptr && done->result.totals.acute_corners_held > 0 &&
       (done->result.totals.guides_let_go > 0 || done->hard_edges_let_go > 0)) ||
      (broken != nullptr && broken->totals.acute_corners_held > 0)) {
    note("done again without its acute corners held: the map let go");
    ChainOutcome outcome = attempt(true, AcuteCornerMode::CornersFree, LineMode::Strict);
    if (stopped(outcome)) return std::unexpected(Error::stopped());
    if (is_clean(outcome) || failed_with_too_many_rectangles(outcome)) r_ = std::move(outcome);
  }

  const bool good = is_clean(r_) || failed_with_too_many_rectangles(r_);
  if (!good && settings_.singularity_reach > 0.0) {
    note("done again with no singularities cancelled across its lines");
    ChainOutcome outcome = attempt(false, AcuteCornerMode::CornersHeld, LineMode::Strict);
    if (const Error* error = error_of(outcome);
        error != nullptr && error->kind() != Error::NumericalFailure) {
      return std::unexpected(*error);
    }
    if (is_clean(outcome) || failed_with_too_many_rectangles(outcome)) r_ = std::move(outcome);
  }

  done = done_of(r_);
  broken = broken_of(r_);
  const Failed* failed = failed_of(r_);
  const bool round_corners =
      (done != nullptr &&
       (done->hard_edges_let_go > 0 ||
        (done->result.totals.acute_corners_free > 0 && done->result.totals.guides_let_go > 0))) ||
      (broken != nullptr &&
       (broken->totals.acute_corners_free > 0 || broken->hard_edges_let_go > 0)) ||
      (failed != nullptr && !failed->too_many_rectangles);
  if (round_corners) {
    note("done again with its curves let go round acute corners");
    ChainOutcome outcome = attempt(true, AcuteCornerMode::CurvesLetGo, LineMode::Strict);
    if (stopped(outcome)) return std::unexpected(Error::stopped());
    if (is_clean(outcome)) {
      r_ = std::move(outcome);
    } else if (settings_.singularity_reach > 0.0) {
      outcome = attempt(false, AcuteCornerMode::CurvesLetGo, LineMode::Strict);
      if (stopped(outcome)) return std::unexpected(Error::stopped());
      if (is_clean(outcome)) r_ = std::move(outcome);
    }
  }
  return {};
}

Result<PieceResult> Retries::settle() {
  if (broken_of(r_) != nullptr) {
    return std::unexpected(Error::numerical_failure("the map lets go of a line that must be held"));
  }
  if (Done* done = done_of(r_)) {
    if (done->hard_edges_let_go == 0) return std::move(done->result);
    if (line_mode_ == LineMode::Free &&
        (!guides_.curves.empty() || held_segments_.size() < guides_.hard_edge_segments.size())) {
      return drop_lines(std::move(done->result));
    }
    return keep_with_word(std::move(done->result));
  }
  const Failed* failed = failed_of(r_);
  TESSIVAR_CHECK(failed != nullptr, "an attempt's error was kept as its outcome");
  if (line_mode_ != LineMode::Free) return std::unexpected(Error::numerical_failure(failed->word));
  return without_lines(failed->word);
}

Result<PieceResult> Retries::drop_lines(PieceResult kept) {
  note("done again without its lines: letting go of them took hard edges with them");
  ChainOutcome outcome = attempt_without_lines(true, settings_);
  if (const Error* error = error_of(outcome)) return std::unexpected(*error);
  if (Done* done = done_of(outcome); done != nullptr && done->hard_edges_let_go == 0) {
    RemeshTotals& totals = done->result.totals;
    totals.guides_let_go = 1;
    totals.line_words = {{kFoldsWithHardEdgesWord, 1}};
    totals.lines_let_go = all_lines_;
    return std::move(done->result);
  }
  return keep_with_word(std::move(kept));
}

PieceResult Retries::keep_with_word(PieceResult kept) {
  if (has_lines_) {
    kept.totals.line_words.push_back({kHardEdgeLetGoWord, 1});
    kept.totals.guides_let_go = 1;
  }
  return kept;
}

PieceResult Retries::taken_as_result(PieceResult taken, const char* word) const {
  taken.totals.guides_let_go = 1;
  taken.totals.line_words = {{word, 1}};
  taken.totals.lines_let_go = all_lines_;
  return taken;
}

// A failed layout whose line mode lets the lines go: held lines only, then without the lines
// but with the hard edges, then without either, then the integer-grid method.
Result<PieceResult> Retries::without_lines(const char* word) {
  const bool too_many_rectangles = failed_with_too_many_rectangles(r_);
  if (!too_many_rectangles) {
    const bool edge_angle = settings_.edge_angle.has_value();
    if (!held_segments_.empty() &&
        (!guides_.curves.empty() || held_segments_.size() < guides_.hard_edge_segments.size() ||
         edge_angle)) {
      note(fmt::format("done again with its held lines only: {}", word));
      ChainOutcome outcome = attempt_without_lines(true, without_edge_angle_);
      if (const Error* error = error_of(outcome)) return std::unexpected(*error);
      if (Done* done = done_of(outcome)) return taken_as_result(std::move(done->result), word);
    }

    bool entirely = has_lines_ || edge_angle;
    bool after_kept_hard_edges = false;
    if (has_lines_ && edge_angle) {
      note(fmt::format("done again without its lines, with its hard edges: {}", word));
      ChainOutcome outcome = attempt_without_lines(true, settings_);
      if (const Error* error = error_of(outcome)) return std::unexpected(*error);
      if (Done* done = done_of(outcome)) return taken_as_result(std::move(done->result), word);
      after_kept_hard_edges = true;
    }
    if (entirely) {
      note(fmt::format("done again without its lines: {}", word));
      ChainOutcome outcome = attempt_without_lines(false, without_edge_angle_);
      if (const Error* error = error_of(outcome)) return std::unexpected(*error);
      if (Done* done = done_of(outcome)) {
        PieceResult taken = taken_as_result(std::move(done->result), word);
        if (after_kept_hard_edges) taken.totals.line_words.push_back({kHardEdgeLetGoWord, 1});
        return taken;
      }
    }
  }

  const std::string text = fmt::format("meshed by the integer-grid chain instead: {}", word);
  recorder_.record("notes/fallback", TextItem{text});
  return last_resort(word);
}

Result<PieceResult> Retries::integer_grid(const char* word) {
  IntegerGridMethod grid;
  grid.work_triangles_per_quad *= rerun_factor_;
  grid.least_work_triangles = least_triangles_;
  // The budget's floor must not pass its ceiling: a piece given more than the usual ceiling
  // keeps its own count as both.
  grid.most_work_triangles = std::max(grid.most_work_triangles, least_triangles_);
  Result<PieceResult> meshed = runners_.integer_grid(grid, mesh_, settings_, recorder_);
  if (!meshed) return std::unexpected(meshed.error());
  meshed->totals.through_fallback = 1;
  meshed->totals.fallback_words = {{word, 1}};
  return meshed;
}

// Whether the map of a piece holds depends on its work mesh: where the integer-grid chain
// fails the piece, the retries on work meshes of other sizes may lay it out or map it whole.
Result<PieceResult> Retries::last_resort(const char* word) {
  Result<PieceResult> meshed = integer_grid(word);
  if (rerun_factor_ != 1.0 || !(quads_across(mesh_, settings_.size_target) >= kLeastQuadsAcross)) {
    return meshed;
  }
  const std::optional<std::string> fault = fallback_fault(meshed, mesh_, settings_.size_target);
  if (!fault) return meshed;
  for (const double k : kRerunFactors) {
    recorder_.record("notes/fallback",
                     TextItem{fmt::format("done again on a work mesh of {} times the triangles: {}",
                                          format_real(k), *fault)});
    QuadLayoutMethod scaled;
    scale_parameters(method_, k, method_.release_distance, scaled);
    const std::uint64_t least = saturating_count(k * static_cast<double>(least_triangles_));
    Retries again(scaled, mesh_, guides_, settings_, least, line_mode_, recorder_, runners_, k);
    Result<PieceResult> other = again.run();
    if (!other && other.error().kind() != Error::NumericalFailure) return other;
    if (other && (other->totals.through_fallback == 0 ||
                  !fallback_fault(other, mesh_, settings_.size_target))) {
      return other;
    }
  }
  return meshed;
}

RetryRunners make_retry_runners() {
  RetryRunners runners;
  runners.chain = [](const QuadLayoutMethod& method, const TriMesh& mesh, const PieceGuides& guides,
                     const RemeshSettings& settings, std::uint64_t least_triangles, bool cancel,
                     AcuteCornerMode corners, LineMode lines, Recorder& recorder) {
    return run_layout_chain(method, mesh, guides, settings, least_triangles, cancel, corners, lines,
                            recorder);
  };
  runners.integer_grid = [](const IntegerGridMethod& grid, const TriMesh& mesh,
                            const RemeshSettings& settings, Recorder& recorder) {
    return grid.run_chain(mesh, settings, recorder);
  };
  return runners;
}

}  // namespace

void scale_parameters(const QuadLayoutMethod& from, double k, double release_distance,
                      QuadLayoutMethod& to) {
  to.work_triangles_per_quad = from.work_triangles_per_quad * k;
  to.least_work_triangles = from.least_work_triangles;
  to.most_work_triangles =
      k == 1.0 ? from.most_work_triangles
               : saturating_count(k * static_cast<double>(from.most_work_triangles));
  to.quantization_tolerance = from.quantization_tolerance;
  to.relaxation_rounds = from.relaxation_rounds;
  to.relaxation_factors = from.relaxation_factors;
  to.release_distance = release_distance;
}

const RetryRunners& real_retry_runners() {
  static const RetryRunners runners = make_retry_runners();
  return runners;
}

Result<PieceResult> run_layout_retries(const QuadLayoutMethod& method, const TriMesh& mesh,
                                       const PieceGuides& guides, const RemeshSettings& settings,
                                       std::uint64_t least_triangles, LineMode line_mode,
                                       Recorder& recorder, const RetryRunners& runners) {
  Retries retries(method, mesh, guides, settings, least_triangles, line_mode, recorder, runners);
  return retries.run();
}

}  // namespace tessivar
