#include "src/mesh/subdivide.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/math.h"

namespace tessivar {
namespace {

constexpr int kMostPasses = 32;
// Pattern passes that make more than this many triangles per triangle of the fewest that cover
// the area (and more than four per input triangle) are cutting slivers: where they make more
// than four per input triangle, the shared test meshes stay below 20 (at 100 to 16000 quads).
constexpr double kMostPatternedPerFewest = 64.0;
// Two triangles are flat across their edge when their normals are at most this far apart (one
// degree): the facets of a round CAD face are, their edges and corners are not.
constexpr double kFlatCosine = 0.9998476951563913;  // cos(1 degree)

// One pass: looks up or makes the midpoints of a triangle's long edges and emits its pattern.
class SplitPass {
 public:
  SplitPass(TriMesh& mesh, double limit) : mesh_(mesh), limit_(limit) {
    midpoints_.reserve(mesh.triangles.size());
  }

  bool split_anything() const { return split_anything_; }

  void split(const Triangle& v, std::vector<Triangle>& out) {
    std::array<std::uint32_t, 3> m{kNoIndex, kNoIndex, kNoIndex};  // m[e] on edge (v[e], v[e+1])
    int long_edges = 0;
    for (int e = 0; e < 3; ++e) {
      m[e] = midpoint_if_long(v[e], v[(e + 1) % 3]);
      if (m[e] != kNoIndex) ++long_edges;
    }
    if (long_edges == 0) {
      out.push_back(v);
    } else if (long_edges == 1) {
      const int e = m[0] != kNoIndex ? 0 : (m[1] != kNoIndex ? 1 : 2);
      const std::uint32_t a = v[e], b = v[(e + 1) % 3], c = v[(e + 2) % 3];
      out.push_back({a, m[e], c});
      out.push_back({m[e], b, c});
    } else if (long_edges == 2) {
      // The short edge is (c, a); the long ones meet at b.
      const int short_edge = m[0] == kNoIndex ? 0 : (m[1] == kNoIndex ? 1 : 2);
      const std::uint32_t a = v[(short_edge + 1) % 3];
      const std::uint32_t b = v[(short_edge + 2) % 3];
      const std::uint32_t c = v[short_edge];
      const std::uint32_t mab = m[(short_edge + 1) % 3];
      const std::uint32_t mbc = m[(short_edge + 2) % 3];
      out.push_back({mbc, mab, b});
      // The quadrilateral (a, mab, mbc, c) is cut along its shorter diagonal.
      const std::vector<Vector3>& p = mesh_.positions;
      if (squared_norm(p[a] - p[mbc]) > squared_norm(p[c] - p[mab])) {
        out.push_back({c, a, mab});
        out.push_back({c, mab, mbc});
      } else {
        out.push_back({c, a, mbc});
        out.push_back({a, mab, mbc});
      }
    } else {
      out.push_back({v[0], m[0], m[2]});
      out.push_back({m[0], v[1], m[1]});
      out.push_back({m[2], m[1], v[2]});
      out.push_back({m[0], m[1], m[2]});
    }
  }

 private:
  // The midpoint vertex of (p, q) when the edge is long, else kNoIndex.
  std::uint32_t midpoint_if_long(std::uint32_t p, std::uint32_t q) {
    const Vector3 a = mesh_.positions[p];
    const Vector3 b = mesh_.positions[q];
    // NaN compares false: a NaN limit or position splits nothing.
    if (!(squared_norm(a - b) > limit_)) return kNoIndex;
    const std::uint64_t key = p < q ? (std::uint64_t{p} << 32) | q : (std::uint64_t{q} << 32) | p;
    const auto [it, made] = midpoints_.try_emplace(key, kNoIndex);
    if (made) {
      TESSIVAR_CHECK(mesh_.positions.size() < kNoIndex,
                     "subdivision makes more vertices than 32-bit numbers hold");
      it->second = static_cast<std::uint32_t>(mesh_.positions.size());
      mesh_.positions.push_back((a + b) * 0.5);
      split_anything_ = true;
    }
    return it->second;
  }

  TriMesh& mesh_;
  double limit_;
  std::unordered_map<std::uint64_t, std::uint32_t> midpoints_;  // looked up, never iterated
  bool split_anything_ = false;
};

// The triangles one pass makes: each triangle one more than its edges longer than the limit
// (squared lengths, strictly; NaN splits nothing).
std::uint64_t triangles_after_pass(const TriMesh& mesh, double squared_limit) {
  std::uint64_t count = 0;
  const std::vector<Vector3>& p = mesh.positions;
  for (const Triangle& t : mesh.triangles) {
    count += 1;
    for (int e = 0; e < 3; ++e)
      count += squared_norm(p[t[e]] - p[t[(e + 1) % 3]]) > squared_limit ? 1 : 0;
  }
  return count;
}

// The pattern passes; none when a pass would make more than most_triangles.
std::optional<TriMesh> split_in_passes(const TriMesh& mesh, double squared_limit,
                                       std::uint64_t most_triangles) {
  TriMesh out = mesh;
  std::vector<Triangle> next;
  for (int pass = 0; pass < kMostPasses; ++pass) {
    if (triangles_after_pass(out, squared_limit) > most_triangles) return std::nullopt;
    SplitPass split(out, squared_limit);
    next.clear();
    next.reserve(out.triangles.size());
    for (const Triangle& t : out.triangles) split.split(t, next);
    std::swap(out.triangles, next);
    if (!split.split_anything()) break;
  }
  return out;
}

void check_arguments(const TriMesh& mesh, double length) {
  TESSIVAR_CHECK(!(length <= 0.0), "the subdivision length is not positive");
  const std::size_t vertex_count = mesh.vertex_count();
  for (const Triangle& t : mesh.triangles) {
    TESSIVAR_CHECK(t[0] < vertex_count && t[1] < vertex_count && t[2] < vertex_count,
                   "a triangle names a missing vertex");
  }
}

// The unit normal of the triangle (a, b, c); zero when it has no area.
Vector3 unit_normal(const Vector3& a, const Vector3& b, const Vector3& c) {
  const Vector3 n = cross(b - a, c - a);
  const double length = norm(n);
  return length > 0.0 ? n * (1.0 / length) : Vector3{0, 0, 0};
}

// Refinement of a mesh of slivers: the longest edge is split first, one at a time, and around
// each new vertex the edges are flipped where the surface is flat across them and the two
// triangles break the empty-circle rule. The splits then cut across the facets of a flat or
// gently curved face instead of along each of them, and the triangle count follows the area.
// Works on a consistently oriented mesh in which no edge has more than two triangles: each
// directed edge names the one corner that starts it.
class SliverRefinement {
 public:
  SliverRefinement(const TriMesh& mesh, double squared_limit)
      : mesh_(mesh), limit_(squared_limit) {}

  // False when a triangle names a vertex twice or a directed edge repeats.
  bool index() {
    corners_.reserve(3 * mesh_.triangles.size());
    for (std::uint32_t t = 0; t < mesh_.triangles.size(); ++t) {
      const Triangle& v = mesh_.triangles[t];
      if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) return false;
      for (std::uint32_t k = 0; k < 3; ++k) {
        if (!corners_.try_emplace(key(v[k], v[(k + 1) % 3]), 3 * t + k).second) return false;
      }
    }
    return true;
  }

  // Splits until no edge is long; false as soon as the mesh has more than most_triangles.
  bool refine(std::uint64_t most_triangles) {
    for (std::uint32_t t = 0; t < mesh_.triangles.size(); ++t) queue_long_edges(t);
    while (!queue_.empty()) {
      const LongEdge edge = queue_.top();
      queue_.pop();
      std::uint32_t corner = corner_of(edge.a, edge.b);
      if (corner == kNoIndex) corner = corner_of(edge.b, edge.a);
      if (corner == kNoIndex) continue;  // split or flipped away since it was queued
      split(corner);
      if (mesh_.triangles.size() > most_triangles) return false;
    }
    return true;
  }

  TriMesh take() { return std::move(mesh_); }

 private:
  struct LongEdge {
    double squared_length;
    std::uint32_t a, b;  // a < b
    bool operator<(const LongEdge& o) const {
      if (squared_length != o.squared_length) return squared_length < o.squared_length;
      return a != o.a ? a < o.a : b < o.b;
    }
  };

  static std::uint64_t key(std::uint32_t from, std::uint32_t to) {
    return (std::uint64_t{from} << 32) | to;
  }

  std::uint32_t corner_of(std::uint32_t from, std::uint32_t to) const {
    const auto it = corners_.find(key(from, to));
    return it == corners_.end() ? kNoIndex : it->second;
  }

  std::uint32_t vertex_at(std::uint32_t corner) const {
    return mesh_.triangles[corner / 3][corner % 3];
  }

  void unlink(std::uint32_t t) {
    const Triangle& v = mesh_.triangles[t];
    for (int k = 0; k < 3; ++k) corners_.erase(key(v[k], v[(k + 1) % 3]));
  }

  void link(std::uint32_t t) {
    const Triangle& v = mesh_.triangles[t];
    for (std::uint32_t k = 0; k < 3; ++k) corners_[key(v[k], v[(k + 1) % 3])] = 3 * t + k;
    touched_.push_back(t);
  }

  std::uint32_t append(const Triangle& v) {
    mesh_.triangles.push_back(v);
    return static_cast<std::uint32_t>(mesh_.triangles.size() - 1);
  }

  void queue_long_edges(std::uint32_t t) {
    const Triangle& v = mesh_.triangles[t];
    const std::vector<Vector3>& p = mesh_.positions;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = v[k], b = v[(k + 1) % 3];
      const double squared_length = squared_norm(p[a] - p[b]);
      if (squared_length > limit_) queue_.push({squared_length, std::min(a, b), std::max(a, b)});
    }
  }

  // Splits the edge that `corner` starts at its midpoint, then flips around the new vertex.
  void split(std::uint32_t corner) {
    const std::uint32_t s = vertex_at(corner), d = vertex_at(next_corner(corner));
    const std::uint32_t x = vertex_at(prev_corner(corner));
    const std::uint32_t across = corner_of(d, s);
    TESSIVAR_CHECK(mesh_.positions.size() < kNoIndex,
                   "subdivision makes more vertices than 32-bit numbers hold");
    const auto m = static_cast<std::uint32_t>(mesh_.positions.size());
    mesh_.positions.push_back((mesh_.positions[s] + mesh_.positions[d]) * 0.5);
    touched_.clear();
    const std::uint32_t t0 = corner / 3;
    unlink(t0);
    mesh_.triangles[t0] = {s, m, x};
    link(t0);
    link(append({m, d, x}));
    flips_.clear();
    flips_.push_back({x, s});
    flips_.push_back({d, x});
    if (across != kNoIndex) {
      const std::uint32_t y = vertex_at(prev_corner(across));
      const std::uint32_t t1 = across / 3;
      unlink(t1);
      mesh_.triangles[t1] = {d, m, y};
      link(t1);
      link(append({m, s, y}));
      flips_.push_back({y, d});
      flips_.push_back({s, y});
    }
    while (!flips_.empty()) {
      const auto [u, v] = flips_.back();
      flips_.pop_back();
      const std::uint32_t c = corner_of(u, v);
      if (c == kNoIndex || vertex_at(prev_corner(c)) != m) continue;
      const std::uint32_t w = flip_if_better(c);
      if (w == kNoIndex) continue;
      flips_.push_back({u, w});
      flips_.push_back({w, v});
    }
    for (const std::uint32_t t : touched_) queue_long_edges(t);
  }

  // Flips the edge (a, b) that `corner` starts, in triangle (a, b, c), with (b, a, d) across
  // it, to (c, d), and returns d; kNoIndex when it is kept. It is flipped when (c, d) is no
  // edge yet and flat_flip_is_better says so.
  std::uint32_t flip_if_better(std::uint32_t corner) {
    const std::uint32_t across = corner_of(vertex_at(next_corner(corner)), vertex_at(corner));
    if (across == kNoIndex) return kNoIndex;
    const std::uint32_t a = vertex_at(corner), b = vertex_at(next_corner(corner));
    const std::uint32_t c = vertex_at(prev_corner(corner)), d = vertex_at(prev_corner(across));
    if (c == d || corner_of(c, d) != kNoIndex || corner_of(d, c) != kNoIndex) return kNoIndex;
    const std::vector<Vector3>& p = mesh_.positions;
    if (!flat_flip_is_better(p[a], p[b], p[c], p[d], limit_)) return kNoIndex;
    const std::uint32_t t0 = corner / 3, t1 = across / 3;
    unlink(t0);
    unlink(t1);
    mesh_.triangles[t0] = {c, a, d};
    mesh_.triangles[t1] = {d, b, c};
    link(t0);
    link(t1);
    return d;
  }

  TriMesh mesh_;
  double limit_;
  std::unordered_map<std::uint64_t, std::uint32_t> corners_;  // looked up, never iterated
  std::priority_queue<LongEdge> queue_;
  std::vector<std::uint32_t> touched_;  // triangles made or changed by the last split
  std::vector<std::pair<std::uint32_t, std::uint32_t>> flips_;  // edges facing the new vertex
};

}  // namespace

bool flat_flip_is_better(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d,
                         double squared_limit) {
  const double diagonal = squared_norm(c - d);
  if (!(diagonal <= std::max(squared_norm(a - b), squared_limit))) return false;
  const Vector3 ca = a - c, cb = b - c, da = a - d, db = b - d;
  // sin(angle at c + angle at d) < 0, each side scaled by the positive |ca| |cb| |da| |db|.
  const double sin_c = norm(cross(ca, cb)), sin_d = norm(cross(da, db));
  const double scale =
      std::sqrt(squared_norm(ca) * squared_norm(cb) * squared_norm(da) * squared_norm(db));
  if (!(sin_c * dot(da, db) + dot(ca, cb) * sin_d < -1e-12 * scale)) return false;
  const std::array<Vector3, 4> normals{unit_normal(a, b, c), unit_normal(b, a, d),
                                       unit_normal(c, a, d), unit_normal(d, b, c)};
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      if (!(dot(normals[i], normals[j]) >= kFlatCosine)) return false;
    }
  }
  return true;
}

TriMesh subdivide_long_edges(const TriMesh& mesh, double length) {
  check_arguments(mesh, length);
  return *split_in_passes(mesh, length * length, std::numeric_limits<std::uint64_t>::max());
}

std::optional<TriMesh> subdivide_long_edges_within(const TriMesh& mesh, double length,
                                                   std::uint64_t most_triangles) {
  check_arguments(mesh, length);
  const double limit = length * length;
  double area = -0.0;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) area += norm(mesh.area_vector(t));
  // None is larger than an equilateral triangle with sides of the length.
  const double fewest = area / (std::sqrt(3.0) / 4.0 * length * length);
  const std::uint64_t patterned = std::max<std::uint64_t>(
      4 * mesh.triangle_count(), saturating_count(kMostPatternedPerFewest * fewest));
  // A bound below the passes' own cap still lets a sliver mesh try the sliver refinement: it
  // may fit where the passes do not.
  const bool capped_by_caller = patterned >= most_triangles;
  if (auto out = split_in_passes(mesh, limit, capped_by_caller ? most_triangles : patterned)) {
    return out;
  }
  SliverRefinement slivers(mesh, limit);
  if (!slivers.index()) {
    if (capped_by_caller) return std::nullopt;
    return split_in_passes(mesh, limit, most_triangles);
  }
  if (!slivers.refine(most_triangles)) return std::nullopt;
  return slivers.take();
}

}  // namespace tessivar
