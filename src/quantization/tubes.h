// Tubes: closed loops of rectangle patches that a line crossing opposite sides runs through,
// with the loop's shift and length as linear expressions in the arc lengths, the nodes that
// bound the line (its ring) and, on request, the conditions that keep the line away from the
// ends of the arcs it crosses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/terms.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

// Term lists over arcs: Term::index is the arc. The normal form of merge_terms.
Terms normalize_terms(Terms terms);

// A pair (x, y) of term lists turned by q quarter turns: 1 gives (−y, x), 2 (−x, −y), 3 (y, −x).
std::pair<Terms, Terms> rotate_terms(std::uint32_t q, const std::pair<Terms, Terms>& xy);

// Value of a term list at per-arc lengths.
// REQUIRES: every arc below lengths.size().
double terms_value(const Terms& terms, std::span<const double> lengths);

struct PatchEntry {
  std::uint32_t half_arc = 0;
  std::uint64_t side = 0;  // 0 … 3; side s runs along (1, 0), (0, 1), (−1, 0), (0, −1)

  bool operator==(const PatchEntry&) const = default;
};

// One rectangle's boundary in its own frame for one length vector, starting at the first
// entry of side 0 and going once round.
struct PatchFrame {
  std::vector<PatchEntry> entries;
  std::vector<std::array<double, 2>> corners;         // start corner of every entry
  std::vector<std::pair<Terms, Terms>> corner_terms;  // the same as (x, y) expressions
  std::array<std::uint64_t, 4> side_starts{};         // first entry of each side

  bool operator==(const PatchFrame&) const = default;
};

// Per patch, its frame, or none for a patch without side numbers.
// REQUIRES: a length for every arc.
std::vector<std::optional<PatchFrame>> patch_frames(const TMesh& layout,
                                                    std::span<const double> lengths);

// Given a side's length, where along it the walks start.
using TubeOffsets = std::function<std::vector<double>(double side_length)>;

// k + 0.5 for k below the side length rounded half away from zero (none when that is not
// positive).
std::vector<double> whole_cell_offsets(double side_length);

// Each share times the side length, in order.
TubeOffsets scaled_offsets(std::vector<double> shares);

struct TubeCrossing {
  std::uint64_t patch = 0;
  std::uint64_t next_patch = 0;
  std::uint32_t exit_half_arc = 0;
  double offset = 0.0;  // from the start of the exit half-arc, at the search's lengths

  bool operator==(const TubeCrossing&) const = default;
};

// Met by whole lengths x when value(expression, x) + constant ≥ 0.
struct CrossingBound {
  Terms expression;
  double constant = 0.0;

  bool operator==(const CrossingBound&) const = default;
};

// Paths to the nodes ahead of the line (node minus line) and behind it (line minus node).
struct Ring {
  std::vector<Terms> ahead;
  std::vector<Terms> behind;

  bool operator==(const Ring&) const = default;
};

struct Tube {
  Terms shift;   // the loop's translation along the start side's direction
  Terms around;  // and along the walk
  std::vector<TubeCrossing> crossings;
  Ring ring;
  double walked = 0.0;  // sum over crossed patches of the side after the entry side
  std::uint64_t start_patch = 0;
  std::uint64_t start_side = 0;
  double start_offset = 0.0;
  std::vector<CrossingBound> bounds;  // two per crossing when asked for

  bool operator==(const Tube&) const = default;
};

// The loops of a tube search before their rings are built. Callers that drop most loops on
// their shift and length alone build the rings, the costly part, of the loops they keep.
class TubeLoops {
 public:
  struct State;

  explicit TubeLoops(std::unique_ptr<State> state);
  TubeLoops(TubeLoops&&) noexcept;
  TubeLoops& operator=(TubeLoops&&) noexcept;
  ~TubeLoops();

  // The loops in the order found, their rings and bounds empty.
  const std::vector<Tube>& tubes() const;

  // Copies of the chosen loops (indices into tubes(), in the order given) with their rings,
  // and bounds when asked, built on the shared pool.
  // REQUIRES: every index below tubes().size().
  std::vector<Tube> with_rings(std::span<const std::size_t> chosen, bool with_bounds) const;

 private:
  std::unique_ptr<State> state_;
};

// Every loop that closes from each rectangle side at the offsets, walked at most radius long
// and in at most 4 × patches crossings, in the order found. With `distinct`, a tube whose
// shift rounded to whole coefficients repeats an earlier one is dropped. The walks run on the
// shared pool; the result does not depend on the thread count.
// REQUIRES: a finite, non-negative length for every arc.
TubeLoops find_tube_loops(const TMesh& layout, std::vector<double> lengths,
                          const TubeOffsets& offsets, double radius, bool distinct);

// find_tube_loops with the rings (and bounds when asked) of every loop.
// REQUIRES: as find_tube_loops.
std::vector<Tube> tube_search(const TMesh& layout, std::span<const double> lengths,
                              const TubeOffsets& offsets, double radius, bool with_bounds,
                              bool distinct);

// The loops a quad mesh of whole lengths holds: distinct tubes from the middle of every cell
// of every side, walked at most max(√quads, 1) × 6 long.
// REQUIRES: a non-negative whole length for every arc.
std::vector<Tube> whole_length_tubes(const TMesh& layout, std::span<const std::int64_t> lengths,
                                     std::uint64_t quads, bool with_bounds);

// The loops of whole_length_tubes, before their rings.
TubeLoops whole_length_loops(const TMesh& layout, std::span<const std::int64_t> lengths,
                             std::uint64_t quads);

// Whole-length loop searches over one layout, kept for the ways of a quantizer call and its
// draws, which often reach the same whole lengths, often at the same time. A search is a
// function of the lengths and the quad count alone, so what the memo holds changes only the
// time taken. Safe to share between threads: threads asking for a search under way join its
// work. Holds the most recently used searches, a bounded number of them.
class WholeLoopsMemo {
 public:
  WholeLoopsMemo();
  WholeLoopsMemo(const WholeLoopsMemo&) = delete;
  WholeLoopsMemo& operator=(const WholeLoopsMemo&) = delete;
  ~WholeLoopsMemo();

  // whole_length_loops of the layout the memo serves, from the memo when it holds them.
  std::shared_ptr<const TubeLoops> find(const TMesh& layout,
                                        std::span<const std::int64_t> lengths,
                                        std::uint64_t quads);

 private:
  struct Slot;  // one search, made once
  struct Entry {
    std::vector<std::int64_t> lengths;
    std::uint64_t quads = 0;
    std::uint64_t last_use = 0;
    std::shared_ptr<Slot> slot;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t uses_ = 0;
};

// A term list as (arc, coefficient rounded half away from zero) pairs; NaN gives 0.
using ShiftKey = std::vector<std::pair<std::uint64_t, std::int64_t>>;
ShiftKey rounded_key(const Terms& terms);

struct ShiftKeyHash {
  std::size_t operator()(const ShiftKey& key) const;
};

// Keys compare exactly; the sets are only asked whether a key is new.
using ShiftKeySet = std::unordered_set<ShiftKey, ShiftKeyHash>;

// rounded_key of the terms times the sign of the first coefficient (NaN stays NaN): a loop and
// the same loop walked back have one key.
ShiftKey canonical_key(const Terms& terms);

// Where a tube is shown: the first node of the arc of its start patch's first boundary entry.
// REQUIRES: the start patch exists and has a boundary.
Vector3 tube_position(const TMesh& layout, const Tube& tube);

}  // namespace tessivar
