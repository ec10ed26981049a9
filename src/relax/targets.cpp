/*
 * Prepares what relaxation needs to know about hard edges and tests which mesh edges follow a
 * surface. Creases and corners become search trees of collapsed triangles, so one closest-point
 * query serves surfaces, segments and points alike. Classification then gives every mesh vertex a
 * role and moves those near a crease or corner onto it. The edge test at the end works on its own,
 * sampling both ends and the middle of an edge.
 */
#include "src/relax/targets.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "src/error.h"

namespace tessivar {

std::vector<TriangleCorners> crease_segments(std::span<const VertexPair> edges,
                                             std::span<const Vector3> positions) {
  std::vector<TriangleCorners> segments;
  segments.reserve(edges.size());
  for (const auto& [a, b] : edges) {
    TESSIVAR_CHECK(a < positions.size() && b < positions.size(),
                   "a hard edge names a missing vertex");
    // Repeating the second end collapses the triangle to the segment, and segment i stays edge i
    // because nothing is skipped.
    segments.push_back({positions[a], positions[b], positions[b]});
  }
  return segments;
}

std::vector<TriangleCorners> corner_points(const FieldConstraints& constraints,
                                           std::span<const Vector3> positions, std::size_t first,
                                           std::size_t end) {
  TESSIVAR_CHECK(end <= constraints.size() && end <= positions.size(),
                 "a corner range runs past the vertices");
  std::vector<TriangleCorners> points;
  const auto& vertices = constraints.vertices;
  // The binary search needs the constrained vertices in ascending order, and the loop's stop at
  // end relies on it too.
  const auto begin = std::lower_bound(vertices.begin(), vertices.end(), first);
  for (auto at = begin; at != vertices.end() && *at < end; ++at) {
    const VertexConstraint& wish =
        constraints.wishes[static_cast<std::size_t>(at - vertices.begin())];
    // A wish for position without one for direction marks a corner; wishes that also carry a
    // direction are passed over.
    if (wish.position_weight > 0.0 && wish.direction_weight == 0.0) {
      const Vector3& p = positions[*at];
      points.push_back({p, p, p});
    }
  }
  return points;
}

std::optional<HardEdgeTarget> build_hard_edge_target(const WorkSurface& surface, double length,
                                                     std::optional<RelaxVertexLists> lists) {
  if (surface.hard_edges.empty()) return std::nullopt;
  // Starting from 1 means weights can only shrink the snap distance. With length 2 and a smallest
  // weight of 0.5 it becomes 2 · 0.35 · 0.5 = 0.35. NaN weights are ignored.
  double m = 1.0;
  for (const double w : surface.weights) {
    if (!std::isnan(w)) m = std::min(m, w);
  }
  const auto& positions = surface.mesh.positions;
  const FieldConstraints constraints =
      FieldConstraints::from_creases(positions, surface.normals, surface.hard_edges);
  HardEdgeTarget target{
      .creases = Bvh::build(crease_segments(surface.hard_edges, positions)),
      .corners = Bvh::build(corner_points(constraints, positions, 0, positions.size())),
      .vertex_lists = std::move(lists),
      .snap_distance = length * 0.35 * m,
  };
  return target;
}

// Roles are assigned in rising priority: creases first, then corners or listed held vertices, and
// last the border, which only claims vertices that are still free. Positions change along the way,
// so callers should copy them afterwards.
SmoothingRoles classify_relax_vertices(PolyMesh& mesh, const HardEdgeTarget* target) {
  const std::size_t n = mesh.vertex_count();
  SmoothingRoles out;
  out.neighbours.resize(n);
  out.roles.assign(n, SmoothingRole::Free);
  std::vector<std::uint8_t> border(n, 0);
  for (const auto& [key, uses] : mesh.edge_use_counts()) {
    const auto [a, b] = key;
    TESSIVAR_CHECK(b < n, "a face names a missing vertex");
    if (a != b) {
      out.neighbours[a].push_back(b);
      out.neighbours[b].push_back(a);
    }
    // Any count other than two marks an open border or an edge shared by more faces.
    if (uses != 2) border[a] = border[b] = 1;
  }
  auto& positions = mesh.positions;
  if (target != nullptr && !target->vertex_lists) {
    const double reach = target->snap_distance * target->snap_distance;
    const std::size_t corner_count = target->corners.triangles.size();
    std::vector<std::uint32_t> winner(corner_count, kNoIndex);
    std::vector<double> winner_distance(corner_count, 0.0);
    for (std::uint32_t i = 0; i < n; ++i) {
      // A copy, because the crease snap may overwrite the position while the corner search must
      // still start from the original one.
      const Vector3 p = positions[i];
      const ClosestPoint on_crease = target->creases.closest_point(p);
      // Both sides are squared, and the comparison is strict, so a snap distance of 0 snaps
      // nothing.
      if (on_crease.found && on_crease.squared_distance < reach) {
        out.roles[i] = SmoothingRole::OnHardEdge;
        positions[i] = on_crease.point;
      }
      const ClosestPoint corner = target->corners.closest_point(p);
      if (corner.found && corner.squared_distance < reach) {
        // Each corner takes at most one vertex. If two lie 0.1 and 0.2 away, the nearer wins and
        // the other keeps whatever role the crease test gave it, so they do not collapse onto one
        // point.
        const std::uint32_t c = corner.triangle;
        // Equal distances keep the vertex met first, the lower index.
        if (winner[c] == kNoIndex || corner.squared_distance < winner_distance[c]) {
          winner[c] = i;
          winner_distance[c] = corner.squared_distance;
        }
      }
    }
    // Runs after the whole vertex loop because a later vertex may still take a corner from an
    // earlier one.
    for (std::size_t c = 0; c < corner_count; ++c) {
      if (winner[c] == kNoIndex) continue;
      out.roles[winner[c]] = SmoothingRole::Held;
      // The corner the vertex won, not the nearest one to where the crease snap left it:
      // that could be another corner, already held.
      positions[winner[c]] = target->corners.triangles[c][0];
    }
  } else if (target != nullptr) {
    // Given lists replace the distance search, so a listed vertex is snapped however far it is
    // from the crease.
    for (const std::uint32_t v : target->vertex_lists->on_creases) {
      TESSIVAR_CHECK(v < n, "a listed vertex is missing");
      out.roles[v] = SmoothingRole::OnHardEdge;
      const ClosestPoint on_crease = target->creases.closest_point(positions[v]);
      if (on_crease.found) positions[v] = on_crease.point;
    }
    // Coming second, this makes a vertex on both lists held, after its snap onto the crease.
    for (const std::uint32_t v : target->vertex_lists->held) {
      TESSIVAR_CHECK(v < n, "a listed vertex is missing");
      out.roles[v] = SmoothingRole::Held;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Vertices on a hard edge keep their role even on the border, so they can still slide along
    // the crease.
    if (border[i] != 0 && out.roles[i] == SmoothingRole::Free) out.roles[i] = SmoothingRole::Held;
  }
  return out;
}

bool edge_lies_on_surface(const Bvh& index, std::span<const Vector3> positions, std::uint32_t a,
                          std::uint32_t b) {
  TESSIVAR_CHECK(a < positions.size() && b < positions.size(), "an edge names a missing vertex");
  const Vector3& pa = positions[a];
  const Vector3& pb = positions[b];
  const double l2 = squared_norm(pb - pa);
  // Tolerances scale with the edge and are squared to match the distances. An edge of length 10
  // allows 0.2 at its ends and 2 at its midpoint, which leaves room for a chord across a curved
  // surface.
  const double end_reach = 0.02 * 0.02 * l2;
  const ClosestPoint at_a = index.closest_point(pa);
  if (!at_a.found || at_a.squared_distance > end_reach) return false;
  const ClosestPoint at_b = index.closest_point(pb);
  if (!at_b.found || at_b.squared_distance > end_reach) return false;
  const ClosestPoint at_mid = index.closest_point((pa + pb) * 0.5);
  return at_mid.found && at_mid.squared_distance <= 0.2 * 0.2 * l2;
}

std::vector<EdgeKey> edges_on_surface(const Bvh& segments, const PolyMesh& mesh) {
  std::vector<EdgeKey> inner;
  for (const auto& [key, uses] : mesh.edge_use_counts()) {
    if (uses == 2) inner.push_back(key);
  }
  // Bytes instead of vector<bool>, whose packed bits would make parallel writes to neighbouring
  // entries race.
  std::vector<std::uint8_t> lies(inner.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, inner.size(), 256), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      lies[i] = edge_lies_on_surface(segments, mesh.positions, inner[i][0], inner[i][1]) ? 1 : 0;
    }
  });
  std::vector<EdgeKey> out;
  // Collecting serially keeps the edges in the order in which they were listed, whatever the
  // thread count.
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (lies[i] != 0) out.push_back(inner[i]);
  }
  return out;
}

}  // namespace tessivar
