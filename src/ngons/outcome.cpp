/*
 * Runs the n-gon merge on a finished quad mesh and rewrites what the totals say about its vertices
 * and faces. The edge lists go in as kept edges while they use the old numbering, and afterwards
 * pass through the vertex map that the merge returns. The outlines of merged faces then join the
 * renumbered creases, and groups, count and statistics follow the new mesh.
 */
#include "src/ngons/outcome.h"

#include <algorithm>
#include <set>

#include "src/ngons/merge.h"

namespace tessivar {
namespace {

// The pair through the vertex map, or none when an end was dropped.
std::optional<VertexPair> remap(const std::vector<std::uint32_t>& map, std::uint32_t a,
                                std::uint32_t b) {
  const std::uint32_t na = map[a];
  const std::uint32_t nb = map[b];
  if (na == kNoIndex || nb == kNoIndex) return std::nullopt;
  return VertexPair{na, nb};
}

void remap_pairs(std::vector<VertexPair>& pairs, const std::vector<std::uint32_t>& map) {
  std::vector<VertexPair> kept;
  kept.reserve(pairs.size());
  for (const VertexPair& p : pairs) {
    if (const auto q = remap(map, p[0], p[1])) kept.push_back(*q);
  }
  pairs = std::move(kept);
}

// The lowest-index vertex nearest to the point; the mesh has vertices.
std::uint32_t nearest_vertex(const std::vector<Vector3>& positions, const Vector3& point) {
  std::uint32_t best = 0;
  double best_distance = squared_norm(positions[0] - point);
  for (std::uint32_t v = 1; v < positions.size(); ++v) {
    const double d = squared_norm(positions[v] - point);
    // Strictly less, so that a tie stays with the lower index.
    if (d < best_distance) {
      best = v;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace

PolyMesh merge_quads_into_ngons(const PolyMesh& quads, RemeshTotals& totals) {
  std::vector<VertexPair> kept_edges;
  kept_edges.reserve(totals.hard_edges.size() + totals.guide_edges.size() +
                     totals.sharp_curve_edges.size() + totals.curve_edges.size());
  kept_edges.insert(kept_edges.end(), totals.hard_edges.begin(), totals.hard_edges.end());
  kept_edges.insert(kept_edges.end(), totals.guide_edges.begin(), totals.guide_edges.end());
  kept_edges.insert(kept_edges.end(), totals.sharp_curve_edges.begin(),
                    totals.sharp_curve_edges.end());
  for (const CurveEdge& e : totals.curve_edges) kept_edges.push_back({e.a, e.b});

  NgonMergeResult r =
      grow_ngon_regions(NgonLimits{}, quads, totals.creases, kept_edges, totals.face_groups);
  const std::vector<std::uint32_t>& map = r.vertex_map;

  // nearest_vertex reads position 0, so an empty mesh has to be passed by.
  if (quads.vertex_count() > 0) {
    // Poles are matched by position, not by index, so each is looked up in the old mesh, whose
    // numbering the map takes.
    std::erase_if(totals.poles, [&](const ResultPole& pole) {
      return map[nearest_vertex(quads.positions, pole.position)] == kNoIndex;
    });
  }

  remap_pairs(totals.hard_edges, map);
  remap_pairs(totals.guide_edges, map);
  remap_pairs(totals.sharp_curve_edges, map);
  std::vector<CurveEdge> curve_edges;
  for (const CurveEdge& e : totals.curve_edges) {
    if (const auto q = remap(map, e.a, e.b)) curve_edges.push_back({(*q)[0], (*q)[1], e.curve});
  }
  totals.curve_edges = std::move(curve_edges);
  std::vector<Crease> creases;
  for (const Crease& c : totals.creases) {
    if (const auto q = remap(map, c.a, c.b)) creases.push_back({(*q)[0], (*q)[1], c.weight});
  }

  // Sides of merged faces shared with one other face become full creases.
  const EdgeUseCounts uses = r.mesh.edge_use_counts();
  // A set, because two merged faces can share a side; it also makes the new creases come out in
  // key order.
  std::set<EdgeKey> outline;
  std::uint64_t merged_count = 0;
  for (std::size_t f = 0; f < r.mesh.face_count(); ++f) {
    if (!r.merged[f]) continue;
    ++merged_count;
    const auto& face = r.mesh.faces[f];
    for (std::size_t k = 0; k < face.size(); ++k) {
      const EdgeKey key = edge_key(face[k], face[(k + 1) % face.size()]);
      // A side on the mesh border has one use and gets no crease.
      if (edge_use_count(uses, key) == 2) outline.insert(key);
    }
  }
  for (Crease& c : creases) {
    // erase finds the existing crease and strikes its edge off in one go. An outline edge with
    // weight 0.3 rises to 1.0 here, and the loop below adds just the edges that had no crease.
    if (outline.erase(edge_key(c.a, c.b)) > 0) c.weight = 1.0;
  }
  for (const EdgeKey& key : outline) creases.push_back({key[0], key[1], 1.0});
  totals.creases = std::move(creases);

  if (!totals.face_groups.empty()) {
    std::vector<std::uint32_t> groups(r.mesh.face_count());
    for (std::size_t f = 0; f < groups.size(); ++f)
      groups[f] = totals.face_groups[r.face_sources[f]];
    totals.face_groups = std::move(groups);
  }
  totals.merged_faces += merged_count;
  // Has to come before the return, which moves the mesh out of r.
  totals.statistics = r.mesh.statistics();
  return std::move(r.mesh);
}

}  // namespace tessivar
