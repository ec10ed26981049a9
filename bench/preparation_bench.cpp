// The shared preparation of the remeshing methods, stage by stage, on two large inputs: the
// bunny midpoint-subdivided twice (1.1M triangles) and fandisk subdivided three times (830k
// triangles, hard edges), each with one pool thread and with all. Also the whole triangles
// method at its defaults on both, and at its defaults and at 20000 quads on the plain bunny.
// peak_mb is the process's peak resident memory so far.
//   build/bench/preparation_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench/bench_meshes.h"
#include "src/config.h"
#include "src/geometry.h"
#include "src/preprocess.h"
#include "src/preprocess/carry.h"
#include "src/preprocess/decimate.h"
#include "src/preprocess/dynamic_mesh.h"
#include "src/preprocess/hard_edges.h"
#include "src/preprocess/imprint.h"
#include "src/preprocess/isotropic.h"
#include "src/remesh.h"
#include "src/sizing.h"

namespace {

using namespace tessivar;

constexpr std::uint64_t kQuads = 2000;  // the default quad count

// Everything a stage needs, made once per input: what each earlier stage handed on.
struct Prepared {
  TriMesh input;
  PreprocessOptions options;
  MappedMesh cleaned;
  std::vector<VertexPair> hard;
  Bvh index;
  std::vector<Vector3> normals;
  std::optional<DynamicMesh> decimated;
  std::optional<Bvh> features;
  double length = 0.0;
  std::optional<WorkSurface> surface;
};

const Prepared& prepared(int which) {
  static std::unique_ptr<Prepared> cache[2];
  if (cache[which]) return *cache[which];
  auto p = std::make_unique<Prepared>();
  p->input = which == 0 ? bench::midpoint_subdivided(bench::read_mesh("stanford-bunny.obj"), 2)
                        : bench::midpoint_subdivided(bench::read_mesh("fandisk.obj"), 3);
  const RemeshSettings settings = default_settings();
  p->options.crease_angle = settings.crease_angle;
  p->options.edge_angle = settings.edge_angle;
  p->options.length_scale = std::sqrt(surface_area(p->input) / (0.4330127018922193 * kQuads));
  p->options.work_triangles = kQuads;
  p->cleaned = *clean_input_mesh(p->input);
  p->hard = collect_hard_edges(p->cleaned.mesh, p->options);
  p->index = Bvh::from_mesh(p->cleaned.mesh);
  p->normals = triangle_unit_normals(p->cleaned.mesh, 0,
                                     static_cast<std::uint32_t>(p->cleaned.mesh.triangle_count()));
  DynamicMesh mesh = DynamicMesh::from_tri_mesh(p->cleaned.mesh, p->hard);
  decimate_to_count(mesh, 2 * kQuads);
  p->decimated = std::move(mesh);
  if (!p->hard.empty()) {
    std::vector<TriangleCorners> segments;
    for (const auto& [a, b] : p->hard) {
      const auto& q = p->cleaned.mesh.positions;
      segments.push_back({q[a], q[b], q[b]});
    }
    p->features = Bvh::build(std::move(segments));
  }
  p->length = 1.06 * std::sqrt(4.0 * surface_area(p->cleaned.mesh) /
                               (static_cast<double>(kQuads) * 1.7320508075688772));
  p->surface = *FullPreprocessor{}.run(p->input, p->options);
  cache[which] = std::move(p);
  return *cache[which];
}

// Runs the benchmark with the pool limited to range(1) threads (0: all).
template <class Body>
void with_threads(benchmark::State& state, Body body) {
  const int which = static_cast<int>(state.range(0));
  const Prepared& p = prepared(which);
  const auto threads = state.range(1) == 0 ? std::thread::hardware_concurrency()
                                           : static_cast<unsigned>(state.range(1));
  tbb::global_control width(tbb::global_control::max_allowed_parallelism, threads);
  body(state, p);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.SetLabel(which == 0 ? "bunny 1.1M" : "fandisk 830k");
  state.counters["threads"] = threads;
  state.counters["peak_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void clean(benchmark::State& state) {
  with_threads(state, [](benchmark::State& s, const Prepared& p) {
    for (auto _ : s) benchmark::DoNotOptimize(clean_input_mesh(p.input));
  });
}

void hard_edges(benchmark::State& state) {
  with_threads(state, [](benchmark::State& s, const Prepared& p) {
    for (auto _ : s) benchmark::DoNotOptimize(collect_hard_edges(p.cleaned.mesh, p.options));
    s.counters["hard_edges"] = static_cast<double>(p.hard.size());
  });
}

// The surface index, the triangle normals and the editable mesh.
void index(benchmark::State& state) {
  with_threads(state, [](benchmark::State& s, const Prepared& p) {
    for (auto _ : s) {
      benchmark::DoNotOptimize(Bvh::from_mesh(p.cleaned.mesh));
      benchmark::DoNotOptimize(triangle_unit_normals(
          p.cleaned.mesh, 0, static_cast<std::uint32_t>(p.cleaned.mesh.triangle_count())));
      benchmark::DoNotOptimize(DynamicMesh::from_tri_mesh(p.cleaned.mesh, p.hard));
    }
  });
}

void decimate(benchmark::State& state) {
  with_threads(state, [](benchmark::State& s, const Prepared& p) {
    for (auto _ : s) {
      s.PauseTiming();
      DynamicMesh mesh = DynamicMesh::from_tri_mesh(p.cleaned.mesh, p.hard);
      s.ResumeTiming();
      decimate_to_count(mesh, 2 * kQuads);
    }
  });
}

void isotropic(benchmark::State& state) {
  with_threads(state, [](benchmark::State& s, const Prepared& p) {
    for (auto _ : s) {
      s.PauseTiming();
      DynamicMesh mesh = *p.decimated;
      s.ResumeTiming();
      isotropic_remesh(mesh, {p.index, p.normals, p.features ? &*p.features : nullptr}, 6,
                       32 * 2 * kQuads, {}, p.length);
    }
  });
}

void full_preprocess(benchmark::State& state) {
  with_threads(state, [](benchmark::State& s, const Prepared& p) {
    for (auto _ : s) benchmark::DoNotOptimize(FullPreprocessor{}.run(p.input, p.options));
  });
}

// Curvature, thickness and the size field on the work surface.
void sizing(benchmark::State& state) {
  with_threads(state, [](benchmark::State& s, const Prepared& p) {
    const std::unique_ptr<Sizer> sizer = make_sizer();
    SizingInput input;
    input.edge_length = *p.options.length_scale;
    for (auto _ : s) benchmark::DoNotOptimize(sizer->run(*p.surface, input));
  });
}

void run_method(benchmark::State& s, const TriMesh& mesh, std::uint64_t quads) {
  RemeshSettings settings = default_settings();
  settings.method = MethodKind::Triangles;
  settings.size_target = QuadCountTarget{quads};
  for (auto _ : s) {
    SilentRecorder recorder;
    const Result<PieceResult> result = remesh(settings, mesh, RemeshGuides{}, recorder);
    if (!result) s.SkipWithError(result.error().message().c_str());
    s.counters["faces"] = result ? static_cast<double>(result->mesh.face_count()) : 0.0;
    // The run's own stage marks, in milliseconds: "sizing" covers every preprocessing and
    // sizing round, "preprocess" the last surface's counts, "intersections" the result's
    // hard edges, creases and crossings.
    if (result)
      for (const StageTime& stage : result->totals.stage_times.entries)
        s.counters[std::string(stage.label) + "_ms"] =
            std::chrono::duration<double, std::milli>(stage.elapsed).count();
  }
}

void triangles_method(benchmark::State& state) {
  with_threads(state,
               [](benchmark::State& s, const Prepared& p) { run_method(s, p.input, kQuads); });
}

// The whole triangles method on the plain bunny (69k triangles) at range(1) quads.
void plain_bunny(benchmark::State& state) {
  const auto threads = state.range(0) == 0 ? std::thread::hardware_concurrency()
                                           : static_cast<unsigned>(state.range(0));
  tbb::global_control width(tbb::global_control::max_allowed_parallelism, threads);
  static const TriMesh bunny = bench::read_mesh("stanford-bunny.obj");
  run_method(state, bunny, static_cast<std::uint64_t>(state.range(1)));
  state.counters["threads"] = threads;
}

void plain_bunny_20000(benchmark::State& state) { plain_bunny(state); }
void plain_bunny_default(benchmark::State& state) { plain_bunny(state); }

#define STAGE(name)                   \
  BENCHMARK(name)                     \
      ->ArgsProduct({{0, 1}, {1, 0}}) \
      ->ArgNames({"mesh", "threads"}) \
      ->Unit(benchmark::kMillisecond) \
      ->Iterations(1)                 \
      ->UseRealTime()

STAGE(clean);
STAGE(hard_edges);
STAGE(index);
STAGE(decimate);
STAGE(isotropic);
STAGE(full_preprocess);
STAGE(sizing);
STAGE(triangles_method);
BENCHMARK(plain_bunny_20000)
    ->Args({1, 20000})
    ->Args({0, 20000})
    ->ArgNames({"threads", "quads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(plain_bunny_default)
    ->Args({1, kQuads})
    ->Args({0, kQuads})
    ->ArgNames({"threads", "quads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
