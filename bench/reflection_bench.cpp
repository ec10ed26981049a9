// Reflection check and repair of a quad mesh of about a million faces, in one thread and in
// all.
//   build/bench/reflection_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <cstdio>
#include <limits>
#include <optional>

#include "bench/bench_meshes.h"
#include "src/mesh/poly_mesh.h"
#include "src/reflection.h"

namespace {

using tessivar::PolyMesh;

// Spot split into quads four times: 5856 triangles give 1,124,352 quads.
const PolyMesh& quad_mesh() {
  // Built on the first call and kept for the program's life, so both benchmarks measure the same
  // mesh.
  static const PolyMesh mesh = [] {
    const tessivar::TriMesh spot = tessivar::bench::read_mesh("spot.obj");
    PolyMesh out;
    out.positions = spot.positions;
    for (const auto& t : spot.triangles) out.faces.push_back({t[0], t[1], t[2]});
    // The first split turns a triangle into three quads, each later one a quad into four: 3 * 4 *
    // 4 * 4 = 192 quads per triangle, and 5856 * 192 = 1,124,352.
    for (int i = 0; i < 4; ++i) out = out.split_into_quads();
    return out;
  }();
  return mesh;
}

int threads_for(std::int64_t all) { return all != 0 ? tbb::info::default_concurrency() : 1; }

// range(0): 0 for one thread, 1 for all threads.
void BM_Check(benchmark::State& state) {
  // Fetched before the loop, so building the mesh is not timed.
  const PolyMesh& mesh = quad_mesh();
  // The limit ends with this object, so it must outlive the loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            threads_for(state.range(0)));
  std::size_t faults = 0;
  for (auto _ : state) {
    const auto check = tessivar::check_reflection(mesh, {}, {});
    faults = check.faults.size();
    benchmark::DoNotOptimize(faults);
  }
  state.counters["faces"] = double(mesh.face_count());
  state.counters["faults"] = double(faults);
  state.counters["threads"] = threads_for(state.range(0));
}
// Wall time is needed here: the default CPU time covers the main thread only and would miss the
// work done by the pool's other threads.
BENCHMARK(BM_Check)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Repair(benchmark::State& state) {
  const PolyMesh& mesh = quad_mesh();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            threads_for(state.range(0)));
  // Overwritten in each iteration, not summed. The mesh is const, so each repair starts from the
  // same unrepaired faces.
  std::uint64_t repairs = 0;
  for (auto _ : state) {
    const auto repair = tessivar::repair_reflection(mesh, {}, std::nullopt, {});
    repairs = repair.repairs;
    benchmark::DoNotOptimize(repairs);
  }
  state.counters["faces"] = double(mesh.face_count());
  state.counters["repairs"] = double(repairs);
  state.counters["threads"] = threads_for(state.range(0));
}
BENCHMARK(BM_Repair)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
