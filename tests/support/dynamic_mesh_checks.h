// Whole-record consistency checks of the editable mesh, for tests of anything that edits one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "src/preprocess/dynamic_mesh.h"

namespace tessivar::testing {

// The record's own invariants: per-vertex arrays of one length, removal marks whole, every
// live triangle with three distinct vertices listed exactly once at each of them and nowhere
// else, and the live count right.
::testing::AssertionResult record_consistent(const DynamicMesh& mesh);

// record_consistent, and besides an oriented two-manifold: no directed edge twice, and the
// triangles around every vertex form a single fan (closed, or open at a border).
::testing::AssertionResult oriented_manifold(const DynamicMesh& mesh);

// oriented_manifold's per-vertex checks, for the given vertices and their neighbours only: what
// a local edit can have changed. Cheap enough to run after every edit of a large mesh.
::testing::AssertionResult oriented_manifold_around(const DynamicMesh& mesh,
                                                    std::span<const std::uint32_t> vertices);

// Vertices minus edges plus live triangles.
long euler_characteristic(const DynamicMesh& mesh);

}  // namespace tessivar::testing
