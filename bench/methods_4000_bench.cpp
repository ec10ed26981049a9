// The integer-grid and the default (quad-layout) method end to end at 4000 quads on fandisk,
// spot and rocker-arm with the result's quality as counters (see bench/quality.h): share of
// quads, share of regular inner vertices, mean deviation of corner angles from 90 degrees,
// the two-sided distance to the input and the largest distance from the input's hard edges
// to the result's edges, both in percent of the input's bounding-box diagonal. The crease40
// runs set crease_angle to 40 degrees, which makes every edge sharper than that hard outright;
// through_fallback counts the pieces whose layout gave way to the integer-grid chain.
//   build/bench/methods_4000_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <optional>

#include "bench/bench_meshes.h"
#include "bench/quality.h"
#include "src/config.h"
#include "src/remesher/method.h"

namespace tessivar::bench {
namespace {

void MethodRun(benchmark::State& state, const char* name, MethodKind kind,
               std::optional<double> crease_angle = std::nullopt) {
  const TriMesh input = read_mesh(name);
  RemeshSettings settings = default_settings();
  settings.method = kind;
  settings.size_target = QuadCountTarget{4000};
  settings.crease_angle = crease_angle;
  const auto method = make_method(kind);
  PolyMesh result;
  std::uint64_t through_fallback = 0;
  if (!run_method(state, *method, input, settings, result, &through_fallback)) return;
  state.counters["through_fallback"] = double(through_fallback);
  count_shape(state, result);
  state.counters["distance_pct"] = two_sided_distance(input, result);
  state.counters["hard_edge_pct"] = hard_edge_distance(input, result, diagonal_of(input), settings);
}

#define TESSIVAR_METHODS_4000(label, file)                                          \
  BENCHMARK_CAPTURE(MethodRun, label##_integer_grid, file, MethodKind::IntegerGrid) \
      ->Unit(benchmark::kSecond)                                                    \
      ->Iterations(1)                                                               \
      ->UseRealTime();                                                              \
  BENCHMARK_CAPTURE(MethodRun, label##_default, file, MethodKind::QuadLayout)       \
      ->Unit(benchmark::kSecond)                                                    \
      ->Iterations(1)                                                               \
      ->UseRealTime()

TESSIVAR_METHODS_4000(fandisk, "fandisk.obj");
TESSIVAR_METHODS_4000(spot, "spot.obj");
TESSIVAR_METHODS_4000(rocker_arm, "rocker-arm.obj");

#define TESSIVAR_CREASE40_4000(label, file)                                                  \
  BENCHMARK_CAPTURE(MethodRun, label##_crease40_default, file, MethodKind::QuadLayout, 40.0) \
      ->Unit(benchmark::kSecond)                                                             \
      ->Iterations(1)                                                                        \
      ->UseRealTime()

TESSIVAR_CREASE40_4000(fandisk, "fandisk.obj");
TESSIVAR_CREASE40_4000(rocker_arm, "rocker-arm.obj");

}  // namespace
}  // namespace tessivar::bench
