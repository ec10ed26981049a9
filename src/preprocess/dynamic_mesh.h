// The editable triangle mesh of preprocessing and its local edits (flip, split, collapse).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/error.h"
#include "src/math.h"
#include "src/mesh/edge_set.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// Per vertex, an ordered list of triangle numbers, all kept in one pool. Each list owns a slab
// of 8 · 2^k entries; a full list moves to the next larger slab and released slabs are reused
// through free lists, so edits allocate only when the pool itself grows.
class VertexTriangleLists {
 public:
  // Makes one empty list per count, each with room for at least that many entries.
  void reset(std::span<const std::uint32_t> counts);
  // Appends an empty list (for a new vertex) and returns nothing: the list takes no room yet.
  void add_vertex();

  std::size_t vertex_count() const { return lists_.size(); }
  // REQUIRES: v < vertex_count() for all of these.
  // Inline: every pass over the mesh reads these lists in its innermost loops.
  std::span<const std::uint32_t> operator[](std::uint32_t v) const {
    TESSIVAR_CHECK(v < lists_.size(), "a vertex number is out of range");
    const List& list = lists_[v];
    if (list.size == 0) return {};
    return {pool_.data() + list.offset, list.size};
  }
  // Starts loading v's list record, for a walk soon after. REQUIRES: v < vertex_count().
  void prefetch(std::uint32_t v) const { __builtin_prefetch(lists_.data() + v); }
  void push_back(std::uint32_t v, std::uint32_t t);
  // Removes the first entry t, keeping the order of the rest; whether it was there.
  bool remove(std::uint32_t v, std::uint32_t t);
  // Empties the list and gives its slab back.
  void clear(std::uint32_t v);

 private:
  struct List {
    std::uint32_t offset = kNoIndex;  // start in pool_, kNoIndex without a slab
    std::uint32_t size = 0;
    std::uint32_t size_class = 0;  // the slab holds 8 << size_class entries
  };

  std::uint32_t acquire(std::uint32_t size_class);
  void release(std::uint32_t offset, std::uint32_t size_class);

  std::vector<List> lists_;
  std::vector<std::uint32_t> pool_;
  std::vector<std::uint32_t> free_slabs_;  // per size class, the first free slab; each free
                                           // slab's first entry names the next one
};

// The triangles of an edge a–b that a flip replaces, and their corners across the edge: c in
// t0, d in t1.
struct FlipCandidate {
  std::uint32_t t0 = kNoIndex;
  std::uint32_t t1 = kNoIndex;
  std::uint32_t c = kNoIndex;
  std::uint32_t d = kNoIndex;

  bool operator==(const FlipCandidate&) const = default;
};

// What to_tri_mesh hands back: the live triangles renumbered, and the hard edges among their
// vertices (sorted; each pair starts with the vertex of the smaller old number).
struct CompactedMesh {
  TriMesh mesh;
  std::vector<VertexPair> hard_edges;
};

// A triangle mesh made for many local edits. Nothing is compacted while it is edited: a removed
// triangle keeps its slot with all three indices kNoIndex, a removed vertex keeps its position
// with an empty triangle list, so every number handed out stays valid until to_tri_mesh.
//
// A vertex is interior when it has as many neighbours as triangles, else a border vertex. Its
// hard neighbours are the neighbours n with (v, n) in hard_edges.
//
// A vertex or triangle number out of range is a broken invariant (InvariantBroken); no
// operation returns an error. The edits check only what would corrupt the record; callers run
// the matching test (flip_candidate, flip_keeps_surface, flip_improves, can_collapse) first.
struct DynamicMesh {
  std::vector<Vector3> positions;        // every vertex ever made; new ones are appended
  std::vector<Triangle> triangles;       // in the input's orientation, which edits keep
  VertexTriangleLists vertex_triangles;  // the live triangles at each vertex, in order of
                                         // attachment (increasing at construction)
  std::vector<std::uint8_t> corners;     // 1 at the corners of the hard-edge network
  EdgeSet hard_edges;                    // pairs need not be edges of the mesh
  std::uint64_t live_triangles = 0;      // triangles not removed

  // The mesh with the given hard edges (duplicates merged, pairs need not be edges) and every
  // corner flag computed. REQUIRES: every index of triangles and pairs below the vertex count.
  static DynamicMesh from_tri_mesh(const TriMesh& mesh, std::span<const VertexPair> hard_pairs);

  // The live triangles with their vertices renumbered in order of first use (others dropped),
  // and the hard edges whose two vertices survive, sorted.
  CompactedMesh to_tri_mesh() &&;

  std::size_t vertex_count() const { return positions.size(); }
  bool is_removed(std::uint32_t t) const {
    TESSIVAR_CHECK(t < triangles.size(), "a triangle number is out of range");
    return triangles[t][0] == kNoIndex;
  }
  bool is_interior(std::uint32_t v) const;

  // The vertices sharing a triangle with v, in order of first appearance in its list.
  std::vector<std::uint32_t> neighbours(std::uint32_t v) const;
  // The same, written into out (emptied first), so that a pass can reuse one buffer.
  void neighbours(std::uint32_t v, std::vector<std::uint32_t>& out) const;
  // The neighbours joined to v by a hard edge, in neighbour order.
  std::vector<std::uint32_t> hard_neighbours(std::uint32_t v) const;
  // Whether hard_neighbours(v) is not empty, without building it.
  bool has_hard_neighbour(std::uint32_t v) const;
  // A corner ends, branches or sharply turns the hard-edge network: one or three and more hard
  // neighbours, or two whose directions through v turn by more than about 45.6 degrees (or
  // where one side has zero length).
  void update_corner(std::uint32_t v);

  // Every edge of a live triangle once, as (smaller, larger), sorted.
  std::vector<VertexPair> edges() const;
  // Half of (p_b − p_a) × (p_c − p_a).
  Vector3 area_vector(std::uint32_t a, std::uint32_t b, std::uint32_t c) const;
  // Smallest interior angle in radians; a side of zero length gives its ends π/2.
  double min_angle(std::uint32_t a, std::uint32_t b, std::uint32_t c) const;
  // Unit sum of the area vectors of v's triangles, or the zero vector.
  Vector3 vertex_normal(std::uint32_t v) const;
  // Whether some triangle in a's list has b as a corner (a–b is still an edge).
  bool has_edge(std::uint32_t a, std::uint32_t b) const;
  // The triangles in a's list that have b as a corner, in list order.
  std::vector<std::uint32_t> triangles_with(std::uint32_t a, std::uint32_t b) const;
  // The live triangles, in order, whose min_angle is below the limit (radians).
  std::vector<Triangle> thin_triangles(double limit) const;

  // The edge a–b if it may be flipped: not hard, exactly two triangles (the first two of a's
  // list), distinct opposite corners not yet joined, and a and b each keeping enough triangles
  // (more than 3 if interior, more than 2 on the border).
  std::optional<FlipCandidate> flip_candidate(std::uint32_t a, std::uint32_t b) const;
  // The flip test of thin-triangle cleanup: a candidate whose new triangles stay within 60
  // degrees of the old pair's summed normal, raise the smallest angle strictly and have at
  // most one hard edge each.
  bool flip_improves(std::uint32_t a, std::uint32_t b) const;
  // The flip test of remeshing: a candidate whose two triangles are nearly coplanar (unit
  // normals with dot ≥ 0.8) and whose new triangles stay within 60 degrees of their mean
  // normal. Gives (c, d).
  std::optional<VertexPair> flip_keeps_surface(std::uint32_t a, std::uint32_t b) const;
  // The same with is_interior read from `interior` (one entry per vertex, 1 if interior), for
  // passes that know it: flips keep every vertex's interior or border state.
  std::optional<VertexPair> flip_keeps_surface(std::uint32_t a, std::uint32_t b,
                                               std::span<const std::uint8_t> interior) const;
  // Replaces t0, t1 by (X, d, c) and (d, Y, c), X–Y being a–b in t0's order; each triangle
  // moves to the end of its corners' lists. REQUIRES: two triangles on a–b with distinct
  // opposite corners (flip_candidate gives more).
  void flip(std::uint32_t a, std::uint32_t b);

  // Splits every triangle on a–b at a new vertex r at p and returns r; a hard edge a–b becomes
  // a–r and r–b. Each triangle keeps its slot with b replaced by r; the half with a replaced
  // by r is appended. REQUIRES: a ≠ b.
  std::uint32_t split(std::uint32_t a, std::uint32_t b, const Vector3& p);

  // Whether u may be merged into v placed at p: one or two triangles on u–v, u not a corner,
  // the link condition, enough triangles left at the opposite corners, hard lines through u
  // kept straight and in place (allow_line also lets u go when v is hard-joined to both of u's
  // hard neighbours), and no triangle normal turned by 78.5 degrees or more.
  bool can_collapse(std::uint32_t u, std::uint32_t v, const Vector3& p, bool allow_line) const;
  // The same with neighbours(u) and neighbours(v) given, for callers that have them already.
  bool can_collapse(std::uint32_t u, std::uint32_t v, const Vector3& p, bool allow_line,
                    std::span<const std::uint32_t> around_u,
                    std::span<const std::uint32_t> around_v) const;
  // Whether moving x to p turns no normal of x's triangles (those containing `excluded`
  // skipped; kNoIndex for none) by 78.5 degrees or more. Triangles degenerate before the move
  // are not looked at.
  bool normals_hold(std::uint32_t x, const Vector3& p, std::uint32_t excluded) const;
  // normals_hold(x, p, kNoIndex) once every vertex j < x with moves[j] set stands at
  // moved_to[j]: a sweep that moves vertices in order can test every move up front.
  // REQUIRES: moved_to and moves have an entry per vertex.
  bool normals_hold_after(std::uint32_t x, const Vector3& p, std::span<const Vector3> moved_to,
                          std::span<const std::uint8_t> moves) const;
  // Removes the triangles on u–v, moves u's other triangles and hard edges to v, and places v
  // at p. Corner flags are left as they are. REQUIRES: u ≠ v.
  void collapse(std::uint32_t u, std::uint32_t v, const Vector3& p);
  // can_collapse(u, v, p, false) and, when it passes, collapse(u, v, p) with neighbours(v)
  // after it left in around_v; one gathering of both rings serves the test, the edit and the
  // list. Whether the collapse was made; around_v is unspecified when not.
  bool collapse_if_allowed(std::uint32_t u, std::uint32_t v, const Vector3& p,
                           std::vector<std::uint32_t>& around_v);
};

// The vertices that have triangles and the live triangles of mesh, renumbered in their order,
// with their triangle lists in the same order, their corner flags and the hard edges between
// them. Passes walk vertices and triangles in index order and break ties by index, so they
// edit the result as they would edit mesh, only without walking the removed slots.
DynamicMesh live_part(const DynamicMesh& mesh);

// In up to four passes, flips the edge a–b between the two hard neighbours of a vertex on a
// hard line where it is not hard itself and flip_keeps_surface allows it, so that no
// triangle keeps two hard edges of one line.
void flip_along_hard_edges(DynamicMesh& mesh);

}  // namespace tessivar
