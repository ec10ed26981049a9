#include "tests/support/surface_fixtures.h"

#include <algorithm>
#include <numbers>

#include "src/geometry.h"
#include "src/mesh/topology.h"
#include "tests/support/real_meshes.h"

namespace tessivar::testing {

PreparedSurface prepare_surface(const std::string& name, double angle_degrees) {
  PreparedSurface s;
  s.mesh = load_mesh(name);
  const Topology topology = Topology::build(s.mesh);
  s.hard_edges = edges_sharper_than(s.mesh, topology.opposite, true, true,
                                    angle_degrees * std::numbers::pi / 180.0);
  s.triangles = Bvh::from_mesh(s.mesh);
  s.normals = triangle_unit_normals(s.mesh, 0, static_cast<std::uint32_t>(s.mesh.triangle_count()));
  std::vector<TriangleCorners> segments;
  for (const auto& [a, b] : s.hard_edges)
    segments.push_back({s.mesh.positions[a], s.mesh.positions[b], s.mesh.positions[b]});
  s.features = Bvh::build(std::move(segments));
  Vector3 low = s.mesh.positions.at(0);
  Vector3 high = low;
  for (const Vector3& p : s.mesh.positions) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  s.diagonal = distance(low, high);
  return s;
}

double largest_sampled_distance(const TriMesh& from, const Bvh& to, std::size_t count,
                                std::uint64_t seed) {
  std::vector<double> running;
  double total = 0.0;
  for (std::uint32_t t = 0; t < from.triangle_count(); ++t) {
    total += norm(from.area_vector(t));
    running.push_back(total);
  }
  SplitMix64 generator{seed};
  double largest = 0.0;
  for (const Vector3& p : sample_surface_points(from, running, total, generator, count))
    largest = std::max(largest, std::sqrt(to.closest_point(p).squared_distance));
  return largest;
}

}  // namespace tessivar::testing
