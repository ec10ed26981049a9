/*
 * Measures a finished map triangle by triangle: which triangles are turned over, and which given
 * edges miss the grid lines. Both checks read the coordinates per corner, with corner k of
 * triangle t at uv[3 * t + k].
 */
#include "src/parametrization/seamless_map.h"

#include <algorithm>
#include <cmath>

#include "src/mesh/edge_set.h"

namespace tessivar {
// Positive for counterclockwise corners: (0,0), (1,0), (0,1) gives 0.5, and swapping the last two
// gives -0.5.
double signed_uv_area(std::span<const std::array<double, 2>> uv, std::size_t t) {
  const auto& a = uv[3 * t];
  const auto& b = uv[3 * t + 1];
  const auto& c = uv[3 * t + 2];
  return ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2.0;
}

std::vector<std::uint64_t> find_flipped_triangles(const SeamlessMap& map) {
  const std::size_t triangles = map.uv.size() / 3;
  double total = 0.0;
  for (std::size_t t = 0; t < triangles; ++t) total += std::abs(signed_uv_area(map.uv, t));
  // The divisor is at least 1, so an empty map gives a mean of 0.
  const double mean = total / double(std::max<std::size_t>(triangles, 1));
  std::vector<std::uint64_t> flipped;
  for (std::size_t t = 0; t < triangles; ++t)
    if (signed_uv_area(map.uv, t) < -1e-9 * mean) flipped.push_back(t);
  return flipped;
}

std::vector<VertexPair> find_edges_off_grid_lines(const SeamlessMap& map,
                                                  const WorkSurface& surface,
                                                  std::span<const VertexPair> edges) {
  const TriMesh& mesh = surface.mesh;
  TESSIVAR_CHECK(map.uv.size() >= 3 * mesh.triangle_count(), "the map does not cover the mesh");
  EdgeSet wanted;
  for (const VertexPair& e : edges)
    if (e[0] != kNoIndex || e[1] != kNoIndex) wanted.insert(e[0], e[1]);
  EdgeSet off;
  if (!wanted.empty()) {
    // A shared edge is tested in each triangle that has it, as its coordinates may differ across a
    // seam; one failure is enough.
    for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
      for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t a = mesh.triangles[t][k];
        const std::uint32_t b = mesh.triangles[t][(k + 1) % 3];
        if (!wanted.contains(a, b)) continue;
        const auto& start = map.uv[3 * t + k];
        const auto& end = map.uv[3 * t + (k + 1) % 3];
        const double du = std::abs(end[0] - start[0]);
        double dv = std::abs(end[1] - start[1]);
        if (std::isnan(dv)) dv = du;
        // An edge is on a grid line when one difference nearly vanishes. With du = 2 the limit is
        // 0.002, so dv = 0.001 passes and dv = 0.01 is off.
        if (std::min(du, dv) > std::max(0.001 * std::max(du, dv), 1e-6)) off.insert(a, b);
      }
    }
  }
  std::vector<VertexPair> found;
  if (off.empty()) return found;
  for (const VertexPair& e : edges)
    if ((e[0] != kNoIndex || e[1] != kNoIndex) && off.contains(e[0], e[1])) found.push_back(e);
  return found;
}

}  // namespace tessivar
