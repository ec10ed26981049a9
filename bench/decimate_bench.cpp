// Quadric decimation of a surface of about 500k triangles to a tenth of its triangles: the
// bunny (no hard edges) and fandisk (hard edges sharper than 40 degrees), refined; and the
// decimation of the triangles method's run on the bunny subdivided twice (1.1M triangles).
//   build-bench/bench/decimate_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench/bench_meshes.h"
#include "src/config.h"
#include "src/preprocess.h"
#include "src/preprocess/decimate.h"
#include "src/preprocess/dynamic_mesh.h"
#include "src/preprocess/hard_edges.h"

namespace {

using tessivar::DynamicMesh;
using tessivar::bench::LargeSurface;

void decimate_to_tenth(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const LargeSurface& large = tessivar::bench::benchmark_surface(which);
  const tessivar::testing::PreparedSurface& s = large.prepared;
  const std::uint64_t wanted = s.mesh.triangle_count() / 10;
  std::uint64_t result = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DynamicMesh mesh = DynamicMesh::from_tri_mesh(s.mesh, s.hard_edges);
    state.ResumeTiming();
    tessivar::decimate_to_count(mesh, wanted);
    result = mesh.live_triangles;
  }
  state.SetLabel(which == 0 ? "bunny" : "fandisk");
  state.counters["input_triangles"] = double(s.mesh.triangle_count());
  state.counters["hard_edges"] = double(s.hard_edges.size());
  state.counters["result_triangles"] = double(result);
}

BENCHMARK(decimate_to_tenth)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"mesh"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

namespace {

// The decimation of the triangles method's large run: the bunny midpoint-subdivided twice
// (1.1M triangles), cleaned and with its hard edges found at the default settings, decimated
// to the 4000 triangles its first preprocessing asks for.
void decimate_large_bunny(benchmark::State& state) {
  static const tessivar::MappedMesh cleaned = *tessivar::clean_input_mesh(
      tessivar::bench::midpoint_subdivided(tessivar::bench::read_mesh("stanford-bunny.obj"), 2));
  static const std::vector<tessivar::VertexPair> hard = [] {
    const tessivar::RemeshSettings settings = tessivar::default_settings();
    tessivar::PreprocessOptions options;
    options.crease_angle = settings.crease_angle;
    options.edge_angle = settings.edge_angle;
    return tessivar::collect_hard_edges(cleaned.mesh, options);
  }();
  std::uint64_t result = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DynamicMesh mesh = DynamicMesh::from_tri_mesh(cleaned.mesh, hard);
    state.ResumeTiming();
    tessivar::decimate_to_count(mesh, 4000);
    result = mesh.live_triangles;
  }
  state.counters["input_triangles"] = double(cleaned.mesh.triangle_count());
  state.counters["hard_edges"] = double(hard.size());
  state.counters["result_triangles"] = double(result);
}

BENCHMARK(decimate_large_bunny)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
