// Checks of a texture layout that hold for any mesh, and the charts read back from its seams.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "src/uv.h"

namespace tessivar::testing {

// The first fault of a layout as a sentence, "" when there is none: a set without one value per
// corner, a set-1 value outside [0, 1], a set-0 quad corner off whole numbers, seams not
// (smaller, larger) ascending without repeats, or two faces whose set-1 boxes (the boxes of
// their corners) overlap.
std::string layout_fault(const std::vector<std::vector<std::uint32_t>>& faces,
                         const UvLayout& layout);

// The charts of set 1: faces joined across edges that two quads share in opposite directions
// and that are no seams. Per face its chart, numbered in order of first face.
std::vector<std::size_t> charts_from_seams(const std::vector<std::vector<std::uint32_t>>& faces,
                                           const UvLayout& layout);

// The share of the unit square that the faces cover in set 1.
double atlas_coverage(const std::vector<std::vector<std::uint32_t>>& faces, const UvLayout& layout);

}  // namespace tessivar::testing
