#include "src/spatial/spatial_order.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "src/error.h"

namespace tessivar {
namespace {

constexpr std::size_t kGrain = 4096;

// The cell of v in [low, high] on one axis, 0 … cells − 1.
std::uint32_t cell(double v, double low, double high, double cells) {
  const double f = (v - low) / (high - low) * cells;
  if (!(f > 0.0)) return 0;  // also NaN, and a box of no extent
  return static_cast<std::uint32_t>(std::min(f, cells - 1.0));
}

}  // namespace

std::uint64_t spread_bits(std::uint64_t x) {
  x &= 0x1fffff;
  x = (x | x << 32) & 0x1f00000000ffffull;
  x = (x | x << 16) & 0x1f0000ff0000ffull;
  x = (x | x << 8) & 0x100f00f00f00f00full;
  x = (x | x << 4) & 0x10c30c30c30c30c3ull;
  x = (x | x << 2) & 0x1249249249249249ull;
  return x;
}

std::vector<std::uint32_t> spatial_order(std::span<const Vector3> points) {
  TESSIVAR_CHECK(points.size() < std::size_t{0xffffffffu}, "too many points to order");
  const std::size_t n = points.size();
  // About one point a cell: 8^bits cells, at most 128 a side.
  int bits = 1;
  while (bits < 7 && (std::size_t{1} << (3 * bits)) < n) ++bits;
  const double cells = static_cast<double>(1u << bits);
  Vector3 lo{INFINITY, INFINITY, INFINITY};
  Vector3 hi{-INFINITY, -INFINITY, -INFINITY};
  for (const Vector3& p : points) {
    if (!is_finite(p)) continue;
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  std::vector<std::uint32_t> codes(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kGrain),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        const Vector3& p = points[i];
                        // At most 7 bits a side: the code fits in 21 bits.
                        codes[i] = static_cast<std::uint32_t>(
                            spread_bits(cell(p.x, lo.x, hi.x, cells)) |
                            spread_bits(cell(p.y, lo.y, hi.y, cells)) << 1 |
                            spread_bits(cell(p.z, lo.z, hi.z, cells)) << 2);
                      }
                    });
  // A counting sort by code: stable, so equal codes keep increasing numbers.
  std::vector<std::uint32_t> starts((std::size_t{1} << (3 * bits)) + 1, 0);
  for (const std::uint32_t code : codes) ++starts[code + 1];
  for (std::size_t c = 1; c < starts.size(); ++c) starts[c] += starts[c - 1];
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[starts[codes[i]]++] = static_cast<std::uint32_t>(i);
  return order;
}

}  // namespace tessivar
