// Texture layout of a large quad mesh: spot's triangles split into quads four times over
// (about 1.1M quads), unfolded, cut into charts and packed.
//   build/bench/uv_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench/bench_meshes.h"
#include "src/mesh/poly_mesh.h"
#include "src/uv.h"

namespace {

using tessivar::PolyMesh;

const PolyMesh& subdivided_spot() {
  static const PolyMesh mesh = [] {
    const tessivar::TriMesh input = tessivar::bench::read_mesh("spot.obj");
    PolyMesh quads{input.positions, {}};
    for (const auto& t : input.triangles) quads.faces.push_back({t[0], t[1], t[2]});
    for (int round = 0; round < 4; ++round) quads = quads.split_into_quads();
    return quads;
  }();
  return mesh;
}

void BM_UvLayoutOfSubdividedQuads(benchmark::State& state) {
  const PolyMesh& mesh = subdivided_spot();
  std::size_t seams = 0;
  for (auto _ : state) {
    const tessivar::UvLayout layout = tessivar::UvLayout::build(mesh.positions, mesh.faces);
    seams = layout.seams.size();
    benchmark::DoNotOptimize(layout.atlas_uv.data());
  }
  state.counters["faces"] = static_cast<double>(mesh.faces.size());
  state.counters["seams"] = static_cast<double>(seams);
}
BENCHMARK(BM_UvLayoutOfSubdividedQuads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
