// How much of an input's surface a remeshing result keeps, as its user judges it:
//   build/bench/coverage INPUT RESULT
// prints the result's faces, its area over the input's, and the largest distance from the
// input's surface to the result (in percent of the input's bounding-box diagonal). The input
// is sampled on a barycentric grid per triangle fine enough that no point of it is farther than
// about 0.1 % of the diagonal from a sample, so huge flat triangles are measured as well as
// small ones. The input point farthest from the result is printed too, to find what was missed.
// Then the result's enclosed volume over the input's (signed sums, so a closed input turned
// inside out reads negative) and the share of the result's area whose faces turn against the
// input triangle nearest their centre.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/obj_faces.h"
#include "examples/mesh_files.h"
#include "src/math.h"
#include "src/spatial/bvh.h"

namespace {

using tessivar::TriangleCorners;
using tessivar::Vector3;

struct Triangles {
  std::vector<TriangleCorners> corners;
  std::size_t faces = 0;  // polygons as written, before fanning
};

bool read(const std::string& path, Triangles& out) {
  mesh_files::TriangleArrays arrays;
  std::string error;
  if (!mesh_files::read_triangle_mesh(path, arrays, error)) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  const auto at = [&](std::uint32_t v) {
    return Vector3{arrays.positions[3 * v], arrays.positions[3 * v + 1],
                   arrays.positions[3 * v + 2]};
  };
  for (std::size_t t = 0; t + 2 < arrays.triangles.size(); t += 3) {
    out.corners.push_back(
        {at(arrays.triangles[t]), at(arrays.triangles[t + 1]), at(arrays.triangles[t + 2])});
  }
  return true;
}

// Six times the signed volume the triangles enclose, about the first corner so that far-off
// models keep their figures.
double volume_of(const std::vector<TriangleCorners>& triangles) {
  if (triangles.empty()) return 0.0;
  const Vector3 o = triangles[0][0];
  double six = 0.0;
  for (const TriangleCorners& t : triangles) six += dot(t[0] - o, cross(t[1] - o, t[2] - o));
  return six / 6.0;
}

double area_of(const std::vector<TriangleCorners>& triangles) {
  double area = 0.0;
  for (const TriangleCorners& t : triangles) area += 0.5 * norm(cross(t[1] - t[0], t[2] - t[0]));
  return area;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: coverage INPUT RESULT\n");
    return 2;
  }
  Triangles input, result;
  if (!read(argv[1], input) || !read(argv[2], result)) return 1;
  if (input.corners.empty()) {
    std::fprintf(stderr, "the input has no triangle\n");
    return 1;
  }
  Vector3 lo = input.corners[0][0], hi = lo;
  for (const TriangleCorners& t : input.corners)
    for (const Vector3& p : t) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
  const double diagonal = distance(lo, hi);
  const double input_area = area_of(input.corners);
  const double result_area = area_of(result.corners);
  std::size_t faces = tessivar::bench::count_obj_faces(argv[2]);
  if (faces == 0) faces = result.corners.size();
  if (result.corners.empty()) {
    std::printf("faces 0 area_share 0 largest_missed_percent 100\n");
    return 0;
  }
  const tessivar::Bvh index = tessivar::Bvh::build(result.corners);
  const double spacing = 1e-3 * diagonal;
  // The farthest sample, and on equal distances the one of the lowest triangle, so that the
  // point printed does not depend on how the pool splits the work.
  struct Farthest {
    double distance = 0.0;
    std::size_t triangle = 0;
    Vector3 point;
  };
  const auto farther = [](const Farthest& a, const Farthest& b) {
    return a.distance != b.distance ? (a.distance > b.distance ? a : b)
                                    : (a.triangle <= b.triangle ? a : b);
  };
  const Farthest missed = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, input.corners.size(), 64), Farthest{},
      [&](const tbb::blocked_range<std::size_t>& r, Farthest largest) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
          const TriangleCorners& t = input.corners[i];
          const double longest =
              std::max({distance(t[0], t[1]), distance(t[1], t[2]), distance(t[2], t[0])});
          const int n = std::clamp(static_cast<int>(std::ceil(longest / spacing)), 1, 1000);
          for (int a = 0; a <= n; ++a) {
            for (int b = 0; a + b <= n; ++b) {
              const double u = static_cast<double>(a) / n, v = static_cast<double>(b) / n;
              const Vector3 p = t[0] + (t[1] - t[0]) * u + (t[2] - t[0]) * v;
              const tessivar::ClosestPoint near = index.closest_point(p);
              if (near.found) largest = farther(largest, {std::sqrt(near.squared_distance), i, p});
            }
          }
        }
        return largest;
      },
      farther);
  const tessivar::Bvh input_index = tessivar::Bvh::build(input.corners);
  const double turned = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, result.corners.size(), 256), 0.0,
      [&](const tbb::blocked_range<std::size_t>& r, double sum) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
          const TriangleCorners& t = result.corners[i];
          const Vector3 n = cross(t[1] - t[0], t[2] - t[0]);
          const tessivar::ClosestPoint near =
              input_index.closest_point((t[0] + t[1] + t[2]) * (1.0 / 3.0));
          if (!near.found) continue;
          const TriangleCorners& s = input.corners[near.triangle];
          if (dot(n, cross(s[1] - s[0], s[2] - s[0])) < 0.0) sum += 0.5 * norm(n);
        }
        return sum;
      },
      std::plus<>());
  const double input_volume = volume_of(input.corners);
  std::printf(
      "faces %zu area_share %.4f largest_missed_percent %.3f at %g %g %g volume_share %.4f "
      "turned_share %.4f\n",
      faces, input_area > 0.0 ? result_area / input_area : 0.0,
      diagonal > 0.0 ? 100.0 * missed.distance / diagonal : 0.0, missed.point.x, missed.point.y,
      missed.point.z, input_volume != 0.0 ? volume_of(result.corners) / input_volume : 0.0,
      result_area > 0.0 ? turned / result_area : 0.0);
  return 0;
}
