/*
 * Searches for a scale at which balanced whole arc lengths give about the wanted number of quads.
 * At each scale, walks of halving step size change the lengths, and the lattice check then raises
 * the lower bounds of arcs it blames, which leads to another search at the same scale. The
 * resulting quad count picks the next scale. Lengths and lower bounds carry over between scales,
 * so each search continues from the last one, while the nearest count so far is kept apart as the
 * result.
 */
#include "src/quantization/scale_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "src/quantization/lattice.h"
#include "src/quantization/rings.h"

namespace tessivar {

namespace {

// Subtracts the smaller from the larger, since an unsigned difference the other way would wrap.
std::uint64_t count_distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

int largest_step_exponent(std::span<const double> targets) {
  double m = 1.0;
  for (const double t : targets) {
    if (t > m) m = t;
  }
  // A largest target of 20 gives exponent 4, so the walks start at step 16. The cap of 40 keeps
  // the shift that builds the step within 64 bits, even for an infinite target.
  return static_cast<int>(std::clamp(std::floor(std::log2(m)), 0.0, 40.0));
}

ScaledLengths search_scale(const TubeQuantizerLimits& limits, const TMesh& layout,
                           const WalkGraph& graph,
                           std::span<const std::vector<ArcCrossing>> crossings,
                           std::span<const double> real_lengths, const QuantizationRequest& request,
                           RunSummary& summary, const std::optional<ScaledLengths>& reference) {
  const std::size_t arcs = layout.arcs.size();
  TESSIVAR_CHECK(real_lengths.size() >= arcs, "fewer real lengths than arcs");
  std::vector<std::int64_t> lengths =
      reference ? reference->lengths : std::vector<std::int64_t>(arcs, 0);
  std::vector<std::int64_t> lower =
      reference ? reference->lower : std::vector<std::int64_t>(arcs, 0);
  double scale = reference ? reference->scale : 1.0;
  TESSIVAR_CHECK(lengths.size() == arcs && lower.size() == arcs,
                 "the reference lengths do not match the arcs");
  bool sound = summary.lattice_sound;
  const std::uint64_t rounds = request.wanted_quads ? limits.scale_rounds : 1;
  // The summary may already hold states from earlier work; the budget is measured from here.
  const std::uint64_t states_at_start = summary.states_scanned;

  std::optional<ScaledLengths> best;
  double too_few = 0.0;
  double too_many = 0.0;
  bool too_few_seen = false;
  bool too_many_seen = false;
  std::uint64_t scales = 0;
  std::uint64_t separations = 0;
  std::vector<double> target(arcs);
  std::vector<double> weight(arcs);

  for (std::uint64_t round = 0; round < rounds; ++round) {
    ++scales;
    for (std::size_t i = 0; i < arcs; ++i) {
      target[i] = scale * real_lengths[i];
      // The weight falls as the target grows: 1 at target 0, 0.1 at target 9.
      weight[i] = 1.0 / (target[i] + 1.0);
    }
    const ArcCosts costs{target, weight, lower, {}, crossings};
    const WalkJudge judge = lowers_cost(costs);
    const int top = largest_step_exponent(target);
    // With no separation rounds the lattice is never checked, so it cannot be reported sound. Once
    // false, the flag stays false for the rest of the call.
    if (limits.separation_rounds == 0) sound = false;
    for (std::uint64_t separation = 0; separation < limits.separation_rounds; ++separation) {
      ++separations;
      WalkWork work;
      const std::uint64_t spent = summary.states_scanned - states_at_start;
      work.budget = limits.search_states > spent ? limits.search_states - spent : 0;
      // Coarse steps come first, for example 16, 8, 4, 2, 1; halving 1 gives 0 and ends the loop.
      for (std::int64_t step = std::int64_t{1} << top; step >= 1; step /= 2) {
        find_walk(graph, lengths, costs, step, UINT64_MAX, work, judge);
      }
      summary.moves += work.taken;
      summary.states_scanned += work.states_scanned;
      // On a spent budget the lengths of the unfinished scale are dropped. Only a scale that
      // completed its separation rounds can be the result.
      if (work.states_scanned >= work.budget) {
        summary.work_exhausted = true;
        summary.lattice_sound = best ? sound : false;
        goto finished;
      }
      const LatticeCheck check =
          check_lattice(build_lattice(layout, lengths), layout, request.merge_singularities);
      if (check.reopen.empty()) {
        // Trouble that names no arc cannot be cured by raising a bound, so searching again would
        // not help.
        if (check.unexplained != 0) sound = false;
        break;
      }
      for (const std::uint64_t a : check.reopen) lower[a] = std::max<std::int64_t>(lower[a], 1);
      // The bounds just raised get no further search at this scale, so its lengths still have the
      // blamed arcs.
      if (separation + 1 == limits.separation_rounds) sound = false;
    }
    summary.lattice_sound = sound;
    {
      const std::int64_t counted = quad_count(layout.patches, lengths);
      const std::uint64_t q = counted > 0 ? static_cast<std::uint64_t>(counted) : 0;
      // Without a wanted count the result is its own goal, so the distance is 0.
      const std::uint64_t w = request.wanted_quads.value_or(q);
      // On equal distance the earlier scale is kept.
      if (!best || count_distance(q, w) < count_distance(best->quads, w)) {
        best = ScaledLengths{lengths, scale, q, {}};
      }
      if (static_cast<double>(count_distance(q, w)) <= request.tolerance * static_cast<double>(w)) {
        break;
      }
      // With 900 wanted, 400 quads at scale 1 lead to 1 × √2.25 = 1.5. If that gives 1000, the two
      // scales bracket the goal and the next is 1.25. From then on both flags stay set and each
      // count replaces one end of the bracket.
      if (q < w) {
        too_few = scale;
        if (too_many_seen) {
          scale = (too_few + too_many) * 0.5;
          too_few_seen = true;
          continue;
        }
      } else {
        too_many = scale;
        if (too_few_seen) {
          scale = (too_few + too_many) * 0.5;
          too_many_seen = true;
          continue;
        }
      }
      too_many_seen = q >= w;
      too_few_seen = q < w;
      // Zero quads would mean dividing by zero, so the scale is doubled instead.
      scale =
          q == 0 ? scale * 2.0 : scale * std::sqrt(static_cast<double>(w) / static_cast<double>(q));
    }
  }
finished:
  if (std::getenv("TESSIVAR_DEBUG_WORK") != nullptr) {
    std::fputs(fmt::format("  search: {} scales, {} separation rounds, {} scans\n", scales,
                           separations, summary.states_scanned - states_at_start)
                   .c_str(),
               stderr);
  }
  // Reached when the budget ran out within the first scale, or when no scale round was allowed.
  if (!best) return ScaledLengths{std::vector<std::int64_t>(arcs, 0), 1.0, 0, std::move(lower)};
  // These are the bounds at the end of the search, which may be higher than those in force when
  // the best lengths were found.
  best->lower = std::move(lower);
  return std::move(*best);
}

namespace {

template <class Item, class RingOf>
std::uint64_t count_closed(std::span<const Item> items, std::span<const std::int64_t> lengths,
                           const RingOf& ring_of) {
  // The lengths are converted once for all items rather than once per ring.
  std::vector<double> x(lengths.begin(), lengths.end());
  std::uint64_t closed = 0;
  for (const Item& item : items) {
    if (ring_value(ring_of(item), x).value >= 0.0) ++closed;
  }
  return closed;
}

}  // namespace

std::uint64_t closed_ring_count(std::span<const Ring> rings,
                                std::span<const std::int64_t> lengths) {
  // The explicit reference return type keeps the lambda from copying each ring.
  return count_closed(rings, lengths, [](const Ring& ring) -> const Ring& { return ring; });
}

std::uint64_t closed_ring_count(std::span<const Tube> turns,
                                std::span<const std::int64_t> lengths) {
  return count_closed(turns, lengths, [](const Tube& turn) -> const Ring& { return turn.ring; });
}

}  // namespace tessivar
