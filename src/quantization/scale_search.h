// The scale search: whole arc lengths close to scale × real length, every rectangle balanced,
// at a scale whose quad count meets the wanted count within the tolerance and whose lattice is
// sound.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/quantization/arc_costs.h"
#include "src/quantization/evaluation.h"
#include "src/quantization/quantizer.h"
#include "src/quantization/tubes.h"
#include "src/quantization/walk.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

struct ScaledLengths {
  std::vector<std::int64_t> lengths;  // whole length per arc
  double scale = 1.0;
  std::uint64_t quads = 0;          // quad_count of the lengths
  std::vector<std::int64_t> lower;  // lower bound per arc

  bool operator==(const ScaledLengths&) const = default;
};

// The record a quantizer call keeps of its work: moves, states scanned, lattice soundness and
// whether a budget ran out, in the shape of a candidate's evaluation.
using RunSummary = LengthsEvaluation;

// From the reference (or from zero lengths at scale 1), walk searches at halving steps lower
// the cost model; separation rounds raise to 1 the lower bound of every arc the lattice check
// blames and search again. Between scales the scale follows the square root of the quad ratio
// until the wanted count is bracketed, then bisects. One scale without a wanted count. Adds its
// moves and states to the summary and sets its lattice-sound and work-exhausted flags; a spent
// budget returns the best result so far.
// REQUIRES: a real length and a crossing list (or none) for every arc; graph built from the
// layout's side table.
ScaledLengths search_scale(const TubeQuantizerLimits& limits, const TMesh& layout,
                           const WalkGraph& graph,
                           std::span<const std::vector<ArcCrossing>> crossings,
                           std::span<const double> real_lengths, const QuantizationRequest& request,
                           RunSummary& summary,
                           const std::optional<ScaledLengths>& reference = std::nullopt);

// The exponent of the largest walk step: ⌊log2 m⌋ within 0 … 40, m the largest target and 1
// (NaN targets passed over).
int largest_step_exponent(std::span<const double> targets);

// How many of the rings are closed (ring_value ≥ 0) at the whole lengths.
std::uint64_t closed_ring_count(std::span<const Ring> rings, std::span<const std::int64_t> lengths);

// closed_ring_count of the turns' rings, read in place.
std::uint64_t closed_ring_count(std::span<const Tube> turns, std::span<const std::int64_t> lengths);

}  // namespace tessivar
