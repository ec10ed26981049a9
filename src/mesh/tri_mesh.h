// The triangle mesh record, its corner conventions and the operations that read it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/error.h"
#include "src/math.h"

namespace tessivar {

inline constexpr std::uint32_t kNoIndex = 0xffffffffu;  // "none" for any index

using Triangle = std::array<std::uint32_t, 3>;

// Two vertex numbers: an edge, directed or not as the user says.
using VertexPair = std::array<std::uint32_t, 2>;

// Corner k of triangle t is corner 3t + k; corner c also names the directed edge from its
// vertex to the vertex of next_corner(c). The front of a triangle is the side from which its
// corners 0, 1, 2 run counter-clockwise around area_vector.
constexpr std::uint32_t next_corner(std::uint32_t c) { return 3 * (c / 3) + (c + 1) % 3; }
constexpr std::uint32_t prev_corner(std::uint32_t c) { return 3 * (c / 3) + (c + 2) % 3; }
constexpr std::uint32_t corner_triangle(std::uint32_t c) { return c / 3; }

struct EdgeLengthStats {
  double smallest = 0.0;
  double mean = 0.0;
  double largest = 0.0;

  bool operator==(const EdgeLengthStats&) const = default;
};

struct MappedMesh;
struct RepairedMesh;

struct PoorTriangleCounts {
  std::size_t poor = 0;  // tiny triangles are counted here too
  std::size_t tiny = 0;

  bool operator==(const PoorTriangleCounts&) const = default;
};

// Nothing in the record forbids unused vertices, repeated vertices in a triangle, zero areas
// or non-manifold edges: validation, repair and topology deal with those.
struct TriMesh {
  std::vector<Vector3> positions;    // vertex v is positions[v]
  std::vector<Triangle> triangles;   // vertex numbers of corners 0, 1, 2

  std::size_t vertex_count() const { return positions.size(); }
  std::size_t triangle_count() const { return triangles.size(); }

  // Inline, as passes over large meshes call these three per corner or triangle.

  // The vertex of corner c.
  // REQUIRES: c / 3 < triangle_count().
  std::uint32_t corner_vertex(std::uint32_t c) const {
    TESSIVAR_CHECK(c / 3 < triangles.size(), "a corner number is out of range");
    return triangles[c / 3][c % 3];
  }

  // Positions of corners 0, 1, 2 of triangle t.
  // REQUIRES: t < triangle_count() and its vertex numbers below vertex_count().
  std::array<Vector3, 3> triangle_corners(std::uint32_t t) const {
    TESSIVAR_CHECK(t < triangles.size(), "a triangle number is out of range");
    const Triangle& tri = triangles[t];
    const std::size_t n = positions.size();
    TESSIVAR_CHECK(tri[0] < n && tri[1] < n && tri[2] < n, "a triangle names a missing vertex");
    return {positions[tri[0]], positions[tri[1]], positions[tri[2]]};
  }

  // Half of (b - a) x (c - a): its length is the area, its direction the normal.
  // REQUIRES: as triangle_corners.
  Vector3 area_vector(std::uint32_t t) const {
    const auto [a, b, c] = triangle_corners(t);
    return {((b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y)) * 0.5,
            ((b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z)) * 0.5,
            ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) * 0.5};
  }

  // Over the three edges of every triangle (shared edges count once per triangle); a mesh
  // without triangles gives (+inf, 0, 0).
  EdgeLengthStats edge_length_stats() const;

  // Error::InvalidMesh for the first of: no triangles, a non-finite vertex (used or not), a
  // triangle naming a missing vertex.
  Result<void> validate() const;

  // Whether triangle t repeats a vertex or has an exactly zero area vector (NaN is not zero).
  // REQUIRES: t < triangles.size(), its vertices exist.
  bool is_degenerate(std::uint32_t t) const;

  // A copy without the degenerate triangles; vertices are renumbered by first use and unused
  // ones dropped.
  TriMesh without_degenerate_triangles() const;

  // Tiny: area below that of an equilateral triangle of side 0.001 × mean edge length.
  // Poor: tiny, or a smallest corner angle below 5 degrees.
  PoorTriangleCounts count_poor_triangles() const;

  // Welds coincident border vertices, drops the triangles that collapse or repeat an earlier
  // one with the same vertices in the same cyclic order (a reversed copy stays), and takes
  // apart the vertices where separate fans of triangles meet, pairing the sheets at edges of
  // more than two triangles by their geometry; a triangle and its reverse on the same
  // vertices (two sides back to back) are never joined, so each side keeps vertices of its
  // own along the edges they share. No new positions, no new triangles, corner order kept.
  // None when every input vertex would give exactly one output vertex and every triangle
  // would stay: the caller goes on with this mesh. The same result whatever the hash order.
  // REQUIRES: validate() passed.
  std::optional<RepairedMesh> repair() const;

  // Closes the cracks between border edges that run back and forth between bit for bit
  // equal positions (an unwelded seam): the ends of such edges are welded as repair() welds
  // border vertices, but without its tolerance, and the triangles that collapse are dropped.
  // A border that only touches itself at a vertex is left as it is. Vertices renumbered by
  // first use; none when nothing welds.
  // REQUIRES: every triangle names an existing vertex.
  std::optional<TriMesh> with_cracks_welded() const;

  // The pieces connected through shared vertices (a single shared vertex is enough), largest
  // area first; equal areas keep the order of their first triangles. A piece keeps its
  // triangles in input order, numbers its vertices by first use and maps them back with
  // source_vertices. Unused vertices are in no piece; no triangles give no pieces.
  // REQUIRES: every triangle names an existing vertex.
  std::vector<MappedMesh> split_into_pieces() const;
};

// A mesh whose vertices were taken from a larger mesh: source_vertices[v] is the number of
// vertex v in that mesh.
struct MappedMesh {
  TriMesh mesh;
  std::vector<std::uint32_t> source_vertices;
};

// Pairs of triangles on the same three vertices in opposite cyclic order (a sheet's two sides
// laid back to back on one set of vertices); a triangle with several reverses pairs with one.
// Triangles that name a vertex twice are passed over.
// REQUIRES: every triangle names an existing vertex.
std::size_t back_to_back_pairs(const TriMesh& mesh);

// The mesh without its unused vertices, the others numbered in order of first use;
// source_vertices names each one's input vertex.
// REQUIRES: every triangle corner below input.vertex_count().
MappedMesh renumbered_by_first_use(const TriMesh& input);

// What TriMesh::repair changed. A vertex taken apart appears once per fan in
// mesh.source_vertices; welded vertices all name the vertex they were welded onto.
struct RepairedMesh {
  MappedMesh mesh;
  std::vector<std::uint32_t> triangle_sources;  // the input triangle of each output triangle
  std::size_t welded_vertices = 0;              // input vertices welded onto another one
  std::size_t non_manifold_edges = 0;           // edges of the welded mesh in 3+ triangles
};

// Smallest corner angle of a triangle in degrees, passing over NaN angles (+inf if all are).
double smallest_corner_angle_degrees(const Vector3& p0, const Vector3& p1, const Vector3& p2);

// Angle at corner p between the directions to q and r, in radians; a zero-length side gives
// a right angle.
double corner_angle(const Vector3& p, const Vector3& q, const Vector3& r);

// The unit normal (or zero vector) of each triangle in [first, last), in order.
// REQUIRES: first <= last <= mesh.triangle_count().
std::vector<Vector3> triangle_unit_normals(const TriMesh& mesh, std::uint32_t first,
                                           std::uint32_t last);

// For each vertex, the smallest vertex number with the same position bit for bit. What callers
// count over it does not depend on which of the equal vertices stands for the others.
std::vector<std::uint32_t> weld_equal_positions(std::span<const Vector3> positions);

}  // namespace tessivar
