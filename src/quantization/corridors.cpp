/*
 * Moves real lengths until a set of held turns closes, rounds them to whole lengths and then tries
 * to give room back to rings the rounding closed up. A run projects the real lengths and drops
 * turns that will not close, hands the rest to the scale search, repairs the whole lengths and
 * widens the corridors that came out negative. The kept turns, their projector rows and their
 * corridors live in the run object, so each step relies on the ones before it. Files replayed on a
 * first run can stand in for the projected or the whole lengths.
 */
#include "src/quantization/corridors.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "src/error.h"
#include "src/math.h"
#include "src/quantization/repair.h"
#include "src/quantization/replays.h"
#include "src/quantization/rings.h"
#include "src/quantization/way_dumps.h"

namespace tessivar {

namespace {

// The value of the variable is not looked at, so setting it to 0 or to nothing still switches the
// output on.
bool debug_switch(const char* name) { return std::getenv(name) != nullptr; }

void print(const std::string& text) { std::fputs(text.c_str(), stderr); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Turn shifts and ring values are evaluated over doubles; whole lengths convert exactly up to
// 2^53.
std::vector<double> as_reals(std::span<const std::int64_t> lengths) {
  return {lengths.begin(), lengths.end()};
}

// The search state a widening round starts from and, when accepted, replaces.
struct SearchState {
  std::vector<double> x;  // the real lengths searched
  // The whole lengths found from x, with their scale and lower bounds; widening replaces both
  // members together so that they stay a pair.
  ScaledLengths whole;
};

// One run of the corridor search for a way.
class CorridorRun {
 public:
  // Stores references and views without copying, so the context, request, summary, turns and base
  // projector must outlive the run. The projector wraps the shared base, and the rows of this run
  // are added to that wrapper.
  CorridorRun(const SearchContext& context, std::span<const double> real,
              const QuantizationRequest& request, RunSummary& work, std::span<const Tube> found,
              std::span<const Tube> held, bool follow_up, const Projector& base,
              std::span<const std::uint8_t> rest)
      : context_(context),
        real_(real),
        request_(request),
        work_(work),
        found_(found),
        held_(held),
        follow_up_(follow_up),
        projector_{.base = &base},
        rest_(rest) {}

  // Meant for one call per object: it appends to kept_, rows_, kept_rows_ and corridors_ without
  // clearing them first.
  ScaledLengths run(const std::optional<ScaledLengths>& reference, bool first_run,
                    std::uint64_t way);

 private:
  // Projection rounds: drop the turn the projection leaves furthest from closed until all
  // kept turns close. Returns the projections made.
  std::uint64_t project_rounds(std::vector<double>& x);
  ScaledLengths search(std::span<const double> x, const std::optional<ScaledLengths>& start);
  void repair(std::span<const double> x, ScaledLengths& whole);
  std::uint64_t open_corridors(std::span<const std::int64_t> whole) const;
  std::uint64_t shifted_kept(std::span<const std::int64_t> whole) const;
  void widen(SearchState& state);
  void print_after(const ScaledLengths& whole, std::span<const double> reference) const;
  bool is_kept(const Tube& turn) const;

  const SearchContext& context_;
  std::span<const double> real_;
  const QuantizationRequest& request_;
  RunSummary& work_;
  std::span<const Tube> found_;
  // Must stay in place during the run, because kept_rows_, corridors_ and the aimed turns point
  // into its elements.
  std::span<const Tube> held_;
  bool follow_up_;
  CorridorProjector projector_;
  SchurFactor schur_factor_;  // of the last projection over projector_
  std::span<const std::uint8_t> rest_;

  std::vector<std::size_t> kept_;           // indices into held_
  // Parallel to kept_: whatever is erased from one must be erased from the other at the same
  // position.
  std::vector<std::uint64_t> rows_;         // projector row of every kept turn
  std::vector<const Terms*> kept_rows_;     // the kept turns' shifts
  std::vector<const Corridor*> corridors_;  // rings of kept turns, in kept order
};

std::uint64_t CorridorRun::project_rounds(std::vector<double>& x) {
  std::uint64_t projections = 0;
  // The active-set projection is for runs that are no follow-up, even when the switch is on.
  const bool active_set = request_.switches.active_set && !follow_up_;
  // Every pass either ends the loop or removes one turn, so n kept turns cost at most n
  // projections. When all of them are dropped, x keeps the value it came in with.
  while (!kept_.empty()) {
    ++projections;
    const std::vector<double> targets(rows_.size(), 0.0);
    const auto projected = project_active_set(projector_, rows_, targets, active_set, &schur_factor_);
    // x stays as it was while kept_ keeps its turns, so after this exit the kept turns need not
    // close at x.
    if (!projected) break;
    std::optional<std::size_t> worst;
    double largest = 0.0;
    for (std::size_t k = 0; k < kept_.size(); ++k) {
      // Measures the shift the projection really leaves, since rows that contradict each other can
      // keep a turn from reaching its target of 0.
      const double size = std::abs(terms_value(held_[kept_[k]].shift, *projected));
      if (!worst || size > largest) {
        // The first measurable turn is taken whatever its size, which lets worst be set even if
        // all shifts are exactly 0. A NaN is skipped here, and once worst is set a NaN fails the
        // comparison by itself.
        if (std::isnan(size)) continue;
        worst = k;
        largest = size;
      }
    }
    // The bound is in real length, before scaling. With leftovers 0.0004 and 0.0009 the projection
    // is accepted; with 0.0004 and 0.2 the second turn is dropped and the others are projected
    // again.
    if (worst && largest <= 0.001) {
      x = *projected;
      break;
    }
    // Without a measurable turn nothing can be judged: keep the lengths before the rounds.
    if (!worst) break;
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(*worst));
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*worst));
  }
  return projections;
}

ScaledLengths CorridorRun::search(std::span<const double> x,
                                  const std::optional<ScaledLengths>& start) {
  return search_scale(context_.limits, context_.layout, context_.graph, context_.crossings, x,
                      request_, work_, start);
}

void CorridorRun::repair(std::span<const double> x, ScaledLengths& whole) {
  // A follow-up run gets a quad count condition and no aimed turns; another run gets aimed turns,
  // if switched on, and no condition.
  std::optional<QuadCountCondition> condition;
  std::vector<const Tube*> aimed;
  if (follow_up_) {
    // Without a wanted count the repair holds on to the count the lengths have now. The clamp at 0
    // keeps a negative sum from wrapping to a huge unsigned number.
    const std::uint64_t wanted = request_.wanted_quads.value_or(static_cast<std::uint64_t>(
        std::max<std::int64_t>(quad_count(context_.layout.patches, whole.lengths), 0)));
    // The allowed deviation is a share of the wanted count: 1000 quads with a tolerance of 0.02
    // allow about 20.
    condition = QuadCountCondition{
        wanted, saturating_count(static_cast<double>(wanted) * request_.tolerance)};
  } else if (request_.switches.aimed_repair) {
    for (const std::size_t k : kept_) aimed.push_back(&held_[k]);
  }
  // The lengths and the scale in whole are handed over to be changed in place. The corridors are
  // those collected so far, so run fills corridors_ before it calls this.
  repair_and_aim({context_.layout, context_.graph, context_.crossings, found_, aimed, corridors_,
                  condition, rest_, request_},
                 x, whole.lower, whole.lengths, whole.scale, work_);
}

std::uint64_t CorridorRun::open_corridors(std::span<const std::int64_t> whole) const {
  const std::vector<double> w = as_reals(whole);
  std::uint64_t open = 0;
  for (const Corridor* corridor : corridors_) {
    // A corridor with value exactly 0 still counts as having room, matching the test by which run
    // takes corridors.
    if (ring_value(*corridor, w).value < 0.0) ++open;
  }
  return open;
}

std::uint64_t CorridorRun::shifted_kept(std::span<const std::int64_t> whole) const {
  return count_shifted_rows(kept_rows_, whole);
}

// Pushes closed-up corridors apart in the real lengths, then searches and repairs again. The new
// state is taken if it is better by count; otherwise the state from before the round stays.
void CorridorRun::widen(SearchState& state) {
  // Declared outside the loop, so the second round still asks for the widths the first one asked
  // for and adds its own.
  std::vector<std::uint64_t> ring_rows;
  std::vector<double> ring_targets;
  const bool active_set = request_.switches.active_set && !follow_up_;
  for (int round = 0; round < 2; ++round) {
    const std::vector<double> w = as_reals(state.whole.lengths);
    std::uint64_t open = 0;
    for (const Corridor* corridor : corridors_) {
      const RingValue value = ring_value(*corridor, w);
      if (!(value.value < 0.0)) continue;
      ++open;
      // ring_value names one line ahead and one behind that decide the ring's value. Their terms
      // joined give the width between them as a single row, and normalizing brings the joined list
      // into the form the projector row is made from.
      Terms c = corridor->ahead[value.first];
      c.insert(c.end(), corridor->behind[value.second].begin(),
               corridor->behind[value.second].end());
      c = normalize_terms(std::move(c));
      // The width the real lengths give this pair, in quads at the current scale.
      const double width = terms_value(c, state.x) * state.whole.scale;
      ring_rows.push_back(corridor_rows(projector_, c));
      // Asks for the present width plus what the rounding lacked, and for 1.5 quads at least.
      // Width 0.7 and value -2 give 2.7; width 0.5 and value -0.4 give 0.9, raised to 1.5.
      // Dividing by the scale turns quads back into real length.
      ring_targets.push_back(std::max(width - value.value, 1.5) / state.whole.scale);
    }
    if (open == 0) return;
    // Rows and targets must run in the same order: first the kept turns, still asked to close at
    // 0, then the ring rows with their widths.
    std::vector<std::uint64_t> selected = rows_;
    selected.insert(selected.end(), ring_rows.begin(), ring_rows.end());
    std::vector<double> targets(rows_.size(), 0.0);
    targets.insert(targets.end(), ring_targets.begin(), ring_targets.end());
    auto projected = project_active_set(projector_, selected, targets, active_set, &schur_factor_);
    if (!projected) return;

    ScaledLengths start = state.whole;
    // The repair may have changed the lengths since the search counted them, so the start gets a
    // fresh count.
    start.quads = static_cast<std::uint64_t>(
        std::max<std::int64_t>(quad_count(context_.layout.patches, start.lengths), 0));
    ScaledLengths next = search(*projected, start);
    repair(*projected, next);
    // Both states are measured on the same corridors and kept turns, which makes the counts before
    // and after comparable.
    const std::uint64_t open_after = open_corridors(next.lengths);
    const std::uint64_t shifted_before = shifted_kept(state.whole.lengths);
    const std::uint64_t shifted_after = shifted_kept(next.lengths);
    if (debug_switch("TESSIVAR_DEBUG_CORRIDORS")) {
      print(fmt::format("  corridors widened: {} turns out of {} -> {}, {} held shifted -> {}\n",
                        open, corridors_.size(), open_after, shifted_before, shifted_after));
    }
    // Fewer open corridors must not be bought with shifted turns. Going from 3 open to 2 with 1
    // shifted before and after is taken; 3 to 1 with shifted rising from 1 to 2 is refused, and so
    // is an unchanged open count.
    if (!(open_after < open && shifted_after <= shifted_before)) return;
    state.x = std::move(*projected);
    state.whole = std::move(next);
  }
}

bool CorridorRun::is_kept(const Tube& turn) const {
  for (const std::size_t k : kept_) {
    // A found turn is usually another object than the held one, so an equal shift counts as the
    // same turn too.
    if (&held_[k] == &turn || held_[k].shift == turn.shift) return true;
  }
  return false;
}

void CorridorRun::print_after(const ScaledLengths& whole, std::span<const double> reference) const {
  const std::vector<double> w = as_reals(whole.lengths);
  const auto shifted = [&](const Tube& turn) { return is_shifted(terms_value(turn.shift, w)); };
  if (debug_switch("TESSIVAR_DEBUG_TURNS")) {
    for (const Tube& turn : found_) {
      if (!shifted(turn)) continue;
      const Vector3 at = tube_position(context_.layout, turn);
      print(
          fmt::format("  shifted {:+3.0f}: round {:6.1f} real shift {:+6.2f} at ({:+.3f}, "
                      "{:+.3f}, {:+.3f}){}\n",
                      terms_value(turn.shift, w), turn.walked * whole.scale,
                      terms_value(turn.shift, real_) * whole.scale, at.x, at.y, at.z,
                      is_kept(turn) ? " held" : ""));
    }
  }
  if (debug_switch("TESSIVAR_DEBUG_CORRIDORS")) {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    for (const std::size_t k : kept_) {
      // Counts rings at the reference and at the result over all kept turns, including those that
      // were not taken as corridors.
      if (ring_value(held_[k].ring, reference).value >= 0.0) ++before;
      if (ring_value(held_[k].ring, w).value >= 0.0) ++after;
    }
    print(fmt::format("corridors round: {} kept, {} with room before, {} after\n", kept_.size(),
                      before, after));
  }
  if (debug_switch("TESSIVAR_DEBUG_TUBES")) {
    std::uint64_t kept = 0;
    for (const std::size_t k : kept_) kept += shifted(held_[k]) ? 1 : 0;
    std::uint64_t held = 0;
    for (const Tube& turn : held_) held += shifted(turn) ? 1 : 0;
    std::uint64_t found = 0;
    for (const Tube& turn : found_) found += shifted(turn) ? 1 : 0;
    print(
        fmt::format("  after the integer search: {} of {} kept turns, {} of {} held, {} of {} "
                    "found still shifted\n",
                    kept, kept_.size(), held, held_.size(), found, found_.size()));
  }
}

ScaledLengths CorridorRun::run(const std::optional<ScaledLengths>& reference, bool first_run,
                               std::uint64_t way) {
  const TMesh& layout = context_.layout;
  const bool print_tubes = debug_switch("TESSIVAR_DEBUG_TUBES");
  const auto clock = std::chrono::steady_clock::now();
  std::vector<double> x(real_.begin(), real_.end());
  // All held turns start out kept; a replayed choice or the projection rounds narrow the list.
  for (std::size_t k = 0; k < held_.size(); ++k) kept_.push_back(k);

  bool replayed = false;
  if (first_run) {
    if (auto aim = read_aimed_file(request_.switches, layout, way)) {
      kept_.clear();
      for (const std::uint64_t index : aim->turns) {
        // Indices beyond the held turns are dropped, since kept_ is used to index held_ unchecked
        // from here on.
        if (index < held_.size()) kept_.push_back(index);
      }
      if (aim->real_lengths) {
        x = std::move(*aim->real_lengths);
        // Replayed real lengths count as already projected: both the projection rounds and the
        // widening are skipped. A file that gives just the turns leaves both in place.
        replayed = true;
      }
    }
  }
  // Rows are made after the replay has settled kept_, so that both lists match before the rounds
  // erase from them.
  for (const std::size_t k : kept_) rows_.push_back(corridor_rows(projector_, held_[k].shift));

  std::uint64_t projections = 0;
  if (!replayed) projections = project_rounds(x);
  // Has to follow the rounds, which may still drop turns.
  for (const std::size_t k : kept_) kept_rows_.push_back(&held_[k].shift);
  if (print_tubes) {
    print(fmt::format("  projected {} times, {} turns kept, {:.1f} s\n", projections, kept_.size(),
                      seconds_since(clock)));
  }

  const auto search_clock = std::chrono::steady_clock::now();
  SearchState state{x, search(x, reference)};
  if (print_tubes) print(fmt::format("  searched in {:.1f} s\n", seconds_since(search_clock)));

  // The lengths that decide which rings have room: the whole lengths of the reference, or else the
  // unprojected real lengths at the scale just found.
  std::vector<double> r;
  if (reference) {
    r = as_reals(reference->lengths);
  } else {
    r.resize(real_.size());
    for (std::size_t i = 0; i < real_.size(); ++i) r[i] = real_[i] * state.whole.scale;
  }
  if (request_.switches.corridors) {
    for (const std::size_t k : kept_) {
      // A ring without room at the reference is no corridor, so the repair and the widening are
      // not asked to open it.
      if (ring_value(held_[k].ring, r).value >= 0.0) corridors_.push_back(&held_[k].ring);
    }
  }

  std::optional<std::vector<std::int64_t>> replayed_whole;
  if (first_run) replayed_whole = read_way_lengths(request_.switches, layout, way);
  if (replayed_whole) {
    // Replaces the lengths alone; the scale and lower bounds remain those of the search, and
    // neither repair nor widening touches the replayed lengths.
    state.whole.lengths = std::move(*replayed_whole);
  } else {
    repair(state.x, state.whole);
    if (!replayed) widen(state);
  }
  ScaledLengths result = std::move(state.whole);
  // Counted last, because repair, widening or a replay may have changed the lengths after the
  // search.
  result.quads = static_cast<std::uint64_t>(
      std::max<std::int64_t>(quad_count(layout.patches, result.lengths), 0));
  print_after(result, r);
  if (first_run && request_.switches.export_turns) {
    write_way_dumps(*request_.switches.export_turns, layout, way,
                    {real_, result, found_, held_, kept_});
  }
  return result;
}

}  // namespace

Way way_row(std::uint64_t way) {
  // Larger numbers would merely repeat a row, as just the lowest three bits are read: 8 would look
  // like 0.
  TESSIVAR_CHECK(way < 8, "a way number is above 7");
  Way row;
  // Way 5 is binary 101, so it gets the three offsets, the small lean 0.05 and the longest 6.
  row.offsets = (way & 1) ? std::vector<double>{0.2, 0.5, 0.8} : std::vector<double>{0.5};
  row.most_lean = (way & 2) ? 0.12 : 0.05;
  row.longest = (way & 4) ? 6.0 : 2.0;
  return row;
}

ScaledLengths corridor_rounds(const SearchContext& context, std::span<const double> real,
                              const QuantizationRequest& request, RunSummary& work,
                              std::span<const Tube> found, std::span<const Tube> held,
                              bool follow_up, const std::optional<ScaledLengths>& reference,
                              const Projector& base, std::span<const std::uint8_t> rest,
                              bool first_run, std::uint64_t way) {
  // A fresh run for every call, so no kept turns or projector rows carry over from one round to
  // the next.
  CorridorRun run(context, real, request, work, found, held, follow_up, base, rest);
  return run.run(reference, first_run, way);
}

}  // namespace tessivar
