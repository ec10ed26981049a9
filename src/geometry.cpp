/*
 * Measures a triangle mesh and draws random points on it. Normals and areas are gathered by
 * walking the triangles and adding each one's share to its corners. surface_area gives the same
 * sum whether it runs serially or on the pool, because only the measuring is parallel.
 * sample_surface_points chooses a triangle through the caller's running area sums and then a point
 * inside it.
 */
#include "src/geometry.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessivar {

std::vector<Vector3> vertex_normals(const TriMesh& mesh) {
  std::vector<Vector3> normals(mesh.vertex_count());
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    // Normalising first removes the triangle's area, so that only the corner angle weighs its
    // contribution.
    const Vector3 n = normalized(mesh.area_vector(t));
    const auto p = mesh.triangle_corners(t);
    const Triangle& tri = mesh.triangles[t];
    for (int k = 0; k < 3; ++k) {
      normals[tri[k]] += n * corner_angle(p[k], p[(k + 1) % 3], p[(k + 2) % 3]);
    }
  }
  for (Vector3& n : normals) n = normalized(n);
  return normals;
}

std::vector<double> vertex_areas(const TriMesh& mesh) {
  std::vector<double> areas(mesh.vertex_count(), 0.0);
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    const double third = norm(mesh.area_vector(t)) / 3.0;
    for (const std::uint32_t v : mesh.triangles[t]) areas[v] += third;
  }
  return areas;
}

double surface_area(const TriMesh& mesh) {
  const auto n = static_cast<std::uint32_t>(mesh.triangle_count());
  double area = -0.0;
  constexpr std::uint32_t kGrain = 8192;
  if (n < 4 * kGrain) {
    for (std::uint32_t t = 0; t < n; ++t) area += norm(mesh.area_vector(t));
    return area;
  }
  // The areas are measured on the pool a block at a time and added in triangle order: the
  // same sum, in one small buffer rather than a fresh array over every triangle.
  constexpr std::uint32_t kBlock = 8 * kGrain;
  std::vector<double> areas(kBlock);
  // The step is cut to what remains, so first lands exactly on n and cannot wrap around.
  for (std::uint32_t first = 0; first < n; first += std::min(kBlock, n - first)) {
    const std::uint32_t last = first + std::min(kBlock, n - first);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(first, last, kGrain),
                      [&](const auto& range) {
                        for (std::uint32_t t = range.begin(); t != range.end(); ++t)
                          areas[t - first] = norm(mesh.area_vector(t));
                      });
    for (std::uint32_t t = first; t < last; ++t) area += areas[t - first];
  }
  return area;
}

double bounding_box_diagonal(std::span<const Vector3> points) {
  if (points.empty()) return std::numeric_limits<double>::infinity();
  Vector3 low = points.front(), high = points.front();
  for (const Vector3& p : points) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  return norm(high - low);
}

std::vector<Vector3> sample_surface_points(const TriMesh& mesh,
                                           const std::vector<double>& running_areas,
                                           double total, SplitMix64& generator,
                                           std::size_t count) {
  std::vector<Vector3> points;
  if (count == 0) return points;
  TESSIVAR_CHECK(!running_areas.empty() && running_areas.size() == mesh.triangle_count(),
                 "the running areas do not match the triangles");
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double u = generator.next_unit() * total;
    // The square root evens out the density: the part of the triangle within fraction s of the way
    // from p0 to the opposite side has area share s². A draw of 0.25 gives s = 0.5.
    const double s = std::sqrt(generator.next_unit());
    const double r = generator.next_unit();
    // Finds the first running sum strictly above u, which passes over triangles without area. For
    // sums 1, 1, 3 and u = 1 it picks triangle 2.
    std::size_t t = static_cast<std::size_t>(
        std::upper_bound(running_areas.begin(), running_areas.end(), u) - running_areas.begin());
    // When u is not below the last sum, as when rounding lifts it or the total is zero, the last
    // triangle is used.
    if (t >= running_areas.size()) t = running_areas.size() - 1;
    const auto [p0, p1, p2] = mesh.triangle_corners(static_cast<std::uint32_t>(t));
    points.push_back(p0 * (1.0 - s) + p1 * (s * (1.0 - r)) + p2 * (s * r));
  }
  return points;
}

}  // namespace tessivar
