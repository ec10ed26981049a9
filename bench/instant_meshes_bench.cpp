// The instant-meshes method end to end: shared meshes at 5000 quads (fandisk with creases
// from 40 degrees) and a CAD-like tower of 940 wall slivers at 1000 quads, with the result's
// quality as counters, and a bunny cut twice into about 1.1M triangles at 50k quads. Every run
// adds its stage times in seconds and its work mesh's vertices as counters.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <optional>

#include "bench/bench_meshes.h"
#include "bench/quality.h"
#include "src/config.h"
#include "src/remesher/method.h"
#include "tests/support/cad_meshes.h"

namespace tessivar::bench {
namespace {

RemeshSettings instant_meshes(std::uint64_t quads, std::optional<double> crease_angle) {
  RemeshSettings settings = default_settings();
  settings.method = MethodKind::InstantMeshes;
  settings.size_target = QuadCountTarget{quads};
  settings.crease_angle = crease_angle;
  return settings;
}

// Runs the method once per iteration on TESSIVAR_THREADS threads (all when unset); the last
// result's mesh, its stage times as counters.
PolyMesh run(benchmark::State& state, const TriMesh& input, const RemeshSettings& settings) {
  const tbb::global_control width(tbb::global_control::max_allowed_parallelism, thread_count());
  const auto method = make_method(MethodKind::InstantMeshes);
  PieceResult result;
  for (auto _ : state) {
    auto outcome = method->run_plain(input, settings);
    if (!outcome) {
      state.SkipWithError(outcome.error().message().c_str());
      return {};
    }
    result = std::move(*outcome);
  }
  count_stage_times(state, result.totals.stage_times);
  state.counters["work_vertices"] = double(result.totals.work_vertices);
  return std::move(result.mesh);
}

void run_with_quality(benchmark::State& state, const TriMesh& input,
                      const RemeshSettings& settings) {
  const PolyMesh result = run(state, input, settings);
  if (result.faces.empty()) return;
  count_shape(state, result);
  state.counters["distance_pct"] = two_sided_distance(input, result);
  state.counters["hard_edge_pct"] = hard_edge_distance(input, result, diagonal_of(input), settings);
}

void InstantMeshesRun(benchmark::State& state, const char* name, std::optional<double> crease) {
  run_with_quality(state, read_mesh(name), instant_meshes(5000, crease));
}

// A CAD export's round tower: 940 wall facets 0.03 wide and 40 tall, fanned caps.
void InstantMeshesTower(benchmark::State& state) {
  static const TriMesh input = testing::faceted_tower(0, 0, 4.5, 40, 940);
  run_with_quality(state, input, instant_meshes(1000, std::nullopt));
}

void InstantMeshesLarge(benchmark::State& state) {
  static const TriMesh input = midpoint_subdivided(read_mesh("stanford-bunny.obj"), 2);
  state.counters["input_triangles"] = double(input.triangle_count());
  const PolyMesh result = run(state, input, instant_meshes(50000, std::nullopt));
  if (!result.faces.empty()) count_shape(state, result);
}

BENCHMARK_CAPTURE(InstantMeshesRun, fandisk, "fandisk.obj", 40.0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(InstantMeshesRun, spot, "spot.obj", std::nullopt)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(InstantMeshesRun, rocker_arm, "rocker-arm.obj", std::nullopt)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(InstantMeshesRun, bunny, "stanford-bunny.obj", std::nullopt)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(InstantMeshesTower)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(InstantMeshesLarge)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tessivar::bench
