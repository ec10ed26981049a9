#include "src/mesh/intersections.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessivar {
namespace {

using CellKey = std::array<std::int64_t, 3>;

struct CellKeyHash {
  std::size_t operator()(const CellKey& key) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const std::int64_t k : key) {
      h ^= static_cast<std::uint64_t>(k) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      h *= 0xbf58476d1ce4e5b9ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

// floor(value) as a cell number: NaN gives 0, values beyond the range saturate.
std::int64_t cell_number(double value) {
  if (std::isnan(value)) return 0;
  const double f = std::floor(value);
  if (f >= 0x1.0p63) return std::numeric_limits<std::int64_t>::max();
  if (f < -0x1.0p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

struct CellRange {
  CellKey low;
  CellKey high;  // included
};

// A triangle whose box spans more cells than this (a few huge triangles among small ones, or
// a cell size far below the coordinates) is not entered cell by cell, which could take
// forever; it is paired directly with every triangle whose cell range overlaps its own, which
// gives exactly the pairs the grid would.
constexpr double kMostCellsPerTriangle = 4096.0;

bool ranges_overlap(const CellRange& r, const CellRange& s) {
  for (int axis = 0; axis < 3; ++axis) {
    if (r.high[axis] < s.low[axis] || s.high[axis] < r.low[axis]) return false;
  }
  return true;
}

bool share_a_vertex(const Triangle& s, const Triangle& t) {
  for (const std::uint32_t a : s) {
    for (const std::uint32_t b : t) {
      if (a == b) return true;
    }
  }
  return false;
}

bool edges_pass_through(const std::array<Vector3, 3>& edges_of,
                        const std::array<Vector3, 3>& other) {
  for (int k = 0; k < 3; ++k) {
    if (segment_hits_triangle(edges_of[k], edges_of[(k + 1) % 3], other[0], other[1], other[2])) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool segment_hits_triangle(const Vector3& p, const Vector3& q, const Vector3& a, const Vector3& b,
                           const Vector3& c) {
  const Vector3 d = q - p;
  const Vector3 e1 = b - a;
  const Vector3 e2 = c - a;
  const Vector3 s = cross(d, e2);
  const double det = dot(e1, s);
  // Parallel to the plane, relative to the sizes involved; NaN falls through to the tests
  // below, which all fail on NaN.
  if (1e-9 * norm(e1) * norm(e2) * norm(d) > std::abs(det)) return false;
  const Vector3 w = p - a;
  const double u = dot(w, s) / det;
  const Vector3 r = cross(w, e1);
  const double v = dot(d, r) / det;
  const double t = dot(e2, r) / det;
  return u > 1e-9 && v > 1e-9 && u + v < 0.999999999 && t > 1e-9 && t < 0.999999999;
}

std::uint64_t find_self_intersections(const TriMesh& mesh) {
  const std::size_t count = mesh.triangle_count();
  if (count < 2) return 0;
  TESSIVAR_CHECK(count <= std::numeric_limits<std::uint32_t>::max(),
                 "a mesh has more triangles than 32-bit numbers hold");

  double mean_edge_sum = 0.0;
  for (std::uint32_t t = 0; t < count; ++t) {
    const auto [a, b, c] = mesh.triangle_corners(t);
    mean_edge_sum += (distance(a, b) + distance(b, c) + distance(c, a)) / 3.0;
  }
  const double h =
      std::max(mean_edge_sum / static_cast<double>(count), std::numeric_limits<double>::min());

  std::vector<CellRange> ranges(count);
  std::vector<std::uint32_t> oversized;
  std::unordered_map<CellKey, std::vector<std::uint32_t>, CellKeyHash> grid;
  grid.reserve(2 * count);
  for (std::uint32_t t = 0; t < count; ++t) {
    const auto corners = mesh.triangle_corners(t);
    CellRange& range = ranges[t];
    double cells = 1.0;
    for (int axis = 0; axis < 3; ++axis) {
      const double lo = std::min({corners[0][axis], corners[1][axis], corners[2][axis]});
      const double hi = std::max({corners[0][axis], corners[1][axis], corners[2][axis]});
      range.low[axis] = cell_number(lo / h);
      range.high[axis] = cell_number(hi / h);
      cells *= static_cast<double>(range.high[axis]) - static_cast<double>(range.low[axis]) + 1.0;
    }
    if (cells > kMostCellsPerTriangle) {
      oversized.push_back(t);
      continue;
    }
    for (std::int64_t x = range.low[0];; ++x) {
      for (std::int64_t y = range.low[1];; ++y) {
        for (std::int64_t z = range.low[2];; ++z) {
          grid[{x, y, z}].push_back(t);
          if (z == range.high[2]) break;
        }
        if (y == range.high[1]) break;
      }
      if (x == range.high[0]) break;
    }
  }

  std::vector<std::uint8_t> crossing(count, 0);
  const auto test_pair = [&](std::uint32_t lo, std::uint32_t hi) {
    const auto first = mesh.triangle_corners(lo);
    const auto second = mesh.triangle_corners(hi);
    if (edges_pass_through(first, second) || edges_pass_through(second, first)) {
      crossing[lo] = 1;
      crossing[hi] = 1;
    }
  };
  // Two triangles of the grid meet in every cell of the overlap of their ranges; the pair is
  // tested only in the overlap's lowest cell, so once without a record of tested pairs. The
  // cells come in the table's own order; flags are only ever set, so the count does not
  // depend on it.
  for (const auto& [key, members] : grid) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      const CellRange& r = ranges[members[i]];
      for (std::size_t j = i + 1; j < members.size(); ++j) {
        const CellRange& q = ranges[members[j]];
        if (key != CellKey{std::max(r.low[0], q.low[0]), std::max(r.low[1], q.low[1]),
                           std::max(r.low[2], q.low[2])})
          continue;
        const std::uint32_t lo = std::min(members[i], members[j]);
        const std::uint32_t hi = std::max(members[i], members[j]);
        if (!share_a_vertex(mesh.triangles[lo], mesh.triangles[hi])) test_pair(lo, hi);
      }
    }
  }
  // Pairs with an oversized triangle are not in the grid; two oversized ones meet twice here.
  std::unordered_set<std::uint64_t> tested;
  for (const std::uint32_t t : oversized) {
    for (std::uint32_t u = 0; u < count; ++u) {
      if (u == t || !ranges_overlap(ranges[t], ranges[u])) continue;
      const std::uint32_t lo = std::min(t, u);
      const std::uint32_t hi = std::max(t, u);
      if (share_a_vertex(mesh.triangles[lo], mesh.triangles[hi])) continue;
      if (tested.insert((std::uint64_t{lo} << 32) | hi).second) test_pair(lo, hi);
    }
  }
  return static_cast<std::uint64_t>(std::count(crossing.begin(), crossing.end(), 1));
}

}  // namespace tessivar
