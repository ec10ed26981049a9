#include "src/preprocess/decimate.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "src/error.h"
#include "src/memory.h"

namespace tessivar {
namespace {

constexpr double kHardPlaneWeight = 1000.0;  // per unit area, against 1 for a face plane
constexpr double kSingularRatio = 1e-9;      // |det A| against trace(A)³

Vector3 divided(const Vector3& v, double s) { return {v.x / s, v.y / s, v.z / s}; }

// A queued collapse as the heap keeps it: the cost as its total-order key and the stamps. The
// position is found again when the entry comes out: while both stamps hold, neither vertex has
// moved or changed its quadric, so it is the same. Half the size of a candidate, which is what
// the heap's cache misses cost.
struct QueueEntry {
  std::int64_t key;
  std::uint32_t removed;
  std::uint32_t kept;
  std::uint32_t removed_version;
  std::uint32_t kept_version;
};

// An allocator that leaves entries made without a value uninitialised, for large arrays of
// plain records that are written in full right after they are made.
template <class T>
struct Uninitialised : std::allocator<T> {
  Uninitialised() = default;
  template <class U>
  Uninitialised(const Uninitialised<U>&) noexcept {}
  template <class U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Whether x comes out of the queue before y: smallest cost first in the total order of doubles,
// then the smaller removed and the smaller kept vertex. Entries equal in all three are the same
// collapse, so the order between them never changes what is done.
[[gnu::always_inline]] inline bool comes_first(const QueueEntry& x, const QueueEntry& y) {
  if (x.key != y.key) return x.key < y.key;
  if (x.removed != y.removed) return x.removed < y.removed;
  return x.kept < y.kept;
}

// The queue of collapses: the first entries, one per edge, sorted once and read in order; a
// 4-ary min-heap of the later entries whose key is at most a bound; and an unordered pile of
// those above it. Most later entries go stale (a vertex of theirs takes part in another
// collapse) before their cost comes up, so they wait on the pile, where a sequential sweep
// drops them, instead of each passing through the heap. When the heap runs dry, the bound is
// raised to let the cheapest part of the pile's live entries into it. Every heap entry comes
// before every pile entry, so pops give the same order as one heap of everything would.
class CollapseQueue {
 public:
  std::size_t heap_size() const { return heap_.size(); }

  // REQUIRES: nothing popped or pushed yet; every vertex number below vertex_count.
  void set_first(std::span<const QueueEntry> entries, std::size_t vertex_count) {
    // One entry per edge: no two are equal, so any sort gives the one order. Entries of cost
    // +0.0, most of them on the flat parts of a finely cut surface, are put in order by
    // counting on the removed vertex; those below and above are sorted on the pool.
    std::vector<std::uint32_t> offsets(vertex_count + 1, 0);
    std::size_t below = 0, zero = 0;
    for (const QueueEntry& e : entries) {
      if (e.key < 0) ++below;
      if (e.key == 0) ++offsets[e.removed + 1];
    }
    for (std::size_t v = 0; v < vertex_count; ++v) offsets[v + 1] += offsets[v];
    zero = offsets[vertex_count];
    first_.resize(entries.size());
    std::size_t next_below = 0, next_above = below + zero;
    std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (const QueueEntry& e : entries) {
      if (e.key < 0)
        first_[next_below++] = e;
      else if (e.key == 0)
        first_[below + fill[e.removed]++] = e;
      else
        first_[next_above++] = e;
    }
    const auto at = [this](std::size_t i) {
      return first_.begin() + static_cast<std::ptrdiff_t>(i);
    };
    tbb::parallel_invoke(
        [&] { tbb::parallel_sort(at(0), at(below), comes_first); },
        [&] { tbb::parallel_sort(at(below + zero), first_.end(), comes_first); },
        [&] {
          tbb::parallel_for(
              tbb::blocked_range<std::size_t>(0, vertex_count, 4096), [&](const auto& range) {
                for (std::size_t v = range.begin(); v != range.end(); ++v)
                  std::sort(at(below + offsets[v]), at(below + offsets[v + 1]), comes_first);
              });
        });
    next_ = 0;
  }

  template <class Keep>
  void push(const QueueEntry& entry, Keep keep) {
    if (entry.key > bound_) {
      pile_.push_back(entry);
      // Swept whenever it has doubled, so that dead entries do not pile up.
      if (pile_.size() > 2 * swept_pile_) {
        std::erase_if(pile_, [&](const QueueEntry& e) { return !keep(e); });
        swept_pile_ = std::max<std::size_t>(pile_.size(), kLeastBatch);
      }
      return;
    }
    std::size_t i = heap_.size();
    heap_.push_back(entry);
    while (i > 0) {
      const std::size_t parent = (i - 1) / kArity;
      if (!comes_first(entry, heap_[parent])) break;
      heap_[i] = heap_[parent];
      i = parent;
    }
    heap_[i] = entry;
  }

  // The first entry, left in place; none when the queue is empty or holds only entries that
  // `keep` refuses. The pointer holds until the queue is next changed.
  template <class Keep>
  const QueueEntry* peek(Keep keep) {
    // The pile waits while the sorted run has an entry that comes before it.
    while (heap_.empty() && !pile_.empty() &&
           !(next_ < first_.size() && first_[next_].key <= bound_))
      refill(keep);
    const QueueEntry* best = nullptr;
    if (next_ < first_.size()) best = &first_[next_];
    if (!heap_.empty() && (!best || comes_first(heap_.front(), *best))) best = &heap_.front();
    return best;
  }

  // Takes out what peek gave. REQUIRES: best is peek's entry, the queue unchanged since.
  QueueEntry take(const QueueEntry* best) {
    const QueueEntry chosen = *best;
    if (heap_.empty() || best != &heap_.front()) {
      ++next_;
      return chosen;
    }
    const QueueEntry last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) sift_down(0, last);
    return chosen;
  }

  // Drops the heap's entries that `keep` refuses and restores its order; with `all`, the
  // pile's and the sorted run's unread ones too, and frees the room of dropped entries.
  template <class Keep>
  void filter(Keep keep, bool all) {
    const auto drop = [&](const QueueEntry& e) { return !keep(e); };
    std::erase_if(heap_, drop);
    // A heap grown large is cut back to its cheaper part; the rest waits on the pile.
    if (heap_.size() > kMostHeap) {
      const auto by_key = [](const QueueEntry& x, const QueueEntry& y) { return x.key < y.key; };
      const auto nth = heap_.begin() + static_cast<std::ptrdiff_t>(kMostHeap / 4 - 1);
      std::nth_element(heap_.begin(), nth, heap_.end(), by_key);
      bound_ = nth->key;
      const auto above = std::partition(heap_.begin(), heap_.end(),
                                        [this](const QueueEntry& e) { return e.key <= bound_; });
      pile_.insert(pile_.end(), above, heap_.end());
      heap_.erase(above, heap_.end());
    }
    make_heap();
    if (!all) return;
    std::erase_if(pile_, drop);
    swept_pile_ = std::max<std::size_t>(pile_.size(), kLeastBatch);
    first_.erase(first_.begin(), first_.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
    std::erase_if(first_, drop);
    first_.shrink_to_fit();
    heap_.shrink_to_fit();
    pile_.shrink_to_fit();
  }

 private:
  static constexpr std::size_t kArity = 4;
  static constexpr std::size_t kLeastBatch = 1024;
  static constexpr std::size_t kMostHeap = 1 << 16;

  // Sweeps the pile and raises the bound so that the cheapest sixty-fourth of its live entries
  // (at least kLeastBatch) move into the heap, all entries of the bound's key among them: a
  // small heap stays in cache, and the pile's sweeps are sequential. REQUIRES: the heap is
  // empty.
  template <class Keep>
  void refill(Keep keep) {
    std::erase_if(pile_, [&](const QueueEntry& e) { return !keep(e); });
    swept_pile_ = std::max<std::size_t>(pile_.size(), kLeastBatch);
    if (pile_.empty()) return;
    const auto by_key = [](const QueueEntry& x, const QueueEntry& y) { return x.key < y.key; };
    const std::size_t batch = std::max(kLeastBatch, pile_.size() / 64);
    if (batch >= pile_.size()) {
      bound_ = std::max_element(pile_.begin(), pile_.end(), by_key)->key;
    } else {
      const auto nth = pile_.begin() + static_cast<std::ptrdiff_t>(batch - 1);
      std::nth_element(pile_.begin(), nth, pile_.end(), by_key);
      bound_ = nth->key;
    }
    const auto moved = std::partition(pile_.begin(), pile_.end(),
                                      [this](const QueueEntry& e) { return e.key > bound_; });
    heap_.assign(moved, pile_.end());
    pile_.erase(moved, pile_.end());
    make_heap();
  }

  void make_heap() {
    const std::size_t n = heap_.size();
    if (n >= 2)
      for (std::size_t i = (n - 2) / kArity + 1; i-- > 0;) sift_down(i, heap_[i]);
  }

  // Places entry at hole i or below it.
  void sift_down(std::size_t i, const QueueEntry entry) {
    const std::size_t n = heap_.size();
    while (true) {
      const std::size_t first = kArity * i + 1;
      if (first >= n) break;
      const std::size_t end = std::min(first + kArity, n);
      // The next level's blocks are fetched while this one is compared: the walk goes down
      // one of them, and on a large heap each would otherwise be a cache miss in turn.
      for (std::size_t c = first; c < end; ++c) {
        const std::size_t below = kArity * c + 1;
        if (below >= n) break;
        __builtin_prefetch(heap_.data() + below);
        __builtin_prefetch(heap_.data() + below + kArity - 1);
      }
      std::size_t best = first;
      for (std::size_t c = first + 1; c < end; ++c)
        if (comes_first(heap_[c], heap_[best])) best = c;
      if (!comes_first(heap_[best], entry)) break;
      heap_[i] = heap_[best];
      i = best;
    }
    heap_[i] = entry;
  }

  // sorted; entries before next_ are taken. Filled in full when it is made, so its room is
  // not zeroed first.
  std::vector<QueueEntry, Uninitialised<QueueEntry>> first_;
  std::size_t next_ = 0;
  std::vector<QueueEntry> heap_;  // keys at most bound_
  std::vector<QueueEntry> pile_;  // keys above bound_, unordered
  std::int64_t bound_ = std::numeric_limits<std::int64_t>::min();
  std::size_t swept_pile_ = kLeastBatch;  // the pile's size after its last sweep
};

// A set of vertex numbers that finds its smallest member in a few word reads: one bit per
// vertex, and above that levels of one bit per non-zero word of the level below, up to a
// single word.
class VertexBits {
 public:
  void reset(std::size_t count) {
    levels_.clear();
    std::size_t size = count;
    do {
      size = std::max<std::size_t>((size + 63) / 64, 1);
      levels_.emplace_back(size, 0);
    } while (size > 1);
  }
  void insert(std::size_t i) {
    for (std::vector<std::uint64_t>& level : levels_) {
      std::uint64_t& word = level[i / 64];
      const bool was_empty = word == 0;
      word |= std::uint64_t{1} << (i % 64);
      if (!was_empty) return;
      i /= 64;
    }
  }
  void erase(std::size_t i) {
    for (std::vector<std::uint64_t>& level : levels_) {
      std::uint64_t& word = level[i / 64];
      word &= ~(std::uint64_t{1} << (i % 64));
      if (word != 0) return;
      i /= 64;
    }
  }
  // The smallest member; kNoIndex when empty.
  std::uint32_t first() const {
    if (levels_.back()[0] == 0) return kNoIndex;
    std::size_t i = 0;
    for (std::size_t l = levels_.size(); l-- > 0;)
      i = 64 * i + static_cast<std::size_t>(std::countr_zero(levels_[l][i]));
    return static_cast<std::uint32_t>(i);
  }

 private:
  std::vector<std::vector<std::uint64_t>> levels_;  // [0]: one bit per vertex
};

// Collapse entries whose cost is not yet known, bucketed by their removed vertex. A cost is
// never below +0, so such an entry can come out no earlier than (0, removed, kept) would: it is
// costed only once everything else comes after that, and most entries go stale before then
// and are dropped uncosted. A bucket holds only entries made since its vertex last changed
// (the owner empties it whenever that happens), so an entry records just its kept vertex and
// that vertex's version.
class UncostedEntries {
 public:
  // Room for `entries` entries, so that the first ones are not copied as the pool grows.
  void reserve(std::size_t entries) { reserve_fresh(nodes_, entries); }

  void reset(std::size_t vertex_count) {
    heads_.assign(vertex_count, kNoIndex);
    members_.reset(vertex_count);
    nodes_.clear();
    free_ = kNoIndex;
  }
  void push(std::uint32_t removed, std::uint32_t kept, std::uint32_t kept_version) {
    std::uint32_t node = free_;
    if (node != kNoIndex) {
      free_ = nodes_[node].next;
    } else {
      TESSIVAR_CHECK(nodes_.size() < kNoIndex, "too many collapse entries");
      node = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
    }
    nodes_[node] = {kept, kept_version, heads_[removed]};
    if (heads_[removed] == kNoIndex) members_.insert(removed);
    heads_[removed] = node;
  }
  // What push(entry(s, i)...) for every source s in order and i below its count would leave,
  // with the entries made on the pool: starts[s] is the number of entries of the sources before
  // s (starts.back() the total), and entries(s, emit) calls emit(removed, kept, kept_version)
  // for each of s's entries in order. The nodes take the pushes' numbers and are linked in
  // their order in one pass. REQUIRES: no entries yet.
  template <class Entries>
  void fill(std::span<const std::uint32_t> starts, Entries entries) {
    TESSIVAR_CHECK(nodes_.empty() && free_ == kNoIndex, "the entries are not empty");
    TESSIVAR_CHECK(starts.back() < kNoIndex, "too many collapse entries");
    reserve_fresh(nodes_, starts.back());
    nodes_.resize(starts.back());
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, starts.size() - 1), [&](const auto& range) {
          for (std::size_t s = range.begin(); s != range.end(); ++s) {
            std::uint32_t at = starts[s];
            // The removed vertex waits in next until the nodes are linked.
            entries(s, [&](std::uint32_t removed, std::uint32_t kept, std::uint32_t version) {
              TESSIVAR_CHECK(at < starts[s + 1], "more entries than counted");
              nodes_[at++] = {kept, version, removed};
            });
            TESSIVAR_CHECK(at == starts[s + 1], "fewer entries than counted");
          }
        });
    for (std::uint32_t node = 0; node < nodes_.size(); ++node) {
      const std::uint32_t removed = nodes_[node].next;
      nodes_[node].next = heads_[removed];
      if (heads_[removed] == kNoIndex) members_.insert(removed);
      heads_[removed] = node;
    }
  }
  // Drops every entry of v's bucket.
  void clear(std::uint32_t v) {
    if (heads_[v] == kNoIndex) return;
    std::uint32_t last = heads_[v];
    while (nodes_[last].next != kNoIndex) last = nodes_[last].next;
    nodes_[last].next = free_;
    free_ = heads_[v];
    heads_[v] = kNoIndex;
    members_.erase(v);
  }

  // The first live entry as (removed, kept): the smallest removed vertex, then the smallest
  // kept one; entries whose kept vertex changed (versions) are dropped on the way. Nothing
  // when no live entry is left. The entry stays until take().
  std::optional<VertexPair> peek(std::span<const std::uint32_t> versions) {
    for (std::uint32_t r = members_.first(); r != kNoIndex; r = members_.first()) {
      best_ = nullptr;
      for (std::uint32_t* link = &heads_[r]; *link != kNoIndex;) {
        Node& node = nodes_[*link];
        if (versions[node.kept] != node.kept_version) {
          const std::uint32_t dead = *link;
          *link = node.next;
          nodes_[dead].next = free_;
          free_ = dead;
          continue;
        }
        if (!best_ || node.kept < nodes_[*best_].kept) best_ = link;
        link = &node.next;
      }
      if (best_) {
        removed_ = r;
        return VertexPair{r, nodes_[*best_].kept};
      }
      members_.erase(r);
    }
    return std::nullopt;
  }
  // Takes out what peek gave. REQUIRES: nothing changed since.
  void take() {
    const std::uint32_t node = *best_;
    *best_ = nodes_[node].next;
    nodes_[node].next = free_;
    free_ = node;
    if (heads_[removed_] == kNoIndex) members_.erase(removed_);
  }

  // Calls f(removed, kept, kept_version) for every entry, then drops them all.
  template <class F>
  void drain(F f) {
    for (std::uint32_t r = members_.first(); r != kNoIndex; r = members_.first()) {
      for (std::uint32_t node = heads_[r]; node != kNoIndex; node = nodes_[node].next)
        f(r, nodes_[node].kept, nodes_[node].kept_version);
      clear(r);
    }
  }

 private:
  struct Node {
    std::uint32_t kept = kNoIndex;
    std::uint32_t kept_version = 0;
    std::uint32_t next = kNoIndex;  // the bucket's next node, or the free list's
  };
  std::vector<std::uint32_t> heads_;  // per removed vertex, its first node
  std::vector<Node> nodes_;
  std::uint32_t free_ = kNoIndex;
  VertexBits members_;             // the vertices whose bucket is not empty
  std::uint32_t* best_ = nullptr;  // peek's link to its entry
  std::uint32_t removed_ = kNoIndex;
};

// The minimum of q, −A⁻¹ b by Cramer's rule, when A is far enough from singular.
std::optional<Vector3> quadric_minimum(const Quadric& q) {
  const double c00 = q.a_yy * q.a_zz - q.a_yz * q.a_yz;
  const double c01 = q.a_xz * q.a_yz - q.a_xy * q.a_zz;
  const double c02 = q.a_xy * q.a_yz - q.a_yy * q.a_xz;
  const double c11 = q.a_xx * q.a_zz - q.a_xz * q.a_xz;
  const double c12 = q.a_xy * q.a_xz - q.a_xx * q.a_yz;
  const double c22 = q.a_xx * q.a_yy - q.a_xy * q.a_xy;
  const double det = q.a_xx * c00 + q.a_xy * c01 + q.a_xz * c02;
  const double trace = q.a_xx + q.a_yy + q.a_zz;
  // Flat and cylindrical patches have (nearly) singular quadrics: a whole line or plane of
  // minima, of which the formula would pick an arbitrary one.
  if (!(std::abs(det) > kSingularRatio * trace * trace * trace)) return std::nullopt;
  return Vector3{-(c00 * q.b_x + c01 * q.b_y + c02 * q.b_z) / det,
                 -(c01 * q.b_x + c11 * q.b_y + c12 * q.b_z) / det,
                 -(c02 * q.b_x + c12 * q.b_y + c22 * q.b_z) / det};
}

// collapse_candidate with the ends' hard-line membership given.
CollapseCandidate candidate_for(const DynamicMesh& mesh, std::span<const Quadric> quadrics,
                                std::span<const std::uint32_t> versions, std::uint32_t b,
                                std::uint32_t c, bool b_hard, bool c_hard, bool& found);

}  // namespace

Quadric Quadric::plane(const Vector3& m, const Vector3& q, double weight) {
  const double d = -dot(m, q);
  return {weight * (m.x * m.x), weight * (m.x * m.y), weight * (m.x * m.z),
          weight * (m.y * m.y), weight * (m.y * m.z), weight * (m.z * m.z),
          weight * (d * m.x),   weight * (d * m.y),   weight * (d * m.z),
          weight * (d * d)};
}

Vector3 best_collapse_point(const Vector3& first, std::span<const Vector3> further,
                            const Quadric& q) {
  Vector3 best = first;
  double best_error = q.error(first);
  for (const Vector3& p : further) {
    const double e = q.error(p);
    if (e < best_error) {
      best = p;
      best_error = e;
    }
  }
  return best;
}

std::optional<CollapseCandidate> collapse_candidate(const DynamicMesh& mesh,
                                                    std::span<const Quadric> quadrics,
                                                    std::span<const std::uint32_t> versions,
                                                    std::uint32_t b, std::uint32_t c) {
  TESSIVAR_CHECK(b < quadrics.size() && c < quadrics.size() && b < versions.size() &&
                     c < versions.size() && b < mesh.vertex_count() && c < mesh.vertex_count(),
                 "a vertex number is out of range");
  bool found = false;
  const CollapseCandidate candidate = candidate_for(mesh, quadrics, versions, b, c,
                                                    mesh.has_hard_neighbour(b),
                                                    mesh.has_hard_neighbour(c), found);
  if (!found) return std::nullopt;
  return candidate;
}

namespace {

CollapseCandidate candidate_for(const DynamicMesh& mesh, std::span<const Quadric> quadrics,
                                std::span<const std::uint32_t> versions, std::uint32_t b,
                                std::uint32_t c, bool b_hard, bool c_hard, bool& found) {
  found = false;
  const Quadric q = quadrics[b] + quadrics[c];
  const Vector3& pb = mesh.positions[b];
  const Vector3& pc = mesh.positions[c];
  std::uint32_t removed = b;
  std::uint32_t kept = c;
  Vector3 position;
  if (b_hard && c_hard) {
    if (!mesh.hard_edges.contains(b, c)) return {};
    if (mesh.corners[b]) std::swap(removed, kept);
    position = mesh.positions[kept];
  } else if (b_hard || c_hard) {
    if (b_hard) std::swap(removed, kept);
    position = mesh.positions[kept];
  } else {
    const Vector3 mid = (pb + pc) * 0.5;
    std::array<Vector3, 3> further = {pb, pc, mid};
    const std::optional<Vector3> optimum = quadric_minimum(q);
    if (optimum && squared_norm(*optimum - mid) <= squared_norm(pb - pc)) {
      position = best_collapse_point(*optimum, further, q);
    } else {
      position = best_collapse_point(pb, std::span<const Vector3>(further).subspan(1), q);
    }
  }
  const double cost = q.error(position);
  found = true;
  return CollapseCandidate{.cost = cost < 0.0 ? 0.0 : cost,
                           .position = position,
                           .removed_version = versions[removed],
                           .kept_version = versions[kept],
                           .removed = removed,
                           .kept = kept};
}

}  // namespace

namespace {

// The state of one decimation between stops: the quadrics, versions and hard-line flags of
// the vertices and the queue. Going on from one count to a lower one does exactly what a
// single run to the lower count does, as the stop only comes between two pops.
class Decimator {
 public:
  explicit Decimator(DynamicMesh& mesh);

  // Collapses until the mesh has at most count live triangles or the queue is empty; each
  // collapse made is appended to log when one is given.
  void run(std::uint64_t count, std::vector<CollapseStep>* log);

 private:
  // A collapse to try: its entry and the position it gives the kept vertex.
  struct Next {
    QueueEntry entry;
    Vector3 position;
  };
  std::optional<QueueEntry> entry_for(std::uint32_t b, std::uint32_t c) const;
  // The entry of collapse_candidate(b, c) without its cost: (removed, kept), nothing when
  // there is no candidate or removed is a corner (which never collapses).
  std::optional<VertexPair> direction(std::uint32_t b, std::uint32_t c) const;
  bool current(const QueueEntry& e) const {
    return versions_[e.removed] == e.removed_version && versions_[e.kept] == e.kept_version;
  }
  // The next current entry in queue order, with its position; nothing when none is left.
  template <class Keep>
  std::optional<Next> next_collapse(Keep keep);
  // Whether the costs near v can be trusted to be +0 or more: quadric and position far from
  // overflow, so that no error is NaN.
  bool bounded(std::uint32_t v) const;
  // The neighbours of v with larger numbers, ascending: v's edges in DynamicMesh::edges.
  void larger_neighbours(std::uint32_t v, std::vector<std::uint32_t>& out) const;
  // Whether at least half of a sample of the edges' entries cost +0: every sixteenth edge in
  // DynamicMesh::edges order, with starts[v] the place of v's first edge (starts.back() the
  // count).
  bool mostly_flat(std::span<const std::uint32_t> starts) const;
  // Costs every live uncosted entry into the queue, and from then on every entry when made.
  template <class Keep>
  void cost_all(Keep keep);

  // Frees what ::operator new gave: the quadrics are made in place by the pool.
  struct FreeRoom {
    void operator()(Quadric* p) const { ::operator delete(p); }
  };

  DynamicMesh& mesh_;
  // One per vertex. The room is taken uninitialised and each quadric is made by the parallel
  // loop that sums it, so that the pages of the decimation's largest array are first touched
  // on the pool rather than zeroed by one thread beforehand.
  std::unique_ptr<Quadric[], FreeRoom> quadrics_room_;
  std::span<Quadric> quadrics_;
  std::vector<std::uint32_t> versions_;
  std::vector<std::uint8_t> on_line_;
  std::vector<std::uint8_t> hard_end_;  // 1 where some pair of the mesh's hard edges ends
  CollapseQueue queue_;
  UncostedEntries uncosted_;
  bool defer_costs_ = true;        // entries wait uncosted; false once some cost could be NaN
  std::size_t swept_size_ = 1024;  // the heap's size after its last sweep, at least 1024
  std::vector<std::uint32_t> around_;
};

Decimator::Decimator(DynamicMesh& mesh)
    : mesh_(mesh),
      quadrics_room_(static_cast<Quadric*>(::operator new(mesh.vertex_count() * sizeof(Quadric)))),
      quadrics_(quadrics_room_.get(), mesh.vertex_count()),
      versions_(mesh.vertex_count(), 0),
      on_line_(mesh.vertex_count(), 0) {
  const std::size_t n = mesh.vertex_count();
  advise_large_pages(quadrics_.data(), quadrics_.size_bytes());
  // Only an end of a hard pair can lie on a hard edge.
  hard_end_.assign(n, 0);
  mesh.hard_edges.for_each(
      [&](std::uint32_t a, std::uint32_t b) { hard_end_[a] = hard_end_[b] = 1; });
  // Each vertex sums its own planes, on the pool: its triangles in index order and, within a
  // triangle, the face plane before the planes of its hard edges, which is the order of a
  // single pass over the triangles.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const auto& range) {
    std::vector<std::uint32_t> around;
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const auto v = static_cast<std::uint32_t>(i);
      const std::span<const std::uint32_t> list = mesh.vertex_triangles[v];
      around.assign(list.begin(), list.end());
      std::sort(around.begin(), around.end());  // edits may have reordered the list
      around.erase(std::unique(around.begin(), around.end()), around.end());
      Quadric& q = *::new (static_cast<void*>(&quadrics_[v])) Quadric{};
      for (const std::uint32_t at : around) {
        const Triangle& t = mesh.triangles[at];
        const Vector3 area_vector = mesh.area_vector(t[0], t[1], t[2]);
        const double area = norm(area_vector);
        const double inverse = 1.0 / area;
        if (!(std::isfinite(inverse) && inverse > 0.0)) continue;
        const Vector3 normal = divided(area_vector, area);
        const Quadric face = Quadric::plane(normal, mesh.positions[t[0]], area);
        for (const std::uint32_t x : t)
          if (x == v) q += face;
        if (!hard_end_[v]) continue;
        // A hard edge is held by the plane through it perpendicular to the triangle.
        for (int k = 0; k < 3; ++k) {
          const std::uint32_t from = t[k];
          const std::uint32_t to = t[(k + 1) % 3];
          if ((from != v && to != v) || !mesh.hard_edges.contains(from, to)) continue;
          const Vector3 m = normalized(cross(mesh.positions[to] - mesh.positions[from], normal));
          if (m == Vector3{}) continue;
          const Quadric edge = Quadric::plane(m, mesh.positions[from], kHardPlaneWeight * area);
          if (from == v) q += edge;
          if (to == v) q += edge;
        }
      }
    }
  });

  // Whether each vertex has a hard neighbour: both ends of a hard pair that is an edge of the
  // mesh. A collapse can change that only for the kept vertex (the removed one's hard edges
  // move to it), so one look-up per collapse keeps it.
  mesh.hard_edges.for_each([&](std::uint32_t a, std::uint32_t b) {
    if (a != b && mesh.has_edge(a, b)) on_line_[a] = on_line_[b] = 1;
  });

  uncosted_.reset(n);
  for (std::uint32_t v = 0; v < n && defer_costs_; ++v) defer_costs_ = bounded(v);
  around_.reserve(32);
  // The edges as DynamicMesh::edges lists them, counted vertex by vertex on the pool: starts[v]
  // is the place of v's first edge (to a larger neighbour) in that list. A list of every edge
  // would be a large array first touched by one thread.
  // waiting[v] likewise counts the uncosted entries that v's edges would make.
  std::vector<std::uint32_t> starts(n + 1, 0);
  std::vector<std::uint32_t> waiting(n + 1, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const auto& range) {
    std::vector<std::uint32_t> larger;
    for (std::size_t v = range.begin(); v != range.end(); ++v) {
      larger_neighbours(static_cast<std::uint32_t>(v), larger);
      starts[v + 1] = static_cast<std::uint32_t>(larger.size());
      waiting[v + 1] = static_cast<std::uint32_t>(
          std::count_if(larger.begin(), larger.end(), [&](std::uint32_t x) {
            return direction(static_cast<std::uint32_t>(v), x).has_value();
          }));
    }
  });
  for (std::size_t v = 0; v < n; ++v) {
    starts[v + 1] += starts[v];
    waiting[v + 1] += waiting[v];
  }
  if (defer_costs_ && mostly_flat(starts)) {
    // On a finely cut surface most first entries cost +0 and go stale before they come out:
    // they all wait uncosted, in any order, as a bucket gives its least kept vertex first.
    uncosted_.reserve(starts[n]);
    uncosted_.fill(waiting, [&](std::size_t v, const auto& emit) {
      thread_local std::vector<std::uint32_t> larger;
      larger_neighbours(static_cast<std::uint32_t>(v), larger);
      for (const std::uint32_t x : larger)
        if (const std::optional<VertexPair> pair = direction(static_cast<std::uint32_t>(v), x))
          emit((*pair)[0], (*pair)[1], versions_[(*pair)[1]]);
    });
    return;
  }
  const std::vector<VertexPair> edges = mesh.edges();
  // Else the first entries only read the mesh, so they are made on the pool, each in its
  // edge's place, then packed in edge order.
  // Every entry is written before it is read: the room is not zeroed first.
  const std::unique_ptr<QueueEntry[]> first =
      std::make_unique_for_overwrite<QueueEntry[]>(edges.size());
  std::vector<std::uint8_t> has(edges.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, edges.size()), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i)
      if (const std::optional<QueueEntry> entry = entry_for(edges[i][0], edges[i][1])) {
        first[i] = *entry;
        has[i] = 1;
      }
  });
  if (defer_costs_) {
    // Those of cost +0 wait with the uncosted ones: they come out in the same order there, as
    // nothing comes before them, and need no sort.
    for (std::size_t i = 0; i < edges.size(); ++i)
      if (has[i] && first[i].key == 0) {
        uncosted_.push(first[i].removed, first[i].kept, first[i].kept_version);
        has[i] = 0;
      }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (has[i]) first[kept++] = first[i];
  queue_.set_first({first.get(), kept}, n);
}

void Decimator::larger_neighbours(std::uint32_t v, std::vector<std::uint32_t>& out) const {
  out.clear();
  for (const std::uint32_t t : mesh_.vertex_triangles[v])
    for (const std::uint32_t x : mesh_.triangles[t])
      if (x > v) out.push_back(x);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool Decimator::mostly_flat(std::span<const std::uint32_t> starts) const {
  // Every sixteenth edge of the list, found through its vertex.
  constexpr std::size_t kStride = 16;
  const std::size_t samples = (std::size_t{starts.back()} + kStride - 1) / kStride;
  const std::size_t flat = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, starts.size() - 1), std::size_t{0},
      [&](const tbb::blocked_range<std::size_t>& range, std::size_t count) {
        std::vector<std::uint32_t> larger;
        for (std::size_t v = range.begin(); v != range.end(); ++v) {
          const std::size_t first = starts[v], last = starts[v + 1];
          if ((first + kStride - 1) / kStride * kStride >= last) continue;  // no sample here
          larger_neighbours(static_cast<std::uint32_t>(v), larger);
          for (std::size_t i = first; i < last; ++i) {
            if (i % kStride != 0) continue;
            const std::optional<QueueEntry> entry =
                entry_for(static_cast<std::uint32_t>(v), larger[i - first]);
            if (entry && entry->key == 0) ++count;
          }
        }
        return count;
      },
      std::plus<>());
  return 2 * flat >= samples && samples > 0;
}

bool Decimator::bounded(std::uint32_t v) const {
  // Positions up to 1e30 and coefficients up to 1e200 keep every product of an error, and of
  // the errors at points within an edge of a midpoint, far below overflow.
  constexpr double kMostPosition = 1e30;
  constexpr double kMostCoefficient = 1e200;
  const Vector3& p = mesh_.positions[v];
  const Quadric& q = quadrics_[v];
  const auto within = [](double x, double most) { return std::abs(x) <= most; };
  return within(p.x, kMostPosition) && within(p.y, kMostPosition) && within(p.z, kMostPosition) &&
         std::ranges::all_of(
             std::array{q.a_xx, q.a_xy, q.a_xz, q.a_yy, q.a_yz, q.a_zz, q.b_x, q.b_y, q.b_z, q.c},
             [&](double x) { return within(x, kMostCoefficient); });
}

std::optional<VertexPair> Decimator::direction(std::uint32_t b, std::uint32_t c) const {
  std::uint32_t removed = b;
  if (on_line_[b] && on_line_[c]) {
    if (!mesh_.hard_edges.contains(b, c)) return std::nullopt;
    if (mesh_.corners[b]) removed = c;
  } else if (on_line_[b]) {
    removed = c;
  }
  if (mesh_.corners[removed]) return std::nullopt;
  return removed == b ? VertexPair{b, c} : VertexPair{c, b};
}

template <class Keep>
std::optional<Decimator::Next> Decimator::next_collapse(Keep keep) {
  bool found = false;
  while (true) {
    const std::optional<VertexPair> waiting =
        defer_costs_ ? uncosted_.peek(versions_) : std::nullopt;
    const QueueEntry* costed = queue_.peek(keep);
    if (waiting &&
        (!costed || comes_first(QueueEntry{0, (*waiting)[0], (*waiting)[1], 0, 0}, *costed))) {
      // Asked in (removed, kept) order the candidate is the one made at the entry's time:
      // both vertices are as they were then, and the ends' order changes neither the summed
      // quadric nor, with removed first, the direction.
      uncosted_.take();
      const auto [removed, kept] = *waiting;
      // The collapse test walks both lists when the cost comes out +0.
      mesh_.vertex_triangles.prefetch(removed);
      mesh_.vertex_triangles.prefetch(kept);
      const CollapseCandidate candidate = candidate_for(mesh_, quadrics_, versions_, removed, kept,
                                                        on_line_[removed], on_line_[kept], found);
      if (!found || candidate.removed != removed) continue;
      const QueueEntry entry{total_order_key(candidate.cost), removed, kept, versions_[removed],
                             versions_[kept]};
      // A cost of +0 is the least there is: nothing can come before the entry.
      if (entry.key == 0) return Next{entry, candidate.position};
      queue_.push(entry, keep);
      continue;
    }
    if (!costed) return std::nullopt;
    const QueueEntry top = queue_.take(costed);
    if (!current(top)) continue;
    // Asked the other way round, the candidate only differs when both ends are corners, and
    // then no collapse is allowed. An edge that is gone fails the collapse test.
    const CollapseCandidate again =
        candidate_for(mesh_, quadrics_, versions_, top.removed, top.kept, on_line_[top.removed],
                      on_line_[top.kept], found);
    if (!found || again.removed != top.removed) continue;
    return Next{top, again.position};
  }
}

template <class Keep>
void Decimator::cost_all(Keep keep) {
  defer_costs_ = false;
  uncosted_.drain([&](std::uint32_t removed, std::uint32_t kept, std::uint32_t kept_version) {
    if (versions_[kept] != kept_version) return;
    if (const std::optional<QueueEntry> entry = entry_for(removed, kept))
      if (entry->removed == removed) queue_.push(*entry, keep);
  });
}

std::optional<QueueEntry> Decimator::entry_for(std::uint32_t b, std::uint32_t c) const {
  bool found = false;
  const CollapseCandidate candidate =
      candidate_for(mesh_, quadrics_, versions_, b, c, on_line_[b], on_line_[c], found);
  if (!found) return std::nullopt;
  return QueueEntry{total_order_key(candidate.cost), candidate.removed, candidate.kept,
                    candidate.removed_version, candidate.kept_version};
}

// Entries are never updated in place: version stamps and an edge check make stale ones drop
// out when they reach the top. The removed vertex's version is raised too, so that its entries
// fail the version check; they would fail the edge check anyway, as a removed vertex has no
// triangles. Whenever the heap has doubled since it was last swept, the entries the version
// check would skip are swept out of it (the pile is swept on its own), so that the queue does
// not fill up with dead entries.
void Decimator::run(std::uint64_t count, std::vector<CollapseStep>* log) {
  const bool any_hard = !mesh_.hard_edges.empty();
  const auto keep = [this](const QueueEntry& e) { return current(e); };
  while (mesh_.live_triangles > count) {
    const std::optional<Next> next = next_collapse(keep);
    if (!next) break;
    const std::uint32_t removed = next->entry.removed;
    const std::uint32_t kept = next->entry.kept;
    if (!mesh_.collapse_if_allowed(removed, kept, next->position, around_)) continue;
    if (log) log->push_back({next->position, removed, kept});
    quadrics_[kept] += quadrics_[removed];
    ++versions_[kept];
    ++versions_[removed];
    // Only a vertex in some hard pair can have a hard neighbour; the collapse may have given
    // kept some of the removed vertex's pairs.
    if (any_hard && (hard_end_[kept] |= hard_end_[removed]))
      on_line_[kept] = std::any_of(around_.begin(), around_.end(), [&](std::uint32_t x) {
        return mesh_.hard_edges.contains(kept, x);
      });
    if (defer_costs_) {
      // The two vertices' buckets hold only stale entries now.
      uncosted_.clear(kept);
      uncosted_.clear(removed);
      if (!bounded(kept)) cost_all(keep);
    }
    for (const std::uint32_t x : around_) {
      if (defer_costs_) {
        if (const std::optional<VertexPair> pair = direction(kept, x))
          uncosted_.push((*pair)[0], (*pair)[1], versions_[(*pair)[1]]);
      } else if (const std::optional<QueueEntry> entry = entry_for(kept, x)) {
        queue_.push(*entry, keep);
      }
    }
    if (queue_.heap_size() > 2 * swept_size_) {
      queue_.filter(keep, false);
      swept_size_ = std::max<std::size_t>(queue_.heap_size(), 1024);
    }
  }
  // Between stops only the few entries of the decimated mesh's edges are alive.
  queue_.filter(keep, true);
  swept_size_ = std::max<std::size_t>(queue_.heap_size(), 1024);
}

}  // namespace

void decimate_to_count(DynamicMesh& mesh, std::uint64_t count) {
  if (mesh.live_triangles <= count) return;
  Decimator(mesh).run(count, nullptr);
}

struct Decimation::Progress {
  explicit Progress(DynamicMesh start) : mesh(std::move(start)), decimator(mesh) {}
  DynamicMesh mesh;  // where the decimation stands
  Decimator decimator;
};

Decimation::Decimation(const TriMesh& mesh, std::span<const VertexPair> hard)
    : mesh_(mesh), hard_(hard) {}
Decimation::~Decimation() = default;

DynamicMesh Decimation::mesh_at(std::uint64_t count,
                                const std::function<void()>& before_collapses) {
  if (!progress_) {
    DynamicMesh start = DynamicMesh::from_tri_mesh(mesh_, hard_);
    start_triangles_ = start.live_triangles;
    if (start_triangles_ <= count) return live_part(start);
    progress_ = std::make_unique<Progress>(std::move(start));
    // Each collapse removes a vertex: room for them all is taken at once, where growing the
    // log would copy it into fresh memory again and again.
    reserve_fresh(log_, progress_->mesh.vertex_count());
  }
  if (start_triangles_ <= count) return live_part(DynamicMesh::from_tri_mesh(mesh_, hard_));
  if (progress_->mesh.live_triangles > count) {
    if (before_collapses) before_collapses();
    progress_->decimator.run(count, &log_);
    last_count_ = count;
    return live_part(progress_->mesh);
  }
  // A run stops at the first collapse that reaches its count, so where the last one stopped
  // is also where any count from there up to the one it ran to would stop.
  if (count <= last_count_) return live_part(progress_->mesh);
  // Stopped below count: the same collapses in the same order, without the queue.
  DynamicMesh mesh = DynamicMesh::from_tri_mesh(mesh_, hard_);
  for (const CollapseStep& step : log_) {
    if (mesh.live_triangles <= count) break;
    mesh.collapse(step.removed, step.kept, step.position);
  }
  return live_part(mesh);
}

}  // namespace tessivar
