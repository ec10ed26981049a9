// Straight walks along the axis directions of a seamless map across the triangles of a piece.
// Inside a triangle the map is affine; across a seam edge a direction number d becomes
// (d − rotation) mod 4. Directions: 0 +u, 1 +v, 2 −u, 3 −v; only the lowest two bits count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/topology.h"
#include "src/mesh/tri_mesh.h"
#include "src/parametrization/seamless_map.h"

namespace tessivar {

using MapPoint = std::array<double, 2>;

// What every walk reads; the mesh, topology and map lists are borrowed and must outlive it.
struct MapWalker {
  // Per vertex, its highest-numbered corner; kNoIndex for a vertex of no triangle.
  std::vector<std::uint32_t> corner_of_vertex;
  const TriMesh* mesh = nullptr;
  const Topology* topology = nullptr;
  std::span<const std::array<double, 2>> uv;       // per corner
  std::span<const std::uint8_t> seam_flags;        // per corner
  std::span<const std::uint8_t> corner_rotations;  // per corner, quarter turns

  // The direction number d carried across the edge of corner c.
  std::uint8_t carry(std::uint8_t d, std::uint32_t c) const {
    return seam_flags[c] ? static_cast<std::uint8_t>((d - corner_rotations[c]) & 3u)
                         : static_cast<std::uint8_t>(d & 3u);
  }
};

// A triangle, a corner index 0 … 2 within it, and a direction in that triangle's frame: an
// entry of a vertex fan, or a spoke leaving a vertex.
struct FanEntry {
  std::uint32_t triangle = 0;
  std::uint32_t corner = 0;
  std::uint8_t direction = 0;

  bool operator==(const FanEntry&) const = default;
};

enum class ExitKind : std::uint8_t { Vertex, Edge };

// Where a straight walk leaves a triangle: through corner `index`'s vertex, or through the edge
// of corner `index` at `parameter` from its vertex.
struct TriangleExit {
  ExitKind kind = ExitKind::Edge;
  std::uint32_t index = 0;
  double parameter = 0.0;
  MapPoint point{};
  double distance = 0.0;  // map length from the start, never negative
};

struct MapPosition {
  std::uint32_t triangle = 0;
  MapPoint point{};
  std::uint8_t direction = 0;
};

// The unit vector of direction d.
MapPoint direction_vector(std::uint8_t d);

// REQUIRES: the map lists have one entry per corner of the mesh; topology is the mesh's.
MapWalker vertex_corner_map(const TriMesh& mesh, const Topology& topology, const SeamlessMap& map);

// Barycentric coordinates of q in triangle t's map triangle; (1, 0, 0) for a degenerate one.
std::array<double, 3> uv_barycentric(const MapWalker& walker, std::uint32_t t, MapPoint q);

// The point in space of map point q in triangle t.
Vector3 point_at_barycentric(const MapWalker& walker, std::uint32_t t, MapPoint q);

// The triangles round the vertex of corner k of triangle t, with d carried into each: the
// start first; a closed fan lists every triangle once, an open fan goes to the border one way,
// then from the start the other way.
std::vector<FanEntry> corner_fan(const MapWalker& walker, std::uint32_t t, std::uint32_t k,
                                 std::uint8_t d);

// Whether direction d leaves the vertex of corner k into triangle t. Every direction leaving a
// vertex belongs to exactly one triangle of its fan: a triangle's sector holds its leaving edge
// and not its arriving edge, unless that is a border.
bool leaves_through_edge(const MapWalker& walker, std::uint32_t t, std::uint32_t k, std::uint8_t d);

// The first entry of corner_fan(t, k, d) that d leaves into.
std::optional<FanEntry> first_leaving_corner(const MapWalker& walker, std::uint32_t t,
                                             std::uint32_t k, std::uint8_t d);

// Among (t, k, d) and its neighbours across the corner's two edges, the one d leaves into.
std::optional<FanEntry> leaving_corner_near(const MapWalker& walker, std::uint32_t t,
                                            std::uint32_t k, std::uint8_t d);

// Where the straight walk from q along d leaves triangle t; exits within 1e-6 of a vertex go
// through the vertex. None when no edge is met.
std::optional<TriangleExit> exit_triangle(const MapWalker& walker, std::uint32_t t, MapPoint q,
                                          std::uint8_t d);

// Into the triangle across the edge of corner k of t, at parameter x from the corner's vertex;
// none at a border.
std::optional<MapPosition> step_across_edge(const MapWalker& walker, std::uint32_t t,
                                            std::uint32_t k, std::uint8_t d, double x);

// The directions leaving vertex v, in fan order and by angle within each triangle.
// REQUIRES: v belongs to a triangle.
std::vector<FanEntry> vertex_spokes(const MapWalker& walker, std::uint32_t v);

// Walks map length `distance` from q along d. On success the triangle and point reached; `q`
// holds the last entry point either way. None at a border, without an exit, or after
// max(64, triangles) steps.
std::optional<MapPosition> walk_uv_distance(const MapWalker& walker, std::uint32_t t, MapPoint& q,
                                            std::uint8_t d, double distance);

}  // namespace tessivar
