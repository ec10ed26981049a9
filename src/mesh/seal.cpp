#include "src/mesh/seal.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/error.h"

namespace tessivar {
namespace {

// A slit's points lie on its line up to rounding (the dropped triangles' area vectors are
// exactly zero), so a tolerance far above rounding and far below any real feature will do.
constexpr double kOffLine = 1e-9;
// Every side of a slit is tested against every vertex of its border.
constexpr std::size_t kMostSlitVertices = 64;

std::uint64_t directed(std::uint32_t from, std::uint32_t to) {
  return (std::uint64_t{from} << 32) | to;
}

// A side of a kept triangle that no other side runs along in either direction, with both ends
// in one slit group.
struct OpenSide {
  std::uint32_t group;
  std::uint32_t triangle;  // kept triangle
  int corner;              // the side runs from corner to the next
};

// A kept triangle replaced by the fan through the points that lie inside one of its sides.
struct Split {
  std::uint32_t triangle;
  std::vector<Triangle> fan;
};

// Zips the slits of the kept triangles; `in_group` is each vertex's slit group, or kNoIndex.
class SlitZipper {
 public:
  SlitZipper(const TriMesh& mesh, const std::vector<Triangle>& kept,
             const std::vector<Triangle>& dropped, const std::vector<std::uint32_t>& in_group)
      : mesh_(mesh), kept_(kept), in_group_(in_group) {
    for (const Triangle& t : dropped) {
      for (int k = 0; k < 3; ++k) ++dropped_sides_[directed(t[k], t[(k + 1) % 3])];
    }
    for (const Triangle& t : kept_) {
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = t[k], b = t[(k + 1) % 3];
        if (in_group_[a] != kNoIndex || in_group_[b] != kNoIndex) {
          ++sides_[directed(a, b)];
          joined_[a].push_back(b);
          joined_[b].push_back(a);
        }
      }
    }
  }

  // The kept triangles with every slit that can be zipped zipped, in order.
  std::vector<Triangle> zipped() {
    std::vector<OpenSide> open;
    for (std::uint32_t t = 0; t < kept_.size(); ++t) {
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = kept_[t][k], b = kept_[t][(k + 1) % 3];
        if (in_group_[a] == kNoIndex || in_group_[a] != in_group_[b]) continue;
        if (count(directed(a, b)) == 1 && count(directed(b, a)) == 0)
          open.push_back({in_group_[a], t, k});
      }
    }
    std::stable_sort(open.begin(), open.end(),
                     [](const OpenSide& x, const OpenSide& y) { return x.group < y.group; });
    std::vector<std::vector<Triangle>> fans(kept_.size());
    std::vector<std::uint8_t> replaced(kept_.size(), 0);
    for (std::size_t i = 0; i < open.size();) {
      std::size_t j = i;
      while (j < open.size() && open[j].group == open[i].group) ++j;
      for (Split& split : zip_group(std::span(open).subspan(i, j - i))) {
        replaced[split.triangle] = 1;
        fans[split.triangle] = std::move(split.fan);
      }
      i = j;
    }
    std::vector<Triangle> out;
    out.reserve(kept_.size());
    for (std::uint32_t t = 0; t < kept_.size(); ++t) {
      if (replaced[t]) {
        out.insert(out.end(), fans[t].begin(), fans[t].end());
      } else {
        out.push_back(kept_[t]);
      }
    }
    return out;
  }

 private:
  std::uint32_t count(std::uint64_t side) const {
    const auto it = sides_.find(side);
    return it == sides_.end() ? 0 : it->second;
  }

  // How many sides run along `side` in the mesh as given, the dropped triangles' included.
  std::uint32_t count_given(std::uint64_t side) const {
    const auto it = dropped_sides_.find(side);
    return count(side) + (it == dropped_sides_.end() ? 0 : it->second);
  }

  bool joined(std::uint32_t a, std::uint32_t b) const {
    const auto it = joined_.find(a);
    return it != joined_.end() && std::ranges::find(it->second, b) != it->second.end();
  }

  // The points of `border` strictly inside the side from p to q, ordered from p. Sets
  // `ambiguous` when two of them sit at the same place along it or the side has no length.
  std::vector<std::uint32_t> inside(std::uint32_t p, std::uint32_t q,
                                    const std::vector<std::uint32_t>& border,
                                    bool& ambiguous) const {
    const Vector3& from = mesh_.positions[p];
    const Vector3 along = mesh_.positions[q] - from;
    const double length_squared = squared_norm(along);
    std::vector<std::pair<double, std::uint32_t>> found;
    if (!(length_squared > 0.0)) {
      ambiguous = true;
      return {};
    }
    for (const std::uint32_t r : border) {
      if (r == p || r == q) continue;
      const Vector3 offset = mesh_.positions[r] - from;
      const double t = dot(offset, along) / length_squared;
      if (!(t > 0.0 && t < 1.0)) continue;
      if (squared_norm(offset - along * t) <= kOffLine * kOffLine * length_squared)
        found.emplace_back(t, r);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::uint32_t> points;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (i > 0 && found[i].first == found[i - 1].first) ambiguous = true;
      points.push_back(found[i].second);
    }
    return points;
  }

  // The splits that zip one group's slit, or none when the group cannot be zipped cleanly.
  std::vector<Split> zip_group(std::span<const OpenSide> sides) {
    std::vector<std::uint32_t> border;
    for (const OpenSide& s : sides) {
      border.push_back(kept_[s.triangle][s.corner]);
      border.push_back(kept_[s.triangle][(s.corner + 1) % 3]);
    }
    std::sort(border.begin(), border.end());
    border.erase(std::unique(border.begin(), border.end()), border.end());
    if (border.size() > kMostSlitVertices) return {};

    // Directed edges along the slit after zipping: the open sides, each split one replaced by
    // its pieces.
    std::vector<std::uint64_t> pieces;
    std::unordered_map<std::uint64_t, int> change;
    std::vector<Split> splits;
    std::unordered_set<std::uint64_t> spokes;
    for (const OpenSide& s : sides) {
      const Triangle& t = kept_[s.triangle];
      const std::uint32_t p = t[s.corner], q = t[(s.corner + 1) % 3], x = t[(s.corner + 2) % 3];
      bool ambiguous = false;
      const std::vector<std::uint32_t> points = inside(p, q, border, ambiguous);
      if (ambiguous) return {};
      if (points.empty()) {
        pieces.push_back(directed(p, q));
        continue;
      }
      if (std::ranges::any_of(splits, [&](const Split& o) { return o.triangle == s.triangle; }))
        return {};
      --change[directed(p, q)];
      Split split{s.triangle, {}};
      std::uint32_t from = p;
      for (std::size_t i = 0; i <= points.size(); ++i) {
        const std::uint32_t to = i < points.size() ? points[i] : q;
        // The fan's inner edges run to the apex; one the mesh has already, or another zip
        // made, would be crowded.
        if (i < points.size()) {
          const std::uint64_t spoke = directed(std::min(to, x), std::max(to, x));
          if (joined(to, x) || made_.contains(spoke) || !spokes.insert(spoke).second) return {};
        }
        if (!(squared_norm(cross(mesh_.positions[to] - mesh_.positions[from],
                                 mesh_.positions[x] - mesh_.positions[from])) > 0.0))
          return {};
        split.fan.push_back({from, to, x});
        pieces.push_back(directed(from, to));
        ++change[directed(from, to)];
        from = to;
      }
      splits.push_back(std::move(split));
    }
    if (splits.empty()) return {};
    const auto after = [&](std::uint64_t side) {
      const auto it = change.find(side);
      return static_cast<int>(count(side)) + (it == change.end() ? 0 : it->second);
    };
    // Each edge along the slit ends up used once each way, or as the given mesh uses it: a
    // crowded or turned edge there is the input's, and zipping puts a side back where a
    // dropped triangle ran.
    for (const std::uint64_t side : pieces) {
      const std::uint64_t reverse = (side << 32) | (side >> 32);
      const bool once = after(side) == 1 && after(reverse) == 1;
      const bool as_given = after(side) == static_cast<int>(count_given(side)) &&
                            after(reverse) == static_cast<int>(count_given(reverse));
      if (!once && !as_given) return {};
    }
    made_.insert(spokes.begin(), spokes.end());
    return splits;
  }

  const TriMesh& mesh_;
  const std::vector<Triangle>& kept_;
  const std::vector<std::uint32_t>& in_group_;
  // Hash tables serve only look-ups: nothing is taken from them in their order.
  std::unordered_map<std::uint64_t, std::uint32_t> sides_;  // sides at slit vertices
  std::unordered_map<std::uint64_t, std::uint32_t> dropped_sides_;  // the slits' triangles
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> joined_;
  std::unordered_set<std::uint64_t> made_;  // the fans' inner edges, (smaller, larger) vertex
};

}  // namespace

TriMesh sealed_without_degenerate_triangles(const TriMesh& mesh) {
  const std::size_t n = mesh.vertex_count();
  for (const Triangle& t : mesh.triangles)
    TESSIVAR_CHECK(t[0] < n && t[1] < n && t[2] < n, "a triangle names a missing vertex");
  // Zero-area triangles of three distinct vertices, grouped by shared vertices into the slits
  // their dropping leaves.
  TriMesh flat{mesh.positions, {}};
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    const Triangle& tri = mesh.triangles[t];
    if (tri[0] != tri[1] && tri[1] != tri[2] && tri[2] != tri[0] && mesh.is_degenerate(t))
      flat.triangles.push_back(tri);
  }

  TriMesh sealed;
  if (flat.triangles.empty()) {
    sealed = mesh.without_degenerate_triangles();
  } else {
    std::vector<std::uint32_t> in_group(n, kNoIndex);
    const std::vector<MappedMesh> groups = flat.split_into_pieces();
    for (std::uint32_t g = 0; g < groups.size(); ++g)
      for (const std::uint32_t v : groups[g].source_vertices) in_group[v] = g;
    std::vector<Triangle> kept;
    kept.reserve(mesh.triangle_count());
    for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t)
      if (!mesh.is_degenerate(t)) kept.push_back(mesh.triangles[t]);
    sealed = renumbered_by_first_use(
                 TriMesh{mesh.positions, SlitZipper(mesh, kept, flat.triangles, in_group).zipped()})
                 .mesh;
  }
  if (std::optional<TriMesh> welded = sealed.with_cracks_welded()) sealed = std::move(*welded);
  return sealed;
}

}  // namespace tessivar
