// An order of points that keeps near points near each other, for loops whose iterations are
// independent but read a spatial index: consecutive queries then reuse the same cached nodes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/math.h"

namespace tessivar {

// The numbers 0 … n − 1 of the points along a Morton curve through their bounding box (1024
// cells a side), ties in increasing number. A coordinate that is not finite counts as the
// nearer end of the box on its axis, NaN as the lower end. REQUIRES: fewer than 2^32 points.
std::vector<std::uint32_t> spatial_order(std::span<const Vector3> points);

}  // namespace tessivar
