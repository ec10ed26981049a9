// The turn pass: per way, the loops of patches that the real lengths nearly close, and among
// them the turns a way holds, handed to the cut rounds as one closing job per way.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/quantization/tubes.h"
#include "src/quantization/tuning_switches.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

// One way's work for the cut rounds.
struct ClosingJob {
  std::vector<Tube> found;  // turns short and lean enough, distinct by rounded shift
  std::vector<Tube> held;   // those shifted more than 0.05, distinct up to their direction
  std::uint64_t way = 0;
  std::vector<double> offsets;
  double most_lean = 0.0;
  double longest = 0.0;
};

struct TurnPassResult {
  std::vector<ClosingJob> jobs;  // in way order; none holds the same rounded turns as another
  std::uint64_t most_found = 0;  // largest found count of a kept job
};

// Runs the ways 0 to 7 (only those in switches.close_ways when it is given) over the arcs' own
// lengths. A way holding no turn, or the same rounded turns as an earlier job, adds no job.
// REQUIRES: a finite, non-negative length for every arc.
TurnPassResult turn_pass(const TMesh& layout, std::span<const double> lengths,
                         const TuningSwitches& switches);

}  // namespace tessivar
