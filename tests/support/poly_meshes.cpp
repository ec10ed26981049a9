/*
 * Builds a cube of six quads facing outward and flat grids of unit quads facing +z. The square
 * quad_grid forwards to the one with two sizes.
 */
#include "tests/support/poly_meshes.h"

namespace tessivar::testing {

PolyMesh quad_cube() {
  PolyMesh m;
  for (int i = 0; i < 8; ++i)
    m.positions.push_back({double(i & 1), double((i >> 1) & 1), double(i >> 2)});
  m.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  return m;
}

PolyMesh quad_grid(int n) { return quad_grid(n, n); }

PolyMesh quad_grid(int nx, int ny) {
  PolyMesh m;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) m.positions.push_back({double(i), double(j), 0.0});
  // The nx + 1 matches the row length pushed above: with nx = 3, (1, 2) is 2 * 4 + 1 = 9.
  const auto at = [nx](int i, int j) { return static_cast<std::uint32_t>(j * (nx + 1) + i); };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  return m;
}

}  // namespace tessivar::testing
