// Balanced changes of whole arc lengths: closed chains of arcs, each changed by ±step, along
// which every rectangle passed keeps equal opposite sides; and the search that finds the
// chains lowering the cost model, a negative-cycle search over node weights.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "src/quantization/arc_costs.h"

namespace tessivar {

// States: 4a + k stands on arc a, bit 0 of k the direction d (about to enter the patch that
// half-arc 2a + d bounds), bit 1 the sign (0 shrinks the arc by the step, 2 grows it). State
// 4n, n the arc count, is the outside: the walk left through a half-arc on no rectangle.
struct WalkGraph {
  std::vector<std::uint32_t> side_table;             // per half-arc: its slot or kNoIndex
  std::vector<std::vector<SideHalfArc>> side_lists;  // per slot (an even count): its half-arcs
  std::vector<SideHalfArc> free_half_arcs;           // half-arcs without a slot
  std::vector<std::uint32_t> offsets;                // 4n + 2 entries into targets
  std::vector<std::uint32_t> targets;                // edges of state g: offsets[g] .. [g + 1]
  // The same edges by target: the states with an edge into g are
  // sources[source_offsets[g] .. source_offsets[g + 1]), ascending.
  std::vector<std::uint32_t> source_offsets;
  std::vector<std::uint32_t> sources;

  std::uint32_t state_count() const { return static_cast<std::uint32_t>(offsets.size() - 1); }
};

// REQUIRES: an even-sized side table (two half-arcs per arc) of fewer than 2^31 entries.
WalkGraph build_walk_graph(std::span<const std::uint32_t> side_table);

// A walk as it is proposed: the change of every arc (a multiple of the step, 0 for arcs it
// leaves alone) and the arcs with a non-zero change, ascending.
struct Walk {
  std::span<const std::int64_t> changes;
  std::span<const std::uint32_t> arcs;
};

// Answers whether a walk is to be taken, given the lengths before it. May keep state.
using WalkJudge = std::function<bool(std::span<const std::int64_t> lengths, const Walk& walk)>;

// Counters of a series of searches. The caller sets the budget of states scanned.
struct WalkWork {
  std::uint64_t taken = 0;
  std::uint64_t turned_down = 0;
  std::uint64_t states_scanned = 0;
  std::uint64_t budget = UINT64_MAX;
};

// Proposes negative-cost walks to the judge and applies those it accepts, until none is left,
// the budget of states scanned is spent, or taken plus turned down in this call reach
// proposal_limit (UINT64_MAX: none). A refused walk blocks its costliest state for the rest of
// the call; so does a walk whose changes cancel out, which is never proposed. Memory is taken
// once per call, none per state or walk.
// REQUIRES: lengths and the side table's arcs agree; step > 0; costs cover every arc.
void find_walk(const WalkGraph& graph, std::span<std::int64_t> lengths, const ArcCosts& costs,
               std::int64_t step, std::uint64_t proposal_limit, WalkWork& work,
               const WalkJudge& judge);

// Accepts a walk when the summed change of arc_cost over its arcs, in arc order, is below −1e-9.
// The costs' lists must outlive the judge.
WalkJudge lowers_cost(const ArcCosts& costs);

}  // namespace tessivar
