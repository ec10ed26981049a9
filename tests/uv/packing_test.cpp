#include "src/uv/packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <utility>

#include "src/math.h"

namespace tessivar {
namespace {

// Charts with their shared cell list, built one chart at a time.
struct ChartList {
  std::vector<Chart> charts;
  std::vector<ChartCell> cells;

  void add(const std::vector<ChartCell>& chart_cells) {
    Chart c{.first_cell = cells.size(), .cell_count = chart_cells.size()};
    for (const ChartCell& cell : chart_cells) {
      c.max_x = std::max(c.max_x, cell.x);
      c.max_y = std::max(c.max_y, cell.y);
      cells.push_back(cell);
    }
    charts.push_back(c);
  }

  // Longest cell list first, the earlier chart on ties.
  std::vector<std::size_t> order() const {
    std::vector<std::size_t> o(charts.size());
    std::iota(o.begin(), o.end(), std::size_t{0});
    std::stable_sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) {
      return charts[a].cell_count > charts[b].cell_count;
    });
    return o;
  }

  AtlasPacking pack(std::uint64_t width) const {
    return pack_charts_in_rows(charts, cells, order(), width);
  }
};

std::vector<ChartCell> bar(std::int64_t length) {
  std::vector<ChartCell> cells;
  for (std::int64_t x = 0; x < length; ++x) cells.push_back({x, 0});
  return cells;
}

ChartCell turned(ChartCell c, const Chart& chart, int o) {
  const std::int64_t w = chart.width();
  const std::int64_t h = chart.height();
  switch (o) {
    case 0:
      return c;
    case 1:
      return {h - 1 - c.y, c.x};
    case 2:
      return {w - 1 - c.x, h - 1 - c.y};
    default:
      return {c.y, w - 1 - c.x};
  }
}

// The packing written as plainly as possible: every place in reading order from the top,
// every orientation, one byte per unit.
AtlasPacking plain_packing(const ChartList& list, std::uint64_t width) {
  std::vector<std::vector<std::uint8_t>> taken;  // taken[row][column]
  const auto is_taken = [&](std::uint64_t r, std::uint64_t u) {
    return r < taken.size() && taken[r][u] != 0;
  };
  AtlasPacking out;
  out.placements.resize(list.charts.size());
  for (const std::size_t index : list.order()) {
    const Chart& chart = list.charts[index];
    std::optional<ChartPlacement> best;
    for (int o = 0; o < (chart.cell_count >= 8 ? 4 : 1); ++o) {
      const std::uint64_t extent = 4 * std::uint64_t(o % 2 == 0 ? chart.width() : chart.height());
      if (extent > width) continue;
      const auto fits = [&](std::uint64_t i, std::uint64_t j) {
        for (std::uint64_t k = 0; k < chart.cell_count; ++k) {
          const ChartCell c = turned(list.cells[chart.first_cell + k], chart, o);
          for (std::uint64_t r = 0; r < 4; ++r)
            for (std::uint64_t u = 0; u < 4; ++u)
              if (is_taken(i + 4 * c.y + r, j + 4 * c.x + u)) return false;
        }
        return true;
      };
      std::optional<ChartPlacement> first;
      for (std::uint64_t i = 0; !first; ++i)
        for (std::uint64_t j = 0; j + extent <= width && !first; ++j)
          if (fits(i, j)) first = ChartPlacement{j, i, std::uint8_t(o)};
      if (!best || first->row < best->row ||
          (first->row == best->row && first->column < best->column))
        best = first;
    }
    out.placements[index] = *best;
    for (std::uint64_t k = 0; k < chart.cell_count; ++k) {
      const ChartCell c = turned(list.cells[chart.first_cell + k], chart, best->orientation);
      const std::uint64_t v = best->row + 4 * c.y;
      const std::uint64_t g = best->column + 4 * c.x;
      if (taken.size() < v + 5) taken.resize(v + 5, std::vector<std::uint8_t>(width, 0));
      for (std::uint64_t r = v == 0 ? 0 : v - 1; r <= v + 4; ++r)
        for (std::uint64_t u = g == 0 ? 0 : g - 1; u <= std::min(g + 4, width - 1); ++u)
          taken[r][u] = 1;
    }
  }
  out.side = std::max({std::uint64_t{4}, width, taken.empty() ? 0 : taken.size() - 1});
  return out;
}

TEST(ChartPackingTest, OneCellAndNoCharts) {
  ChartList one;
  one.add({{0, 0}});
  EXPECT_EQ(one.pack(5), (AtlasPacking{{{0, 0, 0}}, 5}));
  // Its block and gutter take all 25 units of the five rows, so a second cell starts below.
  one.add({{0, 0}});
  EXPECT_EQ(one.pack(5), (AtlasPacking{{{0, 0, 0}, {0, 5, 0}}, 9}));

  const ChartList none;
  EXPECT_EQ(none.pack(3), (AtlasPacking{{}, 4}));
  EXPECT_EQ(none.pack(10), (AtlasPacking{{}, 10}));
}

TEST(ChartPackingTest, OnlyChartsOfEightCellsTurn) {
  // A bar of 9 cells takes columns 0 to 35 (and 36 as gutter) of rows 0 to 4; both of its
  // first orientations find row 0, column 0, and the first stays. Columns 37 to 40 remain, room
  // for a bar standing up: a bar of 8 cells turns into it, one of 7 goes below the first.
  const struct {
    std::int64_t length;
    ChartPlacement expected;
  } cases[] = {{8, {37, 0, 1}}, {7, {0, 5, 0}}};
  for (const auto& c : cases) {
    ChartList list;
    list.add(bar(9));
    list.add(bar(c.length));
    const AtlasPacking packing = list.pack(41);
    EXPECT_EQ(packing.placements[0], (ChartPlacement{0, 0, 0}));
    EXPECT_EQ(packing.placements[1], c.expected) << c.length;
  }
}

// Random charts of a few shapes, many of them repeated, against the plain packing: the shape
// cache, the free counts, the search floors and the tests of 64 columns at a time change nothing.
// The blocks of one chart lie side by side, those of two charts at least one unit apart.
TEST(ChartPackingTest, MatchesThePlainPackingAndKeepsChartsApart) {
  // Rounds of small charts, then larger ones on atlases several words wide.
  SplitMix64 random{7};
  for (int round = 0; round < 8; ++round) {
    ChartList list;
    const int count = 10 + static_cast<int>(random.next_below(40));
    const std::uint64_t size = round < 3 ? 2 : (round < 6 ? 5 : 16);
    for (int i = 0; i < count; ++i) {
      std::vector<ChartCell> cells;
      const std::int64_t w = 1 + std::int64_t(random.next_below(size));
      const std::int64_t h = 1 + std::int64_t(random.next_below(size));
      for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
          if ((x == 0 && y == 0) || (x == w - 1 && y == h - 1) || random.next_below(4) != 0)
            cells.push_back({x, y});
      list.add(cells);
    }
    std::uint64_t narrowest = 4;
    for (const Chart& c : list.charts) narrowest = std::max(narrowest, narrowest_extent(c));
    for (const std::uint64_t width :
         {narrowest, narrowest + 7, 3 * narrowest + 1, std::uint64_t{200}}) {
      if (width < narrowest) continue;
      const AtlasPacking packing = list.pack(width);
      ASSERT_EQ(packing, plain_packing(list, width)) << round << " " << width;

      std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> owner;  // unit -> chart
      for (std::size_t k = 0; k < list.charts.size(); ++k) {
        const Chart& chart = list.charts[k];
        const ChartPlacement& at = packing.placements[k];
        for (std::uint64_t i = 0; i < chart.cell_count; ++i) {
          const ChartCell c = turned(list.cells[chart.first_cell + i], chart, at.orientation);
          for (std::uint64_t r = 0; r < 4; ++r)
            for (std::uint64_t u = 0; u < 4; ++u) {
              const std::uint64_t row = at.row + 4 * c.y + r;
              const std::uint64_t column = at.column + 4 * c.x + u;
              ASSERT_LT(column, width);
              ASSERT_LE(row + 1, packing.side);
              ASSERT_TRUE(owner.emplace(std::pair{row, column}, k).second);
            }
        }
      }
      for (const auto& [unit, k] : owner) {
        for (int dr = -1; dr <= 1; ++dr)
          for (int du = -1; du <= 1; ++du) {
            const auto near = owner.find({unit.first + dr, unit.second + du});
            if (near != owner.end()) {
              ASSERT_EQ(near->second, k);
            }
          }
      }
    }
  }
}

TEST(ChartPackingTest, NarrowestExtent) {
  // Under 8 cells a chart is laid only as it is; from 8 on it may stand up.
  EXPECT_EQ(narrowest_extent(Chart{.max_x = 1, .cell_count = 2}), 8u);
  EXPECT_EQ(narrowest_extent(Chart{.max_x = 6, .max_y = 1, .cell_count = 7}), 28u);
  EXPECT_EQ(narrowest_extent(Chart{.max_x = 7, .max_y = 1, .cell_count = 8}), 8u);
  EXPECT_EQ(narrowest_extent(Chart{.max_x = 0, .max_y = 8, .cell_count = 9}), 4u);
}

}  // namespace
}  // namespace tessivar
