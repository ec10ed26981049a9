// Sharp edges of a triangle mesh: edges whose two triangles meet at more than an angle,
// confirmed by the fold of the surface over a ball round each edge, and grouped into feature
// lines of sufficient extent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/topology.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// Lengths are multiples of the caller's length x (typically the quad edge length).
struct SharpEdgeOptions {
  double threshold_angle = 30.0;  // degrees: an edge must fold by more than this
  double ball_radius = 0.5;       // radius of the ball the fold is measured over, × x
  double near_share = 0.6;        // the near-ball fold must reach this share of the ball's
  double min_extent = 2.0;        // least box diagonal of a feature line, × x
  double join_distance = 0.25;    // edge ends this close join one line, × x
};

// An edge measured at corner c: (vertex at c, vertex at next_corner(c)) and its fold in
// degrees.
struct MeasuredEdge {
  VertexPair edge;
  double angle = 0.0;

  bool operator==(const MeasuredEdge&) const = default;
};

// The corners c, ascending, of the inner edges (each once, from its smaller corner) whose two
// non-degenerate triangles' unit normals have a dot product strictly below cos(angle).
// REQUIRES: topology built from mesh.
std::vector<std::uint32_t> sharp_edges(const TriMesh& mesh, const Topology& topology,
                                       double angle_degrees);

// The unit vector from m towards the centroid of the triangle, with its component along the
// unit direction t removed; nothing when that is too short to normalise.
// REQUIRES: triangle < mesh.triangle_count().
std::optional<Vector3> centroid_direction_in_plane(const TriMesh& mesh, std::uint32_t triangle,
                                                   const Vector3& m, const Vector3& t);

// The fold in degrees of the edge at corner c between the area-weighted normals of the two
// sides of the surface within x × ball_radius of the edge's midpoint, when it exceeds
// threshold_angle and the fold within a quarter of that radius reaches near_share of it;
// nothing otherwise, and for edges too short or too folded to tell the sides apart.
// REQUIRES: opposite is the mesh's opposite-corner list and c has an opposite corner.
std::optional<double> smoothed_edge_angle(const SharpEdgeOptions& options, const TriMesh& mesh,
                                          std::span<const std::uint32_t> opposite, std::uint32_t c,
                                          double x);

// The sharp edges whose smoothed angle confirms them and whose feature line (edges joined
// through ends within join_distance × x) spans a box diagonal of at least min_extent × x, in
// corner order. The smoothed angles are measured on the shared pool; the result does not
// depend on the number of threads.
// REQUIRES: topology built from mesh.
std::vector<MeasuredEdge> group_sharp_edges(const SharpEdgeOptions& options, const TriMesh& mesh,
                                            const Topology& topology, double x);
// The same with the mesh's opposite corners and its sharp_edges at threshold_angle given.
std::vector<MeasuredEdge> group_sharp_edges(const SharpEdgeOptions& options, const TriMesh& mesh,
                                            std::span<const std::uint32_t> opposite, double x,
                                            std::span<const std::uint32_t> sharp);

}  // namespace tessivar
