/*
 * Makes a map and its T-mesh for a surface and, while the result is not sound, tries again on
 * copies of the surface with some guide edges taken out. make_with() drives it: traces round the
 * patches that are not rectangles give points, PointCubes tells which guide edges end near them,
 * and LetGo gathers those edges from round to round. The first layout that passes
 * layout_is_sound() is returned at once, with the edges let go recorded in its map. The first
 * attempt is kept to the end as the answer when no retry is sound, while an error of the map maker
 * ends the work.
 */
#include "src/tmesh/layout_maker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "src/error.h"
#include "src/tmesh/construction.h"

namespace tessivar {

namespace {

// The guide edges let go, as a list in the order found and a set.
class LetGo {
 public:
  explicit LetGo(std::span<const VertexPair> edges) {
    for (const VertexPair& e : edges) add(e);
  }
  void add(const VertexPair& e) {
    // The insertion tells whether the edge is new, so a repeat changes neither the list nor
    // size(), which make_with() compares to see whether a round found anything.
    if (set_.insert(e[0], e[1])) list_.push_back(e);
  }
  std::size_t size() const { return list_.size(); }
  const std::vector<VertexPair>& list() const { return list_; }

 private:
  std::vector<VertexPair> list_;
  EdgeSet set_;
};

// The map of a sound retry keeps both what the retry let go and what its map let go itself,
// sorted by first then second vertex, without repeats.
Layout sound_retry(TMesh tmesh, SeamlessMap map, std::span<const VertexPair> let_go) {
  std::vector<VertexPair> all(let_go.begin(), let_go.end());
  all.insert(all.end(), map.lines_let_go.begin(), map.lines_let_go.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  map.lines_let_go = std::move(all);
  // Set whatever the map reported itself, because the retry's edges were gone from the surface
  // before this map was solved.
  map.report.some_lines_let_go = 1;
  return {std::move(tmesh), std::move(map)};
}

// Points of the traces round every patch that is not a rectangle, each trace once.
std::vector<Vector3> points_round_defects(const TMesh& tmesh) {
  std::vector<Vector3> points;
  // Marked by trace and not by arc, since arcs of one trace can bound several patches.
  std::vector<std::uint8_t> taken(tmesh.traces.size(), 0);
  for (const TMeshPatch& patch : tmesh.patches) {
    if (patch.shape == PatchShape::Rectangle) continue;
    for (const std::uint32_t h : patch.boundary) {
      const std::uint32_t trace = tmesh.arcs[h / 2].trace;
      if (taken[trace]) continue;
      taken[trace] = 1;
      // The whole trace goes in, not just the arc on this patch, so guide edges further along it
      // count as near too.
      points.insert(points.end(), tmesh.traces[trace].points.begin(),
                    tmesh.traces[trace].points.end());
    }
  }
  return points;
}

// Points bucketed in cubes of the reach, so that a query looks at the 27 cubes round it.
class PointCubes {
 public:
  PointCubes(std::vector<Vector3> points, double reach)
      : points_(std::move(points)), reach_(reach) {
    // Without a usable cube size nothing is bucketed, and near() compares with every point
    // instead.
    usable_ = reach > 0.0 && std::isfinite(reach);
    if (!usable_) return;
    keyed_.reserve(points_.size());
    for (std::uint32_t i = 0; i < points_.size(); ++i) {
      const auto cube = cube_of(points_[i]);
      if (!cube) {
        // These points have no key, so near() tests them one by one.
        far_.push_back(i);
        continue;
      }
      keyed_.emplace_back(key_of(*cube), i);
    }
    // Sorting brings the entries of one cube together, which the binary search in near() relies
    // on.
    std::sort(keyed_.begin(), keyed_.end());
  }

  bool empty() const { return points_.empty(); }

  bool near(const Vector3& at) const {
    const double reach2 = reach_ * reach_;
    const auto close = [&](std::uint32_t i) { return squared_norm(points_[i] - at) <= reach2; };
    const auto cube = usable_ ? cube_of(at) : std::nullopt;
    // A query point that has no cube itself is compared with all points, bucketed or not.
    if (!cube)
      return std::any_of(points_.begin(), points_.end(),
                         [&](const Vector3& p) { return squared_norm(p - at) <= reach2; });
    if (std::any_of(far_.begin(), far_.end(), close)) return true;
    // The cubes have the reach as their side, so a point within the reach lies at most one cube
    // away on each axis.
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          const std::uint64_t key = key_of({(*cube)[0] + dx, (*cube)[1] + dy, (*cube)[2] + dz});
          // No index is below 0, so the search lands on the first entry of the cube.
          auto it = std::lower_bound(keyed_.begin(), keyed_.end(), std::pair{key, 0u});
          for (; it != keyed_.end() && it->first == key; ++it)
            if (close(it->second)) return true;
        }
    return false;
  }

 private:
  using Cube = std::array<std::int64_t, 3>;

  // None for a point too far out (or not a number) to bucket.
  std::optional<Cube> cube_of(const Vector3& p) const {
    Cube cube;
    for (int k = 0; k < 3; ++k) {
      const double c = std::floor(p[k] / reach_);
      // The negated test turns away NaN as well. The bound lies below 2^20 = 1048576, so the
      // neighbours one cube further still fit the 21 bits that key_of() gives each coordinate.
      if (!(std::abs(c) < 1e6)) return std::nullopt;
      cube[k] = static_cast<std::int64_t>(c);
    }
    return cube;
  }
  static std::uint64_t key_of(const Cube& cube) {
    std::uint64_t key = 0;
    // Each coordinate is shifted to be non-negative and takes 21 bits, 63 in all, so different
    // cubes get different keys. For instance −1 becomes 1048575 and 0 becomes 1048576.
    for (const std::int64_t c : cube)
      key = key << 21 | (static_cast<std::uint64_t>(c + (1 << 20)) & 0x1fffff);
    return key;
  }

  std::vector<Vector3> points_;
  double reach_;
  bool usable_ = false;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed_;
  std::vector<std::uint32_t> far_;  // points kept out of the cubes
};

}  // namespace

double trace_budget(const TriMesh& mesh, double edge_length, double budget_factor) {
  if (mesh.triangle_count() == 0) return budget_factor;
  double area = 0.0;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) area += norm(mesh.area_vector(t));
  const double ratio = std::sqrt(area) / edge_length;
  // An area of 100 with edge length 2 gives the ratio 5 and, with a factor of 20, a budget of 100.
  // A ratio that is below 1 or not a number counts as 1.
  return (ratio > 1.0 ? ratio : 1.0) * budget_factor;
}

std::vector<VertexPair> free_guide_edges(std::span<const VertexPair> guide_edges, int mode,
                                         const EdgeSet& preferred, const EdgeSet& held) {
  std::vector<VertexPair> free;
  for (const VertexPair& e : guide_edges)
    if (!held.contains(e[0], e[1]) && !(mode == 1 && preferred.contains(e[0], e[1])))
      free.push_back(e);
  return free;
}

Result<Layout> TMeshLayoutMaker::make(const WorkSurface& surface, const CrossField& field,
                                      double edge_length) const {
  const SeamlessParametrizer parametrizer;
  return make_with(parametrizer, surface, field, edge_length);
}

Result<Layout> TMeshLayoutMaker::make_with(const Parametrizer& parametrizer,
                                           const WorkSurface& surface, const CrossField& field,
                                           double edge_length) const {
  const std::vector<VertexPair>& guide = surface.inner_hard_edges;
  // Checked before anything else, as the retries index the vertex positions with these numbers.
  for (const VertexPair& e : guide)
    TESSIVAR_CHECK(e[0] < surface.mesh.vertex_count() && e[1] < surface.mesh.vertex_count(),
                   "a guide edge names a vertex outside the mesh");

  Result<SeamlessMap> map0 = parametrizer.parametrize(surface, field, edge_length, round_limit);
  if (!map0) return std::unexpected(map0.error());
  const double budget = trace_budget(surface.mesh, edge_length, budget_factor);
  TMesh tmesh0 = build_tmesh(surface, field, *map0, budget);
  // When the map has already let go as many edges as there are guide edges, a retry has nothing
  // left to take.
  if (layout_is_sound(tmesh0) || map0->lines_let_go.size() >= guide.size())
    return Layout{std::move(tmesh0), std::move(*map0)};

  const EdgeSet held = make_edge_set(surface.locked_line_edges);
  const EdgeSet preferred = make_edge_set(surface.angle_edges);
  const bool some_not_preferred = std::any_of(guide.begin(), guide.end(), [&](const VertexPair& e) {
    return !preferred.contains(e[0], e[1]);
  });
  // Mode 1 spares the preferred edges and so comes first. It is tried only where it differs:
  // without preferred edges it equals mode 0, and with nothing but preferred edges it would free
  // none.
  const std::vector<int> modes =
      !preferred.empty() && some_not_preferred ? std::vector<int>{1, 0} : std::vector<int>{0};
  const double reach = 2.0 * edge_length;

  // A map and its T-mesh of a copy of the surface without the given guide edges.
  const auto retry = [&](std::span<const VertexPair> let_go) -> Result<Layout> {
    // Field, edge length and budget stay those of the full surface, so the attempts differ only by
    // the edges taken out.
    const WorkSurface copy = surface_letting_go(surface, let_go).first;
    Result<SeamlessMap> map = parametrizer.parametrize(copy, field, edge_length, round_limit);
    if (!map) return std::unexpected(map.error());
    TMesh tmesh = build_tmesh(copy, field, *map, budget);
    return Layout{std::move(tmesh), std::move(*map)};
  };

  // First a few guide edges at a time, near the traces round the patches gone wrong.
  for (const int mode : modes) {
    // Each mode starts again from what the first map let go and from the defects of the first
    // T-mesh; later rounds look at the defects of the latest retry.
    LetGo let_go(map0->lines_let_go);
    std::optional<TMesh> current;
    for (int round = 0; round < 3; ++round) {
      const PointCubes points(points_round_defects(current ? *current : tmesh0), reach);
      const std::size_t before = let_go.size();
      for (const VertexPair& g : guide) {
        if (points.empty() || held.contains(g[0], g[1]) ||
            (mode == 1 && preferred.contains(g[0], g[1])))
          continue;
        // An edge is near when either of its ends is within the reach; its middle is not tested.
        if (points.near(surface.mesh.positions[g[0]]) || points.near(surface.mesh.positions[g[1]]))
          let_go.add(g);
      }
      // A round that adds no edge has nothing further to try, and one that would leave no guide
      // edge is not tried here.
      if (let_go.size() == before || let_go.size() >= guide.size()) break;
      Result<Layout> layout = retry(let_go.list());
      if (!layout) return std::unexpected(layout.error());
      if (layout_is_sound(layout->tmesh))
        return sound_retry(std::move(layout->tmesh), std::move(layout->map), let_go.list());
      // Edges that the retry's map gave up by itself join the list, so the next copy is made
      // without them from the start.
      for (const VertexPair& e : layout->map.lines_let_go) let_go.add(e);
      current = std::move(layout->tmesh);
    }
  }

  // Then every free guide edge at once.
  for (const int mode : modes) {
    const std::vector<VertexPair> let_go = free_guide_edges(guide, mode, preferred, held);
    Result<Layout> layout = retry(let_go);
    if (!layout) return std::unexpected(layout.error());
    if (layout_is_sound(layout->tmesh))
      return sound_retry(std::move(layout->tmesh), std::move(layout->map), let_go);
  }
  // No retry was sound, so the first attempt stands, not the latest one.
  return Layout{std::move(tmesh0), std::move(*map0)};
}

}  // namespace tessivar
