/*
 * Lays out grids of vertices numbered row by row and splits each cell along one diagonal, with a
 * small lambda turning grid places into vertex numbers. turned works on a finished mesh and
 * changes positions only, so numbering and triangles carry over.
 */
#include "tests/support/curved_meshes.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace tessivar::testing {

TriMesh cylinder(double radius, double length, int rings, int segments) {
  TriMesh m;
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double phi = 2 * std::numbers::pi * s / segments;
      m.positions.push_back(
          {radius * std::cos(phi), radius * std::sin(phi), length * r / (rings - 1)});
    }
  auto at = [segments](int r, int s) {
    // The remainder closes the seam: with 8 segments, at(2, 8) is 16, the first vertex of ring 2.
    return static_cast<std::uint32_t>(r * segments + s % segments);
  };
  // The rings are spaced by length / (rings - 1), so there must be at least two; a single ring
  // would divide zero by zero.
  for (int r = 0; r + 1 < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      m.triangles.push_back({at(r, s), at(r, s + 1), at(r + 1, s + 1)});
      m.triangles.push_back({at(r, s), at(r + 1, s + 1), at(r + 1, s)});
    }
  return m;
}

TriMesh folded_plate(int columns, int rows, double angle) {
  TriMesh m;
  const int width = 2 * columns + 1;
  for (int j = 0; j <= rows; ++j)
    for (int i = -columns; i <= columns; ++i) {
      if (i <= 0) {
        m.positions.push_back({static_cast<double>(i), static_cast<double>(j), 0.0});
      } else {
        m.positions.push_back({i * std::cos(angle), static_cast<double>(j), i * std::sin(angle)});
      }
    }
  auto at = [width](int column, int row) {
    // Columns count from 0 here, not from -columns: with columns = 2 the fold is column 2 of 5.
    return static_cast<std::uint32_t>(row * width + column);
  };
  for (int j = 0; j < rows; ++j)
    for (int c = 0; c + 1 < width; ++c) {
      m.triangles.push_back({at(c, j), at(c + 1, j), at(c + 1, j + 1)});
      m.triangles.push_back({at(c, j), at(c + 1, j + 1), at(c, j + 1)});
    }
  return m;
}

TriMesh turned(const TriMesh& mesh, double angle) {
  // Rodrigues' formula about the unit axis k = (1, 1, 1) / √3.
  const double k = 1.0 / std::sqrt(3.0);
  const Vector3 axis{k, k, k};
  TriMesh out = mesh;
  for (Vector3& p : out.positions) {
    // q is a separate copy because p is overwritten next. The cyclic swap of coordinates is itself
    // a rotation, so no triangle is mirrored.
    const Vector3 q{p.y, p.z, p.x};
    p = q * std::cos(angle) + cross(axis, q) * std::sin(angle) +
        axis * (dot(axis, q) * (1 - std::cos(angle)));
  }
  return out;
}

}  // namespace tessivar::testing
