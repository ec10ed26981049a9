/*
 * Turns flat patches of a polygon mesh into larger faces while editing a private copy of its face
 * lists. The constructor prepares the lookups stage by stage: the directed edge map, the edges
 * that stop or forbid merging, the regions, the vertex rings and the crease bends. run() then
 * takes the regions in turn, tries each flat one whole before pairs of faces, and puts each
 * candidate to the outline tests. A merged face keeps the slot of one source and the others are
 * marked dead, so face indices hold until output() packs them. Before that, final_check() puts
 * failing regions back from the input.
 */
#include "src/ngons/merge.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "src/error.h"
#include "src/geometry.h"
#include "src/mesh/edge_set.h"
#include "src/ngons/outline.h"

namespace tessivar {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

// The start vertex sits in the high half, so (a, b) and (b, a) are different keys: (1, 2) gives
// 2^32 + 2 and (2, 1) gives 2^33 + 1. Sorted keys are ordered by start vertex.
std::uint64_t directed(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

using Ring = std::vector<std::vector<std::uint32_t>>;

// Not halved; zero for fewer than three corners.
Vector3 face_area_sum(std::span<const Vector3> positions, std::span<const std::uint32_t> face) {
  Vector3 sum;
  // Triangles fan out from corner 0. The sum also holds for concave faces, because parts that fold
  // over cancel. A counter-clockwise unit square in the xy plane gives (0, 0, 1) twice, so (0, 0,
  // 2).
  for (std::size_t k = 1; k + 1 < face.size(); ++k) {
    const Vector3 p0 = positions[face[0]];
    sum += cross(positions[face[k]] - p0, positions[face[k + 1]] - p0);
  }
  return sum;
}

// Whether v has a neighbour in the list other than u and w whose edge is in neither set.
bool has_other_edge(const std::vector<std::uint32_t>& neighbours, std::uint32_t v, std::uint32_t u,
                    std::uint32_t w, const EdgeSet& removed, const EdgeSet& inner) {
  // The rings are built once from the input and still list edges that were merged away since, or
  // would be by the candidate at hand; the two sets filter those out.
  for (const std::uint32_t x : neighbours) {
    if (x == u || x == w) continue;
    if (removed.contains(v, x) || inner.contains(v, x)) continue;
    return true;
  }
  return false;
}

// Used by final_check, whose edge lists are made from the alive faces and so need no filter for
// merged edges.
bool has_neighbour_besides(const std::vector<std::uint32_t>& neighbours, std::uint32_t u,
                           std::uint32_t w) {
  return std::any_of(neighbours.begin(), neighbours.end(),
                     [&](std::uint32_t x) { return x != u && x != w; });
}

// Carries one merge pass: construct it, call run() once and drop it. It holds a reference to the
// caller's mesh and a span over its positions, so that mesh must outlive it.
class Merger {
 public:
  Merger(const NgonLimits& limits, const PolyMesh& quads, std::span<const Crease> creases,
         std::span<const VertexPair> kept_edges, std::span<const std::uint32_t> face_groups)
      : quads_(quads),
        positions_(quads.positions),
        faces_(quads.faces),
        alive_(quads.face_count(), 1),
        merged_(quads.face_count(), 0),
        region_of_(quads.face_count(), kNoIndex),
        bend_(quads.face_count(), 0),
        vertex_ring_(quads.vertex_count()),
        feature_ring_(quads.vertex_count()),
        crease_ring_(quads.vertex_count()) {
    plane_tolerance_ = limits.flatness * bounding_box_diagonal(positions_);
    angle_tolerance_ = limits.angle_tolerance * kRadiansPerDegree;
    // The order matters: marking reads the edge map and the bad edges, growing reads the hard
    // edges as well, and the bends read the crease ring that marking fills. Nothing is merged yet,
    // so the rings describe the input.
    build_edge_map();
    mark_creases_and_kept(limits, creases, kept_edges, face_groups);
    grow_regions();
    build_rings();
    flag_crease_bends();
  }

  NgonMergeResult run() {
    planes_.resize(region_faces_.size());
    for (std::uint32_t r = 0; r < region_faces_.size(); ++r) merge_region(r);
    final_check();
    return output();
  }

 private:
  void build_edge_map() {
    std::size_t sides = 0;
    for (const auto& face : faces_) sides += face.size();
    edge_map_.reserve(2 * sides);
    for (std::uint32_t f = 0; f < faces_.size(); ++f) {
      const auto& face = faces_[f];
      for (std::size_t k = 0; k < face.size(); ++k) {
        const std::uint32_t a = face[k];
        const std::uint32_t b = face[(k + 1) % face.size()];
        TESSIVAR_CHECK(a < positions_.size(), "a face names a missing vertex");
        // In a consistently oriented mesh a directed side belongs to one face. When a second face
        // uses it, the later face takes the entry and the edge becomes bad, which keeps regions
        // from growing across it.
        const auto [it, added] = edge_map_.try_emplace(directed(a, b), f);
        if (!added) {
          it->second = f;
          bad_.insert(a, b);
        }
      }
    }
  }

  std::optional<std::uint32_t> face_of(std::uint32_t a, std::uint32_t b) const {
    const auto it = edge_map_.find(directed(a, b));
    if (it == edge_map_.end()) return std::nullopt;
    return it->second;
  }

  void mark_creases_and_kept(const NgonLimits& limits, std::span<const Crease> creases,
                             std::span<const VertexPair> kept_edges,
                             std::span<const std::uint32_t> face_groups) {
    for (const Crease& c : creases) {
      TESSIVAR_CHECK(c.a < positions_.size() && c.b < positions_.size(),
                     "a crease names a missing vertex");
      kept_.insert(c.a, c.b);
      // Lighter creases end up in kept_ alone: a region may grow across them, but no merge takes
      // such an edge away. The && keeps them out of hard_.
      if (c.weight >= limits.hard_crease_weight && hard_.insert(c.a, c.b)) {
        crease_ring_[c.a].push_back(c.b);
        crease_ring_[c.b].push_back(c.a);
      }
    }
    for (const VertexPair& e : kept_edges) {
      TESSIVAR_CHECK(e[0] < positions_.size() && e[1] < positions_.size(),
                     "a kept edge names a missing vertex");
      kept_.insert(e[0], e[1]);
    }
    if (face_groups.empty()) return;
    TESSIVAR_CHECK(face_groups.size() == faces_.size(), "face groups do not match the faces");
    for (std::uint32_t f = 0; f < faces_.size(); ++f) {
      const auto& face = faces_[f];
      for (std::size_t k = 0; k < face.size(); ++k) {
        const std::uint32_t a = face[k];
        const std::uint32_t b = face[(k + 1) % face.size()];
        // The map names just the last face on a repeated side, so the groups on both sides of a
        // bad edge cannot be compared.
        if (bad_.contains(a, b)) continue;
        const auto g = face_of(b, a);
        // A group border is kept but not hard, so one region can span two groups. merge_region
        // then finds a kept inner edge and falls back to pairs, which are never joined across it.
        if (g && face_groups[*g] != face_groups[f]) kept_.insert(a, b);
      }
    }
  }

  void grow_regions() {
    for (std::uint32_t s = 0; s < faces_.size(); ++s) {
      if (region_of_[s] != kNoIndex) continue;
      const auto r = static_cast<std::uint32_t>(region_faces_.size());
      region_faces_.emplace_back();
      // The region's own face list doubles as the breadth-first queue, hence the loop by index
      // while it grows. The seed has the lowest face index of the region and stands first, and
      // merge_region uses its slot for the merged face.
      std::vector<std::uint32_t>& queue = region_faces_.back();
      queue.push_back(s);
      region_of_[s] = r;
      for (std::size_t i = 0; i < queue.size(); ++i) {
        const auto& face = faces_[queue[i]];
        for (std::size_t k = 0; k < face.size(); ++k) {
          const std::uint32_t a = face[k];
          const std::uint32_t b = face[(k + 1) % face.size()];
          if (hard_.contains(a, b) || bad_.contains(a, b)) continue;
          const auto g = face_of(b, a);
          if (g && region_of_[*g] == kNoIndex) {
            region_of_[*g] = r;
            queue.push_back(*g);
          }
        }
      }
    }
  }

  // Expects (a, b) to be a side of some face, so that a missing opposite side means a border.
  bool is_feature(std::uint32_t a, std::uint32_t b) const {
    return !edge_map_.contains(directed(b, a)) || bad_.contains(a, b) || hard_.contains(a, b);
  }

  void build_rings() {
    for (const auto& face : faces_) {
      for (std::size_t k = 0; k < face.size(); ++k) {
        const std::uint32_t a = face[k];
        const std::uint32_t b = face[(k + 1) % face.size()];
        // An edge between two faces is entered once, from its side with a < b, and a border side
        // whichever way it runs. A repeated side may be entered twice, which does not matter
        // because these rings are only searched.
        if (a >= b && edge_map_.contains(directed(b, a))) continue;
        vertex_ring_[a].push_back(b);
        vertex_ring_[b].push_back(a);
        if (is_feature(a, b)) {
          feature_ring_[a].push_back(b);
          feature_ring_[b].push_back(a);
        }
      }
    }
  }

  // Marks the faces at a vertex where exactly two hard creases meet at an angle above the
  // tolerance. merge_pairs leaves these faces alone, while the whole-region merge does not look at
  // the flag. Crease ends and junctions of three or more are not judged.
  void flag_crease_bends() {
    for (std::uint32_t f = 0; f < faces_.size(); ++f) {
      for (const std::uint32_t v : faces_[f]) {
        const auto& ring = crease_ring_[v];
        if (ring.size() != 2) continue;
        const Vector3 d1 = positions_[v] - positions_[ring[0]];
        const Vector3 d2 = positions_[ring[1]] - positions_[v];
        const double c = dot(d1, d2) / std::sqrt(squared_norm(d1) * squared_norm(d2));
        // Creases in one line give c = 1 and an angle of 0; a right-angled corner gives c = 0 and
        // 90 degrees. Without the clamp, a c rounded to just above 1 would make acos return NaN.
        if (std::acos(std::clamp(c, -1.0, 1.0)) > angle_tolerance_) {
          bend_[f] = 1;
          break;
        }
      }
    }
  }

  // Decides which outline corners the subdivision test leaves in place. A corner is held when a
  // feature edge besides its two outline sides ends there, or when no other edge is left there at
  // all. Where only ordinary edges arrive from outside, it may move.
  std::vector<std::uint8_t> held_flags(std::span<const std::uint32_t> outline,
                                       const EdgeSet& removed, const EdgeSet& inner) const {
    const std::size_t n = outline.size();
    std::vector<std::uint8_t> held(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t v = outline[k];
      const std::uint32_t u = outline[(k + n - 1) % n];
      const std::uint32_t w = outline[(k + 1) % n];
      held[k] = has_other_edge(feature_ring_[v], v, u, w, removed, inner) ||
                !has_other_edge(vertex_ring_[v], v, u, w, removed, inner);
    }
    return held;
  }

  // An outline that passes the direct test is accepted at once. Any other has to survive
  // subdivision twice, with its corners held as they are now and with all of them held. The flags
  // can change as neighbouring faces merge, so final_check repeats the test with the final ones.
  bool try_merge_region(const RegionPlane& plane, std::span<const std::uint32_t> outline,
                        const EdgeSet& inner) const {
    if (ngon_region_is_valid(plane, positions_, outline, angle_tolerance_)) return true;
    const std::vector<std::uint8_t> held = held_flags(outline, removed_, inner);
    if (!ngon_survives_subdivision(plane, positions_, outline, held)) return false;
    const std::vector<std::uint8_t> all(outline.size(), 1);
    return ngon_survives_subdivision(plane, positions_, outline, all);
  }

  // Fits a plane through the mean of the corners. The area vectors are summed without normalising,
  // so a large face weighs more in the normal than a sliver. The region fails as a whole if one
  // corner is too far off or one face points away.
  std::optional<RegionPlane> region_plane(const std::vector<std::uint32_t>& region) const {
    Vector3 sum;
    std::vector<Vector3> areas;
    areas.reserve(region.size());
    Vector3 centroid;
    std::size_t corners = 0;
    for (const std::uint32_t f : region) {
      areas.push_back(face_area_sum(positions_, faces_[f]));
      sum += areas.back();
      for (const std::uint32_t v : faces_[f]) centroid += positions_[v];
      corners += faces_[f].size();
    }
    const Vector3 n = normalized(sum);
    // Area vectors that cancel out, as in a region folded back on itself, leave no direction to
    // use.
    if (n == Vector3{}) return std::nullopt;
    centroid *= 1.0 / static_cast<double>(corners);
    for (std::size_t i = 0; i < region.size(); ++i) {
      for (const std::uint32_t v : faces_[region[i]]) {
        // Both tests are written as negations so that a NaN distance or area also rejects the
        // region.
        if (!(std::abs(dot(n, positions_[v] - centroid)) <= plane_tolerance_)) return std::nullopt;
      }
      if (!(dot(areas[i], n) > 0.0)) return std::nullopt;
    }
    return RegionPlane::from_normal(n, centroid);
  }

  // Sorts the region's sides into outline and inner edges and tries to replace all its faces by
  // one. If a kept edge lies inside, or the outline is refused, the region is worked on in smaller
  // steps instead.
  void merge_region(std::uint32_t r) {
    const std::vector<std::uint32_t>& region = region_faces_[r];
    // A lone face has nothing to join. Its planes_ entry stays empty, and final_check does not
    // read it because the face is not marked as merged.
    if (region.size() < 2) return;
    const std::optional<RegionPlane> plane = region_plane(region);
    if (!plane) return;
    planes_[r] = *plane;

    std::vector<DirectedPair> outline_sides;
    EdgeSet inner;
    bool inner_kept = false;
    for (const std::uint32_t f : region) {
      const auto& face = faces_[f];
      for (std::size_t k = 0; k < face.size(); ++k) {
        const std::uint32_t a = face[k];
        const std::uint32_t b = face[(k + 1) % face.size()];
        const auto g = face_of(b, a);
        // A side belongs to the outline when it has no face across it, when that face is in
        // another region, or when the edge is bad, even if both its faces are in this region.
        if (bad_.contains(a, b) || !g || region_of_[*g] != r) {
          outline_sides.emplace_back(a, b);
        } else {
          inner.insert(a, b);
          inner_kept = inner_kept || kept_.contains(a, b);
        }
      }
    }
    if (!inner_kept) {
      // A region with a hole, or one that touches itself at a vertex, gives no single loop and
      // goes on to the pairs.
      const auto loop = edge_pairs_to_loops(outline_sides);
      if (loop && try_merge_region(*plane, *loop, inner)) {
        // The seed's slot takes the merged face and the rest die in place. edge_map_ is left as it
        // was: later regions look at region_of_, which merging does not change, so a dead face
        // still marks the border correctly.
        for (std::size_t i = 1; i < region.size(); ++i) alive_[region[i]] = 0;
        faces_[region[0]] = *loop;
        merged_[region[0]] = 1;
        return;
      }
    }
    // Merging pairs leaves vertices with just two faces around them, which the second step then
    // looks for.
    merge_pairs(r, *plane);
    drop_two_edge_vertices(r, *plane);
  }

  // Whether the directed side (a, b) is one of the sorted directed keys.
  static bool has_side(const std::vector<std::uint64_t>& sides, std::uint32_t a, std::uint32_t b) {
    return std::binary_search(sides.begin(), sides.end(), directed(a, b));
  }

  static std::vector<std::uint64_t> sorted_sides(const std::vector<std::uint32_t>& face) {
    std::vector<std::uint64_t> sides(face.size());
    for (std::size_t k = 0; k < face.size(); ++k) {
      sides[k] = directed(face[k], face[(k + 1) % face.size()]);
    }
    // Sorted because has_side searches by bisection.
    std::sort(sides.begin(), sides.end());
    return sides;
  }

  // Tries to merge G into F; true when accepted.
  bool merge_pair(std::uint32_t f, std::uint32_t g, const RegionPlane& plane) {
    // These refer to the lists in faces_ itself, so the edge map must be updated before faces_[f]
    // is overwritten at the end.
    const auto& face_f = faces_[f];
    const auto& face_g = faces_[g];
    const std::vector<std::uint64_t> sides_f = sorted_sides(face_f);
    const std::vector<std::uint64_t> sides_g = sorted_sides(face_g);
    std::vector<DirectedPair> pairs;
    EdgeSet shared;
    for (std::size_t k = 0; k < face_f.size(); ++k) {
      const std::uint32_t a = face_f[k];
      const std::uint32_t b = face_f[(k + 1) % face_f.size()];
      // All sides the two faces share go together, and one kept edge among them refuses the pair.
      // With F = (0, 1, 2, 3) and G = (2, 1, 4, 5), edge 1-2 is shared and the other sides close
      // to (0, 1, 4, 5, 2, 3).
      if (has_side(sides_g, b, a)) {
        if (kept_.contains(a, b)) return false;
        shared.insert(a, b);
      } else {
        pairs.emplace_back(a, b);
      }
    }
    for (std::size_t k = 0; k < face_g.size(); ++k) {
      const std::uint32_t a = face_g[k];
      const std::uint32_t b = face_g[(k + 1) % face_g.size()];
      if (!has_side(sides_f, b, a)) pairs.emplace_back(a, b);
    }
    // Two faces that touch in separate places leave more than one loop, or a vertex with two ways
    // out, and are refused here. Up to this point nothing has been changed.
    auto loop = edge_pairs_to_loops(pairs);
    if (!loop || !try_merge_region(plane, *loop, shared)) return false;

    // G's sides are handed to F first. A side of F whose opposite then also belongs to F lies
    // inside the merged face, so both directions leave the map. In the example above (2, 1) now
    // names F, and edge 1-2 is erased and noted in removed_.
    for (std::size_t k = 0; k < face_g.size(); ++k) {
      edge_map_[directed(face_g[k], face_g[(k + 1) % face_g.size()])] = f;
    }
    for (std::size_t k = 0; k < face_f.size(); ++k) {
      const std::uint32_t a = face_f[k];
      const std::uint32_t b = face_f[(k + 1) % face_f.size()];
      const auto it = edge_map_.find(directed(b, a));
      if (it == edge_map_.end() || it->second != f) continue;
      edge_map_.erase(it);
      edge_map_.erase(directed(a, b));
      removed_.insert(a, b);
    }
    alive_[g] = 0;
    faces_[f] = std::move(*loop);
    merged_[f] = 1;
    return true;
  }

  void merge_pairs(std::uint32_t r, const RegionPlane& plane) {
    const std::vector<std::uint32_t>& region = region_faces_[r];
    // Passes repeat until one merges nothing, since a pair refused earlier can become acceptable
    // once one of its faces has grown. The loop ends because each accepted merge kills a face.
    for (bool merged_any = true; merged_any;) {
      merged_any = false;
      for (const std::uint32_t f : region) {
        if (bend_[f] || !alive_[f]) continue;
        for (std::size_t k = 0; k < faces_[f].size(); ++k) {
          const std::uint32_t a = faces_[f][k];
          const std::uint32_t b = faces_[f][(k + 1) % faces_[f].size()];
          if (kept_.contains(a, b) || bad_.contains(a, b)) continue;
          const auto g = face_of(b, a);
          if (!g || *g == f || !alive_[*g] || region_of_[*g] != r || bend_[*g]) continue;
          if (merge_pair(f, *g, plane)) {
            merged_any = true;
            // The largest size_t wraps to 0 at the loop's ++k.
            k = static_cast<std::size_t>(-1);  // examine F again from its first side
          }
        }
      }
    }
  }

  // Removes vertices where two faces of the region run along the same two edges, which shortens
  // both faces without opening a gap between them.
  void drop_two_edge_vertices(std::uint32_t r, const RegionPlane& plane) {
    const std::vector<std::uint32_t>& region = region_faces_[r];
    std::vector<std::pair<std::uint32_t, EdgeKey>> uses;
    for (const std::uint32_t f : region) {
      if (!alive_[f]) continue;
      const auto& face = faces_[f];
      for (std::size_t k = 0; k < face.size(); ++k) {
        const std::uint32_t a = face[k];
        const std::uint32_t b = face[(k + 1) % face.size()];
        // Each side is entered at both its ends, so after sorting, an edge between two faces shows
        // up as two equal entries in a row at each end.
        uses.emplace_back(a, edge_key(a, b));
        uses.emplace_back(b, edge_key(a, b));
      }
    }
    std::sort(uses.begin(), uses.end());
    const EdgeSet none;
    for (std::size_t i = 0; i < uses.size();) {
      std::size_t j = i;
      while (j < uses.size() && uses[j].first == uses[i].first) ++j;
      const std::uint32_t v = uses[i].first;
      // Vertex 7 with the entries 3-7, 3-7, 7-9, 7-9 qualifies: two edges, each used by two faces.
      // With an ordinary outline edge it would not, as that edge is counted once within the
      // region.
      const bool two_edges = j - i == 4 && uses[i].second == uses[i + 1].second &&
                             uses[i + 2].second == uses[i + 3].second &&
                             uses[i].second != uses[i + 2].second;
      i = j;
      if (!two_edges) continue;
      // uses is not rebuilt after a drop. When 2 goes from the chain 1-2-3-4, vertex 3 still lists
      // 2-3 though its edge is now 1-3; 2-3 was already found not to be kept, so the test below
      // still holds.
      const EdgeKey e = uses[j - 4].second;
      const EdgeKey g = uses[j - 2].second;
      if (kept_.contains(e[0], e[1]) || kept_.contains(g[0], g[1])) continue;
      // The shortened faces are collected first and applied together. If one of them is refused,
      // all stay whole; shortening just one would leave v in the middle of its neighbour's side.
      std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> shortened;
      bool accepted = true;
      for (const std::uint32_t f : region) {
        if (!alive_[f]) continue;
        const auto& face = faces_[f];
        if (std::find(face.begin(), face.end(), v) == face.end()) continue;
        std::vector<std::uint32_t> corners;
        for (const std::uint32_t c : face) {
          if (c != v) corners.push_back(c);
        }
        if (corners.size() < 3 || !try_merge_region(plane, corners, none)) {
          accepted = false;
          break;
        }
        shortened.emplace_back(f, std::move(corners));
      }
      if (!accepted) continue;
      for (auto& [f, corners] : shortened) faces_[f] = std::move(corners);
    }
  }

  // Tests the merged faces again with held flags taken from the mesh as it now stands. After any
  // undo another pass follows, because restored edges change the flags of neighbouring faces. An
  // undo clears the region's merged marks, so a region cannot fail twice and the loop ends.
  void final_check() {
    for (bool undone = true; undone;) {
      undone = false;
      Ring features = feature_ring_;
      Ring edges(positions_.size());
      for (std::uint32_t f = 0; f < faces_.size(); ++f) {
        if (!alive_[f]) continue;
        const auto& face = faces_[f];
        for (std::size_t k = 0; k < face.size(); ++k) {
          const std::uint32_t a = face[k];
          const std::uint32_t b = face[(k + 1) % face.size()];
          edges[a].push_back(b);
          edges[b].push_back(a);
          // The sides of merged faces count as feature edges, so they hold the corners of the
          // merged faces next to them.
          if (merged_[f]) {
            features[a].push_back(b);
            features[b].push_back(a);
          }
        }
      }
      std::vector<std::uint32_t> failing;
      for (std::uint32_t f = 0; f < faces_.size(); ++f) {
        if (!alive_[f] || !merged_[f]) continue;
        // Filled for each merged face, because merge_region stores the plane before it merges
        // anything.
        const RegionPlane& plane = *planes_[region_of_[f]];
        const auto& face = faces_[f];
        if (ngon_region_is_valid(plane, positions_, face, angle_tolerance_)) continue;
        const std::size_t n = face.size();
        std::vector<std::uint8_t> held(n, 0);
        for (std::size_t k = 0; k < n; ++k) {
          const std::uint32_t v = face[k];
          const std::uint32_t u = face[(k + n - 1) % n];
          const std::uint32_t w = face[(k + 1) % n];
          held[k] =
              has_neighbour_besides(features[v], u, w) || !has_neighbour_besides(edges[v], u, w);
        }
        if (!ngon_survives_subdivision(plane, positions_, face, held)) {
          failing.push_back(region_of_[f]);
        }
      }
      // All verdicts of a pass are reached on the same mesh before anything is restored. A region
      // listed twice, through two failing faces, is restored twice to the same state.
      for (const std::uint32_t r : failing) {
        for (const std::uint32_t f : region_faces_[r]) {
          faces_[f] = quads_.faces[f];
          alive_[f] = 1;
          merged_[f] = 0;
        }
        undone = true;
      }
    }
  }

  NgonMergeResult output() const {
    NgonMergeResult out;
    out.vertex_map.assign(positions_.size(), kNoIndex);
    for (std::uint32_t f = 0; f < faces_.size(); ++f) {
      if (!alive_[f]) continue;
      std::vector<std::uint32_t> face;
      face.reserve(faces_[f].size());
      for (const std::uint32_t v : faces_[f]) {
        // Numbers are given at first use, so vertices that no alive face names keep kNoIndex, and
        // callers can tell that they are gone.
        if (out.vertex_map[v] == kNoIndex) {
          out.vertex_map[v] = static_cast<std::uint32_t>(out.mesh.positions.size());
          out.mesh.positions.push_back(positions_[v]);
        }
        face.push_back(out.vertex_map[v]);
      }
      out.mesh.faces.push_back(std::move(face));
      out.face_sources.push_back(f);
      out.merged.push_back(merged_[f]);
    }
    return out;
  }

  // Left unchanged; final_check restores faces from it.
  const PolyMesh& quads_;
  std::span<const Vector3> positions_;
  double plane_tolerance_ = 0.0;
  double angle_tolerance_ = 0.0;
  // Working copy of the faces. A slot keeps its index after its face has died.
  std::vector<std::vector<std::uint32_t>> faces_;
  std::vector<std::uint8_t> alive_;
  std::vector<std::uint8_t> merged_;
  // Directed side to the face that uses it. merge_pair keeps it current; whole-region merges and
  // vertex drops do not touch it.
  std::unordered_map<std::uint64_t, std::uint32_t> edge_map_;
  EdgeSet bad_;
  EdgeSet hard_;
  // Edges that no merge or vertex drop may take away: all creases, the caller's kept edges and the
  // borders between face groups.
  EdgeSet kept_;
  // Filled by merge_pair alone.
  EdgeSet removed_;
  std::vector<std::uint32_t> region_of_;
  std::vector<std::vector<std::uint32_t>> region_faces_;
  std::vector<std::uint8_t> bend_;
  // Neighbours in the input mesh over all edges, over feature edges and over hard creases. Merging
  // does not update these three.
  Ring vertex_ring_;
  Ring feature_ring_;
  Ring crease_ring_;
  // One per region, empty for single faces and for regions that are not flat.
  std::vector<std::optional<RegionPlane>> planes_;
};

}  // namespace

NgonMergeResult grow_ngon_regions(const NgonLimits& limits, const PolyMesh& quads,
                                  std::span<const Crease> creases,
                                  std::span<const VertexPair> kept_edges,
                                  std::span<const std::uint32_t> face_groups) {
  return Merger(limits, quads, creases, kept_edges, face_groups).run();
}

}  // namespace tessivar
