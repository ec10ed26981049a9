/*
 * Finds for each vertex a lattice origin in its tangent plane that agrees with the neighbours'
 * lattices up to whole steps. Random origins are placed on the levels, which are then swept from
 * coarsest to finest, each handing its origins down. In a sweep a vertex matches lattice corners
 * with one neighbour after another, averages the matched points, applies a pin where there is one
 * and steps back close to its own position. Orientations are read but not changed, so they must be
 * solved first.
 */
#include "src/field/position.h"

#include <cmath>
#include <limits>
#include <vector>

#include "src/curvature.h"
#include "src/error.h"
#include "src/field/orientation.h"
#include "src/field/sweep_layout.h"

namespace tessivar {
namespace {

// floor(x) as a 32-bit integer, saturating, NaN giving 0.
std::int32_t floor_i32(double x) {
  const double f = std::floor(x);
  if (std::isnan(f)) return 0;
  // Converting a double outside the 32-bit range to an integer is undefined behaviour, so both
  // ends are caught before the cast, and NaN before them because it fails every comparison.
  if (f <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (f >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

// Signed overflow is undefined, so the addition is done unsigned: the largest value, which
// floor_i32 can return, wraps to the smallest.
std::int32_t wrapping_next(std::int32_t x) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + 1u);
}

// o moved along m onto the tangent plane of p.
Vector3 onto_plane(const Vector3& o, const Vector3& m, const Vector3& p) {
  // Removes the component of o - p along m, which must be a unit vector; a point already on the
  // plane stays put.
  return o - m * dot(m, o - p);
}

// What the lattice matching reads of a vertex, packed so that a sweep touches one record per
// neighbour.
struct LatticeFrame {
  Vector3 p;  // position
  Vector3 n;  // normal
  Vector3 d;  // orientation
  Vector3 q;  // n × d
  Vector3 o;  // lattice origin
};

// The stored part of a LatticeFrame: q is worked out on loading, which keeps the sweep's
// records smaller.
struct StoredFrame {
  Vector3 p;
  Vector3 n;
  Vector3 d;
  Vector3 o;

  LatticeFrame loaded() const { return {p, n, d, cross(n, d), o}; }
};

struct PointConstraint {
  Vector3 point;
  Vector3 direction;
  double weight;
  double direction_weight;
};

// The body of tangent_middle_point, inlined into the sweeps' lattice matching.
[[gnu::always_inline]] inline Vector3 middle_point(const Vector3& p0, const Vector3& n0,
                                                   const Vector3& p1, const Vector3& n1) {
  // Starts from the midpoint and corrects it along both normals toward the line where the planes
  // meet. For p0 = (0,0,0), n0 = (0,0,1), p1 = (1,0,-1), n1 = (1,0,0): c = 0 and a = b = -1, so l0
  // and l1 are about -2 and the midpoint (0.5,0,-0.5) moves to about (1,0,0), which lies on both
  // planes. With equal normals and both points in one plane, a and b are 0 and the plain midpoint
  // remains.
  const double c = dot(n0, n1);
  const double a = dot(n1, p0) - dot(n1, p1);
  const double b = dot(n0, p1) - dot(n0, p0);
  const double r = 1.0 / (1.0 - c * c + 0.0001);
  const double l1 = (a - c * b) * 2.0 * r;
  const double l0 = (b - c * a) * 2.0 * r;
  return (p0 + p1) * 0.5 - (n1 * l1 + n0 * l0) * 0.25;
}

LatticeMatch match_in_frames(const LatticeFrame& v0, const LatticeFrame& v1, double scale,
                             double inverse_scale) {
  const Vector3 x = middle_point(v0.p, v0.n, v1.p, v1.n);
  // Rounding down gives the lower corner of the cell that holds x in each vertex's own lattice;
  // the tables below add the other three corners.
  const std::int32_t i0 = floor_i32(dot(v0.d, x - v0.o) * inverse_scale);
  const std::int32_t j0 = floor_i32(dot(v0.q, x - v0.o) * inverse_scale);
  const std::int32_t i1 = floor_i32(dot(v1.d, x - v1.o) * inverse_scale);
  const std::int32_t j1 = floor_i32(dot(v1.q, x - v1.o) * inverse_scale);
  const std::int32_t first[4][2] = {{i0, j0},
                                    {wrapping_next(i0), j0},
                                    {i0, wrapping_next(j0)},
                                    {wrapping_next(i0), wrapping_next(j0)}};
  const std::int32_t second[4][2] = {{i1, j1},
                                     {wrapping_next(i1), j1},
                                     {i1, wrapping_next(j1)},
                                     {wrapping_next(i1), wrapping_next(j1)}};
  // The 16 distances first, coordinate by coordinate (the compiler can pair them up), then the
  // first smallest in candidate order.
  double x1[4], y1[4], z1[4];
  for (int g = 0; g < 4; ++g) {
    const Vector3 point =
        v1.o + (v1.d * double(second[g][0]) + v1.q * double(second[g][1])) * scale;
    x1[g] = point.x;
    y1[g] = point.y;
    z1[g] = point.z;
  }
  double dist[16];
  for (int f = 0; f < 4; ++f) {
    const Vector3 point = v0.o + (v0.d * double(first[f][0]) + v0.q * double(first[f][1])) * scale;
    for (int g = 0; g < 4; ++g) {
      const double dx = point.x - x1[g], dy = point.y - y1[g], dz = point.z - z1[g];
      // The index packs both corners, f in the quotient and g in the remainder by 4: chosen = 6
      // means first[1] with second[2].
      dist[4 * f + g] = dx * dx + dy * dy + dz * dz;
    }
  }
  int chosen = 0;
  double least = dist[0];
  if (std::isnan(least) || std::isinf(least)) {
    chosen = -1;  // the offsets (0, 0, 0, 0) until a finite distance beats +inf
    least = std::numeric_limits<double>::infinity();
  }
  for (int c = 1; c < 16; ++c) {
    // The strict comparison keeps the earlier candidate on a tie and never lets a NaN distance
    // win.
    if (dist[c] < least) {
      chosen = c;
      least = dist[c];
    }
  }
  if (chosen < 0) return {0, 0, 0, 0, least};
  const LatticeMatch best{first[chosen / 4][0], first[chosen / 4][1], second[chosen % 4][0],
                          second[chosen % 4][1], least};
  return best;
}

}  // namespace

Vector3 tangent_middle_point(const Vector3& p0, const Vector3& n0, const Vector3& p1,
                             const Vector3& n1) {
  return middle_point(p0, n0, p1, n1);
}

LatticeMatch match_lattice_positions(const Vector3& p0, const Vector3& n0, const Vector3& d0,
                                     const Vector3& o0, const Vector3& p1, const Vector3& n1,
                                     const Vector3& d1, const Vector3& o1, double scale,
                                     double inverse_scale) {
  return match_in_frames({p0, n0, d0, cross(n0, d0), o0}, {p1, n1, d1, cross(n1, d1), o1}, scale,
                         inverse_scale);
}

void solve_position_field(Hierarchy& hierarchy, std::uint64_t iterations, SplitMix64& random,
                          double scale, CoarseLevels coarse) {
  for (HierarchyLevel& level : hierarchy.levels) {
    for (std::size_t i = 0; i < level.vertex_count(); ++i) {
      const Vector3& m = level.normals[i];
      const Vector3 t1 = orthogonal_unit_vector(m);
      const Vector3 t2 = cross(m, t1);
      const double u1 = random.next_unit();
      const double u2 = random.next_unit();
      // Subtracting 0.5 centres the offset on the vertex: with scale 2, u1 = 0.75 moves the origin
      // 0.5 along t1. The frame is an arbitrary tangent one, not the orientation.
      level.position_field[i] = level.positions[i] + (t1 * (u1 - 0.5) + t2 * (u2 - 0.5)) * scale;
    }
  }
  smooth_position_levels(hierarchy, random, scale, iterations, coarse);
}

void smooth_position_levels(Hierarchy& hierarchy, SplitMix64& random, double scale,
                            std::uint64_t iterations, CoarseLevels coarse) {
  for (std::size_t l = hierarchy.levels.size(); l-- > 0;) {
    HierarchyLevel& level = hierarchy.levels[l];
    const std::vector<std::uint32_t> order =
        shuffled_order(static_cast<std::uint32_t>(level.vertex_count()), random);
    position_sweep(level, iterations, order, scale);
    // The finest level has no finer one to feed, and leaving here also keeps it from being
    // dropped.
    if (l == 0) break;
    prolong_position(level, hierarchy.levels[l - 1]);
    // Has to follow prolong_position, which still reads this level; the reference level dangles
    // afterwards and is bound anew on the next round.
    if (coarse == CoarseLevels::Drop) hierarchy.levels.pop_back();  // level l is the last
  }
}

void position_sweep(HierarchyLevel& level, std::uint64_t passes,
                    std::span<const std::uint32_t> order, double scale) {
  if (passes == 0 || order.empty()) return;
  const std::size_t n = level.vertex_count();
  for (const std::uint32_t i : order) TESSIVAR_CHECK(i < n, "a sweep visits a missing vertex");
  // The scale is divided by here, so it must not be zero.
  const double inverse = 1.0 / scale;
  const SweepLayout layout = SweepLayout::build(level);
  const SweepWaves waves = SweepWaves::build(layout, layout.slots_of(order));
  std::vector<StoredFrame> frames(n);
  // Point constraints sit on creases only: per slot the number of its pin, kNoIndex for none.
  std::vector<std::uint32_t> pin_of(n, kNoIndex);
  std::vector<PointConstraint> pins;
  const FieldConstraints& constraints = level.constraints;
  for (std::size_t v = 0; v < n; ++v) {
    frames[layout.slot[v]] = {level.positions[v], level.normals[v], level.orientation[v],
                              level.position_field[v]};
  }
  for (std::size_t k = 0; k < constraints.vertices.size(); ++k) {
    const VertexConstraint& wish = constraints.wishes[k];
    if (!(wish.position_weight > 0.0)) continue;
    const std::uint32_t v = constraints.vertices[k];
    TESSIVAR_CHECK(v < n, "a constraint names a missing vertex");
    pin_of[layout.slot[v]] = static_cast<std::uint32_t>(pins.size());
    pins.push_back({wish.position, wish.direction, wish.position_weight, wish.direction_weight});
  }
  for (std::uint64_t pass = 0; pass < passes; ++pass) {
    visit_waves(layout, waves, frames.data(), pin_of.data(), [&](std::uint32_t slot) {
      // A working copy: its origin moves with each neighbour, while the stored one changes once,
      // at the end of the visit. The normal and orientation stay fixed, so q remains valid
      // throughout.
      LatticeFrame self = frames[slot].loaded();
      double gathered = 0.0;
      for (std::uint32_t k = layout.offsets[slot]; k < layout.offsets[slot + 1]; ++k) {
        const LatticeFrame other = frames[layout.neighbours[k]].loaded();
        const double weight = layout.weight(k);
        const LatticeMatch match = match_in_frames(self, other, scale, inverse);
        const Vector3 li = self.o + (self.d * double(match.a0) + self.q * double(match.a1)) * scale;
        const Vector3 lj =
            other.o + (other.d * double(match.b0) + other.q * double(match.b1)) * scale;
        // Running weighted mean of matched points. The first neighbour, met with gathered = 0,
        // sets the origin outright; with weights 1, 1, 2 the second then counts for a half and the
        // third for 2 of 4. Each match starts from the origin as moved so far, so the neighbour
        // order affects the result.
        const Vector3 sum = li * gathered + lj * weight;
        const double total = gathered + weight;
        self.o = onto_plane({sum.x / total, sum.y / total, sum.z / total}, self.n, self.p);
        gathered += weight;
      }
      Vector3 o = self.o;
      if (const std::uint32_t k = pin_of[slot]; k != kNoIndex) {
        const PointConstraint& pin = pins[k];
        const double c = pin.weight;
        // The cap keeps g from exceeding the direction's own length, since a longer g would take
        // away more than the whole component along the crease.
        const double e = std::min(pin.direction_weight, 1.0);
        const Vector3 g = pin.direction * e;
        const Vector3 delta = pin.point - o;
        // For a unit direction, e = 1 removes the pull along the crease entirely, e = 0.5 removes
        // a quarter of it because g enters twice, and e = 0 pulls straight at the point. The
        // weight c then sets how far the origin goes, with c = 1 covering the full remaining
        // distance.
        o = o + (delta - g * dot(g, delta)) * c;
        o = onto_plane(o, self.n, self.p);
      }
      // Ends this vertex's visit only: its previous origin stays in place for the neighbours to
      // read.
      if (!is_finite(o)) return;
      // Whole steps lead to another point of the same lattice, so the field is unchanged while the
      // origin ends within half a step of the vertex on each axis. An offset of 2.6 steps moves it
      // by 3 and leaves -0.4.
      const double alpha = round_half_away_real(dot(self.d, self.p - o) * inverse) * scale;
      const double beta = round_half_away_real(dot(self.q, self.p - o) * inverse) * scale;
      frames[slot].o = o + self.d * alpha + self.q * beta;
    });
  }
  for (std::size_t v = 0; v < n; ++v) level.position_field[v] = frames[layout.slot[v]].o;
}

void prolong_position(const HierarchyLevel& coarse, HierarchyLevel& finer) {
  for (std::size_t k = 0; k < coarse.children.size(); ++k) {
    for (const std::uint32_t f : coarse.children[k]) {
      if (f == kNoIndex) continue;
      TESSIVAR_CHECK(f < finer.vertex_count(), "a child names a missing vertex");
      // Overwrites the child's random origin without a fallback, unlike the orientation, where a
      // projected direction can vanish.
      finer.position_field[f] =
          onto_plane(coarse.position_field[k], finer.normals[f], finer.positions[f]);
    }
  }
}

}  // namespace tessivar
