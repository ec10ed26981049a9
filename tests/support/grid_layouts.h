// Grids of rectangles of uneven sizes, for the quantization tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/tmesh/tmesh.h"

namespace tessivar::testing {

// The grid_layout of tests/support/tmesh_layouts.h with columns × rows patches, column i
// widths[i] wide and row j heights[j] high: arc lengths, spans (from 0 along each arc's own
// trace), node positions, patch sides and the measures follow the sizes.
TMesh grid_layout(std::span<const double> widths, std::span<const double> heights);

// The arcs' lengths in arc order.
std::vector<double> arc_lengths(const TMesh& layout);

// Arc numbers of a grid of `columns` × `rows` patches: horizontal arcs (i, j) → (i + 1, j)
// first, then vertical ones (i, j) → (i, j + 1). Patch (i, j) is j columns + i; its side 0 is
// its right side, side 1 its top.
constexpr std::uint32_t horizontal_arc(std::uint32_t columns, std::uint32_t i, std::uint32_t j) {
  return j * columns + i;
}
constexpr std::uint32_t vertical_arc(std::uint32_t columns, std::uint32_t rows, std::uint32_t i,
                                     std::uint32_t j) {
  return (rows + 1) * columns + j * (columns + 1) + i;
}

}  // namespace tessivar::testing
