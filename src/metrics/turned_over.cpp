#include "src/metrics/turned_over.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>

#include "src/error.h"
#include "src/math.h"

namespace tessivar {
namespace {

// Half of the sum of the corners' cross products: the area vector of a planar polygon.
Vector3 face_area_vector(const PolyMesh& faces, const std::vector<std::uint32_t>& corners) {
  const std::size_t n = corners.size();
  Vector3 area;
  for (std::size_t k = 0; k < n; ++k)
    area += cross(faces.positions[corners[k]], faces.positions[corners[(k + 1) % n]]);
  return area * 0.5;
}

Vector3 mean_corner(const PolyMesh& faces, const std::vector<std::uint32_t>& corners) {
  Vector3 centre;
  for (const std::uint32_t v : corners) centre += faces.positions[v];
  return centre * (1.0 / static_cast<double>(corners.size()));
}

}  // namespace

std::vector<FaceOnReference> faces_on_reference(const Bvh& reference_index, const PolyMesh& faces) {
  std::vector<FaceOnReference> out(faces.face_count());
  const auto area_of = [&](std::uint32_t t) {
    const TriangleCorners& c = reference_index.triangles[t];
    return cross(c[1] - c[0], c[2] - c[0]);
  };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, faces.face_count(), 64), [&](const auto& r) {
    for (std::size_t f = r.begin(); f < r.end(); ++f) {
      const std::vector<std::uint32_t>& corners = faces.faces[f];
      for (const std::uint32_t v : corners)
        TESSIVAR_CHECK(v < faces.vertex_count(), "a face names a missing vertex");
      if (corners.empty()) continue;
      // About the centre, so that a face far from the origin keeps its figures.
      const Vector3 centre = mean_corner(faces, corners);
      Vector3 area;
      for (std::size_t k = 0; k < corners.size(); ++k) {
        area += cross(faces.positions[corners[k]] - centre,
                      faces.positions[corners[(k + 1) % corners.size()]] - centre);
      }
      area *= 0.5;
      out[f].area = norm(area);
      const ClosestPoint nearest = reference_index.closest_point(centre);
      if (!nearest.found) continue;
      out[f].triangle = nearest.triangle;
      if (!(dot(area_of(nearest.triangle), area) < 0.0)) continue;
      // Ties within rounding: the same distance measured to another triangle. The face's own
      // size sets the least reach, as a centre on the surface measures no distance at all.
      const double reach =
          std::sqrt(nearest.squared_distance) * (1.0 + 1e-9) + 1e-9 * std::sqrt(out[f].area);
      const auto facing = [&](std::uint32_t t) { return dot(area_of(t), area) >= 0.0; };
      out[f].turned = !reference_index.closest_point_where(centre, reach, facing).found;
    }
  });
  return out;
}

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

    const Vector3 area = face_area_vector(faces, corners);
    // A face without corners has no area at all, whatever the limit.
    if (n == 0 || collapse_limit > norm(area)) {
      found.push_back(f);
      continue;
    }

    const Vector3 centre = mean_corner(faces, corners);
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
