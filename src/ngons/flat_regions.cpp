/*
 * Takes flat parts of a triangle mesh out and later puts each back as a single polygon in the
 * polygon mesh built from the rest. Finding floods the triangles into regions across sides that
 * fold little, keeps the regions that can stand as one polygon, and returns them beside a mesh of
 * the remaining triangles. Restoring looks up the open border of the polygon mesh, ties the
 * regions' corners to vertices, and appends one face per region. Both halves rely on the same
 * numbering: side i runs from outline point i to the next, and neighbours[i] names the kept region
 * across it, or kNoRegion where the remaining triangles lie. Restoring is all or nothing: one
 * region that does not fit gives up the whole result.
 */
#include "src/ngons/flat_regions.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "src/error.h"
#include "src/geometry.h"
#include "src/mesh/edge_set.h"

namespace tessivar {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

// The start vertex sits in the high half, so keys sort by start and then by end, and (a, b)
// differs from (b, a): directed(1, 2) is 4294967298.
std::uint64_t directed(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

// A region as it is grown, before the neighbour pass decides whether it stays.
struct GrownRegion {
  // Stays false unless test() accepts the region, and find_neighbours() may clear it again. A
  // region that is not present still keeps its place in grown_, because region_of_ holds indices
  // into that list.
  bool present = false;
  FlatRegion region;
};

// Grows regions over the whole mesh, then settles their neighbours, then builds the output. An
// object serves for one run, since assemble() moves the regions out of grown_. The mesh and the
// groups are only referred to and must outlive it.
class RegionFinder {
 public:
  RegionFinder(const NgonLimits& limits, const TriMesh& mesh, std::span<const std::uint32_t> groups,
               double angle_degrees)
      : mesh_(mesh), groups_(groups), region_of_(mesh.triangle_count(), kNoIndex) {
    TESSIVAR_CHECK(groups.empty() || groups.size() == mesh.triangle_count(),
                   "painted groups do not match the triangles");
    // Scales with the mesh, so the same limits suit any unit: a flatness of 0.001 on a diagonal of
    // 200 allows vertices 0.2 off the plane.
    plane_tolerance_ = limits.flatness * bounding_box_diagonal(mesh.positions);
    // Kept as a cosine so that growing compares plain dot products: 60 degrees gives 0.5, and two
    // normals with a dot product of 0.7 join.
    join_threshold_ = std::cos(angle_degrees * kRadiansPerDegree);
    turn_tolerance_ = limits.angle_tolerance * kRadiansPerDegree;
    normals_ = triangle_unit_normals(mesh, 0, static_cast<std::uint32_t>(mesh.triangle_count()));
    edges_.reset(3 * mesh.triangle_count());
    for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
      const Triangle& tri = mesh.triangles[t];
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = tri[k];
        const std::uint32_t b = tri[(k + 1) % 3];
        TESSIVAR_CHECK(a < mesh.vertex_count(), "a triangle names a missing vertex");
        const auto [value, added] = edges_.try_emplace(directed(a, b));
        if (added) {
          *value = t;
        } else {
          // The table keeps only the first triangle of a side, so a side used twice in one
          // direction has no single triangle to name. grow() therefore refuses regions that touch
          // it.
          repeated_.insert(a, b);
        }
      }
    }
  }

  std::optional<FlatRegions> run() {
    for (std::uint32_t s = 0; s < mesh_.triangle_count(); ++s) {
      // grow() takes the current size of grown_ as its id, so its result must be appended before
      // the next call for ids and indices to agree.
      if (region_of_[s] == kNoIndex) grown_.push_back(grow(s));
    }
    // Needs region_of_ filled for every triangle, hence after the loop, and must precede
    // assemble(), which renumbers the ids written here.
    find_neighbours();
    return assemble();
  }

 private:
  // The triangle on the other side of (a, b). Neighbours with the same winding run along a shared
  // edge in opposite directions, so the reversed side is looked up. Nothing comes back at an open
  // edge, or where the neighbour is wound the other way.
  std::optional<std::uint32_t> across(std::uint32_t a, std::uint32_t b) const {
    const std::uint32_t* t = edges_.find(directed(b, a));
    if (t == nullptr) return std::nullopt;
    return *t;
  }

  // Breadth-first flood from s. The queue is never popped, so at the end it is also the list of
  // the region's triangles, with s first.
  GrownRegion grow(std::uint32_t s) {
    const auto id = static_cast<std::uint32_t>(grown_.size());
    std::vector<std::uint32_t> queue{s};
    region_of_[s] = id;
    std::vector<DirectedPair> border;
    bool usable = true;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      const std::uint32_t w = queue[i];
      const Triangle& tri = mesh_.triangles[w];
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t cur = tri[k];
        const std::uint32_t next = tri[(k + 1) % 3];
        const auto other = across(cur, next);
        if (!other || repeated_.contains(cur, next)) {
          // Growth goes on although the region is already lost: its triangles still need a common
          // id, or the rest would be grown again as smaller regions.
          usable = false;
          continue;
        }
        if (dot(normals_[w], normals_[*other]) < join_threshold_) {
          // Recorded in this triangle's own direction, so the border runs round the region with
          // the winding of its triangles.
          border.emplace_back(cur, next);
        } else if (region_of_[*other] == kNoIndex) {
          // Marked when queued and not when visited, so that a triangle reached over two sides
          // enters the queue once.
          region_of_[*other] = id;
          queue.push_back(*other);
        }
      }
    }
    return test(queue, border, usable);
  }

  // Decides whether grown triangles can become one polygon. They must lie near a common plane,
  // face its way, carry one painted group, and have a border that forms an outline valid as an
  // n-gon. Every refusal returns a region with present false.
  GrownRegion test(const std::vector<std::uint32_t>& triangles,
                   const std::vector<DirectedPair>& border, bool usable) const {
    GrownRegion out;
    Vector3 area;
    for (const std::uint32_t t : triangles) area += mesh_.area_vector(t);
    const Vector3 normal = normalized(area);
    // Area vectors that cancel out leave no direction to set a plane by.
    if (normal == Vector3{}) return out;
    Vector3 centroid;
    for (const std::uint32_t t : triangles) {
      for (const std::uint32_t v : mesh_.triangles[t]) centroid += mesh_.positions[v];
    }
    // The mean over triangle corners, so a vertex shared by several triangles counts once for each
    // of them.
    centroid *= 1.0 / (3.0 * static_cast<double>(triangles.size()));
    const RegionPlane plane = RegionPlane::from_normal(normal, centroid);
    for (const std::uint32_t t : triangles) {
      for (const std::uint32_t v : mesh_.triangles[t]) {
        // Written as a negated comparison so that a NaN distance also makes the region unusable.
        if (!(std::abs(dot(mesh_.positions[v] - centroid, normal)) <= plane_tolerance_)) {
          usable = false;
        }
      }
    }
    if (usable) {
      for (const std::uint32_t t : triangles) {
        // A triangle can lie within the tolerance of the plane and still be folded over on it,
        // which the distance test alone would not notice.
        if (!(dot(normals_[t], normal) > 0.0)) usable = false;
      }
    }
    std::uint32_t group = 0;
    if (!groups_.empty()) {
      group = groups_[triangles.front()];
      for (const std::uint32_t t : triangles) usable = usable && groups_[t] == group;
    }
    auto outline = edge_pairs_to_loops(border);
    if (!outline || !usable) return out;
    if (!ngon_region_is_valid(plane, mesh_.positions, *outline, turn_tolerance_)) return out;
    out.present = true;
    out.region.outline_points.reserve(outline->size());
    // The positions are copied along with the indices because restoring has no access to the input
    // mesh. This has to come before the outline is moved away below.
    for (const std::uint32_t v : *outline) out.region.outline_points.push_back(mesh_.positions[v]);
    out.region.outline = std::move(*outline);
    out.region.plane = plane;
    out.region.group = group;
    return out;
  }

  void find_neighbours() {
    for (GrownRegion& grown : grown_) {
      if (!grown.present) continue;
      const auto& outline = grown.region.outline;
      const std::size_t n = outline.size();
      std::vector<std::uint64_t> ids(n);
      for (std::size_t k = 0; k < n; ++k) {
        const auto t = across(outline[k], outline[(k + 1) % n]);
        // Holds for a region that is present, since grow() marks a region unusable as soon as one
        // of its sides has no triangle across.
        TESSIVAR_CHECK(t.has_value(), "an outline side has no triangle across");
        ids[k] = region_of_[*t];
      }
      // A region with one present region all round it has no corner where neighbours change, and
      // no border of the remaining mesh to follow. It goes back to the remaining triangles. Flags
      // are cleared as the loop goes, so of two regions that surround each other only the first is
      // dropped; the second then finds its neighbour absent and stays.
      const bool enclosed =
          std::all_of(ids.begin(), ids.end(), [&](std::uint64_t id) { return id == ids[0]; }) &&
          grown_[ids[0]].present;
      if (enclosed) {
        grown.present = false;
      } else {
        grown.region.neighbours = std::move(ids);
      }
    }
  }

  std::optional<FlatRegions> assemble() {
    // Maps ids from growing to positions in out.regions. With regions 0, 1 and 2 of which 1 was
    // dropped, 0 stays 0, 2 becomes 1, and 1 becomes kNoRegion, so sides facing a dropped region
    // count as facing the remaining mesh.
    std::vector<std::uint64_t> renumbered(grown_.size(), kNoRegion);
    std::uint64_t kept = 0;
    for (std::size_t id = 0; id < grown_.size(); ++id) {
      if (grown_[id].present) renumbered[id] = kept++;
    }
    if (kept == 0) return std::nullopt;
    FlatRegions out;
    out.plane_tolerance = plane_tolerance_;
    out.turn_tolerance = turn_tolerance_;
    for (GrownRegion& grown : grown_) {
      if (!grown.present) continue;
      for (std::uint64_t& id : grown.region.neighbours) id = renumbered[id];
      out.regions.push_back(std::move(grown.region));
    }
    std::vector<std::uint32_t> new_index(mesh_.vertex_count(), kNoIndex);
    for (std::uint32_t t = 0; t < mesh_.triangle_count(); ++t) {
      // The regions have been moved out by now, but the present flag lies outside the moved part
      // and can still be read.
      if (grown_[region_of_[t]].present) continue;
      Triangle copy;
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t v = mesh_.triangles[t][k];
        // Vertices are numbered on first use, so those used only by kept regions drop out, while
        // those on the line between a region and the rest are kept. vertex_sources leads back to
        // the input.
        if (new_index[v] == kNoIndex) {
          new_index[v] = static_cast<std::uint32_t>(out.mesh.positions.size());
          out.mesh.positions.push_back(mesh_.positions[v]);
          out.vertex_sources.push_back(v);
        }
        copy[k] = new_index[v];
      }
      out.mesh.triangles.push_back(copy);
      out.triangle_sources.push_back(t);
    }
    return out;
  }

  const TriMesh& mesh_;
  std::span<const std::uint32_t> groups_;
  double plane_tolerance_ = 0.0;
  double join_threshold_ = 0.0;
  double turn_tolerance_ = 0.0;
  std::vector<Vector3> normals_;
  KeyTable edges_;  // directed side -> its first triangle
  EdgeSet repeated_;
  std::vector<std::uint32_t> region_of_;
  std::vector<GrownRegion> grown_;
};

// Whether every vertex of the loop lies within the tolerance of the region's plane and the
// mean of its vertices lies inside the region's outline.
bool loop_lies_on_region(const std::vector<std::uint32_t>& loop, std::span<const Vector3> positions,
                         const FlatRegion& region, double plane_tolerance) {
  const RegionPlane& plane = region.plane;
  Vector3 mean;
  for (const std::uint32_t v : loop) {
    if (!(std::abs(dot(positions[v] - plane.centroid, plane.normal)) <= plane_tolerance)) {
      return false;
    }
    mean += positions[v];
  }
  mean *= 1.0 / static_cast<double>(loop.size());
  const PlanePoint c = plane.map(mean);
  std::vector<PlanePoint> outline;
  outline.reserve(region.outline_points.size());
  for (const Vector3& p : region.outline_points) outline.push_back(plane.map(p));
  const std::size_t n = outline.size();
  for (std::size_t k = 0; k < n; ++k) {
    const PlanePoint a = outline[k];
    const PlanePoint b = outline[(k + 1) % n];
    // The cross product is at least zero where c lies left of the side or on it: with a (0, 0), b
    // (2, 0) and c (1, 1) it is 2 × 1 − 0 × 1 = 2. A NaN fails.
    if (!((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) >= 0.0)) return false;
  }
  return true;
}

// The first loop at or after `next` that lies on the region; `next` moves past it.
std::optional<std::size_t> find_loop_on_region(std::size_t& next,
                                               const std::vector<std::vector<std::uint32_t>>& loops,
                                               std::span<const Vector3> positions,
                                               const FlatRegion& region, double plane_tolerance) {
  for (; next < loops.size(); ++next) {
    // Returns the index found and leaves `next` one past it, so a second call tells whether
    // another loop lies on the region too.
    if (loop_lies_on_region(loops[next], positions, region, plane_tolerance)) return next++;
  }
  return std::nullopt;
}

// Puts the regions back into result_, which it changes in place. restore() drives the steps:
// corners are pinned and loops traced first, as polygon() reads both. After a failure result_ may
// be half changed and must be dropped.
class Restorer {
 public:
  Restorer(const FlatRegions& flat, PieceResult& result) : flat_(flat), result_(result) {
    const PolyMesh& mesh = result.mesh;
    std::vector<std::uint64_t> sides;
    for (const auto& face : mesh.faces) {
      for (std::size_t k = 0; k < face.size(); ++k) {
        TESSIVAR_CHECK(face[k] < mesh.vertex_count(), "a face names a missing vertex");
        sides.push_back(directed(face[k], face[(k + 1) % face.size()]));
      }
    }
    std::sort(sides.begin(), sides.end());
    sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
    for (const std::uint64_t s : sides) {
      const auto a = static_cast<std::uint32_t>(s >> 32);
      const auto b = static_cast<std::uint32_t>(s);
      // A side without its reverse is open. It is stored from end to start because the polygon
      // filling the gap runs against the faces beside it: an open side 4 → 7 gives border_[7] =
      // {4}, and the new polygon goes from 7 to 4.
      if (!std::binary_search(sides.begin(), sides.end(), directed(b, a))) {
        border_[b].push_back(a);
      }
    }
  }

  // Gives each outline corner a vertex of the result, or returns false when one cannot be placed.
  // A corner is an outline point where the neighbour changes: with neighbours {5, 5, 2,
  // kNoRegion}, points 0, 2 and 3 are corners and point 1 is not.
  bool pin_corners() {
    std::map<std::uint32_t, std::pair<Vector3, bool>> corners;
    for (const FlatRegion& region : flat_.regions) {
      const std::size_t n = region.outline.size();
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t leaving = region.neighbours[i];
        const std::uint64_t entering = region.neighbours[(i + n - 1) % n];
        if (leaving == entering) continue;
        auto [it, added] = corners.try_emplace(region.outline[i], region.outline_points[i], false);
        // Set as soon as one region sees the remaining mesh at this corner, even if another region
        // sharing it does not.
        if (leaving == kNoRegion || entering == kNoRegion) it->second.second = true;
      }
    }
    std::vector<Vector3>& positions = result_.mesh.positions;
    std::unordered_set<std::uint32_t> claimed;
    for (const auto& [vertex, corner] : corners) {
      const auto& [position, touches] = corner;
      // Only kept regions meet here, so the result has no vertex for it yet and one is added at
      // the input position. The map is keyed by input vertex, which lets all regions at the corner
      // share it.
      if (!touches) {
        pins_[vertex] = static_cast<std::uint32_t>(positions.size());
        positions.push_back(position);
        continue;
      }
      if (border_.empty()) return false;
      std::uint32_t best = kNoIndex;
      std::int64_t best_key = 0;
      for (const auto& [key, predecessors] : border_) {
        const std::int64_t d = total_order_key(squared_norm(positions[key] - position));
        // The map runs in ascending order and the comparison is strict, so the lowest vertex wins
        // a tie.
        if (best == kNoIndex || d < best_key) {
          best = key;
          best_key = d;
        }
      }
      const double d = std::sqrt(squared_norm(positions[best] - position));
      // The border vertex must be near the input corner, and no two corners may take the same one,
      // as that would collapse the outline between them.
      if (!(d <= 10.0 * flat_.plane_tolerance) || !claimed.insert(best).second) return false;
      pins_[vertex] = best;
    }
    for (const auto& [vertex, pin] : pins_) held_.insert(pin);
    return true;
  }

  // Collects closed border loops, in the direction a filling polygon needs, for the regions that
  // have no corner to start from.
  void trace_loops() {
    std::unordered_set<std::uint32_t> taken;
    for (const auto& [s, predecessors] : border_) {
      if (predecessors.size() != 1 || taken.contains(s)) continue;
      std::vector<std::uint32_t> loop{s};
      std::uint32_t v = predecessors[0];
      // The bound on the size ends a walk that has run into a cycle not containing s.
      while (v != s && loop.size() <= border_.size()) {
        loop.push_back(v);
        const auto it = border_.find(v);
        if (it == border_.end() || it->second.size() != 1) break;
        v = it->second[0];
      }
      // The walk may have stopped early, so each step is checked again, including the one from the
      // last vertex back to s. A loop whose last vertex branches still counts if s is among its
      // predecessors.
      bool counts = true;
      for (std::size_t i = 0; i < loop.size() && counts; ++i) {
        const auto it = border_.find(loop[i]);
        const std::uint32_t next = loop[(i + 1) % loop.size()];
        counts = it != border_.end() &&
                 std::find(it->second.begin(), it->second.end(), next) != it->second.end();
      }
      if (!counts) continue;
      taken.insert(loop.begin(), loop.end());
      loops_.push_back(std::move(loop));
    }
    used_.assign(loops_.size(), 0);
  }

  // The border vertices from a predecessor of t up to (without) u, or none.
  std::optional<std::vector<std::uint32_t>> border_between(std::uint32_t t, std::uint32_t u,
                                                           const RegionPlane& plane) const {
    const auto it = border_.find(t);
    if (it == border_.end()) return std::nullopt;
    // Where the border branches at t, each way is tried and the first to reach u is taken. If u
    // directly precedes t, the path is empty, which is a valid answer.
    for (const std::uint32_t start : it->second) {
      if (auto path = walk(start, u, plane)) return path;
    }
    return std::nullopt;
  }

  std::optional<std::vector<std::uint32_t>> walk(std::uint32_t w, std::uint32_t u,
                                                 const RegionPlane& plane) const {
    const std::vector<Vector3>& positions = result_.mesh.positions;
    std::vector<std::uint32_t> path;
    while (w != u) {
      // Meeting another pinned vertex before u means that this is the border of a different
      // stretch.
      if (held_.contains(w)) return std::nullopt;
      if (!(std::abs(dot(positions[w] - plane.centroid, plane.normal)) <= flat_.plane_tolerance)) {
        return std::nullopt;
      }
      if (path.size() > border_.size()) return std::nullopt;
      path.push_back(w);
      const auto it = border_.find(w);
      // Past the first step a branch is not resolved: the walk gives up here.
      if (it == border_.end() || it->second.size() != 1) return std::nullopt;
      w = it->second[0];
    }
    return path;
  }

  // Builds the region's face as result vertices: pinned corners in outline order, with the border
  // vertices between them wherever the remaining mesh lies alongside.
  std::optional<std::vector<std::uint32_t>> polygon(const FlatRegion& region) {
    const std::size_t n = region.outline.size();
    std::vector<std::size_t> corner_positions;
    for (std::size_t i = 0; i < n; ++i) {
      // Asks for pins and not for the region's own changes of neighbour, so another region's
      // corner lying on this outline is included as well, and both faces get the vertex.
      if (pins_.contains(region.outline[i])) corner_positions.push_back(i);
    }
    std::vector<std::uint32_t> out;
    if (corner_positions.empty()) {
      std::size_t next = 0;
      const auto found =
          find_loop_on_region(next, loops_, result_.mesh.positions, region, flat_.plane_tolerance);
      // Without corners the region must match exactly one loop, and one that no other region has
      // used. A second match would leave the choice open.
      if (!found || used_[*found]) return std::nullopt;
      if (find_loop_on_region(next, loops_, result_.mesh.positions, region,
                              flat_.plane_tolerance)) {
        return std::nullopt;
      }
      used_[*found] = 1;
      return loops_[*found];
    }
    for (std::size_t c = 0; c < corner_positions.size(); ++c) {
      const std::size_t i = corner_positions[c];
      // With a single corner, m equals i and the walk below goes round the whole loop back to it.
      const std::size_t m = corner_positions[(c + 1) % corner_positions.size()];
      const std::uint32_t t = pins_.at(region.outline[i]);
      const std::uint32_t u = pins_.at(region.outline[m]);
      out.push_back(t);
      // No pin lies between i and m, so the neighbour is the same along the whole stretch and its
      // first side speaks for all. Between two kept regions the stretch becomes one straight side,
      // and the outline points on it are left out.
      if (region.neighbours[i] != kNoRegion) continue;
      const auto between = border_between(t, u, region.plane);
      if (!between) return std::nullopt;
      out.insert(out.end(), between->begin(), between->end());
    }
    return out;
  }

  bool accept(const FlatRegion& region, const std::vector<std::uint32_t>& poly) const {
    if (poly.size() < 3) return false;
    std::vector<std::uint32_t> sorted = poly;
    std::sort(sorted.begin(), sorted.end());
    // A vertex met twice would make the polygon touch itself.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    const std::vector<Vector3>& positions = result_.mesh.positions;
    if (ngon_region_is_valid(region.plane, positions, poly, flat_.turn_tolerance)) return true;
    // A polygon that fails the strict test may still pass if it survives subdivision both with
    // only its pinned corners held and with all its vertices held.
    std::vector<std::uint8_t> held(poly.size());
    for (std::size_t k = 0; k < poly.size(); ++k) held[k] = held_.contains(poly[k]);
    if (!ngon_survives_subdivision(region.plane, positions, poly, held)) return false;
    const std::vector<std::uint8_t> all(poly.size(), 1);
    return ngon_survives_subdivision(region.plane, positions, poly, all);
  }

  bool restore(bool with_groups) {
    if (!pin_corners()) return false;
    trace_loops();
    RemeshTotals& totals = result_.totals;
    EdgeSet restored_sides;
    for (const FlatRegion& region : flat_.regions) {
      auto poly = polygon(region);
      if (!poly || !accept(region, *poly)) return false;
      for (std::size_t k = 0; k < poly->size(); ++k) {
        const std::uint32_t a = (*poly)[k];
        const std::uint32_t b = (*poly)[(k + 1) % poly->size()];
        // Two restored regions can share a side; its crease and hard edge are recorded only the
        // first time.
        if (!restored_sides.insert(a, b)) continue;
        totals.creases.push_back({a, b, 1.0});
        totals.hard_edges.push_back({a, b});
      }
      if (with_groups) totals.face_groups.push_back(region.group);
      result_.mesh.faces.push_back(std::move(*poly));
    }
    PolyMeshStatistics statistics = result_.mesh.statistics();
    // Checked on the finished mesh, since faces that are each acceptable can still meet others at
    // an edge in a way that is not manifold.
    if (statistics.non_manifold_edges > 0) return false;
    totals.merged_faces += flat_.regions.size();
    totals.statistics = std::move(statistics);
    return true;
  }

 private:
  const FlatRegions& flat_;
  PieceResult& result_;
  std::map<std::uint32_t, std::vector<std::uint32_t>> border_;  // end vertex -> starts
  std::unordered_map<std::uint32_t, std::uint32_t> pins_;       // input corner -> result vertex
  std::unordered_set<std::uint32_t> held_;
  std::vector<std::vector<std::uint32_t>> loops_;
  std::vector<std::uint8_t> used_;
};

}  // namespace

std::optional<FlatRegions> find_flat_regions(const NgonLimits& limits, const TriMesh& mesh,
                                             std::span<const std::uint32_t> groups,
                                             double angle_degrees) {
  return RegionFinder(limits, mesh, groups, angle_degrees).run();
}

// Works on its own `quads` parameter, so a failed attempt, which may already have added vertices
// and faces, is discarded with it.
std::optional<PieceResult> restore_flat_regions(const FlatRegions& regions, PieceResult quads,
                                                bool with_groups) {
  if (!Restorer(regions, quads).restore(with_groups)) return std::nullopt;
  return quads;
}

}  // namespace tessivar
