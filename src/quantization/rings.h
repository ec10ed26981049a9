// Judging the loops the tube search finds: whether a ring leaves room for a strip a quad wide,
// ring conditions (loops whose shift is small on the real lengths) and the slow-quality ring
// solve that asks the settings' Selector for whole lengths that close them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "src/quantization/quantizer.h"
#include "src/quantization/scale_search.h"
#include "src/quantization/tubes.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

struct RingValue {
  double value = 0.0;        // smallest ahead + smallest behind − 1; closed when ≥ 0
  std::uint64_t first = 0;   // index of the smallest ahead path (0 for none)
  std::uint64_t second = 0;  // index of the smallest behind path (0 for none)

  bool operator==(const RingValue&) const = default;
};

// An empty list counts as +∞; ties keep the earliest path and NaN values are never taken.
RingValue ring_value(const Ring& ring, std::span<const double> lengths);

// A tube whose real shift is small against its length: closed by whole lengths whose shift is
// below 0.5 in size and that meet every bound within 1e-9.
struct RingCondition {
  Terms shift;
  std::vector<CrossingBound> bounds;
  double walked = 0.0;

  bool operator==(const RingCondition&) const = default;
};

bool ring_condition_closed(const RingCondition& condition, std::span<const double> lengths);

// The question put to the Selector; equal problems get the cached answer.
struct RingProblem {
  std::optional<double> work_limit;
  std::vector<Terms> rows;  // two per rectangle, met at 0
  std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> side_lists;
  std::vector<double> targets;      // real length × scale
  std::vector<std::int64_t> start;  // the round's reference whole lengths
  std::vector<std::int64_t> lower;
  std::vector<std::int64_t> upper;
  std::vector<RingCondition> rings;
  std::chrono::nanoseconds time_limit{0};
  double tolerance = 0.0;  // largest mean |whole − target|
  std::uint64_t wanted_quads = 0;
  std::uint64_t allowed = 0;  // largest |quads − wanted|

  bool operator==(const RingProblem&) const = default;
};

struct RingRound {
  std::vector<std::int64_t> lengths;
  std::vector<std::int64_t> lower;  // the clamps at the end of the round
  std::uint64_t closed = 0;         // ring conditions the lengths close

  bool operator==(const RingRound&) const = default;
};

// What the calls of one ring solve share for finding ring conditions.
struct RingContext {
  const TMesh& layout;
  double scale = 1.0;
  std::span<const double> real_lengths;
  std::set<ShiftKey> keys;  // canonical keys of the shifts seen
};

// Appends the ring conditions found on the whole lengths whose key is new: distinct tubes at
// whole cell offsets within max(√quads, 1) × 6, kept when |real shift × scale| ≤ 0.12 × walked.
// REQUIRES: a length for every arc.
void new_ring_conditions(RingContext& context, std::vector<RingCondition>& conditions,
                         std::span<const std::int64_t> lengths);

struct RingJudgement {
  bool accepted = false;
  double deviation = 0.0;  // Σ |x − target|
};

// Accepts lengths of the right count that meet the rows, stay within lower and upper, keep
// the summed deviation within n × tolerance + 1e-9 and the quad total within allowed.
RingJudgement judge_ring_candidate(const RingProblem& problem,
                                   std::span<const std::int64_t> lengths);

// Three rounds of asking the Selector for lengths that close more ring conditions, each round
// tried until its lengths pass the lattice check or six tries are made. One line per try goes
// to the slow log.
// REQUIRES: real lengths, start lengths and lower bounds for every arc.
std::vector<RingRound> solve_rings(const TMesh& layout, std::span<const double> real_lengths,
                                   const ScaledLengths& start, std::uint64_t wanted_quads,
                                   double tolerance, std::uint64_t allowed, const SlowQuality& slow,
                                   bool merge_singularities);

}  // namespace tessivar
