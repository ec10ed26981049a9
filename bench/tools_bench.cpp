// Mesh tools over the bunny: a 2048 × 2048 height bake, a level of about a million vertices
// projected onto it, and the surface queries; each in one thread and in all.
//   build/bench/tools_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_meshes.h"
#include "src/bake.h"
#include "src/geometry.h"
#include "src/level.h"
#include "src/surface.h"
#include "tests/support/levels.h"

namespace {

using tessivar::TriMesh;
using tessivar::Vector3;

// Times the height bake, the level projection and the surface queries on one shared bunny, with
// range(0) choosing one thread or all. Inputs are function-local statics built on first use and
// before the timed loops, each drawing on the one before: the mesh, then its Surface, then the
// query points. One thread is asked for in three ways: an environment variable for the bake, a TBB
// limit for the level, and a plain loop for the queries. The queries share run_queries, which
// gives each index its own output slot.
const TriMesh& bunny() {
  static const TriMesh mesh = tessivar::bench::read_mesh("stanford-bunny.obj");
  return mesh;
}

// Lengths taken as a fraction of this diagonal keep their proportion to the mesh whatever its
// units.
double bunny_diagonal() { return tessivar::bounding_box_diagonal(bunny().positions); }

const char* threads_label(bool all) { return all ? "all threads" : "one thread"; }

// The bunny with a planar layout baked against a copy moved 0.5 % of its size outwards.
void BM_Bake(benchmark::State& state) {
  const bool all = state.range(0) != 0;
  // Static, so repeated calls by the library and both thread settings bake the same target without
  // preparing it again.
  static const tessivar::BakeTarget target = [] {
    tessivar::BakeTarget t;
    t.positions = bunny().positions;
    t.normals = tessivar::vertex_normals(bunny());
    t.triangles = bunny().triangles;
    t.uvs = tessivar::testing::planar_layout(bunny());
    return t;
  }();
  static const TriMesh source = tessivar::testing::offset_copy(bunny(), 0.005 * bunny_diagonal());
  // Set after the statics are built, so preparing them on the first call is not held to this
  // setting.
  if (!all) setenv("TESSIVAR_THREADS", "1", 1);
  std::uint64_t texels = 0;
  for (auto _ : state) {
    // The last argument is ten times the offset of the source: 0.05 against 0.005 of the diagonal.
    auto baked = tessivar::bake_height(target, source, 2048, 2048, 2, 0.05 * bunny_diagonal());
    if (!baked) state.SkipWithError(baked.error().message().c_str());
    texels = baked ? baked->covered : 0;
    benchmark::DoNotOptimize(baked);
  }
  // The environment belongs to the whole process, so the setting is removed before later
  // benchmarks run.
  unsetenv("TESSIVAR_THREADS");
  state.counters["covered"] = static_cast<double>(texels);
  // Counts the whole image, 4,194,304 texels an iteration, whether covered or not; the covered
  // counter gives the other figure.
  state.SetItemsProcessed(state.iterations() * 2048 * 2048);
  state.SetLabel(threads_label(all));
}
BENCHMARK(BM_Bake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bunny's triangles split into quads are the cage; one Catmull–Clark step of it, about a
// million vertices, is projected back onto the bunny. range(1): 1 also measures the level.
void BM_Level(benchmark::State& state) {
  const bool all = state.range(0) != 0;
  const bool measured = state.range(1) != 0;
  static const tessivar::testing::SubdividedLevel level =
      tessivar::testing::catmull_clark(tessivar::testing::as_poly_mesh(bunny()).split_into_quads());
  // The limit holds for as long as the object lives. Left empty it limits nothing, and when filled
  // it is lifted as the function returns.
  std::optional<tbb::global_control> one;
  if (!all) one.emplace(tbb::global_control::max_allowed_parallelism, 1);
  // Zero samples gives the runs labelled "placed only", while 60000 gives the "measured" ones.
  const tessivar::LevelSettings settings{.samples = measured ? 60000u : 0u};
  double seconds = 0.0;
  for (auto _ : state) {
    auto projected = tessivar::project_level(level.level, {}, bunny(), settings, std::nullopt);
    if (!projected) state.SkipWithError(projected.error().message().c_str());
    seconds = projected ? projected->seconds : 0.0;
    benchmark::DoNotOptimize(projected);
  }
  state.counters["vertices"] = static_cast<double>(level.level.vertex_count());
  // Taken from the last projection's own result, not from the benchmark's clock, so it can be set
  // beside the time of the whole call.
  state.counters["placing_s"] = seconds;
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(level.level.vertex_count()));
  state.SetLabel(std::string(threads_label(all)) + (measured ? ", measured" : ", placed only"));
}
// Pairs are threads, then measuring. The measured run is registered for all threads only.
BENCHMARK(BM_Level)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const tessivar::Surface& bunny_surface() {
  static const tessivar::Surface surface = tessivar::Surface::from_mesh(bunny());
  return surface;
}

// Start points spread over the bunny with tangent vectors of a few triangles' length.
struct QueryPoints {
  // The two vectors run in parallel: vectors[i] belongs to starts[i].
  std::vector<tessivar::SurfacePoint> starts;
  std::vector<Vector3> vectors;
};

const QueryPoints& query_points() {
  static const QueryPoints points = [] {
    QueryPoints q;
    const auto& s = bunny_surface();
    const double length = 4.0 * s.mesh.edge_length_stats().mean;
    // The fixed seed gives the same points in every run, so timings can be compared.
    tessivar::SplitMix64 random{11};
    for (int i = 0; i < 4096; ++i) {
      // Drawn by index and not by area, so finely meshed parts receive more points, and a triangle
      // may come up twice.
      const auto t = static_cast<std::uint32_t>(random.next_below(s.mesh.triangle_count()));
      const auto corners = s.mesh.triangle_corners(t);
      const Vector3 centre = (corners[0] + corners[1] + corners[2]) * (1.0 / 3.0);
      q.starts.push_back(tessivar::barycentric_in_triangle(s, t, centre));
      const auto frame = tessivar::tangent_frame(s.normals[t]);
      const double angle = random.next_unit() * 6.283185307179586;
      // A direction in the triangle's tangent plane, scaled to four mean edge lengths; an angle of
      // 0 gives e1 times length.
      q.vectors.push_back((frame.e1 * std::cos(angle) + frame.e2 * std::sin(angle)) * length);
    }
    return q;
  }();
  return points;
}

// The query is called from several threads at once when all is set, so it may write only to the
// slot of its own index. The output must have its full size beforehand, since growing it inside a
// query would be a data race.
template <class Query>
void run_queries(benchmark::State& state, bool all, std::size_t count, const Query& query) {
  for (auto _ : state) {
    if (all) {
      tbb::parallel_for(std::size_t{0}, count, query);
    } else {
      // A plain loop keeps TBB's scheduling cost out of the one-thread figure.
      for (std::size_t i = 0; i < count; ++i) query(i);
    }
    // Makes the compiler assume memory is read here, so that it does not drop the results as
    // unused.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
  state.SetLabel(threads_label(all));
}

void BM_SurfaceExp(benchmark::State& state) {
  const auto& s = bunny_surface();
  const auto& q = query_points();
  std::vector<Vector3> out(q.starts.size());
  run_queries(state, state.range(0) != 0, q.starts.size(),
              [&](std::size_t i) { out[i] = s.exp(q.starts[i], q.vectors[i]).position; });
}
BENCHMARK(BM_SurfaceExp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SurfaceLog(benchmark::State& state) {
  const auto& s = bunny_surface();
  const auto& q = query_points();
  std::vector<tessivar::SurfacePoint> ends;
  // The end points come from exp, outside the timing, so each log is asked about a point that a
  // walk from its start has reached.
  for (std::size_t i = 0; i < q.starts.size(); ++i)
    ends.push_back(s.exp(q.starts[i], q.vectors[i]));
  std::vector<Vector3> out(q.starts.size());
  run_queries(state, state.range(0) != 0, q.starts.size(),
              [&](std::size_t i) { out[i] = s.log(q.starts[i], ends[i]); });
}
BENCHMARK(BM_SurfaceLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SurfaceLocate(benchmark::State& state) {
  const auto& s = bunny_surface();
  const auto& q = query_points();
  std::vector<std::uint32_t> out(q.starts.size());
  run_queries(state, state.range(0) != 0, q.starts.size(), [&](std::size_t i) {
    // Start plus tangent vector is a point in space, which leaves the surface wherever the bunny
    // curves away from that plane.
    out[i] = s.locate(q.starts[i].position + q.vectors[i])->triangle;
  });
}
BENCHMARK(BM_SurfaceLocate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Segments from the first start points to 20 triangles' length away, laid in steps of one
// triangle; the outgoing handle of each is the start's vector times handle.
void lay_segments(benchmark::State& state, std::size_t count, double handle) {
  const auto& s = bunny_surface();
  const auto& q = query_points();
  const double step = s.mesh.edge_length_stats().mean;
  std::vector<tessivar::Polyline> lines;
  // Takes the first count query points, so count must not exceed the 4096 that exist.
  for (std::size_t i = 0; i < count; ++i) {
    // The vectors are four mean edges long, so five times that gives the 20.
    const auto end = s.exp(q.starts[i], q.vectors[i] * 5.0);
    lines.push_back(
        {{{q.starts[i], {}, q.vectors[i] * handle, false}, {end, {}, {}, false}}, false});
  }
  std::vector<std::size_t> out(lines.size());
  // Only the number of points is kept, though the whole polyline is laid and timed.
  run_queries(state, state.range(0) != 0, lines.size(),
              [&](std::size_t i) { out[i] = s.lay(lines[i], step).points.size(); });
}

void BM_SurfaceLay(benchmark::State& state) { lay_segments(state, 512, 0.0); }
BENCHMARK(BM_SurfaceLay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A handle far longer than the bunny: each segment runs out of the walking it may do and is
// torn.
void BM_SurfaceLayHugeHandle(benchmark::State& state) { lay_segments(state, 8, 1e20); }
// One thread only, and 8 segments in place of 512.
BENCHMARK(BM_SurfaceLayHugeHandle)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
