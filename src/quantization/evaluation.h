// Judgements of a complete set of whole arc lengths: the spirals measure of the quad mesh they
// stand for, and the record of one candidate that the quantizer reports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/quantization/walk.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

struct QuantizationRequest;

// Fields marked "carried" are copied from the record the caller hands in; the others are set
// by evaluate_candidate.
struct LengthsEvaluation {
  std::optional<double> quad_error;  // |quads − wanted| / wanted, with a wanted count
  std::optional<double> spirals;     // carried: the spirals measure, when it was taken
  std::uint64_t arc_count = 0;       // carried
  std::uint64_t quads = 0;
  double scale = 1.0;
  std::uint64_t zero_arcs = 0;          // arcs of whole length 0
  std::uint64_t collapsed_patches = 0;  // patches with a side-0 or side-1 total of 0
  std::uint64_t at_lower = 0;           // arcs sitting on a positive lower bound
  double deviation = 0.0;               // mean |whole − real × scale| over the whole lengths
  double most_deviation = 0.0;          // the largest of those, NaN passed over
  std::uint64_t moves = 0;              // carried
  std::uint64_t states_scanned = 0;     // carried
  std::uint64_t most_turns = 0;         // carried: most turns one way found
  std::uint64_t turns_held = 0;         // carried
  std::uint64_t turns_in_corridor = 0;  // carried
  bool sides_balanced = false;
  bool lattice_sound = true;                    // the carried flag AND the lattice test
  bool work_exhausted = false;                  // carried
  bool from_selector = false;                   // carried
  std::vector<std::uint32_t> lengths;           // low 32 bits of every whole length, in arc order
  std::vector<LengthsEvaluation> alternatives;  // left empty by evaluate_candidate

  bool operator==(const LengthsEvaluation&) const = default;
};

// The spirals measure of the quad mesh the lengths stand for: +inf when an edge of it is used
// by more than two quads or twice the same way.
// REQUIRES: a whole length for every arc.
double evaluate_lengths(const TMesh& layout, std::span<const std::int64_t> lengths);

// The record of one candidate: `record` with its carried fields, and the rest measured from the
// whole lengths (their quad count `quads`, computed by the caller) against the real lengths at
// the scale. The lattice is sound when the record says so, its check is clean with the
// request's merge_singularities, and its Euler characteristic is the layout's.
// REQUIRES: a whole length for every arc; graph built from the layout's side table.
LengthsEvaluation evaluate_candidate(const TMesh& layout, const WalkGraph& graph,
                                     std::span<const double> real_lengths,
                                     const QuantizationRequest& request, double scale,
                                     std::span<const std::int64_t> lengths, std::uint64_t quads,
                                     std::span<const std::int64_t> lower_bounds,
                                     const LengthsEvaluation& record);

}  // namespace tessivar
