#include "src/symmetry.h"

#include <algorithm>
#include <cmath>

#include "src/geometry.h"
#include "src/remesher/stage_ops.h"
#include "src/spatial/bvh.h"

namespace tessivar {
namespace {

// How far the sides may differ, as a share of the box diagonal.
constexpr double kSymmetryTolerance = 0.02;
// Cut and weld tolerance, as a share of the box diagonal: far below any edge of a remesh.
constexpr double kWeldShare = 1e-6;

RemeshGuides guides_of_cut(const RemeshGuides& guides, const TriMesh& mesh, const CutMesh& cut) {
  RemeshGuides out;
  out.curves = guides.curves;
  out.poles = guides.poles;
  out.hard_edge_segments = guides.hard_edge_segments;
  out.hard_edge_segments.insert(out.hard_edge_segments.end(), cut.plane_segments.begin(),
                                cut.plane_segments.end());
  out.plane_segments = cut.plane_segments;
  // Lists of another length go on unchanged, for the method to refuse with its own message.
  if (guides.painted_weights) {
    out.painted_weights = guides.painted_weights->size() == mesh.vertex_count()
                              ? extend_values_to_cut(cut, *guides.painted_weights)
                              : *guides.painted_weights;
  }
  if (guides.triangle_groups) {
    out.triangle_groups = guides.triangle_groups->size() == mesh.triangle_count()
                              ? map_triangle_values(cut, *guides.triangle_groups)
                              : *guides.triangle_groups;
  }
  return out;
}

// Carries the cut run's totals onto the whole.
void mirror_totals(RemeshTotals& totals, const MirrorMap& map) {
  totals.hard_edges = mirror_edge_list(map, totals.hard_edges);
  totals.guide_edges = mirror_edge_list(map, totals.guide_edges);
  totals.sharp_curve_edges = mirror_edge_list(map, totals.sharp_curve_edges);
  totals.curve_edges = mirror_tagged_edges(map, totals.curve_edges);
  totals.creases = mirror_crease_list(map, totals.creases);
  if (!totals.face_groups.empty()) {
    std::vector<std::uint32_t> groups;
    groups.reserve(map.whole_source_faces.size());
    for (const std::uint32_t f : map.whole_source_faces) {
      TESSIVAR_CHECK(f < totals.face_groups.size(), "a remeshed face has no group");
      groups.push_back(totals.face_groups[f]);
    }
    totals.face_groups = std::move(groups);
  }
}

}  // namespace

Result<PieceResult> remesh_symmetric(const RemeshSettings& settings, const TriMesh& mesh,
                                     const RemeshGuides& guides, Axis axis, Recorder& recorder,
                                     const MethodMaker& maker) {
  // Before the check and the cut: an infinite coordinate would make the weld tolerance
  // infinite and put every vertex on the plane.
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  if (auto symmetric = check_symmetry(mesh, axis, kSymmetryTolerance); !symmetric) {
    return std::unexpected(symmetric.error());
  }
  const double d = bounding_box_diagonal(mesh.positions);
  const double tolerance = kWeldShare * d;
  const CutMesh cut = cut_at_symmetry_plane(mesh, axis, tolerance);

  RemeshSettings cut_settings = settings;
  cut_settings.symmetry.reset();
  Result<PieceResult> run =
      remesh(cut_settings, cut.mesh(), guides_of_cut(guides, mesh, cut), recorder, maker);
  if (!run) return run;

  MirrorMap map = mirror_remeshed_half(run->mesh, axis, tolerance);
  if (map.mesh.faces.empty()) {
    return std::unexpected(Error::numerical_failure("came out with no face"));
  }
  RemeshTotals& totals = run->totals;
  mirror_totals(totals, map);
  if (settings.method == MethodKind::QuadLayout) {
    // The cut run's poles name cut triangles, cover the dropped side and miss the valences
    // that change on the plane: they are found again on the whole.
    const Bvh input_index = Bvh::from_mesh(mesh);
    const ResultValences valences = result_valences(map.mesh);
    totals.poles = result_poles(valences.edge_counts, valences.border,
                                {.positions = map.mesh.positions,
                                 .input_index = input_index,
                                 .requests = guides.poles,
                                 .reach = 2.0 * totals.reference_length});
  }
  const double limit =
      0.6 * d / std::sqrt(static_cast<double>(std::max<std::size_t>(map.mesh.face_count(), 1)));
  totals.off_the_plane = static_cast<std::uint64_t>(
      std::count_if(map.moved.begin(), map.moved.end(), [&](double m) { return m > limit; }));
  totals.statistics = map.mesh.statistics();
  run->mesh = std::move(map.mesh);
  run->stand_in_area *= 2.0;  // each box of the half has its mirror image
  return run;
}

}  // namespace tessivar
