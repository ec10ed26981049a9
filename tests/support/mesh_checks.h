// Whole-mesh soundness of a polygon mesh, for tests of the remeshers.
#pragma once

#include <gtest/gtest.h>

#include "src/mesh/poly_mesh.h"

namespace tessivar::testing {

// Finite positions, every vertex used, faces of three corners or more naming vertices of the
// mesh without a repeated one, and no face twice (in any rotation or direction).
::testing::AssertionResult mesh_sound(const PolyMesh& mesh);

}  // namespace tessivar::testing
