// The analysis a host runs before it remeshes: analyse once, then propose sizes for a quad
// count; on the largest shared mesh (the bunny, 69k triangles) and on the bunny refined to
// about a million triangles.
//   build/bench/analysis_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench/bench_meshes.h"
#include "src/config.h"
#include "src/remesher/analysis.h"

namespace {

using tessivar::TriMesh;

const TriMesh& bench_mesh(int which) {
  static const TriMesh bunny = tessivar::bench::read_mesh("stanford-bunny.obj");
  if (which == 0) return bunny;
  static const TriMesh million = tessivar::bench::refine_to_count(bunny, 1000000);
  return million;
}

void analyse(benchmark::State& state) {
  const TriMesh& mesh = bench_mesh(static_cast<int>(state.range(0)));
  std::size_t pieces = 0;
  for (auto _ : state) {
    auto analysis = tessivar::analyse(mesh, {}, tessivar::default_settings());
    if (!analysis) state.SkipWithError(analysis.error().message().c_str());
    pieces = analysis ? analysis->pieces.size() : 0;
  }
  state.counters["triangles"] = double(mesh.triangle_count());
  state.counters["pieces"] = double(pieces);
}

void proposal_for(benchmark::State& state) {
  const TriMesh& mesh = bench_mesh(static_cast<int>(state.range(0)));
  const auto analysis = tessivar::analyse(mesh, {}, tessivar::default_settings());
  if (!analysis) {
    state.SkipWithError(analysis.error().message().c_str());
    return;
  }
  double estimate = 0.0;
  for (auto _ : state) {
    const auto proposal = analysis->proposal_for(2000.0);
    estimate = analysis->estimate_quads(proposal->first, proposal->second);
  }
  state.counters["triangles"] = double(mesh.triangle_count());
  state.counters["estimate"] = estimate;
}

BENCHMARK(analyse)
    ->ArgName("million")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(proposal_for)
    ->ArgName("million")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
