// The hard edges that relaxation and fitting keep the quads on, and the per-vertex roles that
// every relaxation starts from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/crossfield/constraints.h"
#include "src/mesh/poly_mesh.h"
#include "src/preprocess/work_surface.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// Quad-mesh vertices that a chain's own meshing already placed: those to put on the hard
// edges and those to hold.
struct RelaxVertexLists {
  std::vector<std::uint32_t> on_creases;
  std::vector<std::uint32_t> held;
};

// Built once per run of a chain's closing stages and read-only afterwards. Without vertex
// lists, vertices are snapped by distance; with them, the lists decide.
struct HardEdgeTarget {
  Bvh creases;  // one segment (a, b, b) per hard edge, in hard-edge order
  Bvh corners;  // one point (p, p, p) per corner vertex, ascending vertex order
  std::optional<RelaxVertexLists> vertex_lists;
  double snap_distance = 0.0;
};

enum class SmoothingRole : std::uint8_t {
  Free = 0,        // moves over the input surface
  OnHardEdge = 1,  // moves along the hard edges only
  Held = 2,        // never moves
};

struct SmoothingRoles {
  std::vector<std::vector<std::uint32_t>> neighbours;  // per vertex, ascending, each once
  std::vector<SmoothingRole> roles;
};

// Per pair (a, b), in order, the segment (positions[a], positions[b], positions[b]).
// REQUIRES: every index below positions.size().
std::vector<TriangleCorners> crease_segments(std::span<const VertexPair> edges,
                                             std::span<const Vector3> positions);

// The point (p, p, p) of every vertex in [first, end), ascending, with a position weight above
// 0 and a direction weight of exactly 0: ends, branchings and sharp bends of the creases.
// REQUIRES: end <= constraints.size() and end <= positions.size().
std::vector<TriangleCorners> corner_points(const FieldConstraints& constraints,
                                           std::span<const Vector3> positions, std::size_t first,
                                           std::size_t end);

// The target of a work surface meshed at edge length `length`: none when the surface has no
// hard edge (the lists are then dropped). The snap distance is 0.35 × length, scaled down by
// the smallest relative size below 1.
// REQUIRES: every hard edge names a vertex of the surface.
std::optional<HardEdgeTarget> build_hard_edge_target(const WorkSurface& surface, double length,
                                                     std::optional<RelaxVertexLists> lists);

// The neighbours and roles of every vertex. Snapping mode moves vertices strictly within the
// snap distance of a crease onto it, and the nearest vertex within reach of each corner onto
// that corner (held); listed mode moves the listed vertices. Border and non-manifold vertices
// left free are held.
// REQUIRES: every face corner below mesh.vertex_count(); listed vertices likewise.
SmoothingRoles classify_relax_vertices(PolyMesh& mesh, const HardEdgeTarget* target);

// True when both ends lie within 0.02 of the edge's length of the indexed segments and its
// midpoint within 0.2 of its length.
// REQUIRES: a, b below positions.size().
bool edge_lies_on_surface(const Bvh& index, std::span<const Vector3> positions, std::uint32_t a,
                          std::uint32_t b);

// The edges used by exactly two faces that lie on the indexed segments, ascending.
// REQUIRES: every face corner below mesh.vertex_count().
std::vector<EdgeKey> edges_on_surface(const Bvh& segments, const PolyMesh& mesh);
inline std::vector<EdgeKey> edges_on_surface(const HardEdgeTarget& target, const PolyMesh& mesh) {
  return edges_on_surface(target.creases, mesh);
}

}  // namespace tessivar
