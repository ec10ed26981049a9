// Texture layout of a quad mesh of about a million faces, like a subdivided result: spot
// decimated to 1300 triangles, split into 3900 quads (a coarse result, with its irregular
// vertices), then subdivided four times.
//   build/bench/uv_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "bench/bench_meshes.h"
#include "src/mesh/poly_mesh.h"
#include "src/preprocess/decimate.h"
#include "src/preprocess/dynamic_mesh.h"
#include "src/uv.h"

namespace {

using tessivar::PolyMesh;

const PolyMesh& subdivided_result() {
  static const PolyMesh mesh = [] {
    auto editable =
        tessivar::DynamicMesh::from_tri_mesh(tessivar::bench::read_mesh("spot.obj"), {});
    tessivar::decimate_to_count(editable, 1300);
    const tessivar::TriMesh coarse = std::move(editable).to_tri_mesh().mesh;
    PolyMesh quads{coarse.positions, {}};
    for (const auto& t : coarse.triangles) quads.faces.push_back({t[0], t[1], t[2]});
    for (int round = 0; round < 5; ++round) quads = quads.split_into_quads();
    return quads;
  }();
  return mesh;
}

void BM_UvLayoutOfSubdividedQuads(benchmark::State& state) {
  const PolyMesh& mesh = subdivided_result();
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
