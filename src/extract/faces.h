// Faces read off a cleaned, angularly sorted extraction graph: the loops that keep taking the
// sharpest turn to the left.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "src/extract/graph.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/spatial/bvh.h"

namespace tessivar {

struct ExtractedFaces {
  // The graph's positions renumbered by first use over the faces (unused and removed graph
  // vertices dropped); faces of 3 to side_limit corners, counter-clockwise seen from where the
  // normals point.
  PolyMesh mesh;
  std::uint64_t skipped = 0;  // loops dropped for having more than side_limit sides
};

// Says whether a loop of graph vertices (in walk order) runs round a border of the surface.
using OuterLoopTest = std::function<bool(std::span<const std::uint32_t>)>;

// The border edges of the mesh a graph was read from: what tells the outer loop of an open
// surface from a long loop inside it.
struct MeshBorders {
  Bvh segments;  // (a, b, b) per edge that only one triangle runs along; none when closed

  // REQUIRES: every triangle names an existing vertex; opposite, when given, is the mesh's
  // opposite-corner list (computed here when absent).
  static MeshBorders of(const TriMesh& mesh);
  static MeshBorders of(const TriMesh& mesh, std::span<const std::uint32_t> opposite);

  // Whether every loop vertex lies within reach (a distance) of a border edge; never true on a
  // closed mesh. REQUIRES: the loop names entries of positions.
  bool runs_along(std::span<const Vector3> positions, std::span<const std::uint32_t> loop,
                  double reach) const;
};

// Walks every half-edge once, turning sharpest left at each vertex, and splits each closed
// walk into simple loops; loops of fewer than 3 vertices are dropped silently, loops of more
// than side_limit are dropped and counted. Given is_outer, a loop of more than side_limit is
// dropped only when is_outer holds for it and is kept as a face otherwise. The graph is only
// read.
// REQUIRES: the graph's neighbour relation is symmetric (ExtractedGraph's invariants);
// sort_neighbours has run for faces to come out as faces.
ExtractedFaces extract_faces(const ExtractedGraph& graph, std::uint32_t side_limit,
                             const OuterLoopTest& is_outer = {});

// The faces of a graph fresh from construction: sparse vertices removed, thin triangles
// collapsed when thin_scale is given, dangling chains pruned, neighbours sorted, faces read off
// as extract_faces does, and their doublets removed. The graph is left cleaned.
ExtractedFaces extract_cleaned_faces(ExtractedGraph& graph, std::optional<double> thin_scale,
                                     std::uint32_t side_limit = 8,
                                     const OuterLoopTest& is_outer = {});

}  // namespace tessivar
