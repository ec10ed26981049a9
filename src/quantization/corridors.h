// Turns and corridors: the eight ways of looking for turns, and the corridor search that moves
// real lengths until a way's held turns close, rounds them and widens the corridors the
// rounding opened.
#pragma once

#include <cstdint>
#include <vector>

namespace tessivar {

// The parameters of one turn pass.
struct Way {
  std::vector<double> offsets;  // shares of a side's length where the turn pass starts lines
  double most_lean = 0.05;      // largest |shift| per length walked of a held turn
  double longest = 2.0;         // longest turn, per unit of the layout's √area
};

// The ways table: bit 0 of the way picks the offsets ([0.5] or [0.2, 0.5, 0.8]), bit 1 the
// most_lean (0.05 or 0.12), bit 2 the longest (2 or 6).
// REQUIRES: way < 8.
Way way_row(std::uint64_t way);

}  // namespace tessivar
