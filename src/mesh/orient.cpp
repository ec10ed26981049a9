#include "src/mesh/orient.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>


namespace tessivar {
namespace {

// A triangle side keyed by its undirected edge, with its triangle and whether it runs the edge
// from the smaller vertex to the larger.
struct Side {
  std::uint64_t edge;
  std::uint32_t triangle;
  bool forward;
  bool operator<(const Side& other) const {
    return std::pair(edge, triangle) < std::pair(other.edge, other.triangle);
  }
};

}  // namespace

std::size_t orient_consistently(TriMesh& mesh) {
  const std::size_t m = mesh.triangle_count();
  const std::size_t n = mesh.vertex_count();
  std::vector<Side> sides;
  sides.reserve(3 * m);
  for (std::uint32_t t = 0; t < m; ++t) {
    const Triangle& tri = mesh.triangles[t];
    TESSIVAR_CHECK(tri[0] < n && tri[1] < n && tri[2] < n, "a triangle names a missing vertex");
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
      if (a == b) continue;
      const std::uint32_t lo = std::min(a, b), hi = std::max(a, b);
      sides.push_back({(std::uint64_t{lo} << 32) | hi, t, a == lo});
    }
  }
  std::sort(sides.begin(), sides.end());

  // Per triangle its neighbours across edges of two triangles, with whether they run the edge
  // the same way (and so disagree); and whether the triangle has an edge no other one shares.
  std::vector<std::vector<std::pair<std::uint32_t, bool>>> across(m);
  std::vector<std::uint8_t> on_border(m, 0);
  for (std::size_t i = 0; i < sides.size();) {
    std::size_t j = i + 1;
    while (j < sides.size() && sides[j].edge == sides[i].edge) ++j;
    if (j - i == 1) {
      on_border[sides[i].triangle] = 1;
    } else if (j - i == 2 && sides[i].triangle != sides[i + 1].triangle) {
      const bool same = sides[i].forward == sides[i + 1].forward;
      across[sides[i].triangle].push_back({sides[i + 1].triangle, same});
      across[sides[i + 1].triangle].push_back({sides[i].triangle, same});
    }
    i = j;
  }

  std::vector<std::int8_t> turn(m, -1);  // -1 not reached, else 1 to turn
  std::vector<std::uint32_t> patch;
  std::size_t turned = 0;
  for (std::uint32_t first = 0; first < m; ++first) {
    if (turn[first] >= 0) continue;
    patch.assign(1, first);
    turn[first] = 0;
    for (std::size_t i = 0; i < patch.size(); ++i) {
      const std::uint32_t t = patch[i];
      for (const auto& [u, same] : across[t]) {
        if (turn[u] >= 0) continue;
        turn[u] = static_cast<std::int8_t>(turn[t] ^ static_cast<int>(same));
        patch.push_back(u);
      }
    }
    if (std::none_of(patch.begin(), patch.end(), [&](std::uint32_t t) { return turn[t] == 1; }))
      continue;
    // The patch as the walk turns it: its volume when closed, else its area facing each way.
    const bool closed =
        std::none_of(patch.begin(), patch.end(), [&](std::uint32_t t) { return on_border[t]; });
    double kept = 0.0, against = 0.0, volume = 0.0;
    for (const std::uint32_t t : patch) {
      const auto [a, b, c] = mesh.triangle_corners(t);
      const double sign = turn[t] ? -1.0 : 1.0;
      volume += sign * dot(a, cross(b, c));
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

}  // namespace tessivar
