// The walk search from zero lengths on the layouts of fandisk, spot and rocker-arm (opening
// stages with the default settings, then the layout maker), at the scale that aims at 2000
// quads, steps 2^J … 1 with the fold crossings in the costs, as the scale search runs it; the
// counters give what the whole lengths come to. Then the evaluation of those lengths (lattice,
// edge census, spiral share). Then the plain quantization at 2000 quads, whole and by stage, and
// the quantization with loops closed at default budgets, whole and by stage, at pool widths 2
// and 8.
//   build/bench/quantization_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/bench_meshes.h"
#include "src/config.h"
#include "src/quantization/cut_rounds.h"
#include "src/quantization/evaluation.h"
#include "src/quantization/lattice.h"
#include "src/quantization/projection.h"
#include "src/quantization/scale_search.h"
#include "src/quantization/tube_quantizer.h"
#include "src/quantization/tubes.h"
#include "src/quantization/turn_pass.h"
#include "src/quantization/walk.h"
#include "src/recorder.h"
#include "src/remesher/preamble.h"
#include "src/remesher/totals.h"
#include "src/tmesh/layout_maker.h"

namespace {

using namespace tessivar;

// The layout of a shared mesh as the quad-layout chain makes it.
struct RealLayout {
  TMesh layout;
  // Built from the side table of this same layout, so arc indices agree between graph, crossings,
  // target, weight and lower. Changing layout afterwards would leave all of them stale.
  WalkGraph graph;
  std::vector<std::vector<ArcCrossing>> crossings;
  // Wished length of each arc in quad units: its length in the layout times the scale found in the
  // constructor. These are real numbers, while solve() looks for whole ones near them.
  std::vector<double> target;
  std::vector<double> weight;
  // Smallest length allowed per arc, all zero here, so the search may leave an arc collapsed; the
  // zero_arcs counter reports how many end that way.
  std::vector<std::int64_t> lower;
  std::int64_t largest_step = 1;

  // Runs the opening stages and the layout maker, then derives everything the walk search needs. A
  // stage that fails aborts the whole program, as no benchmark here has anything to measure
  // without a layout.
  explicit RealLayout(const std::string& name) {
    RemeshTotals totals;
    StageClock::time_point clock = StageClock::now();
    SilentRecorder recorder;
    const auto opening = run_stage_preamble(
        bench::read_mesh(name), default_settings(), WorkMeshBudget{10.0, 20000, 120000},
        std::nullopt, true, 0.0, AcuteCornerMode::CornersHeld, totals, clock, recorder);
    if (!opening) std::abort();
    auto made =
        TMeshLayoutMaker{}.make(opening->surface, opening->cross_field, opening->edge_length);
    if (!made) std::abort();
    layout = std::move(made->tmesh);
    // Must follow the move into layout, since both this line and the next read the member and not
    // the maker's result.
    graph = build_walk_graph(build_side_table(layout));
    crossings = crossings_by_arc(fold_crossings(layout), layout.arcs.size());

    // Sums side 0 times side 1 over the patches. Scaling every arc by s multiplies this area by s
    // squared, so s is the square root of 2000 over the sum. With a sum of 500 the scale is 2, and
    // an arc of length 3 gets the target 6.
    double rectangles = 0.0;
    for (const TMeshPatch& patch : layout.patches) rectangles += patch.sides[0] * patch.sides[1];
    const double scale = std::sqrt(2000.0 / rectangles);
    // Starts at 1 so that the logarithm below is not negative even when all targets are shorter
    // than one quad.
    double largest = 1.0;
    for (const TMeshArc& arc : layout.arcs) {
      target.push_back(arc.length * scale);
      // Long arcs weigh less per unit of deviation: a target of 9 gives 0.1, a target of 0 gives
      // 1. The added 1 keeps the weight finite for an arc of length zero.
      weight.push_back(1.0 / (target.back() + 1.0));
      largest = std::max(largest, target.back());
    }
    lower.assign(target.size(), 0);
    // The largest power of two not above the longest target: 37.5 has a logarithm of about 5.2,
    // cut to 5, which gives a step of 32. The clamp keeps the shift within the range of a 64-bit
    // integer.
    largest_step = std::int64_t{1} << std::clamp(static_cast<int>(std::log2(largest)), 0, 40);
  }
  // Puts the arc data together in the order the search expects. solve() passes it both to the
  // judge and to each find_walk call, so that walks are found and accepted under the same costs.
  ArcCosts costs() const { return {target, weight, lower, {}, crossings}; }

  // Starts from all-zero lengths and lets find_walk change them in place, one call per step size
  // from coarse to fine. Each step continues from the lengths the previous one left, so the order
  // of the steps matters. The caller's work gathers the counts over all steps.
  std::vector<std::int64_t> solve(WalkWork& work) const {
    std::vector<std::int64_t> lengths(layout.arcs.size(), 0);
    const WalkJudge judge = lowers_cost(costs());
    // From 32 the steps are 32, 16, 8, 4, 2 and 1; the integer division of 1 by 2 then gives 0 and
    // ends the loop.
    for (std::int64_t step = largest_step; step >= 1; step /= 2) {
      find_walk(graph, lengths, costs(), step, UINT64_MAX, work, judge);
    }
    return lengths;
  }
};

// Each layout is made once per program.
const RealLayout& real_layout(const std::string& name) {
  // Searched by name in order, which is enough for a handful of meshes. Inserting a new layout can
  // reallocate the vector, so a returned reference holds only until a name not seen before is
  // asked for. The benchmarks here each ask for one name and keep the reference for one run.
  static std::vector<std::pair<std::string, RealLayout>> made;
  auto it = std::find_if(made.begin(), made.end(), [&](const auto& m) { return m.first == name; });
  if (it == made.end()) it = made.insert(made.end(), {name, RealLayout(name)});
  return it->second;
}

// Times solve() alone: the layout is made before the loop, and the checks that feed the counters
// run after it, on the lengths of the last iteration.
void BM_WalkSearchOnLayout(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  WalkWork work;
  std::vector<std::int64_t> lengths;
  for (auto _ : state) {
    // Reset in each iteration, so that the walks and states counters describe one solve and do not
    // grow with the number of iterations.
    work = {};
    lengths = real.solve(work);
    benchmark::DoNotOptimize(lengths.data());
  }
  // Sums the absolute difference between whole and wished length; the counter below divides it by
  // the number of arcs. Lengths 3 and 0 for targets 2.5 and 0.5 give a sum of 1 and a mean of 0.5,
  // with one zero arc.
  double deviation = 0.0;
  std::uint64_t zero_arcs = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    deviation += std::abs(static_cast<double>(lengths[i]) - real.target[i]);
    zero_arcs += lengths[i] == 0 ? 1 : 0;
  }
  const Lattice lattice = build_lattice(real.layout, lengths);
  const LatticeCheck check = check_lattice(lattice, real.layout, false);
  state.counters["sound_layout"] = layout_is_sound(real.layout) ? 1 : 0;
  state.counters["arcs"] = static_cast<double>(real.layout.arcs.size());
  state.counters["patches"] = static_cast<double>(real.layout.patches.size());
  state.counters["largest_step"] = static_cast<double>(real.largest_step);
  state.counters["balanced"] = sides_balanced(real.graph.side_lists, lengths) ? 1 : 0;
  state.counters["quads"] = static_cast<double>(quad_count(real.layout.patches, lengths));
  state.counters["deviation"] =
      deviation / static_cast<double>(std::max<std::size_t>(lengths.size(), 1));
  state.counters["zero_arcs"] = static_cast<double>(zero_arcs);
  state.counters["spirals"] = evaluate_lengths(real.layout, lengths);
  state.counters["reopen"] = static_cast<double>(check.reopen.size());
  state.counters["unexplained"] = static_cast<double>(check.unexplained);
  state.counters["walks"] = static_cast<double>(work.taken);
  state.counters["states"] = static_cast<double>(work.states_scanned);
}
BENCHMARK_CAPTURE(BM_WalkSearchOnLayout, fandisk, "fandisk.obj")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkSearchOnLayout, spot, "spot.obj")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalkSearchOnLayout, rocker_arm, "rocker-arm.obj")
    ->Unit(benchmark::kMillisecond);

// The lengths are solved once before the loop, so the time covers only evaluate_lengths on fixed
// input.
void BM_EvaluateLengthsOnLayout(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  WalkWork work;
  const std::vector<std::int64_t> lengths = real.solve(work);
  double spirals = 0.0;
  for (auto _ : state) {
    spirals = evaluate_lengths(real.layout, lengths);
    benchmark::DoNotOptimize(spirals);
  }
  state.counters["quads"] = static_cast<double>(quad_count(real.layout.patches, lengths));
  state.counters["spirals"] = spirals;
}
BENCHMARK_CAPTURE(BM_EvaluateLengthsOnLayout, spot, "spot.obj")->Unit(benchmark::kMillisecond);

// The plain quantization at 2000 quads, whole and by stage: the scale search, the lattice
// check of its lengths, the evaluation of the result, and the tube search of the call dump.
const QuantizationRequest kPlain2000{.wanted_quads = 2000, .close_loops = false};

// Lengths as the layout has them, in arc order and without the scale in RealLayout::target. The
// quantizer's stages below take these, because they settle the scale themselves.
std::vector<double> arc_lengths(const TMesh& layout) {
  std::vector<double> lengths;
  for (const TMeshArc& arc : layout.arcs) lengths.push_back(arc.length);
  return lengths;
}

// Times quantize() as a whole. It is handed only the layout and the request, not the walk graph
// and crossings that RealLayout holds ready. The call before the loop is not timed.
void BM_PlainQuantization(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  const TubeQuantizer quantizer;
  Result<QuantizationResult> result = quantizer.quantize(real.layout, kPlain2000);
  for (auto _ : state) {
    result = quantizer.quantize(real.layout, kPlain2000);
    benchmark::DoNotOptimize(result);
  }
  // Tested after the loop, so a failed quantization ends the program before its fields are read.
  if (!result) std::abort();
  // Copied into 64-bit integers, the element type the walk search and evaluate_lengths work with
  // here.
  std::vector<std::int64_t> lengths(result->lengths.begin(), result->lengths.end());
  state.counters["arcs"] = static_cast<double>(real.layout.arcs.size());
  state.counters["patches"] = static_cast<double>(real.layout.patches.size());
  state.counters["quads"] = static_cast<double>(result->quads);
  state.counters["scale"] = result->scale;
  state.counters["balanced"] = result->sides_balanced ? 1 : 0;
  state.counters["lattice_sound"] = result->lattice_sound ? 1 : 0;
  state.counters["spirals"] = evaluate_lengths(real.layout, lengths);
  state.counters["states"] = static_cast<double>(result->states_scanned);
}
BENCHMARK_CAPTURE(BM_PlainQuantization, fandisk, "fandisk.obj")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainQuantization, spot, "spot.obj")->Unit(benchmark::kMillisecond);

// The scale search on its own, with the graph and crossings made in advance. Jitter index 0 is the
// plain run's; BM_Draws numbers its variants from 1. The stage benchmarks below call this outside
// their loops to get the lengths they work on.
ScaledLengths plain_search(const RealLayout& real, RunSummary& summary) {
  const std::vector<double> jittered =
      jittered_lengths(arc_lengths(real.layout), 0, TubeQuantizerLimits{}.jitter);
  return search_scale({}, real.layout, real.graph, real.crossings, jittered, kPlain2000, summary);
}

void BM_PlainSearch(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  for (auto _ : state) {
    // Made anew in each iteration, so that nothing recorded by one search carries over into the
    // next.
    RunSummary summary;
    benchmark::DoNotOptimize(plain_search(real, summary));
  }
}
BENCHMARK_CAPTURE(BM_PlainSearch, spot, "spot.obj")->Unit(benchmark::kMillisecond);

// Measures building the lattice together with checking it, since both calls sit inside the loop;
// the search that supplies the lengths does not count.
void BM_PlainLatticeCheck(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  RunSummary summary;
  const ScaledLengths plain = plain_search(real, summary);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        check_lattice(build_lattice(real.layout, plain.lengths), real.layout, false));
  }
}
BENCHMARK_CAPTURE(BM_PlainLatticeCheck, spot, "spot.obj")->Unit(benchmark::kMillisecond);

void BM_PlainEvaluation(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  RunSummary summary;
  const ScaledLengths plain = plain_search(real, summary);
  // The evaluation gets the layout's own lengths, whereas plain_search looked for its whole
  // lengths against the jittered ones.
  const std::vector<double> lengths = arc_lengths(real.layout);
  for (auto _ : state) {
    benchmark::DoNotOptimize(evaluate_candidate(real.layout, real.graph, lengths, kPlain2000,
                                                plain.scale, plain.lengths, plain.quads,
                                                plain.lower, summary));
  }
}
BENCHMARK_CAPTURE(BM_PlainEvaluation, spot, "spot.obj")->Unit(benchmark::kMillisecond);

void BM_DumpTubeSearch(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  RunSummary summary;
  const ScaledLengths plain = plain_search(real, summary);
  // tube_search takes real coordinates, so the whole lengths are converted once, outside the
  // timing.
  const std::vector<double> x(plain.lengths.begin(), plain.lengths.end());
  // Six times the square root of the quad count, and at least 6 when there are no quads. For 2000
  // quads the root is about 44.7 and the radius about 268.
  const double radius = std::max(std::sqrt(static_cast<double>(plain.quads)), 1.0) * 6.0;
  std::size_t tubes = 0;
  for (auto _ : state) {
    const auto found = tube_search(real.layout, x, whole_cell_offsets, radius, true, true);
    tubes = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["tubes"] = static_cast<double>(tubes);
}
BENCHMARK_CAPTURE(BM_DumpTubeSearch, spot, "spot.obj")->Unit(benchmark::kMillisecond);

// The whole quantization with loops closed at default budgets (12 extra draws, the closing
// work cap), and its stages: the turn pass, the cut rounds of every job, the extra draws. The
// argument is the pool's width.
const QuantizationRequest kClosing2000{.wanted_quads = 2000};

// Converts the 32-bit lengths of a quantization result for evaluate_lengths.
std::vector<std::int64_t> widened(const std::vector<std::uint32_t>& lengths) {
  return {lengths.begin(), lengths.end()};
}

void BM_ClosingQuantization(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  // Caps the threads oneTBB may use for as long as this object lives, so it has to be declared
  // before the loop and stay in scope through it. It is an upper limit: a machine with fewer cores
  // does not gain threads from it.
  const tbb::global_control width(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(state.range(0)));
  const TubeQuantizer quantizer;
  Result<QuantizationResult> result;
  for (auto _ : state) {
    result = quantizer.quantize(real.layout, kClosing2000);
    benchmark::DoNotOptimize(result);
  }
  if (!result) std::abort();
  // The last alternative is read as the plain quantization, to set its spirals beside those of the
  // chosen result. Without alternatives the result stands for both, and the spirals and
  // plain_spirals counters agree.
  const QuantizationResult& plain =
      result->alternatives.empty() ? *result : result->alternatives.back();
  state.counters["quads"] = static_cast<double>(result->quads);
  state.counters["spirals"] = evaluate_lengths(real.layout, widened(result->lengths));
  state.counters["plain_spirals"] = evaluate_lengths(real.layout, widened(plain.lengths));
  state.counters["turns_held"] = static_cast<double>(result->turns_held);
  state.counters["in_corridor"] = static_cast<double>(result->turns_in_corridor);
  state.counters["most_turns"] = static_cast<double>(result->most_turns);
  state.counters["balanced"] = result->sides_balanced ? 1 : 0;
  state.counters["lattice_sound"] = result->lattice_sound ? 1 : 0;
  state.counters["exhausted"] = result->work_exhausted ? 1 : 0;
  state.counters["states"] = static_cast<double>(result->states_scanned);
}
// Runs once at width 2 and once at width 8. The fixed single iteration keeps the library from
// repeating a long run, so each time is one measurement and not a mean.
BENCHMARK_CAPTURE(BM_ClosingQuantization, spot, "spot.obj")
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Times turn_pass on the unscaled, unjittered lengths. Its jobs are the input that BM_CutRounds
// works through.
void BM_TurnPass(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  const tbb::global_control width(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(state.range(0)));
  const std::vector<double> lengths = arc_lengths(real.layout);
  TurnPassResult pass;
  for (auto _ : state) {
    pass = turn_pass(real.layout, lengths, {});
    benchmark::DoNotOptimize(pass.jobs.data());
  }
  // Adds up the held entries of all jobs, so something held by two jobs counts twice.
  std::size_t held = 0;
  for (const ClosingJob& job : pass.jobs) held += job.held.size();
  state.counters["jobs"] = static_cast<double>(pass.jobs.size());
  state.counters["most_found"] = static_cast<double>(pass.most_found);
  state.counters["held"] = static_cast<double>(held);
}
BENCHMARK_CAPTURE(BM_TurnPass, spot, "spot.obj")->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

// The cut rounds of every job of the turn pass, on the pool as the driver runs them.
void BM_CutRounds(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  const tbb::global_control width(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(state.range(0)));
  const std::vector<double> lengths = arc_lengths(real.layout);
  // The same jitter index and amount as in plain_search, so the bounds and projector rows below
  // refer to the lengths the plain search worked against.
  const std::vector<double> jittered = jittered_lengths(lengths, 0, TubeQuantizerLimits{}.jitter);
  RunSummary summary;
  const ScaledLengths plain = plain_search(real, summary);
  const std::vector<FoldCrossing> folds = fold_crossings(real.layout);
  // The limits for the closing come from the plain solution: its quad count, its mean deviation at
  // its own scale and its cost off the folds. plain_search therefore has to run first.
  const ClosingBounds bounds =
      closing_bounds(kClosing2000.wanted_quads, kClosing2000.tolerance, plain.quads,
                     mean_deviation(plain.lengths, plain.scale, jittered),
                     off_fold_cost(folds, plain.lengths), folds, kClosing2000.switches);
  std::vector<double> weights;
  // The same formula as RealLayout::weight, but on jittered lengths without the scale.
  for (const double l : jittered) weights.push_back(1.0 / (l + 1.0));
  const auto base = projector_rows(real.layout.patches, jittered, weights, 0.0);
  if (!base) std::abort();
  const TurnPassResult pass = turn_pass(real.layout, lengths, {});
  const std::vector<std::uint8_t> rest = closed_group_flags(real.layout);
  const SearchContext search{{}, real.layout, real.graph, real.crossings};
  const WayContext context{search, jittered,      kClosing2000,   *base,
                           rest,   bounds.target, bounds.allowed, bounds.most_deviation};
  // One slot per job, sized before the loop. Each parallel body writes only the slot of its own
  // index, so no lock is needed, and parallel_for returns only when all slots are filled.
  std::vector<CutRoundsResult> results(pass.jobs.size());
  for (auto _ : state) {
    tbb::parallel_for(std::size_t{0}, pass.jobs.size(),
                      [&](std::size_t i) { results[i] = cut_rounds(context, pass.jobs[i]); });
    benchmark::DoNotOptimize(results.data());
  }
  // Starts from the plain lengths' value, so best_spirals is never above it and equals it when no
  // job yields a better candidate.
  double best = evaluate_lengths(real.layout, plain.lengths);
  std::size_t candidates = 0;
  for (const CutRoundsResult& result : results) {
    candidates += result.candidates.size();
    for (const WayCandidate& c : result.candidates) best = std::min(best, c.spirals);
  }
  state.counters["jobs"] = static_cast<double>(pass.jobs.size());
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["best_spirals"] = best;
}
BENCHMARK_CAPTURE(BM_CutRounds, spot, "spot.obj")
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The twelve extra draws, each a whole quantization with another jitter, on the pool.
void BM_Draws(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  const tbb::global_control width(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(state.range(0)));
  const TubeQuantizer quantizer;
  RunSummary summary;
  const ScaledLengths plain = plain_search(real, summary);
  // All draws share this context and differ only in the number passed to quantize_variant. The
  // plain search runs before the loop to supply its lower bounds and is not timed.
  const DrawContext context{kClosing2000, quantizer, real.layout, plain.lower};
  std::vector<std::optional<DrawResult>> draws(12);
  for (auto _ : state) {
    // Indices 0 to 11 become variants 1 to 12, which leaves out 0, the index plain_search uses for
    // its jitter. Each body fills only its own slot.
    tbb::parallel_for(std::size_t{0}, draws.size(),
                      [&](std::size_t i) { draws[i] = quantize_variant(i + 1, context); });
    benchmark::DoNotOptimize(draws.data());
  }
  // A draw may come back empty, so the counter can lie anywhere from 0 to 12.
  std::size_t made = 0;
  for (const auto& draw : draws) made += draw ? 1 : 0;
  state.counters["draws"] = static_cast<double>(made);
}
BENCHMARK_CAPTURE(BM_Draws, spot, "spot.obj")
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
