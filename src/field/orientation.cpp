/*
 * Smooths a 4-fold direction field over a vertex hierarchy and finds the triangles round which it
 * turns. The solve gives the levels random tangent directions, then walks from the coarsest to the
 * finest, sweeping each and projecting the result onto its children as their new start. A sweep
 * copies the level into slot order, updates directions in place and copies them back at the end.
 * One random generator serves the starts and then the shuffles, so the order of draws is part of
 * the result.
 */
#include "src/field/orientation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "src/crossfield/constraints.h"
#include "src/curvature.h"
#include "src/error.h"
#include "src/field/sweep_layout.h"

namespace tessivar {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// v projected onto the plane of unit normal m.
Vector3 in_plane(const Vector3& v, const Vector3& m) { return v - m * dot(m, v); }

}  // namespace

std::vector<std::uint32_t> shuffled_order(std::uint32_t count, SplitMix64& random) {
  std::vector<std::uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  random.shuffle(order);
  return order;
}

void solve_orientation_field(Hierarchy& hierarchy, std::uint64_t iterations, SplitMix64& random) {
  for (HierarchyLevel& level : hierarchy.levels) {
    const std::size_t n = std::min(level.orientation.size(), level.normals.size());
    for (std::size_t i = 0; i < n; ++i) {
      const Vector3& m = level.normals[i];
      const Vector3 t1 = orthogonal_unit_vector(m);
      const Vector3 t2 = cross(m, t1);
      const double theta = random.next_unit() * kTwoPi;
      level.orientation[i] = t1 * std::cos(theta) + t2 * std::sin(theta);
    }
  }
  smooth_orientation_levels(hierarchy, random, iterations);
}

void smooth_orientation_levels(Hierarchy& hierarchy, SplitMix64& random, std::uint64_t iterations) {
  for (std::size_t l = hierarchy.levels.size(); l-- > 0;) {
    HierarchyLevel& level = hierarchy.levels[l];
    const std::vector<std::uint32_t> order =
        shuffled_order(static_cast<std::uint32_t>(level.vertex_count()), random);
    orientation_sweep(level, iterations, order);
    // Replaces the finer level's random start for each child whose projection does not vanish, so
    // it has to come after this level's sweep and before the finer one.
    if (l > 0) prolong_orientation(level, hierarchy.levels[l - 1]);
  }
}

void orientation_sweep(HierarchyLevel& level, std::uint64_t passes,
                       std::span<const std::uint32_t> order) {
  if (passes == 0 || order.empty()) return;
  const std::size_t n = level.vertex_count();
  for (const std::uint32_t i : order) TESSIVAR_CHECK(i < n, "a sweep visits a missing vertex");
  const SweepLayout layout = SweepLayout::build(level);
  struct Oriented {
    Vector3 normal;
    Vector3 direction;
  };
  struct Wanted {
    Vector3 direction;  // of the constraint
    double weight;
  };
  const SweepWaves waves = SweepWaves::build(layout, layout.slots_of(order));
  // Indexed by slot, not by vertex: layout.slot translates on the way in and again on the way out.
  std::vector<Oriented> nodes(n);
  // Direction constraints sit on creases only: per slot the number of its wish, kNoIndex for
  // none.
  std::vector<std::uint32_t> wish_of(n, kNoIndex);
  std::vector<Wanted> wishes;
  for (std::size_t v = 0; v < n; ++v)
    nodes[layout.slot[v]] = {level.normals[v], level.orientation[v]};
  const FieldConstraints& constraints = level.constraints;
  for (std::size_t k = 0; k < constraints.vertices.size(); ++k) {
    const VertexConstraint& wish = constraints.wishes[k];
    // Written as a negation so that a NaN weight is skipped along with zero and negative ones.
    if (!(wish.direction_weight > 0.0)) continue;
    const std::uint32_t v = constraints.vertices[k];
    TESSIVAR_CHECK(v < n, "a constraint names a missing vertex");
    wish_of[layout.slot[v]] = static_cast<std::uint32_t>(wishes.size());
    wishes.push_back({wish.direction, wish.direction_weight});
  }
  for (std::uint64_t pass = 0; pass < passes; ++pass) {
    visit_waves(layout, waves, nodes.data(), wish_of.data(), [&](std::uint32_t slot) {
      const Vector3 m = nodes[slot].normal;
      Vector3 d = nodes[slot].direction;
      // Sum of the neighbour weights met so far. At 0 the first neighbour's term stands alone, so
      // the old d counts just through the choice of quarter turn. With weights 1, 1, 2 the second
      // neighbour is blended 1 against 1 and the third 2 against 2.
      double gathered = 0.0;
      for (std::uint32_t k = layout.offsets[slot]; k < layout.offsets[slot + 1]; ++k) {
        const Oriented& other = nodes[layout.neighbours[k]];
        const double weight = layout.weight(k);
        const QuarterTurnMatch match = match_quarter_turn(d, m, other.direction, other.normal);
        const Vector3 v = in_plane(match.x * gathered + match.y * (match.sign * weight), m);
        const Vector3 unit = normalized(v);
        // A zero vector gives no direction to follow, so d stays as it was, though the neighbour's
        // weight is still added below.
        if (unit != Vector3{}) d = unit;
        gathered += weight;
      }
      if (const std::uint32_t k = wish_of[slot]; k != kNoIndex) {
        const double c = wishes[k].weight;
        // The constraint brings no normal of its own, so the vertex normal m serves for both
        // sides.
        const QuarterTurnMatch match = match_quarter_turn(d, m, wishes[k].direction, m);
        // Blends c against 1 - c: c = 0.25 keeps three quarters of the smoothed direction, c = 1
        // takes the constraint's direction alone.
        const Vector3 unit =
            normalized(in_plane(match.y * (match.sign * c) + match.x * (1.0 - c), m));
        if (unit != Vector3{}) d = unit;
      }
      nodes[slot].direction = d;
    });
  }
  for (std::size_t v = 0; v < n; ++v) level.orientation[v] = nodes[layout.slot[v]].direction;
}

void prolong_orientation(const HierarchyLevel& coarse, HierarchyLevel& finer) {
  for (std::size_t k = 0; k < coarse.children.size(); ++k) {
    for (const std::uint32_t f : coarse.children[k]) {
      if (f == kNoIndex) continue;
      TESSIVAR_CHECK(f < finer.vertex_count(), "a child names a missing vertex");
      const Vector3 unit = normalized(in_plane(coarse.orientation[k], finer.normals[f]));
      if (unit != Vector3{}) finer.orientation[f] = unit;
    }
  }
}

std::vector<OrientationSingularity> find_orientation_singularities(
    const TriMesh& mesh, std::span<const Vector3> normals, std::span<const Vector3> orientation) {
  std::vector<OrientationSingularity> out;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    const Triangle& v = mesh.triangles[t];
    for (const std::uint32_t x : v)
      TESSIVAR_CHECK(x < normals.size() && x < orientation.size(),
                     "a triangle names a vertex without a direction");
    std::int32_t turns = 0;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = v[k], b = v[(k + 1) % 3];
      turns += match_quarter_turn(orientation[a], normals[a], orientation[b], normals[b]).turns;
    }
    // A C++ remainder keeps the sign of the dividend, so 4 is added before the second %: turns =
    // -1 gives 3 and index -1, turns = 5 gives 1 and index +1. Sums of 0 or 2 mod 4 are not
    // reported.
    const std::int32_t r = ((turns % 4) + 4) % 4;
    if (r == 1) out.push_back({t, 1});
    if (r == 3) out.push_back({t, -1});
  }
  return out;
}

}  // namespace tessivar
