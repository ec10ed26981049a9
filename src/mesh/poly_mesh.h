// The polygon mesh record, its edge-use map and statistics, and the clean-up operations that
// bring extracted or merged faces into shape.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// An undirected edge: (smaller vertex index, larger vertex index). A side (a, a) of a face that
// repeats a vertex gives the key (a, a).
using EdgeKey = std::array<std::uint32_t, 2>;

constexpr EdgeKey edge_key(std::uint32_t a, std::uint32_t b) {
  return a < b ? EdgeKey{a, b} : EdgeKey{b, a};
}

// How many face sides use each edge, sorted by key (first index, then second): an ordered map
// kept as one flat array.
using EdgeUseCounts = std::vector<std::pair<EdgeKey, std::uint32_t>>;

// The number of sides that use `key`, 0 when no side does (a binary search).
std::uint32_t edge_use_count(const EdgeUseCounts& counts, EdgeKey key);

// A vertex's edge count is the number of distinct edge keys it belongs to, a key (a, a)
// counting twice for a. An inner vertex has a non-zero edge count and is an end of no border
// edge; only inner vertices enter the irregular count and the histogram.
struct PolyMeshStatistics {
  std::uint64_t vertices = 0;  // positions, used or not
  std::uint64_t edges = 0;     // distinct edge keys over all face sides
  std::uint64_t faces = 0;
  std::uint64_t triangles = 0;           // faces of exactly 3 corners
  std::uint64_t quads = 0;               // faces of exactly 4 corners
  std::uint64_t other_faces = 0;         // 0, 1, 2, or 5 and more corners
  std::uint64_t border_edges = 0;        // keys used by exactly one side
  std::uint64_t non_manifold_edges = 0;  // keys used by three or more sides
  std::uint64_t irregular_vertices = 0;  // inner vertices whose edge count is not 4
  std::map<std::uint64_t, std::uint64_t> valence_histogram;  // edge count -> inner vertices

  bool operator==(const PolyMeshStatistics&) const = default;
};

// A face of n corners has the sides (c0, c1), (c1, c2), ..., (c(n-1), c0). Nothing in the
// record forbids faces of fewer than three corners or repeated vertices; every operation below
// says what it does with them. A corner naming a missing vertex is a broken invariant in every
// operation that reads positions or renumbers vertices.
struct PolyMesh {
  std::vector<Vector3> positions;                 // vertex v is positions[v]
  std::vector<std::vector<std::uint32_t>> faces;  // corner lists

  std::size_t vertex_count() const { return positions.size(); }
  std::size_t face_count() const { return faces.size(); }

  // For every edge key, the number of face sides that use it. A face of one corner gives the
  // key (c0, c0) once; a face of two corners gives the key of (c0, c1) twice.
  EdgeUseCounts edge_use_counts() const;

  // REQUIRES: every corner below vertex_count().
  PolyMeshStatistics statistics() const;

  // Renumbers the vertices by first use over the faces in order; unused vertices disappear.
  // REQUIRES: every corner below vertex_count().
  void drop_unused_vertices();

  // The same positions (used or not) and, per face of n >= 3 corners, the fan triangles
  // (c0, cj, c(j+1)) for j = 1 ... n - 2. Faces of fewer corners give nothing.
  // REQUIRES: every corner below vertex_count().
  TriMesh triangulate() const;

  // Every face of n corners becomes n quads around a new centre vertex, through new midpoint
  // vertices shared by the faces that use the same edge. The new vertices follow the old ones:
  // per face first its new midpoints in side order, then its centre. Faces without corners are
  // dropped (they have no centre).
  // REQUIRES: every corner below vertex_count().
  PolyMesh split_into_quads() const;

  // Joins pairs of odd faces across a shared side (in opposite directions) into even faces,
  // then cuts every even face of six or more corners into quads along its shortest diagonals.
  // A cut never runs along an edge the mesh already has (nor one an earlier cut made): the
  // shortest free start is taken, and a face with none stays whole. Returns the number of
  // faces that are not quads afterwards.
  // REQUIRES: every corner below vertex_count().
  std::uint64_t pair_odd_faces();

  // Removes back-to-back face pairs (the same corners, one walking the other's cycle
  // backwards), then the vertices only they used. Returns the number of pairs removed.
  // REQUIRES: every corner below vertex_count().
  std::uint64_t remove_duplicate_faces();

  // Dissolves, pass after pass, the inner vertices that have two edges and sit in exactly two
  // corners, unless both faces are triangles; a triangle that loses one disappears. Between
  // two faces that are not triangles a vertex stays when its two neighbours are already joined
  // by an edge, or by one this pass has made: both faces would add a side there. Then drops
  // the vertices no face uses. Returns the number of vertices dissolved.
  // REQUIRES: every corner below vertex_count().
  std::uint64_t remove_doublets();
};

// Each quad (a, b, c, d) becomes the face (a, b, c, d), in order.
std::vector<std::vector<std::uint32_t>> quads_to_faces(
    std::span<const std::array<std::uint32_t, 4>> quads);

// The area of a polygon mesh's faces, each fanned from its first corner.
double face_area(const PolyMesh& mesh);

}  // namespace tessivar
