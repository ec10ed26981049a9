#include "src/remesher/piece_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "src/channel.h"
#include "src/geometry.h"
#include "src/judgement.h"
#include "src/math.h"
#include "src/mesh/orient.h"
#include "src/remesher/piece_fallbacks.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/result_checks.h"
#include "src/remesher/sizing_plan.h"
#include "src/remesher/stage_ops.h"
#include "src/remesher/stage_times.h"
#include "src/spatial/bvh.h"

namespace tessivar {
namespace {

constexpr std::uint64_t kLeastPieceTriangles = 1500;

// The piece each point lies nearest, over one index per piece.
std::vector<std::uint32_t> nearest_pieces(std::span<const Bvh> indexes,
                                          std::span<const Vector3> points) {
  const auto any = [](std::uint32_t) { return true; };
  std::vector<std::uint32_t> out(points.size(), 0);
  for (std::size_t k = 0; k < points.size(); ++k) {
    double best = std::numeric_limits<double>::infinity();
    for (std::uint32_t p = 0; p < indexes.size(); ++p) {
      // Only strictly nearer points answer within the best radius: ties keep the earlier piece.
      const ClosestPoint found = indexes[p].closest_point_where(points[k], best, any);
      if (!found.found) continue;
      best = std::sqrt(found.squared_distance);
      out[k] = p;
    }
  }
  return out;
}

std::uint64_t face_count(const Result<PieceResult>& result) {
  return result ? result->mesh.face_count() : 0;
}

std::uint64_t distance_to(std::uint64_t count, std::uint64_t wanted) {
  return count > wanted ? count - wanted : wanted - count;
}

// The size target asking for `times` the quads of `target`, whose quads are h long.
SizeTarget times_the_quads(const SizeTarget& target, double h, double times) {
  if (const auto* count = std::get_if<QuadCountTarget>(&target)) {
    return QuadCountTarget{saturating_count(times * static_cast<double>(count->quads))};
  }
  const double finer = 1.0 / std::sqrt(times);
  if (const auto* range = std::get_if<QuadSizeTarget>(&target)) {
    return QuadSizeTarget{range->largest * finer, range->smallest * finer};
  }
  return EdgeLengthTarget{h * finer};
}

// A piece's run and whether the judgement failed it.
struct PieceOutcome {
  Result<PieceResult> result = std::unexpected(Error::stopped());
  bool judged_out = false;
};

// A piece's result as the judgement finds it: with the faces turned against the piece counted,
// or, where it loses the piece, the words of what it lost as the error (judged_out set).
Result<PieceResult> judged(Result<PieceResult> run, const TriMesh& piece, bool& judged_out) {
  judged_out = false;
  if (!run || run->mesh.faces.empty()) return run;
  const PieceJudgement judgement = judge_piece(piece, run->mesh);
  run->totals.turned_over = judgement.turned_over;
  run->totals.turned_area = judgement.turned_area;
  if (!judgement.verdict.failed()) return run;
  judged_out = true;
  const MappedMesh alone{piece, {}};
  return std::unexpected(Error::invalid_parameters(
      verdict_words(judgement.verdict, judged_wall(std::span(&alone, 1), 0),
                    run->totals.reference_length)));
}

// What one kept piece needs besides the method and the runner.
struct PieceJob {
  std::uint32_t piece = 0;
  std::uint64_t budget = 0;
  std::uint64_t least_triangles = 0;
  RemeshSettings settings;
  std::vector<double> weights;  // painted weights through the piece's vertex map
  PieceGuides guides;           // lends the run's guides, the piece's curves and weights
};

// The shared inputs of every piece of a run; read-only while pieces run.
struct PieceRun {
  const QuadLayoutMethod& method;
  const PieceRunner& runner;
  std::span<const MappedMesh> pieces;
  const PieceCurves& curves;
  bool reruns = true;  // off when the size target is a size range
};

// A piece whose triangles still disagree once turned fails on its work mesh's edges, which the
// caller never made: the refusal names the piece's own fault instead. Looked at only on a
// failure, so a sound piece pays nothing.
Result<PieceResult> named_fault(Result<PieceResult> run, const TriMesh& piece) {
  if (!run && run.error().kind() == Error::InvalidMesh) {
    if (auto sided = check_two_sided(piece); !sided) return std::unexpected(sided.error());
  }
  return run;
}

// One kept piece: the runner, then reruns on a bigger work mesh while the result has far
// more faces than asked and a bigger work mesh is left.
PieceOutcome run_one_piece(const PieceRun& run, const PieceJob& job, Recorder& recorder) {
  const MappedMesh& piece = run.pieces[job.piece];
  const PieceCurveList& curves = run.curves[job.piece];
  // A piece still thin all along at its share fails at once, as a mesh of one piece does.
  PieceOutcome out;
  if (auto thick = check_not_too_thin(piece.mesh, job.settings); !thick) {
    out.result = std::unexpected(thick.error());
    return out;
  }
  std::uint64_t n = job.least_triangles;
  Result<PieceResult> kept = judged(
      map_locked_curves(
          curves, named_fault(run.runner(run.method, piece.mesh, job.guides, job.settings, n,
                                         recorder),
                              piece.mesh)),
      piece.mesh, out.judged_out);
  if (!kept || !run.reruns) {
    out.result = std::move(kept);
    return out;
  }
  const std::uint64_t most = run.method.least_work_triangles;
  const double limit = 1.5 * static_cast<double>(std::max<std::uint64_t>(job.budget, 4));
  std::uint64_t f = face_count(kept);
  bool judged_again = false;
  while (static_cast<double>(f) > limit && n < most) {
    n = n > most / 4 ? most : std::min(4 * n, most);
    if (recorder.wants()) {
      const std::string text = fmt::format(
          "{} quads for {}: done again on a work mesh of {} triangles", f, job.budget, n);
      recorder.record("notes/work mesh", TextItem{text});
    }
    Result<PieceResult> again = judged(
        map_locked_curves(
            curves, run.runner(run.method, piece.mesh, job.guides, job.settings, n, recorder)),
        piece.mesh, judged_again);
    if (!again) {
      // A stop is not a failed rerun: it ends the piece.
      if (again.error().kind() == Error::Stopped) {
        out.result = std::move(again);
        out.judged_out = false;
        return out;
      }
      break;
    }
    const std::uint64_t g = face_count(again);
    if (distance_to(g, job.budget) < distance_to(face_count(kept), job.budget)) {
      kept = std::move(again);
    }
    f = g;
  }
  out.result = std::move(kept);
  return out;
}

// Runs every job on `workers` scoped threads that take jobs from a shared counter; their
// notes reach the caller's recorder from this thread only, in order of arrival. A refused
// note stops the workers at their next note and is returned. A worker that cannot be started
// or that ends by an exception is a broken invariant of the run.
Result<void> run_on_workers(const PieceRun& run, std::span<const PieceJob> jobs,
                            std::size_t workers, Recorder& caller,
                            std::vector<std::optional<PieceOutcome>>& slots) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::exception_ptr> failures(workers);
  auto [sender, receiver] = make_channel<std::string>();
  Result<void> forwarded;
  bool spawned = true;
  {
    // jthreads join when the vector goes, also when starting a later one throws.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    try {
      for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&, w, notes = sender] {
          try {
            WorkerNoteRecorder worker_notes(notes, stop);
            for (std::size_t k = next.fetch_add(1); k < jobs.size(); k = next.fetch_add(1)) {
              PieceRecorder recorder(jobs[k].piece, run.pieces.size(), worker_notes);
              slots[k] = run_one_piece(run, jobs[k], recorder);
            }
          } catch (...) {
            failures[w] = std::current_exception();
            stop.store(true, std::memory_order_release);
          }
        });
      }
    } catch (const std::system_error&) {
      spawned = false;
      stop.store(true, std::memory_order_release);
    }
    // The channel closes when the workers' senders are gone; this end must go first.
    sender.reset();
    forwarded = forward_worker_notes(receiver, stop, caller);
  }
  if (!spawned) throw_invariant_broken("failed to spawn thread");
  for (const std::exception_ptr& failure : failures) {
    if (failure) throw_invariant_broken("a scoped thread panicked");
  }
  return forwarded;
}

// Runs the jobs, each into its slot: in the calling thread when there are fewer than two
// workers or the recorder wants items, else on worker threads. Error::Stopped when a note is
// refused.
Result<void> run_jobs(const PieceRun& run, std::span<const PieceJob> jobs, Recorder& recorder,
                      std::vector<std::optional<PieceOutcome>>& slots) {
  const std::size_t workers = std::min(jobs.size(), thread_count());
  if (workers < 2 || recorder.wants()) {
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      PieceRecorder piece_recorder(jobs[k].piece, run.pieces.size(), recorder);
      slots[k] = run_one_piece(run, jobs[k], piece_recorder);
      if (!slots[k]->result && slots[k]->result.error().kind() == Error::Stopped) {
        return std::unexpected(Error::stopped());
      }
    }
    return {};
  }
  return run_on_workers(run, jobs, workers, recorder, slots);
}

// Per job, the verdict of its piece where it is a shell of a hollow body whose results, as the
// slots hold them, cross the wall between its shells (judge_hollow_bodies); none elsewhere,
// and for a body a shell of which has no result.
std::vector<std::optional<PieceVerdict>> crossing_shells(
    std::span<const MappedMesh> pieces, std::span<const PieceJob> jobs,
    const std::vector<std::optional<PieceOutcome>>& slots) {
  PolyMesh shells;
  std::vector<std::uint32_t> piece_of_face;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (!slots[k] || !slots[k]->result) continue;
    append_shifted_faces(shells, slots[k]->result->mesh);
    piece_of_face.resize(shells.face_count(), jobs[k].piece);
  }
  std::vector<std::optional<PieceVerdict>> out(jobs.size());
  if (pieces.size() < 2 || shells.faces.empty()) return out;
  const std::vector<std::optional<PieceVerdict>> hollow =
      judge_hollow_bodies(pieces, shells, piece_of_face);
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    const std::optional<PieceVerdict>& verdict = hollow[jobs[k].piece];
    if (verdict && verdict->failed()) out[k] = verdict;
  }
  return out;
}

// The job asking for `times` its quads (a size range `times` as fine), its guides lent anew.
PieceJob with_more_quads(const PieceJob& job, const SizePlan& plan, const RemeshSettings& settings,
                         double times, const PieceGuides& guides) {
  PieceJob more;
  more.piece = job.piece;
  more.budget = saturating_count(times * static_cast<double>(job.budget));
  more.least_triangles = job.least_triangles;
  more.settings = piece_settings(plan, settings, more.budget);
  if (std::holds_alternative<QuadSizeTarget>(more.settings.size_target)) {
    more.settings.size_target =
        times_the_quads(more.settings.size_target, plan.reference_length, times);
  }
  more.weights = job.weights;
  more.guides = job.guides;
  if (guides.painted_weights) more.guides.painted_weights = std::span<const double>(more.weights);
  return more;
}

}  // namespace

PieceRunner real_piece_runner() {
  return [](const QuadLayoutMethod& method, const TriMesh& mesh, const PieceGuides& guides,
            const RemeshSettings& settings, std::uint64_t least_triangles, Recorder& recorder) {
    return run_piece_with_fallbacks(method, mesh, guides, settings, least_triangles, recorder);
  };
}

std::uint64_t piece_work_triangles(const QuadLayoutMethod& method, const TriMesh& piece,
                                   double total_area) {
  const double share =
      static_cast<double>(method.least_work_triangles) * surface_area(piece) / total_area;
  return std::max(saturating_count(share), kLeastPieceTriangles);
}

PieceCurves split_into_pieces(std::span<const MappedMesh> pieces,
                              std::span<const GuideCurve> curves) {
  PieceCurves out(pieces.size());
  if (curves.empty() || pieces.empty()) return out;
  std::vector<Bvh> indexes;
  indexes.reserve(pieces.size());
  for (const MappedMesh& piece : pieces) indexes.push_back(Bvh::from_mesh(piece.mesh));
  for (std::size_t k = 0; k < curves.size(); ++k) {
    TESSIVAR_CHECK(k < kNoIndex, "a curve number fits 32 bits");
    const auto number = static_cast<std::uint32_t>(k);
    const GuideCurve& curve = curves[k];
    const std::vector<std::uint32_t> owner = nearest_pieces(indexes, curve.points);
    const std::size_t m = owner.size();
    if (std::all_of(owner.begin(), owner.end(), [&](std::uint32_t p) { return p == owner[0]; })) {
      const std::uint32_t p = m == 0 ? 0 : owner[0];
      out[p].curves.push_back(curve);
      out[p].numbers.push_back(number);
      continue;
    }
    // Walk the points from a change of piece so that no run wraps round a closed curve.
    std::size_t start = 0;
    if (curve.closed != 0) {
      while (owner[start] == owner[(start + m - 1) % m]) ++start;
    }
    std::size_t i = 0;
    while (i < m) {
      const std::uint32_t p = owner[(start + i) % m];
      std::size_t j = i;
      while (j < m && owner[(start + j) % m] == p) ++j;
      if (j - i >= 2) {
        GuideCurve run = curve;
        run.closed = 0;
        run.points.clear();
        for (std::size_t q = i; q < j; ++q) run.points.push_back(curve.points[(start + q) % m]);
        out[p].curves.push_back(std::move(run));
        out[p].numbers.push_back(number);
      }
      i = j;
    }
  }
  return out;
}

Result<PieceResult> map_locked_curves(const PieceCurveList& entry, Result<PieceResult> result) {
  if (result || result.error().kind() != Error::LockedCurves) return result;
  std::vector<std::size_t> numbers;
  numbers.reserve(result.error().curves().size());
  for (const std::size_t c : result.error().curves()) {
    TESSIVAR_CHECK(c < entry.numbers.size(), "a locked curve is not a curve of its piece");
    numbers.push_back(entry.numbers[c]);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return std::unexpected(Error::locked_curves(std::move(numbers), result.error().text()));
}

Result<PieceResult> run_pieces(const QuadLayoutMethod& method, const TriMesh& mesh,
                               const PieceGuides& guides, const RemeshSettings& settings,
                               Recorder& recorder, const PieceRunner& runner) {
  std::vector<MappedMesh> pieces = mesh.split_into_pieces();
  if (pieces.size() < 2) {
    // One piece is the mesh itself: its copy goes rather than last the whole run.
    pieces = {};
    if (auto thick = check_not_too_thin(mesh, settings); !thick) {
      return std::unexpected(thick.error());
    }
    Result<PieceResult> whole = named_fault(
        runner(method, mesh, guides, settings, method.least_work_triangles, recorder), mesh);
    if (!whole) return whole;
    if (whole->mesh.faces.empty()) {
      return std::unexpected(Error::numerical_failure("came out with no face"));
    }
    PieceJudgement judgement = judge_piece(mesh, whole->mesh);
    whole->totals.turned_over = judgement.turned_over;
    whole->totals.turned_area = judgement.turned_area;
    // As a piece of many, a mesh its judgement fails is made again with twice, then four
    // times its quads.
    for (const double times : {2.0, 4.0}) {
      if (!judgement.verdict.failed()) break;
      RemeshSettings more = settings;
      more.size_target = times_the_quads(settings.size_target, whole->totals.reference_length,
                                         times);
      Result<PieceResult> again =
          runner(method, mesh, guides, more, method.least_work_triangles, recorder);
      if (!again && again.error().kind() == Error::Stopped) return again;
      if (!again || again->mesh.faces.empty()) continue;
      PieceJudgement redone = judge_piece(mesh, again->mesh);
      if (redone.verdict.failed()) continue;
      again->totals.turned_over = redone.turned_over;
      again->totals.turned_area = redone.turned_area;
      again->totals.thin_pieces = 1;
      whole = std::move(again);
      judgement = std::move(redone);
    }
    if (judgement.verdict.failed()) {
      const MappedMesh alone{mesh, {}};
      LostPieces lost(1, judgement.verdict.area);
      lost.fail(judgement.verdict.area,
                verdict_words(judgement.verdict, judged_wall(std::span(&alone, 1), 0),
                              whole->totals.reference_length));
      if (std::optional<Error> refused =
              lost.refusal(settings.size_target, whole->totals.reference_length)) {
        return std::unexpected(std::move(*refused));
      }
    }
    whole->totals.pieces = 1;
    whole->totals.pieces_through_fallback = whole->totals.through_fallback;
    return whole;
  }

  Result<SizePlan> plan = check_sizes(mesh, pieces, guides.painted_weights, settings);
  if (!plan) return std::unexpected(plan.error());

  PieceResult out;
  RemeshTotals& totals = out.totals;
  totals.reference_length = plan->reference_length;
  totals.pieces = pieces.size();
  for (const ThinPiece& thin : plan->thin_pieces) {
    if (recorder.wants()) {
      const std::string text = fmt::format("thin all along: {} quads for its thickness, not {}",
                                           thin.raised, thin.budget);
      PieceRecorder(thin.piece, pieces.size(), recorder).record("notes/thin", TextItem{text});
    }
    totals.quads_for_thin_pieces += thin.raised - thin.budget;
  }
  totals.thin_pieces = plan->thin_pieces.size();

  const PieceCurves curves = split_into_pieces(pieces, guides.curves);
  std::vector<PieceJob> jobs;
  for (std::uint32_t p = 0; p < pieces.size(); ++p) {
    if (!plan->budgets[p].kept) continue;
    PieceJob& job = jobs.emplace_back();
    job.piece = p;
    job.budget = plan->budgets[p].quads;
    job.least_triangles = piece_work_triangles(method, pieces[p].mesh, plan->area);
    job.settings = piece_settings(*plan, settings, job.budget);
  }
  totals.pieces_skipped = pieces.size() - jobs.size();
  // The guides lend their lists, so they are made once the job list stops moving.
  for (PieceJob& job : jobs) {
    const MappedMesh& piece = pieces[job.piece];
    job.guides = guides;
    job.guides.curves = curves[job.piece].curves;
    if (guides.painted_weights) {
      job.weights = gather_by_index(std::span<const std::uint32_t>(piece.source_vertices),
                                    *guides.painted_weights);
      job.guides.painted_weights = std::span<const double>(job.weights);
    }
  }

  const PieceRun run{method, runner, pieces, curves, !plan->sizes_fixed};
  std::vector<std::optional<PieceOutcome>> slots(jobs.size());
  if (Result<void> ran = run_jobs(run, jobs, recorder, slots); !ran) {
    return std::unexpected(ran.error());
  }
  // A piece its judgement failed is made again with twice, then four times its quads: a few
  // quads cut a small closed piece's corners off (a sphere of 7 quads keeps 0.77 of its
  // volume), or turn over across a wall thinner than them. What is made again is judged again.
  for (const double times : {2.0, 4.0}) {
    std::vector<PieceJob> again;
    std::vector<std::size_t> of;
    again.reserve(jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      if (!slots[k] || !slots[k]->judged_out) continue;
      again.push_back(with_more_quads(jobs[k], *plan, settings, times, guides));
      of.push_back(k);
    }
    if (again.empty()) break;
    std::vector<std::optional<PieceOutcome>> redone(again.size());
    if (Result<void> ran = run_jobs(run, again, recorder, redone); !ran) {
      return std::unexpected(ran.error());
    }
    for (std::size_t i = 0; i < again.size(); ++i) {
      PieceOutcome& outcome = *redone[i];
      if (outcome.result && !outcome.result->mesh.faces.empty()) {
        ++totals.thin_pieces;
        slots[of[i]] = std::move(outcome);
      }
    }
  }

  // The shells of a hollow body are meshed apart, yet where the wall between them is thinner
  // than the quads, the faces of one cross the other: the body is made again with twice, then
  // four times the quads, and fails whole where they still cross.
  std::vector<std::optional<PieceVerdict>> crossed = crossing_shells(pieces, jobs, slots);
  for (const double times : {2.0, 4.0}) {
    std::vector<PieceJob> again;
    std::vector<std::size_t> of;
    again.reserve(jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      if (!crossed[k]) continue;
      again.push_back(with_more_quads(jobs[k], *plan, settings, times, guides));
      of.push_back(k);
    }
    if (again.empty()) break;
    std::vector<std::optional<PieceOutcome>> redone(again.size());
    if (Result<void> ran = run_jobs(run, again, recorder, redone); !ran) {
      return std::unexpected(ran.error());
    }
    std::vector<std::optional<PieceOutcome>> trial(slots.size());
    for (std::size_t i = 0; i < again.size(); ++i) trial[of[i]] = std::move(redone[i]);
    const std::vector<std::optional<PieceVerdict>> still = crossing_shells(pieces, jobs, trial);
    for (std::size_t i = 0; i < again.size(); ++i) {
      const std::size_t k = of[i];
      const bool made = trial[k]->result && !trial[k]->result->mesh.faces.empty();
      if (!made || still[k]) continue;
      ++totals.thin_pieces;
      slots[k] = std::move(trial[k]);
      crossed[k].reset();
    }
  }

  std::optional<Error> first_error;
  // A piece that failed stands in as its box where it is small, else leaves a hole counted.
  LostPieces lost(pieces.size(), plan->area);
  std::size_t judged_out = 0;
  // message: the piece's note; reason: what a refusal of the run says of it.
  const auto fail = [&](std::uint32_t p, const std::string& message, const std::string& reason) {
    const TriMesh& piece = pieces[p].mesh;
    PieceRecorder names(p, pieces.size(), recorder);
    const double area = surface_area(piece);
    if (stands_in_box(piece, area, plan->reference_length, StandIn::SmallerThanAQuad)) {
      const PolyMesh box = stand_in(piece);
      append_shifted_faces(out.mesh, box);
      out.stand_in_area += face_area(box);
      ++totals.pieces_boxed;
      if (recorder.wants()) {
        names.record("notes/boxed", TextItem{fmt::format("its box stands for it: {}", message)});
      }
      return;
    }
    ++totals.pieces_failed;
    lost.fail(area, reason);
    if (recorder.wants()) names.record("notes/not meshed", TextItem{message});
  };
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (!slots[k]) break;
    const std::uint32_t p = jobs[k].piece;
    Result<PieceResult>& result = slots[k]->result;
    if (!result && result.error().kind() == Error::LockedCurves) {
      return std::unexpected(result.error());
    }
    if (crossed[k]) {
      ++judged_out;
      const std::string words =
          verdict_words(*crossed[k], judged_wall(pieces, p), plan->reference_length);
      fail(p, words, words);
      continue;
    }
    if (!result || result->mesh.faces.empty()) {
      if (!result && !first_error) first_error = result.error();
      if (slots[k]->judged_out) ++judged_out;
      if (!result) {
        const std::string message = slots[k]->judged_out ? result.error().text()
                                                         : result.error().message();
        fail(p, message, message);
      } else {
        fail(p, "came out with no face", "came out with no face");
      }
      continue;
    }
    const auto offset = static_cast<std::uint32_t>(out.mesh.positions.size());
    append_shifted_faces(out.mesh, result->mesh);
    join_totals(totals, result->totals, offset, curves[p].numbers);
  }

  PolyMesh& joined = out.mesh;

  // A run that loses more than half of the mesh is refused, whatever lost it; a run whose every
  // piece failed on its own terms (no face, too thin) says so as the mesh of one piece would.
  if (std::optional<Error> refused = lost.refusal(settings.size_target, plan->reference_length);
      refused && (judged_out > 0 || !joined.faces.empty())) {
    return std::unexpected(std::move(*refused));
  }
  if (joined.faces.empty()) {
    // A piece refused as thin counts the quads it alone would need; the run's refusal counts
    // those of the whole mesh.
    if (first_error && thin_surface_refusal(*first_error)) {
      if (auto thick = check_not_too_thin(mesh, settings); !thick) {
        return std::unexpected(thick.error());
      }
    }
    if (first_error) return std::unexpected(*first_error);
    if (jobs.empty()) {
      return std::unexpected(
          Error::invalid_parameters(fmt::format("every piece was skipped (skip_pieces_under = {})",
                                                format_real(settings.skip_pieces_under))));
    }
    return std::unexpected(Error::numerical_failure("came out with no face"));
  }
  totals.through_fallback = totals.pieces_through_fallback == totals.pieces ? 1 : 0;
  totals.statistics = joined.statistics();
  return out;
}

}  // namespace tessivar
