// Hand-made T-meshes of rectangles laid out as grids, for the quantization tests.
#pragma once

#include <cstdint>
#include <span>

#include "src/tmesh/tmesh.h"

namespace tessivar::testing {

// A disc of columns × rows rectangles. Column i has real width widths[i] and row j real height
// heights[j]. Node (i, j) is j (columns + 1) + i. Arcs: first the horizontal ones, (i, j) →
// (i + 1, j), numbered j columns + i; then the vertical ones, (i, j) → (i, j + 1), numbered
// H + j (columns + 1) + i with H = (rows + 1) columns. Patch (i, j), numbered j columns + i,
// runs bottom, right, top (back), left (back); its side 0 is the right side, side 1 the top.
// Border arcs lie on trace 0 (a feature wall), inner arcs each on a trace of their own (traces
// 1, 2, ... in arc order) without folds. Nodes on the border are corners, the rest junctions.
TMesh grid_layout(std::span<const double> widths, std::span<const double> heights);

// Arc numbers of grid_layout.
constexpr std::uint32_t horizontal_arc(std::uint32_t columns, std::uint32_t i, std::uint32_t j) {
  return j * columns + i;
}
constexpr std::uint32_t vertical_arc(std::uint32_t columns, std::uint32_t rows, std::uint32_t i,
                                     std::uint32_t j) {
  return (rows + 1) * columns + j * (columns + 1) + i;
}

}  // namespace tessivar::testing
