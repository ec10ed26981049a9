/*
 * Tests the two coordinate sets of a texture layout and recovers its charts and covered area. Both
 * sets are flat lists of corners, read with a counter that runs through the faces in order and
 * through each face's own corners. layout_fault compares the list lengths before it reads them;
 * atlas_coverage reads without that comparison, so it needs an atlas set of matching length.
 * charts_from_seams searches the seams by bisection and so needs the ascending order that
 * layout_fault checks.
 */
#include "tests/support/uv_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <utility>

namespace tessivar::testing {
namespace {

using Faces = std::vector<std::vector<std::uint32_t>>;

// Starts inside out, so the first corner sets both ends. A face without corners keeps low > high,
// by which layout_fault skips it.
struct Box {
  Uv low{1e300, 1e300};
  Uv high{-1e300, -1e300};
};

std::vector<Box> atlas_boxes(const Faces& faces, const std::vector<Uv>& atlas) {
  std::vector<Box> boxes(faces.size());
  std::size_t corner = 0;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (std::size_t k = 0; k < faces[f].size(); ++k, ++corner) {
      for (int a = 0; a < 2; ++a) {
        boxes[f].low[a] = std::min(boxes[f].low[a], atlas[corner][a]);
        boxes[f].high[a] = std::max(boxes[f].high[a], atlas[corner][a]);
      }
    }
  }
  return boxes;
}

// The root of x's set, where a root is its own parent. Each step hangs x under its grandparent,
// which shortens later searches.
std::size_t find(std::vector<std::size_t>& parent, std::size_t x) {
  while (parent[x] != x) x = parent[x] = parent[parent[x]];
  return x;
}

}  // namespace

std::string layout_fault(const Faces& faces, const UvLayout& layout) {
  std::size_t corners = 0;
  for (const auto& face : faces) corners += face.size();
  if (layout.unfolded_uv.size() != corners || layout.atlas_uv.size() != corners) {
    return fmt::format("{} corners, sets of {} and {}", corners, layout.unfolded_uv.size(),
                       layout.atlas_uv.size());
  }
  std::size_t corner = 0;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (std::size_t k = 0; k < faces[f].size(); ++k, ++corner) {
      for (int a = 0; a < 2; ++a) {
        const double u = layout.atlas_uv[corner][a];
        // Negated so that a NaN, which fails every comparison, is reported too.
        if (!(u >= 0.0 && u <= 1.0)) return fmt::format("face {} has {} in set 1", f, u);
        const double w = layout.unfolded_uv[corner][a];
        if (faces[f].size() == 4 && w != std::round(w)) {
          return fmt::format("quad {} has {} in set 0", f, w);
        }
      }
    }
  }
  for (std::size_t i = 0; i < layout.seams.size(); ++i) {
    const auto& s = layout.seams[i];
    // The strict comparison with the seam before rejects repeats as well as wrong order.
    if (s[0] >= s[1] || (i > 0 && !(layout.seams[i - 1] < s))) {
      return fmt::format("seam {} ({}, {}) out of order", i, s[0], s[1]);
    }
  }
  // Buckets as large as the largest box: a box meets at most four of them.
  const std::vector<Box> boxes = atlas_boxes(faces, layout.atlas_uv);
  double size = 0.0;
  for (const Box& b : boxes) size = std::max({size, b.high[0] - b.low[0], b.high[1] - b.low[1]});
  // Boxes without extent cannot overlap, and size divides below.
  if (size <= 0.0) return "";
  // Neighbouring faces share box sides, so an overlap counts only above a thousandth of the
  // largest box, in both directions.
  const double tolerance = 1e-3 * size;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> buckets;
  for (std::size_t f = 0; f < boxes.size(); ++f) {
    const Box& b = boxes[f];
    if (b.low[0] > b.high[0]) continue;  // a face without corners
    // Truncation rounds down because the values are known to be ≥ 0 here. At size 0.25 a box from
    // 0.2 to 0.45 enters columns 0 and 1.
    for (auto x = std::int64_t(b.low[0] / size); x <= std::int64_t(b.high[0] / size); ++x) {
      for (auto y = std::int64_t(b.low[1] / size); y <= std::int64_t(b.high[1] / size); ++y) {
        // Overlapping boxes share at least one bucket. Each face meets only those entered before
        // it, so g < f.
        for (const std::size_t g : buckets[{x, y}]) {
          const Box& c = boxes[g];
          const double du = std::min(b.high[0], c.high[0]) - std::max(b.low[0], c.low[0]);
          const double dv = std::min(b.high[1], c.high[1]) - std::max(b.low[1], c.low[1]);
          if (du > tolerance && dv > tolerance) {
            return fmt::format("faces {} and {} overlap in set 1", g, f);
          }
        }
        buckets[{x, y}].push_back(f);
      }
    }
  }
  return "";
}

std::vector<std::size_t> charts_from_seams(const Faces& faces, const UvLayout& layout) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> sides;  // directed edge -> quad
  for (std::size_t f = 0; f < faces.size(); ++f) {
    if (faces[f].size() != 4) continue;
    for (std::size_t k = 0; k < 4; ++k) sides[{faces[f][k], faces[f][(k + 1) % 4]}] = f;
  }
  std::vector<std::size_t> parent(faces.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (const auto& [edge, f] : sides) {
    const auto [a, b] = edge;
    const auto other = sides.find({b, a});
    // A shared edge is stored once per direction; taking it where a < b handles it once and
    // matches the order within a seam. Edges without an opposite quad join nothing, so other faces
    // stay charts of their own.
    if (a > b || other == sides.end()) continue;
    if (std::binary_search(layout.seams.begin(), layout.seams.end(),
                           std::array<std::uint32_t, 2>{a, b})) {
      continue;
    }
    parent[find(parent, f)] = find(parent, other->second);
  }
  std::map<std::size_t, std::size_t> numbers;
  std::vector<std::size_t> chart(faces.size());
  for (std::size_t f = 0; f < faces.size(); ++f) {
    // The size is read before the insertion and a known root keeps its number: roots 5, 5, 2 give
    // charts 0, 0, 1.
    chart[f] = numbers.emplace(find(parent, f), numbers.size()).first->second;
  }
  return chart;
}

double atlas_coverage(const Faces& faces, const UvLayout& layout) {
  double area = 0.0;
  std::size_t corner = 0;
  for (const auto& face : faces) {
    const std::size_t n = face.size();
    for (std::size_t k = 0; k < n; ++k) {  // the shoelace formula
      const Uv& p = layout.atlas_uv[corner + k];
      const Uv& q = layout.atlas_uv[corner + (k + 1) % n];
      // Signed, so all faces need the same winding, either one. The square from (0, 0) to (0.5,
      // 0.5) adds 0 + 0.125 + 0.125 + 0 = 0.25.
      area += 0.5 * (p[0] * q[1] - q[0] * p[1]);
    }
    corner += n;
  }
  return std::abs(area);
}

}  // namespace tessivar::testing
