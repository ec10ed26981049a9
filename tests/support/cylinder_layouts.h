// Hand-made T-meshes whose rectangles close into loops, for the tube and ring tests.
#pragma once

#include <span>

#include "src/tmesh/tmesh.h"

namespace tessivar::testing {

// n = heights.size() rectangles of width `width` stacked into a ring: the top of patch p is
// the bottom arc of patch p + 1 (mod n) walked back. Arc p is the bottom of patch p, arc n + p
// its right side, arc 2n + p its left side (both border walls, all arcs length-carrying);
// every node is a corner. A line from a bottom side walks once round through all n patches.
TMesh stacked_cylinder(double width, std::span<const double> heights);

// One rectangle whose bottom is arcs 0 (length a) and 1 (length b) and whose top is arc 0
// walked back: the right side, arc 2 (length 1, a border wall), climbs from the end of arc 1 to
// the node between arcs 0 and 1, so a line through arc 0 comes back shifted by b. Arc 3 (a
// border wall loop, length 1) closes the left side. Arc 1 has no patch on its other side.
TMesh slanted_cylinder(double a, double b);

}  // namespace tessivar::testing
