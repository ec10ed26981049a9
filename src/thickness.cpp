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
// Points at which a part's girth is measured, whatever the size of its mesh.
constexpr std::size_t kGirthSamples = 1024;
// Samples keep this share of their triangle's sides away from them, so that a neighbour in the
// same plane is never met where the ray starts.
constexpr double kInside = 0.05;
constexpr double kGolden = 0.6180339887498949;
// A part whose area is below this many squares of its girth is short, not thin all along.
constexpr double kLongParts = 2.0;

bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// Tangent axes t1, t2 of a unit normal; zero axes for the zero normal.
std::array<Vector3, 2> tangent_frame(const Vector3& n) {
  const Vector3 h = std::abs(n.x) < 0.7 ? Vector3{1, 0, 0} : Vector3{0, 1, 0};
  const Vector3 t1 = normalized(cross(h, n));
  return {t1, cross(t1, n)};
}

// Distance to the inner side of the wall the ray meets, +inf for a miss.
double inward_hit(const Bvh& bvh, const Vector3& origin, const Vector3& direction, double reach,
                  RaySide side = RaySide::Back) {
  const RayHit hit = bvh.cast_ray(origin, direction, reach, side);
  return hit.hit ? hit.t : kInfinity;
}

// The perimeter of an ellipse with half-axes a and b (Ramanujan's first formula): 2πa for a
// circle, 4a for a flat one, so that a plate's way round is twice its width.
double ellipse_perimeter(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return kInfinity;
  return std::numbers::pi * (3 * (a + b) - std::sqrt((3 * a + b) * (a + 3 * b)));
}

// The way round the part at a point of triangle t (share and spread in [0, 1] place it): its
// thickness straight into the solid, from the point itself with only the triangle left out,
// so that no offset has to fit the scale; then the least width across at half that depth in
// four directions. +inf where a ray meets no wall within the reach.
double girth_at(const Bvh& bvh, const TriMesh& mesh, std::uint32_t t, double share, double spread,
                double inward, RaySide side, double reach) {
  const auto [a, b, c] = mesh.triangle_corners(t);
  const double r = std::sqrt(kInside + (1 - 2 * kInside) * share);
  const double s = kInside + (1 - 2 * kInside) * spread;
  const Vector3 p = (1 - r) * a + (r * (1 - s)) * b + (r * s) * c;
  const Vector3 into = -inward * normalized(mesh.area_vector(t));
  const auto other = [t](std::uint32_t u) { return u != t; };
  const RayHit across = bvh.cast_ray(p, into, reach, side, other);
  if (!across.hit) return kInfinity;
  const Vector3 centre = p + (across.t / 2) * into;
  const auto [t1, t2] = tangent_frame(into);
  double width = kInfinity;
  for (int k = 0; k < 4; ++k) {
    const double theta = 45.0 * k * kDegree;
    const Vector3 d = std::cos(theta) * t1 + std::sin(theta) * t2;
    width = std::min(
        width, inward_hit(bvh, centre, d, reach, side) + inward_hit(bvh, centre, -d, reach, side));
  }
  return ellipse_perimeter(across.t / 2, width / 2);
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
  // Samples spread evenly over the area, each in the triangle that holds its share of the
  // running area sum: the part is judged by its surface, not by the shape of its triangles.
  const std::uint32_t triangle_count = mesh.triangle_count();
  std::vector<double> running(triangle_count + 1, 0.0);
  Vector3 sum;
  for (const Vector3& p : mesh.positions) sum += p;
  const Vector3 o =
      sum * (1.0 / static_cast<double>(std::max<std::size_t>(mesh.vertex_count(), 1)));
  double signed_volume = 0.0;
  for (std::uint32_t t = 0; t < triangle_count; ++t) {
    running[t + 1] = running[t] + norm(mesh.area_vector(t));
    const auto [a, b, c] = mesh.triangle_corners(t);
    signed_volume += dot(a - o, cross(b - o, c - o));
  }
  const double area = running.back();
  if (!(area > 0.0) || !std::isfinite(area) || !(reach > 0.0)) return kInfinity;

  // The solid lies behind the triangles of an outward surface and in front of those of an
  // inward one; an open surface takes the side its triangles turn to.
  const double inward = signed_volume < 0.0 ? -1.0 : 1.0;
  const RaySide side = signed_volume < 0.0 ? RaySide::Front : RaySide::Back;
  const Bvh bvh = Bvh::from_mesh(mesh);
  std::vector<double> girths(kGirthSamples);
  parallel_over(kGirthSamples, [&](std::size_t k) {
    const double at = (static_cast<double>(k) + 0.5) / kGirthSamples * area;
    const auto next = std::upper_bound(running.begin() + 1, running.end(), at);
    const auto t = static_cast<std::uint32_t>(
        std::min<std::ptrdiff_t>(next - running.begin() - 1, triangle_count - 1));
    const double share = (at - running[t]) / (running[t + 1] - running[t]);
    const double spread = std::fmod(static_cast<double>(k) * kGolden, 1.0);
    girths[k] = girth_at(bvh, mesh, t, share, spread, inward, side, reach);
  });
  // The girth that half of the area is thinner than (or as thin as).
  std::nth_element(girths.begin(), girths.begin() + kGirthSamples / 2 - 1, girths.end(),
                   total_less);
  const double girth = girths[kGirthSamples / 2 - 1];
  // A short part is not thin all along: a cube asked for two quads is merely coarse.
  if (!(area >= kLongParts * girth * girth)) return kInfinity;
  return girth;
}

}  // namespace tessivar
