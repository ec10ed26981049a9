// The default and integer-grid methods on a CAD-like tower whose round wall comes as 940 facets
// of the full height (0.03 wide, 40 tall), at 500 and 2000 quads, with the result's quads
// against the asked count and its distance to the input (percent of the bounding-box diagonal)
// as counters.
#include <benchmark/benchmark.h>

#include "bench/quality.h"
#include "src/config.h"
#include "src/remesher/method.h"
#include "tests/support/cad_meshes.h"

namespace tessivar::bench {
namespace {

void SliverTower(benchmark::State& state, MethodKind kind) {
  const TriMesh input = testing::faceted_tower(0, 0, 4.5, 40, 940);
  RemeshSettings settings = default_settings();
  settings.method = kind;
  const auto quads = static_cast<std::uint64_t>(state.range(0));
  settings.size_target = QuadCountTarget{quads};
  const auto method = make_method(kind);
  PolyMesh result;
  if (!run_method(state, *method, input, settings, result)) return;
  count_shape(state, result);
  state.counters["of_asked"] = double(result.faces.size()) / double(quads);
  state.counters["distance_pct"] = two_sided_distance(input, result);
}

BENCHMARK_CAPTURE(SliverTower, quad_layout, MethodKind::QuadLayout)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(SliverTower, integer_grid, MethodKind::IntegerGrid)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace tessivar::bench
