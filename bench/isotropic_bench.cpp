// Isotropic remeshing of a surface of about 500k triangles toward an even mesh of the same
// size: the bunny (no hard edges) and fandisk (hard edges sharper than 40 degrees), refined.
//   build-bench/bench/isotropic_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "bench/bench_meshes.h"
#include "src/preprocess/dynamic_mesh.h"
#include "src/preprocess/isotropic.h"

namespace {

using tessivar::DynamicMesh;
using tessivar::bench::LargeSurface;

void isotropic_remesh(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int iterations = static_cast<int>(state.range(1));
  const LargeSurface& large = tessivar::bench::benchmark_surface(which);
  const tessivar::testing::PreparedSurface& s = large.prepared;
  const std::uint64_t wanted = s.mesh.triangle_count();
  // Equilateral triangles of this side cover the area with the wanted count.
  const double length = std::sqrt(4.0 * large.area / (std::sqrt(3.0) * double(wanted)));
  const tessivar::ProjectionTarget target{s.triangles, s.normals,
                                          s.hard_edges.empty() ? nullptr : &s.features};
  std::uint64_t result = 0;
  double even = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    DynamicMesh mesh = DynamicMesh::from_tri_mesh(s.mesh, s.hard_edges);
    state.ResumeTiming();
    tessivar::isotropic_remesh(mesh, target, iterations, 32 * std::max(mesh.live_triangles, wanted),
                               {}, length);
    state.PauseTiming();
    result = mesh.live_triangles;
    std::size_t within = 0;
    const auto edges = mesh.edges();
    for (const auto& [a, b] : edges) {
      const double ratio = tessivar::distance(mesh.positions[a], mesh.positions[b]) / length;
      within += (ratio >= 0.8 && ratio <= 1.25) ? 1 : 0;
    }
    even = double(within) / double(edges.size());
    state.ResumeTiming();
  }
  state.SetLabel(which == 0 ? "bunny" : "fandisk");
  state.counters["input_triangles"] = double(s.mesh.triangle_count());
  state.counters["hard_edges"] = double(s.hard_edges.size());
  state.counters["result_triangles"] = double(result);
  state.counters["even_share"] = even;
}

BENCHMARK(isotropic_remesh)
    ->ArgsProduct({{0, 1}, {1, 6}})
    ->ArgNames({"mesh", "iterations"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
