/*
 * Judges whether whole arc lengths close the loops the tube search reports, and runs the slow
 * solve that asks a Selector for lengths closing more of them. The solve fixes targets, balance
 * rows and side lists once, then gathers ring conditions from the start lengths. Each try builds a
 * bounded problem around the reference lengths, judges the proposal again here, and puts the
 * lengths through the lattice check, which may raise clamps for the next try. The lengths a round
 * settles on become the next reference and may add conditions. Clamps, conditions, seen keys and
 * cached answers all carry over from round to round.
 */
#include "src/quantization/rings.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "src/math.h"
#include "src/quantization/arc_costs.h"
#include "src/quantization/dumps.h"
#include "src/quantization/lattice.h"
#include "src/quantization/replays.h"

namespace tessivar {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The smallest path value of the list and its index; +∞ and 0 for an empty list.
std::pair<double, std::uint64_t> smallest_path(const std::vector<Terms>& paths,
                                               std::span<const double> lengths) {
  double smallest = kInfinity;
  std::uint64_t index = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const double value = terms_value(paths[i], lengths);
    if (value < smallest) {
      smallest = value;
      index = i;
    }
  }
  return {smallest, index};
}

std::vector<double> as_reals(std::span<const std::int64_t> lengths) {
  return {lengths.begin(), lengths.end()};
}

std::uint64_t closed_conditions(std::span<const RingCondition> conditions,
                                std::span<const std::int64_t> lengths) {
  const std::vector<double> x = as_reals(lengths);
  std::uint64_t closed = 0;
  for (const RingCondition& condition : conditions) {
    if (ring_condition_closed(condition, x)) ++closed;
  }
  return closed;
}

}  // namespace

RingValue ring_value(const Ring& ring, std::span<const double> lengths) {
  // Paths of 0.75 ahead and 0.5 behind give 0.25, a closed ring; 0.4 and 0.5 give -0.1, an open
  // one. A side without paths contributes +∞, so it cannot hold the ring open against a finite
  // other side.
  const auto [m1, first] = smallest_path(ring.ahead, lengths);
  const auto [m2, second] = smallest_path(ring.behind, lengths);
  return {m1 + m2 - 1.0, first, second};
}

bool ring_condition_closed(const RingCondition& condition, std::span<const double> lengths) {
  // The comparison is negated so that a NaN shift counts as open; a plain >= 0.5 test would let it
  // through. The bounds below use the same form.
  if (!(std::abs(terms_value(condition.shift, lengths)) < 0.5)) return false;
  for (const CrossingBound& bound : condition.bounds) {
    if (!(terms_value(bound.expression, lengths) + bound.constant >= -1e-9)) return false;
  }
  return true;
}

void new_ring_conditions(RingContext& context, std::vector<RingCondition>& conditions,
                         std::span<const std::int64_t> lengths) {
  const std::int64_t quads = quad_count(context.layout.patches, lengths);
  // A negative quad count is raised to 0 before the cast, which would otherwise turn it into a
  // huge unsigned number.
  std::vector<Tube> tubes = whole_length_tubes(
      context.layout, lengths, static_cast<std::uint64_t>(std::max<std::int64_t>(quads, 0)), true);
  for (Tube& tube : tubes) {
    const double h = terms_value(tube.shift, context.real_lengths);
    // With 50 walked, a scaled real shift of up to 6 is kept. This test comes before the key is
    // recorded, so a rejected tube does not block a later one with the same shift and a longer
    // walk.
    if (std::abs(h * context.scale) > 0.12 * tube.walked) continue;
    // The insertion is also the duplicate test. As the keys live in the context, a shift kept in
    // one round is not added again in a later one.
    if (!context.keys.insert(canonical_key(tube.shift)).second) continue;
    conditions.push_back({std::move(tube.shift), std::move(tube.bounds), tube.walked});
  }
}

RingJudgement judge_ring_candidate(const RingProblem& problem,
                                   std::span<const std::int64_t> lengths) {
  const std::size_t n = lengths.size();
  RingJudgement judgement;
  // The deviation is summed before any test, so a rejected candidate still reports it. When the
  // counts differ it covers only the arcs both lists have.
  for (std::size_t i = 0; i < std::min(n, problem.targets.size()); ++i) {
    judgement.deviation += std::abs(static_cast<double>(lengths[i]) - problem.targets[i]);
  }
  if (n != problem.targets.size()) return judgement;
  for (const Terms& row : problem.rows) {
    if (row.empty()) continue;
    double value = 0.0;
    for (const Term& t : row) {
      if (t.index >= n) return judgement;
      value += t.coefficient * static_cast<double>(lengths[t.index]);
    }
    if (!(std::abs(value) < 0.5)) return judgement;
  }
  const std::size_t bounded = std::min({problem.lower.size(), problem.upper.size(), n});
  for (std::size_t i = 0; i < bounded; ++i) {
    if (lengths[i] < problem.lower[i] || lengths[i] > problem.upper[i]) return judgement;
  }
  // The limit is on the sum, not on single arcs: 200 arcs at tolerance 0.5 may be off by 100 in
  // total, however that is spread.
  if (!(judgement.deviation <= static_cast<double>(n) * problem.tolerance + 1e-9)) {
    return judgement;
  }
  double total = 0.0;
  // Each patch counts as the product of its two side lengths: sides of 2 + 3 and 4 make 20 quads.
  // Products that are not positive add nothing.
  for (const auto& [first, second] : problem.side_lists) {
    double a = 0.0;
    double b = 0.0;
    for (const std::uint32_t arc : first) {
      if (arc >= n) return judgement;
      a += static_cast<double>(lengths[arc]);
    }
    for (const std::uint32_t arc : second) {
      if (arc >= n) return judgement;
      b += static_cast<double>(lengths[arc]);
    }
    if (a * b > 0.0) total += a * b;
  }
  judgement.accepted = std::abs(total - static_cast<double>(problem.wanted_quads)) <=
                       static_cast<double>(problem.allowed);
  return judgement;
}

std::vector<RingRound> solve_rings(const TMesh& layout, std::span<const double> real_lengths,
                                   const ScaledLengths& start, std::uint64_t wanted_quads,
                                   double tolerance, std::uint64_t allowed, const SlowQuality& slow,
                                   bool merge_singularities) {
  const bool debug = std::getenv("TESSIVAR_DEBUG_TUBES") != nullptr;
  const std::size_t arcs = layout.arcs.size();
  TESSIVAR_CHECK(
      real_lengths.size() >= arcs && start.lengths.size() >= arcs && start.lower.size() >= arcs,
      "the ring solve needs a length and a bound for every arc");
  std::vector<double> targets(arcs);
  for (std::size_t i = 0; i < arcs; ++i) targets[i] = real_lengths[i] * start.scale;

  std::vector<Terms> rows;
  for (const RectangleCondition& condition : rectangle_conditions(layout)) {
    Terms row;
    for (const auto& [arc, coefficient] : condition.terms) row.push_back({arc, coefficient});
    rows.push_back(std::move(row));
  }
  auto side_lists = patch_side_arcs(layout.patches);
  // Patches without arcs on either side would add 0 to the quad total, so they are left out of the
  // problem.
  std::erase_if(side_lists,
                [](const auto& lists) { return lists.first.empty() && lists.second.empty(); });

  RingContext context{layout, start.scale, real_lengths, {}};
  std::vector<RingCondition> conditions;
  // Must run before the first try, so that its problem already holds the rings found on the start
  // lengths.
  new_ring_conditions(context, conditions, start.lengths);

  std::vector<std::int64_t> current = start.lengths;
  std::vector<std::int64_t> clamps = start.lower;
  for (std::int64_t& c : clamps) c = std::max<std::int64_t>(c, 0);
  // Refusals are cached as well as answers. A try that changes no bound, because the blamed arcs
  // already had a lower bound of at least 1, poses an equal problem and does not call the Selector
  // again.
  std::vector<std::pair<RingProblem, std::optional<std::vector<std::int64_t>>>> cache;
  const std::string id = call_id(layout);

  std::vector<RingRound> rounds;
  for (std::uint64_t r = 0; r < 3; ++r) {
    std::vector<std::int64_t> lengths;
    for (std::uint64_t t = 1;; ++t) {
      const std::size_t n = std::min({current.size(), targets.size(), clamps.size()});
      RingProblem problem{slow.work_limit, rows,      side_lists,   targets,
                          current,         {},        {},           conditions,
                          slow.time_limit, tolerance, wanted_quads, allowed};
      problem.lower.resize(n);
      problem.upper.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        // The window is four either side of the target, widened to take in the reference. Target
        // 7.3 with reference 15 and clamp 0 gives 3 to 15. A clamp can lift the lower bound above
        // the reference: target 0.4, reference 0 and clamp 1 give 1 to 5. Including the lower
        // bound in the upper one keeps the range from being empty.
        problem.lower[i] =
            std::max({std::min(saturating_whole(std::floor(targets[i]) - 4.0), current[i]),
                      clamps[i], std::int64_t{0}});
        problem.upper[i] =
            std::max({saturating_whole(std::ceil(targets[i]) + 4.0), current[i], problem.lower[i]});
      }
      const auto clock = std::chrono::steady_clock::now();
      std::optional<std::vector<std::int64_t>> answer;
      const auto hit = std::find_if(cache.begin(), cache.end(),
                                    [&](const auto& entry) { return entry.first == problem; });
      if (hit != cache.end()) {
        answer = hit->second;
      } else {
        if (slow.selector) answer = slow.selector->propose(problem);
        // A proposal that breaks a row, a bound, the deviation limit or the quad limit is treated
        // as no answer, and the log then shows "none" for it too.
        if (answer && !judge_ring_candidate(problem, *answer).accepted) answer.reset();
        // The problem is moved into the cache here and must not be read later in this try.
        cache.emplace_back(std::move(problem), answer);
      }
      const std::uint64_t at_reference = closed_conditions(conditions, current);
      const std::string by_selector =
          answer ? fmt::format("{}", closed_conditions(conditions, *answer)) : "none";
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count();
      append_slow_log(fmt::format(
          "solve {} {} {}: {} rings, {} arcs, {} closed at the reference, {} closed by the "
          "selector, {:.1f} s",
          id, r, t, conditions.size(), targets.size(), at_reference, by_selector, seconds));
      if (debug) {
        std::fputs(fmt::format("  slow round {} try {}: {} rings, {} closed by the selector, "
                               "{:.1f} s\n",
                               r, t, conditions.size(), by_selector, seconds)
                       .c_str(),
                   stderr);
      }
      // Without an accepted answer the try falls back to the reference. That is copied, since
      // further tries of the round still need it.
      lengths = answer ? std::move(*answer) : current;
      const LatticeCheck check =
          check_lattice(build_lattice(layout, lengths), layout, merge_singularities);
      // The sixth try ends the round even when the check still finds trouble, so the recorded
      // lengths need not have passed it.
      if ((check.reopen.empty() && check.unexplained == 0) || t >= 6) break;
      for (const std::uint64_t a : check.reopen) {
        // A blamed arc must be at least 1 long from the next try on. Clamps are never lowered, so
        // this also binds the later rounds.
        if (a < clamps.size()) clamps[a] = std::max<std::int64_t>(clamps[a], 1);
      }
    }
    // Closed conditions are counted before new ones are appended, so the number refers to the
    // rings this round's problems contained. The lengths are copied because the next two
    // statements still use them.
    rounds.push_back({lengths, clamps, closed_conditions(conditions, lengths)});
    new_ring_conditions(context, conditions, lengths);
    current = std::move(lengths);
  }
  return rounds;
}

}  // namespace tessivar
