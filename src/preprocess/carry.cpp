#include "src/preprocess/carry.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/error.h"
#include "src/geometry.h"
#include "src/mesh/edge_set.h"

namespace tessivar {
namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
// Two hard edges leaving a vertex less than 50 degrees apart make an acute tip.
constexpr double kCosAcute = 0.6427876096865394;

std::uint64_t undirected_key(std::uint32_t a, std::uint32_t b) {
  return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}

// Pairs compared as given, not as undirected edges.
class PairSet {
 public:
  void insert(const VertexPair& e) { keys_.insert(key(e)); }
  bool contains(const VertexPair& e) const { return keys_.contains(key(e)); }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

 private:
  static std::uint64_t key(const VertexPair& e) { return (std::uint64_t{e[0]} << 32) | e[1]; }
  std::unordered_set<std::uint64_t> keys_;
};

void remove_pairs(std::vector<VertexPair>& list, const PairSet& gone) {
  std::erase_if(list, [&](const VertexPair& e) { return gone.contains(e); });
}

// The unit normals of the triangles on each undirected edge, in triangle order. A sorted table
// rather than a hash map of lists: one allocation for the whole mesh.
class EdgeNormals {
 public:
  explicit EdgeNormals(const TriMesh& mesh)
      : normals_(
            triangle_unit_normals(mesh, 0, static_cast<std::uint32_t>(mesh.triangle_count()))) {
    entries_.reserve(3 * mesh.triangle_count());
    for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t)
      for (int k = 0; k < 3; ++k)
        entries_.push_back(
            {undirected_key(mesh.triangles[t][k], mesh.triangles[t][(k + 1) % 3]), t});
    std::ranges::sort(entries_);
  }

  // The two normals of an edge between exactly two triangles; nothing for any other edge.
  std::optional<std::pair<Vector3, Vector3>> two_normals(const VertexPair& e) const {
    const std::uint64_t key = undirected_key(e[0], e[1]);
    const auto first = std::ranges::lower_bound(entries_, Entry{key, 0});
    if (first == entries_.end() || first->first != key) return std::nullopt;
    const auto second = first + 1;
    if (second == entries_.end() || second->first != key) return std::nullopt;
    if (second + 1 != entries_.end() && (second + 1)->first == key) return std::nullopt;
    return std::pair{normals_[first->second], normals_[second->second]};
  }

 private:
  using Entry = std::pair<std::uint64_t, std::uint32_t>;  // (edge key, triangle)
  std::vector<Vector3> normals_;
  std::vector<Entry> entries_;
};

bool is_inner_hard_edge(const EdgeNormals& normals, std::optional<double> cos_crease,
                        const VertexPair& e) {
  const auto gh = normals.two_normals(e);
  return gh && (!cos_crease || dot(gh->first, gh->second) > *cos_crease);
}

// The segments the run indexed: input hard edges first, then the imprinted segments.
struct FeatureQuery {
  const Bvh& features;
  std::uint64_t input_hard_edges;
  double length;

  // Whether an input hard-edge segment lies as near to m as the nearest segment c, up to a
  // millionth of the run's length: then the edge follows the input, not a guide line.
  bool input_edge_as_near(const Vector3& m, const ClosestPoint& c) const {
    const double radius = std::sqrt(c.squared_distance) + 1e-6 * length;
    const std::uint64_t nh = input_hard_edges;
    const auto is_input = [nh](std::uint32_t t) { return t < nh; };
    return features.closest_point_where(m, radius, is_input).found;
  }
};

Vector3 midpoint(const std::vector<Vector3>& positions, const VertexPair& e) {
  return (positions[e[0]] + positions[e[1]]) * 0.5;
}

bool is_sharp_work_edge(const EdgeNormals& normals, double cos_edge, const FeatureQuery* query,
                        const std::vector<Vector3>& positions, const VertexPair& e) {
  const auto gh = normals.two_normals(e);
  if (!gh || !(cos_edge > dot(gh->first, gh->second)) || query == nullptr) return false;
  const Vector3 m = midpoint(positions, e);
  const ClosestPoint c = query->features.closest_point(m);
  if (!c.found) return false;
  if (c.triangle < query->input_hard_edges) return true;
  return query->input_edge_as_near(m, c);
}

std::optional<LineEdge> match_edge_to_input_line(const FeatureQuery& query,
                                                 const std::vector<Vector3>& positions,
                                                 std::span<const std::uint32_t> line_indices,
                                                 const VertexPair& e) {
  const Vector3 m = midpoint(positions, e);
  const ClosestPoint c = query.features.closest_point(m);
  if (!c.found || c.triangle < query.input_hard_edges) return std::nullopt;
  if (query.input_edge_as_near(m, c)) return std::nullopt;
  const std::uint64_t segment = c.triangle - query.input_hard_edges;
  TESSIVAR_CHECK(segment < line_indices.size(), "an imprinted segment has no line");
  return LineEdge{e, line_indices[segment]};
}

struct AcuteTip {
  Vector3 position;
  bool has_firm_pair = false;  // an acute pair of edges, neither soft
  bool has_soft_pair = false;  // an acute pair of edges, both soft
};

std::optional<AcuteTip> pair_edges_at_vertex(const std::vector<Vector3>& positions,
                                             const EdgeSet& soft, std::uint32_t v,
                                             std::span<const std::uint32_t> around) {
  const Vector3& p = positions[v];
  bool acute = false;
  AcuteTip tip{p};
  for (std::size_t i = 0; i < around.size(); ++i) {
    const Vector3 ui = normalized(positions[around[i]] - p);
    for (std::size_t j = i + 1; j < around.size(); ++j) {
      if (!(dot(ui, normalized(positions[around[j]] - p)) > kCosAcute)) continue;
      acute = true;
      const bool soft_i = soft.contains(v, around[i]);
      const bool soft_j = soft.contains(v, around[j]);
      tip.has_firm_pair = tip.has_firm_pair || (!soft_i && !soft_j);
      tip.has_soft_pair = tip.has_soft_pair || (soft_i && soft_j);
    }
  }
  if (!acute) return std::nullopt;
  return tip;
}

// Points, indexed for "is one of them within a distance of q" (inclusive).
class NearbyPoints {
 public:
  explicit NearbyPoints(const std::vector<Vector3>& points) {
    std::vector<TriangleCorners> corners;
    corners.reserve(points.size());
    for (const Vector3& p : points) corners.push_back({p, p, p});
    index_ = Bvh::build(std::move(corners));
  }

  bool within(const Vector3& q, double radius) const {
    const ClosestPoint c = index_.closest_point(q);
    return c.found && distance(q, c.point) <= radius;
  }

 private:
  Bvh index_;
};

// The inner hard edges with an end within reach of a tip that lets them go: a soft edge goes
// near a tip where two soft edges meet acutely (or near any tip when let_go_round_tips), any
// other edge near a tip where two firm edges meet acutely.
PairSet edges_near_marked_points(const std::vector<VertexPair>& pairs, const EdgeSet& soft,
                                 const std::vector<AcuteTip>& tips, bool let_go_round_tips,
                                 double reach, const std::vector<Vector3>& positions) {
  std::vector<Vector3> soft_tips, firm_tips;
  for (const AcuteTip& tip : tips) {
    if (tip.has_soft_pair || let_go_round_tips) soft_tips.push_back(tip.position);
    if (tip.has_firm_pair) firm_tips.push_back(tip.position);
  }
  const NearbyPoints near_soft(soft_tips), near_firm(firm_tips);
  PairSet out;
  for (const VertexPair& e : pairs) {
    const NearbyPoints& near = soft.contains(e[0], e[1]) ? near_soft : near_firm;
    if (near.within(positions[e[0]], reach) || near.within(positions[e[1]], reach)) out.insert(e);
  }
  return out;
}

// Hard edges found by their angle give way within `radius` of the ends of locked line edges,
// so that the locked lines can be followed without a second line right beside them.
void give_way_near_locked_lines(WorkSurface& s, double radius) {
  std::vector<Vector3> ends;
  ends.reserve(2 * s.locked_line_edges.size());
  for (const auto& [a, b] : s.locked_line_edges) {
    ends.push_back(s.mesh.positions[a]);
    ends.push_back(s.mesh.positions[b]);
  }
  const NearbyPoints near(ends);
  PairSet gone;
  for (const VertexPair& e : s.angle_edges)
    if (near.within(s.mesh.positions[e[0]], radius) || near.within(s.mesh.positions[e[1]], radius))
      gone.insert(e);
  if (gone.empty()) return;
  remove_pairs(s.hard_edges, gone);
  remove_pairs(s.inner_hard_edges, gone);
  remove_pairs(s.angle_edges, gone);
}

// Hard edges meeting at acute tips would pin the layout into slivers, so the inner hard edges
// round them are let go.
void let_go_round_acute_tips(WorkSurface& s, double reach, bool let_go_round_tips) {
  const std::vector<Vector3>& positions = s.mesh.positions;
  EdgeSet soft;
  if (!s.line_segments.empty()) {
    EdgeSet angle;
    for (const auto& [a, b] : s.angle_edges) angle.insert(a, b);
    for (const auto& [a, b] : s.inner_hard_edges)
      if (!angle.contains(a, b)) soft.insert(a, b);
  }

  // Hard neighbours of every vertex, in the order of the hard-edge list, as one flat table.
  const std::size_t vertex_count = s.mesh.vertex_count();
  std::vector<std::uint32_t> start(vertex_count + 1, 0);
  for (const auto& [a, b] : s.hard_edges) {
    TESSIVAR_CHECK(a < vertex_count && b < vertex_count, "a hard edge names a missing vertex");
    ++start[a + 1];
    ++start[b + 1];
  }
  for (std::size_t v = 0; v < vertex_count; ++v) start[v + 1] += start[v];
  std::vector<std::uint32_t> around(start.back());
  std::vector<std::uint32_t> filled(start.begin(), start.end() - 1);
  for (const auto& [a, b] : s.hard_edges) {
    around[filled[a]++] = b;
    around[filled[b]++] = a;
  }

  std::vector<AcuteTip> tips;
  for (std::uint32_t v = 0; v < vertex_count; ++v) {
    if (start[v + 1] - start[v] < 2) continue;
    const std::span<const std::uint32_t> list(around.data() + start[v], start[v + 1] - start[v]);
    if (auto tip = pair_edges_at_vertex(positions, soft, v, list)) tips.push_back(*tip);
  }
  if (tips.empty()) return;

  const PairSet gone =
      edges_near_marked_points(s.inner_hard_edges, soft, tips, let_go_round_tips, reach, positions);
  s.tip_edges_let_go += gone.size();
  remove_pairs(s.hard_edges, gone);
  remove_pairs(s.inner_hard_edges, gone);
  remove_pairs(s.marked_line_edges, gone);
  remove_pairs(s.angle_edges, gone);
  remove_pairs(s.locked_line_edges, gone);
  std::erase_if(s.line_edges, [&](const LineEdge& e) { return gone.contains(e.edge); });
}

// An acute corner between a guide-line edge (soft) and another hard edge cannot be resolved by
// the layout inside one triangle; a vertex at the centroid gives it room.
bool needs_centroid_split(const Triangle& t, const EdgeSet& hard, const EdgeSet& inner,
                          const EdgeSet& angle, const std::vector<Vector3>& positions) {
  const auto is_soft = [&](std::uint32_t a, std::uint32_t b) {
    return inner.contains(a, b) && !angle.contains(a, b);
  };
  for (int k = 0; k < 3; ++k) {
    const std::uint32_t v = t[k], x = t[(k + 1) % 3], y = t[(k + 2) % 3];
    if (!hard.contains(v, x) || !hard.contains(v, y)) continue;
    if (is_soft(v, x) == is_soft(v, y)) continue;
    const Vector3& p = positions[v];
    if (dot(normalized(positions[x] - p), normalized(positions[y] - p)) > kCosAcute) return true;
  }
  return false;
}

WorkSurface split_acute_line_corners(WorkSurface s, std::optional<double> length_scale) {
  EdgeSet hard, inner, angle;
  for (const auto& [a, b] : s.hard_edges) hard.insert(a, b);
  for (const auto& [a, b] : s.inner_hard_edges) inner.insert(a, b);
  for (const auto& [a, b] : s.angle_edges) angle.insert(a, b);

  const std::vector<Vector3>& positions = s.mesh.positions;
  std::vector<std::uint8_t> split(s.mesh.triangle_count(), 0);
  bool any = false;
  for (std::size_t t = 0; t < split.size(); ++t) {
    split[t] = needs_centroid_split(s.mesh.triangles[t], hard, inner, angle, positions);
    any = any || split[t];
  }
  if (!any) return s;

  TriMesh mesh;
  mesh.positions = positions;
  mesh.triangles.reserve(s.mesh.triangle_count());
  for (std::size_t t = 0; t < split.size(); ++t) {
    const auto [a, b, c] = s.mesh.triangles[t];
    if (!split[t]) {
      mesh.triangles.push_back({a, b, c});
      continue;
    }
    const auto m = static_cast<std::uint32_t>(mesh.positions.size());
    mesh.positions.push_back((positions[a] + positions[b] + positions[c]) * (1.0 / 3.0));
    mesh.triangles.push_back({a, b, m});
    mesh.triangles.push_back({b, c, m});
    mesh.triangles.push_back({c, a, m});
  }

  // The old vertex numbers stay valid, so every edge list carries over unchanged.
  WorkSurface rebuilt = build_work_surface(std::move(mesh), std::move(s.hard_edges), length_scale);
  rebuilt.line_segments = std::move(s.line_segments);
  rebuilt.segment_lines = std::move(s.segment_lines);
  rebuilt.guide_gaps = s.guide_gaps;
  rebuilt.tip_edges_let_go = s.tip_edges_let_go;
  rebuilt.inner_hard_edges = std::move(s.inner_hard_edges);
  rebuilt.marked_line_edges = std::move(s.marked_line_edges);
  rebuilt.line_edges = std::move(s.line_edges);
  rebuilt.locked_line_edges = std::move(s.locked_line_edges);
  rebuilt.angle_edges = std::move(s.angle_edges);
  return rebuilt;
}

// Which hard edges are inner, found by their angle, or along guide lines.
void sort_hard_edges(WorkSurface& s, const PreprocessOptions& options,
                     const CarriedFeatures& carried) {
  const std::vector<Vector3>& positions = s.mesh.positions;
  std::optional<FeatureQuery> query;
  if (carried.features != nullptr)
    query.emplace(*carried.features, carried.input_hard_edges, carried.length);

  {
    const EdgeNormals normals(s.mesh);
    std::optional<double> cos_crease;
    if (options.crease_angle) cos_crease = std::cos(*options.crease_angle * kDegreesToRadians);
    for (const VertexPair& e : s.hard_edges)
      if (is_inner_hard_edge(normals, cos_crease, e)) s.inner_hard_edges.push_back(e);

    if (options.edge_angle) {
      const double cos_edge = std::cos(*options.edge_angle * kDegreesToRadians);
      const FeatureQuery* q = query ? &*query : nullptr;
      for (const VertexPair& e : s.inner_hard_edges)
        if (is_sharp_work_edge(normals, cos_edge, q, positions, e)) s.angle_edges.push_back(e);
    }
  }

  const ImprintResult& imprint = carried.imprint;
  if (imprint.segments.empty() || !query) return;
  for (const VertexPair& e : s.inner_hard_edges)
    if (auto line = match_edge_to_input_line(*query, positions, imprint.line_indices, e))
      s.line_edges.push_back(*line);

  for (const LineEdge& e : s.line_edges)
    if (e.line < options.lines.size() && options.lines[e.line].unlocked != 1)
      s.locked_line_edges.push_back(e.edge);

  std::vector<std::uint32_t> marked;
  for (std::size_t i = 0; i < imprint.marks.size() && i < imprint.line_indices.size(); ++i)
    if (imprint.marks[i] == 1) marked.push_back(imprint.line_indices[i]);
  std::ranges::sort(marked);
  for (const LineEdge& e : s.line_edges)
    if (std::ranges::binary_search(marked, e.line)) s.marked_line_edges.push_back(e.edge);
}

}  // namespace

WorkSurface carry_features(WorkSurface surface, const PreprocessOptions& options,
                           const CarriedFeatures& carried) {
  const ImprintResult& imprint = carried.imprint;
  if (!options.hard_edge_points.empty() || !imprint.segments.empty() || options.edge_angle)
    sort_hard_edges(surface, options, carried);

  const double radius = options.give_way_radius;
  if (radius > 0.0 && !surface.locked_line_edges.empty())
    give_way_near_locked_lines(surface, radius);

  surface.line_segments = imprint.segments;
  surface.segment_lines = imprint.line_indices;
  surface.guide_gaps = imprint.gaps;

  if (options.length_scale && !surface.inner_hard_edges.empty())
    let_go_round_acute_tips(surface, 1.5 * *options.length_scale, options.let_go_round_tips);

  // Letting go round every tip already frees the guide lines, so no corner needs a split.
  if (!surface.line_segments.empty() && !surface.hard_edges.empty() && !options.let_go_round_tips)
    return split_acute_line_corners(std::move(surface), options.length_scale);
  return surface;
}

}  // namespace tessivar
