/*
 * Turns two meshes into deviation figures. Points sampled on the reference are measured against a
 * spatial index of the other mesh's fan triangles, and each distance comes back in percent of the
 * reference's diagonal with the face it hit. The grouped path files every distance twice, once
 * under its face's group and once in a common list, which must be sorted before its percentiles
 * are read.
 */
#include "src/metrics/deviation.h"

#include <algorithm>
#include <cmath>

#include "src/error.h"
#include "src/geometry.h"
#include "src/spatial/bvh.h"

namespace tessivar {
namespace {

constexpr double kSmallestNormal = 2.2250738585072014e-308;

double percent_scale(std::span<const Vector3> positions) {
  return 100.0 / std::max(bounding_box_diagonal(positions), kSmallestNormal);
}

}  // namespace

// Plain < is no valid ordering for std::sort once a NaN is present; comparing keys gives every
// value a definite place.
void sort_distances(std::vector<double>& distances) {
  std::sort(distances.begin(), distances.end(),
            [](double a, double b) { return total_order_key(a) < total_order_key(b); });
}

double sorted_percentile(std::span<const double> sorted, double q) {
  if (sorted.empty()) return std::numeric_limits<double>::quiet_NaN();
  // The fractional rank: five values at q = 0.99 give x = 3.96, so i = 3, j = 4 and the result
  // lies 0.96 of the way from sorted[3] to sorted[4].
  const double x = q * static_cast<double>(sorted.size() - 1);
  const auto i = static_cast<std::size_t>(std::floor(x));
  // At q = 1, or with a single value, i is already the last rank, so j is held there.
  const std::size_t j = std::min(i + 1, sorted.size() - 1);
  return sorted[i] + (sorted[j] - sorted[i]) * (x - static_cast<double>(i));
}

double percentile_99(std::span<const double> distances) {
  // Answered here because sorted_percentile would give NaN, and a group without samples must read
  // 0.
  if (distances.empty()) return 0.0;
  std::vector<double> sorted(distances.begin(), distances.end());
  sort_distances(sorted);
  return sorted_percentile(sorted, 0.99);
}

std::vector<DistanceSample> distances_to_surface(const TriMesh& reference, const PolyMesh& mesh,
                                                 std::uint64_t samples, std::uint64_t seed) {
  const std::vector<Vector3> points = sample_surface_points(reference, samples, seed);
  if (points.empty()) return {};
  const Bvh index = Bvh::from_mesh(mesh.triangulate());
  // Hits in the index are fan triangles; this table leads them back to polygons.
  const std::vector<std::uint32_t> faces = face_of_fan_triangle(mesh);
  return sample_distances(points, index, faces, percent_scale(reference.positions));
}

DeviationStatistics deviation_statistics(std::span<const Vector3> reference_positions,
                                         const PolyMesh& mesh, std::uint64_t samples,
                                         std::span<const double> sorted) {
  const EdgeLengthSpread spread = edge_length_spread(mesh);
  DeviationStatistics s;
  s.samples = samples;
  s.p99 = sorted_percentile(sorted, 0.99);
  s.p50 = sorted_percentile(sorted, 0.5);
  s.p999 = sorted_percentile(sorted, 0.999);
  s.long_edges = spread.long_edges;
  s.longest_ratio = spread.longest_ratio;
  // The median is a length and needs scaling to percent; longest_ratio has no unit and is passed
  // on as it is.
  s.median_edge = spread.median * percent_scale(reference_positions);
  return s;
}

GroupedDeviation measure_deviation(const TriMesh& reference, const PolyMesh& mesh,
                                   std::uint64_t samples, std::uint64_t seed,
                                   std::span<const std::uint32_t> group_of_face,
                                   std::size_t group_count) {
  const std::vector<DistanceSample> found = distances_to_surface(reference, mesh, samples, seed);
  std::vector<std::vector<double>> groups(group_count);
  std::vector<double> all;
  all.reserve(found.size());
  for (const DistanceSample& sample : found) {
    TESSIVAR_CHECK(sample.face < group_of_face.size(), "a measured face has no group");
    const std::uint32_t g = group_of_face[sample.face];
    TESSIVAR_CHECK(g < group_count, "a face names a group beyond the group count");
    groups[g].push_back(sample.distance);
    all.push_back(sample.distance);
  }
  GroupedDeviation out;
  out.group_p99.reserve(group_count);
  for (const auto& group : groups) out.group_p99.push_back(percentile_99(group));
  // deviation_statistics reads ranks directly, so the order has to be set first.
  sort_distances(all);
  out.statistics = deviation_statistics(reference.positions, mesh, samples, all);
  return out;
}

}  // namespace tessivar
