#include "src/ngons/road.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "src/ngons/flat_regions.h"
#include "src/ngons/outcome.h"
#include "src/remesher/stage_ops.h"

namespace tessivar {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Whether the input is sound enough to look for flat regions in; anything else goes to the
// whole-input remesh, whose method reports it.
bool flat_road_applies(const RemeshSettings& settings, const TriMesh& mesh,
                       const RemeshGuides& guides, double angle) {
  if (!guides.curves.empty() || !guides.hard_edge_segments.empty() || !guides.poles.empty() ||
      settings.symmetry.has_value() || !(angle < kInfinity)) {
    return false;
  }
  if (!mesh.validate()) return false;
  if (guides.triangle_groups && guides.triangle_groups->size() != mesh.triangle_count()) {
    return false;
  }
  return !guides.painted_weights || guides.painted_weights->size() == mesh.vertex_count();
}

// The restored quad result; an error that ends the call; or none to remesh the whole input.
std::optional<Result<PieceResult>> remesh_without_flat_regions(const RemeshSettings& quads,
                                                               const TriMesh& mesh,
                                                               const RemeshGuides& guides,
                                                               double angle,
                                                               const QuadRemesh& remesh_quads) {
  std::span<const std::uint32_t> groups;
  if (guides.triangle_groups) groups = *guides.triangle_groups;
  const std::optional<FlatRegions> flat = find_flat_regions(NgonLimits{}, mesh, groups, angle);
  if (!flat) return std::nullopt;

  PieceResult remeshed;
  if (flat->mesh.triangle_count() > 0) {
    RemeshGuides carried;
    carried.plane_segments = guides.plane_segments;
    if (guides.painted_weights) {
      carried.painted_weights =
          gather_by_index<double>(flat->vertex_sources, *guides.painted_weights);
    }
    if (guides.triangle_groups) {
      carried.triangle_groups = gather_by_index<std::uint32_t>(flat->triangle_sources, groups);
    }
    Result<PieceResult> run = remesh_quads(quads, flat->mesh, carried);
    if (!run) {
      if (run.error().kind() == Error::Stopped) return run;
      return std::nullopt;
    }
    remeshed = std::move(*run);
    // Poles name triangles of the simplified mesh; the caller knows only the input's.
    for (ResultPole& pole : remeshed.totals.poles) {
      TESSIVAR_CHECK(pole.triangle < flat->triangle_sources.size(),
                     "a pole names a missing triangle");
      pole.triangle = flat->triangle_sources[pole.triangle];
    }
  }
  // An empty start carries the caller's groups: every restored face then gets its region's.
  const bool with_groups = !remeshed.totals.face_groups.empty() ||
                           (guides.triangle_groups.has_value() && remeshed.mesh.faces.empty());
  std::optional<PieceResult> restored =
      restore_flat_regions(*flat, std::move(remeshed), with_groups);
  if (!restored) return std::nullopt;
  return std::move(*restored);
}

}  // namespace

double flat_region_angle(const RemeshSettings& settings) {
  double angle = kInfinity;
  for (const std::optional<double>& a : {settings.crease_angle, settings.edge_angle}) {
    if (a && *a < kInfinity) angle = std::min(angle, *a);
  }
  return angle;
}

Result<PieceResult> remesh_ngons(const RemeshSettings& settings, const TriMesh& mesh,
                                 const RemeshGuides& guides, Recorder& recorder,
                                 const QuadRemesh& remesh_quads) {
  RemeshSettings quads = settings;
  quads.faces = FaceKind::Quads;
  const double angle = flat_region_angle(settings);

  std::optional<Result<PieceResult>> run;
  if (flat_road_applies(settings, mesh, guides, angle)) {
    run = remesh_without_flat_regions(quads, mesh, guides, angle, remesh_quads);
  }
  if (!run) run = remesh_quads(quads, mesh, guides);
  if (!*run) return std::move(*run);

  PieceResult out;
  out.totals = std::move((*run)->totals);
  out.mesh = merge_quads_into_ngons((*run)->mesh, out.totals);
  out.stand_in_area = (*run)->stand_in_area;  // a box's sides lie in no common plane
  recorder.record("result/ngons", PolyMeshItem{&out.mesh});
  return out;
}

}  // namespace tessivar
