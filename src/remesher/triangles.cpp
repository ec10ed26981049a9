// The triangles method: an even, optionally graded triangle mesh made by full preprocessing,
// with its hard edges classified, creases, face groups and self-intersections.

#include <fmt/format.h>

#include <algorithm>
#include <array>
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
#include "src/remesher/kept_pieces.h"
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

// Below this share of its area covered, a piece is taken as flattened by the run.
constexpr double kHeldShare = 0.9;
// Triangle sides round a thin part that keep its shape: round, six keep 0.83 of its volume.
constexpr double kEdgesRound = 6.0;
// The share of a one-sided surface's area a run made finer for it keeps.
constexpr double kLeastOneSidedArea = 0.9;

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

// The pieces the result flattened: pieces it covers (piece_covers) less than kHeldShare of,
// whose bounding box reaches across an edge of `length` (smaller ones are below the run's
// resolution) and that are thin all along at kEdgesRound such edges round. Their number and
// the least girth.
struct FlattenedPieces {
  std::uint64_t count = 0;
  double girth = std::numeric_limits<double>::infinity();
};

FlattenedPieces flattened_pieces(std::span<const MappedMesh> pieces, std::span<const Cover> covers,
                                 double length) {
  FlattenedPieces flattened;
  if (!(length > 0.0) || !std::isfinite(length)) return flattened;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (!(covers[p].share < kHeldShare)) continue;
    if (bounding_box_diagonal(pieces[p].mesh.positions) < length) continue;
    const double girth = thin_piece_girth(pieces[p].mesh, kEdgesRound * length);
    if (!(girth < kEdgesRound * length)) continue;
    ++flattened.count;
    flattened.girth = std::min(flattened.girth, girth);
  }
  return flattened;
}

// A size as a refusal names it: "quads={n}" for a count, else "edges of {edge}".
std::string size_setting(const SizeTarget& target, double edge) {
  if (const auto* quads = std::get_if<QuadCountTarget>(&target))
    return fmt::format("quads={}", quads->quads);
  return fmt::format("edges of {}", three_figures(edge));
}

// The size target asking for `count` triangles, or for edges `factor` times as long.
SizeTarget finer_target(const SizeTarget& target, double count, double factor) {
  if (std::holds_alternative<QuadCountTarget>(target)) {
    return QuadCountTarget{saturating_count(std::ceil(count))};
  }
  if (const auto* e = std::get_if<EdgeLengthTarget>(&target))
    return EdgeLengthTarget{e->length * factor};
  const auto& r = std::get<QuadSizeTarget>(target);
  return QuadSizeTarget{r.largest * factor, r.smallest * factor};
}

}  // namespace

bool TrianglesMethod::raises_for(double area, double girth) const {
  // The run's own `needed` below: asked / factor², whatever the length asked.
  const double needed = area * kEdgesRound * kEdgesRound / (kEquilateralArea * girth * girth);
  return needed <= static_cast<double>(most_raised_triangles);
}

Result<PieceResult> TrianglesMethod::run(const TriMesh& mesh, const RemeshGuides& guides,
                                         const RemeshSettings& settings, Recorder& recorder) const {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  double length = 0.0;
  Result<PieceResult> made = make_triangles(*this, mesh, guides, settings, recorder, length);
  if (!made) return made;
  // Evening out at a length close to the way round a thin part flattens it where the count
  // is shared among many such parts, and where the count is a part's own but far too coarse
  // for it (a torus 10 round and 0.01 thick kept a third of its volume with a fifth of its
  // faces turned, or folded): the run is made again finer. A part on its own may come back
  // covered, yet folded across (a torus 1 round and 0.01 across kept 0.56 of its volume with
  // 5.5 % of its faces' area turned).
  const std::vector<MappedMesh> pieces =
      sealed_without_degenerate_triangles(mesh).split_into_pieces();
  const bool one_piece = pieces.size() == 1;
  // A one-sided surface has no side for faces to face nor a volume to keep: half of any run
  // reads turned on it, so it is judged by the area its faces keep (a Klein bottle at 300 quads
  // was refused as folded at every count tried, though finer runs keep all of it).
  // Looked at only where a run would be judged so: most runs are kept as made.
  const auto sided = [&] { return !(one_piece && one_sided(pieces[0].mesh)); };
  const std::vector<Cover> covers = piece_covers(pieces, made->mesh);
  FlattenedPieces flattened = flattened_pieces(pieces, covers, length);
  const double area = surface_area(mesh);
  const auto folded = [&](const PolyMesh& result, const Cover& cover) {
    return !check_covers_once(result, area) ||
           folds_or_flattens(pieces[0].mesh, result, cover.turned);
  };
  // Runs at `steps` times the triangles, the first finer run that `lost` does not refuse taken;
  // else the mesh is refused with `words`, the count tried last and `advice`.
  const auto finer_or_refused = [&](std::span<const double> steps, const auto& lost,
                                    const std::string& words, const std::string& advice) {
    const auto* count = std::get_if<QuadCountTarget>(&settings.size_target);
    SizeTarget tried = settings.size_target;
    for (const double times : steps) {
      RemeshSettings finer = settings;
      finer.size_target = tried = finer_target(
          settings.size_target, count ? static_cast<double>(count->quads) * times : 0.0,
          1.0 / std::sqrt(times));
      double finer_length = 0.0;
      Result<PieceResult> again =
          make_triangles(*this, mesh, guides, finer, recorder, finer_length);
      if (!again) return again;
      // A count the method holds up to its least can give fewer triangles than the first.
      if (again->mesh.face_count() > made->mesh.face_count() && !lost(again->mesh, finer_length))
        return again;
    }
    return Result<PieceResult>(std::unexpected(Error::invalid_parameters(
        fmt::format("the mesh would be lost: triangles of side {} {}, and at {} they still do{}",
                    three_figures(length), words, size_setting(tried, 0.5 * length), advice))));
  };
  if (one_piece && flattened.count == 0 && folded(made->mesh, covers[0]) && sided()) {
    const double girth = thin_piece_girth(pieces[0].mesh, kEdgesRound * length);
    const auto folded_truly = [&](const PolyMesh& result, double) {
      return !check_covers_once(result, area) ||
             folds_or_flattens(pieces[0].mesh, result, truly_turned_share(pieces[0].mesh, result));
    };
    if (girth < kEdgesRound * length) {
      flattened = {1, girth};
    } else if (folded_truly(made->mesh, length)) {
      // Too coarse for its shape, not for a thin part (handles and holes of a statue at a few
      // hundred triangles).
      static constexpr std::array<double, 2> kFinerSteps{2.0, 4.0};
      return finer_or_refused(kFinerSteps, folded_truly, "fold or flatten it", "");
    }
  }
  // Closed pieces one inside another are a hollow body: where its wall is thin beside the
  // triangles, the remeshing puts points of one shell onto the other, and faces cross the
  // wall (a sphere hollowed to 3 % at 300 quads: 58 crossing faces, 30 % of its area turned).
  if (!one_piece && flattened.count == 0) {
    if (const std::optional<HollowBodyTwist> twist =
            twisted_hollow_body(pieces, made->mesh, length)) {
      const auto crossed = [&](const PolyMesh& result, double side) {
        return twisted_hollow_body(pieces, result, side).has_value();
      };
      const std::string wall =
          std::isfinite(twist->wall) ? fmt::format(", {} thick", three_figures(twist->wall)) : "";
      // A wall of 1 % of a ball's radius needs triangles whose sag under the sphere stays
      // within it, far finer than its own shells' curvature asks: up to 16 times the count.
      static constexpr std::array<double, 4> kWallSteps{2.0, 4.0, 8.0, 16.0};
      return finer_or_refused(kWallSteps, crossed, "cross the wall of its hollow body" + wall,
                              "; method=quad-layout meshes it");
    }
  }
  if (flattened.count == 0) return made;
  const double factor = flattened.girth / (kEdgesRound * length);
  const double asked = area / (kEquilateralArea * length * length);
  const double needed = asked / (factor * factor);
  const SizeTarget finer_size = finer_target(settings.size_target, needed, factor);
  // Nothing else of the mesh is kept where its one part is lost: the refusal names the side
  // that puts kEdgesRound triangles round it (a measure: a run that large is not made, and
  // may take minutes), or, where the run at that size was made and lost it too (a count held
  // up by the least the method makes gives the same triangles), says so.
  const auto lost = [&](bool tried, const SizeTarget& size) {
    const std::string advice =
        tried ? fmt::format("at {} they still do", size_setting(size, length * factor))
              : fmt::format("{} round take triangles of side {} or less", format_real(kEdgesRound),
                            three_figures(length * factor));
    return Error::invalid_parameters(
        fmt::format("the mesh would be lost: it is thin all along, {} round, and triangles of "
                    "side {} flatten or fold it; {}",
                    three_figures(flattened.girth), three_figures(length), advice));
  };
  // A part too thin for any count a run may be raised to (a pin among the parts of a file)
  // is left as the count makes it, with the rest.
  if (!(needed <= std::max(most_raise * asked, static_cast<double>(most_raised_triangles)))) {
    if (one_piece) return std::unexpected(lost(false, finer_size));
    return made;
  }
  RemeshSettings finer = settings;
  finer.size_target = finer_size;
  double finer_length = 0.0;
  Result<PieceResult> again = make_triangles(*this, mesh, guides, finer, recorder, finer_length);
  if (!again) return again;
  const bool one_sided_piece = one_piece && !sided();
  if (one_piece && !one_sided_piece) {
    const std::vector<Cover> kept = piece_covers(pieces, again->mesh);
    if (flattened_pieces(pieces, kept, finer_length).count > 0 || folded(again->mesh, kept[0])) {
      return std::unexpected(lost(true, finer_size));
    }
  } else if (one_sided_piece) {
    // Twice the count once more where the one-sided surface is still cut short.
    const auto short_of = [&](const PolyMesh& result) {
      return !check_covers_once(result, area) || face_area(result) < kLeastOneSidedArea * area;
    };
    if (short_of(again->mesh)) {
      RemeshSettings twice = finer;
      twice.size_target = finer_target(settings.size_target, 2.0 * needed, factor / std::sqrt(2.0));
      double twice_length = 0.0;
      again = make_triangles(*this, mesh, guides, twice, recorder, twice_length);
      if (!again) return again;
      if (short_of(again->mesh)) return std::unexpected(lost(true, twice.size_target));
    }
  }
  again->totals.thin_pieces = flattened.count;
  const std::uint64_t before = made->mesh.face_count(), after = again->mesh.face_count();
  again->totals.quads_for_thin_pieces = after > before ? after - before : 0;
  return again;
}

}  // namespace tessivar
