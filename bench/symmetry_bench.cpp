// The three steps of symmetric remeshing on spot subdivided to 1.5M triangles, in one thread
// and in all: the mirror check, the cut along the plane, and the mirror of the cut model's
// positive half (its triangles standing in for a remeshed result).
//   build/bench/symmetry_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include "bench/bench_meshes.h"
#include "src/geometry.h"
#include "src/symmetry.h"

namespace {

using tessivar::Axis;

// Spot cut into four at its edge midpoints four times: 5856 triangles give 1,499,136.
const tessivar::TriMesh& spot() {
  static const tessivar::TriMesh mesh =
      tessivar::bench::midpoint_subdivided(tessivar::bench::read_mesh("spot.obj"), 4);
  return mesh;
}

double weld_tolerance() { return 1e-6 * tessivar::bounding_box_diagonal(spot().positions); }

const tessivar::PolyMesh& cut_faces() {
  static const tessivar::PolyMesh mesh = [] {
    const tessivar::CutMesh cut =
        tessivar::cut_at_symmetry_plane(spot(), Axis::X, weld_tolerance());
    tessivar::PolyMesh out;
    out.positions = cut.positions;
    for (const auto& t : cut.triangles) out.faces.push_back({t[0], t[1], t[2]});
    return out;
  }();
  return mesh;
}

int threads_for(std::int64_t all) { return all != 0 ? tbb::info::default_concurrency() : 1; }

// range(0): 0 for one thread, 1 for all threads.
void BM_Check(benchmark::State& state) {
  const tessivar::TriMesh& mesh = spot();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                            threads_for(state.range(0)));
  double asymmetry = 0.0;
  for (auto _ : state) {
    asymmetry = tessivar::mirror_asymmetry(mesh, Axis::X);
    benchmark::DoNotOptimize(asymmetry);
  }
  state.counters["triangles"] = double(mesh.triangle_count());
  state.counters["asymmetry"] = asymmetry;
  state.counters["threads"] = threads_for(state.range(0));
}
BENCHMARK(BM_Check)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cut(benchmark::State& state) {
  const tessivar::TriMesh& mesh = spot();
  const double tolerance = weld_tolerance();
  std::size_t splits = 0;
  for (auto _ : state) {
    const tessivar::CutMesh cut = tessivar::cut_at_symmetry_plane(mesh, Axis::X, tolerance);
    splits = cut.splits.size();
    benchmark::DoNotOptimize(splits);
  }
  state.counters["triangles"] = double(mesh.triangle_count());
  state.counters["splits"] = double(splits);
}
BENCHMARK(BM_Cut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mirror(benchmark::State& state) {
  const tessivar::PolyMesh& mesh = cut_faces();
  const double tolerance = weld_tolerance();
  std::size_t faces = 0;
  for (auto _ : state) {
    const tessivar::MirrorMap map = tessivar::mirror_remeshed_half(mesh, Axis::X, tolerance);
    faces = map.mesh.face_count();
    benchmark::DoNotOptimize(faces);
  }
  state.counters["faces"] = double(faces);
}
BENCHMARK(BM_Mirror)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
