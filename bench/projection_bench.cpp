// The constraint projection and the repair on the layouts of fandisk and spot (opening stages
// with the default settings at 20000 triangles, then the layout maker). Turns are the distinct
// tubes that the plain lengths at 2000 quads leave shifted while the real lengths nearly close
// them (real shift at most 0.12 of the length walked). Benchmarks: the base projector of
// the rectangle rows; every turn's shift row added and all projected to 0 with the active set;
// the same rows dropped one by one, worst first, as the corridor rounds do; the repair and aim
// passes on the plain whole lengths with every shifted turn aimed at.
//   build/bench/projection_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/openings.h"
#include "src/quantization/projection.h"
#include "src/quantization/repair.h"
#include "src/quantization/scale_search.h"
#include "src/quantization/tube_quantizer.h"
#include "src/quantization/tubes.h"
#include "src/tmesh/layout_maker.h"

namespace tessivar {
namespace {

const QuantizationRequest kPlain2000{.wanted_quads = 2000, .close_loops = false};

struct Turns {
  TMesh layout;
  WalkGraph graph;
  std::vector<std::vector<ArcCrossing>> crossings;
  std::vector<double> jittered;
  std::vector<double> weights;
  ScaledLengths plain;
  std::vector<Tube> found;  // shifted at the plain lengths
  std::vector<std::uint8_t> closed_groups;

  explicit Turns(const std::string& name) {
    const bench::Opening opening = bench::run_opening(name, WorkMeshBudget{10.0, 20000, 120000});
    auto made = TMeshLayoutMaker{}.make(opening.surface, opening.field, opening.edge_length);
    if (!made) std::abort();
    layout = std::move(made->tmesh);
    graph = build_walk_graph(build_side_table(layout));
    crossings = crossings_by_arc(fold_crossings(layout), layout.arcs.size());
    std::vector<double> real;
    for (const TMeshArc& arc : layout.arcs) real.push_back(arc.length);
    jittered = jittered_lengths(real, 0, TubeQuantizerLimits{}.jitter);
    for (const double t : jittered) weights.push_back(1.0 / (t + 1.0));
    RunSummary summary;
    plain = search_scale({}, layout, graph, crossings, jittered, kPlain2000, summary);
    const std::vector<double> whole(plain.lengths.begin(), plain.lengths.end());
    const double radius =
        6.0 * std::sqrt(static_cast<double>(std::max<std::uint64_t>(plain.quads, 1)));
    for (Tube& tube : tube_search(layout, whole, whole_cell_offsets, radius, false, true)) {
      // Loops that nearly close on the real lengths, as the turn pass holds them.
      const double lean = std::abs(terms_value(tube.shift, jittered) * plain.scale);
      if (is_shifted(terms_value(tube.shift, whole)) && lean <= 0.12 * tube.walked) {
        found.push_back(std::move(tube));
      }
    }
    closed_groups = closed_group_flags(layout);
  }
};

const Turns& turns(const std::string& name) {
  static std::map<std::string, Turns> made;
  if (const auto it = made.find(name); it != made.end()) return it->second;
  return made.emplace(name, Turns(name)).first->second;
}

void BM_BaseProjector(benchmark::State& state, const char* name) {
  const Turns& t = turns(name);
  for (auto _ : state) {
    auto base = projector_rows(t.layout.patches, t.jittered, t.weights, 0.0);
    if (!base) std::abort();
    benchmark::DoNotOptimize(base->multipliers.data());
  }
  state.counters["arcs"] = static_cast<double>(t.layout.arcs.size());
  state.counters["rows"] = 2.0 * static_cast<double>(t.layout.rectangle_count);
}
BENCHMARK_CAPTURE(BM_BaseProjector, fandisk, "fandisk.obj")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BaseProjector, spot, "spot.obj")->Unit(benchmark::kMillisecond);

void BM_ProjectTurns(benchmark::State& state, const char* name) {
  const Turns& t = turns(name);
  const auto base = projector_rows(t.layout.patches, t.jittered, t.weights, 0.0);
  if (!base) std::abort();
  std::vector<double> projected;
  std::uint64_t still_shifted = 0;
  for (auto _ : state) {
    CorridorProjector corridor{.base = &*base};
    std::vector<std::uint64_t> selected;
    for (const Tube& turn : t.found) selected.push_back(corridor_rows(corridor, turn.shift));
    const std::vector<double> zeros(selected.size(), 0.0);
    auto lengths = project_active_set(corridor, selected, zeros, true);
    projected = lengths ? std::move(*lengths) : std::vector<double>{};
    benchmark::DoNotOptimize(projected.data());
  }
  for (const Tube& turn : t.found) {
    if (!projected.empty() && std::abs(terms_value(turn.shift, projected)) > 1e-3) ++still_shifted;
  }
  state.counters["turns"] = static_cast<double>(t.found.size());
  state.counters["solved"] = projected.empty() ? 0.0 : 1.0;
  state.counters["open_after"] = static_cast<double>(still_shifted);
}
BENCHMARK_CAPTURE(BM_ProjectTurns, fandisk, "fandisk.obj")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProjectTurns, spot, "spot.obj")->Unit(benchmark::kMillisecond);

// The corridor rounds' pattern: every turn projected to 0, then the turn left furthest from 0
// dropped and the rest projected again, until all close or 40 rounds are made. Arg 1 continues
// the Schur factor from the rows each selection shares with the last; 0 factors afresh.
void BM_DropWorstRounds(benchmark::State& state, const char* name) {
  const Turns& t = turns(name);
  const auto base = projector_rows(t.layout.patches, t.jittered, t.weights, 0.0);
  if (!base) std::abort();
  const bool reuse = state.range(0) != 0;
  std::uint64_t rounds = 0;
  for (auto _ : state) {
    CorridorProjector corridor{.base = &*base};
    SchurFactor factor;
    std::vector<std::uint64_t> rows;
    for (const Tube& turn : t.found) rows.push_back(corridor_rows(corridor, turn.shift));
    for (rounds = 0; !rows.empty() && rounds < 40; ++rounds) {
      const std::vector<double> zeros(rows.size(), 0.0);
      const auto projected =
          project_active_set(corridor, rows, zeros, false, reuse ? &factor : nullptr);
      if (!projected) break;
      std::size_t worst = 0;
      double largest = -1.0;
      for (std::size_t k = 0; k < rows.size(); ++k) {
        const double size = std::abs(terms_value(corridor.added[rows[k]].terms, *projected));
        if (size > largest) {
          worst = k;
          largest = size;
        }
      }
      if (largest <= 0.001) break;
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(worst));
    }
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["turns"] = static_cast<double>(t.found.size());
  state.counters["rounds"] = static_cast<double>(rounds);
}
BENCHMARK_CAPTURE(BM_DropWorstRounds, spot, "spot.obj")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_RepairAndAim(benchmark::State& state, const char* name) {
  const Turns& t = turns(name);
  std::vector<const Tube*> aimed;
  for (const Tube& turn : t.found) aimed.push_back(&turn);
  const RepairInputs inputs{.layout = t.layout,
                            .graph = t.graph,
                            .crossings = t.crossings,
                            .found = t.found,
                            .aimed = aimed,
                            .corridors = {},
                            .quad_count = std::nullopt,
                            .closed_groups = t.closed_groups,
                            .request = kPlain2000};
  std::vector<std::int64_t> lengths;
  RunSummary summary;
  for (auto _ : state) {
    lengths = t.plain.lengths;
    summary = {};
    repair_and_aim(inputs, t.jittered, t.plain.lower, lengths, t.plain.scale, summary);
    benchmark::DoNotOptimize(lengths.data());
  }
  std::vector<const Terms*> rows;
  for (const Tube& turn : t.found) rows.push_back(&turn.shift);
  state.counters["turns"] = static_cast<double>(t.found.size());
  state.counters["shifted_after"] = static_cast<double>(count_shifted_rows(rows, lengths));
  state.counters["moves"] = static_cast<double>(summary.moves);
  state.counters["states"] = static_cast<double>(summary.states_scanned);
  state.counters["quads_before"] = static_cast<double>(t.plain.quads);
  state.counters["quads_after"] = static_cast<double>(quad_count(t.layout.patches, lengths));
}
BENCHMARK_CAPTURE(BM_RepairAndAim, fandisk, "fandisk.obj")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepairAndAim, spot, "spot.obj")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessivar
