// The cross field (targets, field mesh and the power solve) on about a million triangles, at
// the default alignment: fandisk refined, its edges sharper than 40 degrees hard (the weighted
// solve and the constraint rounds), and the bunny refined without hard edges (the weighted
// solve toward curvature alone).
//   build/bench/cross_field_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <optional>

#include "bench/bench_meshes.h"
#include "src/crossfield/power.h"
#include "src/preprocess/work_surface.h"

namespace {

using tessivar::WorkSurface;

const WorkSurface& million_surface(int which) {
  static const WorkSurface fandisk = [] {
    auto large = tessivar::bench::large_surface("fandisk.obj", 1000000, 40);
    return tessivar::build_work_surface(std::move(large.prepared.mesh),
                                        std::move(large.prepared.hard_edges), std::nullopt);
  }();
  static const WorkSurface bunny = [] {
    auto large = tessivar::bench::large_surface("stanford-bunny.obj", 1000000, 180);
    return tessivar::build_work_surface(std::move(large.prepared.mesh), {}, std::nullopt);
  }();
  return which == 0 ? fandisk : bunny;
}

void cross_field(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const WorkSurface& surface = million_surface(which);
  const tessivar::PowerFieldSolver solver;
  const tessivar::CrossFieldInputs inputs;
  std::size_t singular = 0;
  for (auto _ : state) {
    auto field = solver.solve(surface, inputs);
    if (!field) {
      state.SkipWithError(field.error().message().c_str());
      return;
    }
    singular = 0;
    for (const auto index : field->indices) singular += index != 0 ? 1 : 0;
  }
  state.SetLabel(which == 0 ? "fandisk, hard edges" : "bunny, curvature only");
  state.counters["triangles"] = double(surface.mesh.triangle_count());
  state.counters["hard_edges"] = double(surface.hard_edges.size());
  state.counters["singular_vertices"] = double(singular);
}

BENCHMARK(cross_field)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("mesh")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
