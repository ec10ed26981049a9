// The vertex graph from which quads are read: graph vertices at the whole points of a map (or
// the lattice points of a position field), joined where the map runs one unit along a grid
// line; and the clean-up that readies it for face extraction.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

struct HierarchyLevel;

// Four lists of one entry per graph vertex. Invariants every operation keeps: the neighbour
// relation is symmetric, no list holds its own vertex, and a removed vertex (count 0) has an
// empty list and is in no list; a vertex with an empty list may still have samples. Right
// after construction every list is ascending without repeats; sort_neighbours reorders them
// by angle.
struct ExtractedGraph {
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;  // unit, or zero where the sum could not be normalised
  // Samples (refined mesh vertices, or hierarchy vertices) gathered into the vertex; 0 marks
  // a removed vertex.
  std::vector<std::uint32_t> sample_counts;
  // The surface the vertex's samples stand for (the sum of their level vertex areas), one per
  // vertex, or empty when the graph's samples carry no area (a map's refined vertices); 0 on a
  // removed vertex.
  std::vector<double> sample_areas;
  std::vector<std::vector<std::uint32_t>> neighbours;

  std::size_t vertex_count() const { return positions.size(); }

  // The graph of a map given per corner (corner 3t + k of the mesh's triangle t): the mesh is
  // refined by midpoints (no round when the longest finite map edge is at most 0.4, else
  // ceil(log2(L / 0.4)) rounds, at most four); refined vertices whose corners round (halves
  // away from zero) to one whole point are gathered into one graph vertex; two graph vertices
  // are joined where a refined edge runs between whole points one unit apart along u or v.
  // A graph vertex sits where the first triangle whose map contains its whole point puts it,
  // else at the mean of its refined vertices weighted by exp(−9 d²), d the map distance to
  // the whole point; its normal is the normalised sum of theirs. A mesh vertex in no triangle
  // becomes a vertex of count 1 at the origin with no neighbours. Never fails; any uv
  // (NaN, infinite, folded) gives a graph.
  // REQUIRES: one normal per mesh vertex, one uv pair per corner, triangles name existing
  // vertices.
  static ExtractedGraph from_map(const TriMesh& mesh, std::span<const Vector3> normals,
                                 std::span<const std::array<double, 2>> corner_uv);

  // The graph of a solved position field (finest hierarchy level, lattice spacing s): level
  // vertices whose matched lattice points coincide are gathered into classes, nearest pairs
  // first, except where a lattice edge (points one step apart) already joins the two classes;
  // each class is a graph vertex at the mean of its level positions weighted by
  // exp(−9 |p − o|² / s²) (the plain mean where every weight underflows), its normal the
  // normalised sum of theirs weighted alike, its sample area the sum of their areas; classes
  // are joined along lattice edges. Never fails.
  // REQUIRES: the level's arrays have one entry per vertex; neighbours name level vertices.
  static ExtractedGraph from_position_field(const HierarchyLevel& level, double scale);

  // Removes thin triangles (height over the longest side below 0.3 s), lowest first, in at
  // most 64 rounds: the apex W merges into the end C or I of the long side that lies within
  // 0.3 s of it, else the side C–I is replaced by C–W–I.
  void collapse_thin_triangles(double scale);

  // Takes v out: empties its list, removes v from its neighbours' lists (their other entries
  // keep their order) and sets its count (and sample area) to 0; its position and normal stay.
  // REQUIRES: v < vertex_count().
  void remove_vertex(std::uint32_t v);

  // Sets the neighbour lists from edges between source vertices, each end mapped through
  // graph_vertex; edges inside one graph vertex vanish, lists come out ascending without repeats.
  void join_edges(std::span<const std::array<std::uint32_t, 2>> edges,
                  std::span<const std::uint32_t> graph_vertex);

  // Removes, in ascending order, every vertex whose count is not 0 and whose share of the
  // samples lies strictly below a tenth of the mean share of the vertices with samples (the
  // threshold is fixed before any removal; with no such vertex nothing is removed). The share
  // is the sample area where the graph has them, else the count: a lattice point on coarsely
  // tessellated surface gathers few samples that stand for as much surface as the many of a
  // finely tessellated part. Returns the number removed.
  std::uint64_t remove_sparse_vertices();

  // Empties the list of every vertex with one neighbour, repeatedly, so that dangling chains
  // disappear; closed rings stay. Counts, positions and normals stay.
  void prune_dangling();

  // Orders every list counter-clockwise round the vertex normal by the angle of the
  // neighbour's offset in a tangent frame of the normal (ties by vertex number).
  void sort_neighbours();
};

}  // namespace tessivar
