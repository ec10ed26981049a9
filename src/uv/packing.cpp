#include "src/uv/packing.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <unordered_map>

#include "src/error.h"
#include "src/math.h"

namespace tessivar {
namespace {

constexpr std::uint64_t kBlock = 4;  // atlas units per cell side
// Once no more candidates are left than this many per word of the window, they are tested
// one by one.
constexpr std::uint64_t kSparse = 2;
// Candidates are counted only once this few words hold them.
constexpr std::uint64_t kFewWords = 8;

struct Place {
  std::uint64_t column = 0;
  std::uint64_t row = 0;
};

// Cell c of a w by h chart turned by orientation o.
ChartCell turned_cell(ChartCell c, std::int64_t w, std::int64_t h, int o) {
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

std::uint64_t shape_hash(const std::vector<ChartCell>& shape) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ shape.size();
  for (const ChartCell& c : shape) {
    h = (h ^ static_cast<std::uint64_t>(c.x)) * 0x100000001b3ull;
    h = (h ^ static_cast<std::uint64_t>(c.y)) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  return h;
}

// The number of set bits, without relying on a processor instruction for it.
std::uint64_t count_bits(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return (x * 0x0101010101010101ull) >> 56;
}

// The bits of word k that lie in [first, last].
std::uint64_t range_mask(std::uint64_t k, std::uint64_t first, std::uint64_t last) {
  const std::uint64_t low = first > 64 * k ? first - 64 * k : 0;
  const std::uint64_t high = std::min<std::uint64_t>(last - 64 * k, 63);
  return (~std::uint64_t{0} << low) & (~std::uint64_t{0} >> (63 - high));
}

// The longest run of set bits in a row of words.
std::uint64_t longest_run(const std::uint64_t* row, std::uint64_t words) {
  std::uint64_t run = 0;
  std::uint64_t longest = 0;
  for (std::uint64_t k = 0; k < words; ++k) {
    const std::uint64_t x = row[k];
    if (x == ~std::uint64_t{0}) {
      run += 64;
      continue;
    }
    int position = 0;
    while (position < 64) {
      const std::uint64_t rest = x >> position;
      if (rest == 0) {
        longest = std::max(longest, run);
        run = 0;
        break;
      }
      const int ones = std::countr_one(rest);
      if (ones == 0) {
        longest = std::max(longest, run);
        run = 0;
        position += std::countr_zero(rest);
        continue;
      }
      run += static_cast<std::uint64_t>(ones);
      position += ones;
      if (position < 64) {
        longest = std::max(longest, run);
        run = 0;
      }
    }
  }
  return std::max(longest, run);
}

// One run of the packing for one width. The occupancy is kept as bits: `taken_`, one bit per
// unit (1 taken), and `open_`, one bit per unit where a cell block could start (bit p of row r
// is 1 when units p to p + 3 of rows r to r + 3 are all free, rows past the last counting as
// free). A place fits a shape when the open bits of all its cells are set, which a row tests
// for 64 columns at a time. Per row the longest run of open bits rules out at once the rows
// where a row of the shape's cells side by side cannot lie.
class RowPacker {
 public:
  RowPacker(std::span<const ChartCell> cells, std::uint64_t width)
      : cells_(cells), width_(width), words_(width / 64 + 3) {}

  AtlasPacking run(std::span<const Chart> charts, std::span<const std::size_t> order) {
    AtlasPacking packing;
    packing.placements.resize(charts.size());
    for (const std::size_t index : order) {
      TESSIVAR_CHECK(index < charts.size(), "the packing order names existing charts");
      packing.placements[index] = place(charts[index]);
    }
    const std::uint64_t last_row = rows_ == 0 ? 0 : rows_ - 1;
    packing.side = std::max({std::uint64_t{4}, width_, last_row});
    return packing;
  }

 private:
  // A shape seen before: the chart and orientation that first had it, and where it last
  // found a place; every place before that one was taken then and still is.
  struct CachedShape {
    const Chart* chart = nullptr;
    int orientation = 0;
    Place place;
  };

  // A row of the shape and the run of open bits its longest stretch of cells side by side
  // needs: m cells need 4m - 3.
  struct RowNeed {
    std::int64_t y = 0;
    std::uint64_t run = 0;
  };

  ChartPlacement place(const Chart& chart) {
    TESSIVAR_CHECK(chart.cell_count > 0, "a chart has cells");
    const std::int64_t w = chart.width();
    const std::int64_t h = chart.height();
    const int orientations = chart.cell_count >= 8 ? 4 : 1;
    std::optional<Place> best;
    std::uint8_t best_orientation = 0;
    for (int o = 0; o < orientations; ++o) {
      const std::uint64_t extent = kBlock * static_cast<std::uint64_t>(o % 2 == 0 ? w : h);
      if (extent > width_) continue;
      turn(chart, o, w, h);
      const std::uint64_t key = shape_hash(shape_);
      CachedShape* cached = find_cached(key);
      const Place from = cached == nullptr ? Place{} : cached->place;
      const std::optional<Place> fit = first_fit(from, extent, best);
      if (!fit) continue;
      if (cached == nullptr) {
        cache_.emplace(key, CachedShape{&chart, o, *fit});
      } else {
        cached->place = *fit;
      }
      if (!best || fit->row < best->row || (fit->row == best->row && fit->column < best->column)) {
        best = fit;
        best_orientation = static_cast<std::uint8_t>(o);
        best_shape_.swap(shape_);
      }
    }
    TESSIVAR_CHECK(best.has_value(), "a chart fits the atlas width");
    mark(best_shape_, *best);
    while (floor_ < rows_ && free_[floor_] < kBlock) ++floor_;
    open_floor_ = std::max(open_floor_, floor_);
    while (open_floor_ < rows_ && longest_open_[open_floor_] == 0) ++open_floor_;
    return {best->column, best->row, best_orientation};
  }

  // The cache entry of the shape in shape_, if any. Entries name the chart and orientation
  // that first had the shape, rather than keep a copy of it.
  CachedShape* find_cached(std::uint64_t key) {
    const auto [first, last] = cache_.equal_range(key);
    for (auto it = first; it != last; ++it) {
      const CachedShape& e = it->second;
      if (e.chart->cell_count != shape_.size()) continue;
      const std::int64_t w = e.chart->width();
      const std::int64_t h = e.chart->height();
      bool same = true;
      for (std::size_t k = 0; k < shape_.size() && same; ++k) {
        same = turned_cell(cells_[e.chart->first_cell + k], w, h, e.orientation) == shape_[k];
      }
      if (same) return &it->second;
    }
    return nullptr;
  }

  // The chart's cells turned by orientation o into shape_, in list order; the needs of the
  // shape's rows, the most demanding first; and into probes_ the cells in the order the fit
  // test takes them.
  void turn(const Chart& chart, int o, std::int64_t w, std::int64_t h) {
    shape_.resize(chart.cell_count);
    for (std::uint64_t k = 0; k < chart.cell_count; ++k) {
      shape_[k] = turned_cell(cells_[chart.first_cell + k], w, h, o);
    }
    // Sorted by row, then column: counting sorts by column, then (stable) by row.
    const std::int64_t turned_w = o % 2 == 0 ? w : h;
    const std::int64_t turned_h = o % 2 == 0 ? h : w;
    counting_sort(shape_, inner_, turned_w, [](const ChartCell& c) { return c.x; });
    counting_sort(inner_, probes_, turned_h, [](const ChartCell& c) { return c.y; });
    needs_.clear();
    std::uint64_t stretch = 0;
    for (std::size_t k = 0; k < probes_.size(); ++k) {
      const ChartCell& c = probes_[k];
      const bool same_row = k > 0 && probes_[k - 1].y == c.y;
      stretch = same_row && probes_[k - 1].x + 1 == c.x ? stretch + 1 : 1;
      if (!same_row) needs_.push_back({c.y, 0});
      needs_.back().run = std::max(needs_.back().run, kBlock * stretch - 3);
    }
    std::stable_sort(needs_.begin(), needs_.end(),
                     [](const RowNeed& a, const RowNeed& b) { return a.run > b.run; });
    // The ends of every row first, where a neighbour's edge meets the shape; then the inner
    // cells; both in a fixed scattered order.
    ends_.clear();
    inner_.clear();
    for (std::size_t k = 0; k < probes_.size(); ++k) {
      const bool first = k == 0 || probes_[k - 1].y != probes_[k].y;
      const bool last = k + 1 == probes_.size() || probes_[k + 1].y != probes_[k].y;
      (first || last ? ends_ : inner_).push_back(probes_[k]);
    }
    SplitMix64 scatter{0x5eed};
    scatter.shuffle(ends_);
    scatter.shuffle(inner_);
    probes_ = ends_;
    probes_.insert(probes_.end(), inner_.begin(), inner_.end());
  }

  // Copies `from` into `to` ordered by key (from 0 to keys - 1), keeping the order of equals.
  template <class Key>
  void counting_sort(const std::vector<ChartCell>& from, std::vector<ChartCell>& to,
                     std::int64_t keys, Key key) {
    counts_.assign(static_cast<std::size_t>(keys) + 1, 0);
    for (const ChartCell& c : from) {
      TESSIVAR_CHECK(key(c) >= 0 && key(c) < keys, "a chart's cells lie in its box");
      ++counts_[static_cast<std::size_t>(key(c)) + 1];
    }
    for (std::size_t k = 1; k < counts_.size(); ++k) counts_[k] += counts_[k - 1];
    to.resize(from.size());
    for (const ChartCell& c : from) to[counts_[static_cast<std::size_t>(key(c))]++] = c;
  }

  // The first place in reading order, from `from` on, where shape_ fits; rows past the best
  // place so far are not searched. A row past the last one is free, so the search ends.
  std::optional<Place> first_fit(Place from, std::uint64_t extent,
                                 const std::optional<Place>& best) {
    const std::uint64_t last_column = width_ - extent;
    for (std::uint64_t i = std::max(open_floor_, from.row); !best || i <= best->row; ++i) {
      const std::uint64_t j = i == from.row ? from.column : 0;
      if (i >= rows_) return Place{j, i};
      if (free_[i] < kBlock) continue;
      if (const auto column = first_column(i, j, last_column)) return Place{*column, i};
    }
    return std::nullopt;
  }

  // The first column from `first` to `last` at which shape_ fits in row i, if any.
  std::optional<std::uint64_t> first_column(std::uint64_t i, std::uint64_t first,
                                            std::uint64_t last) {
    for (const RowNeed& need : needs_) {
      const std::uint64_t r = i + kBlock * static_cast<std::uint64_t>(need.y);
      if (r < rows_ && longest_open_[r] < need.run) return std::nullopt;
    }
    std::uint64_t low = first / 64;
    std::uint64_t high = last / 64;
    candidates_.assign(high + 1, ~std::uint64_t{0});
    candidates_[low] &= ~std::uint64_t{0} << (first % 64);
    candidates_[high] &= range_mask(high, 0, last);
    // 64 columns at a time while many remain, each cell narrowing the window to the words
    // that still hold candidates; then the few left one by one.
    std::size_t k = 0;
    while (k < probes_.size()) {
      const ChartCell& c = probes_[k++];
      const std::uint64_t r = i + kBlock * static_cast<std::uint64_t>(c.y);
      if (r >= rows_) continue;  // rows still free
      const std::uint64_t* open = open_.data() + r * words_;
      const std::uint64_t shift = kBlock * static_cast<std::uint64_t>(c.x);
      const std::uint64_t word_shift = shift / 64;
      const std::uint64_t bit_shift = shift % 64;
      std::uint64_t held = 0;  // words that still hold candidates
      for (std::uint64_t w = low; w <= high; ++w) {
        std::uint64_t bits = open[w + word_shift] >> bit_shift;
        if (bit_shift != 0) bits |= open[w + word_shift + 1] << (64 - bit_shift);
        candidates_[w] &= bits;
        held += candidates_[w] != 0 ? 1 : 0;
      }
      if (held == 0) return std::nullopt;
      while (candidates_[low] == 0) ++low;
      while (candidates_[high] == 0) --high;
      if (held <= kFewWords) {
        std::uint64_t left = 0;
        for (std::uint64_t w = low; w <= high; ++w) left += count_bits(candidates_[w]);
        if (left <= kSparse * (high - low + 1)) break;
      }
    }
    for (std::uint64_t w = low; w <= high; ++w) {
      for (std::uint64_t bits = candidates_[w]; bits != 0; bits &= bits - 1) {
        const std::uint64_t j = 64 * w + static_cast<std::uint64_t>(std::countr_zero(bits));
        if (fits_from(k, i, j)) return j;
      }
    }
    return std::nullopt;
  }

  // Whether the probes from the k-th on find their blocks open with the shape at (i, j).
  bool fits_from(std::size_t k, std::uint64_t i, std::uint64_t j) const {
    for (; k < probes_.size(); ++k) {
      const std::uint64_t r = i + kBlock * static_cast<std::uint64_t>(probes_[k].y);
      if (r >= rows_) continue;
      const std::uint64_t p = j + kBlock * static_cast<std::uint64_t>(probes_[k].x);
      if ((open_[r * words_ + p / 64] >> (p % 64) & 1) == 0) return false;
    }
    return true;
  }

  // Takes every cell block of the shape at the place, with a gutter of one unit round it cut
  // at the atlas edges, and closes every block start that now meets a taken unit.
  void mark(const std::vector<ChartCell>& shape, Place at) {
    std::uint64_t top = ~std::uint64_t{0};
    std::uint64_t bottom = 0;
    for (const ChartCell& c : shape) {
      const std::uint64_t v = at.row + kBlock * static_cast<std::uint64_t>(c.y);
      const std::uint64_t g = at.column + kBlock * static_cast<std::uint64_t>(c.x);
      if (rows_ < v + kBlock + 1) add_rows(v + kBlock + 1);
      const std::uint64_t first_column = g == 0 ? 0 : g - 1;
      const std::uint64_t last_column = std::min(g + kBlock, width_ - 1);
      for (std::uint64_t r = v == 0 ? 0 : v - 1; r <= v + kBlock; ++r) {
        std::uint64_t* row = taken_.data() + r * words_;
        for (std::uint64_t k = first_column / 64; k <= last_column / 64; ++k) {
          const std::uint64_t mask = range_mask(k, first_column, last_column);
          free_[r] -= count_bits(mask & ~row[k]);
          row[k] |= mask;
        }
      }
      const std::uint64_t first_start = g < kBlock ? 0 : g - kBlock;
      const std::uint64_t first_row = v < kBlock ? 0 : v - kBlock;
      for (std::uint64_t r = first_row; r <= v + kBlock; ++r) {
        std::uint64_t* row = open_.data() + r * words_;
        for (std::uint64_t k = first_start / 64; k <= (g + kBlock) / 64; ++k) {
          row[k] &= ~range_mask(k, first_start, g + kBlock);
        }
      }
      top = std::min(top, first_row);
      bottom = std::max(bottom, v + kBlock);
    }
    for (std::uint64_t r = top; r <= bottom && r < rows_; ++r) {
      longest_open_[r] = longest_run(open_.data() + r * words_, words_);
    }
  }

  // New rows: all units free, a block may start at every column that leaves it inside.
  void add_rows(std::uint64_t rows) {
    taken_.resize(rows * words_, 0);
    open_.resize(rows * words_, 0);
    free_.resize(rows, width_);
    longest_open_.resize(rows, width_ - kBlock + 1);
    for (std::uint64_t r = rows_; r < rows; ++r) {
      std::uint64_t* row = open_.data() + r * words_;
      for (std::uint64_t k = 0; k <= (width_ - kBlock) / 64; ++k) {
        row[k] = range_mask(k, 0, width_ - kBlock);
      }
    }
    rows_ = rows;
  }

  std::span<const ChartCell> cells_;
  std::uint64_t width_;
  std::uint64_t words_;  // per row, with room for reads past the last column
  std::vector<std::uint64_t> taken_;
  std::vector<std::uint64_t> open_;
  std::vector<std::uint64_t> free_;          // free units per row
  std::vector<std::uint64_t> longest_open_;  // longest run of open bits per row
  std::uint64_t rows_ = 0;
  std::uint64_t floor_ = 0;  // rows below it have fewer than four free units
  // Rows below it, at or past floor_, have no open bit, so no shape's top row fits there.
  std::uint64_t open_floor_ = 0;
  std::unordered_multimap<std::uint64_t, CachedShape> cache_;  // by shape_hash
  std::vector<ChartCell> shape_;
  std::vector<ChartCell> best_shape_;
  std::vector<ChartCell> probes_;
  std::vector<ChartCell> ends_;
  std::vector<ChartCell> inner_;
  std::vector<std::size_t> counts_;
  std::vector<RowNeed> needs_;
  std::vector<std::uint64_t> candidates_;
};

}  // namespace

std::uint64_t narrowest_extent(const Chart& chart) {
  const std::int64_t w = chart.width();
  const std::int64_t cells = chart.cell_count >= 8 ? std::min(w, chart.height()) : w;
  return kBlock * static_cast<std::uint64_t>(cells);
}

AtlasPacking pack_charts_in_rows(std::span<const Chart> charts, std::span<const ChartCell> cells,
                                 std::span<const std::size_t> order, std::uint64_t width) {
  return RowPacker(cells, width).run(charts, order);
}

}  // namespace tessivar
