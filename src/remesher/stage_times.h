// Per-stage elapsed times of a run, and the worker count.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessivar {

using StageClock = std::chrono::steady_clock;

struct StageTime {
  const char* label;  // a static text; labels repeat when a stage runs more than once
  std::chrono::nanoseconds elapsed;
};

// An ordered list of (stage label, elapsed time).
struct StageTimes {
  std::vector<StageTime> entries;

  // Appends (label, time elapsed on clock) and restarts the clock now; the append itself
  // falls into the next stage.
  static void mark(StageClock::time_point& clock, StageTimes& times, const char* label);

  // Adds the durations of other's labels to the same labels here, appending new labels in
  // order of first appearance. A sum beyond the duration range is a broken invariant.
  void join(const StageTimes& other);
};

// Whole seconds and nanoseconds below one billion of a duration.
struct SecondsAndNanos {
  std::uint64_t seconds;
  std::uint32_t nanos;
};
SecondsAndNanos split_duration(std::chrono::nanoseconds elapsed);

// The number of worker threads: TESSIVAR_THREADS read at each call (an unsigned decimal with
// an optional leading "+"; 0 counts as 1), else the available parallelism, else 1.
std::size_t thread_count();

}  // namespace tessivar
