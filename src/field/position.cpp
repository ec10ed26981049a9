#include "src/field/position.h"

#include <cmath>
#include <limits>
#include <vector>

#include "src/curvature.h"
#include "src/error.h"
#include "src/field/orientation.h"

namespace tessivar {
namespace {

// floor(x) as a 32-bit integer, saturating, NaN giving 0.
std::int32_t floor_i32(double x) {
  const double f = std::floor(x);
  if (std::isnan(f)) return 0;
  if (f <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (f >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

std::int32_t wrapping_next(std::int32_t x) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + 1u);
}

// o moved along m onto the tangent plane of p.
Vector3 onto_plane(const Vector3& o, const Vector3& m, const Vector3& p) {
  return o - m * dot(m, o - p);
}

}  // namespace

Vector3 tangent_middle_point(const Vector3& p0, const Vector3& n0, const Vector3& p1,
                             const Vector3& n1) {
  const double c = dot(n0, n1);
  const double a = dot(n1, p0) - dot(n1, p1);
  const double b = dot(n0, p1) - dot(n0, p0);
  const double r = 1.0 / (1.0 - c * c + 0.0001);
  const double l1 = (a - c * b) * 2.0 * r;
  const double l0 = (b - c * a) * 2.0 * r;
  return (p0 + p1) * 0.5 - (n1 * l1 + n0 * l0) * 0.25;
}

LatticeMatch match_lattice_positions(const Vector3& p0, const Vector3& n0, const Vector3& d0,
                                     const Vector3& o0, const Vector3& p1, const Vector3& n1,
                                     const Vector3& d1, const Vector3& o1, double scale,
                                     double inverse_scale) {
  const Vector3 x = tangent_middle_point(p0, n0, p1, n1);
  const Vector3 q0 = cross(n0, d0);
  const Vector3 q1 = cross(n1, d1);
  const std::int32_t i0 = floor_i32(dot(d0, x - o0) * inverse_scale);
  const std::int32_t j0 = floor_i32(dot(q0, x - o0) * inverse_scale);
  const std::int32_t i1 = floor_i32(dot(d1, x - o1) * inverse_scale);
  const std::int32_t j1 = floor_i32(dot(q1, x - o1) * inverse_scale);
  const std::int32_t first[4][2] = {{i0, j0},
                                    {wrapping_next(i0), j0},
                                    {i0, wrapping_next(j0)},
                                    {wrapping_next(i0), wrapping_next(j0)}};
  const std::int32_t second[4][2] = {{i1, j1},
                                     {wrapping_next(i1), j1},
                                     {i1, wrapping_next(j1)},
                                     {wrapping_next(i1), wrapping_next(j1)}};
  LatticeMatch best;
  bool started = false;
  for (const auto& f : first) {
    const Vector3 point0 = o0 + (d0 * double(f[0]) + q0 * double(f[1])) * scale;
    for (const auto& g : second) {
      const Vector3 point1 = o1 + (d1 * double(g[0]) + q1 * double(g[1])) * scale;
      const double dist = squared_norm(point0 - point1);
      if (!started) {
        started = true;
        best = std::isnan(dist) || std::isinf(dist)
                   ? LatticeMatch{0, 0, 0, 0, std::numeric_limits<double>::infinity()}
                   : LatticeMatch{f[0], f[1], g[0], g[1], dist};
      } else if (dist < best.squared_distance) {
        best = {f[0], f[1], g[0], g[1], dist};
      }
    }
  }
  return best;
}

void solve_position_field(Hierarchy& hierarchy, std::uint64_t iterations, SplitMix64& random,
                          double scale) {
  for (HierarchyLevel& level : hierarchy.levels) {
    for (std::size_t i = 0; i < level.vertex_count(); ++i) {
      const Vector3& m = level.normals[i];
      const Vector3 t1 = orthogonal_unit_vector(m);
      const Vector3 t2 = cross(m, t1);
      const double u1 = random.next_unit();
      const double u2 = random.next_unit();
      level.position_field[i] = level.positions[i] + (t1 * (u1 - 0.5) + t2 * (u2 - 0.5)) * scale;
    }
  }
  smooth_position_levels(hierarchy, random, scale, iterations);
}

void smooth_position_levels(Hierarchy& hierarchy, SplitMix64& random, double scale,
                            std::uint64_t iterations) {
  for (std::size_t l = hierarchy.levels.size(); l-- > 0;) {
    HierarchyLevel& level = hierarchy.levels[l];
    const std::vector<std::uint32_t> order =
        shuffled_order(static_cast<std::uint32_t>(level.vertex_count()), random);
    position_sweep(level, iterations, order, scale);
    if (l > 0) prolong_position(level, hierarchy.levels[l - 1]);
  }
}

void position_sweep(HierarchyLevel& level, std::uint64_t passes,
                    std::span<const std::uint32_t> order, double scale) {
  if (passes == 0 || order.empty()) return;
  const std::size_t n = level.vertex_count();
  for (const std::uint32_t i : order) TESSIVAR_CHECK(i < n, "a sweep visits a missing vertex");
  const double inverse = 1.0 / scale;
  const std::vector<Vector3>& positions = level.positions;
  const std::vector<Vector3>& normals = level.normals;
  const std::vector<Vector3>& orientation = level.orientation;
  std::vector<Vector3>& origins = level.position_field;
  const FieldConstraints& constraints = level.constraints;
  for (std::uint64_t pass = 0; pass < passes; ++pass) {
    for (const std::uint32_t i : order) {
      const Vector3 p = positions[i];
      const Vector3 m = normals[i];
      const Vector3 d = orientation[i];
      const Vector3 q = cross(m, d);
      Vector3 o = origins[i];
      double gathered = 0.0;
      for (const WeightedEntry& e : level.adjacency[i]) {
        const std::uint32_t j = e.neighbour;
        const Vector3 dj = orientation[j];
        const Vector3 qj = cross(normals[j], dj);
        const Vector3 oj = origins[j];
        const LatticeMatch match =
            match_lattice_positions(p, m, d, o, positions[j], normals[j], dj, oj, scale, inverse);
        const Vector3 li = o + (d * double(match.a0) + q * double(match.a1)) * scale;
        const Vector3 lj = oj + (dj * double(match.b0) + qj * double(match.b1)) * scale;
        const Vector3 sum = li * gathered + lj * e.weight;
        const double total = gathered + e.weight;
        o = onto_plane({sum.x / total, sum.y / total, sum.z / total}, m, p);
        gathered += e.weight;
      }
      const double c = constraints.position_weight[i];
      if (c > 0.0) {
        const double e = std::min(constraints.direction_weight[i], 1.0);
        const Vector3 g = constraints.direction[i] * e;
        const Vector3 delta = constraints.position[i] - o;
        o = o + (delta - g * dot(g, delta)) * c;
        o = onto_plane(o, m, p);
      }
      if (!is_finite(o)) continue;
      const double alpha = round_half_away_real(dot(d, p - o) * inverse) * scale;
      const double beta = round_half_away_real(dot(q, p - o) * inverse) * scale;
      origins[i] = o + d * alpha + q * beta;
    }
  }
}

void prolong_position(const HierarchyLevel& coarse, HierarchyLevel& finer) {
  for (std::size_t k = 0; k < coarse.children.size(); ++k) {
    for (const std::uint32_t f : coarse.children[k]) {
      if (f == kNoIndex) continue;
      TESSIVAR_CHECK(f < finer.vertex_count(), "a child names a missing vertex");
      finer.position_field[f] =
          onto_plane(coarse.position_field[k], finer.normals[f], finer.positions[f]);
    }
  }
}

}  // namespace tessivar
