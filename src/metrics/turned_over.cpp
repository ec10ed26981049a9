#include "src/metrics/turned_over.h"

#include <cmath>

#include "src/error.h"
#include "src/math.h"

namespace tessivar {

std::vector<std::uint32_t> find_turned_over_faces(const TriMesh& reference,
                                                  const Bvh& reference_index, const PolyMesh& faces,
                                                  double length) {
  TESSIVAR_CHECK(reference_index.triangles.size() == reference.triangle_count(),
                 "the spatial index does not match the reference");
  const double collapse_limit = 1e-12 * length * length;
  std::vector<std::uint32_t> found;
  for (std::uint32_t f = 0; f < faces.face_count(); ++f) {
    const auto& corners = faces.faces[f];
    const std::size_t n = corners.size();
    for (const std::uint32_t v : corners)
      TESSIVAR_CHECK(v < faces.vertex_count(), "a face names a missing vertex");

    Vector3 area;
    for (std::size_t k = 0; k < n; ++k)
      area += cross(faces.positions[corners[k]], faces.positions[corners[(k + 1) % n]]);
    area *= 0.5;
    // A face without corners has no area at all, whatever the limit.
    if (n == 0 || collapse_limit > norm(area)) {
      found.push_back(f);
      continue;
    }

    Vector3 centre;
    for (const std::uint32_t v : corners) centre += faces.positions[v];
    centre *= 1.0 / static_cast<double>(n);
    double radius = 0.0;
    for (const std::uint32_t v : corners) {
      const double d = distance(centre, faces.positions[v]);
      if (d > radius) radius = d;  // false for NaN, which is passed over
    }

    const auto facing = [&](std::uint32_t t) { return dot(reference.area_vector(t), area) > 0.0; };
    const auto any = [](std::uint32_t) { return true; };
    if (reference_index.closest_point_where(centre, radius, any).found) {
      // Some part of the reference lies under the face: it must face the same way.
      if (!reference_index.closest_point_where(centre, radius, facing).found) found.push_back(f);
      continue;
    }
    const ClosestPoint nearest = reference_index.closest_point(centre);
    if (nearest.found && !facing(nearest.triangle)) found.push_back(f);
  }
  return found;
}

}  // namespace tessivar
