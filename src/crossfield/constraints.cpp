/*
 * Pairs up 4-fold tangent directions and keeps a sparse set of direction and position wishes for
 * the vertices of one level. Storage is two parallel arrays ordered by vertex index, which lookups
 * and edits search by bisection. The finest level is filled from crease edges; each coarser level
 * is then derived from the one below it, with the quarter-turn match lining up two children's
 * directions before they are added. Both builders visit vertices in ascending order and append, so
 * the arrays come out sorted without a sort.
 */
#include "src/crossfield/constraints.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/error.h"

namespace tessivar {

QuarterTurnMatch match_quarter_turn(const Vector3& a, const Vector3& na, const Vector3& b,
                                    const Vector3& nb) {
  const Vector3 qa = cross(na, a);
  const Vector3 qb = cross(nb, b);
  // Entry i of the two tables is one candidate pair: i >= 2 takes qa instead of a, and an odd i
  // takes qb instead of b. The turn count below decodes the winner the same way.
  const Vector3* firsts[4] = {&a, &a, &qa, &qa};
  const Vector3* seconds[4] = {&b, &qb, &b, &qb};
  int best = 0;
  double best_score = std::fabs(dot(a, b));
  // Nothing compares greater than NaN, so without this a NaN first score would win over usable
  // later pairs.
  if (std::isnan(best_score)) best_score = -std::numeric_limits<double>::infinity();
  for (int i = 1; i < 4; ++i) {
    const double score = std::fabs(dot(*firsts[i], *seconds[i]));
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  QuarterTurnMatch match;
  match.x = *firsts[best];
  match.y = *seconds[best];
  const double product = dot(match.x, match.y);
  match.sign = std::isnan(product) ? product : (std::signbit(product) ? -1.0 : 1.0);
  // With both normals (0,0,1), a = (1,0,0) and b = (0,-1,0), qb is (1,0,0): pair 1 scores 1, pair
  // 2 only ties, and turns is 1. Values run from -1 to 3 and are not reduced modulo 4.
  match.turns = (best == 1 || best == 3 ? 1 : 0) - (best >= 2 ? 1 : 0) + (product < 0.0 ? 2 : 0);
  return match;
}

namespace {

// A NaN weight fails both comparisons and so counts as no wish.
bool holds_a_wish(const VertexConstraint& wish) {
  return wish.direction_weight > 0.0 || wish.position_weight > 0.0;
}

}  // namespace

VertexConstraint FieldConstraints::of(std::uint32_t v) const {
  TESSIVAR_CHECK(v < vertex_count, "a constraint names a missing vertex");
  const auto at = std::lower_bound(vertices.begin(), vertices.end(), v);
  if (at == vertices.end() || *at != v) return {};
  return wishes[static_cast<std::size_t>(at - vertices.begin())];
}

void FieldConstraints::set(std::uint32_t v, const VertexConstraint& wish) {
  TESSIVAR_CHECK(v < vertex_count, "a constraint names a missing vertex");
  const auto at = std::lower_bound(vertices.begin(), vertices.end(), v);
  // The offset is taken before any edit, because inserting into or erasing from vertices can
  // invalidate the iterator. It addresses the same slot in wishes, so both arrays must change
  // together.
  const auto k = at - vertices.begin();
  const bool stored = at != vertices.end() && *at == v;
  if (!holds_a_wish(wish)) {
    if (stored) {
      vertices.erase(at);
      wishes.erase(wishes.begin() + k);
    }
  } else if (stored) {
    wishes[static_cast<std::size_t>(k)] = wish;
  } else {
    vertices.insert(at, v);
    wishes.insert(wishes.begin() + k, wish);
  }
}

FieldConstraints FieldConstraints::unconstrained(std::size_t n) { return {n, {}, {}}; }

FieldConstraints FieldConstraints::from_creases(std::span<const Vector3> positions,
                                                std::span<const Vector3> normals,
                                                std::span<const VertexPair> crease_edges) {
  const std::size_t n = positions.size();
  FieldConstraints constraints = unconstrained(n);
  // Only how many crease neighbours a vertex has and the first two of them matter, so
  // counting in edge order replaces a list per vertex.
  std::vector<std::uint32_t> count(n, 0);
  std::vector<std::array<std::uint32_t, 2>> first_two(n, {kNoIndex, kNoIndex});
  auto add = [&](std::uint32_t v, std::uint32_t other) {
    // The count goes on rising past two although only two neighbours are kept; that is how a
    // junction of three creases is told from a plain crease vertex.
    if (count[v] < 2) first_two[v][count[v]] = other;
    ++count[v];
  };
  for (const auto& [a, b] : crease_edges) {
    TESSIVAR_CHECK(a < n && b < n && a < normals.size() && b < normals.size(),
                   "a crease edge names a missing vertex");
    add(a, b);
    add(b, a);
  }
  for (std::uint32_t v = 0; v < n; ++v) {
    if (count[v] == 0) continue;
    const Vector3& p = positions[v];
    VertexConstraint wish{.position = p, .position_weight = 1.0};
    if (count[v] == 2) {
      const Vector3& pa = positions[first_two[v][0]];
      const Vector3& pb = positions[first_two[v][1]];
      const Vector3& normal = normals[v];
      const Vector3 chord = pb - pa;
      const Vector3 t = normalized(chord - normal * dot(normal, chord));
      const Vector3 u1 = normalized(p - pa);
      const Vector3 u2 = normalized(pb - p);
      // An end, a junction or a sharp turn keeps only its position wish. So does a vertex whose
      // single crease edge is given twice: both neighbours are then the same point, and the two
      // steps are opposite.
      if (dot(u1, u2) > 0.7 && !(t.x == 0.0 && t.y == 0.0 && t.z == 0.0)) {
        wish.direction = t;
        wish.direction_weight = 1.0;
      }
    }
    constraints.vertices.push_back(v);
    constraints.wishes.push_back(wish);
  }
  return constraints;
}

FieldConstraints FieldConstraints::propagate_up(
    const FieldConstraints& fine, std::span<const std::array<std::uint32_t, 2>> children,
    std::span<const Vector3> fine_normals, std::span<const Vector3> coarse_positions,
    std::span<const Vector3> coarse_normals) {
  const std::size_t n = children.size();
  TESSIVAR_CHECK(coarse_positions.size() >= n && coarse_normals.size() >= n,
                 "a coarse vertex has no position or normal");
  FieldConstraints coarse = unconstrained(n);
  if (fine.vertices.empty()) return coarse;
  // Per fine vertex, its stored wishes (kNoIndex for none).
  std::vector<std::uint32_t> entry(fine.size(), kNoIndex);
  // A dense table from fine vertex to stored slot spares a binary search for each child.
  for (std::uint32_t k = 0; k < fine.vertices.size(); ++k) entry[fine.vertices[k]] = k;
  const VertexConstraint none;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t i = children[k][0];
    const std::uint32_t j = children[k][1];
    const bool has_j = j != kNoIndex;
    TESSIVAR_CHECK(i < fine.size() && i < fine_normals.size() &&
                       (!has_j || (j < fine.size() && j < fine_normals.size())),
                   "a child is not a vertex of the finer level");
    const std::uint32_t ei = entry[i];
    const std::uint32_t ej = has_j ? entry[j] : kNoIndex;
    if (ei == kNoIndex && ej == kNoIndex) continue;
    const VertexConstraint& fi = ei == kNoIndex ? none : fine.wishes[ei];
    const VertexConstraint& fj = ej == kNoIndex ? none : fine.wishes[ej];
    const Vector3& big_n = coarse_normals[k];
    VertexConstraint wish;

    const double wi = fi.direction_weight;
    // When just one child has a direction, its weight passes up unhalved; the mean is taken only
    // if both have one, so 1 and 0.5 give 0.75.
    double weight = wi;
    Vector3 v = fi.direction * wi;
    if (has_j && fj.direction_weight > 0.0) {
      const double wj = fj.direction_weight;
      if (wi > 0.0) {
        const QuarterTurnMatch m =
            match_quarter_turn(fi.direction, fine_normals[i], fj.direction, fine_normals[j]);
        // The sign turns y to within a right angle of x, so the two directions reinforce each
        // other instead of cancelling.
        v = m.x * wi + m.y * (m.sign * wj);
        weight = (wi + wj) * 0.5;
      } else {
        v = fj.direction;
        weight = wj;
      }
    }
    const Vector3 projected = normalized(v - big_n * dot(big_n, v));
    // A direction along the coarse normal leaves nothing in the tangent plane and is dropped,
    // while a position wish can still survive.
    if (weight > 0.0 && !(projected.x == 0.0 && projected.y == 0.0 && projected.z == 0.0)) {
      wish.direction = projected;
      wish.direction_weight = weight;
    }

    Vector3 point = fi.position;
    double point_weight = fi.position_weight;
    if (has_j && fj.position_weight > 0.0) {
      const double gi = fi.position_weight;
      const double gj = fj.position_weight;
      if (gi > 0.0) {
        // Points at x = 0 with weight 1 and x = 3 with weight 0.5 meet at 1.5 / 1.5 = 1, and the
        // new weight is 0.75.
        const Vector3 sum = fi.position * gi + fj.position * gj;
        const double total = gi + gj;
        point = {sum.x / total, sum.y / total, sum.z / total};
        point_weight = (gi + gj) * 0.5;
      } else {
        point = fj.position;
        point_weight = gj;
      }
    }
    if (point_weight > 0.0) {
      // Removes the offset from the coarse vertex along its normal, which must have unit length
      // for this to land on the plane. With normal (0,0,1) and the vertex at z = 2, a point at z =
      // 5 moves to z = 2.
      wish.position = point - big_n * dot(big_n, point - coarse_positions[k]);
      wish.position_weight = point_weight;
    }
    // Reached with nothing to store when the only wish was a direction that vanished in the
    // projection.
    if (!holds_a_wish(wish)) continue;
    coarse.vertices.push_back(k);
    coarse.wishes.push_back(wish);
  }
  return coarse;
}

}  // namespace tessivar
