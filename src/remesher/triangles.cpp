// The triangles method: an even, optionally graded triangle mesh made by full preprocessing,
// with its hard edges classified, creases, face groups and self-intersections.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <string>

#include "src/creases.h"
#include "src/geometry.h"
#include "src/mesh/edge_set.h"
#include "src/mesh/intersections.h"
#include "src/mesh/orient.h"
#include "src/mesh/seal.h"
#include "src/recorder/emitters.h"
#include "src/judgement.h"
#include "src/remesher/lost_pieces.h"
#include "src/remesher/piece_loop.h"
#include "src/remesher/method.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/result_checks.h"
#include "src/remesher/sizing_plan.h"
#include "src/remesher/stage_ops.h"
#include "src/sizing.h"
#include "src/spatial/bvh.h"
#include "src/thickness.h"

namespace tessivar {
namespace {

// Triangle sides round a thin part that keep its shape: round, six keep 0.83 of its volume.
constexpr double kEdgesRound = 6.0;

// A work surface and the sizer's sizes of it.
struct SizedSurface {
  std::uint64_t triangles = 0;  // the count it was preprocessed with
  WorkSurface surface;
  std::vector<double> sizes;
};

// The preprocessing options and sizing input that every round of the run shares.
struct TrianglesRun {
  const TriMesh& mesh;
  const Preprocessor& preprocessor;
  PreprocessOptions options;
  SizingInput sizing;
  // The first round's surface and sizes: preprocessing and sizing are deterministic, so a
  // later round asking for the same count would only make them again.
  std::optional<SizedSurface> first;

  // Preprocesses with the given triangle count.
  Result<WorkSurface> preprocess(std::uint64_t triangles) {
    options.work_triangles = triangles;
    return preprocessor.run(mesh, options);
  }

  // Preprocesses with `triangles`, sizes the surface and refines it within the budget
  // (triangles, most); the refined surface when refinement was needed.
  Result<WorkSurface> graded(std::uint64_t triangles, double most, const Sizer& sizer) {
    if (first && first->triangles == triangles) {
      options.work_triangles = triangles;
      Result<std::optional<WorkSurface>> made = refined(first->surface, first->sizes, most);
      if (!made) return std::unexpected(made.error());
      if (*made) return std::move(**made);
      return first->surface;
    }
    Result<WorkSurface> surface = preprocess(triangles);
    if (!surface) return surface;
    Result<std::vector<double>> sizes = sizer.run(*surface, sizing);
    if (!sizes) return std::unexpected(sizes.error());
    Result<std::optional<WorkSurface>> made = refined(*surface, *sizes, most);
    if (!made) return std::unexpected(made.error());
    if (*made) return std::move(**made);
    return surface;
  }

  // The surface refined toward sizes × the edge length; none when it needs no refinement.
  Result<std::optional<WorkSurface>> refined(const WorkSurface& surface,
                                             std::span<const double> sizes, double most) {
    std::vector<double> lengths(sizes.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) lengths[i] = sizes[i] * sizing.edge_length;
    return refine_work_surface(preprocessor, mesh, options, surface, lengths, most);
  }
};

// n / max(d / c, 1) with c the area and d the area over the squared sizes, at least `least`.
std::uint64_t corrected_count(std::uint64_t n, const WorkSurface& surface,
                              const std::vector<double>& sizes, std::uint64_t least) {
  double c = 0.0, d = 0.0;
  for (std::size_t i = 0; i < sizes.size() && i < surface.areas.size(); ++i) {
    if (std::isnan(sizes[i]) || std::isnan(surface.areas[i])) continue;
    c += surface.areas[i];
    d += surface.areas[i] / (sizes[i] * sizes[i]);
  }
  const std::uint64_t count = saturating_count(static_cast<double>(n) / std::max(d / c, 1.0));
  return std::max(count, least);
}

// The triangles of one run at the settings' size; `length` gets the edge length the size asks.
Result<PieceResult> make_triangles(const TrianglesMethod& method, const TriMesh& mesh,
                                   const RemeshGuides& guides, const RemeshSettings& settings,
                                   Recorder& recorder, double& length) {
  const std::uint64_t least_triangles = method.least_triangles;
  const std::uint64_t most_triangles = method.most_triangles;
  const double growth_limit = method.growth_limit;
  StageClock::time_point clock = StageClock::now();
  PieceResult result;
  RemeshTotals& totals = result.totals;

  std::optional<std::span<const double>> painted;
  if (guides.painted_weights) painted = std::span<const double>(*guides.painted_weights);
  WorkSurfaceCache cache;
  Result<TriangleSizing> target = size_triangles(least_triangles, most_triangles, mesh, settings,
                                                 painted, totals, recorder, cache);
  if (!target) return std::unexpected(target.error());
  const std::uint64_t n = target->triangles;
  length = target->reference_length;
  if (auto noted = recorder.note("preprocessing"); !noted) return std::unexpected(noted.error());

  std::vector<Segment> segments = guides.hard_edge_segments;
  if (guides.triangle_groups) {
    for (const Segment& s : group_border_edges(mesh, *guides.triangle_groups))
      segments.push_back(s);
  }
  auto preprocessor = std::make_unique<FullPreprocessor>();
  TrianglesRun run{mesh, *preprocessor, {}, {}, std::nullopt};
  run.options.crease_angle = settings.crease_angle;
  run.options.edge_angle = settings.edge_angle;
  run.options.length_scale = target->reference_length;
  run.options.lines = guides.curves;
  run.options.hard_edge_points = segments;
  run.sizing = run_sizing_input(
      settings,
      target->mode == SizingRoad::Sized ? SizingMode::BySizeRange : SizingMode::ByEdgeLength,
      target->largest, target->smallest, target->reference_length, mesh, painted);

  Result<WorkSurface> surface = run.preprocess(n);
  if (!surface) return std::unexpected(surface.error());

  const bool sizing_on = settings.adaptivity > 0.0 || target->mode == SizingRoad::Sized ||
                         painted.has_value() || settings.quads_around > 0.0;
  if (sizing_on) {
    if (auto noted = recorder.note("sizing"); !noted) return std::unexpected(noted.error());
    const std::unique_ptr<Sizer> sizer = make_sizer();
    Result<std::vector<double>> sizes = sizer->run(*surface, run.sizing);
    if (!sizes) return std::unexpected(sizes.error());
    const std::uint64_t n1 = corrected_count(n, *surface, *sizes, least_triangles);
    const double most =
        static_cast<double>(saturating_count(growth_limit * static_cast<double>(n)));
    run.first = SizedSurface{n, std::move(*surface), std::move(*sizes)};
    surface = run.graded(n1, most, *sizer);
    if (!surface) return std::unexpected(surface.error());
    const double t = static_cast<double>(surface->mesh.triangle_count());
    if (std::abs(t / static_cast<double>(n) - 1.0) > 0.05) {
      const std::uint64_t n2 = std::max(
          saturating_count(static_cast<double>(n) * static_cast<double>(n1) / t), least_triangles);
      Result<WorkSurface> corrected = run.graded(n2, most, *sizer);
      if (!corrected) return std::unexpected(corrected.error());
      // The correction is for a count a little off. Where its remeshing runs past the budget
      // (splits of slivers that only make more: a CAD blade's row of corners on a line, a thin
      // rod), its faces fold, and the first run stands.
      const double t2 = static_cast<double>(corrected->mesh.triangle_count());
      if (!(t2 > most && t2 > t)) surface = std::move(corrected);
    }
    run.first.reset();
    StageTimes::mark(clock, totals.stage_times, "sizing");
  }

  // The preprocessor keeps what it made of the input for further runs; there are none. Its
  // index of the input serves the creases and face groups when cleaning changed nothing.
  const Bvh input_index = preprocessor->take_input_index(mesh);
  preprocessor.reset();
  const WorkSurface& work = *surface;
  const PoorTriangleCounts poor = work.mesh.count_poor_triangles();
  totals.poor_triangles = poor.poor;
  totals.tiny_triangles = poor.tiny;
  totals.work_vertices = work.mesh.vertex_count();
  StageTimes::mark(clock, totals.stage_times, "preprocess");
  record_work_surface(recorder, work);

  result.mesh.positions = work.mesh.positions;
  result.mesh.faces = triangles_to_faces(work.mesh.triangles);

  // Hard edges: lines marked by the host stay hard and count as sharp curves; edges found by
  // their angle, and unlisted edges between two triangles, are hard; other inner hard edges
  // are soft guide edges; the rest (borders in no list) are dropped.
  const EdgeUseCounts uses = result.mesh.edge_use_counts();
  EdgeSet marked, angle, inner;
  for (const VertexPair& e : work.marked_line_edges) marked.insert(e[0], e[1]);
  for (const VertexPair& e : work.angle_edges) angle.insert(e[0], e[1]);
  for (const VertexPair& e : work.inner_hard_edges) inner.insert(e[0], e[1]);
  for (const VertexPair& e : work.hard_edges) {
    if (marked.contains(e[0], e[1])) {
      totals.sharp_curve_edges.push_back(e);
      totals.hard_edges.push_back(e);
    } else if (angle.contains(e[0], e[1])) {
      totals.hard_edges.push_back(e);
    } else if (edge_use_count(uses, edge_key(e[0], e[1])) == 2 && !inner.contains(e[0], e[1])) {
      totals.hard_edges.push_back(e);
    } else if (inner.contains(e[0], e[1])) {
      totals.guide_edges.push_back(e);
    }
  }
  for (const LineEdge& line : work.line_edges) {
    totals.curve_edges.push_back(
        {std::min(line.edge[0], line.edge[1]), std::max(line.edge[0], line.edge[1]), line.line});
  }
  totals.creases =
      find_creases(CreaseParameters{}, result.mesh, mesh, input_index, totals.hard_edges);
  if (guides.triangle_groups) {
    totals.face_groups = carry_triangle_values(work.mesh, input_index, *guides.triangle_groups);
  }
  totals.crossing_faces = find_self_intersections(work.mesh);
  StageTimes::mark(clock, totals.stage_times, "intersections");
  totals.statistics = result.mesh.statistics();
  totals.work_hard_edges = work.hard_edges.size();
  totals.guide_gaps = work.guide_gaps;
  totals.tip_edges_let_go = work.tip_edges_let_go;
  recorder.record("result/triangles", PolyMeshItem{&result.mesh});
  return result;
}

// A size as a refusal names it: "quads={n}" for a count, else "edges of {edge}".
std::string size_setting(const SizeTarget& target, double edge) {
  if (const auto* quads = std::get_if<QuadCountTarget>(&target))
    return fmt::format("quads={}", quads->quads);
  return fmt::format("edges of {}", three_figures(edge));
}

// The size target asking for `count` quads' worth of triangles, or for edges `factor` times as
// long.
SizeTarget finer_target(const SizeTarget& target, double count, double factor) {
  if (std::holds_alternative<QuadCountTarget>(target)) {
    return QuadCountTarget{saturating_count(std::ceil(count))};
  }
  if (const auto* e = std::get_if<EdgeLengthTarget>(&target))
    return EdgeLengthTarget{e->length * factor};
  const auto& r = std::get<QuadSizeTarget>(target);
  return QuadSizeTarget{r.largest * factor, r.smallest * factor};
}

// The guides of a piece made again alone: the hard-edge segments (by position), its own
// curves, and the painted weights of the input vertices at its positions. Triangle groups are
// carried onto its result from the whole input afterwards.
struct PieceGuidesAlone {
  RemeshGuides guides;
  std::vector<std::uint32_t> curve_numbers;
};

PieceGuidesAlone guides_alone(const TriMesh& piece, const TriMesh& input,
                              const RemeshGuides& guides) {
  PieceGuidesAlone out;
  out.guides.hard_edge_segments = guides.hard_edge_segments;
  out.guides.plane_segments = guides.plane_segments;
  if (!guides.curves.empty()) {
    const MappedMesh alone{piece, {}};
    const MappedMesh everything{input, {}};
    // Split between the piece and the rest of the input: a curve keeps the runs of its points
    // that lie nearest the piece.
    const std::array<MappedMesh, 2> two{alone, everything};
    PieceCurves split = split_into_pieces(two, guides.curves);
    out.guides.curves = std::move(split[0].curves);
    out.curve_numbers = std::move(split[0].numbers);
  }
  if (guides.painted_weights) {
    std::vector<std::pair<std::array<std::uint64_t, 3>, double>> by_position;
    const auto key = [](const Vector3& p) {
      return std::array<std::uint64_t, 3>{std::bit_cast<std::uint64_t>(p.x),
                                          std::bit_cast<std::uint64_t>(p.y),
                                          std::bit_cast<std::uint64_t>(p.z)};
    };
    for (std::size_t v = 0; v < input.positions.size(); ++v)
      by_position.emplace_back(key(input.positions[v]), (*guides.painted_weights)[v]);
    std::sort(by_position.begin(), by_position.end());
    std::vector<double> weights(piece.positions.size(), 1.0);
    for (std::size_t v = 0; v < piece.positions.size(); ++v) {
      const auto at = std::lower_bound(
          by_position.begin(), by_position.end(), key(piece.positions[v]),
          [](const auto& entry, const std::array<std::uint64_t, 3>& k) { return entry.first < k; });
      if (at != by_position.end() && at->first == key(piece.positions[v])) weights[v] = at->second;
    }
    out.guides.painted_weights = std::move(weights);
  }
  return out;
}

}  // namespace

Result<PieceResult> TrianglesMethod::run(const TriMesh& mesh, const RemeshGuides& guides,
                                         const RemeshSettings& settings, Recorder& recorder) const {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  double length = 0.0;
  Result<PieceResult> made = make_triangles(*this, mesh, guides, settings, recorder, length);
  if (!made) return made;
  const std::vector<MappedMesh> pieces =
      sealed_without_degenerate_triangles(mesh).split_into_pieces();
  const RunJudgement judged = judge_run(pieces, made->mesh);
  if (!judged.any_failed()) {
    made->totals.pieces = pieces.size();
    made->totals.turned_over = judged.turned_over;
    return made;
  }
  // A piece the run flattens, folds, twists or cuts short is made again alone, finer: evening
  // out at a length close to the way round a thin part flattens it, a count shared among many
  // pieces leaves a few triangles on each, and a hollow body's wall needs triangles whose sag
  // stays within it (a wall of 1 % of a ball's radius: 8 times the count). Twice the count
  // each step up to 16 times, and on while a step asks for no more than the larger of
  // most_raise times the piece's count and most_raised_triangles; a part thin all along starts
  // at the count that puts six sides round it, and goes no further than twice that.
  double total = 0.0;
  for (const PieceVerdict& verdict : judged.pieces) total += verdict.area;
  const std::optional<Bvh> input_index =
      guides.triangle_groups ? std::optional<Bvh>(Bvh::from_mesh(mesh)) : std::nullopt;
  const auto* count = std::get_if<QuadCountTarget>(&settings.size_target);
  const auto remake = [&](std::span<const std::uint32_t> unit, const TriMesh& unit_mesh) {
    Remade out;
    double area = 0.0;
    for (const std::uint32_t p : unit) area += judged.pieces[p].area;
    const double share = pieces.size() == 1 || !(total > 0.0) ? 1.0 : area / total;
    // The unit's own triangles at the run's length, and, for a part thin all along (not the
    // shells of a hollow body, whose wall is no part's girth), the factor that puts six sides
    // round it.
    const double asked = area / (kEquilateralArea * length * length);
    std::vector<double> steps{2.0, 4.0, 8.0, 16.0};
    double girth = std::numeric_limits<double>::infinity();
    if (unit.size() == 1 && length > 0.0 && std::isfinite(length)) {
      girth = thin_piece_girth(unit_mesh, kEdgesRound * length);
      if (girth < kEdgesRound * length) {
        const double factor = girth / (kEdgesRound * length);
        const double needed = std::max(1.0 / (factor * factor), 2.0);
        steps = {needed, 2.0 * needed};
      }
    }
    const double most = std::max(most_raise * asked, static_cast<double>(most_raised_triangles));
    // A piece of many asks for few triangles of its own: its steps go on doubling up to the
    // most a step may ask (a hollow body's wall of 1 % of its radius needs about 2500
    // triangles, 40 times its share of a run of thirty pieces at 1000 quads).
    if (steps.size() == 4 && unit.size() < pieces.size()) {
      while (asked * steps.back() * 2.0 <= most * (1.0 + 1e-9)) steps.push_back(steps.back() * 2.0);
    }
    const bool whole = unit.size() == pieces.size();
    const PieceGuidesAlone alone =
        whole ? PieceGuidesAlone{guides, {}} : guides_alone(unit_mesh, mesh, guides);
    std::vector<MappedMesh> judged_pieces;
    for (const std::uint32_t p : unit) judged_pieces.push_back(pieces[p]);
    std::optional<PieceVerdict> last;
    std::uint32_t last_piece = 0;
    std::optional<SizeTarget> tried;
    for (const double times : steps) {
      if (asked * times > most * (1.0 + 1e-9)) break;
      RemeshSettings finer = settings;
      finer.size_target = finer_target(
          settings.size_target, count ? static_cast<double>(count->quads) * share * times : 0.0,
          1.0 / std::sqrt(times));
      tried = finer.size_target;
      double finer_length = 0.0;
      Result<PieceResult> again = make_triangles(*this, whole ? mesh : unit_mesh, alone.guides,
                                                 finer, recorder, finer_length);
      if (!again) {
        out.reason = again.error();
        return out;
      }
      const RunJudgement redone = judge_run(judged_pieces, again->mesh);
      if (!redone.any_failed()) {
        if (!whole) {
          if (input_index) {
            again->totals.face_groups = carry_triangle_values(
                again->mesh.triangulate(), *input_index, *guides.triangle_groups);
          }
          for (CurveEdge& e : again->totals.curve_edges) e.curve = alone.curve_numbers[e.curve];
        }
        out.result = std::move(*again);
        return out;
      }
      for (std::uint32_t k = 0; k < unit.size(); ++k) {
        if (!redone.pieces[k].failed()) continue;
        last = redone.pieces[k];
        last_piece = k;
        break;
      }
    }
    if (!tried && girth < kEdgesRound * length) {
      // Too thin for any count a run may be raised to: the side that would keep it, a measure
      // (a run that large is not made, and may take minutes).
      out.reason = Error::invalid_parameters(fmt::format(
          "it is thin all along, {} round, and triangles of side {} flatten or fold it; {} round "
          "take triangles of side {} or less",
          three_figures(girth), three_figures(length), format_real(kEdgesRound),
          three_figures(girth / kEdgesRound)));
      return out;
    }
    const std::string what =
        last ? verdict_words(*last, judged_wall(judged_pieces, last_piece), length, "triangles")
             : verdict_words(judged.pieces[unit[0]], judged_wall(pieces, unit[0]), length,
                             "triangles");
    out.reason = Error::invalid_parameters(
        tried ? fmt::format("{}, and at {} they still do", what, size_setting(*tried, length))
              : what);
    return out;
  };
  Result<PieceResult> settled =
      settle_run(pieces, std::move(*made), judged, {}, settings.size_target, length, StandIn::None,
                 remake);
  if (!settled) return settled;
  // The crossings counted are the final mesh's, part of it made again.
  settled->totals.crossing_faces = find_self_intersections(settled->mesh.triangulate());
  settled->totals.statistics = settled->mesh.statistics();
  return settled;
}

}  // namespace tessivar
