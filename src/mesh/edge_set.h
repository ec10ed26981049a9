// A set of undirected edges, keyed by (smaller vertex index, larger vertex index).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "src/mesh/tri_mesh.h"

namespace tessivar {

// One flat open-addressing table (linear probing, deletion by backward shift), so inserts and
// removals allocate only when the table grows. Slots are hashed with a per-process random
// key: the iteration order differs from run to run, and no output may follow it unsorted.
class EdgeSet {
 public:
  // Whether the edge was new. REQUIRES: not both indices all bits set.
  bool insert(std::uint32_t a, std::uint32_t b);
  // Inline: editing passes ask it for every neighbour they look at.
  bool contains(std::uint32_t a, std::uint32_t b) const {
    if (size_ == 0) return false;
    const std::uint64_t key = b < a ? (std::uint64_t{b} << 32) | a : (std::uint64_t{a} << 32) | b;
    return slots_[find_slot(key)] == key;
  }
  // Whether the edge was there.
  bool erase(std::uint32_t a, std::uint32_t b);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls visit(smaller, larger) for every edge, in the table's (random) order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const std::uint64_t key : slots_)
      if (key != kEmpty)
        visit(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key));
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  std::size_t home(std::uint64_t key) const {
    std::uint64_t z = key ^ seed_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<std::size_t>(z) & (slots_.size() - 1);
  }
  // The key's slot, or the empty slot ending its run.
  std::size_t find_slot(std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(key);
    while (slots_[i] != kEmpty && slots_[i] != key) i = (i + 1) & mask;
    return i;
  }
  void grow();
  // Drawn once per process so that no caller can come to rely on the table's order.
  static std::uint64_t process_seed();

  std::vector<std::uint64_t> slots_;  // a power of two in size, at most half full
  std::size_t size_ = 0;
  std::uint64_t seed_ = process_seed();
};

// The set of the listed edges. REQUIRES: no pair with both indices all bits set.
EdgeSet make_edge_set(std::span<const VertexPair> edges);

// The edges of the list that are not in `set`, in list order; pairs are compared as stored,
// so (a, b) and (b, a) differ.
std::vector<VertexPair> collect_edges_not_in_set(std::span<const VertexPair> edges,
                                                 std::span<const VertexPair> set);

// A map from 64-bit keys (such as directed edges, (a << 32) | b) to 32-bit values, sized once
// for a known number of keys: open addressing with linear probing over a power-of-two table
// at most half full, no removal, no allocation per key. Only looked up, never iterated.
class KeyTable {
 public:
  explicit KeyTable(std::size_t most_keys = 0) { reset(most_keys); }

  // Empties the table, with room for most_keys keys.
  void reset(std::size_t most_keys);

  // The key's value and whether the key was new (its value then to be set by the caller).
  // REQUIRES: the key is not all bits set; at most most_keys keys.
  std::pair<std::uint32_t*, bool> try_emplace(std::uint64_t key);

  // The key's value, or nullptr.
  const std::uint32_t* find(std::uint64_t key) const;

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> shift_);
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> values_;
  std::size_t mask_ = 0;
  int shift_ = 60;
};

}  // namespace tessivar
