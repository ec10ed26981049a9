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
#include "src/math.h"
#include "src/mesh/orient.h"
#include "src/remesher/kept_pieces.h"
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

// Why a run of one piece whose turned faces cover more than their share of the faces' area is
// lost, or none.
std::optional<Error> turned_over_run(const TriMesh& mesh, const PolyMesh& result,
                                     const RemeshTotals& totals, const SizeTarget& target) {
  if (!(totals.turned_area > 0.0)) return std::nullopt;
  const LayoutMeasure measure{.turned = totals.turned_over,
                              .turned_area = totals.turned_area,
                              .faces_area = face_area(result),
                              .share = std::nullopt,
                              .volume = std::nullopt};
  return layout_result_lost(mesh, measure, target, totals.reference_length, true);
}

// More than half of the mesh's area in pieces not meshed is no mesh of it.
constexpr double kMostLostShare = 0.5;

std::string turned_words(const PieceResult& result) {
  return fmt::format("its quads turn over on it: {} of their area",
                     three_figures(result.totals.turned_area / face_area(result.mesh)));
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
Result<PieceResult> run_one_piece(const PieceRun& run, const PieceJob& job, Recorder& recorder) {
  const MappedMesh& piece = run.pieces[job.piece];
  const PieceCurveList& curves = run.curves[job.piece];
  // A piece still thin all along at its share fails at once, as a mesh of one piece does.
  if (auto thick = check_not_too_thin(piece.mesh, job.settings); !thick) {
    return std::unexpected(thick.error());
  }
  std::uint64_t n = job.least_triangles;
  Result<PieceResult> kept = map_locked_curves(
      curves,
      named_fault(run.runner(run.method, piece.mesh, job.guides, job.settings, n, recorder),
                  piece.mesh));
  if (!kept || !run.reruns) return kept;
  const std::uint64_t most = run.method.least_work_triangles;
  const double limit = 1.5 * static_cast<double>(std::max<std::uint64_t>(job.budget, 4));
  std::uint64_t f = face_count(kept);
  while (static_cast<double>(f) > limit && n < most) {
    n = n > most / 4 ? most : std::min(4 * n, most);
    if (recorder.wants()) {
      const std::string text = fmt::format(
          "{} quads for {}: done again on a work mesh of {} triangles", f, job.budget, n);
      recorder.record("notes/work mesh", TextItem{text});
    }
    Result<PieceResult> again = map_locked_curves(
        curves, run.runner(run.method, piece.mesh, job.guides, job.settings, n, recorder));
    if (!again) {
      // A stop is not a failed rerun: it ends the piece.
      if (again.error().kind() == Error::Stopped) return again;
      break;
    }
    const std::uint64_t g = face_count(again);
    if (distance_to(g, job.budget) < distance_to(face_count(kept), job.budget)) {
      kept = std::move(again);
    }
    f = g;
  }
  return kept;
}

// Runs every job on `workers` scoped threads that take jobs from a shared counter; their
// notes reach the caller's recorder from this thread only, in order of arrival. A refused
// note stops the workers at their next note and is returned. A worker that cannot be started
// or that ends by an exception is a broken invariant of the run.
Result<void> run_on_workers(const PieceRun& run, std::span<const PieceJob> jobs,
                            std::size_t workers, Recorder& caller,
                            std::vector<std::optional<Result<PieceResult>>>& slots) {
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

}  // namespace

void append_shifted_faces(PolyMesh& joined, const PolyMesh& piece) {
  TESSIVAR_CHECK(piece.positions.size() < kNoIndex - joined.positions.size(),
                 "a joined vertex number fits 32 bits");
  const auto offset = static_cast<std::uint32_t>(joined.positions.size());
  joined.positions.insert(joined.positions.end(), piece.positions.begin(), piece.positions.end());
  for (const std::vector<std::uint32_t>& face : piece.faces) {
    std::vector<std::uint32_t>& shifted = joined.faces.emplace_back(face);
    for (std::uint32_t& v : shifted) v += offset;
  }
}

PieceRunner real_piece_runner() {
  return [](const QuadLayoutMethod& method, const TriMesh& mesh, const PieceGuides& guides,
            const RemeshSettings& settings, std::uint64_t least_triangles, Recorder& recorder) {
    Result<PieceResult> run =
        run_piece_with_fallbacks(method, mesh, guides, settings, least_triangles, recorder);
    if (!run || run->mesh.faces.empty()) return run;
    // The attempts count turned faces near the lines only, to choose among themselves; what is
    // kept counts all of them, and is lost where it flattens or swells a closed piece. Their
    // share is judged by run_pieces: a piece of many by piece_turns_over, a mesh of one piece
    // by all its faces.
    const LayoutMeasure measure = measure_layout_result(mesh, run->mesh);
    run->totals.turned_over = measure.turned;
    run->totals.turned_area = measure.turned_area;
    if (std::optional<Error> lost = layout_result_lost(mesh, measure, settings.size_target,
                                                       run->totals.reference_length, false)) {
      return Result<PieceResult>(std::unexpected(std::move(*lost)));
    }
    return run;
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

PolyMesh box_mesh(const TriMesh& piece) {
  TESSIVAR_CHECK(!piece.positions.empty(), "a box of a piece without vertices");
  Vector3 low = piece.positions[0];
  Vector3 high = low;
  for (const Vector3& p : piece.positions) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  const double e = 1e-9 * norm(high - low);
  const std::array<double, 3> extent{high.x - low.x, high.y - low.y, high.z - low.z};
  // Corner c takes the high side of axis k when bit k of c is set.
  static constexpr std::array<std::array<std::uint32_t, 4>, 6> kSides{
      {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}}};
  std::vector<std::array<std::uint32_t, 4>> quads;
  std::optional<std::size_t> flat;
  for (std::size_t k = 0; k < 3; ++k) {
    if (extent[k] <= e) {
      flat = k;
      break;
    }
  }
  if (!flat) {
    quads.assign(kSides.begin(), kSides.end());
    // A piece whose triangles face into it gets its box facing in, as its surface does.
    if (encloses_negative_volume(piece)) {
      for (auto& quad : quads) std::reverse(quad.begin(), quad.end());
    }
  } else {
    Vector3 sum;
    for (std::uint32_t t = 0; t < piece.triangle_count(); ++t) sum = sum + piece.area_vector(t);
    const double a = *flat == 0 ? sum.x : *flat == 1 ? sum.y : sum.z;
    std::array<std::uint32_t, 4> quad = kSides[2 * *flat + (a < 0.0 ? 0 : 1)];
    for (std::uint32_t& c : quad) c &= ~(1u << *flat);
    quads.push_back(quad);
  }
  PolyMesh out;
  std::array<std::uint32_t, 8> vertex_of;
  vertex_of.fill(kNoIndex);
  for (const auto& quad : quads) {
    std::vector<std::uint32_t> face;
    for (const std::uint32_t c : quad) {
      if (vertex_of[c] == kNoIndex) {
        vertex_of[c] = static_cast<std::uint32_t>(out.positions.size());
        out.positions.push_back({(c & 1) != 0 ? high.x : low.x, (c & 2) != 0 ? high.y : low.y,
                                 (c & 4) != 0 ? high.z : low.z});
      }
      face.push_back(vertex_of[c]);
    }
    out.faces.push_back(std::move(face));
  }
  return out;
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
    if (std::optional<Error> lost =
            turned_over_run(mesh, whole->mesh, whole->totals, settings.size_target)) {
      return std::unexpected(std::move(*lost));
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
  std::vector<std::optional<Result<PieceResult>>> slots(jobs.size());
  const std::size_t workers = std::min(jobs.size(), thread_count());
  if (workers < 2 || recorder.wants()) {
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      PieceRecorder piece_recorder(jobs[k].piece, pieces.size(), recorder);
      slots[k] = run_one_piece(run, jobs[k], piece_recorder);
      if (!*slots[k] && slots[k]->error().kind() == Error::Stopped) {
        return std::unexpected(Error::stopped());
      }
    }
  } else if (Result<void> forwarded = run_on_workers(run, jobs, workers, recorder, slots);
             !forwarded) {
    return std::unexpected(forwarded.error());
  }

  PolyMesh& joined = out.mesh;
  std::optional<Error> first_error;
  // The area of the pieces left out as holes, and how many of them their quads turned over on.
  double lost_area = 0.0;
  std::size_t lost_turned = 0;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    if (!slots[k]) break;
    const std::uint32_t p = jobs[k].piece;
    Result<PieceResult>& result = *slots[k];
    if (!result && result.error().kind() == Error::LockedCurves) {
      return std::unexpected(result.error());
    }
    // A piece its quads turn over on fails as a piece whose volume they lose does; the rest of
    // the run is kept.
    const bool turned = result && !result->mesh.faces.empty() &&
                        piece_turns_over(pieces[p].mesh, result->mesh, result->totals.turned_over,
                                         result->totals.turned_area);
    if (!result || result->mesh.faces.empty() || turned) {
      const std::string message = turned   ? turned_words(*result)
                                  : result ? std::string("came out with no face")
                                           : result.error().message();
      const TriMesh& piece = pieces[p].mesh;
      const double d = piece.positions.empty() ? 0.0 : bounding_box_diagonal(piece.positions);
      PieceRecorder names(p, pieces.size(), recorder);
      if (!piece.positions.empty() && d != 0.0 && d < plan->reference_length) {
        const PolyMesh box = box_mesh(piece);
        append_shifted_faces(joined, box);
        out.stand_in_area += face_area(box);
        ++totals.pieces_boxed;
        if (recorder.wants()) {
          names.record("notes/boxed", TextItem{fmt::format("its box stands for it: {}", message)});
        }
        continue;
      }
      ++totals.pieces_failed;
      lost_area += surface_area(piece);
      if (turned) ++lost_turned;
      if (recorder.wants()) names.record("notes/not meshed", TextItem{message});
      if (!result && !first_error) first_error = result.error();
      continue;
    }
    const auto offset = static_cast<std::uint32_t>(joined.positions.size());
    append_shifted_faces(joined, result->mesh);
    join_totals(totals, result->totals, offset, curves[p].numbers);
  }

  // A run whose quads turn over on pieces is refused whole only where it loses most of the
  // mesh; one that loses pieces only otherwise is kept with them counted.
  if (lost_turned > 0 && lost_area > kMostLostShare * plan->area) {
    return std::unexpected(lost_layout_pieces_error(totals.pieces_failed, pieces.size(),
                                                    lost_area / plan->area, lost_turned,
                                                    settings.size_target, plan->reference_length));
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
