#include "src/mesh/orient.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace tessivar {

namespace {

// The triangles' neighbours as orient_consistently joins them.
struct Links {
  // Per corner, the triangle across an edge of exactly two sides, with the low bit telling
  // whether it runs the edge the same way (and so disagrees); kNoIndex across other edges.
  std::vector<std::uint32_t> across;
  // Per triangle, whether it has a side no other side runs along.
  std::vector<std::uint8_t> on_border;
  bool disagree = false;  // some two neighbours run their edge the same way
};

Links links_of(const TriMesh& mesh) {
  const std::size_t m = mesh.triangle_count();
  const std::size_t n = mesh.vertex_count();
  for (const Triangle& tri : mesh.triangles)
    TESSIVAR_CHECK(tri[0] < n && tri[1] < n && tri[2] < n, "a triangle names a missing vertex");
  // Each side as its undirected edge (smaller vertex in the high bits), its corner number and
  // whether it runs the edge from the larger vertex (2: from a vertex to itself): a sort
  // brings the sides of an edge together in corner order. Large inputs come here, so the sort
  // runs on the pool.
  struct Side {
    std::uint64_t edge;
    std::uint32_t corner;  // 3 t + k
    std::uint32_t backward;
    bool operator<(const Side& other) const {
      return edge != other.edge ? edge < other.edge : corner < other.corner;
    }
  };
  std::vector<Side> sides(3 * m);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      const Triangle& tri = mesh.triangles[t];
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
        const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
        sides[3 * t + k] = {(std::uint64_t{lo} << 32) | hi, static_cast<std::uint32_t>(3 * t + k),
                            a == b ? 2u : static_cast<std::uint32_t>(a != lo)};
      }
    }
  });
  tbb::parallel_sort(sides.begin(), sides.end());

  Links links{std::vector<std::uint32_t>(3 * m, kNoIndex), std::vector<std::uint8_t>(m, 0)};
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i + 1;
    while (j < sides.size() && sides[j].edge == sides[i].edge) ++j;
    const Side& a = sides[i];
    if (a.backward == 2) {
      // A side from a vertex to itself joins nothing.
    } else if (j - i == 1) {
      links.on_border[a.corner / 3] = 1;
    } else if (j - i == 2 && a.corner / 3 != sides[i + 1].corner / 3) {
      const Side& b = sides[i + 1];
      const std::uint32_t same = a.backward == b.backward ? 1u : 0u;
      links.disagree = links.disagree || same != 0;
      links.across[a.corner] = (b.corner / 3) << 1 | same;
      links.across[b.corner] = (a.corner / 3) << 1 | same;
    }
    i = j;
  }
  return links;
}

// The patch of `first` (not reached yet) in the order a walk reaches it, each triangle marked
// in `turn` with 1 when it turns to agree with `first`, 0 when not.
void walk_patch(const Links& links, std::uint32_t first, std::vector<std::int8_t>& turn,
                std::vector<std::uint32_t>& patch) {
  patch.assign(1, first);
  turn[first] = 0;
  for (std::size_t i = 0; i < patch.size(); ++i) {
    const std::uint32_t t = patch[i];
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t link = links.across[3 * t + k];
      if (link == kNoIndex || turn[link >> 1] >= 0) continue;
      const auto u = link >> 1;
      turn[u] = static_cast<std::int8_t>(turn[t] ^ static_cast<int>(link & 1));
      patch.push_back(u);
    }
  }
}

}  // namespace

std::size_t orient_consistently(TriMesh& mesh) {
  const Links links = links_of(mesh);
  if (!links.disagree) return 0;
  const std::size_t m = mesh.triangle_count();
  std::vector<std::int8_t> turn(m, -1);  // -1 not reached, else 1 to turn
  std::vector<std::uint32_t> patch;
  std::size_t turned = 0;
  for (std::uint32_t first = 0; first < m; ++first) {
    if (turn[first] >= 0) continue;
    walk_patch(links, first, turn, patch);
    if (std::none_of(patch.begin(), patch.end(), [&](std::uint32_t t) { return turn[t] != 0; }))
      continue;
    // The patch as the walk turns it: its volume when closed, else its area facing each way.
    const bool closed = std::none_of(patch.begin(), patch.end(),
                                     [&](std::uint32_t t) { return links.on_border[t]; });
    double kept = 0.0, against = 0.0, volume = 0.0;
    for (const std::uint32_t t : patch) {
      const auto [a, b, c] = mesh.triangle_corners(t);
      volume += (turn[t] ? -1.0 : 1.0) * dot(a, cross(b, c));
      (turn[t] ? against : kept) += norm(mesh.area_vector(t));
    }
    const bool all_the_other_way = closed ? volume < 0.0 : against > kept;
    for (const std::uint32_t t : patch) {
      if ((turn[t] != 0) != all_the_other_way) {
        std::swap(mesh.triangles[t][1], mesh.triangles[t][2]);
        ++turned;
      }
    }
  }
  return turned;
}

std::vector<std::uint32_t> one_sided_patch(const TriMesh& mesh) {
  const Links links = links_of(mesh);
  if (!links.disagree) return {};
  const std::size_t m = mesh.triangle_count();
  std::vector<std::int8_t> turn(m, -1);
  std::vector<std::uint32_t> patch;
  for (std::uint32_t first = 0; first < m; ++first) {
    if (turn[first] >= 0) continue;
    walk_patch(links, first, turn, patch);
    // Once walked, two neighbours disagree only where a loop came back turned over.
    for (const std::uint32_t t : patch) {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t link = links.across[3 * t + k];
        if (link != kNoIndex && (turn[t] ^ turn[link >> 1]) != static_cast<int>(link & 1))
          return patch;
      }
    }
  }
  return {};
}

bool one_sided(const TriMesh& mesh) { return !one_sided_patch(mesh).empty(); }

bool encloses_negative_volume(const TriMesh& mesh) { return thrice_enclosed_volume(mesh) < 0.0; }

double thrice_enclosed_volume(const TriMesh& mesh) {
  const std::size_t n = mesh.positions.size();
  if (n == 0) return 0.0;
  // Each connected part is summed about the centre of its own box: about one centre for all,
  // a part far from another (or an unused vertex far off) moves it so far that the products
  // lose the near part's volume to rounding.
  std::vector<std::uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  const auto root = [&](std::uint32_t v) {
    while (parent[v] != v) v = parent[v] = parent[parent[v]];
    return v;
  };
  for (const Triangle& t : mesh.triangles) {
    const std::uint32_t a = root(t[0]);
    for (std::size_t k = 1; k < 3; ++k) {
      const std::uint32_t b = root(t[k]);
      if (b != a) parent[b] = a;
    }
  }
  std::vector<std::pair<Vector3, Vector3>> box(n);
  std::vector<bool> seen(n, false);
  for (const Triangle& t : mesh.triangles) {
    for (const std::uint32_t v : t) {
      const std::uint32_t r = root(v);
      const Vector3& p = mesh.positions[v];
      auto& [low, high] = box[r];
      if (!seen[r]) {
        low = high = p;
        seen[r] = true;
        continue;
      }
      low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
      high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
  }
  double signed_volume = 0.0;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    const auto& [low, high] = box[root(mesh.triangles[t][0])];
    const Vector3 centre = (low + high) * 0.5;
    signed_volume += dot(mesh.positions[mesh.triangles[t][0]] - centre, mesh.area_vector(t));
  }
  return signed_volume;
}

}  // namespace tessivar
