#include "src/uv.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <numeric>
#include <optional>
#include <thread>

#include "src/error.h"
#include "src/mesh/tri_mesh.h"
#include "src/uv/packing.h"

namespace tessivar {
namespace {

using Faces = std::vector<std::vector<std::uint32_t>>;

// Across side d of a cell lies the cell + kStep[d]; corner d of an unturned cell is the cell +
// kSquare[d]. Side k of a quad with rotation r faces direction (r + k) mod 4.
constexpr std::int64_t kStep[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
constexpr std::int64_t kSquare[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

constexpr std::size_t kNoChart = static_cast<std::size_t>(-1);

bool is_quad(const std::vector<std::uint32_t>& face) { return face.size() == 4; }

// Side `side` of quad `face` runs from its corner side to its corner (side + 1) mod 4.
struct QuadSide {
  std::uint32_t face = kNoIndex;
  std::uint32_t side = 0;

  bool exists() const { return face != kNoIndex; }
};

// The quad found across every side of every quad. The quad across side s of quad F is the
// one that holds the reversed edge (v_(s+1), v_s); when several sides hold a directed edge, the
// later face (and on one face the later side) holds it.
class QuadNeighbours {
 public:
  explicit QuadNeighbours(const Faces& faces) : across_(4 * faces.size()) {
    // Per vertex its outgoing sides, sorted by far vertex, then face, then side.
    struct Entry {
      std::uint32_t to = 0;
      QuadSide side;
    };
    std::uint64_t vertices = 0;
    for (const auto& face : faces) {
      if (!is_quad(face)) continue;
      for (const std::uint32_t v : face) vertices = std::max<std::uint64_t>(vertices, v + 1ull);
    }
    std::vector<std::uint64_t> offsets(vertices + 1, 0);
    for (const auto& face : faces) {
      if (!is_quad(face)) continue;
      for (const std::uint32_t v : face) ++offsets[v + 1];
    }
    std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
    std::vector<Entry> entries(offsets.back());
    {
      std::vector<std::uint64_t> next(offsets.begin(), offsets.end() - 1);
      for (std::uint32_t f = 0; f < faces.size(); ++f) {
        if (!is_quad(faces[f])) continue;
        for (std::uint32_t k = 0; k < 4; ++k) {
          entries[next[faces[f][k]]++] = {faces[f][(k + 1) % 4], {f, k}};
        }
      }
    }
    const auto by_key = [](const Entry& x, const Entry& y) {
      if (x.to != y.to) return x.to < y.to;
      return x.side.face != y.side.face ? x.side.face < y.side.face : x.side.side < y.side.side;
    };
    for (std::uint64_t v = 0; v < vertices; ++v) {
      std::sort(entries.begin() + offsets[v], entries.begin() + offsets[v + 1], by_key);
    }
    for (std::uint32_t f = 0; f < faces.size(); ++f) {
      if (!is_quad(faces[f])) continue;
      for (std::uint32_t k = 0; k < 4; ++k) {
        // The last side holding (b, a), for b the far end of side k.
        const std::uint32_t b = faces[f][(k + 1) % 4];
        const std::uint32_t a = faces[f][k];
        const auto first = entries.begin() + offsets[b];
        const auto last = entries.begin() + offsets[b + 1];
        const auto after = std::upper_bound(
            first, last, a, [](std::uint32_t to, const Entry& e) { return to < e.to; });
        if (after != first && (after - 1)->to == a)
          across_[4 * std::size_t{f} + k] = (after - 1)->side;
      }
    }
  }

  // The quad across side s of quad f, with its side that holds the same edge.
  QuadSide across(std::uint32_t f, std::uint32_t s) const {
    return across_[4 * std::size_t{f} + s];
  }

  // Whether side s of quad f is the side that holds its directed edge, given the quad across.
  bool holds(std::uint32_t f, std::uint32_t s, QuadSide g) const {
    const QuadSide back = across(g.face, g.side);
    return back.face == f && back.side == s;
  }

 private:
  std::vector<QuadSide> across_;  // 4 per face, kNoIndex faces where there is none
};

// A quad's cell on the integer grid and its rotation in quarter turns.
struct FacePlacement {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t rotation = 0;
  bool placed = false;
};

struct GridPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;

  bool operator==(const GridPoint&) const = default;
};

// Where corner k of a quad with this placement lies.
GridPoint corner_point(const FacePlacement& p, std::uint32_t k) {
  const std::uint32_t d = (p.rotation + k) % 4;
  return {p.x + kSquare[d][0], p.y + kSquare[d][1]};
}

// The placement of the quad across side s of a quad placed at p, whose own side t holds the
// shared edge: the next cell in the direction side s faces, turned so that side t faces back.
FacePlacement placement_across(const FacePlacement& p, std::uint32_t s, std::uint32_t t) {
  const std::uint32_t d = (p.rotation + s) % 4;
  return {p.x + kStep[d][0], p.y + kStep[d][1], (p.rotation + s + 6 - t) % 4, true};
}

// Corner k of n on the circle inscribed in the unit square.
Uv circle_corner(std::size_t k, std::size_t n) {
  const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
  return {std::cos(angle) * 0.5 + 0.5, std::sin(angle) * 0.5 + 0.5};
}

// Set 0: every region unfolded breadth-first from its first quad, shifted to start at 0.
std::vector<Uv> unfold(const Faces& faces, const QuadNeighbours& neighbours,
                       const std::vector<std::uint64_t>& first_corner) {
  const std::uint32_t n = static_cast<std::uint32_t>(faces.size());
  std::vector<FacePlacement> placements(n);
  std::vector<std::uint32_t> label(n);
  std::vector<GridPoint> smallest(n);  // per region, by its label (the region's first face)
  std::vector<std::uint32_t> queue;
  for (std::uint32_t f = 0; f < n; ++f) {
    if (!is_quad(faces[f]) || placements[f].placed) continue;
    placements[f] = {0, 0, 0, true};
    label[f] = f;
    smallest[f] = {0, 0};
    queue.assign(1, f);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t from = queue[head];
      TESSIVAR_CHECK(placements[from].placed, "queued once placed");
      for (std::uint32_t s = 0; s < 4; ++s) {
        const QuadSide g = neighbours.across(from, s);
        if (!g.exists() || placements[g.face].placed) continue;
        placements[g.face] = placement_across(placements[from], s, g.side);
        label[g.face] = f;
        queue.push_back(g.face);
      }
    }
  }
  for (std::uint32_t f = 0; f < n; ++f) {
    if (!placements[f].placed) continue;
    GridPoint& low = smallest[label[f]];
    low = {std::min(low.x, placements[f].x), std::min(low.y, placements[f].y)};
  }
  std::vector<Uv> uv(first_corner.back());
  for (std::uint32_t f = 0; f < n; ++f) {
    const std::size_t corners = faces[f].size();
    for (std::uint32_t k = 0; k < corners; ++k) {
      Uv& out = uv[first_corner[f] + k];
      if (!placements[f].placed) {
        out = circle_corner(k, corners);
        continue;
      }
      const GridPoint p = corner_point(placements[f], k);
      const GridPoint& low = smallest[label[f]];
      out = {static_cast<double>(p.x - low.x), static_cast<double>(p.y - low.y)};
    }
  }
  return uv;
}

// The charts of set 1: each grown breadth-first from its first quad, with no quad farther
// than `reach` cells from it along either axis, no two quads on one cell, and no grid point
// holding two vertices. A face that is not a quad is a chart of its own.
struct ChartGrowth {
  std::vector<std::size_t> chart;         // per face
  std::vector<FacePlacement> placements;  // per face, in its chart's frame
  std::vector<Chart> charts;              // boxes only; cells come later
};

class ChartGrower {
 public:
  ChartGrower(const Faces& faces, const QuadNeighbours& neighbours, std::int64_t reach)
      : faces_(faces), neighbours_(neighbours), reach_(reach), side_(2 * reach + 2) {}

  ChartGrowth grow() {
    const std::uint32_t n = static_cast<std::uint32_t>(faces_.size());
    ChartGrowth out{std::vector<std::size_t>(n, kNoChart), std::vector<FacePlacement>(n), {}};
    for (std::uint32_t f = 0; f < n; ++f) {
      if (out.chart[f] != kNoChart) continue;
      out.chart[f] = out.charts.size();
      out.charts.push_back({});
      if (is_quad(faces_[f])) grow_from(f, out);
    }
    return out;
  }

 private:
  void grow_from(std::uint32_t first, ChartGrowth& out) {
    if (points_.empty()) {
      points_.assign(static_cast<std::size_t>(side_ * side_), kNoIndex);
      cells_.assign(static_cast<std::size_t>(side_ * side_), 0);
    }
    for (const std::size_t i : touched_points_) points_[i] = kNoIndex;
    for (const std::size_t i : touched_cells_) cells_[i] = 0;
    touched_points_.clear();
    touched_cells_.clear();

    const std::size_t id = out.chart[first];
    Chart& box = out.charts[id];
    take(first, out.placements[first]);
    queue_.assign(1, first);
    for (std::size_t head = 0; head < queue_.size(); ++head) {
      const std::uint32_t from = queue_[head];
      for (std::uint32_t s = 0; s < 4; ++s) {
        const QuadSide g = neighbours_.across(from, s);
        if (!g.exists() || out.chart[g.face] != kNoChart) continue;
        const FacePlacement e = placement_across(out.placements[from], s, g.side);
        if (std::abs(e.x) > reach_ || std::abs(e.y) > reach_) continue;
        if (!points_agree(g.face, e)) continue;
        const std::size_t cell = index(e.x, e.y);
        if (cells_[cell] != 0) continue;
        out.chart[g.face] = id;
        out.placements[g.face] = e;
        take(g.face, e);
        box = {std::min(box.min_x, e.x), std::min(box.min_y, e.y), std::max(box.max_x, e.x),
               std::max(box.max_y, e.y)};
        queue_.push_back(g.face);
      }
    }
  }

  // Whether every grid point of quad f placed at e is free or already holds f's own vertex.
  bool points_agree(std::uint32_t f, const FacePlacement& e) const {
    for (std::uint32_t k = 0; k < 4; ++k) {
      const GridPoint p = corner_point(e, k);
      const std::uint32_t held = points_[index(p.x, p.y)];
      if (held != kNoIndex && held != faces_[f][k]) return false;
    }
    return true;
  }

  void take(std::uint32_t f, const FacePlacement& e) {
    const std::size_t cell = index(e.x, e.y);
    cells_[cell] = 1;
    touched_cells_.push_back(cell);
    for (std::uint32_t k = 0; k < 4; ++k) {
      const GridPoint p = corner_point(e, k);
      const std::size_t i = index(p.x, p.y);
      points_[i] = faces_[f][k];
      touched_points_.push_back(i);
    }
  }

  // Cells lie in [-reach, reach] and grid points in [-reach, reach + 1] on both axes.
  std::size_t index(std::int64_t x, std::int64_t y) const {
    return static_cast<std::size_t>((x + reach_) * side_ + (y + reach_));
  }

  const Faces& faces_;
  const QuadNeighbours& neighbours_;
  std::int64_t reach_;
  std::int64_t side_;
  std::vector<std::uint32_t> points_;  // vertex at each grid point, kNoIndex when free
  std::vector<std::uint8_t> cells_;    // 1 where a quad of the chart lies
  std::vector<std::size_t> touched_points_;
  std::vector<std::size_t> touched_cells_;
  std::vector<std::uint32_t> queue_;
};

// Hands a failure of a packing thread to the calling thread as a broken invariant.
[[noreturn]] void carry(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const InvariantBroken&) {
    throw;
  } catch (...) {
    throw_invariant_broken("an atlas packed without a panic");
  }
}

// Packs the charts at five widths side by side and keeps the smallest atlas, the earlier
// width on a tie.
AtlasPacking pack(const std::vector<Chart>& charts, const std::vector<ChartCell>& cells) {
  std::vector<std::size_t> order(charts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return charts[a].cell_count > charts[b].cell_count;
  });
  // Each width must take every chart in some orientation the packing tries.
  std::uint64_t narrowest = 4;
  for (const Chart& chart : charts) narrowest = std::max(narrowest, narrowest_extent(chart));
  const double area = 16.0 * static_cast<double>(cells.size());
  constexpr double kFactors[] = {1.05, 1.2, 1.35, 1.5, 1.7};
  constexpr std::size_t kWidths = std::size(kFactors);

  std::array<AtlasPacking, kWidths> packings;
  std::array<std::exception_ptr, kWidths> failures;
  {
    std::vector<std::jthread> threads;
    threads.reserve(kWidths);
    for (std::size_t i = 0; i < kWidths; ++i) {
      const auto width = std::max<std::uint64_t>(
          narrowest, static_cast<std::uint64_t>(std::ceil(std::sqrt(kFactors[i] * area))));
      threads.emplace_back([&, i, width] {
        try {
          packings[i] = pack_charts_in_rows(charts, cells, order, width);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      });
    }
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) carry(failure);
  }
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < kWidths; ++i) {
    if (!best || packings[i].side < packings[*best].side) best = i;
  }
  TESSIVAR_CHECK(best.has_value(), "there are widths to try");
  return std::move(packings[*best]);
}

}  // namespace

UvLayout UvLayout::build(const std::vector<Vector3>&, const Faces& faces) {
  TESSIVAR_CHECK(faces.size() < kNoIndex, "a face number fits 32 bits");
  const std::uint32_t n = static_cast<std::uint32_t>(faces.size());
  std::vector<std::uint64_t> first_corner(n + 1ull, 0);
  std::uint64_t quads = 0;
  for (std::uint32_t f = 0; f < n; ++f) {
    first_corner[f + 1] = first_corner[f] + faces[f].size();
    quads += is_quad(faces[f]) ? 1 : 0;
  }
  const QuadNeighbours neighbours(faces);

  UvLayout layout;
  layout.unfolded_uv = unfold(faces, neighbours, first_corner);

  const std::int64_t reach =
      std::max<std::int64_t>(16, round_half_away(std::sqrt(static_cast<double>(quads)) / 6.0));
  ChartGrowth growth = ChartGrower(faces, neighbours, reach).grow();

  // Every face is one cell of its chart, listed in face order.
  std::vector<Chart>& charts = growth.charts;
  for (std::uint32_t f = 0; f < n; ++f) ++charts[growth.chart[f]].cell_count;
  std::uint64_t next = 0;
  for (Chart& chart : charts) {
    chart.first_cell = next;
    next += chart.cell_count;
    chart.cell_count = 0;
  }
  std::vector<ChartCell> cells(n);
  for (std::uint32_t f = 0; f < n; ++f) {
    Chart& chart = charts[growth.chart[f]];
    const FacePlacement& p = growth.placements[f];
    cells[chart.first_cell + chart.cell_count++] = {p.x - chart.min_x, p.y - chart.min_y};
  }
  const AtlasPacking packing = pack(charts, cells);

  const double divisor = static_cast<double>(packing.side) * 0.25 + 1.0;
  layout.atlas_uv.resize(first_corner.back());
  for (std::uint32_t f = 0; f < n; ++f) {
    const std::size_t id = growth.chart[f];
    const Chart& chart = charts[id];
    const ChartPlacement& at = packing.placements[id];
    const double origin_u = static_cast<double>(at.column) * 0.25 + 0.5;
    const double origin_v = static_cast<double>(at.row) * 0.25 + 0.5;
    const std::size_t corners = faces[f].size();
    for (std::uint32_t k = 0; k < corners; ++k) {
      Uv local;
      if (is_quad(faces[f])) {
        const GridPoint p = corner_point(growth.placements[f], k);
        const std::int64_t x = p.x - chart.min_x;
        const std::int64_t y = p.y - chart.min_y;
        const std::int64_t w = chart.width();
        const std::int64_t h = chart.height();
        const GridPoint turned = at.orientation == 0   ? GridPoint{x, y}
                                 : at.orientation == 1 ? GridPoint{h - y, x}
                                 : at.orientation == 2 ? GridPoint{w - x, h - y}
                                                       : GridPoint{y, w - x};
        local = {static_cast<double>(turned.x), static_cast<double>(turned.y)};
      } else {
        local = circle_corner(k, corners);
      }
      layout.atlas_uv[first_corner[f] + k] = {(local[0] + origin_u) / divisor,
                                              (local[1] + origin_v) / divisor};
    }
  }

  // A shared edge is a seam when its quads lie in different charts or disagree on where
  // either end of it lies.
  for (std::uint32_t f = 0; f < n; ++f) {
    if (!is_quad(faces[f])) continue;
    for (std::uint32_t s = 0; s < 4; ++s) {
      const std::uint32_t a = faces[f][s];
      const std::uint32_t b = faces[f][(s + 1) % 4];
      const QuadSide g = neighbours.across(f, s);
      if (a >= b || !g.exists() || !neighbours.holds(f, s, g)) continue;
      const FacePlacement& pf = growth.placements[f];
      const FacePlacement& pg = growth.placements[g.face];
      const bool cut = growth.chart[f] != growth.chart[g.face] ||
                       corner_point(pf, s) != corner_point(pg, (g.side + 1) % 4) ||
                       corner_point(pf, (s + 1) % 4) != corner_point(pg, g.side);
      if (cut) layout.seams.push_back({a, b});
    }
  }
  std::sort(layout.seams.begin(), layout.seams.end());
  layout.seams.erase(std::unique(layout.seams.begin(), layout.seams.end()), layout.seams.end());
  return layout;
}

}  // namespace tessivar
