// The instant-meshes run (without the re-meshing of lost pieces) on unevenly tessellated closed
// meshes: the grid-topped box at 200 × 200 and each building block at four times its share of
// 1000 quads. Counters: faces, faces over the count asked, area_pct (result area over input
// area) and regular_pct; bench/coverage gives the distance missed from files.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <vector>

#include "bench/quality.h"
#include "src/geometry.h"
#include "src/remesher/instant_meshes.h"
#include "tests/support/uneven_meshes.h"

namespace tessivar::bench {
namespace {

void run_raw(benchmark::State& state, const TriMesh& input, std::uint64_t quads) {
  const tbb::global_control width(tbb::global_control::max_allowed_parallelism, thread_count());
  PieceResult result;
  for (auto _ : state) {
    auto outcome = run_instant_meshes(input, {.size_target = QuadCountTarget{quads}});
    if (!outcome) {
      state.SkipWithError(outcome.error().message().c_str());
      return;
    }
    result = std::move(*outcome);
  }
  const PolyMesh& mesh = result.mesh;
  count_shape(state, mesh);
  state.counters["asked"] = double(quads);
  state.counters["faces_per_asked"] = double(mesh.faces.size()) / double(quads);
  state.counters["area_pct"] = 100.0 * surface_area(mesh.triangulate()) / surface_area(input);
}

void GridToppedBox(benchmark::State& state) {
  static const TriMesh box = testing::grid_topped_box(200);
  run_raw(state, box, static_cast<std::uint64_t>(state.range(0)));
}

void BuildingBlock(benchmark::State& state) {
  static const std::vector<TriMesh> blocks = testing::building_blocks();
  double total = 0.0;
  for (const TriMesh& block : blocks) total += surface_area(block);
  const TriMesh& block = blocks[static_cast<std::size_t>(state.range(0))];
  const double share = surface_area(block) / total;
  run_raw(state, block, static_cast<std::uint64_t>(std::llround(4.0 * 1000.0 * share)));
}

BENCHMARK(GridToppedBox)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BuildingBlock)->DenseRange(0, 2)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tessivar::bench
