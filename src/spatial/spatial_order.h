// An order of points that keeps near points near each other, for loops whose iterations are
// independent but read a spatial index: consecutive queries then reuse the same cached nodes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/math.h"

namespace tessivar {

// The numbers 0 … n − 1 of the points along a Morton curve through the cells of their
// bounding box (about one point a cell, at most 128 cells a side), numbers in one cell in
// increasing order. A coordinate that is not finite counts as the nearer end of the box on
// its axis, NaN as the lower end. REQUIRES: fewer than 2^32 points.
std::vector<std::uint32_t> spatial_order(std::span<const Vector3> points);

// The 21 low bits of x spread to every third bit: one axis of a Morton code.
std::uint64_t spread_bits(std::uint64_t x);

}  // namespace tessivar
