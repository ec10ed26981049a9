// The layout stage on fandisk and spot through the opening stages: TMeshLayoutMaker::make
// (the seamless map, the T-mesh, and any retries) and the T-mesh alone on the map it made
// (run both in one program: the map of the first serves the second).
// Work surfaces of 120000 triangles (the quad-layout method's most) and of 20000 (2000 quads
// asked, the method's default); the counters are the layout's measures.
//   build/bench/tmesh_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "bench/openings.h"
#include "src/parametrization/integer.h"
#include "src/remesher/preamble.h"
#include "src/tmesh/construction.h"
#include "src/tmesh/layout_maker.h"

namespace tessivar {
namespace {

// Times the layout stage in two forms: the whole of TMeshLayoutMaker, and build_tmesh alone on a
// map that already exists. Each opening is computed once per mesh name and triangle count and kept
// in a static std::map, whose entries stay in place as it grows, so the references handed out
// remain valid. BM_LayoutMaker leaves its last map in made_maps, where BM_TMeshOnly looks first,
// making its own if there is none. For the runs of build_tmesh alone, maps and trace budgets are
// ready before the timed loop starts.
const bench::Opening& opening(const std::string& name, std::uint64_t triangles) {
  static std::map<std::pair<std::string, std::uint64_t>, bench::Opening> made;
  const auto key = std::pair{name, triangles};
  if (const auto found = made.find(key); found != made.end()) return found->second;
  return made[key] = bench::run_opening(name, WorkMeshBudget{10.0, triangles, triangles});
}

// Called once after the timed loop, so the counters describe the last T-mesh built and are neither
// timed nor summed over the iterations.
void count_measures(benchmark::State& state, const TMesh& t) {
  state.counters["patches"] = static_cast<double>(t.patch_count);
  state.counters["rectangles"] = static_cast<double>(t.rectangle_count);
  state.counters["nodes"] = static_cast<double>(t.node_count);
  state.counters["arcs"] = static_cast<double>(t.arc_count);
  state.counters["unfinished"] = static_cast<double>(t.lost_traces[0]);
  state.counters["overlaps"] = static_cast<double>(t.lost_traces[1]);
  state.counters["off_grid"] = static_cast<double>(t.walls_off_grid);
  state.counters["uncut"] = static_cast<double>(t.uncut_triangles);
  state.counters["folded"] = static_cast<double>(t.folded_triangles);
  state.counters["layout_euler"] = static_cast<double>(t.layout_euler);
  state.counters["surface_euler"] = static_cast<double>(t.surface_euler);
  state.counters["area_excess"] = t.area_excess;
  state.counters["side_mismatch"] = t.side_mismatch;
  state.counters["sound"] = layout_is_sound(t) ? 1 : 0;
}

// Counts the maps the maker asks for.
class CountingParametrizer final : public Parametrizer {
 public:
  // Mutable because parametrize is const and still has to count its calls.
  mutable std::size_t maps = 0;
  bool flag() const override { return false; }
  Result<SeamlessMap> parametrize(const WorkSurface& surface, const CrossField& field,
                                  double edge_length, std::uint64_t round_limit) const override {
    // Counted ahead of the call, so a request that ends in an error counts as well.
    ++maps;
    return inner_.parametrize(surface, field, edge_length, round_limit);
  }

 private:
  SeamlessParametrizer inner_;
};

// The maps the layout maker made, so that the T-mesh alone runs on one without a second map.
std::map<std::pair<std::string, std::uint64_t>, SeamlessMap>& made_maps() {
  // The static outlives a single benchmark run, which is what lets one benchmark hand its maps to
  // another.
  static std::map<std::pair<std::string, std::uint64_t>, SeamlessMap> maps;
  return maps;
}

void BM_LayoutMaker(benchmark::State& state, const char* name) {
  const bench::Opening& made = opening(name, static_cast<std::uint64_t>(state.range(0)));
  const TMeshLayoutMaker maker;
  // Carries the last iteration's layout out of the loop; it stays empty until a make succeeds.
  std::optional<Layout> layout;
  CountingParametrizer parametrizer;
  for (auto _ : state) {
    auto result = maker.make_with(parametrizer, made.surface, made.field, made.edge_length);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      // A range-based benchmark loop has to be left by hand after SkipWithError. Returning here
      // also keeps an empty layout from being read below and stores no map for the later
      // benchmark.
      return;
    }
    layout = std::move(*result);
  }
  count_measures(state, layout->tmesh);
  // Stored after the loop, so the copy is not timed. The key must be built from the same name and
  // triangle count as in BM_TMeshOnly, or the map is not found there.
  made_maps()[{name, static_cast<std::uint64_t>(state.range(0))}] = layout->map;
  // Requests per iteration: three maps asked for in one iteration give 3, and 1 means the first
  // map was enough.
  state.counters["maps"] = static_cast<double>(parametrizer.maps) / state.iterations();
  state.counters["triangles"] = static_cast<double>(made.surface.mesh.triangle_count());
}

void BM_TMeshOnly(benchmark::State& state, const char* name) {
  const bench::Opening& made = opening(name, static_cast<std::uint64_t>(state.range(0)));
  const auto key = std::pair<std::string, std::uint64_t>{name, state.range(0)};
  // True when BM_LayoutMaker was filtered out or failed for this mesh and size. The map is then
  // made here, untimed and with 40 as the round limit.
  if (!made_maps().contains(key)) {
    auto map = SeamlessParametrizer{}.parametrize(made.surface, made.field, made.edge_length, 40);
    if (!map) {
      state.SkipWithError(map.error().message().c_str());
      return;
    }
    made_maps()[key] = std::move(*map);
  }
  // The entry exists by now, so the lookup inserts nothing. Taking its address once keeps the
  // lookup out of the timed loop.
  const SeamlessMap* map = &made_maps()[key];
  const double budget = trace_budget(made.surface.mesh, made.edge_length, 20.0);
  TMesh tmesh;
  for (auto _ : state) tmesh = build_tmesh(made.surface, made.field, *map, budget);
  count_measures(state, tmesh);
}

// The T-mesh of spot's integer-grid map, whose singularities sit on whole points.
void BM_TMeshOnIntegerMap(benchmark::State& state) {
  const bench::Opening& made = opening("spot.obj", static_cast<std::uint64_t>(state.range(0)));
  // The library may call this function several times while it settles the iteration count, so the
  // map is kept between calls and made once per size.
  static std::map<std::int64_t, SeamlessMap> maps;
  if (!maps.contains(state.range(0))) {
    auto map = IntegerParametrizer{}.parametrize(made.surface, made.field, made.edge_length, 40);
    if (!map) {
      state.SkipWithError(map.error().message().c_str());
      return;
    }
    maps[state.range(0)] = std::move(*map);
  }
  const double budget = trace_budget(made.surface.mesh, made.edge_length, 20.0);
  TMesh tmesh;
  for (auto _ : state) tmesh = build_tmesh(made.surface, made.field, maps[state.range(0)], budget);
  count_measures(state, tmesh);
}

// Registered ahead of BM_TMeshOnly because benchmarks run in this order by default, and that one
// reuses the maps made here.
BENCHMARK_CAPTURE(BM_LayoutMaker, fandisk, "fandisk.obj")
    ->Arg(20000)
    ->Arg(120000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_LayoutMaker, spot, "spot.obj")
    ->Arg(20000)
    ->Arg(120000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// No fixed iteration count, unlike the layout maker: the library repeats build_tmesh until the
// time is steady enough to report.
BENCHMARK_CAPTURE(BM_TMeshOnly, fandisk, "fandisk.obj")
    ->Arg(20000)
    ->Arg(120000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TMeshOnly, spot, "spot.obj")
    ->Arg(20000)
    ->Arg(120000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_TMeshOnIntegerMap)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessivar
