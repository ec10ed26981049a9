/*
 * Stores vertex pairs as 64-bit keys in flat power-of-two arrays, where a key of all bits set
 * marks a free slot. A lookup walks from the key's home slot to the key or the first free slot, so
 * runs must stay unbroken and free slots must remain. The edge set doubles before passing half
 * full and closes gaps on removal; the key table is sized by reset and removes nothing.
 */
#include "src/mesh/edge_set.h"

#include <random>
#include <unordered_set>
#include <utility>

#include "src/error.h"

namespace tessivar {
namespace {

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
  if (b < a) std::swap(a, b);
  return (std::uint64_t{a} << 32) | b;
}

std::uint64_t directed_key(const VertexPair& edge) {
  return (std::uint64_t{edge[0]} << 32) | edge[1];
}

}  // namespace

std::uint64_t EdgeSet::process_seed() {
  static const std::uint64_t key = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  return key;
}

void EdgeSet::grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : 2 * old.size(), kEmpty);
  // A key's home depends on the table's size, so each is placed anew; the keys are distinct, so
  // each lands on a free slot.
  for (const std::uint64_t key : old)
    if (key != kEmpty) slots_[find_slot(key)] = key;
}

EdgeSet make_edge_set(std::span<const VertexPair> edges) {
  EdgeSet set;
  for (const VertexPair& e : edges) set.insert(e[0], e[1]);
  return set;
}

std::vector<VertexPair> collect_edges_not_in_set(std::span<const VertexPair> edges,
                                                 std::span<const VertexPair> set) {
  if (set.empty()) return {edges.begin(), edges.end()};
  std::unordered_set<std::uint64_t> lookup;
  lookup.reserve(set.size());
  for (const VertexPair& edge : set) lookup.insert(directed_key(edge));
  std::vector<VertexPair> kept;
  for (const VertexPair& edge : edges)
    if (!lookup.contains(directed_key(edge))) kept.push_back(edge);
  return kept;
}

bool EdgeSet::insert(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t key = edge_key(a, b);
  TESSIVAR_CHECK(key != kEmpty, "an edge names no vertex");
  // Must come before the search, which needs a non-empty table and a slot that will not move. With
  // 16 slots, the ninth edge gives 18 > 16 and doubles them.
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t i = find_slot(key);
  if (slots_[i] == key) return false;
  slots_[i] = key;
  ++size_;
  return true;
}

bool EdgeSet::erase(std::uint32_t a, std::uint32_t b) {
  if (size_ == 0) return false;
  const std::uint64_t key = edge_key(a, b);
  std::size_t hole = find_slot(key);
  if (slots_[hole] != key) return false;
  // Pull later members of the probe run back into the hole when their home does not lie
  // cyclically in (hole, j]; the table then needs no tombstones.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t j = (hole + 1) & mask; slots_[j] != kEmpty; j = (j + 1) & mask) {
    const std::size_t h = home(slots_[j]);
    // With 16 slots, hole 14 and j 1, a key with home 15 stays, since its probe starts past the
    // hole; one with home 13 moves, or the hole would end its probe early.
    const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (stays) continue;
    slots_[hole] = slots_[j];
    hole = j;
  }
  slots_[hole] = kEmpty;
  --size_;
  return true;
}

void KeyTable::reset(std::size_t most_keys) {
  std::size_t capacity = 16;
  shift_ = 60;
  // Keeps the capacity equal to 2^(64 - shift_), so home stays in range: 20 keys give 64 slots and
  // a shift of 58.
  while (capacity < 2 * most_keys) {
    capacity *= 2;
    --shift_;
  }
  keys_.assign(capacity, kEmpty);
  values_.resize(capacity);
  mask_ = capacity - 1;
}

std::pair<std::uint32_t*, bool> KeyTable::try_emplace(std::uint64_t key) {
  TESSIVAR_CHECK(key != kEmpty, "a table key has all bits set");
  std::size_t at = home(key);
  while (keys_[at] != kEmpty && keys_[at] != key) at = (at + 1) & mask_;
  const bool inserted = keys_[at] == kEmpty;
  keys_[at] = key;
  return {&values_[at], inserted};
}

const std::uint32_t* KeyTable::find(std::uint64_t key) const {
  std::size_t at = home(key);
  while (keys_[at] != kEmpty) {
    if (keys_[at] == key) return &values_[at];
    at = (at + 1) & mask_;
  }
  return nullptr;
}

}  // namespace tessivar
