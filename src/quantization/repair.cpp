/*
 * Improves whole arc lengths in place by letting find_walk propose balanced walks and answering
 * each with a judge. repair_and_aim builds the cost data, the shift cache and one RepairJudging,
 * then runs two passes: one that pulls on all shifted turns together, and one that pulls on the
 * aimed turns one at a time. Linear pulls only steer the search; the judges measure cost without
 * them. A judge first fills judging.next with the lengths after the walk, and the soundness
 * helpers then read that buffer, so apply_walk has to come before them. Quad count, corridors and
 * lattice are tested in that order.
 */
#include "src/quantization/repair.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "src/error.h"
#include "src/math.h"
#include "src/quantization/lattice.h"
#include "src/quantization/rings.h"

namespace tessivar {
namespace {

// Walks of the repair and aim passes move one quad edge at a time; the proposal limits keep
// a pass from turning down walk after walk.
constexpr std::int64_t kStep = 1;
constexpr std::uint64_t kRepairProposals = 40;
constexpr std::uint64_t kAimProposals = 8;
// Budget of scanned states for a whole pass: the aim pass shares one such budget among its turns.
constexpr std::uint64_t kPassStates = 1000000000;
constexpr double kRepairPull = 0.5;
constexpr double kAimPull = 3.0;

// Only presence counts, so a variable set to an empty value also switches the output on.
bool debug_switch(const char* name) { return std::getenv(name) != nullptr; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Tests the sign bit, so -0.0 gives -1; the callers skip turns that are not shifted before asking,
// so a zero shift never gets its sign taken here.
double sign_of(double x) { return std::signbit(x) ? -1.0 : 1.0; }

// A turn's shift at whole lengths, as row_values takes it.
double value_at(const Terms& terms, std::span<const std::int64_t> lengths) {
  // -0.0 is the neutral start of a floating-point sum (0.0 would turn a lone -0.0 term into +0.0);
  // a turn without terms therefore yields -0.0, which compares equal to 0.
  double value = -0.0;
  for (const Term& term : terms) {
    TESSIVAR_CHECK(term.index < lengths.size(), "a turn names a missing arc");
    value += term.coefficient * static_cast<double>(lengths[term.index]);
  }
  return value;
}

void to_reals(std::span<const std::int64_t> lengths, std::vector<double>& reals) {
  reals.resize(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) reals[i] = static_cast<double>(lengths[i]);
}

// A ring counts as closed at a value of 0 or more. One that was open already never blocks a walk:
// -1 to -2 passes, while 0 to -1 is refused.
bool rings_stay_closed(std::span<const Ring* const> corridors, std::span<const double> current,
                       std::span<const double> next) {
  for (const Ring* ring : corridors) {
    const bool closed_after = ring_value(*ring, next).value >= 0.0;
    const bool open_before = ring_value(*ring, current).value < 0.0;
    if (!closed_after && !open_before) return false;
  }
  return true;
}

// Σ over patches of (side-0 total) × (side-1 total), wrapping like quad_count.
std::int64_t side_quads(std::span<const PatchSideArcs> side_arcs,
                        std::span<const std::int64_t> lengths) {
  // Sums and products run unsigned because signed overflow would be undefined; the final cast
  // brings the wrapped bits back as a signed count.
  std::uint64_t quads = 0;
  for (const auto& [first, second] : side_arcs) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    for (const std::uint32_t arc : first) {
      TESSIVAR_CHECK(arc < lengths.size(), "a patch names an arc without a length");
      a += static_cast<std::uint64_t>(lengths[arc]);
    }
    for (const std::uint32_t arc : second) {
      TESSIVAR_CHECK(arc < lengths.size(), "a patch names an arc without a length");
      b += static_cast<std::uint64_t>(lengths[arc]);
    }
    quads += a * b;
  }
  return static_cast<std::int64_t>(quads);
}

std::uint64_t distance_to(std::int64_t quads, std::uint64_t target) {
  // A wrapped count can be negative. Adding 1 before negating keeps the smallest 64-bit value
  // representable: for -3 this gives 2 + 1 = 3, so the distance is target + 3.
  if (quads < 0) return target + (static_cast<std::uint64_t>(-(quads + 1)) + 1);
  const auto q = static_cast<std::uint64_t>(quads);
  return q > target ? q - target : target - q;
}

// The limit is the larger of the present distance and the allowed one. With target 1000 and
// allowed 20, a layout at 1005 may go to 1020, and one at 1050 may stay 50 away but not move to
// 1051.
bool quad_count_holds(const std::optional<QuadCountCondition>& condition,
                      std::span<const PatchSideArcs> side_arcs,
                      std::span<const std::int64_t> current, std::span<const std::int64_t> next) {
  if (!condition) return true;
  const std::uint64_t before = distance_to(side_quads(side_arcs, current), condition->target);
  const std::uint64_t after = distance_to(side_quads(side_arcs, next), condition->target);
  return after <= std::max(before, condition->allowed);
}

bool lattice_sound(const TMesh& layout, std::span<const std::int64_t> lengths,
                   bool merge_singularities) {
  const LatticeCheck check =
      check_lattice(build_lattice(layout, lengths), layout, merge_singularities);
  return check.reopen.empty() && check.unexplained == 0;
}

// Compares the given lengths with judging.next. The real-valued copies go into scratch vectors
// that are refilled on each call, so leaving early with stale ones does no harm.
bool corridors_hold(RepairJudging& judging, std::span<const std::int64_t> lengths) {
  if (judging.corridors.empty()) return true;
  to_reals(lengths, judging.current_real);
  to_reals(judging.next, judging.next_real);
  return rings_stay_closed(judging.corridors, judging.current_real, judging.next_real);
}

// Expects judging.next to be filled by apply_walk. The short-circuit order matters for speed: the
// arithmetic on sides and rings can refuse a walk before a lattice is built.
bool stays_sound(RepairJudging& judging, std::span<const std::int64_t> lengths) {
  return quad_count_holds(judging.quad_count, judging.side_arcs, lengths, judging.next) &&
         corridors_hold(judging, lengths) &&
         lattice_sound(judging.layout, judging.next, judging.merge_singularities);
}

// Fills judging.next with the lengths after the walk and returns the judging-cost change.
double apply_walk(RepairJudging& judging, std::span<const std::int64_t> lengths, const Walk& walk) {
  // Starts from a full copy, so nothing of an earlier refused walk is left in the buffer.
  judging.next.assign(lengths.begin(), lengths.end());
  double cost = -0.0;
  for (const std::uint32_t arc : walk.arcs) {
    TESSIVAR_CHECK(arc < lengths.size() && arc < walk.changes.size(), "a walk names a missing arc");
    // An arc should appear only once in walk.arcs, since a repeated one would have its whole
    // change added again.
    judging.next[arc] += walk.changes[arc];
    cost += arc_cost(judging.costs, arc, judging.next[arc]) -
            arc_cost(judging.costs, arc, lengths[arc]);
  }
  return cost;
}

// Whether the walk changes the around value by an odd amount; sums wrap, which keeps parity.
bool changes_around_oddly(const Terms& around, const Walk& walk) {
  // Only the lowest bit is used at the end, and arithmetic modulo 2^64 keeps it exact.
  // Coefficients 1 and 2 with changes -1 and +1 give -1 + 2 = 1, which is odd.
  std::uint64_t change = 0;
  for (const Term& term : around) {
    TESSIVAR_CHECK(term.index < walk.changes.size(), "a turn names a missing arc");
    change += static_cast<std::uint64_t>(saturating_whole(term.coefficient)) *
              static_cast<std::uint64_t>(walk.changes[term.index]);
  }
  return (change & 1u) != 0;
}

// Row t belongs to turn t. These rows feed the shift cache, so the total shift that both judges
// compare is taken over the found turns, not only the aimed ones.
std::vector<ConstraintRow> shift_rows(std::span<const Tube> turns) {
  std::vector<ConstraintRow> rows(turns.size());
  for (std::size_t t = 0; t < turns.size(); ++t) {
    rows[t].terms.reserve(turns[t].shift.size());
    for (const Term& term : turns[t].shift) rows[t].terms.push_back({term.index, term.coefficient});
  }
  return rows;
}

// Whether an arc's lower bound alone already holds a one-signed turn at its shift: then no
// walk can shrink it without pushing an arc below its bound.
bool held_at_lower_bounds(const Tube& turn, double shift, RepairJudging& judging,
                          std::span<const std::int64_t> lower,
                          std::span<const std::int64_t> lengths) {
  const bool positive = std::all_of(turn.shift.begin(), turn.shift.end(),
                                    [](const Term& t) { return t.coefficient > 0.0; });
  const bool negative = std::all_of(turn.shift.begin(), turn.shift.end(),
                                    [](const Term& t) { return t.coefficient < 0.0; });
  // With mixed signs a longer arc can offset another, so lower bounds say nothing about the least
  // shift.
  if (!positive && !negative) return false;
  const double total_shift_now = total_shift(judging.shifts, lengths);
  double total_cost = 0.0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    total_cost += arc_cost(judging.costs, i, lengths[i]);
  }
  const std::size_t bounded = std::min(lengths.size(), lower.size());
  bool below = false;
  for (std::size_t i = 0; i < bounded; ++i) below = below || lengths[i] < lower[i];
  double least = 0.0;
  // The bound argument is used only when no arc is below its bound now and the total cost leaves
  // enough room under 1e7. That room, 2 × max(total shift, 1), equals the cost ceiling
  // judge_aimed_walk would set for a drop as large as the whole total. Otherwise least stays 0 and
  // the turn is aimed at as usual.
  if (!below && 1e7 - total_cost >= 2.0 * std::max(total_shift_now, 1.0)) {
    for (const Term& term : turn.shift) {
      TESSIVAR_CHECK(term.index < lower.size(), "a turn names an arc without a lower bound");
      least += std::abs(term.coefficient) * static_cast<double>(lower[term.index]);
    }
  }
  // For coefficients 1 and 2 with both arcs at their lower bound 1, least is 3 and the shift is 3,
  // so the turn is held. Were the first bound 0, least would be 2 and a walk could still help.
  return least >= std::abs(shift);
}

}  // namespace

// Same test as corridors_hold, but with its own vectors, so it can be called without a
// RepairJudging.
bool no_ring_reopens(std::span<const Ring* const> corridors, std::span<const std::int64_t> current,
                     std::span<const std::int64_t> next) {
  std::vector<double> before;
  std::vector<double> after;
  to_reals(current, before);
  to_reals(next, after);
  return rings_stay_closed(corridors, before, after);
}

bool layout_stays_sound(const std::optional<QuadCountCondition>& quad_count,
                        std::span<const PatchSideArcs> side_arcs,
                        std::span<const std::int64_t> current, std::span<const std::int64_t> next,
                        std::span<const Ring* const> corridors, const TMesh& layout,
                        bool merge_singularities) {
  // Mirrors stays_sound for callers that hold the parts separately; a change to the conditions or
  // their order belongs in both.
  return quad_count_holds(quad_count, side_arcs, current, next) &&
         no_ring_reopens(corridors, current, next) &&
         lattice_sound(layout, next, merge_singularities);
}

std::uint64_t count_shifted_rows(std::span<const Terms* const> rows,
                                 std::span<const std::int64_t> lengths) {
  std::uint64_t shifted = 0;
  // Rows are counted, not summed: values 3, 0 and -1 give 2.
  for (const Terms* row : rows) shifted += is_shifted(value_at(*row, lengths)) ? 1 : 0;
  return shifted;
}

bool judge_walk(RepairJudging& judging, std::span<const std::int64_t> lengths, const Walk& walk) {
  const double before = total_shift(judging.shifts, lengths);
  // apply_walk has to run before shift_after_walk, which reads the judging.next it fills.
  const double cost = apply_walk(judging, lengths, walk);
  const double after = shift_after_walk(judging.shifts, lengths, judging.next);
  // For a total going from 5 to 3, the cost must stay below 4. The margin of 0.5 keeps rounding
  // noise in the sums from passing as progress.
  const bool better = after < before - 0.5 && cost < 2.0 * (before - after);
  if (!debug_switch("TESSIVAR_DEBUG_REPAIR")) {
    if (better) return stays_sound(judging, lengths);
    spared_mesh_builds.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // In debug mode soundness is worked out even for a walk already refused, so that the line can
  // show it; the answer is still better && sound, as without the switch.
  const bool sound = stays_sound(judging, lengths);
  std::fputs(fmt::format("    walk of {} arcs: shift {:.1f} -> {:.1f}, cost {:.2f}, sound {}\n",
                         walk.arcs.size(), before, after, cost, sound)
                 .c_str(),
             stderr);
  return better && sound;
}

bool judge_aimed_walk(RepairJudging& judging, const Tube& turn, bool closed_group,
                      bool debug_repair, std::span<const std::int64_t> lengths, const Walk& walk) {
  const double shift = value_at(turn.shift, lengths);
  // On a closed part a strip at shift ±1 can only close by winding an odd number of times more.
  if (closed_group && !debug_repair && (shift == 1.0 || shift == -1.0) &&
      !changes_around_oddly(turn.around, walk)) {
    spared_aimed_judgements.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const double before = total_shift(judging.shifts, lengths);
  const double cost = apply_walk(judging, lengths, walk);
  const double after = shift_after_walk(judging.shifts, lengths, judging.next);
  const double shift_after = value_at(turn.shift, judging.next);
  // Going from 2 to 1 passes (1.5 > 1), as does 1 to 0, but 1 to -1 fails because only the
  // magnitude counts. Unlike judge_walk, an unchanged total is accepted.
  const bool better = before >= after && std::abs(shift) - 0.5 > std::abs(shift_after);
  // The floor of 1 lets a walk that helps this turn without lowering the total still cost up to,
  // but not including, 2; a drop of 3 raises that ceiling to 6.
  const bool cheap = cost < 2.0 * std::max(before - after, 1.0);
  const bool print = debug_switch("TESSIVAR_DEBUG_REPAIR");
  bool sound = false;
  // The lattice is the expensive part: built only when the answer (or the debug line) needs it.
  if (better && (cheap || print)) {
    sound = stays_sound(judging, lengths);
  }
  if (print) {
    std::fputs(
        fmt::format("    aimed walk: turn {:.0f} -> {:.0f}, all {:.0f} -> {:.0f}, cost {:.2f}, "
                    "sound {}\n",
                    shift, shift_after, before, after, cost, sound)
            .c_str(),
        stderr);
  }
  // sound is still false when the test was skipped, which changes nothing because better or cheap
  // is false then.
  return better && cheap && sound;
}

void repair_and_aim(const RepairInputs& inputs, std::span<const double> real_lengths,
                    std::span<const std::int64_t> lower, std::span<std::int64_t> lengths,
                    double scale, RunSummary& summary) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = lengths.size();
  // Longer spans are accepted; only the first n entries are used for targets and weights.
  TESSIVAR_CHECK(real_lengths.size() >= n && lower.size() >= n,
                 "the repair needs a real length and a lower bound for every arc");
  std::vector<double> target(n);
  std::vector<double> weight(n);
  for (std::size_t i = 0; i < n; ++i) {
    target[i] = scale * real_lengths[i];
    // Longer targets weigh less: a target of 3 gives 0.25 and a target of 0 gives 1, the added 1
    // keeping the division defined there.
    weight[i] = 1.0 / (target[i] + 1.0);
  }
  ShiftCache shifts = make_shift_cache(
      std::make_shared<const std::vector<ConstraintRow>>(shift_rows(inputs.found)));
  const std::vector<PatchSideArcs> side_arcs = patch_side_arcs(inputs.layout.patches);
  // judging refers to shifts and side_arcs rather than owning them, so both must live until the
  // aim pass ends. The empty fourth cost entry is the linear term: the pulls must not count as
  // real cost or gain when a walk is judged.
  RepairJudging judging{.layout = inputs.layout,
                        .side_arcs = side_arcs,
                        .corridors = inputs.corridors,
                        .quad_count = inputs.quad_count,
                        .merge_singularities = inputs.request.merge_singularities,
                        .costs = {target, weight, lower, {}, inputs.crossings},
                        .shifts = shifts};
  const bool debug_tubes = debug_switch("TESSIVAR_DEBUG_TUBES");

  // Repair: every shifted turn pulls its arcs toward a smaller shift.
  std::vector<double> linear(n, 0.0);
  for (const Tube& turn : inputs.found) {
    // Pulls of all shifted turns add up per arc. A shift of 2 with coefficients 1 and -1 adds +0.5
    // and -0.5, a shift of -2 the opposite, so turns sharing an arc may reinforce or cancel each
    // other.
    const double shift = value_at(turn.shift, lengths);
    if (!is_shifted(shift)) continue;
    for (const Term& term : turn.shift)
      linear[term.index] += kRepairPull * sign_of(shift) * term.coefficient;
  }
  WalkWork repair_work{.budget = kPassStates};
  // The pulls stay as computed from the lengths before the pass, even after walks are taken;
  // judge_walk makes up for this by measuring the shift at the lengths it is handed.
  find_walk(inputs.graph, lengths, {target, weight, lower, linear, inputs.crossings}, kStep,
            kRepairProposals, repair_work,
            [&](std::span<const std::int64_t> now, const Walk& walk) {
              return judge_walk(judging, now, walk);
            });
  summary.moves += repair_work.taken;
  summary.states_scanned += repair_work.states_scanned;
  if (debug_tubes) {
    std::fputs(fmt::format("  repaired in {:.1f} s: {} walks taken, {} turned down\n",
                           seconds_since(start), repair_work.taken, repair_work.turned_down)
                   .c_str(),
               stderr);
  }

  // Aim: one turn at a time, pulled harder.
  const auto aim_start = std::chrono::steady_clock::now();
  // One work record serves all turns, so states used on early turns are gone for later ones, while
  // the proposal limit is handed over anew for each turn. The order of inputs.aimed thus decides
  // who gets the budget.
  WalkWork aim_work{.budget = kPassStates};
  for (const Tube* turn : inputs.aimed) {
    // Measured afresh, because the repair pass and the aims before this one may have closed the
    // turn already.
    const double shift = value_at(turn->shift, lengths);
    if (std::abs(shift) < 0.5) continue;
    if (held_at_lower_bounds(*turn, shift, judging, lower, lengths)) {
      spared_turn_aims.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // Without this reset the pulls of the repair pass or of the previous turn would steer this
    // search too.
    std::fill(linear.begin(), linear.end(), 0.0);
    // A shift of -1 with coefficient 2 pulls by 3 × -1 × 2 = -6, where the repair pass would use
    // -1.
    for (const Term& term : turn->shift)
      linear[term.index] += kAimPull * sign_of(shift) * term.coefficient;
    const bool debug_repair = debug_switch("TESSIVAR_DEBUG_REPAIR");
    TESSIVAR_CHECK(turn->start_patch < inputs.closed_groups.size(),
                   "an aimed turn starts in a patch without a closed-group flag");
    // The flag belongs to the patch where the turn starts and switches on the parity gate in
    // judge_aimed_walk.
    const bool closed = inputs.closed_groups[turn->start_patch] != 0;
    find_walk(inputs.graph, lengths, {target, weight, lower, linear, inputs.crossings}, kStep,
              kAimProposals, aim_work, [&](std::span<const std::int64_t> now, const Walk& walk) {
                return judge_aimed_walk(judging, *turn, closed, debug_repair, now, walk);
              });
  }
  summary.moves += aim_work.taken;
  summary.states_scanned += aim_work.states_scanned;
  if (debug_tubes) {
    std::fputs(fmt::format("  aimed in {:.1f} s: {} walks taken, {} turned down, {} quads\n",
                           seconds_since(aim_start), aim_work.taken, aim_work.turned_down,
                           quad_count(inputs.layout.patches, lengths))
                   .c_str(),
               stderr);
  }
}

}  // namespace tessivar
