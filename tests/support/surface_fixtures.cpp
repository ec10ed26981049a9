/*
 * Prepares named test meshes and measures by sampling how far one surface strays from another, in
 * one direction only and never above the true largest distance.
 */
#include "tests/support/surface_fixtures.h"

#include <algorithm>
#include <cmath>

#include "src/geometry.h"
#include "tests/support/real_meshes.h"

namespace tessivar::testing {

PreparedSurface prepare_surface(const std::string& name, double angle_degrees) {
  return prepare_mesh(load_mesh(name), angle_degrees);
}

double largest_sampled_distance(const TriMesh& from, const Bvh& to, std::size_t count,
                                std::uint64_t seed) {
  std::vector<double> running;
  double total = 0.0;
  for (std::uint32_t t = 0; t < from.triangle_count(); ++t) {
    total += norm(from.area_vector(t));
    // running[t] sums the weights of triangles 0 to t, so the last entry equals total, and a
    // triangle without area adds no width.
    running.push_back(total);
  }
  SplitMix64 generator{seed};
  double largest = 0.0;
  for (const Vector3& p : sample_surface_points(from, running, total, generator, count))
    largest = std::max(largest, std::sqrt(to.closest_point(p).squared_distance));
  return largest;
}

}  // namespace tessivar::testing
