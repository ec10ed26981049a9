// Small polygon meshes built in code, shared by the tests.
#pragma once

#include "src/mesh/poly_mesh.h"

namespace tessivar::testing {

// The unit cube as six outward-facing quads over its eight corners.
PolyMesh quad_cube();

// A flat n × n grid of unit quads in the xy plane.
PolyMesh quad_grid(int n);

// A flat nx × ny grid of unit quads in the xy plane, facing +z; vertex (i, j) is
// j(nx + 1) + i, quad (i, j) is face j·nx + i.
PolyMesh quad_grid(int nx, int ny);

}  // namespace tessivar::testing
