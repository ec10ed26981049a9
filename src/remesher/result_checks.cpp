#include "src/remesher/result_checks.h"

#include <map>

#include "src/error.h"
#include "src/mesh/edge_set.h"
#include "src/relax/targets.h"
#include "src/remesher/pipeline_ops.h"
#include "src/spatial/bvh.h"

namespace tessivar {
namespace {

constexpr double kCosTenDegrees = 0.984807753012208;

Bvh segment_index(std::span<const Segment> segments) {
  std::vector<TriangleCorners> corners;
  corners.reserve(segments.size());
  for (const Segment& s : segments) corners.push_back({s[0], s[1], s[1]});
  return Bvh::build(std::move(corners));
}

bool within(const Bvh& index, const Vector3& p, double squared_reach) {
  const ClosestPoint c = index.closest_point(p);
  return c.found && c.squared_distance <= squared_reach;
}

}  // namespace

bool hard_edge_broken(const PolyMesh& quads, const WorkSurface& surface, double edge_length) {
  EdgeSet guides;
  for (const auto& [a, b] : surface.inner_hard_edges) guides.insert(a, b);
  EdgeSet sharp;
  for (const auto& [a, b] : surface.angle_edges) sharp.insert(a, b);
  std::vector<VertexPair> kept;
  for (const VertexPair& e : surface.hard_edges) {
    if (!guides.contains(e[0], e[1]) || sharp.contains(e[0], e[1])) kept.push_back(e);
  }
  if (kept.empty()) return false;
  const std::vector<Segment> segments = segments_of_edges(kept, surface.mesh.positions);
  const Bvh index = segment_index(segments);
  const double reach = (1e-4 * edge_length) * (1e-4 * edge_length);

  std::vector<EdgeKey> candidates = edges_on_surface(index, quads);
  for (const auto& [key, uses] : quads.edge_use_counts()) {
    if (uses == 1) candidates.push_back(key);
  }
  const auto& p = quads.positions;
  std::vector<Segment> hard_quad_edges;
  std::vector<std::vector<Vector3>> filed(quads.vertex_count());
  for (const auto& [v, w] : candidates) {
    if (!within(index, p[v], reach) || !within(index, p[w], reach)) continue;
    hard_quad_edges.push_back({p[v], p[w]});
    const Vector3 d = normalized(p[w] - p[v]);
    filed[v].push_back(d);
    filed[w].push_back(-d);
  }
  for (const auto& directions : filed) {
    for (std::size_t i = 0; i < directions.size(); ++i) {
      for (std::size_t j = i + 1; j < directions.size(); ++j) {
        if (dot(directions[i], directions[j]) > kCosTenDegrees) return true;
      }
    }
  }
  const Bvh quad_index = segment_index(hard_quad_edges);
  const double cover = (0.25 * edge_length) * (0.25 * edge_length);
  for (const Segment& s : segments) {
    if (!within(quad_index, (s[0] + s[1]) * 0.5, cover)) return true;
  }
  return false;
}

std::vector<std::uint32_t> lines_without_edges(const PolyMesh& quads, const WorkSurface& surface,
                                               double edge_length) {
  const std::size_t count = std::min(surface.line_segments.size(), surface.segment_lines.size());
  std::map<std::uint32_t, std::vector<Segment>> curves;  // ascending curve numbers
  for (std::size_t i = 0; i < count; ++i) {
    curves[surface.segment_lines[i]].push_back(surface.line_segments[i]);
  }
  const double reach = (0.1 * edge_length) * (0.1 * edge_length);
  std::vector<std::uint32_t> out;
  for (const auto& [curve, segments] : curves) {
    if (line_missed_by_mesh(segments, quads, reach)) out.push_back(curve);
  }
  return out;
}

std::uint64_t count_turned_over_near_lines(const PolyMesh& quads, const TriMesh& piece_mesh,
                                           std::span<const Segment> curve_segments,
                                           double edge_length) {
  if (curve_segments.empty()) return 0;
  const Bvh lines = segment_index(curve_segments);
  const Bvh piece_index = Bvh::from_mesh(piece_mesh);
  const double reach = (2.0 * edge_length) * (2.0 * edge_length);
  std::uint64_t count = 0;
  for (const std::uint32_t f : check_turned_over_faces(piece_mesh, piece_index, quads)) {
    for (const std::uint32_t v : quads.faces[f]) {
      if (within(lines, quads.positions[v], reach)) {
        ++count;
        break;
      }
    }
  }
  return count;
}

}  // namespace tessivar
