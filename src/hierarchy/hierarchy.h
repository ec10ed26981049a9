// The multiresolution vertex hierarchy of the instant-meshes fields: levels of ever coarser
// vertex sets, each made by pairing neighbouring vertices of the level below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "src/crossfield/constraints.h"
#include "src/math.h"
#include "src/mesh/topology.h"

namespace tessivar {

struct WeightedEntry {
  std::uint32_t neighbour = 0;
  double weight = 0.0;
};

// Compressed neighbour lists: list i is entries offsets[i] .. offsets[i + 1] of neighbours (and
// of weights). Lists are symmetric (same weight both ways) and ascending by neighbour; coarse
// levels hold no self-loops.
struct WeightedAdjacency {
  std::vector<std::uint32_t> offsets;  // vertex count + 1 entries, offsets[0] = 0
  std::vector<std::uint32_t> neighbours;
  // One per entry, or none at all when every weight is 1.0: a mesh's lists carry no weights,
  // which keeps the finest level, the largest, a quarter of the size.
  std::vector<double> weights;

  std::size_t vertex_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  std::size_t entry_count() const { return neighbours.size(); }
  bool unit() const { return weights.empty(); }
  double weight(std::size_t entry) const { return weights.empty() ? 1.0 : weights[entry]; }
  // The neighbours of vertex i; entry offsets[i] + k is the k-th of them.
  std::span<const std::uint32_t> operator[](std::size_t i) const {
    return {neighbours.data() + offsets[i], neighbours.data() + offsets[i + 1]};
  }
};

// The topology's neighbour lists with every weight 1.0, in the same order.
// REQUIRES: fewer than 2^32 entries in all.
WeightedAdjacency unit_adjacency(const VertexLists& neighbours);

// One level of the hierarchy; every array has one entry per vertex of the level.
struct HierarchyLevel {
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;  // unit, or zero where the mesh gives none
  std::vector<double> areas;     // surface area the vertex stands for
  WeightedAdjacency adjacency;
  FieldConstraints constraints;
  std::vector<Vector3> orientation;     // unit tangent direction, 4-fold; zero until solved
  std::vector<Vector3> position_field;  // lattice origin in the tangent plane
  // On a coarse level, the one or two members in the next finer level (the second kNoIndex
  // for a vertex left unpaired); empty on the finest level.
  std::vector<std::array<std::uint32_t, 2>> children;

  std::size_t vertex_count() const { return positions.size(); }

  // Takes the five inputs; orientation is zero, position_field a copy of positions and
  // children empty.
  static HierarchyLevel make(std::vector<Vector3> positions, std::vector<Vector3> normals,
                             std::vector<double> areas, WeightedAdjacency adjacency,
                             FieldConstraints constraints);
};

inline constexpr std::size_t kMostHierarchyLevels = 64;

// levels[0] is the finest level; every coarse vertex has one or two children and every finer
// vertex is the child of exactly one coarse vertex.
struct Hierarchy {
  std::vector<HierarchyLevel> levels;

  // Pairs neighbours greedily by descending score (area ratio ≥ 1 times the normals' dot
  // product; IEEE total order, then by first and second vertex), leaving the rest alone; a
  // coarse vertex takes the area-weighted position, the area-weighted normal and the summed
  // area and weights of its members. Stops at one vertex, when nothing pairs, or at
  // kMostHierarchyLevels levels.
  // REQUIRES: the finest level's arrays, adjacency and constraints have one entry per position;
  // every neighbour names a vertex of the level.
  static Hierarchy build(HierarchyLevel finest);
};

}  // namespace tessivar
