// The n-gon merge pass on flat L-shaped quad grids, and the flat-region search on a large
// CAD surface.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/bench_meshes.h"
#include "src/ngons/flat_regions.h"
#include "src/ngons/merge.h"
#include "tests/support/poly_meshes.h"

namespace tessivar::bench {
namespace {

// An n × n grid of unit quads in the xy plane without its upper right quarter: 3n²/4 quads
// in one flat region. Vertex (i, j) is j(n + 1) + i; those of the missing quarter stay unused.
PolyMesh l_shaped_grid(int n) {
  PolyMesh m = testing::quad_grid(n, n);
  std::erase_if(m.faces, [&](const std::vector<std::uint32_t>& face) {
    const Vector3& corner = m.positions[face[0]];
    return corner.x >= n / 2 && corner.y >= n / 2;
  });
  return m;
}

void BM_GrowNgonRegions(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const PolyMesh grid = l_shaped_grid(n);
  // One kept edge inside, between (1, 0) and (1, 1): no whole-region merge, pairwise passes.
  const std::vector<VertexPair> kept = {{1, static_cast<std::uint32_t>(n + 2)}};
  std::size_t faces = 0;
  for (auto _ : state) {
    const NgonMergeResult r = grow_ngon_regions(NgonLimits{}, grid, {}, kept, {});
    faces = r.mesh.face_count();
    benchmark::DoNotOptimize(faces);
  }
  state.counters["quads"] = static_cast<double>(grid.face_count());
  state.counters["faces_out"] = static_cast<double>(faces);
}
// 200: 30 000 quads; 400: 120 000 quads.
BENCHMARK(BM_GrowNgonRegions)->Arg(40)->Arg(80)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_FindFlatRegions(benchmark::State& state) {
  static const TriMesh fandisk = midpoint_subdivided(read_mesh("fandisk.obj"), 3);
  std::size_t regions = 0;
  for (auto _ : state) {
    const auto flat = find_flat_regions(NgonLimits{}, fandisk, {}, 30.0);
    regions = flat ? flat->regions.size() : 0;
    benchmark::DoNotOptimize(regions);
  }
  state.counters["triangles"] = static_cast<double>(fandisk.triangle_count());
  state.counters["regions"] = static_cast<double>(regions);
}
BENCHMARK(BM_FindFlatRegions)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessivar::bench
