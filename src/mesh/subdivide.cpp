#include "src/mesh/subdivide.h"

#include <limits>
#include <unordered_map>
#include <utility>

namespace tessivar {
namespace {

constexpr int kMostPasses = 32;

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

}  // namespace

TriMesh subdivide_long_edges(const TriMesh& mesh, double length) {
  return *subdivide_long_edges_within(mesh, length, std::numeric_limits<std::uint64_t>::max());
}

std::optional<TriMesh> subdivide_long_edges_within(const TriMesh& mesh, double length,
                                                   std::uint64_t most_triangles) {
  TESSIVAR_CHECK(!(length <= 0.0), "the subdivision length is not positive");
  const std::size_t vertex_count = mesh.vertex_count();
  for (const Triangle& t : mesh.triangles) {
    TESSIVAR_CHECK(t[0] < vertex_count && t[1] < vertex_count && t[2] < vertex_count,
                   "a triangle names a missing vertex");
  }
  TriMesh out = mesh;
  const double limit = length * length;
  std::vector<Triangle> next;
  for (int pass = 0; pass < kMostPasses; ++pass) {
    if (triangles_after_pass(out, limit) > most_triangles) return std::nullopt;
    SplitPass split(out, limit);
    next.clear();
    next.reserve(out.triangles.size());
    for (const Triangle& t : out.triangles) split.split(t, next);
    std::swap(out.triangles, next);
    if (!split.split_anything()) break;
  }
  return out;
}

}  // namespace tessivar
