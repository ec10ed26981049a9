#include "src/thickness.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

#include "src/error.h"
#include "src/geometry.h"
#include "src/mesh/topology.h"
#include "src/spatial/spatial_order.h"

namespace tessivar {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kDegree = 0.017453292519943295;
constexpr double kCos20 = 0.9396926207859084;
constexpr double kSin20 = 0.3420201433256687;
// Just below the surface, so that a vertex's own triangles are not hit, relative to the reach
// so that it scales with the model.
constexpr double kOffsetShare = 1e-7;
constexpr std::size_t kMostSamples = 2000;

bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// Tangent axes t1, t2 of a unit normal; zero axes for the zero normal.
std::array<Vector3, 2> tangent_frame(const Vector3& n) {
  const Vector3 h = std::abs(n.x) < 0.7 ? Vector3{1, 0, 0} : Vector3{0, 1, 0};
  const Vector3 t1 = normalized(cross(h, n));
  return {t1, cross(t1, n)};
}

// Distance to the inner side of the wall the ray meets, +inf for a miss.
double inward_hit(const Bvh& bvh, const Vector3& origin, const Vector3& direction, double reach) {
  const RayHit hit = bvh.cast_ray(origin, direction, reach, RaySide::Back);
  return hit.hit ? hit.t : kInfinity;
}

void parallel_over(std::size_t count, const auto& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
                    });
}

double probe_offset(double reach) { return reach * kOffsetShare; }

double inward_ray_thickness_at(const Bvh& bvh, const Vector3& p, const Vector3& n, double reach) {
  if (squared_norm(n) < 0.5) return kInfinity;
  const Vector3 origin = p - probe_offset(reach) * n;
  const auto [t1, t2] = tangent_frame(n);
  std::array<double, 7> hits;
  hits[0] = inward_hit(bvh, origin, -n, reach);
  for (int k = 0; k < 6; ++k) {
    const double theta = 60.0 * k * kDegree;
    const Vector3 d = kSin20 * (std::cos(theta) * t1 + std::sin(theta) * t2) - kCos20 * n;
    hits[1 + k] = inward_hit(bvh, origin, d, reach);
  }
  // The fourth of seven: up to three misses or stray hits leave it alone.
  std::nth_element(hits.begin(), hits.begin() + 3, hits.end(), total_less);
  return hits[3];
}

}  // namespace

double inward_ray_thickness(const Bvh& bvh, const Vector3& position, const Vector3& normal,
                            double reach) {
  return inward_ray_thickness_at(bvh, position, normal, reach);
}

double ring_median(std::span<const double> values, std::span<const std::uint32_t> neighbours,
                   std::uint32_t vertex) {
  TESSIVAR_CHECK(vertex < values.size(), "a vertex number is out of range");
  // Small rings fit on the stack; the pool threads must not allocate per vertex.
  constexpr std::size_t kInline = 32;
  std::array<double, kInline> inline_ring;
  std::vector<double> large_ring;
  const std::size_t count = neighbours.size() + 1;
  double* ring = inline_ring.data();
  if (count > kInline) {
    large_ring.resize(count);
    ring = large_ring.data();
  }
  for (std::size_t i = 0; i < neighbours.size(); ++i) {
    TESSIVAR_CHECK(neighbours[i] < values.size(), "a vertex number is out of range");
    ring[i] = values[neighbours[i]];
  }
  ring[count - 1] = values[vertex];
  std::nth_element(ring, ring + count / 2, ring + count, total_less);
  return ring[count / 2];
}

std::pair<double, double> thin_part_girth(const Bvh& bvh, const Vector3& position,
                                          const Vector3& normal, double thickness, double reach) {
  if (!std::isfinite(thickness)) return {kInfinity, kInfinity};
  const Vector3 centre = position - (thickness / 2) * normal;
  const auto [t1, t2] = tangent_frame(normal);
  double width = kInfinity;
  for (int k = 0; k < 4; ++k) {
    const double theta = 45.0 * k * kDegree;
    const Vector3 d = std::cos(theta) * t1 + std::sin(theta) * t2;
    const double across = inward_hit(bvh, centre, d, reach) + inward_hit(bvh, centre, -d, reach);
    width = std::min(width, across);
  }
  // An ellipse with axes thickness and width: π times the sum of its half-axes.
  return {width, (thickness + width) * std::numbers::pi / 2};
}

ThicknessProfile measure_thickness(const TriMesh& mesh, std::span<const Vector3> normals,
                                   double reach) {
  TESSIVAR_CHECK(normals.size() == mesh.vertex_count(), "one normal per vertex is needed");
  const Bvh bvh = Bvh::from_mesh(mesh);
  const std::size_t n = mesh.vertex_count();
  // Rays from near places cross the same boxes: the vertices are probed in a spatial order.
  const std::vector<std::uint32_t> order = spatial_order(mesh.positions);
  std::vector<double> raw(n);
  parallel_over(n, [&](std::size_t k) {
    const std::uint32_t v = order[k];
    raw[v] = inward_ray_thickness_at(bvh, mesh.positions[v], normals[v], reach);
  });

  const Topology topology = Topology::build(mesh);
  ThicknessProfile profile;
  profile.thickness.resize(n);
  profile.width.resize(n);
  profile.girth.resize(n);
  parallel_over(n, [&](std::size_t v) {
    const auto vertex = static_cast<std::uint32_t>(v);
    profile.thickness[v] = ring_median(raw, topology.neighbours[v], vertex);
  });
  parallel_over(n, [&](std::size_t k) {
    const std::uint32_t v = order[k];
    const auto [width, girth] =
        thin_part_girth(bvh, mesh.positions[v], normals[v], profile.thickness[v], reach);
    profile.width[v] = width;
    profile.girth[v] = girth;
  });
  return profile;
}

double thin_piece_girth(const TriMesh& mesh, double reach) {
  const std::size_t n = mesh.vertex_count();
  Vector3 sum;
  for (const Vector3& p : mesh.positions) sum += p;
  const Vector3 o = sum * (1.0 / static_cast<double>(std::max<std::size_t>(n, 1)));
  double area = 0.0;
  double signed_volume = 0.0;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    area += norm(mesh.area_vector(t));
    const auto [a, b, c] = mesh.triangle_corners(t);
    signed_volume += dot(a - o, cross(b - o, c - o)) / 6;
  }
  const double volume = std::abs(signed_volume);

  // Cheap tests first: long, thin enough for the reach, closed. Every run of the quad-grid
  // methods asks this of its whole input, so the topology is built only for a thin one.
  Vector3 low{kInfinity, kInfinity, kInfinity};
  Vector3 high = -low;
  for (const Vector3& p : mesh.positions) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  if (n == 0 || squared_norm(high - low) * 0.5 <= area) return kInfinity;
  if (!(area > 0.0)) return kInfinity;
  // For a round tube of radius r, 2πV/A = πr.
  if (2 * std::numbers::pi * volume / area >= reach) return kInfinity;
  const Topology topology = Topology::build(mesh);
  if (std::ranges::find(topology.opposite, kNoIndex) != topology.opposite.end()) return kInfinity;

  const Bvh bvh = Bvh::from_mesh(mesh);
  const std::vector<Vector3> normals = vertex_normals(mesh);
  const std::vector<double> areas = vertex_areas(mesh);
  const std::size_t step = std::max<std::size_t>(1, (n + kMostSamples - 1) / kMostSamples);
  const std::size_t count = (n + step - 1) / step;
  struct Sample {
    double thickness = 0.0;
    double area = 0.0;
  };
  std::vector<Sample> samples(count);
  parallel_over(count, [&](std::size_t i) {
    const std::size_t v = i * step;
    samples[i] = {inward_ray_thickness_at(bvh, mesh.positions[v], normals[v], reach), areas[v]};
  });

  std::ranges::stable_sort(samples, total_less, &Sample::thickness);
  double half = 0.0;
  for (const Sample& s : samples) half += s.area;
  half /= 2;
  double running = 0.0;
  double median = kInfinity;
  for (const Sample& s : samples) {
    running += s.area;
    if (running >= half) {
      median = s.thickness;
      break;
    }
  }
  if (!std::isfinite(median)) return kInfinity;
  // Volume over area and thickness: about 0.5 for a plate, 0.25 for a round tube.
  const double g = volume / (area * median);
  if (!(g < 0.35)) return kInfinity;
  // The width of an elliptic tube with this thickness and ratio g (equal to it at g = 0.25).
  return (median + 2 * median * g / (1 - 2 * g)) * std::numbers::pi / 2;
}

}  // namespace tessivar
