/*
 * Gives callers without a progress object a plain way into the quantizer, and formats the
 * process-wide counters of spared work as one line.
 */
#include "src/quantization/quantizer.h"

#include <fmt/format.h>

namespace tessivar {

Result<QuantizationResult> Quantizer::quantize(const TMesh& layout,
                                               const QuantizationRequest& request) const {
  NeverStoppingProgress progress;
  return quantize_with_progress(layout, request, progress);
}

std::string spared_work_line() {
  // The counters are loaded one by one, so the four numbers may not share one moment.
  return fmt::format(
      "spared so far: {} quad meshes built, {} aimed walks judged, {} turns aimed at; {} strips "
      "held never closed",
      spared_mesh_builds.load(std::memory_order_relaxed),
      spared_aimed_judgements.load(std::memory_order_relaxed),
      spared_turn_aims.load(std::memory_order_relaxed),
      strips_held_never_closed.load(std::memory_order_relaxed));
}

}  // namespace tessivar
