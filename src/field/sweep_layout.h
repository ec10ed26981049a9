// Storage order for the Gauss-Seidel sweeps of the fields: the sweeps visit the vertices of a
// level in a random order, so each visit's reads of its neighbours are cache misses unless
// neighbours sit near each other in memory. Coarse levels are numbered in pairing order, which
// is spatially scattered. This layout stores vertices in Morton order of their positions; it
// changes where values live, never which values are combined or in what order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/hierarchy/hierarchy.h"

namespace tessivar {

struct SweepLayout {
  std::vector<std::uint32_t> slot;  // per vertex, its place in the sweep's storage
  // Per slot, the vertex's neighbour list in stored order: list s is entries offsets[s] ..
  // offsets[s + 1], the neighbours given by slot.
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> neighbours;
  std::vector<double> weights;  // per entry; empty when every weight is 1.0, as on a mesh

  std::span<const std::uint32_t> operator[](std::uint32_t s) const {
    return {neighbours.data() + offsets[s], neighbours.data() + offsets[s + 1]};
  }
  double weight(std::size_t entry) const { return weights.empty() ? 1.0 : weights[entry]; }

  // REQUIRES: the level's adjacency names its vertices.
  static SweepLayout build(const HierarchyLevel& level);

  // The slots of the vertices of order, in order.
  // REQUIRES: every vertex of order has a slot.
  std::vector<std::uint32_t> slots_of(std::span<const std::uint32_t> order) const;
};

// The visits of a sweep regrouped into waves. A visit's wave comes after the waves of the
// latest earlier visits of its slot and of the neighbours it reads, and after every earlier
// visit that read its slot; so the visits of one wave touch disjoint slots, read no slot the
// wave writes, and each sees exactly the values the visiting order gives it. Running the waves
// one after another, each in any order, gives the results of the visiting order, bit for bit.
// Within a wave the visits are stored by slot, which keeps their memory accesses near.
struct SweepWaves {
  std::vector<std::uint32_t> offsets;  // wave w is visits[offsets[w] .. offsets[w + 1])
  std::vector<std::uint32_t> visits;   // slots

  std::size_t wave_count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  std::span<const std::uint32_t> wave(std::size_t w) const {
    return {visits.data() + offsets[w], visits.data() + offsets[w + 1]};
  }

  // REQUIRES: every slot of slots, and every neighbour in the layout, below the slot count.
  static SweepWaves build(const SweepLayout& layout, std::span<const std::uint32_t> slots);
};

// Calls visit(slot) for each slot in turn, fetching the records of visits a few steps ahead
// (and of their neighbours) early to hide the memory latency; nothing is computed ahead.
// records[s] is read for the slot and its neighbours, sides[s] for the slot alone.
template <class Record, class Side, class Visit>
void visit_slots(const SweepLayout& layout, std::span<const std::uint32_t> slots,
                 const Record* records, const Side* sides, Visit&& visit) {
  constexpr std::size_t kFar = 24;     // the record and list bounds of this visit are fetched
  constexpr std::size_t kMiddle = 14;  // its list
  constexpr std::size_t kNear = 6;     // its neighbours' records
  const auto fetch = [](const auto* item) {
    __builtin_prefetch(item);
    __builtin_prefetch(reinterpret_cast<const char*>(item + 1) - 1);
  };
  const std::size_t count = slots.size();
  for (std::size_t k = 0; k < count; ++k) {
    if (k + kFar < count) {
      const std::uint32_t s = slots[k + kFar];
      fetch(&records[s]);
      fetch(&sides[s]);
      fetch(&layout.offsets[s]);
    }
    if (k + kMiddle < count) {
      __builtin_prefetch(layout.neighbours.data() + layout.offsets[slots[k + kMiddle]]);
    }
    if (k + kNear < count) {
      for (const std::uint32_t j : layout[slots[k + kNear]]) fetch(&records[j]);
    }
    visit(slots[k]);
  }
}

// Calls part(context, p) for spans p that together cover wave: on the pool for a large wave,
// else once for the whole wave.
using WavePart = void (*)(const void* context, std::span<const std::uint32_t> part);
void run_wave_parts(std::span<const std::uint32_t> wave, WavePart part, const void* context);

// One sweep pass: the waves in turn, the visits of each spread over the pool. visit must only
// write the record of its slot.
template <class Record, class Side, class Visit>
void visit_waves(const SweepLayout& layout, const SweepWaves& waves, const Record* records,
                 const Side* sides, const Visit& visit) {
  const auto run = [&](std::span<const std::uint32_t> part) {
    visit_slots(layout, part, records, sides, visit);
  };
  const WavePart thunk = [](const void* context, std::span<const std::uint32_t> part) {
    (*static_cast<const decltype(run)*>(context))(part);
  };
  for (std::size_t w = 0; w < waves.wave_count(); ++w) run_wave_parts(waves.wave(w), thunk, &run);
}

}  // namespace tessivar
