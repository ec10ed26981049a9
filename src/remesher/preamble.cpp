/*
 * Turns an input mesh into a work surface and a cross field, and hands both on with the edge
 * length and quad count they were made for. The analysis settles that edge length first, and the
 * later stages scale their distances by it. One surface and one field are passed along and
 * replaced in place: refinement swaps the surface, singularity placement and corner locking swap
 * the field. The order therefore matters, since sizes and poles belong to the vertices of the
 * surface current at the time. A failing stage returns its error at once, with the totals holding
 * what earlier stages wrote.
 */
#include "src/remesher/preamble.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>

#include "src/mesh/poly_mesh.h"
#include "src/preprocess.h"
#include "src/recorder/emitters.h"
#include "src/remesher/field_stages.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/sizing_plan.h"
#include "src/remesher/stage_ops.h"
#include "src/singularity/locks.h"
#include "src/sizing.h"

namespace tessivar {
namespace {

// Assigns rather than adds, so the second call, after refinement, replaces the counts of the
// surface that was thrown away.
void copy_surface_counts(const WorkSurface& surface, RemeshTotals& totals) {
  totals.work_vertices = surface.mesh.vertex_count();
  const PoorTriangleCounts poor = surface.mesh.count_poor_triangles();
  totals.poor_triangles = poor.poor;
  totals.tiny_triangles = poor.tiny;
  totals.work_hard_edges = surface.hard_edges.size();
  totals.guide_gaps = surface.guide_gaps;
  totals.tip_edges_let_go = surface.tip_edges_let_go;
}

}  // namespace

std::vector<ImposedPole> place_poles(const TriMesh& mesh, std::span<const PoleRequest> poles,
                                     double reach) {
  std::vector<ImposedPole> placed;
  if (mesh.vertex_count() == 0 || poles.empty()) return placed;
  // Border sides are found by sorting: equal keys end up side by side, and the length of a run is
  // the number of triangle sides using that edge. Two triangles sharing an edge give six keys in
  // five runs, four of them of length one. This relies on edge_key giving the same key whichever
  // end comes first.
  std::vector<EdgeKey> sides;
  sides.reserve(3 * mesh.triangle_count());
  for (const Triangle& t : mesh.triangles) {
    sides.push_back(edge_key(t[0], t[1]));
    sides.push_back(edge_key(t[1], t[2]));
    sides.push_back(edge_key(t[0], t[2]));
  }
  std::sort(sides.begin(), sides.end());
  std::vector<std::uint8_t> border(mesh.vertex_count(), 0);
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i + 1;
    while (j < sides.size() && sides[j] == sides[i]) ++j;
    // An edge used three or more times does not count as border, only one used exactly once.
    if (j - i == 1) {
      for (const std::uint32_t v : sides[i]) {
        TESSIVAR_CHECK(v < border.size(), "a triangle names a missing vertex");
        border[v] = 1;
      }
    }
    i = j;
  }
  std::vector<std::uint8_t> taken(mesh.vertex_count(), 0);
  for (const PoleRequest& pole : poles) {
    std::uint32_t nearest = 0;
    // Vertex 0 can be read here because an empty mesh returned early.
    double best = squared_norm(mesh.positions[0] - pole.position);
    for (std::uint32_t v = 1; v < mesh.vertex_count(); ++v) {
      const double d = squared_norm(mesh.positions[v] - pole.position);
      if (d < best) {
        best = d;
        nearest = v;
      }
    }
    // Written as a negated comparison so that a NaN distance is dropped too. A pole whose nearest
    // vertex is refused is not moved to the next nearest one.
    if (!(best <= reach * reach) || border[nearest] || taken[nearest]) continue;
    taken[nearest] = 1;
    // Valence 3 gives 1 and valence 5 gives -1; the subtraction is done in int so that it can go
    // below zero.
    placed.push_back({nearest, static_cast<std::int8_t>(4 - static_cast<int>(pole.valence))});
  }
  return placed;
}

Result<PreambleResult> run_stage_preamble(const TriMesh& mesh, const RemeshSettings& settings,
                                          const WorkMeshBudget& budget,
                                          const std::optional<PieceGuides>& guides,
                                          bool cancel_across_lines, double release_distance,
                                          AcuteCornerMode corner_mode, RemeshTotals& totals,
                                          StageClock::time_point& clock, Recorder& recorder) {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());

  const std::optional<std::span<const double>> painted =
      guides ? guides->painted_weights : std::nullopt;
  // The cache lives only inside this call, so the sizing result must not point into it.
  Result<PieceSizing> sizing = [&] {
    WorkSurfaceCache cache;
    return analyse_piece(mesh, settings, budget, painted, recorder, cache);
  }();
  if (!sizing) return std::unexpected(sizing.error());
  if (sizing->measured) {
    totals.largest_edge = sizing->measured_largest;
    totals.smallest_edge = sizing->measured_smallest;
    totals.quads_wanted = sizing->quads_wanted;
    totals.below_smallest = sizing->below_smallest;
    StageTimes::mark(clock, totals.stage_times, "analysis");
  }
  const double length = sizing->reference_length;
  totals.reference_length = length;

  if (auto noted = recorder.note("preprocessing"); !noted) return std::unexpected(noted.error());
  const std::uint64_t triangles = budget.triangles_for(sizing->quads);
  PreprocessOptions options;
  options.crease_angle = settings.crease_angle;
  options.length_scale = length;
  options.edge_angle = settings.edge_angle;
  if (guides) {
    options.lines = guides->curves;
    options.hard_edge_points = guides->hard_edge_segments;
  }
  options.work_triangles = triangles;
  // The release distance is counted in edge lengths: 0.5 at length 2 gives a radius of 1.
  options.give_way_radius = release_distance * length;
  options.let_go_round_tips = corner_mode == AcuteCornerMode::CurvesLetGo;
  const std::unique_ptr<Preprocessor> preprocessor = make_preprocessor(false);
  Result<WorkSurface> surface = preprocessor->run(mesh, options);
  if (!surface) return std::unexpected(surface.error());
  copy_surface_counts(*surface, totals);
  StageTimes::mark(clock, totals.stage_times, "preprocess");
  record_work_surface(recorder, *surface);

  if (guides) {
    if (auto noted = recorder.note("sizing"); !noted) return std::unexpected(noted.error());
    // Built once and used for both sizer runs, since it depends on the input mesh and settings and
    // not on the work surface.
    const SizingInput input = run_sizing_input(
        settings,
        sizing->mode == SizingRoad::Sized ? SizingMode::BySizeRange : SizingMode::ByEdgeLength,
        sizing->largest, sizing->smallest, length, mesh, painted);
    const std::unique_ptr<Sizer> sizer = make_sizer();
    Result<std::vector<double>> sizes = sizer->run(*surface, input);
    if (!sizes) return std::unexpected(sizes.error());
    surface->weights = std::move(*sizes);
    StageTimes::mark(clock, totals.stage_times, "sizing");

    std::vector<double> lengths(surface->weights.size());
    // Weights are relative to the reference length: a weight of 0.5 at length 2 asks for 1.
    for (std::size_t i = 0; i < lengths.size(); ++i) lengths[i] = surface->weights[i] * length;
    // Refinement may at most double the triangle budget: 10000 wanted allows 20000.
    const std::optional<TargetSizes> targets = make_target_sizes(
        *surface, lengths, static_cast<double>(triangles), 2.0 * static_cast<double>(triangles));
    if (targets) {
      if (auto noted = recorder.note("refinement"); !noted) return std::unexpected(noted.error());
      PreprocessOptions refined = options;
      // Only a pointer is stored, so targets has to outlive the preprocessor run below.
      refined.target_sizes = &*targets;
      // Starts again from the input mesh with the same options, not from the first surface, whose
      // weights are lost with it.
      surface = preprocessor->run(mesh, refined);
      if (!surface) return std::unexpected(surface.error());
      copy_surface_counts(*surface, totals);
      record_work_surface(recorder, *surface);
      // The new surface has its own vertices, so the sizes are computed afresh instead of carried
      // over.
      sizes = sizer->run(*surface, input);
      if (!sizes) return std::unexpected(sizes.error());
      surface->weights = std::move(*sizes);
      StageTimes::mark(clock, totals.stage_times, "refinement");
    }
    record_sizing(recorder, *surface);
    // Poles are stored as vertex indices, so they are placed only once refinement can no longer
    // replace the surface, and before the solver receives it. The reach is two edge lengths.
    surface->imposed_poles = place_poles(surface->mesh, guides->poles, 2.0 * length);
    // Added, unlike the surface counts, so totals passed to several calls gather the poles of them
    // all.
    totals.poles_imposed += surface->imposed_poles.size();
  }

  if (auto noted = recorder.note("cross field"); !noted) return std::unexpected(noted.error());
  Result<CrossField> field = make_cross_field_solver(false)->solve(
      *surface, CrossFieldInputs{.alignment = settings.alignment, .seed = settings.seed});
  if (!field) return std::unexpected(field.error());
  StageTimes::mark(clock, totals.stage_times, "cross field");
  record_cross_field(recorder, "cross-field", surface->mesh, *field);

  if (settings.singularity_reach > 0.0) {
    if (auto noted = recorder.note("singularities"); !noted) return std::unexpected(noted.error());
    // The setting counts edge lengths, and the placer gets it as a distance.
    const PlacementInputs inputs{.search_reach = settings.singularity_reach * length,
                                 .alignment = settings.alignment,
                                 .singularity_tolerance = settings.singularity_tolerance,
                                 .cancel_across_lines = cancel_across_lines};
    Result<SingularityPlacement> placed =
        make_singularity_placer(true)->place(*surface, *field, inputs);
    if (!placed) return std::unexpected(placed.error());
    field = std::move(placed->cross_field);
  }

  // Runs on the field that placement left, so the locks are made against its singularities.
  if (corner_mode == AcuteCornerMode::CornersHeld) {
    Result<AcuteCornerLocks> locks = lock_acute_corners(*surface, *field, settings.alignment);
    if (!locks) return std::unexpected(locks.error());
    // The note is written only when some corner got no quarter turn; the totals below are updated
    // either way.
    if (locks->corners_without_turn != 0) {
      const std::string text =
          fmt::format("acute corners of curves drawn: {} with no quarter turn, {} given one",
                      locks->corners_without_turn, locks->corners_given_turn);
      recorder.record("notes/lines", TextItem{text});
    }
    totals.acute_corners_free += locks->corners_without_turn;
    totals.acute_corners_held += locks->corners_given_turn;
    field = std::move(locks->cross_field);
  }

  // Counted after placement and locking, so the totals describe the field that is returned, also
  // when both were skipped.
  const SingularCounts counts = count_singular_vertices(*field);
  totals.valence3_singularities = counts.valence3;
  totals.valence5_singularities = counts.valence5;
  StageTimes::mark(clock, totals.stage_times, "singularities");
  record_cross_field(recorder, "singularities", surface->mesh, *field);
  // Surface and field are moved out here, so anything that records or counts them has to come
  // before.
  return PreambleResult{std::move(*surface), std::move(*field), length, sizing->quads};
}

}  // namespace tessivar
