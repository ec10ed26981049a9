#include "src/preprocess/work_surface.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "src/error.h"
#include "src/geometry.h"
#include "src/mesh/topology.h"

namespace tessivar {
namespace {

constexpr std::uint64_t kMostSmoothingRounds = 400;
constexpr double kSmallestDivisor = 2.2250738585072014e-308;

// Rounds that let the curvature average over about the length scale, never beyond a tenth of
// the model, so a huge scale cannot wash out every feature.
std::uint64_t smoothing_rounds(std::optional<double> length_scale, double diagonal,
                               double mean_edge) {
  if (!length_scale) return 0;
  const double s = *length_scale;
  const double tenth = 0.1 * diagonal;
  double t = std::min(s, tenth);
  if (std::isnan(tenth)) t = s;
  if (std::isnan(s)) t = tenth;
  const double ratio = t / mean_edge;
  // NaN and negative values round to 0; values beyond the count range saturate past the cap.
  const std::int64_t rounded = round_half_away(ratio * ratio);
  if (rounded <= 0) return 0;
  return std::min(kMostSmoothingRounds, static_cast<std::uint64_t>(rounded));
}

}  // namespace

WorkSurface build_work_surface(TriMesh mesh, std::vector<VertexPair> hard_edges,
                               std::optional<double> length_scale) {
  for (const Triangle& t : mesh.triangles)
    for (const std::uint32_t v : t)
      TESSIVAR_CHECK(v < mesh.vertex_count(), "work surface: a triangle names a missing vertex");
  WorkSurface surface;
  surface.normals = vertex_normals(mesh);
  surface.areas = vertex_areas(mesh);
  const Topology topology = Topology::build(mesh);
  const EdgeLengthStats stats = mesh.edge_length_stats();

  const double diagonal = bounding_box_diagonal(mesh.positions);
  const std::uint64_t rounds = smoothing_rounds(length_scale, diagonal, stats.mean);

  const std::vector<CurvatureTensor> tensors =
      curvature_tensors(mesh, surface.normals, surface.areas);
  const std::vector<CurvatureTensor> smoothed = smooth_curvature_tensors(
      tensors, topology.neighbours, surface.normals, surface.areas, rounds);
  surface.curvature = principal_curvatures(smoothed, surface.normals);
  const double epsilon = 2.0 / std::max(diagonal, kSmallestDivisor);
  surface.anisotropy =
      curvature_anisotropy(surface.curvature, epsilon, 0, surface.curvature.size());
  surface.weights.assign(mesh.vertex_count(), 1.0);
  surface.hard_edges = std::move(hard_edges);
  surface.mesh = std::move(mesh);
  return surface;
}

}  // namespace tessivar
