// Repair and aim: whole lengths from the scale search improved in place by balanced walks of
// step 1 that shrink the shifts of turns (loops whose strip spirals unless the shift is 0),
// without moving the quad count away from its target, reopening a corridor or breaking the
// lattice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "src/quantization/arc_costs.h"
#include "src/quantization/quantizer.h"
#include "src/quantization/scale_search.h"
#include "src/quantization/tubes.h"
#include "src/quantization/walk.h"
#include "src/terms.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

// The quad count must stay within `allowed` of `target`, or at least come no further from it.
struct QuadCountCondition {
  std::uint64_t target = 0;
  std::uint64_t allowed = 0;

  bool operator==(const QuadCountCondition&) const = default;
};

// Per patch, the arcs of its side-0 and of its side-1 entries (patch_side_arcs).
using PatchSideArcs = std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>;

// What one repair_and_aim call reads besides the lengths. Turns are tubes: their shift terms
// are to reach 0, their around terms give the parity gate, their start patch the closed-group
// flag. Everything is borrowed for the call.
struct RepairInputs {
  const TMesh& layout;
  const WalkGraph& graph;
  std::span<const std::vector<ArcCrossing>> crossings;  // fold crossings per arc
  std::span<const Tube> found;         // every turn found; their shifts are what the repair lowers
  std::span<const Tube* const> aimed;  // turns to aim at, in order (may be empty)
  std::span<const Ring* const> corridors;  // rings that must not open
  std::optional<QuadCountCondition> quad_count;
  std::span<const std::uint8_t> closed_groups;  // per patch (closed_group_flags)
  const QuantizationRequest& request;           // merge_singularities
};

// Repair pass, then aim pass: the whole lengths (one per arc, changed in place) take every
// accepted walk; the summary's moves and states scanned grow by the walks' work. Lower bounds
// and scale × real lengths are the cost model's; the aim pass skips (and counts in
// spared_turn_aims) a one-signed turn that its arcs' lower bounds already hold at its shift.
// REQUIRES: a real length and a lower bound per whole length; graph of the layout; every turn's
// arcs below the arc count; an aimed turn's start patch below closed_groups.size().
void repair_and_aim(const RepairInputs& inputs, std::span<const double> real_lengths,
                    std::span<const std::int64_t> lower, std::span<std::int64_t> lengths,
                    double scale, RunSummary& summary);

// What the two judges of one call read, and their scratch.
struct RepairJudging {
  const TMesh& layout;
  std::span<const PatchSideArcs> side_arcs;
  std::span<const Ring* const> corridors;
  std::optional<QuadCountCondition> quad_count;
  bool merge_singularities = false;
  ArcCosts costs;      // judging costs: no linear term
  ShiftCache& shifts;  // over the found turns' shift rows
  std::vector<std::int64_t> next{};
  std::vector<double> current_real{};
  std::vector<double> next_real{};
};

// The repair pass's judge: takes a walk that lowers the found turns' total shift by more than
// 0.5 at a cost below twice that drop, when the layout stays sound. A walk refused on shift or
// cost builds no lattice and counts in spared_mesh_builds (with TESSIVAR_DEBUG_REPAIR the
// lattice is built anyway and a line printed).
bool judge_walk(RepairJudging& judging, std::span<const std::int64_t> lengths, const Walk& walk);

// The aim pass's judge for one turn: the turn's shift must shrink by more than 0.5 without the
// total growing, at a cost below twice max(drop of the total, 1), with the quad count, the
// corridors and the lattice sound. On a closed group (and without debug_repair) a turn at
// shift ±1 takes only walks that change its around value by an odd amount; an even one is
// refused at once and counted in spared_aimed_judgements.
bool judge_aimed_walk(RepairJudging& judging, const Tube& turn, bool closed_group,
                      bool debug_repair, std::span<const std::int64_t> lengths, const Walk& walk);

// Quad count (no further from the target than before or than allowed), then the corridors
// (no_ring_reopens), then the lattice of next (no arc to reopen, nothing unexplained).
// REQUIRES: side arcs of the layout's patches; lengths for every arc.
bool layout_stays_sound(const std::optional<QuadCountCondition>& quad_count,
                        std::span<const PatchSideArcs> side_arcs,
                        std::span<const std::int64_t> current, std::span<const std::int64_t> next,
                        std::span<const Ring* const> corridors, const TMesh& layout,
                        bool merge_singularities);

// False when some ring, not open at current (ring value not below 0), is not closed at next
// (ring value not 0 or more).
bool no_ring_reopens(std::span<const Ring* const> corridors, std::span<const std::int64_t> current,
                     std::span<const std::int64_t> next);

// How many rows are shifted (|value| ≥ 0.5) at the whole lengths.
// REQUIRES: every row's arcs below lengths.size().
std::uint64_t count_shifted_rows(std::span<const Terms* const> rows,
                                 std::span<const std::int64_t> lengths);

}  // namespace tessivar
