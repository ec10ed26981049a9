// Turns and corridors: the eight ways of looking for turns, and the corridor search that moves
// real lengths until a way's held turns close, rounds them and widens the corridors the
// rounding opened.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/quantization/arc_costs.h"
#include "src/quantization/projection.h"
#include "src/quantization/quantizer.h"
#include "src/quantization/scale_search.h"
#include "src/quantization/tubes.h"
#include "src/quantization/walk.h"
#include "src/tmesh/tmesh.h"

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

// The ring of a kept turn, taken as a corridor when the reference lengths leave it room
// (ring_value ≥ 0); open at whole lengths where its ring_value is below 0.
using Corridor = Ring;

// What the scale searches and the repair of a quantizer call share.
struct SearchContext {
  TubeQuantizerLimits limits;  // the driver's copy, search_states perhaps lowered
  const TMesh& layout;
  const WalkGraph& graph;
  std::span<const std::vector<ArcCrossing>> crossings;  // fold crossings per arc
};

// One run of the corridor search for a way: projects `real` until the held turns close (turns
// the projection cannot close are dropped one at a time), runs the scale search (from
// `reference` when given) and the repair and aim, and widens the corridors the whole lengths
// opened, at most twice. A first run reads the way's replays and writes its dumps; a follow-up
// run repairs toward the wanted count and aims at nothing. Counts its searches into `work`.
// Never fails: a projection that gives nothing keeps the lengths before it.
// REQUIRES: a length for every arc; turns over arcs of the layout; way < 8.
ScaledLengths corridor_rounds(const SearchContext& context, std::span<const double> real,
                              const QuantizationRequest& request, RunSummary& work,
                              std::span<const Tube> found, std::span<const Tube> held,
                              bool follow_up, const std::optional<ScaledLengths>& reference,
                              const Projector& base, std::span<const std::uint8_t> rest,
                              bool first_run, std::uint64_t way);

}  // namespace tessivar
