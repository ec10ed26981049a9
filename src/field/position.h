// The position field of the instant-meshes method: per vertex the origin of a square lattice
// of spacing s in its tangent plane, along its orientation d and q = n × d, smoothed on the
// hierarchy so that neighbouring lattices agree.
#pragma once

#include <cstdint>
#include <span>

#include "src/hierarchy/hierarchy.h"
#include "src/math.h"

namespace tessivar {

// The nearest pair of lattice points of two vertices: whole offsets along (d, q) of each, and
// the squared distance between the two points.
struct LatticeMatch {
  std::int32_t a0 = 0;
  std::int32_t a1 = 0;
  std::int32_t b0 = 0;
  std::int32_t b1 = 0;
  double squared_distance = 0.0;

  bool operator==(const LatticeMatch&) const = default;
};

// What the smoothing does with a coarse level once it has handed its origins down: keep it,
// or drop it when only the finest level's fields are wanted (a large hierarchy's coarse levels
// together hold about as much as the finest one). The finest level's fields are the same
// either way.
enum class CoarseLevels { Keep, Drop };

// Fills position_field on every level: two unit draws per vertex per level (finest first)
// place the origin in the lattice cell round the vertex; then smooth_position_levels. Continues
// the stream the orientation solve left.
// REQUIRES: orientation solved on every level.
void solve_position_field(Hierarchy& hierarchy, std::uint64_t iterations, SplitMix64& random,
                          double scale, CoarseLevels coarse = CoarseLevels::Keep);

// Coarsest level first: a random order (as the orientation), the sweeps, then the origins
// handed to the next finer level (and the level dropped when asked).
void smooth_position_levels(Hierarchy& hierarchy, SplitMix64& random, double scale,
                            std::uint64_t iterations, CoarseLevels coarse = CoarseLevels::Keep);

// Gauss-Seidel sweeps: each origin moves to the weighted mean of the matched lattice points of
// its neighbours, toward its point constraint (free along the constraint direction), and then
// by whole lattice steps next to the vertex. An origin that is not finite is not stored.
// REQUIRES: every vertex of order below the level's vertex count.
void position_sweep(HierarchyLevel& level, std::uint64_t passes,
                    std::span<const std::uint32_t> order, double scale);

// Each child takes its parent's origin moved onto its own tangent plane.
// REQUIRES: coarse.children names vertices of finer.
void prolong_position(const HierarchyLevel& coarse, HierarchyLevel& finer);

// The point between two vertices where their tangent planes nearly meet; the 0.0001 keeps it
// finite for parallel normals.
Vector3 tangent_middle_point(const Vector3& p0, const Vector3& n0, const Vector3& p1,
                             const Vector3& n1);

// The 16 corner pairs of the two lattice cells that hold the middle point, the first of the
// smallest distance; when the first pair's distance is +inf or NaN the search starts from
// (0, 0, 0, 0) at +inf, so NaN origins give exactly that.
LatticeMatch match_lattice_positions(const Vector3& p0, const Vector3& n0, const Vector3& d0,
                                     const Vector3& o0, const Vector3& p1, const Vector3& n1,
                                     const Vector3& d1, const Vector3& o1, double scale,
                                     double inverse_scale);

}  // namespace tessivar
