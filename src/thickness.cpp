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
// Six times the signed volume of a closed sphere is 0.56 times its area to the power 3/2; a
// piece below this share of that measure is taken as flat.
constexpr double kFlatPieceShare = 1e-9;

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

// Directions from w round to w again in the plane of a section, one every 22.5 degrees: the
// first, the fourth and every fourth after meet the plane's axes.
constexpr int kSectionRays = 16;
// Walls that turn by more than 40 degrees meet at a corner.
constexpr double kCornerCos = 0.766044443118978;
// Walls whose lines in the section turn by less than this (a sine) are taken as one.
constexpr double kParallelWalls = 1e-6;

double cross2(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// A point of a section, in the plane's axes from the centre, and the normal of the wall there.
struct SectionHit {
  double x = 0.0, y = 0.0;
  double nx = 0.0, ny = 0.0;
};

// The length of the section's edge between two neighbouring hits, p before q counter-clockwise:
// the chord, or the two walls up to the corner where their lines meet when that corner lies
// between the rays and beyond the chord, so that a box's corners are not cut off.
double section_edge(const SectionHit& p, const SectionHit& q) {
  const double chord = std::hypot(q.x - p.x, q.y - p.y);
  const double ux = -p.ny, uy = p.nx;  // the walls' lines in the plane
  const double vx = -q.ny, vy = q.nx;
  const double turn = cross2(ux, uy, vx, vy);
  if (!(std::abs(turn) > kParallelWalls * std::hypot(ux, uy) * std::hypot(vx, vy))) return chord;
  const double along = cross2(q.x - p.x, q.y - p.y, vx, vy) / turn;
  const double cx = p.x + along * ux, cy = p.y + along * uy;
  const bool between = cross2(p.x, p.y, cx, cy) >= 0.0 && cross2(cx, cy, q.x, q.y) >= 0.0;
  const bool beyond = cross2(q.x - p.x, q.y - p.y, cx - p.x, cy - p.y) <= 0.0;
  if (!between || !beyond) return chord;
  const double corner = std::hypot(cx - p.x, cy - p.y) + std::hypot(q.x - cx, q.y - cy);
  if (!std::isfinite(corner)) return chord;
  // Walls that turn less than a corner's are a round wall cut by facets: the chord falls short
  // of its arc by a third of what the path to the corner overshoots, so that their weighted
  // mean follows a round section closely.
  const double turn_cos = (ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy));
  return turn_cos < kCornerCos ? corner : (2 * chord + corner) / 3;
}

// A triangle from its widest corner: sides and normal keep their precision on needles.
struct AnchoredTriangle {
  Vector3 corner;
  Vector3 first_side;
  Vector3 second_side;
};

AnchoredTriangle anchored(const TriMesh& mesh, std::uint32_t t) {
  const TriangleCorners corners = mesh.triangle_corners(t);
  const int k = widest_corner(corners);
  const Vector3& a = corners[k];
  return {a, corners[(k + 1) % 3] - a, corners[(k + 2) % 3] - a};
}

// Which side of the triangles the solid lies on: behind those of an outward surface, in front
// of those of an inward one; an open surface takes the side its triangles turn to. inward
// turns a triangle's normal to point into the solid; side is the side of a wall's triangles a
// ray from inside meets.
struct SolidSide {
  double inward = 1.0;
  RaySide side = RaySide::Back;
};

// A piece counts as facing inward when its signed volume is below -least_share times its area
// to the power 3/2.
SolidSide solid_side(const TriMesh& mesh, double least_share = 0.0) {
  const std::uint32_t triangle_count = mesh.triangle_count();
  std::vector<Vector3> doubled(triangle_count);  // twice the area vector, from the widest corner
  Vector3 anchors;
  double area = 0.0;
  for (std::uint32_t t = 0; t < triangle_count; ++t) {
    const AnchoredTriangle tri = anchored(mesh, t);
    doubled[t] = cross(tri.first_side, tri.second_side);
    const double twice = norm(doubled[t]);
    area += twice / 2;
    anchors += twice * tri.corner;
  }
  // The signed volume about the area-weighted mean of the widest corners: each triangle's term
  // is its corner's offset times its area vector, and along a needle both stay near the thick
  // end instead of meeting far-apart lengths that cancel.
  const Vector3 o = anchors * (1.0 / (2 * area));
  double signed_volume = 0.0;
  for (std::uint32_t t = 0; t < triangle_count; ++t) {
    signed_volume += dot(anchored(mesh, t).corner - o, doubled[t]);
  }
  // Divided by the area, so that far-out parts compare without overflow.
  if (signed_volume < 0.0 && !(-signed_volume / area <= least_share * std::sqrt(area))) {
    return {-1.0, RaySide::Front};
  }
  return {};
}

// solid_side of the piece (the triangles joined through shared vertices) of each vertex: a
// part turned inside out beside an outward one is measured as it faces. A piece that encloses
// next to nothing for its area (a scrap folded flat, whose sign is rounding) keeps the side its
// triangles face; a plate a millionth as thick as it is wide still has a side.
std::vector<SolidSide> solid_sides_of_vertices(const TriMesh& mesh) {
  std::vector<SolidSide> sides(mesh.vertex_count());
  for (const MappedMesh& piece : mesh.split_into_pieces()) {
    const SolidSide side = solid_side(piece.mesh, kFlatPieceShare);
    for (const std::uint32_t v : piece.source_vertices) sides[v] = side;
  }
  return sides;
}

// What the samples of a part read: its index, the unit normal of every triangle, the side
// facing the solid and the reach.
struct GirthProbe {
  const TriMesh& mesh;
  const Bvh& bvh;
  std::span<const Vector3> normals;
  double inward;
  RaySide side;
  double reach;
};

// The way round the part at a point of triangle t (share and spread in [0, 1] place it): its
// depth straight into the solid, from the point itself with only the triangle left out, so
// that no offset has to fit the scale; the least width across at half that depth in four
// directions; then the section in the plane of that width and the depth, traced by rays from
// there. Round, square and flat sections alike measure their perimeter. +inf where a ray meets
// no wall within the reach.
double girth_at(const GirthProbe& probe, std::uint32_t t, double share, double spread) {
  const AnchoredTriangle tri = anchored(probe.mesh, t);
  const double r = std::sqrt(kInside + (1 - 2 * kInside) * share);
  const double s = kInside + (1 - 2 * kInside) * spread;
  const Vector3 p = tri.corner + (r * (1 - s)) * tri.first_side + (r * s) * tri.second_side;
  const Vector3 into = -probe.inward * probe.normals[t];
  const auto other = [t](std::uint32_t u) { return u != t; };
  const RayHit across = probe.bvh.cast_ray(p, into, probe.reach, probe.side, other);
  if (!across.hit) return kInfinity;
  const Vector3 centre = p + (across.t / 2) * into;
  const auto [t1, t2] = tangent_frame(into);
  const auto cast = [&](const Vector3& d) {
    return probe.bvh.cast_ray(centre, d, probe.reach, probe.side);
  };
  double width = kInfinity;
  Vector3 w;
  std::array<RayHit, 2> ends;
  for (int k = 0; k < 4; ++k) {
    const double theta = 45.0 * k * kDegree;
    const Vector3 d = std::cos(theta) * t1 + std::sin(theta) * t2;
    const RayHit ahead = cast(d);
    const RayHit behind = cast(-d);
    if (!ahead.hit || !behind.hit || !(ahead.t + behind.t < width)) continue;
    width = ahead.t + behind.t;
    w = d;
    ends = {ahead, behind};
  }
  if (!std::isfinite(width)) return kInfinity;

  std::array<SectionHit, kSectionRays> section;
  for (int k = 0; k < kSectionRays; ++k) {
    const double theta = 360.0 / kSectionRays * k * kDegree;
    const double cos_theta = std::cos(theta);
    const double sin_theta = std::sin(theta);
    const RayHit hit = k == 0                   ? ends[0]
                       : k == kSectionRays / 2 ? ends[1]
                                               : cast(cos_theta * w + sin_theta * into);
    if (!hit.hit) return kInfinity;
    const Vector3& n = probe.normals[hit.triangle];
    section[k] = {hit.t * cos_theta, hit.t * sin_theta, dot(n, w), dot(n, into)};
  }
  double perimeter = 0.0;
  for (int k = 0; k < kSectionRays; ++k) {
    perimeter += section_edge(section[k], section[(k + 1) % kSectionRays]);
  }
  return perimeter;
}

void parallel_over(std::size_t count, const auto& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
                    });
}

double probe_offset(double reach) { return reach * kOffsetShare; }

// side: the side of the triangles that faces the solid's inside (SolidSide).
double inward_ray_thickness_at(const Bvh& bvh, const Vector3& p, const Vector3& n, double reach,
                               RaySide side = RaySide::Back) {
  if (squared_norm(n) < 0.5) return kInfinity;
  const Vector3 origin = p - probe_offset(reach) * n;
  const auto [t1, t2] = tangent_frame(n);
  std::array<double, 7> hits;
  hits[0] = inward_hit(bvh, origin, -n, reach, side);
  for (int k = 0; k < 6; ++k) {
    const double theta = 60.0 * k * kDegree;
    const Vector3 d = kSin20 * (std::cos(theta) * t1 + std::sin(theta) * t2) - kCos20 * n;
    hits[1 + k] = inward_hit(bvh, origin, d, reach, side);
  }
  // The fourth of seven: up to three misses or stray hits leave it alone.
  std::nth_element(hits.begin(), hits.begin() + 3, hits.end(), total_less);
  return hits[3];
}

std::pair<double, double> girth_across(const Bvh& bvh, const Vector3& position,
                                       const Vector3& normal, double thickness, double reach,
                                       RaySide side) {
  if (!std::isfinite(thickness)) return {kInfinity, kInfinity};
  const Vector3 centre = position - (thickness / 2) * normal;
  const auto [t1, t2] = tangent_frame(normal);
  double width = kInfinity;
  for (int k = 0; k < 4; ++k) {
    const double theta = 45.0 * k * kDegree;
    const Vector3 d = std::cos(theta) * t1 + std::sin(theta) * t2;
    const double across =
        inward_hit(bvh, centre, d, reach, side) + inward_hit(bvh, centre, -d, reach, side);
    width = std::min(width, across);
  }
  // An ellipse with axes thickness and width: π times the sum of its half-axes.
  return {width, (thickness + width) * std::numbers::pi / 2};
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
  return girth_across(bvh, position, normal, thickness, reach, RaySide::Back);
}

ThicknessProfile measure_thickness(const TriMesh& mesh, std::span<const Vector3> normals,
                                   double reach) {
  TESSIVAR_CHECK(normals.size() == mesh.vertex_count(), "one normal per vertex is needed");
  const Bvh bvh = Bvh::from_mesh(mesh);
  const std::size_t n = mesh.vertex_count();
  // A part whose triangles face into the solid is probed as its outward twin: its normals
  // turned, and walls met from their front.
  const std::vector<SolidSide> solid = solid_sides_of_vertices(mesh);
  const auto out_of_solid = [&](std::uint32_t v) { return solid[v].inward * normals[v]; };
  // Rays from near places cross the same boxes: the vertices are probed in a spatial order.
  const std::vector<std::uint32_t> order = spatial_order(mesh.positions);
  std::vector<double> raw(n);
  parallel_over(n, [&](std::size_t k) {
    const std::uint32_t v = order[k];
    raw[v] = inward_ray_thickness_at(bvh, mesh.positions[v], out_of_solid(v), reach, solid[v].side);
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
    const auto [width, girth] = girth_across(bvh, mesh.positions[v], out_of_solid(v),
                                             profile.thickness[v], reach, solid[v].side);
    profile.width[v] = width;
    profile.girth[v] = girth;
  });
  return profile;
}

namespace {

// Parts whose largest coordinate is beyond 2^kFarExponent (or below its inverse) are measured
// at a power-of-two scale, exactly, with that coordinate near 2^kFarExponent: volumes, the
// cubes of lengths, stay finite up to the largest double.
constexpr int kFarExponent = 300;
// Where a long needle's shortest sides are placed, and the highest its largest coordinate goes.
constexpr int kSmallestSideExponent = -490;
constexpr int kHighestExponent = 530;

double measured_girth(const TriMesh& mesh, double reach, double share) {
  // Samples spread evenly over the area, each in the triangle that holds its share of the
  // running area sum: the part is judged by its surface, not by the shape of its triangles.
  const std::uint32_t triangle_count = mesh.triangle_count();
  std::vector<double> running(triangle_count + 1, 0.0);
  std::vector<Vector3> normals(triangle_count);
  for (std::uint32_t t = 0; t < triangle_count; ++t) {
    const AnchoredTriangle tri = anchored(mesh, t);
    const Vector3 doubled = cross(tri.first_side, tri.second_side);
    running[t + 1] = running[t] + norm(doubled) / 2;
    normals[t] = normalized(doubled);
  }
  const double area = running.back();
  if (!(area > 0.0) || !std::isfinite(area) || !(reach > 0.0)) return kInfinity;
  const SolidSide solid = solid_side(mesh);
  const Bvh bvh = Bvh::from_mesh(mesh);
  const GirthProbe probe{mesh, bvh, normals, solid.inward, solid.side, reach};
  std::vector<double> girths(kGirthSamples);
  parallel_over(kGirthSamples, [&](std::size_t k) {
    const double at = (static_cast<double>(k) + 0.5) / kGirthSamples * area;
    const auto next = std::upper_bound(running.begin() + 1, running.end(), at);
    const auto t = static_cast<std::uint32_t>(
        std::min<std::ptrdiff_t>(next - running.begin() - 1, triangle_count - 1));
    const double within = (at - running[t]) / (running[t + 1] - running[t]);
    const double spread = std::fmod(static_cast<double>(k) * kGolden, 1.0);
    girths[k] = girth_at(probe, t, within, spread);
  });
  // The girth that the share of the area is thinner than (or as thin as).
  const auto rank = static_cast<std::size_t>(
      std::clamp(std::ceil(share * kGirthSamples), 1.0, static_cast<double>(kGirthSamples)));
  std::nth_element(girths.begin(), girths.begin() + (rank - 1), girths.end(), total_less);
  const double girth = girths[rank - 1];
  // A short part is not thin all along: a cube asked for two quads is merely coarse.
  if (!(area >= kLongParts * girth * girth)) return kInfinity;
  return girth;
}

}  // namespace

double thin_piece_girth(const TriMesh& mesh, double reach) {
  return thin_piece_girth(mesh, reach, 0.5);
}

double thin_piece_girth(const TriMesh& mesh, double reach, double share) {
  TESSIVAR_CHECK(share > 0.0 && share <= 1.0, "a share of the area is out of range");
  double largest = 0.0;
  for (const Vector3& p : mesh.positions) {
    largest = std::max({largest, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
  }
  if (!(largest > 0.0) || !std::isfinite(largest)) return measured_girth(mesh, reach, share);
  const int exponent = std::ilogb(largest);
  if (std::abs(exponent) <= kFarExponent) return measured_girth(mesh, reach, share);
  // A needle far longer than thick is placed higher, so that the products of its short sides
  // stay above the smallest doubles; the products of its long sides with its short ones stay
  // finite.
  double shortest = kInfinity;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    const TriangleCorners c = mesh.triangle_corners(t);
    for (int k = 0; k < 3; ++k) {
      const Vector3 side = c[(k + 1) % 3] - c[k];
      const double extent = std::max({std::abs(side.x), std::abs(side.y), std::abs(side.z)});
      if (extent > 0.0 && extent < shortest) shortest = extent;
    }
  }
  const int range = std::isfinite(shortest) ? exponent - std::ilogb(shortest) : 0;
  const int target = std::clamp(range + kSmallestSideExponent, kFarExponent, kHighestExponent);
  const int shift = target - exponent;
  TriMesh scaled = mesh;
  for (Vector3& p : scaled.positions) {
    p = {std::ldexp(p.x, shift), std::ldexp(p.y, shift), std::ldexp(p.z, shift)};
  }
  return std::ldexp(measured_girth(scaled, std::ldexp(reach, shift), share), -shift);
}

}  // namespace tessivar
