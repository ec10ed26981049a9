// Packing of texture charts into one square atlas, row by row.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessivar {

// A cell of a chart on the integer grid, relative to the chart's bounding box.
struct ChartCell {
  std::int64_t x = 0;
  std::int64_t y = 0;

  bool operator==(const ChartCell&) const = default;
};

// A chart: the bounding box of its cells (in cells) and its cells as the range
// [first_cell, first_cell + cell_count) of a cell list shared by all charts.
struct Chart {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;
  std::uint64_t first_cell = 0;
  std::uint64_t cell_count = 0;

  std::int64_t width() const { return max_x - min_x + 1; }
  std::int64_t height() const { return max_y - min_y + 1; }
};

// Where a chart lies in the atlas, in atlas units (a quarter cell): the top-left unit of its
// turned bounding box, and its orientation in quarter turns. Orientation o turns cell (x, y)
// of a w by h chart into (x, y), (h - 1 - y, x), (w - 1 - x, h - 1 - y) or (y, w - 1 - x).
struct ChartPlacement {
  std::uint64_t column = 0;
  std::uint64_t row = 0;
  std::uint8_t orientation = 0;

  bool operator==(const ChartPlacement&) const = default;
};

struct AtlasPacking {
  std::vector<ChartPlacement> placements;  // one per chart, by chart index
  std::uint64_t side = 0;                  // the atlas side, in atlas units

  bool operator==(const AtlasPacking&) const = default;
};

// Packs the charts, in `order`, into an atlas `width` units wide: each chart goes to the
// first free place in reading order (top row first, then leftmost column) among the
// orientations it may take (all four from 8 cells on, else only 0), with a gutter of one unit
// round every cell block of 4 by 4 units. The side is max(4, width, rows used).
// Only reads its arguments, so runs for different widths may go side by side.
// REQUIRES: every chart's box is the bounding box of its cells, `order` names every chart
// once, and every chart fits the width in some orientation it may take.
AtlasPacking pack_charts_in_rows(std::span<const Chart> charts, std::span<const ChartCell> cells,
                                 std::span<const std::size_t> order, std::uint64_t width);

// The narrowest extent along a row in which the packing may lay the chart: 4w when it is only
// laid unturned (fewer than 8 cells), else 4 × min(w, h).
std::uint64_t narrowest_extent(const Chart& chart);

}  // namespace tessivar
