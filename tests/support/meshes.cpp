/*
 * Builds small test meshes from literal tables or from rows of vertices joined by index formulas.
 * The generated ones push their vertices in a fixed order that a small lambda then turns into
 * numbers, so the pushing loops and the lambda must change together. Vertices are shared between
 * neighbouring triangles, which is what makes the solids closed.
 */
#include "tests/support/meshes.h"

#include <cmath>
#include <numbers>

namespace tessivar::testing {

TriMesh tetrahedron() {
  // Alternate corners of a cube of side 2, so all six edges have length 2√2.
  return {{{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}},
          {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}}};
}

TriMesh cube() {
  TriMesh m;
  // The bits of i are the x, y and z of the corner: 5 is binary 101, hence (1, 0, 1).
  for (int i = 0; i < 8; ++i) m.positions.push_back({double(i & 1), double((i >> 1) & 1), double(i >> 2)});
  m.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return m;
}

TriMesh grid(int n) {
  TriMesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.positions.push_back({double(i), double(j), 0.0});
  // With n = 2 a row holds 3 vertices, so (1, 1) is number 4.
  auto at = [n](int i, int j) { return static_cast<std::uint32_t>(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

TriMesh bowtie_vertex() {
  return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}},
          {{0, 1, 2}, {0, 3, 4}}};
}

TriMesh uv_sphere(double radius, int rings, int segments) {
  TriMesh m;
  m.positions.push_back({0, 0, radius});
  // The poles are single vertices outside this loop, so there are rings - 1 circles: 4 rings of 8
  // segments give 1 + 3 * 8 + 1 = 26 vertices.
  for (int r = 1; r < rings; ++r) {
    const double theta = std::numbers::pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double phi = 2 * std::numbers::pi * s / segments;
      m.positions.push_back({radius * std::sin(theta) * std::cos(phi),
                             radius * std::sin(theta) * std::sin(phi), radius * std::cos(theta)});
    }
  }
  m.positions.push_back({0, 0, -radius});
  const auto south = static_cast<std::uint32_t>(m.positions.size() - 1);
  // r counts from 1 because vertex 0 is the north pole; s wraps so that the last segment meets the
  // first.
  auto ring = [segments](int r, int s) {
    return static_cast<std::uint32_t>(1 + (r - 1) * segments + (s % segments));
  };
  for (int s = 0; s < segments; ++s) m.triangles.push_back({0, ring(1, s), ring(1, s + 1)});
  for (int r = 1; r < rings - 1; ++r)
    for (int s = 0; s < segments; ++s) {
      m.triangles.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
      m.triangles.push_back({ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
    }
  // The corners run the other way from the north fan, which keeps these triangles facing outward.
  // With rings = 2 both fans share the single circle and the loop above adds nothing.
  for (int s = 0; s < segments; ++s)
    m.triangles.push_back({south, ring(rings - 1, s + 1), ring(rings - 1, s)});
  return m;
}

TriMesh icosahedron() {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  TriMesh m;
  m.positions = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                 {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  // Before this the corners lie about 1.902 from the origin, with edges of length 2; scaling to
  // the unit sphere makes the edges about 1.051.
  for (Vector3& p : m.positions) p = normalized(p);
  m.triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                 {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                 {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                 {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  return m;
}

TriMesh capped_cylinder(double radius, double height, int segments, int rows) {
  TriMesh m;
  for (int r = 0; r <= rows; ++r) {
    for (int s = 0; s < segments; ++s) {
      const double phi = 2 * std::numbers::pi * s / segments;
      m.positions.push_back(
          {radius * std::cos(phi), radius * std::sin(phi), height * r / rows});
    }
  }
  const auto at = [segments](int r, int s) {
    return static_cast<std::uint32_t>(r * segments + s % segments);
  };
  for (int r = 0; r < rows; ++r)
    for (int s = 0; s < segments; ++s) {
      // Rows climb here, whereas the rings of uv_sphere descend, so the corner order differs to
      // keep the side facing outward.
      m.triangles.push_back({at(r, s), at(r, s + 1), at(r + 1, s + 1)});
      m.triangles.push_back({at(r, s), at(r + 1, s + 1), at(r + 1, s)});
    }
  // The cap centres follow all the side vertices: 6 segments and 2 rows put them at 18 and 19. The
  // fans reuse the rim vertices, so no gap is left at the caps.
  const auto bottom = static_cast<std::uint32_t>(m.positions.size());
  m.positions.push_back({0, 0, 0});
  const auto top = bottom + 1;
  m.positions.push_back({0, 0, height});
  for (int s = 0; s < segments; ++s) {
    m.triangles.push_back({bottom, at(0, s + 1), at(0, s)});
    m.triangles.push_back({top, at(rows, s), at(rows, s + 1)});
  }
  return m;
}

}  // namespace tessivar::testing
