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
  // Per slot, the vertex's neighbour list in stored order, neighbours given by slot.
  std::vector<std::uint32_t> offsets;
  std::vector<WeightedEntry> entries;

  std::span<const WeightedEntry> operator[](std::uint32_t s) const {
    return {entries.data() + offsets[s], entries.data() + offsets[s + 1]};
  }

  // REQUIRES: the level's adjacency names its vertices.
  static SweepLayout build(const HierarchyLevel& level);

  // The slots of the vertices of order, in order.
  // REQUIRES: every vertex of order has a slot.
  std::vector<std::uint32_t> slots_of(std::span<const std::uint32_t> order) const;
};

// Calls visit(slot) for each slot in turn. The visiting order is random, so the records of
// visits a few steps ahead (and of their neighbours) are fetched early to hide the memory
// latency; nothing is computed ahead. records[s] is read for the slot and its neighbours,
// sides[s] for the slot alone.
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
      __builtin_prefetch(layout.entries.data() + layout.offsets[slots[k + kMiddle]]);
    }
    if (k + kNear < count) {
      for (const WeightedEntry& e : layout[slots[k + kNear]]) fetch(&records[e.neighbour]);
    }
    visit(slots[k]);
  }
}

}  // namespace tessivar
