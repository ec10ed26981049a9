// Corner topology of a triangle mesh, the work mesh that the field stages run on, and sharp
// edges.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "src/mesh/face_frames.h"
#include "src/error.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// One ascending list of vertex numbers per vertex, stored flat: list v is
// items[offsets[v] .. offsets[v + 1]).
struct VertexLists {
  std::vector<std::size_t> offsets;  // vertex count + 1 entries (empty for no vertices)
  std::vector<std::uint32_t> items;

  std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  std::span<const std::uint32_t> operator[](std::size_t v) const {
    return {items.data() + offsets[v], offsets[v + 1] - offsets[v]};
  }
};

struct OppositeCorners {
  // Per corner, a corner running the reverse directed edge (the largest such corner when
  // there are several); kNoIndex when none does.
  std::vector<std::uint32_t> opposite;
  // For every directed edge that k corners run along, k - 1 is counted.
  std::size_t repeated_edges = 0;
};

// Without hashing: one counting pass, one fill pass, a sort per vertex, a search per corner.
// REQUIRES: every triangle names an existing vertex.
OppositeCorners opposite_corners(const TriMesh& mesh);

struct Topology {
  std::vector<std::uint32_t> opposite;  // as OppositeCorners::opposite
  // The vertices joined to each vertex by a triangle edge, ascending, without repeats; empty
  // for an unused vertex. A triangle naming a vertex twice puts it in its own list.
  VertexLists neighbours;
  // 0 exactly when no two corners run the same directed edge: a consistently oriented mesh
  // with at most two triangles per edge (fans touching at a vertex are not detected).
  std::size_t repeated_edges = 0;

  // REQUIRES: as opposite_corners.
  static Topology build(const TriMesh& mesh);
};

// What the field, hierarchy and parametrization stages run on. The mesh is not part of it:
// whoever builds one keeps the mesh beside it.
struct WorkMesh {
  Topology topology;  // repeated_edges is 0
  FaceFrames frames;

  // Error::InvalidMesh "work mesh has no triangles", or "work mesh has {} non-manifold or
  // inconsistently oriented edges" with the count of repeated directed edges.
  // REQUIRES: every triangle names an existing vertex.
  static Result<WorkMesh> build(const TriMesh& mesh);
};

// (vertex at c, vertex at next corner of c) for the corners c in ascending order whose edge is
// sharp: with by_angle, an inner edge (seen once, from its smaller corner) whose two unit
// normals are non-zero with a dot product strictly below cos(angle); with with_borders, every
// border edge. Degenerate triangles never make an edge sharp.
// REQUIRES: opposite is the mesh's opposite list.
std::vector<VertexPair> edges_sharper_than(
    const TriMesh& mesh, std::span<const std::uint32_t> opposite, bool by_angle,
    bool with_borders, double angle);

}  // namespace tessivar
