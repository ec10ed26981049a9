// Flat regions of an input triangle mesh: cut out before a quad remesh, put back after it as
// single polygon faces.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/mesh/tri_mesh.h"
#include "src/ngons/merge.h"
#include "src/ngons/outline.h"
#include "src/remesher/totals.h"

namespace tessivar {

struct FlatRegion {
  std::vector<std::uint32_t> outline;   // input vertices, in the direction of its triangles
  std::vector<Vector3> outline_points;  // their input positions
  // Per outline side k (outline[k] to outline[k + 1], the last to the first): the index in
  // FlatRegions::regions of the region across it, or kNoRegion when across is remeshed surface.
  std::vector<std::uint64_t> neighbours;
  RegionPlane plane;
  std::uint32_t group = 0;  // the painted group of its triangles; 0 without groups
};

inline constexpr std::uint64_t kNoRegion = ~std::uint64_t{0};

struct FlatRegions {
  TriMesh mesh;  // the input without the regions' triangles, vertices numbered by first use
  std::vector<std::uint32_t> vertex_sources;    // per vertex of mesh, its input vertex
  std::vector<std::uint32_t> triangle_sources;  // per triangle of mesh, its input triangle
  std::vector<FlatRegion> regions;
  double plane_tolerance = 0.0;  // flatness × the input's bounding-box diagonal
  double turn_tolerance = 0.0;   // radians
};

// Grows regions of triangles whose unit normals differ by at most `angle_degrees` across
// manifold edges, and keeps those that lie in one plane, face one way, carry one group, are
// bounded by one valid outline, reach no border or bad edge, and are not enclosed by a single
// kept region. None when no region is kept.
// REQUIRES: every triangle names an existing vertex; groups empty or one per triangle.
std::optional<FlatRegions> find_flat_regions(const NgonLimits& limits, const TriMesh& mesh,
                                             std::span<const std::uint32_t> groups,
                                             double angle_degrees);

// Fills every hole the regions left in the quad result with one polygon face: region corners
// that touch the remeshed area are pinned to the nearest free border vertex, corners between
// regions alone become new vertices, and the remeshed border is walked between them. Each
// polygon side becomes a hard edge and a crease of weight 1 (once per edge); with_groups adds
// each region's group to the face groups. Counts the regions into merged_faces and takes the
// statistics anew. None when any region cannot be restored or the result would have an edge
// of more than two faces; the caller then drops the result.
std::optional<PieceResult> restore_flat_regions(const FlatRegions& regions, PieceResult quads,
                                                bool with_groups);

}  // namespace tessivar
