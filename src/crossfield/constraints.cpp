#include "src/crossfield/constraints.h"

#include <cmath>
#include <limits>

#include "src/error.h"

namespace tessivar {

QuarterTurnMatch match_quarter_turn(const Vector3& a, const Vector3& na, const Vector3& b,
                                    const Vector3& nb) {
  const Vector3 qa = cross(na, a);
  const Vector3 qb = cross(nb, b);
  const Vector3* firsts[4] = {&a, &a, &qa, &qa};
  const Vector3* seconds[4] = {&b, &qb, &b, &qb};
  int best = 0;
  double best_score = std::fabs(dot(a, b));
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
  match.turns = (best == 1 || best == 3 ? 1 : 0) - (best >= 2 ? 1 : 0) + (product < 0.0 ? 2 : 0);
  return match;
}

FieldConstraints FieldConstraints::unconstrained(std::size_t n) {
  return {std::vector<Vector3>(n), std::vector<double>(n, 0.0), std::vector<Vector3>(n),
          std::vector<double>(n, 0.0)};
}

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
    if (count[v] < 2) first_two[v][count[v]] = other;
    ++count[v];
  };
  for (const auto& [a, b] : crease_edges) {
    TESSIVAR_CHECK(a < n && b < n && a < normals.size() && b < normals.size(),
                   "a crease edge names a missing vertex");
    add(a, b);
    add(b, a);
  }
  for (std::size_t v = 0; v < n; ++v) {
    if (count[v] == 0) continue;
    const Vector3& p = positions[v];
    constraints.position[v] = p;
    constraints.position_weight[v] = 1.0;
    if (count[v] != 2) continue;
    const Vector3& pa = positions[first_two[v][0]];
    const Vector3& pb = positions[first_two[v][1]];
    const Vector3& normal = normals[v];
    const Vector3 chord = pb - pa;
    const Vector3 t = normalized(chord - normal * dot(normal, chord));
    const Vector3 u1 = normalized(p - pa);
    const Vector3 u2 = normalized(pb - p);
    if (dot(u1, u2) > 0.7 && !(t.x == 0.0 && t.y == 0.0 && t.z == 0.0)) {
      constraints.direction[v] = t;
      constraints.direction_weight[v] = 1.0;
    }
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
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t i = children[k][0];
    const std::uint32_t j = children[k][1];
    const bool has_j = j != kNoIndex;
    TESSIVAR_CHECK(i < fine.size() && i < fine_normals.size() &&
                       (!has_j || (j < fine.size() && j < fine_normals.size())),
                   "a child is not a vertex of the finer level");
    const Vector3& big_n = coarse_normals[k];
    const double wi = fine.direction_weight[i];
    double weight = wi;
    Vector3 v = fine.direction[i] * wi;
    if (has_j && fine.direction_weight[j] > 0.0) {
      const double wj = fine.direction_weight[j];
      if (wi > 0.0) {
        const QuarterTurnMatch m = match_quarter_turn(fine.direction[i], fine_normals[i],
                                                      fine.direction[j], fine_normals[j]);
        v = m.x * wi + m.y * (m.sign * wj);
        weight = (wi + wj) * 0.5;
      } else {
        v = fine.direction[j];
        weight = wj;
      }
    }
    const Vector3 projected = normalized(v - big_n * dot(big_n, v));
    if (weight > 0.0 && !(projected.x == 0.0 && projected.y == 0.0 && projected.z == 0.0)) {
      coarse.direction[k] = projected;
      coarse.direction_weight[k] = weight;
    }

    Vector3 point = fine.position[i];
    double point_weight = fine.position_weight[i];
    if (has_j && fine.position_weight[j] > 0.0) {
      const double gi = fine.position_weight[i];
      const double gj = fine.position_weight[j];
      if (gi > 0.0) {
        const Vector3 sum = fine.position[i] * gi + fine.position[j] * gj;
        const double total = gi + gj;
        point = {sum.x / total, sum.y / total, sum.z / total};
        point_weight = (gi + gj) * 0.5;
      } else {
        point = fine.position[j];
        point_weight = gj;
      }
    }
    if (point_weight > 0.0) {
      coarse.position[k] = point - big_n * dot(big_n, point - coarse_positions[k]);
      coarse.position_weight[k] = point_weight;
    }
  }
  return coarse;
}

}  // namespace tessivar
