// The quantization stage's outer shape: the quantizer interface, its progress object, the
// request that the quad-layout chain builds per piece, the result, the limits of the tube
// quantizer, and the process-wide counters of spared work.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/error.h"
#include "src/quantization/evaluation.h"
#include "src/quantization/selector.h"
#include "src/quantization/tuning_switches.h"
#include "src/recorder.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

// Through it the quantizer reports its steps; an answer other than success ends the
// quantization with that error.
class QuantizerProgress {
 public:
  QuantizerProgress() = default;
  QuantizerProgress(const QuantizerProgress&) = delete;
  QuantizerProgress& operator=(const QuantizerProgress&) = delete;
  virtual ~QuantizerProgress() = default;

  virtual Result<void> note(std::string_view text) = 0;   // not called by the quantizer
  virtual Result<void> stage(std::string_view text) = 0;  // "quantization {}/{}"
};

// Answers go-on to everything.
class NeverStoppingProgress final : public QuantizerProgress {
 public:
  Result<void> note(std::string_view) override { return {}; }
  Result<void> stage(std::string_view) override { return {}; }
};

// The pipeline's progress: both operations pass their text to the recorder's note, so a host's
// request to stop comes back as Error::Stopped.
class RecorderProgress final : public QuantizerProgress {
 public:
  explicit RecorderProgress(Recorder& recorder) : recorder_(recorder) {}
  Result<void> note(std::string_view text) override { return recorder_.note(text); }
  Result<void> stage(std::string_view text) override { return recorder_.note(text); }

 private:
  Recorder& recorder_;
};

// The slow-quality search's limits and judge.
struct SlowQuality {
  std::optional<double> work_limit{};  // the settings' slow_work_limit when above 0
  std::chrono::nanoseconds time_limit{0};
  std::shared_ptr<const Selector> selector{};  // shared with the settings
};

// What the chain asks of the quantizer for one piece; read, never changed.
struct QuantizationRequest {
  std::optional<std::uint64_t> wanted_quads{};  // none: the plain search's count is the target
  TuningSwitches switches{};
  std::optional<std::uint64_t> closing_work{};  // states the closing searches may scan
  std::optional<SlowQuality> slow{};            // only for quality "slow"
  double tolerance = 0.02;  // a count q is close enough to w when |q − w| ≤ tolerance × w
  bool close_loops = true;
  bool merge_singularities = false;  // handed to every lattice check
};

// The chosen lengths' evaluation, with the other kept candidates as its alternatives.
using QuantizationResult = LengthsEvaluation;

// The quantization stage object, owned by the quad-layout chain.
class Quantizer {
 public:
  Quantizer() = default;
  Quantizer(const Quantizer&) = delete;
  Quantizer& operator=(const Quantizer&) = delete;
  virtual ~Quantizer() = default;

  // The stage interface's constant first operation: does nothing.
  virtual void kind() const = 0;

  // quantize_with_progress with a progress that never stops.
  Result<QuantizationResult> quantize(const TMesh& layout,
                                      const QuantizationRequest& request) const;

  virtual Result<QuantizationResult> quantize_with_progress(const TMesh& layout,
                                                            const QuantizationRequest& request,
                                                            QuantizerProgress& progress) const = 0;
};

// The five limits of the tube quantizer, never changed once made (the cut rounds may lower
// search_states in a copy).
struct TubeQuantizerLimits {
  std::uint64_t scale_rounds = 24;               // scale-search rounds toward a wanted count
  std::uint64_t separation_rounds = 200;         // separation rounds at one scale
  std::uint64_t search_states = 1000000000;      // states one scale search may scan
  std::uint64_t closing_work_cap = 16000000000;  // cap of the extra draws' budget
  double jitter = 0.01;  // relative amplitude of the per-arc jitter of real lengths
};

// Process-wide counters of work the quantization spared, zero at load and never reset;
// incremented atomically from any thread, read with plain loads for the work line.
inline std::atomic<std::uint64_t> spared_mesh_builds{0};
inline std::atomic<std::uint64_t> spared_aimed_judgements{0};
inline std::atomic<std::uint64_t> spared_turn_aims{0};
inline std::atomic<std::uint64_t> strips_held_never_closed{0};

// "spared so far: {} quad meshes built, {} aimed walks judged, {} turns aimed at; {} strips
// held never closed" with the counters as they are now.
std::string spared_work_line();

}  // namespace tessivar
