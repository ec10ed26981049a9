// The quad-layout method end to end: fandisk at 4500 quads, and the bunny refined to 1.1M
// triangles at 10000 quads, each with one pool thread and with all (range(0): 0 means all);
// the bunny cut twice into 1.1M triangles at 50k quads; and every shared mesh at 1000 quads
// with all threads (a failed run is reported as skipped with its error).
// Counters: the result's quality (faces against the asked count, share of quads, share of
// regular inner vertices, mean deviation of corner angles from 90 degrees, two-sided distance
// and, for fandisk, the largest distance from input edges sharper than 40 degrees to the
// result's edges, both in percent of the diagonal) and peak_mb, the process's peak resident
// memory so far.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tbb/global_control.h>

#include <cstdint>
#include <string>
#include <thread>

#include "bench/bench_meshes.h"
#include "bench/quality.h"
#include "src/config.h"
#include "src/remesher/method.h"

namespace tessivar::bench {
namespace {

void QuadLayoutRun(benchmark::State& state, const TriMesh& input, std::uint64_t quads,
                   bool hard_edges) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  tbb::global_control width(tbb::global_control::max_allowed_parallelism,
                            threads == 0 ? std::thread::hardware_concurrency() : threads);
  RemeshSettings settings = default_settings();
  settings.size_target = QuadCountTarget{quads};
  const auto method = make_method(MethodKind::QuadLayout);
  PolyMesh result;
  if (!run_method(state, *method, input, settings, result)) return;
  count_shape(state, result);
  state.counters["asked"] = double(quads);
  state.counters["distance_pct"] = two_sided_distance(input, result);
  if (hard_edges) {
    RemeshSettings sharp = default_settings();
    sharp.method = MethodKind::InstantMeshes;  // its finder keeps every edge sharper than this
    sharp.crease_angle = 40.0;
    state.counters["hard_edge_pct"] = hard_edge_distance(input, result, diagonal_of(input), sharp);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Fandisk(benchmark::State& state) {
  static const TriMesh input = read_mesh("fandisk.obj");
  QuadLayoutRun(state, input, 4500, true);
}
BENCHMARK(Fandisk)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);

void Bunny(benchmark::State& state) {
  static const TriMesh input = refine_to_count(read_mesh("stanford-bunny.obj"), 1100000);
  QuadLayoutRun(state, input, 10000, false);
}
BENCHMARK(Bunny)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);

// The default settings on the bunny cut twice into about 1.1M triangles at 50k quads, on
// TESSIVAR_THREADS threads (all when unset): the input's own costs (decimation, projection
// back) next to the chain's on a work mesh of at most 120k triangles. Counters as above, plus
// pieces_through_fallback and the kept result's stage times in seconds (s_ counters).
void DefaultMethodLarge(benchmark::State& state) {
  static const TriMesh input = midpoint_subdivided(read_mesh("stanford-bunny.obj"), 2);
  const tbb::global_control width(tbb::global_control::max_allowed_parallelism, thread_count());
  RemeshSettings settings = default_settings();
  settings.size_target = QuadCountTarget{50000};
  const auto method = make_method(settings.method);
  PieceResult result;
  for (auto _ : state) {
    SilentRecorder recorder;
    auto run = method->run(input, RemeshGuides{}, settings, recorder);
    if (!run) {
      state.SkipWithError(run.error().message().c_str());
      return;
    }
    result = std::move(*run);
  }
  state.counters["input_triangles"] = double(input.triangle_count());
  count_shape(state, result.mesh);
  state.counters["pieces_through_fallback"] = double(result.totals.pieces_through_fallback);
  count_stage_times(state, result.totals.stage_times);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(DefaultMethodLarge)->Unit(benchmark::kSecond)->Iterations(1);

void Shared(benchmark::State& state, const char* name) {
  const TriMesh input = read_mesh(name);
  const std::string file(name);
  QuadLayoutRun(state, input, 1000, file == "fandisk.obj" || file == "rocker-arm.obj");
}
BENCHMARK_CAPTURE(Shared, armadillo, "armadillo.obj")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, blade, "blade.off")->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(Shared, couplingdown, "couplingdown.off")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, elephant_with_holes, "elephant-with-holes.off")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, fandisk, "fandisk.obj")->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(Shared, featuretype, "featuretype.STL")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, fertility, "fertility.off")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, hourglass_ico, "hourglass_ico.obj")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, knot, "knot.ply")->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(Shared, lucy_15k, "lucy-15k.ply")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, max_planck, "max-planck-decimated.obj")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, rocker_arm, "rocker-arm.obj")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, spot, "spot.obj")->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(Shared, stanford_bunny, "stanford-bunny.obj")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, teapot, "teapot.obj")->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(Shared, thingi10k_1004825, "thingi10k-1004825.stl")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, thingi10k_138207, "thingi10k-138207.stl")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, thingi10k_42722, "thingi10k-42722.stl")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, thingi10k_68254, "thingi10k-68254.stl")
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Shared, truck, "truck.obj")->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tessivar::bench
