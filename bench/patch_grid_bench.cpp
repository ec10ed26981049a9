// The meshing stage on fandisk and spot: the layout the chain makes on a work surface of 20000
// triangles, quantized plainly (loops left open) at 2000 quads, then PatchGridMesher::mesh
// alone; the counters are the mesh's figures.
//   build/bench/patch_grid_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench/openings.h"
#include "src/meshing/patch_grid.h"
#include "src/quantization/tube_quantizer.h"
#include "src/tmesh/layout_maker.h"

namespace tessivar {
namespace {

// Builds a quantized layout once per mesh name, then times only the step that turns it into a
// patch grid. The library may call a benchmark function several times while it settles the
// iteration count, so the costly stages sit behind a cache and outside the timed loop. Surface,
// layout and quantization stay together because the mesher takes all three and they must stem from
// the same run.
struct QuantizedLayout {
  bench::Opening opening;
  Layout layout;
  QuantizationResult quantization;
};

// Made once per mesh and program.
const QuantizedLayout& quantized(const std::string& name) {
  // Map elements keep their address when other names are added, so references handed out earlier
  // stay valid.
  static std::map<std::string, QuantizedLayout> made;
  if (const auto found = made.find(name); found != made.end()) return found->second;
  QuantizedLayout q{bench::run_opening(name, WorkMeshBudget{10.0, 20000, 20000}), {}, {}};
  auto layout = TMeshLayoutMaker{}.make(q.opening.surface, q.opening.field, q.opening.edge_length);
  if (!layout) {
    std::fprintf(stderr, "layout failed: %s\n", layout.error().message().c_str());
    std::abort();
  }
  // Must come before quantizing, which reads the layout from its place in q.
  q.layout = std::move(*layout);
  auto lengths =
      TubeQuantizer{}.quantize(q.layout.tmesh, {.wanted_quads = 2000, .close_loops = false});
  if (!lengths) {
    std::fprintf(stderr, "quantization failed: %s\n", lengths.error().message().c_str());
    std::abort();
  }
  q.quantization = std::move(*lengths);
  // The reference is to the map's entry, not to the local q, which ends here.
  return made[name] = std::move(q);
}

void BM_PatchGridMesh(benchmark::State& state, const std::string& name) {
  const QuantizedLayout& q = quantized(name);
  const PatchGridMesher mesher;
  // Declared outside the loop so that the counters can read the final iteration's mesh.
  PatchGridMesh last;
  for (auto _ : state) {
    auto meshed = mesher.mesh(q.opening.surface, q.layout, q.quantization);
    if (!meshed) {
      state.SkipWithError(meshed.error().message().c_str());
      return;
    }
    // Inside the timed loop, so replacing the previous iteration's mesh counts towards the
    // measured time.
    last = std::move(*meshed);
    benchmark::DoNotOptimize(last);
  }
  state.counters["quads"] = static_cast<double>(last.lattice_quad_count);
  state.counters["vertices"] = static_cast<double>(last.lattice_vertex_count);
  state.counters["lost_points"] = static_cast<double>(last.lost_points);
  state.counters["line_vertices"] = static_cast<double>(last.line_vertices.size());
  state.counters["held"] = static_cast<double>(last.held_vertices.size());
}

BENCHMARK_CAPTURE(BM_PatchGridMesh, fandisk, std::string("fandisk.obj"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PatchGridMesh, spot, std::string("spot.obj"))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessivar
