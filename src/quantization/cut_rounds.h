// Cut rounds and parallel variants: the two kinds of job the quantization driver runs on the
// shared pool. The cut rounds of a way hold the loops that rounding cut open and search its
// corridors again; a variant quantizes the same layout with another jitter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/quantization/corridors.h"
#include "src/quantization/quantizer.h"
#include "src/quantization/scale_search.h"
#include "src/quantization/turn_pass.h"

namespace tessivar {

// What all ways of one quantizer call share; borrowed for the jobs, only read.
struct WayContext {
  const SearchContext& search;
  std::span<const double> real;  // the jittered lengths
  const QuantizationRequest& request;
  const Projector& base;
  std::span<const std::uint8_t> rest;  // closed-group flag per patch
  std::uint64_t target = 0;
  std::uint64_t allowed = 0;
  double most_deviation = 0.0;
  WholeLoopsMemo* loops = nullptr;  // the call's loop searches; none searches afresh
};

// One accepted result of a way.
struct WayCandidate {
  ScaledLengths lengths;
  double spirals = 0.0;      // evaluate_lengths of the whole lengths
  std::uint64_t held = 0;    // held turns it was made with
  std::uint64_t closed = 0;  // held turns whose ring the whole lengths close
};

struct CutRoundsResult {
  std::vector<WayCandidate> candidates;  // the first search's result, then one per round
  std::uint64_t moves = 0;
  std::uint64_t states_scanned = 0;
  bool work_exhausted = false;
};

// The corridor search on the way's turns, then up to three rounds that hold the lean loops the
// current whole lengths leave shifted and search again; a round that holds nothing or changes
// nothing ends them. Rounds run only when the first result meets the target within `allowed`
// and the deviation bound, cut rounds are switched on and no whole lengths are replayed.
CutRoundsResult cut_rounds(const WayContext& context, const ClosingJob& job);

// What a parallel variant returns.
struct DrawResult {
  std::vector<std::int64_t> lengths;
  double scale = 1.0;
  std::uint64_t quads = 0;
  std::vector<std::int64_t> lower;  // the driver's plain lower bounds
  std::uint64_t held = 0;           // never 0
};

struct DrawContext {
  const QuantizationRequest& request;
  const Quantizer& quantizer;
  const TMesh& layout;
  std::span<const std::int64_t> plain_lower;
  const TurnPassResult* turns = nullptr;  // the call's turn pass, reused by a tube quantizer
  WholeLoopsMemo* loops = nullptr;        // the call's loop searches, shared by a tube quantizer
};

// The request with draw k's switches: no draws and no dumps of its own, jitter seed + k.
QuantizationRequest variant_request(const QuantizationRequest& request, std::uint64_t k);

// Quantizes the layout with variant_request (through Quantizer::quantize). None when that
// fails or keeps its own plain lengths.
std::optional<DrawResult> quantize_variant(std::uint64_t k, const DrawContext& context);

}  // namespace tessivar
