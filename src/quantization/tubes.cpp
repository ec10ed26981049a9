#include "src/quantization/tubes.h"

#include <tbb/blocked_range.h>
#include <tbb/collaborative_call_once.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <utility>

#include "src/error.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

Terms normalize_terms(Terms terms) {
  merge_terms(terms);
  return terms;
}

namespace {

Terms negated(Terms terms) {
  for (Term& t : terms) t.coefficient = -t.coefficient;
  return terms;
}

bool strictly_ascending(const Terms& terms) {
  for (std::size_t i = 1; i < terms.size(); ++i)
    if (!(terms[i - 1].index < terms[i].index)) return false;
  return true;
}

// a + sign × b, normalised. Lists already ascending, as most are, are merged in one pass with
// the sums merge_terms would make: a's coefficient first, then sign × b's.
Terms combine(const Terms& a, const Terms& b, double sign = 1.0) {
  Terms sum;
  sum.reserve(a.size() + b.size());
  if (!strictly_ascending(a) || !strictly_ascending(b)) {
    sum = a;
    for (const Term& t : b) sum.push_back({t.index, sign * t.coefficient});
    return normalize_terms(std::move(sum));
  }
  auto keep = [&sum](std::uint64_t index, double coefficient) {
    if (coefficient != 0.0) sum.push_back({index, coefficient});
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].index < b[j].index)) {
      keep(a[i].index, a[i].coefficient);
      ++i;
    } else if (i == a.size() || b[j].index < a[i].index) {
      keep(b[j].index, sign * b[j].coefficient);
      ++j;
    } else {
      keep(a[i].index, a[i].coefficient + sign * b[j].coefficient);
      ++i;
      ++j;
    }
  }
  return sum;
}

constexpr std::array<std::array<double, 2>, 4> kDirections{{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}};

double side_component(std::uint64_t side) { return kDirections[side][side % 2]; }

struct Owner {
  std::uint32_t patch = kNoIndex;
  std::uint32_t entry = 0;
};

struct TubeStep {
  std::uint64_t patch = 0;
  std::uint64_t exit_entry = 0;
  std::uint64_t next_patch = 0;
  std::uint64_t entry = 0;

  bool operator==(const TubeStep&) const = default;
};

// A frame's sides as the walks read them: entries are numbered across all frames, patch after
// patch, so that a walk step reads one patch record, one run of sums and one link.
struct WalkSides {
  std::array<double, 4> lengths{};
  std::array<std::uint32_t, 4> first{};  // numbers of each side's first entry and
  std::array<std::uint32_t, 4> end{};    // of the entry after its last
  std::uint32_t base = 0;                // number of the frame's entry 0
  bool framed = false;
};

// Per entry, the lengths of its side up to it and through it, summed from the side's start
// as a walk sums them.
struct SideSums {
  double before = 0.0;
  double through = 0.0;
};

// Where a line leaving through an entry goes: the frame entry holding the reverse half-arc.
struct EntryLink {
  double length = 0.0;   // of the entry's arc
  double u = 0.0;        // the next entry's side up to it
  std::uint32_t half_arc = 0;
  std::uint32_t patch = 0;  // next patch
  std::uint32_t entry = 0;  // its entry
  std::uint8_t side = 0;    // and that entry's side
  bool open = false;        // the arc is no border and a frame holds its reverse
};

// make_tube's sums per arc, zero between calls, and the arcs it touched, a bit per arc (read
// back in arc order without sorting); one per worker.
struct TubeSums {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<std::uint64_t> touched;
};

// A loop as its walk found it, before repeats are dropped.
struct Walked {
  Tube tube;
  std::vector<TubeStep> steps;
};

class TubeBuilder {
 public:
  TubeBuilder(const TMesh& layout, std::span<const double> lengths)
      : layout_(layout), lengths_(lengths), frames_(patch_frames(layout, lengths)) {
    sides_.resize(frames_.size());
    std::vector<Owner> owners(2 * layout.arcs.size());
    std::uint64_t entries = 0;
    for (std::size_t p = 0; p < frames_.size(); ++p) {
      if (!frames_[p]) continue;
      const PatchFrame& frame = *frames_[p];
      WalkSides& walk = sides_[p];
      walk.framed = true;
      walk.base = static_cast<std::uint32_t>(entries);
      for (std::uint64_t s = 0; s < 4; ++s) {
        walk.first[s] = static_cast<std::uint32_t>(entries + frame.side_starts[s]);
        walk.end[s] = static_cast<std::uint32_t>(
            entries + (s == 3 ? frame.entries.size() : frame.side_starts[s + 1]));
      }
      for (std::uint32_t e = 0; e < frame.entries.size(); ++e) {
        owners[frame.entries[e].half_arc] = {static_cast<std::uint32_t>(p), e};
      }
      entries += frame.entries.size();
    }
    TESSIVAR_CHECK(entries < kNoIndex, "a layout has too many patch entries to walk");
    sums_.resize(entries);
    links_.resize(entries);
    for (std::size_t p = 0; p < frames_.size(); ++p) {
      if (!frames_[p]) continue;
      const PatchFrame& frame = *frames_[p];
      WalkSides& walk = sides_[p];
      for (std::uint64_t s = 0; s < 4; ++s) {
        for (std::uint32_t g = walk.first[s]; g < walk.end[s]; ++g) {
          sums_[g].before = walk.lengths[s];
          walk.lengths[s] += arc_length(frame.entries[g - walk.base].half_arc);
          sums_[g].through = walk.lengths[s];
        }
      }
    }
    for (std::size_t p = 0; p < frames_.size(); ++p) {
      if (!frames_[p]) continue;
      const PatchFrame& frame = *frames_[p];
      const WalkSides& walk = sides_[p];
      for (std::uint32_t e = 0; e < frame.entries.size(); ++e) {
        const std::uint32_t half = frame.entries[e].half_arc;
        EntryLink& link = links_[walk.base + e];
        link.half_arc = half;
        link.length = arc_length(half);
        const Owner owner = owners[reverse_half_arc(half)];
        link.open = !layout_.arcs[half / 2].border && owner.patch != kNoIndex;
        if (!link.open) continue;
        const std::uint32_t next = sides_[owner.patch].base + owner.entry;
        link.patch = owner.patch;
        link.entry = owner.entry;
        link.side = static_cast<std::uint8_t>(frames_[owner.patch]->entries[owner.entry].side);
        link.u = sums_[next].before;
      }
    }
  }

  // The loops and, per loop, its steps, in the order found.
  void search(const TubeOffsets& offsets, double radius, bool distinct, std::vector<Tube>& tubes,
              std::vector<std::vector<TubeStep>>& kept_steps) const {
    const std::uint64_t budget = 4 * std::max<std::uint64_t>(frames_.size(), 1);
    // The walks from different start patches are independent: they run on the pool, each
    // start's loops kept in their order, and the repeats are dropped below in start order.
    std::vector<std::vector<Walked>> walked_from(sides_.size());
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, sides_.size(), 8), [&](const auto& range) {
          TubeSums sums;
          std::vector<TubeStep> steps;
          std::vector<TubeStep> last_steps;
          std::vector<TubeCrossing> crossings;
          for (std::size_t start = range.begin(); start != range.end(); ++start) {
            const WalkSides& from = sides_[start];
            if (!from.framed) continue;
            for (std::uint64_t side = 0; side < 4; ++side) {
              if (from.first[side] == from.end[side]) continue;
              const double s = from.lengths[side];
              if (!(s > 0.0)) continue;
              last_steps.clear();
              for (const double offset : offsets(s)) {
                steps.clear();
                crossings.clear();
                double walked = 0.0;
                if (!walk(start, side, offset, radius, budget, steps, crossings, walked)) {
                  continue;
                }
                // The same crossings from the same side make the same shift: a repeat.
                if (distinct && steps == last_steps) continue;
                last_steps = steps;
                Tube tube = make_tube(sums, steps, side);
                tube.walked = walked;
                tube.crossings = crossings;
                tube.start_patch = start;
                tube.start_side = side;
                tube.start_offset = offset;
                walked_from[start].push_back({std::move(tube), steps});
              }
            }
          }
        });

    ShiftKeySet keys;
    for (std::vector<Walked>& from : walked_from) {
      for (Walked& one : from) {
        if (distinct && !keys.insert(rounded_key(one.tube.shift)).second) continue;
        tubes.push_back(std::move(one.tube));
        kept_steps.push_back(std::move(one.steps));
      }
      from = {};
    }
  }

 private:
  double arc_length(std::uint32_t half_arc) const { return lengths_[half_arc / 2]; }

  // Follows the line from (start, side, offset); true with the steps and crossings filled when
  // it comes back into the start patch through the start side, walked then its length.
  bool walk(std::uint64_t start, std::uint64_t start_side, double offset, double radius,
            std::uint64_t budget, std::vector<TubeStep>& steps,
            std::vector<TubeCrossing>& crossings, double& walked) const {
    std::uint64_t p = start;
    std::uint64_t l = start_side;
    double along = offset;
    std::uint64_t count = 0;
    std::uint64_t turns = 0;
    for (;;) {
      const WalkSides& here = sides_[p];
      const std::uint64_t exit_side = l ^ 2u;
      const double w = here.lengths[exit_side];
      walked += here.lengths[(l + 1) % 4];
      if (walked > radius) return false;
      const std::uint32_t first = here.first[exit_side];
      const std::uint32_t end = here.end[exit_side];
      if (first == end) return false;
      ++count;
      const double target = std::clamp(w - along, 0.0, w);
      std::uint32_t exit = first;
      while (exit + 1 != end && !(sums_[exit].through > target)) ++exit;
      const double a = sums_[exit].before;
      const EntryLink& link = links_[exit];
      if (!link.open) return false;
      const std::uint64_t entry_side = link.side;
      steps.push_back({p, exit - here.base, link.patch, link.entry});
      crossings.push_back({p, link.patch, link.half_arc, target - a});
      turns = (turns + ((entry_side ^ 2u) + 4 - exit_side)) % 4;
      if (link.patch == start && entry_side == start_side && turns == 0) return true;
      along = link.length - (target - a) + link.u;
      p = link.patch;
      l = entry_side;
      if (count >= budget) return false;
    }
  }

  // The loop's translation, step by step: xy ← i^q · xy + e − i^q · c, with (x, y) read as
  // x + i y, q the quarter turns of the step, e the entry corner with the crossed arc and c
  // the exit corner. Unrolled, xy = i^Q · Σ (i^−Q_n · e_n − i^−Q_{n−1} · c_n), Q_n the turns
  // summed up to step n, which is summed into flat per-arc arrays. Every coefficient is a
  // small whole number, so the sums are exact and equal those of merging step by step.
  Tube make_tube(TubeSums& sums, const std::vector<TubeStep>& steps,
                 std::uint64_t start_side) const {
    if (sums.x.empty()) {
      sums.x.assign(layout_.arcs.size(), 0.0);
      sums.y.assign(layout_.arcs.size(), 0.0);
      sums.touched.assign((layout_.arcs.size() + 63) / 64, 0);
    }
    std::uint32_t turns = 0;  // Q of the step before
    for (const TubeStep& step : steps) {
      const PatchFrame& a = *frames_[step.patch];
      const PatchFrame& n = *frames_[step.next_patch];
      const std::uint64_t s_f = a.entries[step.exit_entry].side;
      const std::uint64_t s_t = n.entries[step.entry].side;
      const auto q = static_cast<std::uint32_t>(((s_t ^ 2u) + 4 - s_f) % 4);
      const std::uint32_t before = (4 - turns) % 4;
      turns = (turns + q) % 4;
      const std::uint32_t after = (4 - turns) % 4;
      add_turned(sums, n.corner_terms[step.entry], after, 1.0);
      const Term along{a.entries[step.exit_entry].half_arc / 2, side_component(s_t)};
      add_turned_term(sums, along, s_t % 2 == 0, after, 1.0);
      add_turned(sums, a.corner_terms[step.exit_entry], before, -1.0);
    }
    Tube tube;
    for (std::size_t w = 0; w < sums.touched.size(); ++w) {
      for (std::uint64_t bits = std::exchange(sums.touched[w], 0); bits != 0; bits &= bits - 1) {
        const auto arc = static_cast<std::uint32_t>(64 * w + std::countr_zero(bits));
        const auto [x, y] = turned(sums.x[arc], sums.y[arc], turns);
        if (x != 0.0) tube.shift.push_back({arc, x});
        if (y != 0.0) tube.around.push_back({arc, y});
        sums.x[arc] = 0.0;
        sums.y[arc] = 0.0;
      }
    }
    // The shift runs along the start side: x for sides 0 and 2, y for sides 1 and 3.
    if (start_side % 2 == 1) std::swap(tube.shift, tube.around);
    return tube;
  }

  // i^r · (x + i y).
  static std::pair<double, double> turned(double x, double y, std::uint32_t r) {
    switch (r % 4) {
      case 0:
        return {x, y};
      case 1:
        return {-y, x};
      case 2:
        return {-x, -y};
      default:
        return {y, -x};
    }
  }
  static void add_turned_term(TubeSums& sums, const Term& t, bool is_x, std::uint32_t r,
                              double sign) {
    const auto [x, y] = turned(is_x ? t.coefficient : 0.0, is_x ? 0.0 : t.coefficient, r);
    TESSIVAR_CHECK(t.index < sums.x.size(), "a term names an arc beyond the layout");
    const auto arc = static_cast<std::uint32_t>(t.index);
    sums.touched[arc / 64] |= std::uint64_t{1} << (arc % 64);
    sums.x[arc] += sign * x;
    sums.y[arc] += sign * y;
  }
  static void add_turned(TubeSums& sums, const std::pair<Terms, Terms>& xy, std::uint32_t r,
                         double sign) {
    for (const Term& t : xy.first) add_turned_term(sums, t, true, r, sign);
    for (const Term& t : xy.second) add_turned_term(sums, t, false, r, sign);
  }

  // The terms, coefficient 1 per arc, of the entries of `side` of the frame from its start up
  // to (not including) entry `until`.
  Terms side_terms(const PatchFrame& frame, std::uint64_t side, std::uint64_t until) const {
    Terms terms;
    for (std::uint64_t e = frame.side_starts[side]; e < until; ++e) {
      terms.push_back({frame.entries[e].half_arc / 2, 1.0});
    }
    return normalize_terms(std::move(terms));
  }
  std::uint64_t side_end(const PatchFrame& frame, std::uint64_t side) const {
    return side == 3 ? frame.entries.size() : frame.side_starts[side + 1];
  }

 public:
  // Fills the tube's ring, and its bounds when asked, from the steps its walk took.
  void ring_and_bounds(Tube& tube, const std::vector<TubeStep>& steps, bool with_bounds) const {
    const double j0 = tube.start_offset;
    Terms o;
    for (const TubeStep& step : steps) {
      const PatchFrame& a = *frames_[step.patch];
      const PatchFrame& n = *frames_[step.next_patch];
      const std::uint64_t f = a.entries[step.exit_entry].side;
      const std::uint64_t entered = f ^ 2u;
      const double w = j0 + terms_value(o, lengths_);
      for (std::uint64_t j = 0; j < a.entries.size(); ++j) {
        const std::uint32_t half = a.entries[j].half_arc;
        const std::uint32_t node = layout_.arcs[half / 2].nodes[half % 2];
        if (layout_.nodes[node].kind == NodeKind::Junction) continue;
        Terms t;
        switch ((a.entries[j].side + 4 - entered) % 4) {
          case 0:
            t = side_terms(a, entered, j);
            break;
          case 1:
            t = side_terms(a, entered, side_end(a, entered));
            break;
          case 2:
            t = combine(side_terms(a, f, side_end(a, f)), side_terms(a, f, j), -1.0);
            break;
          default:
            break;
        }
        Terms d = combine(t, o, -1.0);
        if (terms_value(t, lengths_) > w) {
          tube.ring.ahead.push_back(std::move(d));
        } else {
          tube.ring.behind.push_back(negated(std::move(d)));
        }
      }
      // Carry the offset across the crossing.
      const Terms full = side_terms(a, f, side_end(a, f));
      const Terms before = side_terms(a, f, step.exit_entry);
      const Terms target = combine(full, o, -1.0);
      const Term crossed{a.entries[step.exit_entry].half_arc / 2, 1.0};
      Terms to_end = combine(before, target, -1.0);
      to_end.push_back(crossed);
      to_end = normalize_terms(std::move(to_end));
      if (with_bounds) {
        tube.bounds.push_back({combine(target, before, -1.0), -0.5 - j0});
        tube.bounds.push_back({to_end, j0 - 0.5});
      }
      const std::uint64_t entry_side = n.entries[step.entry].side;
      o = combine(to_end, side_terms(n, entry_side, step.entry));
    }
  }

 private:
  const TMesh& layout_;
  std::span<const double> lengths_;
  std::vector<std::optional<PatchFrame>> frames_;
  std::vector<WalkSides> sides_;  // per patch
  std::vector<SideSums> sums_;    // per entry, numbered across frames
  std::vector<EntryLink> links_;  // the same
};

}  // namespace

std::pair<Terms, Terms> rotate_terms(std::uint32_t q, const std::pair<Terms, Terms>& xy) {
  switch (q % 4) {
    case 0:
      return xy;
    case 1:
      return {negated(xy.second), xy.first};
    case 2:
      return {negated(xy.first), negated(xy.second)};
    default:
      return {xy.second, negated(xy.first)};
  }
}

double terms_value(const Terms& terms, std::span<const double> lengths) {
  double value = 0.0;
  for (const Term& t : terms) {
    TESSIVAR_CHECK(t.index < lengths.size(), "a term names an arc beyond the lengths");
    value += t.coefficient * lengths[t.index];
  }
  return value;
}

std::vector<std::optional<PatchFrame>> patch_frames(const TMesh& layout,
                                                    std::span<const double> lengths) {
  TESSIVAR_CHECK(lengths.size() >= layout.arcs.size(), "fewer lengths than arcs");
  std::vector<std::optional<PatchFrame>> frames(layout.patches.size());
  for (std::size_t p = 0; p < layout.patches.size(); ++p) {
    const TMeshPatch& patch = layout.patches[p];
    const auto sides = patch_side_numbers(patch);
    if (!sides) continue;
    const std::size_t count = std::min(sides->size(), patch.boundary.size());
    if (count == 0) continue;
    std::size_t first = count;
    for (std::size_t j = 0; j < count; ++j) {
      if ((*sides)[j] == 0 && (*sides)[(j + count - 1) % count] == 3) {
        first = j;
        break;
      }
    }
    if (first == count) continue;
    PatchFrame frame;
    std::array<double, 2> at{0.0, 0.0};
    std::pair<Terms, Terms> at_terms;
    std::array<bool, 4> seen{};
    for (std::size_t step = 0; step < count; ++step) {
      const std::size_t j = (first + step) % count;
      const std::uint64_t side = (*sides)[j];
      const std::uint32_t half = patch.boundary[j];
      const double len = lengths[half / 2];
      TESSIVAR_CHECK(len >= 0.0, "a side length is negative or not a number");
      if (!seen[side]) {
        seen[side] = true;
        frame.side_starts[side] = frame.entries.size();
      }
      frame.corners.push_back(at);
      frame.corner_terms.push_back(at_terms);
      frame.entries.push_back({half, side});
      at[0] += len * kDirections[side][0];
      at[1] += len * kDirections[side][1];
      Terms& grown = side % 2 == 0 ? at_terms.first : at_terms.second;
      grown.push_back({half / 2, side_component(side)});
      grown = normalize_terms(std::move(grown));
    }
    // A side without entries starts where the next one does, so it holds none.
    for (int s = 3; s >= 0; --s) {
      if (!seen[s]) frame.side_starts[s] = s == 3 ? frame.entries.size() : frame.side_starts[s + 1];
    }
    frames[p] = std::move(frame);
  }
  return frames;
}

std::vector<double> whole_cell_offsets(double side_length) {
  const std::uint64_t n = round_count(side_length);
  std::vector<double> offsets;
  offsets.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 20)));
  for (std::uint64_t k = 0; k < n; ++k) offsets.push_back(static_cast<double>(k) + 0.5);
  return offsets;
}

TubeOffsets scaled_offsets(std::vector<double> shares) {
  return [shares = std::move(shares)](double side_length) {
    std::vector<double> offsets;
    offsets.reserve(shares.size());
    for (const double share : shares) offsets.push_back(share * side_length);
    return offsets;
  };
}

// The builder reads the lengths in place: both live here, behind a pointer that keeps them
// where they are.
struct TubeLoops::State {
  State(const TMesh& layout, std::vector<double> x)
      : lengths(std::move(x)), builder(layout, lengths) {}

  std::vector<double> lengths;
  TubeBuilder builder;
  std::vector<Tube> tubes;
  std::vector<std::vector<TubeStep>> steps;
};

TubeLoops::TubeLoops(std::unique_ptr<State> state) : state_(std::move(state)) {}
TubeLoops::TubeLoops(TubeLoops&&) noexcept = default;
TubeLoops& TubeLoops::operator=(TubeLoops&&) noexcept = default;
TubeLoops::~TubeLoops() = default;

const std::vector<Tube>& TubeLoops::tubes() const { return state_->tubes; }

std::vector<Tube> TubeLoops::with_rings(std::span<const std::size_t> chosen,
                                        bool with_bounds) const {
  for (const std::size_t i : chosen) {
    TESSIVAR_CHECK(i < state_->tubes.size(), "a chosen loop is not among the found ones");
  }
  std::vector<Tube> tubes(chosen.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chosen.size(), 1), [&](const auto& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      tubes[k] = state_->tubes[chosen[k]];
      state_->builder.ring_and_bounds(tubes[k], state_->steps[chosen[k]], with_bounds);
    }
  });
  return tubes;
}

namespace {

std::vector<Tube> every_ring(const TubeLoops& loops, bool with_bounds) {
  std::vector<std::size_t> all(loops.tubes().size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return loops.with_rings(all, with_bounds);
}

}  // namespace

TubeLoops find_tube_loops(const TMesh& layout, std::vector<double> lengths,
                          const TubeOffsets& offsets, double radius, bool distinct) {
  TESSIVAR_CHECK(lengths.size() >= layout.arcs.size(), "fewer lengths than arcs");
  auto state = std::make_unique<TubeLoops::State>(layout, std::move(lengths));
  state->builder.search(offsets, radius, distinct, state->tubes, state->steps);
  return TubeLoops(std::move(state));
}

std::vector<Tube> tube_search(const TMesh& layout, std::span<const double> lengths,
                              const TubeOffsets& offsets, double radius, bool with_bounds,
                              bool distinct) {
  return every_ring(find_tube_loops(layout, std::vector<double>(lengths.begin(), lengths.end()),
                                    offsets, radius, distinct),
                    with_bounds);
}

}  // namespace tessivar

namespace tessivar {

std::vector<Tube> whole_length_tubes(const TMesh& layout, std::span<const std::int64_t> lengths,
                                     std::uint64_t quads, bool with_bounds) {
  return every_ring(whole_length_loops(layout, lengths, quads), with_bounds);
}

TubeLoops whole_length_loops(const TMesh& layout, std::span<const std::int64_t> lengths,
                             std::uint64_t quads) {
  const double radius = std::max(std::sqrt(static_cast<double>(quads)), 1.0) * 6.0;
  return find_tube_loops(layout, std::vector<double>(lengths.begin(), lengths.end()),
                         whole_cell_offsets, radius, true);
}

struct WholeLoopsMemo::Slot {
  tbb::collaborative_once_flag made;
  std::shared_ptr<const TubeLoops> loops;
};

WholeLoopsMemo::WholeLoopsMemo() = default;
WholeLoopsMemo::~WholeLoopsMemo() = default;

std::shared_ptr<const TubeLoops> WholeLoopsMemo::find(const TMesh& layout,
                                                      std::span<const std::int64_t> lengths,
                                                      std::uint64_t quads) {
  // Enough for every way and round of a call and of the draws running beside it.
  constexpr std::size_t kKept = 48;
  std::shared_ptr<Slot> slot;
  {
    const std::lock_guard lock(mutex_);
    const auto it = std::ranges::find_if(entries_, [&](const Entry& e) {
      return e.quads == quads && std::ranges::equal(e.lengths, lengths);
    });
    if (it != entries_.end()) {
      it->last_use = ++uses_;
      slot = it->slot;
    } else {
      slot = std::make_shared<Slot>();
      Entry entry{{lengths.begin(), lengths.end()}, quads, ++uses_, slot};
      if (entries_.size() < kKept) {
        entries_.push_back(std::move(entry));
      } else {
        *std::ranges::min_element(entries_, {}, &Entry::last_use) = std::move(entry);
      }
    }
  }
  // Outside the lock: a thread that finds the search under way helps with its parallel work
  // until it is done.
  tbb::collaborative_call_once(slot->made, [&] {
    slot->loops = std::make_shared<const TubeLoops>(whole_length_loops(layout, lengths, quads));
  });
  return slot->loops;
}

ShiftKey rounded_key(const Terms& terms) {
  ShiftKey key;
  key.reserve(terms.size());
  for (const Term& t : terms) key.emplace_back(t.index, round_half_away(t.coefficient));
  return key;
}

std::size_t ShiftKeyHash::operator()(const ShiftKey& key) const {
  std::uint64_t h = key.size();
  for (const auto& [arc, value] : key) {
    SplitMix64 mix{h ^ (arc * 0x9e3779b97f4a7c15u) ^ static_cast<std::uint64_t>(value)};
    h = mix.next();
  }
  return static_cast<std::size_t>(h);
}

ShiftKey canonical_key(const Terms& terms) {
  if (terms.empty()) return {};
  const double first = terms.front().coefficient;
  const double sign = std::isnan(first) ? first : std::copysign(1.0, first);
  ShiftKey key;
  key.reserve(terms.size());
  for (const Term& t : terms) key.emplace_back(t.index, round_half_away(t.coefficient * sign));
  return key;
}

Vector3 tube_position(const TMesh& layout, const Tube& tube) {
  TESSIVAR_CHECK(tube.start_patch < layout.patches.size() &&
                     !layout.patches[tube.start_patch].boundary.empty(),
                 "a tube starts in a patch without boundary");
  const std::uint32_t arc = layout.patches[tube.start_patch].boundary.front() / 2;
  TESSIVAR_CHECK(arc < layout.arcs.size() && layout.arcs[arc].nodes[0] < layout.nodes.size(),
                 "a tube's start arc is out of range");
  return layout.nodes[layout.arcs[arc].nodes[0]].at;
}

}  // namespace tessivar
