/*
 * Runs one way's corridor search, then follow-up rounds that look for loops in the whole lengths,
 * hold those left shifted and search again with the longer list of turns. Each round starts from
 * the whole lengths of the one before, and each result that differs becomes a candidate; choosing
 * among them is left to the caller. Key sets of the turns' shifts keep a loop from entering the
 * held or found list twice. The same jobs' other kind, a variant, quantizes the layout anew with a
 * changed jitter seed.
 */
#include "src/quantization/cut_rounds.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "src/quantization/evaluation.h"
#include "src/quantization/replays.h"
#include "src/quantization/tube_quantizer.h"

namespace tessivar {

namespace {

WayCandidate candidate(const TMesh& layout, ScaledLengths lengths, std::span<const Tube> held) {
  // Both measures read the lengths before the return statement moves them away.
  const double spirals = evaluate_lengths(layout, lengths.lengths);
  const std::uint64_t closed = closed_ring_count(held, lengths.lengths);
  return {std::move(lengths), spirals, held.size(), closed};
}

// A strip whose coefficients share one sign over an arc kept above 0 can never close: every
// shorter length it would need is out of bounds.
bool never_closes(const Tube& strip, std::span<const std::int64_t> lower) {
  bool positive = true;
  bool negative = true;
  bool bounded = false;
  for (const Term& t : strip.shift) {
    // Both flags start true and survive while every coefficient agrees, so a zero coefficient
    // clears both. An empty shift would leave both true, which the return rules out.
    positive = positive && t.coefficient > 0.0;
    negative = negative && t.coefficient < 0.0;
    bounded = bounded || (t.index < lower.size() && lower[t.index] > 0);
  }
  return !strip.shift.empty() && (positive || negative) && bounded;
}

}  // namespace

CutRoundsResult cut_rounds(const WayContext& context, const ClosingJob& job) {
  const TMesh& layout = context.search.layout;
  const QuantizationRequest& request = context.request;
  // One summary takes the work of all searches of this way, so the totals copied out at the end
  // cover the first search and every round.
  RunSummary summary;
  summary.scale = 0.0;
  summary.lattice_sound = false;
  const auto corridor_search = [&](std::span<const Tube> found, std::span<const Tube> held,
                                   bool follow_up, const std::optional<ScaledLengths>& reference,
                                   bool first_run) {
    return corridor_rounds(context.search, context.real, request, summary, found, held, follow_up,
                           reference, context.base, context.rest, first_run, job.way);
  };

  CutRoundsResult result;
  ScaledLengths first = corridor_search(job.found, job.held, false, std::nullopt, true);
  result.candidates.push_back(candidate(layout, first, job.held));

  // The counts are unsigned, so the smaller is taken from the larger: 980 against 1000 gives 20
  // instead of wrapping.
  const std::uint64_t off =
      first.quads > context.target ? first.quads - context.target : context.target - first.quads;
  // Replayed lengths are looked for last, when all other conditions hold.
  const bool rounds =
      off <= context.allowed &&
      mean_deviation(first.lengths, first.scale, context.real) <= context.most_deviation &&
      request.switches.cut_rounds && !read_way_lengths(request.switches, layout, job.way);
  if (rounds) {
    std::vector<Tube> found = job.found;
    std::vector<Tube> held = job.held;
    // Seeded with the job's own turns, so a loop that matches one of them is not added again.
    ShiftKeySet found_keys;
    ShiftKeySet held_keys;
    for (const Tube& turn : found) found_keys.insert(canonical_key(turn.shift));
    for (const Tube& turn : held) held_keys.insert(canonical_key(turn.shift));
    // The first candidate holds a copy, so moving from first is fine here.
    ScaledLengths current = std::move(first);
    for (std::uint64_t round = 0; round < 3; ++round) {
      const std::vector<double> whole(current.lengths.begin(), current.lengths.end());
      // The shared pointer keeps the loops alive for the round, as tubes and with_rings below both
      // read from them.
      const std::shared_ptr<const TubeLoops> loops =
          context.loops != nullptr
              ? context.loops->find(layout, current.lengths, current.quads)
              : std::make_shared<const TubeLoops>(
                    whole_length_loops(layout, current.lengths, current.quads));
      // The loops are judged on their shift and length; only those kept get their rings.
      std::vector<std::size_t> kept;
      std::vector<std::uint8_t> to_held;
      std::vector<std::uint8_t> to_found;
      std::uint64_t strips = 0;
      const std::vector<Tube>& tubes = loops->tubes();
      for (std::size_t i = 0; i < tubes.size(); ++i) {
        const Tube& tube = tubes[i];
        // Leaves out loops that lean too much at the real lengths: a loop of walked length 50 may
        // be off by at most 6 quads.
        if (std::abs(terms_value(tube.shift, context.real) * current.scale) > 0.12 * tube.walked) {
          continue;
        }
        ShiftKey key = canonical_key(tube.shift);
        // The order matters: the key is entered for a shifted loop alone, so one that closes now
        // can still be held in a later round.
        const bool holds =
            is_shifted(terms_value(tube.shift, whole)) && held_keys.insert(key).second;
        if (holds) {
          if (never_closes(tube, current.lower)) ++strips_held_never_closed;
          ++strips;
        }
        const bool finds = found_keys.insert(std::move(key)).second;
        if (!holds && !finds) continue;
        // kept, to_held and to_found grow together, which lets the entry at k below speak for the
        // ring built from kept[k].
        kept.push_back(i);
        to_held.push_back(holds ? 1 : 0);
        to_found.push_back(finds ? 1 : 0);
      }
      std::vector<Tube> ringed = loops->with_rings(kept, false);
      for (std::size_t k = 0; k < ringed.size(); ++k) {
        // Copied into held first, because the next line may move the same tube into found.
        if (to_held[k]) held.push_back(ringed[k]);
        if (to_found[k]) found.push_back(std::move(ringed[k]));
      }
      if (std::getenv("TESSIVAR_DEBUG_TUBES") != nullptr) {
        std::fputs(fmt::format("  cut round {}: {} strips more held, {} in all\n", round, strips,
                               held.size())
                       .c_str(),
                   stderr);
      }
      // Newly found loops alone do not justify another search; it takes at least one more held
      // turn.
      if (strips == 0) break;
      ScaledLengths next = corridor_search(found, held, true, current, false);
      // Unchanged lengths would give the same loops again, so the result is not recorded as
      // another candidate.
      if (next.lengths == current.lengths) break;
      result.candidates.push_back(candidate(layout, next, held));
      current = std::move(next);
    }
  }
  result.moves = summary.moves;
  result.states_scanned = summary.states_scanned;
  result.work_exhausted = summary.work_exhausted;
  return result;
}

QuantizationRequest variant_request(const QuantizationRequest& request, std::uint64_t k) {
  QuantizationRequest variant = request;
  // Without this a variant would start draws of its own; dropping the export below keeps it from
  // writing dumps.
  variant.switches.extra_draws = 0;
  variant.switches.export_turns.reset();
  variant.switches.jitter_seed = request.switches.jitter_seed + k;
  return variant;
}

std::optional<DrawResult> quantize_variant(std::uint64_t k, const DrawContext& context) {
  const QuantizationRequest request = variant_request(context.request, k);
  const auto* tubes = dynamic_cast<const TubeQuantizer*>(&context.quantizer);
  // A tube quantizer can reuse the call's turn pass and loop searches; any other kind goes through
  // the plain interface.
  const auto result =
      tubes ? tubes->quantize_with_turns(context.layout, request, context.turns, context.loops)
            : context.quantizer.quantize(context.layout, request);
  // A result without held turns counts as no draw, which keeps DrawResult's held count above 0.
  if (!result || result->turns_held == 0) return std::nullopt;
  std::vector<std::int64_t> lengths(result->lengths.begin(), result->lengths.end());
  // The lower bounds come from the driver's context, not from the variant's own result.
  return DrawResult{std::move(lengths),
                    result->scale,
                    result->quads,
                    {context.plain_lower.begin(), context.plain_lower.end()},
                    result->turns_held};
}

}  // namespace tessivar
