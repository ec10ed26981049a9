// Small polygon meshes built in code, shared by the tests.
#pragma once

#include "src/mesh/poly_mesh.h"

namespace tessivar::testing {

// The unit cube as six outward-facing quads over its eight corners.
PolyMesh quad_cube();

// A flat n × n grid of unit quads in the xy plane.
PolyMesh quad_grid(int n);

}  // namespace tessivar::testing
