/*
 * Measures, checks and cleans an indexed triangle mesh, and groups vertices that lie at equal
 * positions. Triangle geometry is read through triangle_corners and area_vector, whose checks need
 * triangles that name existing vertices, so validate comes first for a mesh of unknown content.
 * Normals and the welding keys are computed in parallel with one output slot per item, so the
 * result does not depend on how the work is split; the other passes run serially in index order.
 */
#include "src/mesh/tri_mesh.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "src/memory.h"

namespace tessivar {

EdgeLengthStats TriMesh::edge_length_stats() const {
  double smallest = std::numeric_limits<double>::infinity();
  double largest = 0.0;
  double sum = 0.0;
  for (std::uint32_t t = 0; t < triangles.size(); ++t) {
    const auto [a, b, c] = triangle_corners(t);
    for (const double length : {distance(a, b), distance(b, c), distance(c, a)}) {
      // Unlike the two bounds, the sum has no guard: one NaN length makes the mean NaN.
      sum += length;
      // Comparisons with NaN are false, so a NaN length replaces neither bound.
      if (length > largest) largest = length;
      if (length < smallest) smallest = length;
    }
  }
  // Three lengths were added per triangle, so two triangles sharing an edge divide by 6, not 5.
  // Without triangles the 1 avoids 0 / 0 and leaves a mean of 0.
  const double divisor = triangles.empty() ? 1.0 : 3.0 * static_cast<double>(triangles.size());
  return {smallest, sum / divisor, largest};
}

Result<void> TriMesh::validate() const {
  if (triangles.empty()) return std::unexpected(Error::invalid_mesh("mesh has no triangles"));
  for (std::size_t v = 0; v < positions.size(); ++v) {
    if (!is_finite(positions[v])) {
      return std::unexpected(Error::invalid_mesh(fmt::format("vertex {} is not finite", v)));
    }
  }
  const std::size_t n = positions.size();
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    const Triangle& tri = triangles[t];
    if (tri[0] >= n || tri[1] >= n || tri[2] >= n) {
      return std::unexpected(
          Error::invalid_mesh(fmt::format("triangle {} references a missing vertex", t)));
    }
  }
  return {};
}

bool TriMesh::is_degenerate(std::uint32_t t) const {
  const Triangle& tri = triangles[t];
  // Comparing vertex numbers first catches a repeated vertex even at a non-finite position, where
  // the area vector would be NaN and pass the test below.
  if (tri[0] == tri[2] || tri[1] == tri[0] || tri[1] == tri[2]) return true;
  // Only an exactly zero squared length counts; NaN does not.
  return squared_norm(area_vector(t)) == 0.0;
}

TriMesh TriMesh::without_degenerate_triangles() const {
  TriMesh out;
  std::vector<std::uint32_t> new_number(positions.size(), kNoIndex);
  for (std::uint32_t t = 0; t < triangles.size(); ++t) {
    if (is_degenerate(t)) continue;
    const Triangle& tri = triangles[t];
    Triangle mapped;
    for (int k = 0; k < 3; ++k) {
      // A reference into the table, so the number given below is seen by later triangles. Kept
      // triangles (5, 2, 7) and (7, 2, 9) become (0, 1, 2) and (2, 1, 3).
      std::uint32_t& entry = new_number[tri[k]];
      if (entry == kNoIndex) {
        entry = static_cast<std::uint32_t>(out.positions.size());
        out.positions.push_back(positions[tri[k]]);
      }
      mapped[k] = entry;
    }
    out.triangles.push_back(mapped);
  }
  return out;
}

double corner_angle(const Vector3& p, const Vector3& q, const Vector3& r) {
  const double c = dot(normalized(q - p), normalized(r - p));
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
  return std::acos(std::clamp(c, -1.0, 1.0));
}

double smallest_corner_angle_degrees(const Vector3& p0, const Vector3& p1, const Vector3& p2) {
  double smallest = std::numeric_limits<double>::infinity();
  const double angles[3] = {corner_angle(p0, p1, p2), corner_angle(p1, p2, p0),
                            corner_angle(p2, p0, p1)};
  for (const double a : angles) {
    const double degrees = a * 57.29577951308232;
    if (degrees < smallest) smallest = degrees;  // NaN never replaces
  }
  return smallest;
}

std::vector<Vector3> triangle_unit_normals(const TriMesh& mesh, std::uint32_t first,
                                           std::uint32_t last) {
  TESSIVAR_CHECK(first <= last && last <= mesh.triangle_count(),
                 "a triangle range is out of range");
  std::vector<Vector3> normals(last - first);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(first, last, 8192), [&](const auto& range) {
    for (std::uint32_t t = range.begin(); t != range.end(); ++t)
      normals[t - first] = normalized(mesh.area_vector(t));
  });
  return normals;
}

PoorTriangleCounts TriMesh::count_poor_triangles() const {
  PoorTriangleCounts counts;
  if (triangles.empty()) return counts;
  // Taken over the whole mesh, so the size test follows the model's scale: a mean of 2 gives a
  // threshold of about 1.73e-6.
  const double m = edge_length_stats().mean;
  // Area of an equilateral triangle of side 0.001 m: sqrt(3) / 4 × 1e-6 × m².
  const double threshold = 4.330127018922193e-7 * m * m;
  for (std::uint32_t t = 0; t < triangles.size(); ++t) {
    const double area = norm(area_vector(t));
    // A NaN area fails this test and goes on to the angle test. Tiny triangles skip that test, so
    // none is counted as poor twice.
    if (threshold > area) {
      ++counts.tiny;
      ++counts.poor;
      continue;
    }
    const auto [a, b, c] = triangle_corners(t);
    if (smallest_corner_angle_degrees(a, b, c) < 5.0) ++counts.poor;
  }
  return counts;
}

// Inputs run to millions of vertices, so the welding is a sort on the pool.
std::vector<std::uint32_t> weld_equal_positions(std::span<const Vector3> positions) {
  const std::size_t n = positions.size();
  using Point = std::pair<std::array<std::uint64_t, 3>, std::uint32_t>;
  // Keyed by bit pattern, then vertex number: the order is total even with NaN coordinates, and
  // 0.0 and -0.0 stay apart.
  std::vector<Point> points;
  reserve_fresh(points, n);
  points.resize(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const auto& range) {
    for (std::size_t v = range.begin(); v != range.end(); ++v) {
      const Vector3& p = positions[v];
      points[v] = {{std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y),
                    std::bit_cast<std::uint64_t>(p.z)},
                   static_cast<std::uint32_t>(v)};
    }
  });
  tbb::parallel_sort(points.begin(), points.end());
  std::vector<std::uint32_t> welded(n);
  // Serial, as each entry may read the one before it. Equal vertices 3, 8 and 11 sort in that
  // order, so 3 names itself and passes 3 on to 8, then to 11.
  for (std::size_t i = 0; i < n; ++i)
    welded[points[i].second] =
        i > 0 && points[i].first == points[i - 1].first ? welded[points[i - 1].second]
                                                        : points[i].second;
  return welded;
}

}  // namespace tessivar
