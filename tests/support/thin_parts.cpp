/*
 * Builds thin solids and sheets by fixing a vertex numbering first and listing faces against it,
 * with the solids wound outward. tube and quad_tube share the vertices of rings_of, and
 * boxes_in_a_row joins results of box. grid_box instead finds shared vertices by their
 * coordinates. Segment, ring and cell values are divisors, so they must be positive.
 */
#include "tests/support/thin_parts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>

#include "src/mesh/subdivide.h"
#include "tests/support/mesh_edits.h"
#include "tests/support/meshes.h"

namespace tessivar::testing {
namespace {

// Ring vertices, then the (ring, segment) → vertex number map.
struct TubeRings {
  std::vector<Vector3> positions;
  int segments = 0;

  // Only the segment wraps: with 8 segments, at(1, 8) is 8, the same as at(1, 0), so the last quad
  // of a ring shares vertices with the first. The ring must stay within 0 to rings.
  std::uint32_t at(int ring, int segment) const {
    return static_cast<std::uint32_t>(ring * segments + segment % segments);
  }
};

TubeRings rings_of(double radius, double length, int segments, int rings) {
  TubeRings out{{}, segments};
  // The bound is inclusive because rings counts the bands between vertex rings, so one more ring
  // of vertices is needed.
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double phi = 2 * std::numbers::pi * s / segments;
      out.positions.push_back({radius * std::cos(phi), radius * std::sin(phi), length * r / rings});
    }
  return out;
}

}  // namespace

TriMesh tube(double radius, double length, int segments, int rings, bool capped) {
  const TubeRings t = rings_of(radius, length, segments, rings);
  TriMesh m{t.positions, {}};
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      // Going round by growing angle and then up gives an outward normal; both triangles share the
      // diagonal from (r, s) to (r + 1, s + 1).
      m.triangles.push_back({t.at(r, s), t.at(r, s + 1), t.at(r + 1, s + 1)});
      m.triangles.push_back({t.at(r, s), t.at(r + 1, s + 1), t.at(r + 1, s)});
    }
  if (capped) {
    const auto bottom = static_cast<std::uint32_t>(m.positions.size());
    m.positions.push_back({0, 0, 0});
    m.positions.push_back({0, 0, length});
    for (int s = 0; s < segments; ++s) {
      // The bottom fan runs against the angle so that it faces -z, the top fan along it so that it
      // faces +z. Each rim edge is thus used in opposite directions by cap and wall.
      m.triangles.push_back({bottom, t.at(0, s + 1), t.at(0, s)});
      m.triangles.push_back({bottom + 1, t.at(rings, s), t.at(rings, s + 1)});
    }
  }
  return m;
}

PolyMesh quad_tube(double radius, double length, int segments, int rings) {
  const TubeRings t = rings_of(radius, length, segments, rings);
  PolyMesh m{t.positions, {}};
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s)
      m.faces.push_back({t.at(r, s), t.at(r, s + 1), t.at(r + 1, s + 1), t.at(r + 1, s)});
  return m;
}

TriMesh box(const Vector3& size, double edge) {
  TriMesh m = cube();
  // Scaling comes before splitting, so that edge is a length in the finished box and not in the
  // unscaled cube.
  for (Vector3& p : m.positions) p = {p.x * size.x, p.y * size.y, p.z * size.z};
  return subdivide_long_edges(m, edge);
}

TriMesh grid_box(const Vector3& size, double cell) {
  TriMesh m;
  std::map<std::array<double, 3>, std::uint32_t> number;
  const auto vertex = [&](const std::array<double, 3>& p) {
    // The size is read before the push, so it is the index the new vertex gets. A point met before
    // keeps its first number; the match is on exact coordinates.
    const auto [it, made] = number.try_emplace(p, static_cast<std::uint32_t>(m.positions.size()));
    if (made) m.positions.push_back({p[0], p[1], p[2]});
    return it->second;
  };
  const std::array<double, 3> extent{size.x, size.y, size.z};
  for (int axis = 0; axis < 3; ++axis) {
    // (u, w, axis) is right-handed, so u × w points along +axis.
    const int u = (axis + 1) % 3;
    const int w = (axis + 2) % 3;
    // The count depends on this axis alone, so two sides that meet divide their common edge alike.
    // An extent of 2.5 with cell 1 gives 3 cells of about 0.83; the minimum of 1 avoids dividing
    // by zero for a flat extent.
    const int nu = std::max(1, static_cast<int>(std::ceil(extent[u] / cell)));
    const int nw = std::max(1, static_cast<int>(std::ceil(extent[w] / cell)));
    for (const int side : {0, 1}) {
      const auto at = [&](int i, int j) {
        std::array<double, 3> p{};
        p[axis] = side * extent[axis];
        p[u] = extent[u] * i / nu;
        p[w] = extent[w] * j / nw;
        return vertex(p);
      };
      for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nw; ++j) {
          const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
          // The far side faces +axis with a, b, c, d in u, w order; the near side needs the
          // reverse order to face -axis.
          if (side == 1) {
            m.triangles.push_back({a, b, c});
            m.triangles.push_back({a, c, d});
          } else {
            m.triangles.push_back({a, c, b});
            m.triangles.push_back({a, d, c});
          }
        }
    }
  }
  return m;
}

TriMesh pulled_octahedron(double top) {
  TriMesh m;
  m.positions = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, top}, {0, 0, -1}};
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t next = (k + 1) % 4;
    m.triangles.push_back({k, next, 4});
    // The lower face takes the shared equator edge in the opposite direction, which keeps the
    // winding consistent and outward.
    m.triangles.push_back({next, k, 5});
  }
  return m;
}

TriMesh spiked_sphere(double far) {
  constexpr int kRows = 6, kSegments = 10;
  TriMesh m;
  for (int i = 0; i <= kRows; ++i) {
    const double theta = std::numbers::pi * i / kRows;
    for (int j = 0; j < kSegments; ++j) {
      const double phi = 2 * std::numbers::pi * j / kSegments;
      m.positions.push_back(
          {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
    }
  }
  // 6 / 2 * 10 is vertex 30, where theta is π/2 and phi is 0. Moving it after the loop leaves the
  // numbering and faces untouched.
  m.positions[kRows / 2 * kSegments] = {far, 0, 0};
  const auto at = [](int i, int j) {
    return static_cast<std::uint32_t>(i * kSegments + j % kSegments);
  };
  for (int i = 0; i < kRows; ++i)
    for (int j = 0; j < kSegments; ++j) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

TriMesh boxes_in_a_row(std::span<const Vector3> sizes, double gap, double edge) {
  TriMesh row;
  double x = 0.0;
  for (const Vector3& size : sizes) {
    row = joined(row, box(size, edge), {x, 0, 0});
    // x is where the next box starts: widths 2 and 3 with gap 0.5 put the boxes at 0 and 2.5.
    x += size.x + gap;
  }
  return row;
}

TriMesh closed_square(const Vector3& offset, double side) {
  // The upper layer is split along 0–2 and the lower along 1–3, so the layers share no diagonal.
  // Each of the six edges then lies in exactly two triangles, in opposite directions, as in a
  // tetrahedron.
  TriMesh m{{offset, offset + Vector3{side, 0, 0}, offset + Vector3{side, side, 0},
             offset + Vector3{0, side, 0}},
            {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}}};
  return m;
}

}  // namespace tessivar::testing
