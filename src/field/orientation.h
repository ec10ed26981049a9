// The orientation field of the instant-meshes method: a 4-fold unit tangent direction per
// vertex, smoothed on a hierarchy from a random start, coarse to fine.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/hierarchy/hierarchy.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

struct OrientationSingularity {
  std::uint32_t triangle = 0;
  std::int8_t index = 0;  // +1 or -1

  bool operator==(const OrientationSingularity&) const = default;
};

// Fills orientation on every level: one unit draw per vertex per level (finest level first)
// for a random angle in the vertex's tangent frame, then smooth_orientation_levels. The same
// state and hierarchy always give the same field.
void solve_orientation_field(Hierarchy& hierarchy, std::uint64_t iterations, SplitMix64& random);

// Coarsest level first: a random vertex order (c − 1 index draws for c ≥ 2 vertices), that
// many sweeps in it, then the directions handed to the next finer level.
void smooth_orientation_levels(Hierarchy& hierarchy, SplitMix64& random, std::uint64_t iterations);

// Gauss-Seidel sweeps: each vertex blends the best-matching quarter turns of its neighbours'
// latest directions, weighted, and then leans toward its direction constraint by its weight.
// REQUIRES: every vertex of order below the level's vertex count.
void orientation_sweep(HierarchyLevel& level, std::uint64_t passes,
                       std::span<const std::uint32_t> order);

// Each child takes its parent's direction projected onto its own tangent plane, unless that
// vanishes.
// REQUIRES: coarse.children names vertices of finer.
void prolong_orientation(const HierarchyLevel& coarse, HierarchyLevel& finer);

// The triangles, in order, round which the quarter-turn matches of the three vertex directions
// add up to 1 (index +1) or 3 (index -1) mod 4.
// REQUIRES: normals and orientation cover every vertex the triangles name.
std::vector<OrientationSingularity> find_orientation_singularities(
    const TriMesh& mesh, std::span<const Vector3> normals, std::span<const Vector3> orientation);

// The visiting order of a level of `count` vertices: 0 … count − 1 shuffled from the back.
std::vector<std::uint32_t> shuffled_order(std::uint32_t count, SplitMix64& random);

}  // namespace tessivar
