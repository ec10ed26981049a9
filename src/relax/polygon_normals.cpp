/*
 * Measures polygons by summing cross products about the corner mean, so no triangulation is needed
 * and a bent outline still gets an average direction. Vertex normals add up those vectors over the
 * faces before normalising, while the convexity test compares one corner's cross product with a
 * normal the caller supplies.
 */
#include "src/relax/polygon_normals.h"

#include <cmath>

#include "src/error.h"

namespace tessivar {
namespace {

const Vector3& corner_position(std::span<const Vector3> positions, std::uint32_t v) {
  TESSIVAR_CHECK(v < positions.size(), "a polygon names a missing vertex");
  return positions[v];
}

}  // namespace

Vector3 polygon_area_vector(std::span<const Vector3> positions,
                            std::span<const std::uint32_t> polygon) {
  const std::size_t k = polygon.size();
  if (k == 0) return {};
  Vector3 c;
  // This pass also checks every index, which lets the next loop read positions directly.
  for (const std::uint32_t v : polygon) c += corner_position(positions, v);
  c *= 1.0 / static_cast<double>(k);
  Vector3 sum;
  for (std::size_t i = 0; i < k; ++i) {
    sum += cross(positions[polygon[i]] - c, positions[polygon[(i + 1) % k]] - c);
  }
  return sum;
}

std::vector<Vector3> poly_vertex_normals(const PolyMesh& mesh) {
  std::vector<Vector3> sums(mesh.vertex_count());
  for (const auto& face : mesh.faces) {
    if (face.empty()) continue;
    const Vector3 a = polygon_area_vector(mesh.positions, face);
    // Left unnormalised, the area vector makes a planar face of twice the area weigh twice as
    // much.
    for (const std::uint32_t v : face) sums[v] += a;
  }
  for (Vector3& n : sums) n = normalized(n);
  return sums;
}

bool corner_is_convex(std::span<const Vector3> positions, std::span<const std::uint32_t> polygon,
                      std::size_t i, const Vector3& normal) {
  const std::size_t k = polygon.size();
  TESSIVAR_CHECK(i < k, "a corner beyond the polygon");
  const Vector3& p = corner_position(positions, polygon[i]);
  const Vector3& q = corner_position(positions, polygon[(i + 1) % k]);
  // Adding k before subtracting keeps the unsigned index from wrapping at i = 0. For the square
  // (0,0), (1,0), (1,1), (0,1) and normal +z, corner 0 gives (1,0) × (0,1) = 1, so it is convex.
  const Vector3& o = corner_position(positions, polygon[(i + k - 1) % k]);
  return dot(cross(q - p, o - p), normal) > 0.0;
}

std::vector<std::uint8_t> corner_convexity(std::span<const Vector3> positions,
                                           std::span<const std::uint32_t> polygon,
                                           const Vector3& normal) {
  std::vector<std::uint8_t> convex(polygon.size());
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    convex[i] = corner_is_convex(positions, polygon, i, normal) ? 1 : 0;
  }
  return convex;
}

}  // namespace tessivar
