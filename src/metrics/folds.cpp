#include "src/metrics/folds.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "src/error.h"
#include "src/math.h"

namespace tessivar {
namespace {

// An area vector this short next to the face's summed squared sides is rounding: its direction
// means nothing.
constexpr double kNoArea = 1e-12;

// A face side as one sortable word: its larger vertex above, then its face, then whether it
// runs from the smaller vertex to the larger. Sorted within the sides of one smaller vertex,
// the sides of an edge lie together, in face order.
constexpr std::uint64_t side_word(std::uint32_t larger, std::uint32_t face, bool upward) {
  return (std::uint64_t{larger} << 32) | (std::uint64_t{face} << 1) | (upward ? 1u : 0u);
}

}  // namespace

Folds measure_folds(const PolyMesh& mesh, const FoldParams& params) {
  const std::size_t face_count = mesh.face_count();
  const std::size_t vertex_count = mesh.vertex_count();
  TESSIVAR_CHECK(face_count < (std::size_t{1} << 31), "too many faces to measure folds");
  const double least_dot = std::cos(params.angle_degrees * std::numbers::pi / 180.0);

  // Per face its unit normal (zero for no area) and area; per vertex the count of sides whose
  // smaller end it is, made into offsets below.
  std::vector<Vector3> normal(face_count);
  std::vector<double> area(face_count, 0.0);
  std::vector<std::size_t> first(vertex_count + 1, 0);
  for (std::size_t f = 0; f < face_count; ++f) {
    const std::vector<std::uint32_t>& corners = mesh.faces[f];
    const std::size_t n = corners.size();
    for (const std::uint32_t v : corners)
      TESSIVAR_CHECK(v < vertex_count, "a face names a missing vertex");
    double sides = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t a = corners[k], b = corners[k + 1 < n ? k + 1 : 0];
      if (a == b) continue;
      sides += squared_norm(mesh.positions[b] - mesh.positions[a]);
      ++first[std::min(a, b) + 1];
    }
    if (n < 3) continue;
    // About the first corner, so that a face far from the origin keeps its figures.
    const Vector3& origin = mesh.positions[corners[0]];
    Vector3 sum;
    for (std::size_t j = 1; j + 1 < n; ++j)
      sum += cross(mesh.positions[corners[j]] - origin, mesh.positions[corners[j + 1]] - origin);
    // Not the fan's triangles summed: those change with the corner the fan starts from, and
    // with a repeated corner, where the face is not flat.
    const double length = norm(sum);
    area[f] = 0.5 * length;
    if (length > kNoArea * sides) normal[f] = normalized(sum);  // false for NaN
  }
  for (std::size_t v = 0; v < vertex_count; ++v) first[v + 1] += first[v];

  std::vector<std::uint64_t> sides(first[vertex_count]);
  {
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t f = 0; f < face_count; ++f) {
      const std::vector<std::uint32_t>& corners = mesh.faces[f];
      const std::size_t n = corners.size();
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t a = corners[k], b = corners[k + 1 < n ? k + 1 : 0];
        if (a == b) continue;
        sides[next[std::min(a, b)]++] =
            side_word(std::max(a, b), static_cast<std::uint32_t>(f), a < b);
      }
    }
  }

  Folds folds;
  std::vector<std::uint8_t> at_fold(face_count, 0);
  const Vector3 none;
  for (std::size_t v = 0; v < vertex_count; ++v) {
    const auto begin = sides.begin() + first[v], end = sides.begin() + first[v + 1];
    std::sort(begin, end);
    for (auto run = begin; run != end;) {
      auto past = run + 1;
      while (past != end && (*past >> 32) == (*run >> 32)) ++past;
      if (past - run == 2) {
        const std::uint32_t f = static_cast<std::uint32_t>(*run) >> 1;
        const std::uint32_t g = static_cast<std::uint32_t>(run[1]) >> 1;
        if (f != g && normal[f] != none && normal[g] != none) {
          // Run the same way, the faces disagree on their winding: g is taken reversed.
          const bool same_way = ((*run ^ run[1]) & 1u) == 0;
          const double d = dot(normal[f], normal[g]);
          if ((same_way ? -d : d) < least_dot) {
            ++folds.edges;
            at_fold[f] = at_fold[g] = 1;
          }
        }
      }
      run = past;
    }
  }
  for (std::size_t f = 0; f < face_count; ++f) {
    folds.area += area[f];
    if (at_fold[f]) folds.folded_area += area[f];
  }
  if (folds.area > 0.0) folds.share = folds.folded_area / folds.area;
  return folds;
}

}  // namespace tessivar
