// The tube quantizer: the quantization stage's only implementation. Its driver checks the
// input, prepares the per-call tables, runs the plain scale search, replays prepared lengths,
// keeps the candidates and hands back the chosen one with the others as alternatives.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "src/quantization/arc_costs.h"
#include "src/quantization/quantizer.h"
#include "src/quantization/tuning_switches.h"

namespace tessivar {

struct TurnPassResult;
class WholeLoopsMemo;

class TubeQuantizer final : public Quantizer {
 public:
  explicit TubeQuantizer(const TubeQuantizerLimits& limits = {}) : limits_(limits) {}

  void kind() const override {}

  // Error::InvalidMesh "the T-mesh is not a partition into rectangles" for a patch that is not
  // a rectangle, and for an arc length that is negative or not finite; then
  // Error::InvalidParameters "quantization needs a positive number of quads and tolerance" for
  // a wanted count of 0 or a tolerance that is not positive and finite; and the error of a
  // progress stage that stops the run. With close_loops the turn pass, the cut rounds, the slow
  // quality and the extra draws look for lengths that spiral less than the plain ones.
  Result<QuantizationResult> quantize_with_progress(const TMesh& layout,
                                                    const QuantizationRequest& request,
                                                    QuantizerProgress& progress) const override;

  // quantize, with the turn pass taken from `turns` (when given) instead of run again: the
  // pass depends only on the layout, its arc lengths and the ways asked, so a draw of the same
  // call can reuse it; and with the whole-length loop searches of `loops` (when given), which
  // the draws of a call share with it.
  // REQUIRES: turns made by turn_pass over this layout's arc lengths with the request's ways;
  // loops used with this layout only.
  Result<QuantizationResult> quantize_with_turns(const TMesh& layout,
                                                 const QuantizationRequest& request,
                                                 const TurnPassResult* turns,
                                                 WholeLoopsMemo* loops) const;

  const TubeQuantizerLimits& limits() const { return limits_; }

 private:
  Result<QuantizationResult> run(const TMesh& layout, const QuantizationRequest& request,
                                 QuantizerProgress& progress, const TurnPassResult* turns,
                                 WholeLoopsMemo* loops) const;

  TubeQuantizerLimits limits_;
};

std::unique_ptr<Quantizer> make_tube_quantizer();

// What every better candidate must meet, measured from the plain lengths.
struct ClosingBounds {
  std::uint64_t target = 0;  // the wanted count, else the plain count
  std::uint64_t allowed = 0;
  double most_deviation = 0.0;
  double most_off_folds = 0.0;

  bool operator==(const ClosingBounds&) const = default;
};

ClosingBounds closing_bounds(std::optional<std::uint64_t> wanted_quads, double tolerance,
                             std::uint64_t plain_quads, double plain_deviation,
                             double plain_off_folds, std::span<const FoldCrossing> folds,
                             const TuningSwitches& switches);

// Mean |L[i] − scale × jittered[i]| over the first min(|L|, |jittered|) arcs, divided by
// max(|L|, 1).
double mean_deviation(std::span<const std::int64_t> lengths, double scale,
                      std::span<const double> jittered);

// Per arc, the real length scaled by 1 + (u − 0.5) × jitter, u drawn from a SplitMix64
// seeded with seed × 1000003 + arc.
std::vector<double> jittered_lengths(std::span<const double> real_lengths, std::uint64_t seed,
                                     double jitter);

// Per patch, whether it lies on a closed, sphere-like part of the layout: its group of patches
// joined across arcs with a patch on both sides has no border arc and no arc with a patch on
// one side only, and patches − arcs + nodes of the group is 2.
std::vector<std::uint8_t> closed_group_flags(const TMesh& layout);

}  // namespace tessivar
