/*
 * Searches a layout for nearly closing loops, way by way, and turns the outcome into closing jobs.
 * The searches run in parallel, each writing to its own slot; a serial loop then filters each
 * way's turns by length and lean, drops duplicates and builds the job. That second loop runs in
 * way order because a job is dropped when an earlier one has the same signature, so the result
 * does not depend on thread timing.
 */
#include "src/quantization/turn_pass.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "src/quantization/corridors.h"
#include "src/quantization/dumps.h"

namespace tessivar {

namespace {

bool debug_switch(const char* name) { return std::getenv(name) != nullptr; }

// Σ side 0 × side 1 over the rectangles: the layout's area in map units squared.
double rectangle_area(const TMesh& layout) {
  double area = 0.0;
  for (const TMeshPatch& patch : layout.patches) {
    if (patch.shape == PatchShape::Rectangle) area += patch.sides[0] * patch.sides[1];
  }
  return area;
}

// Keeps the order of the held turns, so two lists match only when their keys agree position by
// position.
std::vector<ShiftKey> signature(const std::vector<Tube>& held) {
  std::vector<ShiftKey> keys;
  keys.reserve(held.size());
  for (const Tube& tube : held) keys.push_back(rounded_key(tube.shift));
  return keys;
}

}  // namespace

TurnPassResult turn_pass(const TMesh& layout, std::span<const double> lengths,
                         const TuningSwitches& switches) {
  TurnPassResult result;
  std::vector<std::vector<ShiftKey>> signatures;
  // The lengths in the way rows are relative to this side. An area of 400 gives 20, so a row whose
  // longest is 3 allows 60 map units; the lower bound of 1 covers a layout without rectangles,
  // whose area is 0.
  const double side = std::max(std::sqrt(rectangle_area(layout)), 1.0);
  std::vector<std::uint64_t> ways;
  for (std::uint64_t way = 0; way < 8; ++way) {
    // Walking 0 to 7 rather than the switch's list keeps the ways ascending and distinct: a list
    // of 5, 2, 2 runs 2 and then 5.
    if (!switches.close_ways ||
        std::ranges::find(*switches.close_ways, way) != switches.close_ways->end()) {
      ways.push_back(way);
    }
  }
  // The searches of the ways are independent; their turns are judged below in way order.
  std::vector<std::optional<TubeLoops>> searched(ways.size());
  std::vector<double> search_seconds(ways.size(), 0.0);
  tbb::parallel_for(std::size_t{0}, ways.size(), [&](std::size_t w) {
    const auto clock = std::chrono::steady_clock::now();
    const Way row = way_row(ways[w]);
    searched[w] = find_tube_loops(layout, {lengths.begin(), lengths.end()},
                                  scaled_offsets(row.offsets), row.longest * side, false);
    search_seconds[w] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count();
  });
  for (std::size_t w = 0; w < ways.size(); ++w) {
    const auto clock = std::chrono::steady_clock::now();
    const std::uint64_t way = ways[w];
    const Way row = way_row(way);
    const double longest = row.longest * side;
    const TubeLoops& loops = *searched[w];
    const std::vector<Tube>& turns = loops.tubes();

    const bool print_turns = debug_switch("TESSIVAR_DEBUG_TURNS");
    ShiftKeySet found_keys;
    ShiftKeySet held_keys;
    ClosingJob job{{}, {}, way, row.offsets, row.most_lean, row.longest};
    // The turns are judged on their shift and length; only those kept get their rings.
    std::vector<std::size_t> kept;
    std::vector<std::uint8_t> held;
    for (std::size_t i = 0; i < turns.size(); ++i) {
      const Tube& turn = turns[i];
      const double shift = terms_value(turn.shift, lengths);
      // Used for the debug line only. The test below multiplies instead of dividing: with
      // most_lean 0.1 and 60 walked, a shift of 3 passes since 3 is not above 6.
      const double lean = std::abs(shift) / turn.walked;
      const bool too_long = turn.walked > longest;
      const bool leans = std::abs(shift) > row.most_lean * turn.walked;
      if (print_turns) {
        const Vector3 at = tube_position(layout, turn);
        std::fputs(fmt::format("turn: round {:7.1f} shift {:+7.2f} lean {:.3f} at ({:+.3f}, "
                               "{:+.3f}, {:+.3f}){}\n",
                               turn.walked, shift, lean, at.x, at.y, at.z,
                               too_long ? " too long" : (leans ? " leans too much" : ""))
                       .c_str(),
                   stderr);
      }
      if (too_long || leans) continue;
      // Comes after the limits, so a rejected turn cannot claim a key and shut out a later turn
      // that would pass. Among turns with equal rounded shifts the first one wins.
      if (!found_keys.insert(rounded_key(turn.shift)).second) continue;
      kept.push_back(i);
      // The size test comes first, so a turn shifted by 0.05 or less stays found without being
      // held and leaves its canonical key free.
      held.push_back(std::abs(shift) > 0.05 && held_keys.insert(canonical_key(turn.shift)).second);
    }
    // The loop below pairs job.found[k] with held[k], which relies on getting one tube per kept
    // index, in the order of kept.
    job.found = loops.with_rings(kept, false);
    for (std::size_t k = 0; k < kept.size(); ++k) {
      if (held[k]) job.held.push_back(job.found[k]);
    }
    // Frees this way's loops before the next way is judged. The references loops and turns dangle
    // from here on.
    searched[w].reset();
    if (debug_switch("TESSIVAR_DEBUG_TUBES")) {
      const double seconds =
          search_seconds[w] +
          std::chrono::duration<double>(std::chrono::steady_clock::now() - clock).count();
      std::fputs(
          fmt::format("turns from {} leaning up to {}, {} long: {} found, {} held, {:.1f} s\n",
                      list_form(row.offsets), row.most_lean, row.longest, job.found.size(),
                      job.held.size(), seconds)
              .c_str(),
          stderr);
    }
    // Placed after the debug line, so a way is reported even when it adds no job.
    if (job.held.empty()) continue;
    std::vector<ShiftKey> keys = signature(job.held);
    if (std::ranges::find(signatures, keys) != signatures.end()) continue;
    signatures.push_back(std::move(keys));
    // Reached only by jobs that are kept, so a skipped way's found count has no effect on the
    // maximum.
    result.most_found = std::max<std::uint64_t>(result.most_found, job.found.size());
    result.jobs.push_back(std::move(job));
  }
  return result;
}

}  // namespace tessivar
