// The integer-grid map and the quad extraction on a work surface of about 200k triangles
// (spot through the opening stages, 2000 quads asked), per stage: the map, the graph of
// the map, its clean-up (sparse vertices, dangling chains, angular order) and the faces; and
// the map alone on fandisk at the same size, whose hard edges make a batch fail and send the
// rounding to one quantity per solve for a while.
//   build/bench/integer_map_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "bench/openings.h"
#include "src/extract/faces.h"
#include "src/extract/graph.h"
#include "src/linalg.h"
#include "src/parametrization/integer.h"
#include "src/remesher/preamble.h"

namespace tessivar {
namespace {

const bench::Opening& opening() {
  static const bench::Opening made =
      bench::run_opening("spot.obj", WorkMeshBudget{100.0, 200000, 200000});
  return made;
}

// Made once, by BM_IntegerMap when it runs: the map takes minutes at this size.
std::optional<SeamlessMap> made_map;

const SeamlessMap& integer_map() {
  if (!made_map) {
    auto map = IntegerParametrizer{}.parametrize(opening().surface, opening().field,
                                                 opening().edge_length, 40);
    if (!map) {
      std::fprintf(stderr, "integer-grid map failed: %s\n", map.error().message().c_str());
      std::abort();
    }
    made_map = std::move(*map);
  }
  return *made_map;
}

ExtractedGraph map_graph() {
  return ExtractedGraph::from_map(opening().surface.mesh, opening().surface.normals,
                                  integer_map().uv);
}

void clean(ExtractedGraph& graph) {
  graph.remove_sparse_vertices();
  graph.prune_dangling();
  graph.sort_neighbours();
}

// The numeric work of the last map made: factorisations, updates of factors and solves.
void count_work(benchmark::State& state, const LinalgCounts& before) {
  const LinalgCounts work = linalg_counts().since(before);
  state.counters["factorisations"] = double(work.factorisations.count);
  state.counters["updates"] = double(work.updates.count);
  state.counters["analyses"] = double(work.analyses.count);
  state.counters["solves"] = double(work.solves.count);
}

void BM_IntegerMap(benchmark::State& state) {
  opening();
  LinalgCounts before;
  for (auto _ : state) {
    before = linalg_counts();
    auto made = IntegerParametrizer{}.parametrize(opening().surface, opening().field,
                                                  opening().edge_length, 40);
    if (!made) {
      state.SkipWithError(made.error().message().c_str());
      return;
    }
    made_map = std::move(*made);
  }
  count_work(state, before);
  const SeamlessMap& map = *made_map;
  state.counters["triangles"] = double(opening().surface.mesh.triangle_count());
  state.counters["whole_quantities"] = double(map.report.whole_quantities);
  state.counters["folded"] = double(map.report.folded_at_end);
}

void BM_GraphFromMap(benchmark::State& state) {
  integer_map();
  std::size_t vertices = 0;
  for (auto _ : state) {
    ExtractedGraph graph = map_graph();
    vertices = graph.vertex_count();
    benchmark::DoNotOptimize(graph);
  }
  state.counters["graph_vertices"] = double(vertices);
}

void BM_GraphCleanUp(benchmark::State& state) {
  const ExtractedGraph graph = map_graph();
  for (auto _ : state) {
    state.PauseTiming();
    ExtractedGraph copy = graph;
    state.ResumeTiming();
    clean(copy);
    benchmark::DoNotOptimize(copy);
  }
}

void BM_ExtractFaces(benchmark::State& state) {
  ExtractedGraph graph = map_graph();
  clean(graph);
  ExtractedFaces faces;
  for (auto _ : state) faces = extract_faces(graph, 8);
  state.counters["faces"] = double(faces.mesh.face_count());
  state.counters["quads"] = double(faces.mesh.statistics().quads);
  state.counters["skipped"] = double(faces.skipped);
}

// The map of fandisk's work surface of about 200k triangles.
void BM_IntegerMapFandisk(benchmark::State& state) {
  static const bench::Opening fandisk =
      bench::run_opening("fandisk.obj", WorkMeshBudget{100.0, 200000, 200000});
  for (auto _ : state) {
    const LinalgCounts before = linalg_counts();
    auto made =
        IntegerParametrizer{}.parametrize(fandisk.surface, fandisk.field, fandisk.edge_length, 40);
    if (!made) {
      state.SkipWithError(made.error().message().c_str());
      return;
    }
    state.counters["whole_quantities"] = double(made->report.whole_quantities);
    state.counters["folded"] = double(made->report.folded_at_end);
    state.counters["without_lines"] = double(made->report.without_lines);
    count_work(state, before);
  }
  state.counters["triangles"] = double(fandisk.surface.mesh.triangle_count());
}

BENCHMARK(BM_IntegerMap)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GraphFromMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphCleanUp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractFaces)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IntegerMapFandisk)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tessivar
