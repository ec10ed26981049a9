/*
 * Turns the real arc lengths of a T-mesh of rectangles into whole lengths. TubeQuantizer::run
 * checks the input, builds the tables and gets the plain lengths from the scale search. When loops
 * are to be closed and the plain lengths are sound, LoopClosing looks for candidates that spiral
 * less. Its steps share one kept list, sorted whenever a step has added to it, because the next
 * step takes the front as the best so far. The states scanned by the earlier steps decide how many
 * extra draws fit the budget. The plain lengths end the list, and its front becomes the result.
 */
#include "src/quantization/tube_quantizer.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "src/math.h"
#include "src/quantization/cut_rounds.h"
#include "src/quantization/dumps.h"
#include "src/quantization/evaluation.h"
#include "src/quantization/lattice.h"
#include "src/quantization/projection.h"
#include "src/quantization/replays.h"
#include "src/quantization/rings.h"
#include "src/quantization/scale_search.h"
#include "src/quantization/turn_pass.h"
#include "src/quantization/walk.h"

namespace tessivar {

namespace {

// As a bound this means no limit, yet a NaN still fails a comparison against it.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Only the presence of the variable counts, so setting it to 0 switches the output on too.
bool debug_switch(const char* name) { return std::getenv(name) != nullptr; }

void print(const std::string& text) { std::fputs(text.c_str(), stderr); }

// One candidate of the kept list.
struct KeptLengths {
  // Unset only for the plain lengths of a call without close_loops, where nothing is evaluated.
  std::optional<double> spirals;
  // Set only by close_ways: the job's way and the index of the round that gave the lengths.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> way_and_round;
  ScaledLengths lengths;
  // The source decides the meaning: the count held by a way or a draw, the rings closed (at least
  // 1) for the slow quality, 1 for replayed lengths and 0 for the plain ones.
  std::uint64_t turns_held = 0;
  // Filled from the closed count of a way's candidate; the other sources leave it 0.
  std::uint64_t turns_in_corridor = 0;
  bool from_selector = false;
};

// The count comes back signed; a negative one becomes 0 here, since the cast alone would wrap it
// to a huge number.
std::uint64_t quads_of(const TMesh& layout, std::span<const std::int64_t> lengths) {
  const std::int64_t q = quad_count(layout.patches, lengths);
  return q > 0 ? static_cast<std::uint64_t>(q) : 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Unsigned subtraction that stops at 0: 5 less 8 gives 0, so an overspent budget reads as empty
// and not as enormous.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The larger less the smaller, because a plain unsigned difference would wrap whenever b exceeds
// a.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// How many jobs run side by side: the shared pool's width as limited now.
std::size_t pool_width() {
  // Both limits apply, so the smaller one wins. The result is at least 1 because in_batches
  // advances by it and would loop forever on 0.
  const std::size_t arena = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  const std::size_t allowed =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return std::max<std::size_t>(std::min(arena, allowed), 1);
}

// Runs body(i) for i in [begin, end) on the pool, in batches of its width; before every batch
// `before(first index of the batch)` may stop the run with its error.
template <class Before, class Body>
Result<void> in_batches(std::size_t begin, std::size_t end, const Before& before,
                        const Body& body) {
  const std::size_t width = pool_width();
  for (std::size_t start = begin; start < end; start += width) {
    // Called between batches, when no body is running, so it may use the progress object without
    // locking. An error leaves the remaining batches unrun.
    if (auto go_on = before(start); !go_on) return go_on;
    const std::size_t stop = std::min(end, start + width);
    // Grain 1 lets the range split down to single jobs. Bodies of one batch run at the same time,
    // so each may write only to its own slot. The call returns when the whole batch is done; 10
    // jobs at width 4 run as 4, 4 and 2.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(start, stop, 1), [&](const auto& range) {
      for (std::size_t i = range.begin(); i < range.end(); ++i) body(i);
    });
  }
  return {};
}

// Builds the lattice anew for these lengths, and accepts them only if the check wants nothing
// reopened and finds nothing unexplained.
bool lattice_clean(const TMesh& layout, std::span<const std::int64_t> lengths,
                   bool merge_singularities) {
  const LatticeCheck check =
      check_lattice(build_lattice(layout, lengths), layout, merge_singularities);
  return check.reopen.empty() && check.unexplained == 0;
}

// Compares the whole lengths alone, not the scale or the source, so lengths reached by two roads
// are kept once, from the first that found them.
bool has_lengths(const std::vector<KeptLengths>& kept, std::span<const std::int64_t> lengths) {
  return std::ranges::any_of(
      kept, [&](const KeptLengths& k) { return std::ranges::equal(k.lengths.lengths, lengths); });
}

// Stable, by spirals, the candidate without spirals first.
void sort_kept(std::vector<KeptLengths>& kept) {
  // Stability settles ties: with equal spirals the candidate added earlier stays ahead, so a later
  // step takes the front only by being strictly better.
  std::ranges::stable_sort(kept, [](const KeptLengths& a, const KeptLengths& b) {
    if (!a.spirals || !b.spirals) return !a.spirals && b.spirals;
    return *a.spirals < *b.spirals;
  });
}

const char* word(bool b) { return b ? "true" : "false"; }

// The closing road of one quantizer call: the turn pass and the cut rounds of its ways, the
// slow quality's ring solve and the extra draws, each adding candidates that spiral less than
// the plain lengths within the closing bounds.
class LoopClosing {
 public:
  // Holds references and views only. The tables and what they point to must outlive the
  // LoopClosing built on them, which itself keeps just a reference to this struct.
  struct Tables {
    const TubeQuantizer& quantizer;
    const TMesh& layout;
    const WalkGraph& graph;
    std::span<const FoldCrossing> folds;
    std::span<const std::vector<ArcCrossing>> crossings;
    std::span<const double> real;
    std::span<const double> jittered;
    const QuantizationRequest& request;
    const TurnPassResult* turns;  // a turn pass made earlier for this layout, or none
    WholeLoopsMemo& loops;
  };

  LoopClosing(const Tables& tables, const ScaledLengths& plain, const ClosingBounds& bounds,
              double plain_spirals, RunSummary& summary)
      : t_(tables),
        plain_(plain),
        bounds_(bounds),
        plain_spirals_(plain_spirals),
        summary_(summary) {}

  Result<std::vector<KeptLengths>> run(QuantizerProgress& progress);

 private:
  // Whether a candidate meets the closing bounds and is new; checked in this order.
  bool within_bounds(std::span<const std::int64_t> lengths, double scale,
                     std::uint64_t quads) const {
    // The deviation is measured at the candidate's own scale. With target 1000 and allowed 50, 950
    // quads pass and 949 do not. A NaN deviation or cost fails its comparison, so the candidate is
    // refused.
    return distance(quads, bounds_.target) <= bounds_.allowed &&
           mean_deviation(lengths, scale, t_.jittered) <= bounds_.most_deviation &&
           off_fold_cost(t_.folds, lengths) <= bounds_.most_off_folds &&
           !has_lengths(kept_, lengths);
  }
  bool balanced_and_sound(std::span<const std::int64_t> lengths) const {
    // The side check comes first, so the lattice is built only for lengths whose sides balance.
    return sides_balanced(t_.graph.side_lists, lengths) &&
           lattice_clean(t_.layout, lengths, t_.request.merge_singularities);
  }
  // Relies on kept_ being sorted, as its front must hold the least spirals. With nothing kept, the
  // plain lengths are the best so far.
  double engine_spirals() const {
    return kept_.empty() || !kept_.front().spirals ? plain_spirals_ : *kept_.front().spirals;
  }

  Result<void> close_ways(QuantizerProgress& progress);
  void slow_quality();
  Result<void> draws(QuantizerProgress& progress);

  const Tables& t_;
  const ScaledLengths& plain_;
  const ClosingBounds& bounds_;
  double plain_spirals_;
  RunSummary& summary_;
  std::vector<KeptLengths> kept_;
  // Owns the turn pass when none was handed in, so that turns_ stays valid until the draws reuse
  // it.
  std::optional<TurnPassResult> own_turns_;
  const TurnPassResult* turns_ = nullptr;  // the pass the ways worked on, if it ran
  // Set by close_ways and read by draws, which continues the label numbering after the jobs.
  std::uint64_t jobs_ = 0;
  std::uint64_t labels_ = 0;  // N of the "quantization k/N" labels
};

// Runs the cut rounds of each job of the turn pass side by side, then merges the results on the
// calling thread. Without a base projector or without enough work left there are no jobs, and the
// kept list stays empty.
Result<void> LoopClosing::close_ways(QuantizerProgress& progress) {
  const QuantizationRequest& request = t_.request;
  const std::size_t n = t_.jittered.size();
  std::vector<double> weights(n);
  // The added 1 keeps a zero length from dividing by zero: length 0 weighs 1, length 3 weighs
  // 0.25.
  for (std::size_t i = 0; i < n; ++i) weights[i] = 1.0 / (t_.jittered[i] + 1.0);
  const std::optional<Projector> base =
      projector_rows(t_.layout.patches, t_.jittered, weights, request.switches.active_set_floor);
  std::span<const ClosingJob> jobs;
  if (base) {
    // The pass takes the real lengths, not the jittered ones, which is why one made earlier for
    // the same layout can stand in for a new one.
    turns_ = t_.turns ? t_.turns
                      : &own_turns_.emplace(turn_pass(t_.layout, t_.real, request.switches));
    jobs = turns_->jobs;
    summary_.most_turns = std::max(summary_.most_turns, turns_->most_found);
  }

  // A copy, so that lowering search_states below leaves the quantizer's own limits alone.
  TubeQuantizerLimits limits = t_.quantizer.limits();
  if (request.closing_work) {
    const std::uint64_t remaining = saturating_sub(*request.closing_work, summary_.states_scanned);
    // Not even one state per job is left, so the jobs are dropped together and the summary says
    // that the work ran out.
    if (!jobs.empty() && remaining < jobs.size()) {
      summary_.work_exhausted = true;
      jobs = {};
    }
    // Splits the remaining work evenly: 9000 states left for 4 jobs lower search_states to 2250,
    // unless it is lower already. The inner max avoids dividing by zero when there are no jobs.
    limits.search_states = std::min<std::uint64_t>(
        limits.search_states, remaining / std::max<std::uint64_t>(jobs.size(), 1));
  }
  jobs_ = jobs.size();
  // With 5 jobs and 12 draws N is 18: the jobs take labels 1 to 5 and the draws 7 to 18. jobs_
  // must be final here, after the work check that may empty the list.
  labels_ = jobs_ + request.switches.extra_draws.value_or(12) + 1;
  if (auto go_on = progress.stage(fmt::format("quantization 1/{}", labels_)); !go_on) {
    return go_on;
  }
  // Must come before the context is built: base is dereferenced there, and jobs exist only if base
  // does.
  if (jobs.empty()) return {};

  const std::vector<std::uint8_t> rest = closed_group_flags(t_.layout);
  const SearchContext search{limits, t_.layout, t_.graph, t_.crossings};
  const WayContext context{search,          t_.jittered,     request,
                           *base,           rest,            bounds_.target,
                           bounds_.allowed, bounds_.most_deviation, &t_.loops};
  // One slot per job, filled by that job alone. The summary and the kept list are touched only
  // after the pool is done.
  std::vector<CutRoundsResult> results(jobs.size());
  const auto label = [&](std::size_t start) -> Result<void> {
    // Label 1 was already announced above, before it was known whether there are jobs to run.
    if (start == 0) return {};
    return progress.stage(fmt::format("quantization {}/{}", start + 1, labels_));
  };
  if (auto done = in_batches(0, jobs.size(), label,
                             [&](std::size_t i) { results[i] = cut_rounds(context, jobs[i]); });
      !done) {
    return done;
  }

  const bool print_tubes = debug_switch("TESSIVAR_DEBUG_TUBES");
  // Merging in job order, not in order of completion, keeps the choice between equal candidates
  // independent of thread timing.
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const ClosingJob& job = jobs[j];
    const CutRoundsResult& result = results[j];
    summary_.moves += result.moves;
    summary_.states_scanned += result.states_scanned;
    summary_.work_exhausted = summary_.work_exhausted || result.work_exhausted;
    for (std::size_t round = 0; round < result.candidates.size(); ++round) {
      const WayCandidate& c = result.candidates[round];
      if (print_tubes) {
        print(fmt::format(
            "closing from {} leaning up to {}, {} long, round {}: spirals {:.3f} "
            "deviation {:.3f} quads {} off folds {:.2f} (plain {:.3f})\n",
            list_form(job.offsets), job.most_lean, job.longest, round, c.spirals,
            mean_deviation(c.lengths.lengths, c.lengths.scale, t_.jittered), c.lengths.quads,
            off_fold_cost(t_.folds, c.lengths.lengths), plain_spirals_));
      }
      // The margin of 1e-9 keeps rounding noise from passing as an improvement. The cheap
      // comparison runs before the bounds, which walk all arcs.
      if (c.spirals < plain_spirals_ - 1e-9 &&
          within_bounds(c.lengths.lengths, c.lengths.scale, c.lengths.quads)) {
        kept_.push_back({c.spirals, std::pair{job.way, std::uint64_t{round}}, c.lengths, c.held,
                         c.closed, false});
      }
    }
  }
  sort_kept(kept_);
  return {};
}

// Asks the ring solve for better lengths when the selector rejects the best found so far.
// REQUIRES: request.slow is set, as it is dereferenced at once; run checks this.
void LoopClosing::slow_quality() {
  const QuantizationRequest& request = t_.request;
  const SlowQuality& slow = *request.slow;
  const double engine = engine_spirals();
  // Spirals of 0 leave nothing to gain, and without a selector nobody rejects the lengths; in both
  // cases the solve is skipped and kept_ is unchanged.
  const bool posed = engine > 0.0 && slow.selector && !slow.selector->accepts(engine);
  if (!posed) {
    if (debug_switch("TESSIVAR_DEBUG_WORK")) {
      print(fmt::format("slow quality: not posed, the engine's lengths spiral {:.4f}, sound {}\n",
                        engine, word(true)));
    }
    return;
  }
  const auto clock = std::chrono::steady_clock::now();
  const double cpu = cpu_seconds();
  // A copy and not a reference: kept_ grows in the loop below, which may move its elements while
  // start is still read.
  const ScaledLengths start = kept_.empty() ? plain_ : kept_.front().lengths;
  const std::vector<RingRound> rounds =
      solve_rings(t_.layout, t_.jittered, start, bounds_.target, bounds_.most_deviation,
                  bounds_.allowed, slow, request.merge_singularities);
  const std::string id = call_id(t_.layout);
  std::uint64_t kept = 0;
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    const RingRound& round = rounds[r];
    const std::uint64_t quads = quads_of(t_.layout, round.lengths);
    // The same measure as for the plain lengths, so that the two figures can be compared.
    const double spirals = evaluate_lengths(t_.layout, round.lengths);
    append_slow_log(fmt::format(
        "round {} {}: spirals {:.5f} (engine {:.5f}, plain {:.5f}), {} rings closed, same as "
        "start {}",
        id, r, spirals, engine, plain_spirals_, round.closed,
        word(round.lengths == start.lengths)));
    // The yardstick is the plain lengths, not the engine's best. A round that beats only the plain
    // ones is still kept and sorts behind, as an alternative.
    if (spirals < plain_spirals_ - 1e-9 && balanced_and_sound(round.lengths) &&
        within_bounds(round.lengths, start.scale, quads)) {
      kept_.push_back({spirals, std::nullopt,
                       ScaledLengths{round.lengths, start.scale, quads, round.lower},
                       std::max<std::uint64_t>(round.closed, 1), 0, true});
      ++kept;
    }
  }
  sort_kept(kept_);
  const bool selector_first = !kept_.empty() && kept_.front().from_selector;
  const double first = kept_.empty() ? plain_spirals_ : kept_.front().spirals.value_or(0.0);
  const double seconds = seconds_since(clock);
  const double cpu_used = cpu_seconds() - cpu;
  append_slow_log(fmt::format("piece {}: {} kept, first {} at {:.5f}, {:.1f} s, cpu {:.1f} s", id,
                              kept, selector_first ? "selector" : "engine", first, seconds,
                              cpu_used));
  if (debug_switch("TESSIVAR_DEBUG_WORK")) {
    print(
        fmt::format("slow quality: {} rounds by {}, {} lengths kept, {:.1f} s, cpu {:.1f} s; "
                    "the first is {}\n",
                    3, slow.selector->name(), kept, seconds, cpu_used,
                    selector_first ? "the selector's" : "the engine's"));
  }
}

// Quantizes numbered variants of the request through quantize_variant and keeps those that beat
// the plain lengths. Runs last because its budget is what the earlier steps left over.
Result<void> LoopClosing::draws(QuantizerProgress& progress) {
  const QuantizationRequest& request = t_.request;
  const std::uint64_t cap = t_.quantizer.limits().closing_work_cap;
  const std::uint64_t budget = request.closing_work ? std::min(*request.closing_work, cap) : cap;
  const std::uint64_t done = summary_.states_scanned;
  // Each draw is reckoned to cost as much as everything scanned so far. With a budget of 100000
  // and 8000 done, 92000 / 8000 gives 11 draws, one short of the default 12. The max covers a run
  // that scanned nothing.
  const std::uint64_t affordable = saturating_sub(budget, done) / std::max<std::uint64_t>(done, 1);
  const std::uint64_t wanted = request.switches.extra_draws.value_or(12);
  const double engine = engine_spirals();
  // Running short matters only while spirals remain; at 0 no draw would be made anyway.
  if (engine > 0.0 && affordable < wanted) summary_.work_exhausted = true;
  const std::uint64_t n = std::min(wanted, affordable);
  if (n == 0 || !(engine > 0.0)) return {};

  const auto clock = std::chrono::steady_clock::now();
  std::optional<std::vector<std::int64_t>> noted;
  double bound = bounds_.most_deviation;
  if (!kept_.empty()) {
    // Remembers the best lengths before the draws are added, for the log line after the sort, and
    // tightens the bound: a draw may not deviate more than the present first candidate does.
    const ScaledLengths& first = kept_.front().lengths;
    noted = first.lengths;
    bound = std::min(mean_deviation(first.lengths, first.scale, t_.jittered), bound);
  }
  // The nested runs print their own turn pass when asked to.
  const bool reuse_turns =
      !debug_switch("TESSIVAR_DEBUG_TURNS") && !debug_switch("TESSIVAR_DEBUG_TUBES");
  // Handing on the turn pass and the loop searches already made spares the variants from repeating
  // them. turns_ is null when close_ways had no base projector.
  const DrawContext context{request, t_.quantizer, t_.layout, plain_.lower,
                            reuse_turns ? turns_ : nullptr, &t_.loops};
  std::vector<std::optional<DrawResult>> results(n);
  const auto label = [&](std::size_t start) {
    return progress.stage(fmt::format("quantization {}/{}", jobs_ + start + 2, labels_));
  };
  // Variants are numbered from 1 while their slots count from 0.
  if (auto ran = in_batches(0, n, label,
                            [&](std::size_t i) { results[i] = quantize_variant(i + 1, context); });
      !ran) {
    return ran;
  }
  std::uint64_t kept = 0;
  for (const std::optional<DrawResult>& draw : results) {
    if (!draw) continue;
    // Measured against this call's jittered lengths. Written as a negated comparison so that a NaN
    // deviation is skipped too.
    if (!(mean_deviation(draw->lengths, draw->scale, t_.jittered) <= bound)) continue;
    const double spirals = evaluate_lengths(t_.layout, draw->lengths);
    if (spirals < plain_spirals_ - 1e-9 && balanced_and_sound(draw->lengths) &&
        within_bounds(draw->lengths, draw->scale, draw->quads)) {
      kept_.push_back({spirals, std::nullopt,
                       ScaledLengths{draw->lengths, draw->scale, draw->quads, draw->lower},
                       draw->held, 0, false});
      ++kept;
    }
  }
  sort_kept(kept_);
  // If nothing was kept before the draws, noted is empty and any kept candidate must be a draw.
  const bool engine_first = kept_.empty() || (noted && kept_.front().lengths.lengths == *noted);
  const double first = kept_.empty() ? plain_spirals_ : kept_.front().spirals.value_or(0.0);
  append_slow_log(fmt::format("draws {}: {} kept, first {} at {:.5f} (engine {:.5f}), {:.1f} s",
                              call_id(t_.layout), kept, engine_first ? "engine" : "draw", first,
                              engine, seconds_since(clock)));
  return {};
}

// The order is fixed: close_ways sets jobs_, labels_, turns_ and the first candidates, which the
// later steps read. An error from a progress stage discards what was kept.
Result<std::vector<KeptLengths>> LoopClosing::run(QuantizerProgress& progress) {
  if (auto go_on = close_ways(progress); !go_on) return std::unexpected(go_on.error());
  if (t_.request.slow) slow_quality();
  if (auto go_on = draws(progress); !go_on) return std::unexpected(go_on.error());
  // The list is sorted, so this drops the worst. With the plain lengths added by the caller, at
  // most four candidates are evaluated.
  if (kept_.size() > 3) kept_.resize(3);
  // Moves the member out, so run is good for one call per object.
  return std::move(kept_);
}

// Flattens a kept candidate for the dump; way and round are copied only for one that came from
// close_ways.
DumpedCandidate dumped(const KeptLengths& kept) {
  DumpedCandidate candidate{kept.lengths.lengths, kept.lengths.lower, kept.lengths.scale,
                            kept.lengths.quads,   kept.turns_held,    kept.from_selector};
  if (kept.way_and_round) {
    candidate.has_way = true;
    candidate.way = kept.way_and_round->first;
    candidate.round = kept.way_and_round->second;
  }
  return candidate;
}

}  // namespace

std::unique_ptr<Quantizer> make_tube_quantizer() { return std::make_unique<TubeQuantizer>(); }

ClosingBounds closing_bounds(std::optional<std::uint64_t> wanted_quads, double tolerance,
                             std::uint64_t plain_quads, double plain_deviation,
                             double plain_off_folds, std::span<const FoldCrossing> folds,
                             const TuningSwitches& switches) {
  ClosingBounds bounds;
  bounds.target = wanted_quads.value_or(plain_quads);
  // The plain lengths' own distance from the target, taken in whichever order does not wrap.
  const std::uint64_t spread =
      bounds.target > plain_quads ? bounds.target - plain_quads : plain_quads - bounds.target;
  // Allowing at least the spread means that a candidate as far from the target as the plain
  // lengths is not refused for its count. With target 1000, tolerance 0.25 and 1300 plain quads,
  // the share is 250 and the spread 300, so 300 is allowed.
  bounds.allowed =
      std::max(saturating_count(static_cast<double>(bounds.target) * tolerance), spread);
  const double d = plain_deviation;
  if (!switches.deviation_cap) {
    bounds.most_deviation = kInfinity;
  } else if (!switches.deviation_floor || std::isnan(d + 0.2)) {
    bounds.most_deviation = 1.5 * d;
  } else {
    // The floor matters for small deviations: 0.1 gives 0.3 instead of 0.15, while 1.0 gives 1.5.
    // The two terms meet at 0.4.
    bounds.most_deviation = std::max(1.5 * d, d + 0.2);
  }
  if (!switches.fold_guard) {
    bounds.most_off_folds = kInfinity;
  } else if (folds.empty()) {
    // Without folds there is no cost to allow, so only rounding is let through.
    bounds.most_off_folds = 1e-9;
  } else {
    double squares = 0.0;
    for (const FoldCrossing& fold : folds) squares += fold.weight * fold.weight;
    // Half the root of the summed squared weights, on top of what the plain lengths already cost:
    // weights 3 and 4 with a plain cost of 1 give 2.5 + 1 = 3.5, plus the rounding margin.
    bounds.most_off_folds = 0.5 * std::sqrt(squares) + plain_off_folds + 1e-9;
  }
  return bounds;
}

double mean_deviation(std::span<const std::int64_t> lengths, double scale,
                      std::span<const double> jittered) {
  double sum = 0.0;
  const std::size_t n = std::min(lengths.size(), jittered.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Lengths 2 and 3 against jittered 1 and 1.2 at scale 2 differ by 0 and 0.6, a mean of 0.3.
    sum += std::abs(static_cast<double>(lengths[i]) - scale * jittered[i]);
  }
  return sum / static_cast<double>(std::max<std::size_t>(lengths.size(), 1));
}

std::vector<double> jittered_lengths(std::span<const double> real_lengths, std::uint64_t seed,
                                     double jitter) {
  std::vector<double> jittered(real_lengths.size());
  for (std::size_t i = 0; i < real_lengths.size(); ++i) {
    // A generator of its own for each arc makes the draw depend on seed and index alone, not on
    // the other arcs. The unsigned product may wrap, which is well defined.
    SplitMix64 generator{seed * 1000003u + i};
    const double u = generator.next_unit();
    // With jitter 0.1 the factor lies between 0.95 and 1.05; with jitter 0 the real lengths come
    // back unchanged.
    jittered[i] = ((u - 0.5) * jitter + 1.0) * real_lengths[i];
  }
  return jittered;
}

// Joins patches across shared arcs with a union-find, then adds up patches − arcs + nodes at the
// root of each group. A cube gives 6 − 12 + 8 = 2 and is flagged; a torus gives 0 and is not.
std::vector<std::uint8_t> closed_group_flags(const TMesh& layout) {
  const std::size_t patches = layout.patches.size();
  std::vector<std::uint32_t> parent(patches);
  for (std::uint32_t p = 0; p < patches; ++p) parent[p] = p;
  const auto find = [&](std::uint32_t p) {
    while (parent[p] != p) {
      // Path halving: each step points a patch at its grandparent, which keeps later walks short.
      // It changes no group.
      parent[p] = parent[parent[p]];
      p = parent[p];
    }
    return p;
  };
  // A patch index outside the array means that the arc has no patch on that side.
  const auto bounds = [&](std::uint32_t p) { return p < patches; };
  for (const TMeshArc& arc : layout.arcs) {
    if (!bounds(arc.patches[0]) || !bounds(arc.patches[1])) continue;
    const std::uint32_t first = find(arc.patches[0]);
    const std::uint32_t second = find(arc.patches[1]);
    if (first != second) parent[first] = second;
  }
  std::vector<std::int64_t> count(patches, 0);
  std::vector<std::uint8_t> marked(patches, 0);
  // Counting starts only after all joins are done, since a root found earlier could still be
  // absorbed by another group.
  for (std::uint32_t p = 0; p < patches; ++p) ++count[find(p)];
  std::vector<std::uint8_t> node_seen(layout.nodes.size(), 0);
  for (const TMeshArc& arc : layout.arcs) {
    // An arc with one patch counts for that patch's group; an arc with none is passed over.
    const std::uint32_t some = bounds(arc.patches[0]) ? arc.patches[0] : arc.patches[1];
    if (!bounds(some)) continue;
    const std::uint32_t group = find(some);
    --count[group];
    if (!bounds(arc.patches[0]) || !bounds(arc.patches[1]) || arc.border) marked[group] = 1;
    for (const std::uint32_t node : arc.nodes) {
      // Arcs share their end nodes, so node_seen lets each node count once, at the first arc that
      // reaches it.
      if (node < node_seen.size() && !node_seen[node]) {
        node_seen[node] = 1;
        ++count[group];
      }
    }
  }
  std::vector<std::uint8_t> flags(patches, 0);
  for (std::uint32_t p = 0; p < patches; ++p) {
    const std::uint32_t group = find(p);
    // Both tests are needed: the count alone says nothing about arcs on the border, and an
    // unmarked group may still be a torus.
    flags[p] = !marked[group] && count[group] == 2 ? 1 : 0;
  }
  return flags;
}

Result<QuantizationResult> TubeQuantizer::quantize_with_progress(
    const TMesh& layout, const QuantizationRequest& request, QuantizerProgress& progress) const {
  // With neither a turn pass nor a loop memo handed in, run makes its own.
  return run(layout, request, progress, nullptr, nullptr);
}

Result<QuantizationResult> TubeQuantizer::quantize_with_turns(const TMesh& layout,
                                                              const QuantizationRequest& request,
                                                              const TurnPassResult* turns,
                                                              WholeLoopsMemo* loops) const {
  // A run started this way reports no stages to the caller and is not stopped by one.
  NeverStoppingProgress progress;
  return run(layout, request, progress, turns, loops);
}

// The common body of both entry points. Checks patches, then arcs, then parameters, so input with
// several errors reports the first in that order.
Result<QuantizationResult> TubeQuantizer::run(const TMesh& layout,
                                              const QuantizationRequest& request,
                                              QuantizerProgress& progress,
                                              const TurnPassResult* turns,
                                              WholeLoopsMemo* loops) const {
  for (const TMeshPatch& patch : layout.patches) {
    if (patch.shape != PatchShape::Rectangle) {
      return std::unexpected(Error::invalid_mesh("the T-mesh is not a partition into rectangles"));
    }
  }
  for (std::size_t a = 0; a < layout.arcs.size(); ++a) {
    const double length = layout.arcs[a].length;
    // The negated comparison catches NaN along with negative lengths; the second test catches
    // infinity.
    if (!(length >= 0.0) || !std::isfinite(length)) {
      return std::unexpected(Error::invalid_mesh(
          fmt::format("arc {} of the T-mesh has length {}, not a finite length of 0 or more", a,
                      format_real(length))));
    }
  }
  if ((request.wanted_quads && *request.wanted_quads == 0) || !(request.tolerance > 0.0) ||
      !std::isfinite(request.tolerance)) {
    return std::unexpected(
        Error::invalid_parameters("quantization needs a positive number of quads and tolerance"));
  }
  const double cpu_start = cpu_seconds();

  const WalkGraph graph = build_walk_graph(build_side_table(layout));
  const std::vector<FoldCrossing> folds = fold_crossings(layout);
  const auto crossings = crossings_by_arc(folds, layout.arcs.size());
  std::vector<double> real(layout.arcs.size());
  for (std::size_t a = 0; a < layout.arcs.size(); ++a) real[a] = layout.arcs[a].length;
  // The searches work on the jittered lengths, while the turn pass and the final evaluation take
  // the real ones.
  const std::vector<double> jittered =
      jittered_lengths(real, request.switches.jitter_seed, limits_.jitter);
  RunSummary summary;
  summary.arc_count = layout.arcs.size();

  const auto clock = std::chrono::steady_clock::now();
  const ScaledLengths plain =
      search_scale(limits_, layout, graph, crossings, jittered, request, summary);
  if (debug_switch("TESSIVAR_DEBUG_TUBES")) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count();
    print(fmt::format("plain search {:.1f} s, {} arcs, {} patches\n", seconds, layout.arcs.size(),
                      layout.patches.size()));
  }

  std::vector<KeptLengths> kept;
  const auto replay = read_lengths_file(request.switches, layout);
  // Usable replayed lengths replace the closing road and are not held to its bounds. Unusable ones
  // are ignored and the call goes on as usual.
  if (replay && replay_is_usable(layout, replay->lengths)) {
    // A replay without a scale borrows that of the plain search, and its quads are counted afresh
    // from the lengths.
    const ScaledLengths replayed{replay->lengths, replay->scale.value_or(plain.scale),
                                 quads_of(layout, replay->lengths), plain.lower};
    kept.push_back(
        {evaluate_lengths(layout, replayed.lengths), std::nullopt, replayed, 1, 0, false});
    kept.push_back({evaluate_lengths(layout, plain.lengths), std::nullopt, plain, 0, 0, false});
  } else if (!request.close_loops) {
    kept.push_back({std::nullopt, std::nullopt, plain, 0, 0, false});
  } else {
    const double plain_deviation = mean_deviation(plain.lengths, plain.scale, jittered);
    const double plain_off = off_fold_cost(folds, plain.lengths);
    const ClosingBounds bounds =
        closing_bounds(request.wanted_quads, request.tolerance, plain.quads, plain_deviation,
                       plain_off, folds, request.switches);
    if (debug_switch("TESSIVAR_DEBUG_TUBES")) {
      print(fmt::format("plain lengths: deviation {:.3f}\n", plain_deviation));
      print(fmt::format("plain lengths: {} folds crossed, off them by {:.2f}\n", folds.size(),
                        plain_off));
    }
    const double plain_spirals = evaluate_lengths(layout, plain.lengths);
    // Closing is measured against the plain lengths, so it starts only if their spirals are finite
    // and their lattice is clean.
    const bool sound = std::isfinite(plain_spirals) &&
                       lattice_clean(layout, plain.lengths, request.merge_singularities);
    if (sound) {
      // Serves when the caller lends no memo. It lives until the closing run ends, so the draws
      // can share it.
      WholeLoopsMemo own_loops;
      const LoopClosing::Tables tables{*this,    layout,  graph, folds,
                                       crossings, real,   jittered, request,
                                       turns,    loops != nullptr ? *loops : own_loops};
      auto closing = LoopClosing(tables, plain, bounds, plain_spirals, summary).run(progress);
      if (!closing) return std::unexpected(closing.error());
      kept = std::move(*closing);
    } else if (request.slow && debug_switch("TESSIVAR_DEBUG_WORK")) {
      print(fmt::format("slow quality: not posed, the engine's lengths spiral {:.4f}, sound {}\n",
                        plain_spirals, word(false)));
    }
    // Added after the closing list was sorted and cut, so the plain lengths stay last and kept is
    // not empty even if nothing better was found; front and back below rely on that.
    kept.push_back({plain_spirals, std::nullopt, plain, 0, 0, false});
  }

  if (debug_switch("TESSIVAR_DEBUG_WORK")) {
    print(fmt::format("quantization work: {} moves, {} states scanned, cpu {:.2f} s; {}\n",
                      summary.moves, summary.states_scanned, cpu_seconds() - cpu_start,
                      spared_work_line()));
  }
  if (request.switches.export_turns) {
    const CallDumpInput input{layout,
                              real,
                              jittered,
                              folds,
                              request.wanted_quads,
                              request.tolerance,
                              request.switches.deviation_cap,
                              request.switches.deviation_floor,
                              request.switches.fold_guard,
                              request.merge_singularities};
    // Writes the chosen candidate and the plain one, which are the same when the list has a single
    // entry.
    write_call_dump(*request.switches.export_turns, input, dumped(kept.front()),
                    dumped(kept.back()));
  }
  if (debug_switch("TESSIVAR_DEBUG_CORRIDORS")) {
    const KeptLengths& first = kept.front();
    print(fmt::format("corridors kept: {} of {} turns held in their corridor, spirals {:.4f}\n",
                      first.turns_in_corridor, first.turns_held,
                      first.spirals.value_or(std::numeric_limits<double>::quiet_NaN())));
  }

  const auto evaluate = [&](const KeptLengths& candidate) {
    // A copy, so each candidate reports the work totals of the whole call next to its own spirals
    // and turns.
    RunSummary record = summary;
    record.spirals = candidate.spirals;
    record.turns_held = candidate.turns_held;
    record.turns_in_corridor = candidate.turns_in_corridor;
    record.from_selector = candidate.from_selector;
    return evaluate_candidate(layout, graph, real, request, candidate.lengths.scale,
                              candidate.lengths.lengths, candidate.lengths.quads,
                              candidate.lengths.lower, record);
  };
  // The front is the answer; the others follow as alternatives in list order.
  QuantizationResult result = evaluate(kept.front());
  for (std::size_t i = 1; i < kept.size(); ++i) result.alternatives.push_back(evaluate(kept[i]));
  return result;
}

}  // namespace tessivar
