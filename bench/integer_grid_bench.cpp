// The integer-grid method end to end on shared meshes at the default 2000 quads, with the
// result's quality as counters: quads against the asked count, share of quads, share of
// regular inner vertices, mean deviation of corner angles from 90 degrees, the two-sided
// distance to the input and the largest distance from the input's hard edges to the result's
// edges (both in percent of the input's bounding-box diagonal).
#include <benchmark/benchmark.h>

#include "bench/bench_meshes.h"
#include "bench/quality.h"
#include "src/config.h"
#include "src/remesher/method.h"

namespace tessivar::bench {
namespace {

void IntegerGridRun(benchmark::State& state, const char* name) {
  const TriMesh input = read_mesh(name);
  RemeshSettings settings = default_settings();
  settings.method = MethodKind::IntegerGrid;
  const auto method = make_method(MethodKind::IntegerGrid);
  PolyMesh result;
  if (!run_method(state, *method, input, settings, result)) return;
  count_shape(state, result);
  state.counters["distance_pct"] = two_sided_distance(input, result);
  state.counters["hard_edge_pct"] = hard_edge_distance(input, result, diagonal_of(input), settings);
}

BENCHMARK_CAPTURE(IntegerGridRun, fandisk, "fandisk.obj")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(IntegerGridRun, rocker_arm, "rocker-arm.obj")
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(IntegerGridRun, spot, "spot.obj")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(IntegerGridRun, bunny, "stanford-bunny.obj")
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace tessivar::bench
