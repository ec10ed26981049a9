// The thin-part measure that every quad-method run takes of its input: on spot, fandisk, the
// bunny and the bunny subdivided twice (1.1M triangles), at the edge length of 1000 quads
// (50000 for the large one).
//   build/bench/thickness_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "bench/bench_meshes.h"
#include "src/geometry.h"
#include "src/thickness.h"

namespace tessivar::bench {
namespace {

void ThinPieceGirth(benchmark::State& state, const std::string& name, int subdivisions,
                    double quads) {
  const TriMesh mesh = midpoint_subdivided(read_mesh(name), subdivisions);
  const double reach = 4 * std::sqrt(surface_area(mesh) / quads);
  double girth = 0.0;
  for (auto _ : state) benchmark::DoNotOptimize(girth = thin_piece_girth(mesh, reach));
  state.counters["triangles"] = double(mesh.triangle_count());
  state.counters["girth"] = girth;
}

BENCHMARK_CAPTURE(ThinPieceGirth, spot, "spot.obj", 0, 1000.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ThinPieceGirth, fandisk, "fandisk.obj", 0, 1000.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ThinPieceGirth, bunny, "stanford-bunny.obj", 0, 1000.0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ThinPieceGirth, bunny_large, "stanford-bunny.obj", 2, 50000.0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace tessivar::bench
