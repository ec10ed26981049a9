// Spatial index: build speed, closest-point and ray-cast throughput, in one thread and in all.
//   build/bench/bvh_bench --benchmark_counters_tabular=true
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include "bench/bench_meshes.h"
#include "src/math.h"
#include "src/spatial/bvh.h"

namespace {

using tessivar::Bvh;
using tessivar::TriMesh;
using tessivar::Vector3;

// An icosahedron with each face cut into n² triangles, pushed onto the unit sphere.
TriMesh subdivided_sphere(int n) {
  const double g = (1.0 + std::sqrt(5.0)) / 2.0;
  const Vector3 corners[12] = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0},
                               {0, -1, g}, {0, 1, g}, {0, -1, -g}, {0, 1, -g},
                               {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
  const int faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                            {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                            {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                            {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  TriMesh mesh;
  for (const auto& f : faces) {
    const Vector3 a = corners[f[0]];
    const Vector3 b = corners[f[1]];
    const Vector3 c = corners[f[2]];
    const auto base = static_cast<std::uint32_t>(mesh.positions.size());
    // Row i holds n + 1 - i points from the edge a-b towards c.
    std::vector<std::uint32_t> row_start;
    for (int i = 0; i <= n; ++i) {
      row_start.push_back(static_cast<std::uint32_t>(mesh.positions.size()) - base);
      for (int j = 0; j <= n - i; ++j) {
        const Vector3 p = a + (b - a) * (double(j) / n) + (c - a) * (double(i) / n);
        mesh.positions.push_back(tessivar::normalized(p));
      }
    }
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n - i; ++j) {
        const std::uint32_t v = base + row_start[i] + j;
        const std::uint32_t up = base + row_start[i + 1] + j;
        mesh.triangles.push_back({v, v + 1, up});
        if (j + 1 < n - i) mesh.triangles.push_back({v + 1, up + 1, up});
      }
    }
  }
  return mesh;
}

using tessivar::bench::read_mesh;

const TriMesh& mesh_named(int which) {
  static const TriMesh sphere = subdivided_sphere(224);  // 1,003,520 triangles
  static const TriMesh bunny = read_mesh("stanford-bunny.obj");
  return which == 0 ? sphere : bunny;
}

const Bvh& index_of(int which) {
  static const Bvh sphere = Bvh::from_mesh(mesh_named(0));
  static const Bvh bunny = Bvh::from_mesh(mesh_named(1));
  return which == 0 ? sphere : bunny;
}

const char* label(int which) { return which == 0 ? "sphere-1M" : "bunny"; }

// Points near the surface, vertices moved by up to one mean edge length on each axis, as in
// projection and relaxation: vertices drawn at random, or taken in mesh order as a stage that
// projects every vertex would.
std::vector<Vector3> near_surface_points(int which, std::size_t count, bool mesh_order = false) {
  const TriMesh& mesh = mesh_named(which);
  const double reach = mesh.edge_length_stats().mean;
  tessivar::SplitMix64 random{42};
  std::vector<Vector3> points;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t vertex = random.next_below(mesh.vertex_count());
    const Vector3& v = mesh.positions[mesh_order ? i % mesh.vertex_count() : vertex];
    points.push_back(v + Vector3{random.next_unit() - 0.5, random.next_unit() - 0.5,
                                 random.next_unit() - 0.5} *
                             (2 * reach));
  }
  return points;
}

void BM_Build(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const TriMesh& mesh = mesh_named(which);
  for (auto _ : state) {
    Bvh bvh = Bvh::from_mesh(mesh);
    benchmark::DoNotOptimize(bvh.nodes.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mesh.triangle_count()));
  state.SetLabel(label(which));
}
BENCHMARK(BM_Build)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::size_t kQueries = 1 << 16;

// Runs query(i) for every i below count, in this thread or on all of them, and reports
// queries per second.
template <class Query>
void run_queries(benchmark::State& state, const std::string& name, bool parallel,
                 std::size_t count, const Query& query) {
  for (auto _ : state) {
    if (parallel) {
      tbb::parallel_for(std::size_t{0}, count, query);
    } else {
      for (std::size_t i = 0; i < count; ++i) query(i);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
  state.SetLabel(name + (parallel ? ", all threads" : ", one thread"));
}

// range(0): mesh; range(1): 0 for one thread, 1 for all threads; range(2): 1 for queries in
// mesh order.
void BM_ClosestPoint(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool parallel = state.range(1) != 0;
  const Bvh& bvh = index_of(which);
  const std::vector<Vector3> points = near_surface_points(which, kQueries, state.range(2) != 0);
  std::vector<double> out(points.size());
  const std::string name =
      std::string(label(which)) + (state.range(2) != 0 ? ", mesh order" : ", random order");
  run_queries(state, name, parallel, points.size(), [&](std::size_t i) {
    out[i] = bvh.closest_point(points[i]).squared_distance;
  });
}
BENCHMARK(BM_ClosestPoint)
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Rays from near the surface in random directions, either side, unlimited length.
void BM_CastRay(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool parallel = state.range(1) != 0;
  const Bvh& bvh = index_of(which);
  const std::vector<Vector3> origins = near_surface_points(which, kQueries);
  tessivar::SplitMix64 random{7};
  std::vector<Vector3> directions;
  for (std::size_t i = 0; i < origins.size(); ++i) {
    directions.push_back({random.next_unit() - 0.5, random.next_unit() - 0.5,
                          random.next_unit() - 0.5});
  }
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> out(origins.size());
  const auto cast = [&](std::size_t i) {
    out[i] = bvh.cast_ray(origins[i], directions[i], inf, tessivar::RaySide::Either).t;
  };
  run_queries(state, label(which), parallel, origins.size(), cast);
}
BENCHMARK(BM_CastRay)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
