// The opening stages run once on a shared test mesh: the work surface, its cross field and
// the edge length the quad methods start from.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "bench/bench_meshes.h"
#include "src/config.h"
#include "src/recorder.h"
#include "src/remesher/preamble.h"

namespace tessivar::bench {

struct Opening {
  WorkSurface surface;
  CrossField field;
  double edge_length = 0.0;
};

// Default settings, corners held; ends the program when the stages fail.
inline Opening run_opening(const std::string& name, const WorkMeshBudget& budget) {
  SilentRecorder recorder;
  RemeshTotals totals;
  StageClock::time_point clock = StageClock::now();
  auto result = run_stage_preamble(read_mesh(name), default_settings(), budget, std::nullopt, true,
                                   0.0, AcuteCornerMode::CornersHeld, totals, clock, recorder);
  if (!result) {
    std::fprintf(stderr, "opening stages failed: %s\n", result.error().message().c_str());
    std::abort();
  }
  return Opening{std::move(result->surface), std::move(result->cross_field), result->edge_length};
}

}  // namespace tessivar::bench
