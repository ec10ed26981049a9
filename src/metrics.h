// Small per-element measures that the metrics of the pipeline are built on: edge lengths, sharp
// corners, area tables and surface samples, distances of points to a surface, edge angles,
// the extent of groups of sharp edges, the closure of rings and of vertex fans. Each is a
// plain function of its inputs; sample_distances and edge_angle_pairs run on the shared pool
// and give exactly what a sequential run gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// ---- Edge lengths -------------------------------------------------------------------------

// One Euclidean length per distinct undirected edge of the faces (consecutive corners, the
// last joined to the first). The order is not meaningful: callers sort.
// REQUIRES: every corner below mesh.vertex_count().
std::vector<double> distinct_edge_lengths(const PolyMesh& mesh);

// How evenly a polygon mesh's edges are sized. median is the sorted length at index ⌊n/2⌋
// (the upper middle one for an even count).
struct EdgeLengthSpread {
  std::uint64_t long_edges = 0;  // distinct edges strictly longer than 4 × median
  double median = 0.0;
  double longest_ratio = 0.0;  // longest / median, +inf when the median is 0

  bool operator==(const EdgeLengthSpread&) const = default;
};

// (0, 0, 0) for a mesh without edges.
// REQUIRES: every corner below mesh.vertex_count().
EdgeLengthSpread edge_length_spread(const PolyMesh& mesh);

// ---- Sharp corners ------------------------------------------------------------------------

// The corners c, ascending, whose opposite corner o exists with o > c (each inner edge once,
// from its smaller corner), whose two triangles both have a non-zero unit normal, and whose
// normals' dot product is strictly below cos(angle_degrees). Border edges are never sharp.
// REQUIRES: opposite is the mesh's opposite-corner list (Topology::opposite).
std::vector<std::uint32_t> sharp_corners(const TriMesh& mesh,
                                         std::span<const std::uint32_t> opposite,
                                         double angle_degrees);

// ---- Areas and samples --------------------------------------------------------------------

// For the triangles first .. last - 1 in order: running_total += |area_vector|, then the new
// total is appended. The last entry is the total.
// REQUIRES: first <= last <= mesh.triangle_count().
std::vector<double> cumulative_areas(const TriMesh& mesh, std::uint32_t first, std::uint32_t last,
                                     double running_total);

// count points spread evenly over the surface, drawn by a SplitMix64 generator that starts at
// seed; none when the total area is not above 0. Never fails.
std::vector<Vector3> sample_surface_points(const TriMesh& mesh, std::size_t count,
                                           std::uint64_t seed);

// A face of m >= 3 corners gives m - 2 entries equal to its number, in face order: the face of
// every triangle of PolyMesh::triangulate.
std::vector<std::uint32_t> face_of_fan_triangle(const PolyMesh& mesh);

struct DistanceSample {
  double distance = 0.0;   // distance to the surface × scale
  std::uint32_t face = 0;  // face_of_triangle of the nearest triangle

  bool operator==(const DistanceSample&) const = default;
};

// Per point, in order, the nearest point of the surface; points that find none (an empty
// index) add nothing. Runs on the shared pool.
// REQUIRES: face_of_triangle has an entry for every triangle of surface.
std::vector<DistanceSample> sample_distances(std::span<const Vector3> points, const Bvh& surface,
                                             std::span<const std::uint32_t> face_of_triangle,
                                             double scale);

// ---- Edge angles --------------------------------------------------------------------------

// An edge (a, b) packed as one word: a in the low 32 bits, b in the high 32 bits.
constexpr std::uint64_t pack_edge(std::uint32_t a, std::uint32_t b) {
  return std::uint64_t{a} | (std::uint64_t{b} << 32);
}
constexpr VertexPair unpack_edge(std::uint64_t edge) {
  return {static_cast<std::uint32_t>(edge), static_cast<std::uint32_t>(edge >> 32)};
}

// A measure of the edge at a corner; nothing when the edge has no value. Called from several
// threads at once.
using EdgeAngleMeasure = std::function<std::optional<double>(std::uint32_t corner)>;

struct EdgeAngle {
  std::uint64_t edge = 0;  // pack_edge(vertex at c, vertex at next_corner(c))
  double value = 0.0;

  bool operator==(const EdgeAngle&) const = default;
};

// The measure of every listed corner that has a value, in list order. Runs on the shared pool.
// REQUIRES: every corner belongs to a triangle of mesh.
std::vector<EdgeAngle> edge_angle_pairs(const TriMesh& mesh, std::span<const std::uint32_t> corners,
                                        const EdgeAngleMeasure& measure);

// ---- Groups of sharp edges ----------------------------------------------------------------

struct AxisBox {
  Vector3 lowest;
  Vector3 highest;
};

// One flag per sharp edge: 1 when the box of its group (the root of a union-find forest
// given by parents, found by following parents until an index is its own parent) has a
// diagonal |highest - lowest| of at least factor × scale. boxes[r] is the box of root r;
// entries of other edges are not read.
// REQUIRES: parents and boxes of one size; parents form a forest.
std::vector<std::uint8_t> group_is_long(std::span<const std::uint32_t> parents,
                                        std::span<const AxisBox> boxes, double factor,
                                        double scale);

// ---- Rings --------------------------------------------------------------------------------

// A slot that holds a match: a value and the ring position of its partner.
struct RingMatch {
  std::uint64_t value = 0;
  std::uint32_t partner = 0;
};
using RingSlot = std::optional<RingMatch>;

// An ordered list of positions, one slot each.
struct SlotRing {
  bool closed = false;
  std::vector<RingSlot> slots;
};

// Per ring of position_counts[i] positions, that many empty slots.
std::vector<std::vector<RingSlot>> empty_slots(std::span<const std::size_t> position_counts);

struct RingClosure {
  bool found = false;
  std::uint64_t smallest = 0;  // smallest passing value; the slot count when none passed

  bool operator==(const RingClosure&) const = default;
};

// Per ring: a match at p with partner u passes when every position of the stretch between p
// and u holds a match (on a closed ring the shorter way round, forward from p on a tie).
// REQUIRES: every partner below its ring's slot count.
std::vector<RingClosure> ring_closure(std::span<const SlotRing> rings);

// ---- Half-edges and fans ------------------------------------------------------------------

// Half-edges numbered face by face, corner by corner: half-edge b + k of a face of n corners
// starting at half-edge b leaves corner k; its next is b + (k + 1) mod n.
struct HalfEdges {
  std::vector<std::uint32_t> origin;
  std::vector<std::uint32_t> next;
  std::vector<std::uint32_t> face;
};

// REQUIRES: fewer than 2^32 - 1 half-edges.
HalfEdges half_edges(const PolyMesh& mesh);

struct DirectedEdgeUse {
  std::uint32_t first = kNoIndex;  // the smallest half-edge running along the edge
  std::uint32_t count = 0;         // how many do
};

// Every directed edge (origin, origin of next) of a set of half-edges, with its use. Edges are
// grouped by origin vertex, so a lookup scans only the few edges leaving one vertex.
class DirectedEdgeMap {
 public:
  explicit DirectedEdgeMap(const HalfEdges& half_edges);
  // {kNoIndex, 0} for an edge no half-edge runs along.
  DirectedEdgeUse find(std::uint32_t from, std::uint32_t to) const;

 private:
  std::vector<std::uint32_t> first_;  // per origin vertex, then one more: start of its edges
  std::vector<std::uint32_t> ends_;   // per distinct edge, its end vertex, ascending per origin
  std::vector<DirectedEdgeUse> uses_;
};

// Per half-edge from a to b, the first half-edge from b to a, or kNoIndex.
std::vector<std::uint32_t> twin_half_edges(const HalfEdges& half_edges,
                                           const DirectedEdgeMap& edges);

// Per vertex: 1 when its outgoing half-edges do not form one closed fan of outgoing_count[v]
// edges round it, walking twin and next from outgoing[v]; 0 for a vertex without an outgoing
// half-edge (kNoIndex) or with its skip flag set (border vertices).
// REQUIRES: the per-vertex lists of one size, twin and next of one size, indices in range.
std::vector<std::uint8_t> fan_is_broken(std::span<const std::uint32_t> outgoing,
                                        std::span<const std::uint8_t> skip,
                                        std::span<const std::uint32_t> outgoing_count,
                                        std::span<const std::uint32_t> twin,
                                        std::span<const std::uint32_t> next);

}  // namespace tessivar
