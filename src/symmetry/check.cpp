#include "src/symmetry/check.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/geometry.h"

namespace tessivar {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kGrain = 1024;

// Folds one lookup into the running maximum r: nothing found is +inf, a not-a-number distance
// leaves it. The search is first bounded by r: what it finds within the bound is the nearest
// point overall, and only points with nothing within r pay for a full search. Each sample's
// distance is exact either way, so the maximum does not depend on the r a chunk starts from.
double fold_lookup(double r, const Bvh& index, const Vector3& query) {
  ClosestPoint hit;
  if (r > 0.0 && r < kInfinity) {
    hit = index.closest_point_where(query, r, [](std::uint32_t) { return true; });
  }
  if (!hit.found) hit = index.closest_point(query);
  if (!hit.found) return kInfinity;
  const double d = std::sqrt(hit.squared_distance);
  return d > r ? d : r;
}

// The maximum of sample(i) over [0, n) on the pool. max is order-free, so the chunking does
// not change the value.
template <class Sample>
double parallel_maximum(std::size_t n, const Sample& sample) {
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n, kGrain), 0.0,
      [&](const tbb::blocked_range<std::size_t>& range, double r) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) r = sample(r, i);
        return r;
      },
      [](double a, double b) { return std::max(a, b); });
}

}  // namespace

char axis_letter(Axis axis) { return "xyz"[static_cast<int>(axis)]; }

double axis_coordinate(const Vector3& p, Axis axis) {
  return axis == Axis::X ? p.x : (axis == Axis::Y ? p.y : p.z);
}

double& axis_coordinate(Vector3& p, Axis axis) {
  return axis == Axis::X ? p.x : (axis == Axis::Y ? p.y : p.z);
}

Vector3 mirrored(Vector3 p, Axis axis) {
  double& c = axis_coordinate(p, axis);
  c = -c;
  return p;
}

double mirror_distance_of_triangles(const TriMesh& mesh, const Bvh& index, Axis axis) {
  return parallel_maximum(mesh.triangle_count(), [&](double r, std::size_t t) {
    const auto [a, b, c] = mesh.triangle_corners(static_cast<std::uint32_t>(t));
    const Vector3 sum = (a + b) + c;
    const Vector3 samples[4] = {
        {sum.x / 3.0, sum.y / 3.0, sum.z / 3.0}, (a + b) * 0.5, (b + c) * 0.5, (a + c) * 0.5};
    for (const Vector3& p : samples) r = fold_lookup(r, index, mirrored(p, axis));
    return r;
  });
}

double mirror_asymmetry(const TriMesh& mesh, Axis axis) {
  const Bvh index = Bvh::from_mesh(mesh);
  const double vertices = parallel_maximum(mesh.vertex_count(), [&](double r, std::size_t v) {
    return fold_lookup(r, index, mirrored(mesh.positions[v], axis));
  });
  return std::max(vertices, mirror_distance_of_triangles(mesh, index, axis));
}

Result<void> check_symmetry(const TriMesh& mesh, Axis axis, double tolerance) {
  double lo = kInfinity, hi = -kInfinity;
  for (const Vector3& p : mesh.positions) {
    const double s = axis_coordinate(p, axis);
    if (std::isnan(s)) continue;
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  }
  if (!(lo < 0.0 && hi > 0.0)) {
    return std::unexpected(Error::invalid_parameters(fmt::format(
        "symmetry across {}: the model is not on both sides of the plane through its origin",
        axis_letter(axis))));
  }
  const double diagonal = bounding_box_diagonal(mesh.positions);
  const double m = mirror_asymmetry(mesh, axis);
  if (m > tolerance * diagonal) {
    return std::unexpected(Error::invalid_parameters(fmt::format(
        "symmetry across {}: the model is not the same on both sides of the plane through its "
        "origin (a point is {:.2f} % of its size away from the mirror image, {:.2f} % allowed)",
        axis_letter(axis), m * 100.0 / diagonal, tolerance * 100.0)));
  }
  return {};
}

}  // namespace tessivar
