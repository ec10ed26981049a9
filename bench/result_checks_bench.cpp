// What the checks of a finished result cost on a large input: the bunny cut twice into about
// 1.1M triangles. The input's share of the soundness check (welded borders with and without
// the area a result may cover) and the area alone.
//   build/bench/result_checks_bench
#include <benchmark/benchmark.h>

#include "bench/bench_meshes.h"
#include "src/remesher/result_checks.h"

namespace tessivar::bench {
namespace {

const TriMesh& large_input() {
  static const TriMesh input = midpoint_subdivided(read_mesh("stanford-bunny.obj"), 2);
  return input;
}

void WeldedBorderLoops(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(welded_borders(large_input(), false));
}

void WeldedBordersWithArea(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(welded_borders(large_input(), true));
}

void SurfaceAreaOnce(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(surface_area_once(large_input()));
}

BENCHMARK(WeldedBorderLoops)->Unit(benchmark::kMillisecond);
BENCHMARK(WeldedBordersWithArea)->Unit(benchmark::kMillisecond);
BENCHMARK(SurfaceAreaOnce)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessivar::bench
