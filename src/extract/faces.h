// Faces read off a cleaned, angularly sorted extraction graph: the loops that keep taking the
// sharpest turn to the left.
#pragma once

#include <cstdint>
#include <optional>

#include "src/extract/graph.h"
#include "src/mesh/poly_mesh.h"

namespace tessivar {

struct ExtractedFaces {
  // The graph's positions renumbered by first use over the faces (unused and removed graph
  // vertices dropped); faces of 3 to side_limit corners, counter-clockwise seen from where the
  // normals point.
  PolyMesh mesh;
  std::uint64_t skipped = 0;  // loops dropped for having more than side_limit sides
};

// Walks every half-edge once, turning sharpest left at each vertex, and splits each closed
// walk into simple loops; loops of fewer than 3 vertices are dropped silently, loops of more
// than side_limit are dropped and counted. The graph is only read.
// REQUIRES: the graph's neighbour relation is symmetric (ExtractedGraph's invariants);
// sort_neighbours has run for faces to come out as faces.
ExtractedFaces extract_faces(const ExtractedGraph& graph, std::uint32_t side_limit);

// The faces of a graph fresh from construction: sparse vertices removed, thin triangles
// collapsed when thin_scale is given, dangling chains pruned, neighbours sorted, faces of up to
// side_limit sides read off, and their doublets removed. The graph is left cleaned.
ExtractedFaces extract_cleaned_faces(ExtractedGraph& graph, std::optional<double> thin_scale,
                                     std::uint32_t side_limit = 8);

}  // namespace tessivar
