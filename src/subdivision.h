// Catmull–Clark subdivision carried out on weights: every new vertex and every limit point is
// a stencil over the vertices of the mesh it came from. Borders come from the topology alone
// (an edge with other than two faces is a border edge); there are no creases.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "src/math.h"

namespace tessivar {

struct StencilEntry {
  std::uint32_t vertex = 0;
  double weight = 0.0;

  bool operator==(const StencilEntry&) const = default;
};

// Weights on vertices; apart from a face without corners, the weights sum to 1.
using Stencil = std::vector<StencilEntry>;

using Faces = std::vector<std::vector<std::uint32_t>>;

// Weights summed per vertex.
struct WeightMap {
  std::unordered_map<std::uint32_t, double> weights;

  void add(std::uint32_t vertex, double weight) { weights[vertex] += weight; }
  // One entry per vertex, ascending vertex order.
  Stencil into_stencil() &&;
};

struct EdgeKeyHash {
  std::size_t operator()(const std::array<std::uint32_t, 2>& key) const {
    return std::hash<std::uint64_t>{}((std::uint64_t{key[0]} << 32) | key[1]);
  }
};

struct MeshEdges {
  std::vector<std::array<std::uint32_t, 2>> edges;       // (smaller, larger); id = position
  std::vector<std::vector<std::uint32_t>> edge_faces;    // per edge, one face per side on it
  std::vector<std::vector<std::uint32_t>> vertex_edges;  // per vertex, edge ids by creation
  std::vector<std::vector<std::uint32_t>> vertex_faces;  // per vertex, one face per corner
  std::unordered_map<std::array<std::uint32_t, 2>, std::uint32_t, EdgeKeyHash> ids;

  // Edges are numbered in order of first appearance over the faces' sides.
  // REQUIRES: every corner below vertex_count.
  static MeshEdges build(const Faces& faces, std::size_t vertex_count);
};

struct VertexRule {
  enum class Kind : std::uint8_t { Smooth, Border, Corner };
  Kind kind = Kind::Corner;
  std::array<std::uint32_t, 2> ends{};  // Border: the far ends of its two border edges
};

// Smooth: no border edge and as many edges as corners; Border: two border edges and one edge
// more than corners; Corner otherwise (isolated vertices included).
VertexRule vertex_rule(const MeshEdges& edges, std::uint32_t v);

struct SubdivisionStep {
  Faces new_faces;                // four corners each
  std::vector<Stencil> stencils;  // per new vertex: vertex points, face points, edge points
  std::vector<std::uint32_t> parent_faces;
};

// One Catmull–Clark step: new vertex v is old vertex v's point, V + f face f's point, V + F + e
// edge e's point; a face of k corners becomes k quads in its orientation.
// REQUIRES: every corner below vertex_count.
SubdivisionStep subdivide_once(const Faces& faces, std::size_t vertex_count);

// The limit position of v on a mesh of quads.
// REQUIRES: every face round v has four corners; edges built from faces.
Stencil limit_stencil(const MeshEdges& edges, const Faces& faces, std::uint32_t v);

// One limit stencil per vertex; a mesh with a face other than a quad takes one step first.
// REQUIRES: every corner below vertex_count.
std::vector<Stencil> limit_stencils(const Faces& faces, std::size_t vertex_count);

// Each row rewritten through the basis (one stencil per fine vertex) over the coarse vertices,
// entries ascending. REQUIRES: rows name basis rows; the basis names coarse vertices.
std::vector<Stencil> compose_stencils(std::span<const Stencil> rows, std::span<const Stencil> basis,
                                      std::size_t coarse_count);

// Σ weight × position, summed from zero in entry order.
// REQUIRES: every entry names a position.
Vector3 apply_stencil(const Stencil& stencil, std::span<const Vector3> positions);

}  // namespace tessivar
