#include "src/quantization/tube_quantizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "src/math.h"
#include "src/quantization/dumps.h"
#include "src/quantization/evaluation.h"
#include "src/quantization/replays.h"
#include "src/quantization/scale_search.h"
#include "src/quantization/walk.h"

namespace tessivar {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Replayed lengths beyond these make no usable quad mesh and would only exhaust memory in the
// checks, so such a replay counts as unreadable.
constexpr std::int64_t kLongestReplayedArc = std::int64_t{1} << 24;
constexpr std::int64_t kMostReplayedQuads = std::int64_t{1} << 26;

bool debug_switch(const char* name) { return std::getenv(name) != nullptr; }

void print(const std::string& text) { std::fputs(text.c_str(), stderr); }

// One candidate of the kept list.
struct KeptLengths {
  std::optional<double> spirals;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> way_and_round;
  ScaledLengths lengths;
  std::uint64_t turns_held = 0;
  std::uint64_t turns_in_corridor = 0;
  bool from_selector = false;
};

std::uint64_t quads_of(const TMesh& layout, std::span<const std::int64_t> lengths) {
  const std::int64_t q = quad_count(layout.patches, lengths);
  return q > 0 ? static_cast<std::uint64_t>(q) : 0;
}

bool replay_is_usable(const TMesh& layout, std::span<const std::int64_t> lengths) {
  for (const std::int64_t l : lengths) {
    if (l < 0 || l > kLongestReplayedArc) return false;
  }
  return quad_count(layout.patches, lengths) <= kMostReplayedQuads;
}

DumpedCandidate dumped(const KeptLengths& kept) {
  DumpedCandidate candidate{kept.lengths.lengths, kept.lengths.lower, kept.lengths.scale,
                            kept.lengths.quads,   kept.turns_held,    kept.from_selector};
  if (kept.way_and_round) {
    candidate.has_way = true;
    candidate.way = kept.way_and_round->first;
    candidate.round = kept.way_and_round->second;
  }
  return candidate;
}

}  // namespace

std::unique_ptr<Quantizer> make_tube_quantizer() { return std::make_unique<TubeQuantizer>(); }

ClosingBounds closing_bounds(std::optional<std::uint64_t> wanted_quads, double tolerance,
                             std::uint64_t plain_quads, double plain_deviation,
                             double plain_off_folds, std::span<const FoldCrossing> folds,
                             const TuningSwitches& switches) {
  ClosingBounds bounds;
  bounds.target = wanted_quads.value_or(plain_quads);
  const std::uint64_t spread =
      bounds.target > plain_quads ? bounds.target - plain_quads : plain_quads - bounds.target;
  bounds.allowed =
      std::max(saturating_count(static_cast<double>(bounds.target) * tolerance), spread);
  const double d = plain_deviation;
  if (!switches.deviation_cap) {
    bounds.most_deviation = kInfinity;
  } else if (!switches.deviation_floor || std::isnan(d + 0.2)) {
    bounds.most_deviation = 1.5 * d;
  } else {
    bounds.most_deviation = std::max(1.5 * d, d + 0.2);
  }
  if (!switches.fold_guard) {
    bounds.most_off_folds = kInfinity;
  } else if (folds.empty()) {
    bounds.most_off_folds = 1e-9;
  } else {
    double squares = 0.0;
    for (const FoldCrossing& fold : folds) squares += fold.weight * fold.weight;
    bounds.most_off_folds = 0.5 * std::sqrt(squares) + plain_off_folds + 1e-9;
  }
  return bounds;
}

double mean_deviation(std::span<const std::int64_t> lengths, double scale,
                      std::span<const double> jittered) {
  double sum = 0.0;
  const std::size_t n = std::min(lengths.size(), jittered.size());
  for (std::size_t i = 0; i < n; ++i) {
    sum += std::abs(static_cast<double>(lengths[i]) - scale * jittered[i]);
  }
  return sum / static_cast<double>(std::max<std::size_t>(lengths.size(), 1));
}

std::vector<double> jittered_lengths(std::span<const double> real_lengths, std::uint64_t seed,
                                     double jitter) {
  std::vector<double> jittered(real_lengths.size());
  for (std::size_t i = 0; i < real_lengths.size(); ++i) {
    SplitMix64 generator{seed * 1000003u + i};
    const double u = generator.next_unit();
    jittered[i] = ((u - 0.5) * jitter + 1.0) * real_lengths[i];
  }
  return jittered;
}

std::vector<std::uint8_t> closed_group_flags(const TMesh& layout) {
  const std::size_t patches = layout.patches.size();
  std::vector<std::uint32_t> parent(patches);
  for (std::uint32_t p = 0; p < patches; ++p) parent[p] = p;
  const auto find = [&](std::uint32_t p) {
    while (parent[p] != p) {
      parent[p] = parent[parent[p]];
      p = parent[p];
    }
    return p;
  };
  const auto bounds = [&](std::uint32_t p) { return p < patches; };
  for (const TMeshArc& arc : layout.arcs) {
    if (!bounds(arc.patches[0]) || !bounds(arc.patches[1])) continue;
    const std::uint32_t first = find(arc.patches[0]);
    const std::uint32_t second = find(arc.patches[1]);
    if (first != second) parent[first] = second;
  }
  std::vector<std::int64_t> count(patches, 0);
  std::vector<std::uint8_t> marked(patches, 0);
  for (std::uint32_t p = 0; p < patches; ++p) ++count[find(p)];
  std::vector<std::uint8_t> node_seen(layout.nodes.size(), 0);
  for (const TMeshArc& arc : layout.arcs) {
    const std::uint32_t some = bounds(arc.patches[0]) ? arc.patches[0] : arc.patches[1];
    if (!bounds(some)) continue;
    const std::uint32_t group = find(some);
    --count[group];
    if (!bounds(arc.patches[0]) || !bounds(arc.patches[1]) || arc.border) marked[group] = 1;
    for (const std::uint32_t node : arc.nodes) {
      if (node < node_seen.size() && !node_seen[node]) {
        node_seen[node] = 1;
        ++count[group];
      }
    }
  }
  std::vector<std::uint8_t> flags(patches, 0);
  for (std::uint32_t p = 0; p < patches; ++p) {
    const std::uint32_t group = find(p);
    flags[p] = !marked[group] && count[group] == 2 ? 1 : 0;
  }
  return flags;
}

Result<QuantizationResult> TubeQuantizer::quantize_with_progress(
    const TMesh& layout, const QuantizationRequest& request, QuantizerProgress& progress) const {
  (void)progress;  // the stages are reported by the closing rounds
  for (const TMeshPatch& patch : layout.patches) {
    if (patch.shape != PatchShape::Rectangle) {
      return std::unexpected(Error::invalid_mesh("the T-mesh is not a partition into rectangles"));
    }
  }
  for (std::size_t a = 0; a < layout.arcs.size(); ++a) {
    const double length = layout.arcs[a].length;
    if (!(length >= 0.0) || !std::isfinite(length)) {
      return std::unexpected(Error::invalid_mesh(
          fmt::format("arc {} of the T-mesh has length {}, not a finite length of 0 or more", a,
                      format_real(length))));
    }
  }
  if ((request.wanted_quads && *request.wanted_quads == 0) || !(request.tolerance > 0.0) ||
      !std::isfinite(request.tolerance)) {
    return std::unexpected(
        Error::invalid_parameters("quantization needs a positive number of quads and tolerance"));
  }
  const double cpu_start = cpu_seconds();

  const WalkGraph graph = build_walk_graph(build_side_table(layout));
  const std::vector<FoldCrossing> folds = fold_crossings(layout);
  const auto crossings = crossings_by_arc(folds, layout.arcs.size());
  std::vector<double> real(layout.arcs.size());
  for (std::size_t a = 0; a < layout.arcs.size(); ++a) real[a] = layout.arcs[a].length;
  const std::vector<double> jittered =
      jittered_lengths(real, request.switches.jitter_seed, limits_.jitter);
  RunSummary summary;
  summary.arc_count = layout.arcs.size();

  const auto clock = std::chrono::steady_clock::now();
  const ScaledLengths plain =
      search_scale(limits_, layout, graph, crossings, jittered, request, summary);
  if (debug_switch("TESSIVAR_DEBUG_TUBES")) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count();
    print(fmt::format("plain search {:.1f} s, {} arcs, {} patches\n", seconds, layout.arcs.size(),
                      layout.patches.size()));
  }

  std::vector<KeptLengths> kept;
  const auto replay = read_lengths_file(request.switches, layout);
  if (replay && replay_is_usable(layout, replay->lengths)) {
    const ScaledLengths replayed{replay->lengths, replay->scale.value_or(plain.scale),
                                 quads_of(layout, replay->lengths), plain.lower};
    kept.push_back(
        {evaluate_lengths(layout, replayed.lengths), std::nullopt, replayed, 1, 0, false});
    kept.push_back({evaluate_lengths(layout, plain.lengths), std::nullopt, plain, 0, 0, false});
  } else if (!request.close_loops) {
    kept.push_back({std::nullopt, std::nullopt, plain, 0, 0, false});
  } else {
    return std::unexpected(Error::invalid_parameters(
        "closing loops in the quantization is not built yet: quantize with close_loops off"));
  }

  if (debug_switch("TESSIVAR_DEBUG_WORK")) {
    print(fmt::format("quantization work: {} moves, {} states scanned, cpu {:.2f} s; {}\n",
                      summary.moves, summary.states_scanned, cpu_seconds() - cpu_start,
                      spared_work_line()));
  }
  if (request.switches.export_turns) {
    const CallDumpInput input{layout,
                              real,
                              jittered,
                              folds,
                              request.wanted_quads,
                              request.tolerance,
                              request.switches.deviation_cap,
                              request.switches.deviation_floor,
                              request.switches.fold_guard,
                              request.merge_singularities};
    write_call_dump(*request.switches.export_turns, input, dumped(kept.front()),
                    dumped(kept.back()));
  }
  if (debug_switch("TESSIVAR_DEBUG_CORRIDORS")) {
    const KeptLengths& first = kept.front();
    print(fmt::format("corridors kept: {} of {} turns held in their corridor, spirals {:.4f}\n",
                      first.turns_in_corridor, first.turns_held,
                      first.spirals.value_or(std::numeric_limits<double>::quiet_NaN())));
  }

  const auto evaluate = [&](const KeptLengths& candidate) {
    RunSummary record = summary;
    record.spirals = candidate.spirals;
    record.turns_held = candidate.turns_held;
    record.turns_in_corridor = candidate.turns_in_corridor;
    record.from_selector = candidate.from_selector;
    return evaluate_candidate(layout, graph, real, request, candidate.lengths.scale,
                              candidate.lengths.lengths, candidate.lengths.quads,
                              candidate.lengths.lower, record);
  };
  QuantizationResult result = evaluate(kept.front());
  for (std::size_t i = 1; i < kept.size(); ++i) result.alternatives.push_back(evaluate(kept[i]));
  return result;
}

}  // namespace tessivar
