#include "src/spatial/spatial_order.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>

#include "src/error.h"

namespace tessivar {
namespace {

constexpr double kCells = 1024.0;
constexpr std::size_t kGrain = 4096;

// The cell of v in [low, high] on one axis, 0 … 1023.
std::uint64_t cell(double v, double low, double high) {
  const double f = (v - low) / (high - low) * kCells;
  if (!(f > 0.0)) return 0;  // also NaN, and a box of no extent
  return static_cast<std::uint64_t>(std::min(f, kCells - 1.0));
}

// The ten low bits of x spread to every third bit.
std::uint64_t spread(std::uint64_t x) {
  x = (x | (x << 16)) & 0x030000FFull;
  x = (x | (x << 8)) & 0x0300F00Full;
  x = (x | (x << 4)) & 0x030C30C3ull;
  x = (x | (x << 2)) & 0x09249249ull;
  return x;
}

}  // namespace

std::vector<std::uint32_t> spatial_order(std::span<const Vector3> points) {
  TESSIVAR_CHECK(points.size() < std::size_t{0xffffffffu}, "too many points to order");
  Vector3 lo{INFINITY, INFINITY, INFINITY};
  Vector3 hi{-INFINITY, -INFINITY, -INFINITY};
  for (const Vector3& p : points) {
    if (!is_finite(p)) continue;
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  // Morton code above, number below: sorting the keys sorts by code, ties by number.
  std::vector<std::uint64_t> keys(points.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size(), kGrain),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        const Vector3& p = points[i];
                        const std::uint64_t code = spread(cell(p.x, lo.x, hi.x)) |
                                                   spread(cell(p.y, lo.y, hi.y)) << 1 |
                                                   spread(cell(p.z, lo.z, hi.z)) << 2;
                        keys[i] = code << 32 | i;
                      }
                    });
  tbb::parallel_sort(keys.begin(), keys.end());
  std::vector<std::uint32_t> order(points.size());
  for (std::size_t k = 0; k < keys.size(); ++k) order[k] = static_cast<std::uint32_t>(keys[k]);
  return order;
}

}  // namespace tessivar
