// The walk search and the evaluation of whole lengths on a 40 × 40 grid of rectangles of
// uneven sizes (3280 arcs), at a scale of about 20000 quads: from zero lengths with halving
// steps 8 … 1, as the scale search runs it, and the spirals measure of the result.
//   build/bench/quantization_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <vector>

#include "src/quantization/evaluation.h"
#include "src/quantization/walk.h"
#include "tests/support/grid_layouts.h"

namespace {

using namespace tessivar;

struct Problem {
  TMesh layout;
  WalkGraph graph;
  std::vector<double> target;
  std::vector<double> weight;
  std::vector<std::int64_t> lower;

  Problem() {
    std::vector<double> sizes;
    for (int i = 0; i < 40; ++i) sizes.push_back(1.0 + 0.61 * ((i * 7) % 11) / 10.0);
    layout = testing::grid_layout(sizes, sizes);
    graph = build_walk_graph(build_side_table(layout));
    for (const TMeshArc& arc : layout.arcs) {
      target.push_back(arc.length * 2.5);
      weight.push_back(1.0 / (target.back() + 1.0));
    }
    lower.assign(target.size(), 0);
  }
  ArcCosts costs() const { return {target, weight, lower, {}, {}}; }

  std::vector<std::int64_t> solve(WalkWork& work) const {
    std::vector<std::int64_t> lengths(layout.arcs.size(), 0);
    const WalkJudge judge = lowers_cost(costs());
    for (const std::int64_t step : {8, 4, 2, 1}) {
      find_walk(graph, lengths, costs(), step, UINT64_MAX, work, judge);
    }
    return lengths;
  }
};

const Problem& problem() {
  static const Problem p;
  return p;
}

void BM_WalkSearchFromZero(benchmark::State& state) {
  const Problem& p = problem();
  WalkWork work;
  for (auto _ : state) {
    work = {};
    const std::vector<std::int64_t> lengths = p.solve(work);
    benchmark::DoNotOptimize(lengths.data());
  }
  state.counters["arcs"] = static_cast<double>(p.layout.arcs.size());
  state.counters["walks"] = static_cast<double>(work.taken);
  state.counters["states"] = static_cast<double>(work.states_scanned);
}
BENCHMARK(BM_WalkSearchFromZero)->Unit(benchmark::kMillisecond);

void BM_EvaluateLengths(benchmark::State& state) {
  const Problem& p = problem();
  WalkWork work;
  const std::vector<std::int64_t> lengths = p.solve(work);
  double spirals = 0.0;
  for (auto _ : state) {
    spirals = evaluate_lengths(p.layout, lengths);
    benchmark::DoNotOptimize(spirals);
  }
  state.counters["quads"] = static_cast<double>(quad_count(p.layout.patches, lengths));
  state.counters["spirals"] = spirals;
}
BENCHMARK(BM_EvaluateLengths)->Unit(benchmark::kMillisecond);

}  // namespace
