// The connectivity of a polygon mesh as half-edges, and its edge loops with the spiral share
// by which the quantization compares quad meshes.
#pragma once

#include <cstdint>
#include <vector>

#include "src/mesh/poly_mesh.h"

namespace tessivar {

// Half-edges are numbered face by face, corner by corner: the face w0 ... w(n-1) whose first
// half-edge is b owns b ... b + n - 1; half-edge b + k starts at wk and its next is
// b + (k + 1) mod n. Faces without corners own none.
struct PolyEdgeCensus {
  std::vector<std::uint32_t> head;  // per half-edge: the vertex it starts at
  std::vector<std::uint32_t> next;  // per half-edge: the next one of its face
  std::vector<std::uint32_t> face;  // per half-edge
  std::vector<std::uint32_t> twin;  // per half-edge: the first running the other way, or kNoIndex
  EdgeUseCounts edge_uses;          // (smaller, larger) -> face sides using it, ordered by key
  std::vector<std::uint32_t> valence;    // per vertex: the entries of edge_uses ending there
  std::vector<std::uint8_t> border;      // per vertex: 1 at either end of an edge used once
  std::vector<std::uint8_t> broken_fan;  // per vertex: 1 for an inner vertex of several fans
  std::uint64_t orientation_faults = 0;  // edges used twice in the same direction
};

// REQUIRES: every corner below mesh.vertex_count(); fewer than 2^32 - 1 half-edges.
PolyEdgeCensus poly_edge_census(const PolyMesh& mesh);

// The half-edge that leaves the end vertex v of h opposite to the one by which h arrived, when
// v is an unmasked inner vertex of valence 4 with an unbroken fan; else kNoIndex.
// REQUIRES: h is a half-edge of census; mask has one entry per vertex.
std::uint32_t straight_continuation(const PolyEdgeCensus& census, std::uint32_t h,
                                    const std::vector<std::uint8_t>& mask);

// Chains of edges between two quads that run straight on through regular vertices.
struct EdgeLoops {
  std::vector<std::uint32_t> loop;     // per half-edge: its loop (from 0), or kNoIndex
  std::vector<std::uint8_t> forward;   // per half-edge: 1 when it runs the loop's way
  std::vector<std::uint64_t> lengths;  // per loop: its number of edges
  std::vector<std::uint8_t> spiral;    // per loop: 1 when it runs alongside itself
};

// Loops stop at vertices of faces that are not quads. A loop is a spiral when it passes
// within four quads of itself running the same way.
// REQUIRES: census is poly_edge_census(mesh); no edge used more than twice and no orientation
// fault (else the loops are not meaningful, though every index stays checked).
EdgeLoops trace_edge_loops(const PolyEdgeCensus& census, const PolyMesh& mesh);

// The spiral share: the summed length of spiral loops over that of all loops (at least 1), a
// value in [0, 1]; 0 for a mesh without an edge between two quads.
// REQUIRES: as trace_edge_loops.
double poly_mesh_statistics(const PolyEdgeCensus& census, const PolyMesh& mesh);

}  // namespace tessivar
