// The tuning switches of the quad-layout chain's quantization: environment variables read
// anew at every quantization stage and handed to the quantizer in its request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/error.h"

namespace tessivar {

// Fields in the order of their variables' table; each flag says what the unset variable
// means, and setting the variable to anything (even the empty text) turns it round.
struct TuningSwitches {
  std::optional<std::uint64_t> extra_draws;  // TESSIVAR_EXTRA_DRAWS
  std::optional<std::string> export_turns;   // TESSIVAR_EXPORT_TURNS: the dump directory
  std::optional<std::string> lengths;        // TESSIVAR_LENGTHS: replayed whole lengths
  std::optional<std::string> aimed;          // TESSIVAR_AIMED: replayed aimed turns
  std::optional<std::vector<std::uint64_t>> close_ways;  // TESSIVAR_CLOSE_WAYS, each 0 to 7
  std::uint64_t jitter_seed = 0;                         // TESSIVAR_JITTER_SEED
  double active_set_floor = 0.0;                         // TESSIVAR_ACTIVE_SET_FLOOR, in [0, 1]
  bool cut_rounds = true;                                // TESSIVAR_NO_CUT_ROUNDS
  bool aimed_repair = true;                              // TESSIVAR_NO_AIMED_REPAIR
  bool corridors = false;                                // TESSIVAR_CORRIDORS
  bool active_set = true;                                // TESSIVAR_NO_ACTIVE_SET
  bool deviation_cap = true;                             // TESSIVAR_NO_DEVIATION_CAP
  bool deviation_floor = true;                           // TESSIVAR_NO_DEVIATION_FLOOR
  bool fold_guard = true;                                // TESSIVAR_NO_FOLD_GUARD

  bool operator==(const TuningSwitches&) const = default;
};

// Reads the switches from the environment as it is now. Text switches keep their value
// exactly (an empty one counts as unset); numbers are read after trimming white space.
// Error::InvalidParameters "{name}={raw value}: expected {form}" for the first bad number, the
// form being "a whole number", "a share from 0 to 1" or "ways from 0 to 7".
Result<TuningSwitches> read_tuning_switches();

}  // namespace tessivar
