// The work surface: the mesh that every stage after preprocessing works on, with its per-vertex
// geometry, hard edges, curvature and the lists that full preprocessing adds.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "src/curvature.h"
#include "src/guides.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// An inner hard edge that follows a guide line: the pair as found, and the line's position in
// the guide lines given to preprocessing.
struct LineEdge {
  VertexPair edge{};
  std::uint32_t line = 0;

  bool operator==(const LineEdge&) const = default;
};

// A pole the caller asks for at a vertex, as a singularity index 4 − valence.
struct ImposedPole {
  std::uint32_t vertex = 0;
  std::int8_t index = 0;

  bool operator==(const ImposedPole&) const = default;
};

// Owned and moved from stage to stage, never shared. Per-vertex lists have one entry per vertex
// of `mesh`. Edge pairs keep the orientation in which they were found.
struct WorkSurface {
  TriMesh mesh;
  std::vector<Vector3> normals;               // unit length, or exactly zero where none can be had
  std::vector<double> areas;                  // one third of each triangle's area round the vertex
  std::vector<VertexPair> hard_edges;         // including the edges of imprinted guide lines
  std::vector<Segment> line_segments;         // imprinted guide lines as short segments
  std::vector<std::uint32_t> segment_lines;   // guide line of each segment
  std::vector<VertexPair> inner_hard_edges;   // hard edges between exactly two triangles
  std::vector<VertexPair> marked_line_edges;  // inner hard edges along marked lines
  std::vector<LineEdge> line_edges;           // inner hard edges along guide lines
  std::vector<VertexPair> locked_line_edges;  // line edges of locked lines
  std::vector<VertexPair> angle_edges;        // inner hard edges found by their angle
  std::vector<ImposedPole> imposed_poles;     // filled just before the cross field
  CurvatureField curvature;
  std::vector<double> anisotropy;      // in [0, 1]
  std::vector<double> weights;         // relative sizes: 1.0 until the sizing stage
  std::uint64_t guide_gaps = 0;        // guide-line joins imprinting could not make
  std::uint64_t tip_edges_let_go = 0;  // hard edges let go round acute tips
};

// The work surface of a mesh and its hard edges (stored exactly as given). With a length
// scale s the curvature is smoothed over about (min(s, diagonal / 10) / mean edge)² rounds, at
// most 400; without one it is not smoothed. The guide-line lists, the poles and both counts
// are left empty. Never fails.
// REQUIRES: every triangle names an existing vertex.
WorkSurface build_work_surface(TriMesh mesh, std::vector<VertexPair> hard_edges,
                               std::optional<double> length_scale);

}  // namespace tessivar
