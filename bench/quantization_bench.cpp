// The walk search from zero lengths on the layouts of fandisk and spot (opening stages with
// the default settings, then the layout maker), at the scale that aims at 2000 quads, steps
// 2^J … 1 with the fold crossings in the costs, as the scale search runs it; the counters give
// what the whole lengths come to. Then the evaluation of those lengths (lattice, edge census,
// spiral share). Then the plain quantization at 2000 quads, whole and by stage.
//   build/bench/quantization_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/bench_meshes.h"
#include "src/config.h"
#include "src/quantization/evaluation.h"
#include "src/quantization/lattice.h"
#include "src/quantization/scale_search.h"
#include "src/quantization/tube_quantizer.h"
#include "src/quantization/tubes.h"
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
  WalkGraph graph;
  std::vector<std::vector<ArcCrossing>> crossings;
  std::vector<double> target;
  std::vector<double> weight;
  std::vector<std::int64_t> lower;
  std::int64_t largest_step = 1;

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
    graph = build_walk_graph(build_side_table(layout));
    crossings = crossings_by_arc(fold_crossings(layout), layout.arcs.size());

    double rectangles = 0.0;
    for (const TMeshPatch& patch : layout.patches) rectangles += patch.sides[0] * patch.sides[1];
    const double scale = std::sqrt(2000.0 / rectangles);
    double largest = 1.0;
    for (const TMeshArc& arc : layout.arcs) {
      target.push_back(arc.length * scale);
      weight.push_back(1.0 / (target.back() + 1.0));
      largest = std::max(largest, target.back());
    }
    lower.assign(target.size(), 0);
    largest_step = std::int64_t{1} << std::clamp(static_cast<int>(std::log2(largest)), 0, 40);
  }
  ArcCosts costs() const { return {target, weight, lower, {}, crossings}; }

  std::vector<std::int64_t> solve(WalkWork& work) const {
    std::vector<std::int64_t> lengths(layout.arcs.size(), 0);
    const WalkJudge judge = lowers_cost(costs());
    for (std::int64_t step = largest_step; step >= 1; step /= 2) {
      find_walk(graph, lengths, costs(), step, UINT64_MAX, work, judge);
    }
    return lengths;
  }
};

// Each layout is made once per program.
const RealLayout& real_layout(const std::string& name) {
  static std::vector<std::pair<std::string, RealLayout>> made;
  auto it = std::find_if(made.begin(), made.end(), [&](const auto& m) { return m.first == name; });
  if (it == made.end()) it = made.insert(made.end(), {name, RealLayout(name)});
  return it->second;
}

void BM_WalkSearchOnLayout(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  WalkWork work;
  std::vector<std::int64_t> lengths;
  for (auto _ : state) {
    work = {};
    lengths = real.solve(work);
    benchmark::DoNotOptimize(lengths.data());
  }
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

std::vector<double> arc_lengths(const TMesh& layout) {
  std::vector<double> lengths;
  for (const TMeshArc& arc : layout.arcs) lengths.push_back(arc.length);
  return lengths;
}

void BM_PlainQuantization(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  const TubeQuantizer quantizer;
  Result<QuantizationResult> result = quantizer.quantize(real.layout, kPlain2000);
  for (auto _ : state) {
    result = quantizer.quantize(real.layout, kPlain2000);
    benchmark::DoNotOptimize(result);
  }
  if (!result) std::abort();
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

ScaledLengths plain_search(const RealLayout& real, RunSummary& summary) {
  const std::vector<double> jittered =
      jittered_lengths(arc_lengths(real.layout), 0, TubeQuantizerLimits{}.jitter);
  return search_scale({}, real.layout, real.graph, real.crossings, jittered, kPlain2000, summary);
}

void BM_PlainSearch(benchmark::State& state, const char* name) {
  const RealLayout& real = real_layout(name);
  for (auto _ : state) {
    RunSummary summary;
    benchmark::DoNotOptimize(plain_search(real, summary));
  }
}
BENCHMARK_CAPTURE(BM_PlainSearch, spot, "spot.obj")->Unit(benchmark::kMillisecond);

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
  const std::vector<double> x(plain.lengths.begin(), plain.lengths.end());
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

}  // namespace
