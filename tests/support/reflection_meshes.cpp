/*
 * Builds small PolyMesh values from formulas: positions take a fixed numbering and the faces refer
 * to it. The real parameters lift, t and bend move positions only, while i, j and closed choose
 * the faces.
 */
#include "tests/support/reflection_meshes.h"

#include <cmath>
#include <numbers>

namespace tessivar::testing {

PolyMesh pentagon(double lift) {
  PolyMesh m;
  for (int k = 0; k < 5; ++k) {
    const double a = 2.0 * std::numbers::pi * k / 5.0;
    m.positions.push_back({std::cos(a), std::sin(a), k == 0 ? lift : 0.0});
  }
  m.faces = {{0, 1, 2, 3, 4}};
  return m;
}

PolyMesh dart_quad(double t) {
  // The mean of the corners is ((4 + t)/4, 1.5). At t = 1 that is (1.25, 1.5), on the line through
  // (0, 4) and (1, 2), so a fan from there has no area over side 2.
  return {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {t, 2, 0}}, {{0, 1, 2, 3}}};
}

PolyMesh bent_grid_with_triangles(int n, int i, int j, double bend) {
  PolyMesh m;
  for (int y = 0; y <= n; ++y) {
    for (int x = 0; x <= n; ++x) m.positions.push_back({double(x), double(y), bend * x * x});
  }
  const auto at = [n](int x, int y) { return static_cast<std::uint32_t>(y * (n + 1) + x); };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (x == i && y == j) continue;
      m.faces.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
    }
  }
  m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
  m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
  return m;
}

PolyMesh pole_fan(double lift, bool closed) {
  PolyMesh m;
  m.positions.push_back({0, 0, lift});
  for (int k = 0; k < 10; ++k) {
    const double a = std::numbers::pi * k / 5.0;
    const double r = k % 2 == 0 ? 1.0 : 1.3;
    m.positions.push_back({r * std::cos(a), r * std::sin(a), 0.0});
  }
  const int quads = closed ? 5 : 4;
  for (int q = 0; q < quads; ++q) {
    const auto spoke = static_cast<std::uint32_t>(1 + 2 * q);
    const auto between = static_cast<std::uint32_t>(2 + 2 * q);
    // The modulus closes the ring: q = 4 gives spoke 9, between 10 and next 1. Left open, the last
    // quad ends at vertex 9 and vertex 10 belongs to no face.
    const auto next = static_cast<std::uint32_t>(1 + (2 * q + 2) % 10);
    m.faces.push_back({0, spoke, between, next});
  }
  return m;
}

}  // namespace tessivar::testing
