// Per-vertex wishes of the direction and position fields along crease edges, and the rule by
// which two 4-fold directions are compared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// Two tangent directions made to agree as 4-fold directions: x is a or its quarter turn
// qa = na × a, y is b or qb = nb × b, chosen so that |x · y| is largest.
struct QuarterTurnMatch {
  Vector3 x;
  Vector3 y;
  // The sign of x · y: -1 for a negative product or -0, +1 for a positive one or +0, NaN for
  // NaN. sign × y is the representative of b's cross that best agrees with x.
  double sign = 1.0;
  // Quarter turns from a's cross to b's: [y is qb] − [x is qa] + 2 [x · y < 0].
  std::int32_t turns = 0;
};

// Scores |a·b|, |a·qb|, |qa·b|, |qa·qb| in that order; a later pair wins only with a strictly
// larger score, so ties keep the earlier pair; a NaN score never wins (a NaN first score
// counts as -inf).
QuarterTurnMatch match_quarter_turn(const Vector3& a, const Vector3& na, const Vector3& b,
                                    const Vector3& nb);

// The wishes at one vertex. A weight of 0 means no constraint of that kind.
struct VertexConstraint {
  Vector3 direction{};  // tangent direction to follow, 4-fold (any quarter turn)
  double direction_weight = 0.0;
  Vector3 position{};  // a point the vertex's lattice should pass through
  double position_weight = 0.0;
};

// The constraints of one level of vertices. Creases touch few of a level's vertices, so only
// vertices with a weight above 0 are stored. From creases every weight is 0 or 1; coarser
// levels average them. A vertex with a position weight above 0 and a direction weight of 0 is
// a crease end, junction or corner.
struct FieldConstraints {
  std::size_t vertex_count = 0;
  std::vector<std::uint32_t> vertices;   // the constrained vertices, ascending
  std::vector<VertexConstraint> wishes;  // wishes[k] belongs to vertices[k]

  std::size_t size() const { return vertex_count; }

  // The wishes of v, every vector zero and every weight 0 when v has none.
  // REQUIRES: v < size().
  VertexConstraint of(std::uint32_t v) const;

  // Replaces the wishes of v; a vertex left with no weight above 0 is not stored.
  // REQUIRES: v < size().
  void set(std::uint32_t v, const VertexConstraint& wish);

  // n vertices, every vector zero and every weight 0.
  static FieldConstraints unconstrained(std::size_t n);

  // Every crease vertex gets its own position with weight 1. A vertex with exactly two crease
  // neighbours a, b where the crease turns by less than about 45.6 degrees (the unit steps
  // a→v and v→b have a dot product above 0.7) also gets the direction of the chord b − a
  // projected onto its tangent plane, with weight 1, unless that projection vanishes. An edge
  // given twice counts twice.
  // REQUIRES: normals.size() >= positions.size(); every crease vertex below both counts.
  static FieldConstraints from_creases(std::span<const Vector3> positions,
                                       std::span<const Vector3> normals,
                                       std::span<const VertexPair> crease_edges);

  // The constraints of the next coarser level: children[k] lists the one or two fine members
  // of coarse vertex k (the second kNoIndex for one member). Directions are matched as 4-fold
  // directions, summed, projected onto the coarse tangent plane and normalised; points are
  // averaged by weight and moved onto the coarse tangent plane; weights are averaged.
  // REQUIRES: coarse positions and normals have one entry per child pair; members index the
  // fine constraints and fine normals.
  static FieldConstraints propagate_up(const FieldConstraints& fine,
                                       std::span<const std::array<std::uint32_t, 2>> children,
                                       std::span<const Vector3> fine_normals,
                                       std::span<const Vector3> coarse_positions,
                                       std::span<const Vector3> coarse_normals);
};

}  // namespace tessivar
