/*
 * Renumbers a level's vertices along a space-filling curve, then groups a sequence of visits into
 * waves that can run in parallel. SweepLayout::build derives the slots from positions and rewrites
 * the adjacency in slot numbers. slots_of translates a vertex order into that numbering, and
 * SweepWaves::build takes the translated order together with the same layout. run_wave_parts
 * executes one wave and returns only when its visits are done, which keeps consecutive waves
 * apart.
 */
#include "src/field/sweep_layout.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "src/error.h"
#include "src/spatial/spatial_order.h"

namespace tessivar {
namespace {

// Quantises a coordinate to 0 .. 2^21 - 1, so that three of them interleave into 63 bits. For t =
// 0.5 the product 1048575.5 truncates to 1048575.
std::uint64_t cell(double value, double low, double inverse_extent) {
  const double t = (value - low) * inverse_extent;
  if (!(t > 0.0)) return 0;  // NaN too
  return static_cast<std::uint64_t>(std::min(t, 1.0) * 2097151.0);
}

}  // namespace

SweepLayout SweepLayout::build(const HierarchyLevel& level) {
  const std::size_t n = level.vertex_count();
  Vector3 low{HUGE_VAL, HUGE_VAL, HUGE_VAL};
  Vector3 high{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const Vector3& p : level.positions) {
    // A non-finite point would spoil the box for all the others; it still gets a key and a slot
    // below.
    if (!is_finite(p)) continue;
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  // One scale for all axes keeps the cells cubic. With no finite point the extent is -inf, so the
  // inverse is 0, all cells are 0 and the sort falls back to vertex order.
  const double extent = std::max({high.x - low.x, high.y - low.y, high.z - low.z});
  const double inverse = extent > 0.0 ? 1.0 / extent : 0.0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(n);
  for (std::uint32_t v = 0; v < n; ++v) {
    const Vector3& p = level.positions[v];
    keyed[v] = {spread_bits(cell(p.x, low.x, inverse)) |
                    spread_bits(cell(p.y, low.y, inverse)) << 1 |
                    spread_bits(cell(p.z, low.z, inverse)) << 2,
                v};
  }
  tbb::parallel_sort(keyed.begin(), keyed.end());  // keys differ in their vertex
  SweepLayout layout;
  layout.slot.resize(n);
  for (std::uint32_t s = 0; s < n; ++s) layout.slot[keyed[s].second] = s;
  layout.offsets.reserve(n + 1);
  layout.offsets.push_back(0);
  const WeightedAdjacency& adjacency = level.adjacency;
  // Compared by bits, so only an exact 1.0 counts. An empty weight list passes too and is then
  // never indexed.
  const bool unit = std::ranges::all_of(adjacency.weights, [](double w) {
    return std::bit_cast<std::uint64_t>(w) == std::bit_cast<std::uint64_t>(1.0);
  });
  layout.neighbours.reserve(adjacency.entry_count());
  if (!unit) layout.weights.reserve(adjacency.entry_count());
  for (std::uint32_t s = 0; s < n; ++s) {
    const std::uint32_t v = keyed[s].second;
    for (std::uint32_t e = adjacency.offsets[v]; e < adjacency.offsets[v + 1]; ++e) {
      const std::uint32_t j = adjacency.neighbours[e];
      TESSIVAR_CHECK(j < n, "a level neighbour names a missing vertex");
      layout.neighbours.push_back(layout.slot[j]);
      if (!unit) layout.weights.push_back(adjacency.weights[e]);
    }
    layout.offsets.push_back(static_cast<std::uint32_t>(layout.neighbours.size()));
  }
  return layout;
}

std::vector<std::uint32_t> SweepLayout::slots_of(std::span<const std::uint32_t> order) const {
  std::vector<std::uint32_t> slots(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) slots[k] = slot[order[k]];
  return slots;
}

SweepWaves SweepWaves::build(const SweepLayout& layout, std::span<const std::uint32_t> slots) {
  const std::size_t n = layout.offsets.empty() ? 0 : layout.offsets.size() - 1;
  // Per slot, the wave of its latest visit and the latest wave that read it so far.
  std::vector<std::uint32_t> written(n, kNoIndex);
  std::vector<std::uint32_t> read(n, kNoIndex);
  std::vector<std::uint32_t> wave_of(slots.size());
  std::uint32_t waves = 0;
  const auto after = [](std::uint32_t w, std::uint32_t earlier) {
    return earlier == kNoIndex ? w : std::max(w, earlier + 1);
  };
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const std::uint32_t s = slots[k];
    TESSIVAR_CHECK(s < n, "a sweep visits a missing vertex");
    // Besides the last write of its own slot, the visit must follow every earlier read of it, or
    // that reader could see the new value.
    std::uint32_t w = after(after(0, written[s]), read[s]);
    for (const std::uint32_t j : layout[s]) {
      TESSIVAR_CHECK(j < n, "a level neighbour names a missing vertex");
      w = after(w, written[j]);
    }
    // Reads are recorded only once w is final. With slots 0 and 1 neighbours and 2 isolated,
    // visits 0, 1, 2, 0 get waves 0, 1, 0, 2.
    for (const std::uint32_t j : layout[s]) {
      std::uint32_t& r = read[j];
      if (r == kNoIndex || r < w) r = w;
    }
    written[s] = w;
    wave_of[k] = w;
    waves = std::max(waves, w + 1);
  }
  SweepWaves out;
  // Counting sort by wave: counts sit one place up, so the running sum turns them into starts.
  // Waves 0, 1, 0, 2 give offsets 0, 2, 3, 4.
  out.offsets.assign(std::size_t{waves} + 1, 0);
  for (const std::uint32_t w : wave_of) ++out.offsets[w + 1];
  for (std::uint32_t w = 0; w < waves; ++w) out.offsets[w + 1] += out.offsets[w];
  out.visits.resize(slots.size());
  {
    std::vector<std::uint32_t> next(out.offsets.begin(), out.offsets.end() - 1);
    for (std::size_t k = 0; k < slots.size(); ++k) out.visits[next[wave_of[k]]++] = slots[k];
  }
  for (std::uint32_t w = 0; w < waves; ++w)
    std::sort(out.visits.begin() + out.offsets[w], out.visits.begin() + out.offsets[w + 1]);
  return out;
}

void run_wave_parts(std::span<const std::uint32_t> wave, WavePart part, const void* context) {
  // Parts big enough that the pool's overhead stays small beside the visits.
  constexpr std::size_t kGrain = 512;
  // Below 4096 visits the calling thread does the whole wave; otherwise part runs concurrently on
  // several threads with the same context.
  if (wave.size() < 8 * kGrain) {
    part(context, wave);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, wave.size(), kGrain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      part(context, wave.subspan(r.begin(), r.size()));
                    });
}

}  // namespace tessivar
