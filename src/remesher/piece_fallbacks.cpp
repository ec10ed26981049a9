/*
 * Meshes one piece by running the layout retries, repeating them with changed settings or
 * work-mesh sizes while the result has faults. Each result first passes through fix_missing_curve,
 * since the grading and the rerun test both read the count it corrects, and is then weighed
 * against the best so far. An error other than a numerical failure cuts the search short and
 * becomes the answer. Otherwise the locked-curve verdict decides whether the best result is
 * returned or refused, and a returned mesh gets its time and tip totals last.
 */
#include "src/remesher/piece_fallbacks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/math.h"
#include "src/remesher/layout_retries.h"
#include "src/remesher/stage_times.h"

namespace tessivar {

namespace {

constexpr const char* kTipsWord = "let go round tips where two lines meet at an acute angle";

bool has_word(const std::vector<WordCount>& words, std::string_view word) {
  return std::any_of(words.begin(), words.end(),
                     [&](const WordCount& w) { return std::string_view(w.word) == word; });
}

// Separates the failures another run may replace from those, such as Error::Stopped, that must
// reach the caller as they are.
bool is_numerical_failure(const Result<PieceResult>& result) {
  return !result && result.error().kind() == Error::NumericalFailure;
}

// The worst fault is tested first, so a result with several takes the highest number: one through
// the fallback that also has 3 quads turned over is graded 4, not 1.
int grade(const Result<PieceResult>& result) {
  if (!result) return 5;
  const RemeshTotals& totals = result->totals;
  if (totals.through_fallback != 0) return 4;
  if (has_word(totals.line_words, kHardEdgeLetGoWord)) return 3;
  if (totals.guides_let_go > 0) return 2;
  if (totals.turned_over > 0) return 1;
  return 0;
}

// A result whose curve came out without an edge has let a guide go.
void fix_missing_curve(Result<PieceResult>& result) {
  // Without this a lost unlocked curve could leave the result at grade 0 and end the reruns early.
  // The maximum keeps a larger count already there.
  if (result && has_word(result->totals.line_words, kCurveWithoutEdgeWord)) {
    result->totals.guides_let_go = std::max<std::uint64_t>(result->totals.guides_let_go, 1);
  }
}

struct SettingsVariant {
  double release_distance = 0.0;
  RemeshSettings settings;
};

}  // namespace

// The indices count the unlocked curves too: `unlocked` flags of 0, 1, 0 give {0, 2}.
std::vector<std::uint64_t> locked_curves(std::span<const GuideCurve> curves) {
  std::vector<std::uint64_t> locked;
  for (std::size_t i = 0; i < curves.size(); ++i)
    if (curves[i].unlocked == 0) locked.push_back(i);
  return locked;
}

std::vector<std::uint64_t> curves_not_held(std::span<const std::uint64_t> locked,
                                           const Result<PieceResult>& result) {
  if (!result) {
    // Counting every locked curve as missed lets a result that holds some of them win. Other
    // errors count none, so the verdict passes them on unchanged.
    if (is_numerical_failure(result)) return {locked.begin(), locked.end()};
    return {};
  }
  const RemeshTotals& totals = result->totals;
  if (totals.through_fallback != 0 || has_word(totals.line_words, kFoldsWithHardEdgesWord) ||
      has_word(totals.line_words, kCurveWithoutEdgeWord)) {
    return {locked.begin(), locked.end()};
  }
  std::vector<std::uint64_t> not_held;
  for (const std::uint64_t curve : locked) {
    // The binary search needs lines_let_go in ascending order and in the same numbering as
    // `locked`.
    if (std::binary_search(totals.lines_let_go.begin(), totals.lines_let_go.end(), curve))
      not_held.push_back(curve);
  }
  return not_held;
}

// With locked curves {0, 2}, a candidate that let go of curve 2 alone misses 1 and beats a
// fallback result, which misses both. Without locked curves both miss 0 and the grade decides. Two
// failures tie throughout, so the earlier error is kept.
bool is_better_result(std::span<const std::uint64_t> locked, const Result<PieceResult>& candidate,
                      const Result<PieceResult>& best) {
  const std::size_t candidate_missed = curves_not_held(locked, candidate).size();
  const std::size_t best_missed = curves_not_held(locked, best).size();
  if (candidate_missed != best_missed) return candidate_missed < best_missed;
  const int candidate_grade = grade(candidate);
  const int best_grade = grade(best);
  if (candidate_grade != best_grade) return candidate_grade < best_grade;
  const std::size_t candidate_edges = candidate ? candidate->totals.curve_edges.size() : 0;
  const std::size_t best_edges = best ? best->totals.curve_edges.size() : 0;
  return candidate_edges > best_edges;
}

Result<PieceResult> run_piece_with_fallbacks(const QuadLayoutMethod& method, const TriMesh& mesh,
                                             const PieceGuides& guides,
                                             const RemeshSettings& settings,
                                             std::uint64_t least_triangles, Recorder& recorder,
                                             const LayoutRetriesRun& retries) {
  // Taken before the first run, so that the time of runs later discarded is counted too.
  const StageClock::time_point start = StageClock::now();
  const std::vector<std::uint64_t> locked = locked_curves(guides.curves);
  auto note = [&](const std::string& text) { recorder.record("notes/lines", TextItem{text}); };

  Result<PieceResult> best = retries(method, mesh, guides, settings, least_triangles,
                                     locked.empty() ? LineMode::Free : LineMode::Locked, recorder);
  fix_missing_curve(best);

  // Set when a run fails with an error that no other run may replace.
  std::optional<Result<PieceResult>> final_outcome;
  if (!guides.hard_edge_segments.empty() || !locked.empty()) {
    const LineMode mode = locked.empty() ? LineMode::Strict : LineMode::LockedAgain;
    std::vector<SettingsVariant> variants{{0.0, settings}};
    // The variants run in order of how much they give up: the settings as given, then angle-found
    // edges released within 2 quads of a locked curve, then no edge angle at all.
    if (!locked.empty() && settings.edge_angle) {
      variants.push_back({2.0, settings});
      variants.push_back({0.0, settings});
      variants.back().settings.edge_angle.reset();
    }

    // Runs the retries and keeps the better result; false when the run's error ends the piece.
    auto run_and_grade = [&](const SettingsVariant& variant, double k, LineMode line_mode) {
      QuadLayoutMethod scaled;
      scale_parameters(method, k, variant.release_distance, scaled);
      // A factor of 1 keeps the count exact, with no round trip through double.
      const std::uint64_t least =
          k == 1.0 ? least_triangles : saturating_count(k * static_cast<double>(least_triangles));
      Result<PieceResult> result =
          retries(scaled, mesh, guides, variant.settings, least, line_mode, recorder);
      fix_missing_curve(result);
      if (!result && !is_numerical_failure(result)) {
        final_outcome = std::move(result);
        return false;
      }
      if (is_better_result(locked, result, best)) best = std::move(result);
      return true;
    };

    for (std::size_t v = 0; v < variants.size() && !final_outcome; ++v) {
      const SettingsVariant& variant = variants[v];
      // The first variant has already run at factor 1 as the opening run, so it goes straight to
      // the factors.
      if (v > 0) {
        if (curves_not_held(locked, best).empty()) break;
        note(variant.settings.edge_angle
                 ? fmt::format("done again with the hard edges found by their angle let go "
                               "within {} quads of a locked curve",
                               format_real(variant.release_distance))
                 : std::string("done again without the hard edges found by their angle: they "
                               "give way to a locked curve"));
        if (!run_and_grade(variant, 1.0, mode)) break;
      }
      for (const double k : kRerunFactors) {
        // Such an error can only come from the opening run, as run_and_grade never stores one in
        // `best`.
        if (!best && !is_numerical_failure(best)) break;
        if (best) {
          const RemeshTotals& totals = best->totals;
          const bool gave_up_lines =
              totals.through_fallback != 0 || has_word(totals.line_words, kHardEdgeLetGoWord);
          // This stops at grade 0. Locked curves can still be missed there, as with
          // kFoldsWithHardEdgesWord, and those are left to the next variant.
          if (!gave_up_lines && totals.turned_over == 0 && totals.guides_let_go == 0) break;
          if (has_word(totals.fallback_words, kTooManyRectanglesWord)) break;
        }
        note(
            fmt::format("done again on another work mesh, of {} times the triangles: lines were "
                        "let go, or quads turned over",
                        format_real(k)));
        // Worked out anew each time, because the run before may have replaced `best` with a result
        // that holds every locked curve.
        const LineMode rerun_mode = curves_not_held(locked, best).empty() ? LineMode::Strict : mode;
        if (!run_and_grade(variant, k, rerun_mode)) break;
      }
    }
  }

  Result<PieceResult> outcome = [&]() -> Result<PieceResult> {
    if (final_outcome) return std::move(*final_outcome);
    const std::vector<std::uint64_t> missed = curves_not_held(locked, best);
    // Nothing missed does not mean success: without locked curves `best` may still be a numerical
    // failure, returned here as it is.
    if (missed.empty()) return std::move(best);
    std::string reason;
    if (!best) {
      reason = "no mesh could be made with it";
    } else if (best->totals.line_words.empty()) {
      reason = "the map folds over with it";
    } else {
      reason = best->totals.line_words.front().word;
    }
    // These indices are the piece's own; map_locked_curves turns them into the run's curve
    // numbers.
    return std::unexpected(
        Error::locked_curves(std::vector<std::size_t>(missed.begin(), missed.end()), reason));
  }();
  if (!outcome) return outcome;

  RemeshTotals& totals = outcome->totals;
  std::chrono::nanoseconds marked{0};
  for (const StageTime& entry : totals.stage_times.entries) {
    std::int64_t sum = 0;
    TESSIVAR_CHECK(!__builtin_add_overflow(marked.count(), entry.elapsed.count(), &sum),
                   "the stage times overflow");
    marked = std::chrono::nanoseconds{sum};
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(StageClock::now() - start);
  // If the piece took 10 s and the kept result's stages add up to 4 s, this entry holds 6 s. It
  // stays at zero when the stages add up to more than the elapsed time.
  totals.stage_times.entries.push_back(
      {"other runs and work", std::max(elapsed - marked, std::chrono::nanoseconds{0})});

  // Done after the choice is made, so tip edges alone neither cause a rerun nor lower a result's
  // grade.
  if (totals.tip_edges_let_go > 0) {
    note(fmt::format("{} edges of lines let go round acute tips", totals.tip_edges_let_go));
    totals.guides_let_go = std::max<std::uint64_t>(totals.guides_let_go, 1);
    if (!has_word(totals.line_words, kTipsWord)) totals.line_words.push_back({kTipsWord, 1});
  }
  return outcome;
}

Result<PieceResult> run_piece_with_fallbacks(const QuadLayoutMethod& method, const TriMesh& mesh,
                                             const PieceGuides& guides,
                                             const RemeshSettings& settings,
                                             std::uint64_t least_triangles, Recorder& recorder) {
  const LayoutRetriesRun retries = [](const QuadLayoutMethod& m, const TriMesh& piece,
                                      const PieceGuides& g, const RemeshSettings& s,
                                      std::uint64_t least, LineMode mode, Recorder& r) {
    return run_layout_retries(m, piece, g, s, least, mode, r);
  };
  return run_piece_with_fallbacks(method, mesh, guides, settings, least_triangles, recorder,
                                  retries);
}

}  // namespace tessivar
