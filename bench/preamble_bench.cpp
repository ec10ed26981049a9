// The opening stages of the quad methods on real meshes, at the default settings and the
// quad-layout method's work-mesh budget: stage times and the singular vertices of the cross
// field before placement (a run with singularity_reach 0) and after it.
//   build/bench/preamble_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "bench/bench_meshes.h"
#include "src/config.h"
#include "src/remesher/preamble.h"

namespace {

using namespace tessivar;

constexpr std::array<const char*, 4> kMeshes = {"spot.obj", "fandisk.obj", "rocker-arm.obj",
                                                "stanford-bunny.obj"};

void opening_stages(benchmark::State& state) {
  const char* name = kMeshes[static_cast<std::size_t>(state.range(0))];
  const bool place = state.range(1) != 0;
  const TriMesh mesh = bench::read_mesh(name);
  RemeshSettings settings = default_settings();
  if (!place) settings.singularity_reach = 0.0;
  RemeshTotals totals;
  SilentRecorder recorder;
  for (auto _ : state) {
    totals = RemeshTotals{};
    StageClock::time_point clock = StageClock::now();
    const PieceGuides guides;
    auto result = run_stage_preamble(mesh, settings, WorkMeshBudget{}, guides, true, 0.0,
                                     AcuteCornerMode::CornersHeld, totals, clock, recorder);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    state.counters["work_triangles"] = double(result->surface.mesh.triangle_count());
  }
  state.SetLabel(std::string(name) + (place ? ", placed" : ", not placed"));
  state.counters["valence3"] = double(totals.valence3_singularities);
  state.counters["valence5"] = double(totals.valence5_singularities);
  for (const StageTime& t : totals.stage_times.entries) {
    state.counters[std::string("s_") + t.label] += double(t.elapsed.count()) * 1e-9;
  }
}

BENCHMARK(opening_stages)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"mesh", "placed"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
