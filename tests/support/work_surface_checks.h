// Whole-record soundness of a work surface, for tests of the preprocessors.
#pragma once

#include <gtest/gtest.h>

#include "src/preprocess/work_surface.h"

namespace tessivar::testing {

// The mesh validates and every vertex is used; the per-vertex lists have one entry per vertex;
// every edge list names existing vertices; segments and their lines pair up; the line lists
// nest as full preprocessing fills them (angle and line edges among the inner hard edges, the
// inner ones among the hard edges and each between exactly two triangles, locked and marked
// edges among the line edges).
::testing::AssertionResult work_surface_sound(const WorkSurface& surface);

}  // namespace tessivar::testing
