#include "src/quantization/walk.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>

#include "src/error.h"
#include "src/math.h"

namespace tessivar {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// What the search keeps per state, in small arrays: the relaxation reads a target's distance
// and cost together, the cycle test a state's parent and mark together.
struct StateCost {
  double distance = 0.0;
  double cost = 0.0;
};

// The distance and parent a state holds at the end of a round.
struct LoweredState {
  double distance;
  std::uint32_t state;
  std::uint32_t parent;
};

// The memory of one find_walk call, taken once and reset per search. Parents and marks are
// Index wide: 16 bits where they number every state, which halves what the cycle test reads.
template <typename Index>
class WalkSearch {
  static constexpr Index kNoParent = std::numeric_limits<Index>::max();
  struct StateLink {
    Index parent = kNoParent;
    Index mark = 0;
  };

 public:
  // Whether Index numbers every state and keeps its largest value for "no parent".
  static constexpr bool fits(std::uint32_t states) { return states < kNoParent; }

  WalkSearch(const WalkGraph& graph, std::span<std::int64_t> lengths, const ArcCosts& costs,
             std::int64_t step)
      : graph_(graph),
        lengths_(lengths),
        costs_(costs),
        step_(step),
        arc_count_(static_cast<std::uint32_t>(lengths.size())),
        outside_(4 * arc_count_),
        states_(outside_ + 1),
        links_(outside_ + 1),
        second_marks_(outside_ + 1, 0),
        blocked_(outside_ + 1, 0),
        on_next_(outside_ + 1, 0),
        pending_((outside_ + 64) / 64, 0),
        negative_((outside_ + 64) / 64, 0),
        changes_(arc_count_, 0),
        history_limit_(
            std::min<std::uint64_t>(std::uint64_t{kHistoryPerState} * (outside_ + 1), UINT32_MAX)) {
    // Every state joins a list at most once per round; the cycle test reads one entry past the
    // end.
    active_.resize(outside_ + 2);
    next_.resize(outside_ + 2);
    cycle_.reserve(outside_ + 1);
    changed_arcs_.reserve(arc_count_);
    history_ = std::make_unique_for_overwrite<LoweredState[]>(history_limit_);
    round_ends_.reserve(outside_ + 2);
    for (std::uint32_t a = 0; a < arc_count_; ++a) cost_arc(a);
  }

  void run(std::uint64_t proposal_limit, WalkWork& work, const WalkJudge& judge) {
    std::uint64_t proposals = 0;
    while (true) {
      if (!find_cycle(work)) return;
      if (!propose(work, judge)) return;
      ++proposals;
      if (proposals >= proposal_limit) return;
    }
  }

 private:
  void set_cost(std::uint32_t g, double cost) {
    states_[g].cost = cost;
    const std::uint64_t bit = std::uint64_t{1} << (g % 64);
    negative_[g / 64] = (negative_[g / 64] & ~bit) | (-1e-9 > cost ? bit : 0);
  }

  void cost_arc(std::uint32_t a) {
    const std::int64_t length = lengths_[a];
    const double here = arc_cost(costs_, a, length);
    const double shrink = arc_cost(costs_, a, length - step_) - here;
    const double grow = arc_cost(costs_, a, length + step_) - here;
    const double values[4] = {shrink, shrink, grow, grow};
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t g = 4 * a + k;
      set_cost(g, blocked_[g] ? kInfinity : values[k]);
    }
  }

  // One Bellman–Ford style search over node weights; true with cycle_ filled when a cycle of
  // parents closed, false when the call is to end.
  bool find_cycle(WalkWork& work) {
    const std::uint32_t states = outside_ + 1;
    StateCost* const s = states_.data();
    StateLink* const link = links_.data();
    for (std::uint32_t g = 0; g < states; ++g) {
      s[g].distance = 0.0;
      link[g].parent = kNoParent;
    }
    const std::uint64_t rounds = std::uint64_t{states} + 1;
    std::uint64_t round = 0;
    if (shared_rounds_ > 0) {
      const Resumed resumed = resume(work);
      if (resumed != Resumed::kGoOn) return resumed == Resumed::kCycle;
      round = resume_round_;
    } else {
      history_size_ = 0;
      round_ends_.clear();
    }
    recording_ = true;
    for (; round < rounds; ++round) {
      // The first round has every state active.
      const std::uint32_t active = round == 0 ? states : active_size_;
      if (work.states_scanned >= work.budget) return false;
      work.states_scanned += active;
      if (active == 0) return false;
      next_size_ = 0;
      if (round == 0) {
        first_round();
      } else {
        for (std::uint32_t i = 0; i < active; ++i) relax_edges<false>(active_[i]);
      }
      for (std::uint32_t i = 0; i < next_size_; ++i) on_next_[next_[i]] = 0;
      record_round();
      if (closes_cycle()) {
        cycle_round_ = round;
        return true;
      }
      std::swap(active_, next_);
      active_size_ = next_size_;
    }
    return false;
  }

  enum class Resumed { kEnded, kCycle, kGoOn };

  // A refused walk only raises the blocked state's cost to infinity, so the next search runs
  // exactly as the last one until the round k in which that one first lowered the blocked state:
  // those rounds are counted as scanned again and their outcome is taken from the history. Round
  // k itself differs only in the blocked state, which is not lowered: no state is active in the
  // round of its first lowering, so its distance reached no other state. Its parents then hold
  // one edge less than in the last search, so they close no cycle unless that one's did.
  Resumed resume(WalkWork& work) {
    const std::uint32_t shared = shared_rounds_;
    shared_rounds_ = 0;
    for (std::uint32_t k = 0; k < shared; ++k) {
      if (work.states_scanned >= work.budget) return Resumed::kEnded;
      work.states_scanned += k == 0 ? outside_ + 1 : round_list_size(k - 1);
    }
    StateCost* const s = states_.data();
    StateLink* const link = links_.data();
    const auto restore = [&](const LoweredState& lowered) {
      s[lowered.state].distance = lowered.distance;
      link[lowered.state].parent = static_cast<Index>(lowered.parent);
    };
    const std::uint32_t first = shared >= 2 ? round_ends_[shared - 2] : 0;
    std::for_each(&history_[0], &history_[round_ends_[shared - 1]], restore);
    active_size_ = round_list_size(shared - 1);
    for (std::uint32_t i = 0; i < active_size_; ++i) active_[i] = history_[first + i].state;
    resume_round_ = shared;
    const bool round_without_blocked = blocked_lowered_;
    round_ends_.resize(shared + (round_without_blocked ? 1 : 0));
    history_size_ = round_ends_.back();
    if (!round_without_blocked) return Resumed::kGoOn;

    if (work.states_scanned >= work.budget) return Resumed::kEnded;
    work.states_scanned += active_size_;
    std::uint32_t kept = round_ends_[shared - 1];
    next_size_ = 0;
    for (std::size_t i = kept; i < history_size_; ++i) {
      const LoweredState lowered = history_[i];
      if (lowered.state == blocked_state_) continue;
      restore(lowered);
      history_[kept++] = lowered;
      next_[next_size_++] = lowered.state;
    }
    history_size_ = kept;
    round_ends_.back() = kept;
    // The cycle round stays the same when the cycle closes again.
    if (shared == cycle_round_ && closes_cycle()) return Resumed::kCycle;
    std::swap(active_, next_);
    active_size_ = next_size_;
    resume_round_ = shared + 1;
    return Resumed::kGoOn;
  }

  std::uint32_t round_list_size(std::uint32_t k) const {
    return round_ends_[k] - (k > 0 ? round_ends_[k - 1] : 0);
  }

  // Keeps what the round's lowered states hold, as long as the history stays within its limit.
  void record_round() {
    if (!recording_) return;
    if (history_size_ + next_size_ > history_limit_) {
      recording_ = false;
      return;
    }
    const StateCost* const s = states_.data();
    const StateLink* const link = links_.data();
    for (std::uint32_t i = 0; i < next_size_; ++i) {
      const std::uint32_t t = next_[i];
      history_[history_size_ + i] = {s[t].distance, t, link[t].parent};
    }
    history_size_ += next_size_;
    round_ends_.push_back(static_cast<std::uint32_t>(history_size_));
  }

  // Notes what the next search can take from the history once state g is blocked: the rounds
  // before the first that lowered g, and that round without g when it is kept and is not the
  // first round (where every state is active).
  void share_history(std::uint32_t g) {
    std::uint32_t k = 0;
    for (std::uint32_t i = 0; i < history_size_; ++i) {
      while (i >= round_ends_[k]) ++k;
      if (history_[i].state == g) {
        shared_rounds_ = k;
        blocked_lowered_ = true;
        blocked_state_ = g;
        return;
      }
    }
    shared_rounds_ = static_cast<std::uint32_t>(round_ends_.size());
    blocked_lowered_ = false;
  }

  // Relaxes the edges of m in order; with kMarkAhead, a lowered state after m is marked to be
  // visited later in the first round. Without branches on the outcome, which no predictor
  // guesses well.
  template <bool kMarkAhead>
  void relax_edges(std::uint32_t m) {
    StateCost* const s = states_.data();
    StateLink* const link = links_.data();
    std::uint8_t* const on_next = on_next_.data();
    std::uint32_t* const next = next_.data();
    const std::uint32_t* const targets = graph_.targets.data();
    const double from = s[m].distance;
    std::uint32_t count = next_size_;
    const std::uint32_t end = graph_.offsets[m + 1];
    for (std::uint32_t e = graph_.offsets[m]; e < end; ++e) {
      const std::uint32_t t = targets[e];
      StateCost& target = s[t];
      const double reached = from + target.cost;
      const bool lower = target.distance - 1e-9 > reached;
      // Selected by masks: the compiler would branch on a plain select of doubles.
      const std::uint64_t keep = std::uint64_t{lower} - 1;
      target.distance =
          std::bit_cast<double>((std::bit_cast<std::uint64_t>(reached) & ~keep) |
                                (std::bit_cast<std::uint64_t>(target.distance) & keep));
      const auto keep_parent = static_cast<std::uint32_t>(keep);
      link[t].parent = static_cast<Index>((m & ~keep_parent) | (link[t].parent & keep_parent));
      next[count] = t;
      count += lower & !on_next[t];
      on_next[t] |= static_cast<std::uint8_t>(lower);
      if constexpr (kMarkAhead) {
        pending_[t / 64] |= std::uint64_t{lower && t > m} << (t % 64);
      }
    }
    next_size_ = count;
  }

  // The first round over every state in order, visiting only the states that can lower
  // anything. A state still at distance 0 lowers a target only when the target's cost is below
  // −1e-9 and it is still at 0 (a lowered target's distance is at most its cost), so the states
  // to visit are the sources of such targets and the states lowered before their turn.
  void first_round() {
    const std::uint32_t* const source_offsets = graph_.source_offsets.data();
    const std::uint32_t* const sources = graph_.sources.data();
    std::fill(pending_.begin(), pending_.end(), 0);
    for (std::size_t w = 0; w < negative_.size(); ++w) {
      for (std::uint64_t bits = negative_[w]; bits != 0; bits &= bits - 1) {
        const auto t = static_cast<std::uint32_t>(64 * w + std::countr_zero(bits));
        for (std::uint32_t e = source_offsets[t]; e < source_offsets[t + 1]; ++e) {
          const std::uint32_t m = sources[e];
          pending_[m / 64] |= std::uint64_t{1} << (m % 64);
        }
      }
    }
    // A state lowered ahead of the one visited is marked, one behind it has had its turn: one
    // ascending sweep meets the states in the order of the full round.
    for (std::size_t w = 0; w < pending_.size(); ++w) {
      while (pending_[w] != 0) {
        const auto bit = static_cast<std::uint32_t>(std::countr_zero(pending_[w]));
        pending_[w] &= pending_[w] - 1;
        relax_edges<true>(static_cast<std::uint32_t>(64 * w) + bit);
      }
    }
  }

  // A share of the next list's states whose parents the cycle test follows: x the state
  // reached, i the index of the walk's start on the list, end the end of the share.
  struct Lane {
    std::uint32_t x;
    std::uint32_t i;
    std::uint32_t end;
  };

  // Follows the parents from every state of the next list, in order, marking every state
  // passed with a mark of its start; a walk stops at a state without parent or at one marked
  // this round. Stopping at its own mark, it has found the cycle that its path enters there;
  // the states marked by earlier starts lead to states without parent. So the answer is the
  // first start whose path reaches a cycle, and the two halves of the list can run as two
  // independent chains of reads, each with marks of its own, the first half's find ranking
  // before the second's.
  bool closes_cycle() {
    const std::uint32_t count = next_size_;
    // Marks only compare within a round: start afresh before the counter could wrap.
    if (mark_count_ > std::uint32_t{kNoParent} - 1 - count) {
      for (StateLink& record : links_) record.mark = 0;
      std::fill(second_marks_.begin(), second_marks_.end(), 0);
      mark_count_ = 0;
    }
    const std::uint32_t round_base = mark_count_;
    mark_count_ += count;
    StateLink* const link = links_.data();
    Index* const second_marks = second_marks_.data();
    const std::uint32_t* const next = next_.data();
    const auto first_mark = [link](std::uint32_t x) -> Index& { return link[x].mark; };
    const auto second_mark = [second_marks](std::uint32_t x) -> Index& { return second_marks[x]; };
    // One step of a lane's walk; true when the walk has come back to a state it marked itself,
    // a cycle entered at lane.x. Where a walk ends no predictor guesses well, so the next start
    // is taken by masks rather than by a branch; the state a walk stops at takes its mark too,
    // harmless as later starts only ask whether a state was marked this round.
    const auto advance = [&](Lane& lane, const auto& mark_of) {
      const std::uint32_t mark_here = round_base + lane.i + 1;
      // Parent and mark are read apart: a wider read over a mark just written would wait for
      // the write to reach the cache.
      const std::uint32_t parent = link[lane.x].parent;
      Index& mark_at = mark_of(lane.x);
      const std::uint32_t mark = mark_at;
      if (mark == mark_here) return true;
      mark_at = static_cast<Index>(mark_here);
      const bool ends = (mark > round_base) | (parent == kNoParent);
      const std::uint32_t keep = std::uint32_t{ends} - 1;
      lane.x = (next[lane.i + 1] & ~keep) | (parent & keep);
      lane.i += ends;
      return false;
    };
    const std::uint32_t half = count / 2;
    Lane first{next[0], 0, half};
    Lane second{next[half], half, count};
    bool first_found = false;
    bool second_found = false;
    while (first.i < first.end && second.i < second.end) {
      first_found = advance(first, first_mark);
      if (first_found) break;
      second_found = advance(second, second_mark);
      if (second_found) break;
    }
    while (!first_found && first.i < first.end) first_found = advance(first, first_mark);
    while (!first_found && !second_found && second.i < second.end) {
      second_found = advance(second, second_mark);
    }
    if (!first_found && !second_found) return false;
    const std::uint32_t entry = first_found ? first.x : second.x;
    cycle_.clear();
    std::uint32_t y = entry;
    do {
      cycle_.push_back(y);
      y = link[y].parent;
    } while (y != entry);
    return true;
  }

  // Asks the judge about the walk of cycle_; false when the call is to end.
  bool propose(WalkWork& work, const WalkJudge& judge) {
    changed_arcs_.clear();
    for (const std::uint32_t g : cycle_) {
      if (g == outside_) continue;
      changes_[g / 4] += (g & 2) ? step_ : -step_;
    }
    for (const std::uint32_t g : cycle_) {
      if (g != outside_ && changes_[g / 4] != 0) changed_arcs_.push_back(g / 4);
    }
    std::sort(changed_arcs_.begin(), changed_arcs_.end());
    changed_arcs_.erase(std::unique(changed_arcs_.begin(), changed_arcs_.end()),
                        changed_arcs_.end());

    // A walk whose changes cancel out would be found again at once: refuse it here.
    const bool accepted = !changed_arcs_.empty() && judge(lengths_, Walk{changes_, changed_arcs_});
    shared_rounds_ = 0;
    if (accepted) {
      for (const std::uint32_t a : changed_arcs_) lengths_[a] += changes_[a];
      for (const std::uint32_t a : changed_arcs_) cost_arc(a);
      ++work.taken;
    } else {
      ++work.turned_down;
    }
    for (const std::uint32_t g : cycle_) {
      if (g != outside_) changes_[g / 4] = 0;
    }
    if (accepted) return true;

    std::uint32_t costliest = kNoIndex;
    for (const std::uint32_t g : cycle_) {
      if (g == outside_) continue;
      if (costliest == kNoIndex ||
          total_order_key(states_[g].cost) >= total_order_key(states_[costliest].cost)) {
        costliest = g;
      }
    }
    if (costliest == kNoIndex) return false;
    share_history(costliest);
    blocked_[costliest] = 1;
    set_cost(costliest, kInfinity);
    return true;
  }

  const WalkGraph& graph_;
  std::span<std::int64_t> lengths_;
  const ArcCosts& costs_;
  std::int64_t step_;
  std::uint32_t arc_count_;
  std::uint32_t outside_;
  std::vector<StateCost> states_;
  std::vector<StateLink> links_;
  std::vector<Index> second_marks_;  // the marks of the second half's walks
  std::vector<std::uint8_t> blocked_;
  std::uint32_t mark_count_ = 0;
  std::vector<std::uint8_t> on_next_;
  std::vector<std::uint64_t> pending_;   // first round: states still to visit, one bit each
  std::vector<std::uint64_t> negative_;  // states of cost below −1e-9, one bit each
  std::vector<std::uint32_t> active_;    // buffers of every state's size; the lists are the first
  std::vector<std::uint32_t> next_;      // active_size_ and next_size_ entries
  std::uint32_t active_size_ = 0;
  std::uint32_t next_size_ = 0;
  std::vector<std::uint32_t> cycle_;
  std::vector<std::int64_t> changes_;
  std::vector<std::uint32_t> changed_arcs_;
  // The history of the last search: per round, the states it lowered in next-list order with
  // what they held at the round's end; round k's entries end at round_ends_[k]. Its memory is
  // taken with the call: a search that would fill it stops recording, the rounds kept stay usable.
  static constexpr std::uint32_t kHistoryPerState = 4;
  std::size_t history_limit_;
  std::unique_ptr<LoweredState[]> history_;
  std::size_t history_size_ = 0;
  std::vector<std::uint32_t> round_ends_;
  bool recording_ = false;
  // What the next search takes from the history: shared_rounds_ rounds, and then, when
  // blocked_lowered_, the round in which blocked_state_ was first lowered without it.
  std::uint32_t shared_rounds_ = 0;
  bool blocked_lowered_ = false;
  std::uint32_t blocked_state_ = 0;
  std::uint32_t resume_round_ = 0;  // the round a resumed search goes on with
  std::uint64_t cycle_round_ = 0;   // the round in which the last search found its cycle
};

}  // namespace

WalkGraph build_walk_graph(std::span<const std::uint32_t> side_table) {
  TESSIVAR_CHECK(side_table.size() % 2 == 0, "a side table has two entries per arc");
  TESSIVAR_CHECK(side_table.size() < (std::size_t{1} << 31), "too many arcs for walk states");
  const auto arc_count = static_cast<std::uint32_t>(side_table.size() / 2);
  const std::uint32_t outside = 4 * arc_count;

  WalkGraph graph;
  graph.side_table.assign(side_table.begin(), side_table.end());
  std::uint64_t slot_count = 0;
  for (const std::uint32_t slot : side_table) {
    if (slot != kNoIndex) slot_count = std::max<std::uint64_t>(slot_count, std::uint64_t{slot} + 1);
  }
  slot_count += slot_count % 2;
  graph.side_lists.resize(slot_count);
  for (std::uint32_t a = 0; a < arc_count; ++a) {
    for (std::uint8_t d = 0; d < 2; ++d) {
      const std::uint32_t slot = side_table[2 * a + d];
      if (slot == kNoIndex) {
        graph.free_half_arcs.push_back({a, d});
      } else {
        graph.side_lists[slot].push_back({a, d});
      }
    }
  }

  graph.offsets.reserve(outside + 2);
  for (std::uint32_t g = 0; g < outside; ++g) {
    graph.offsets.push_back(static_cast<std::uint32_t>(graph.targets.size()));
    const std::uint32_t a = g / 4;
    const std::uint8_t d = g & 1;
    const std::uint32_t sign = g & 2;
    const std::uint32_t slot = side_table[2 * a + d];
    if (slot == kNoIndex) {
      graph.targets.push_back(outside);
      continue;
    }
    const SideHalfArc self{a, d};
    // Matching the change on the facing side keeps the sign; on the same side it flips.
    for (const SideHalfArc& h : graph.side_lists[slot ^ 1u]) {
      if (h == self) continue;
      graph.targets.push_back(4 * h.arc + sign + (1u - h.direction));
    }
    for (const SideHalfArc& h : graph.side_lists[slot]) {
      if (h == self) continue;
      graph.targets.push_back((4 * h.arc + sign + (1u - h.direction)) ^ 2u);
    }
    TESSIVAR_CHECK(graph.targets.size() < kNoIndex, "too many walk edges");
  }
  graph.offsets.push_back(static_cast<std::uint32_t>(graph.targets.size()));
  for (const SideHalfArc& h : graph.free_half_arcs) {
    graph.targets.push_back(4 * h.arc + (1u - h.direction));
    graph.targets.push_back(4 * h.arc + (1u - h.direction) + 2);
  }
  TESSIVAR_CHECK(graph.targets.size() < kNoIndex, "too many walk edges");
  graph.offsets.push_back(static_cast<std::uint32_t>(graph.targets.size()));

  const std::uint32_t states = outside + 1;
  graph.source_offsets.assign(states + 1, 0);
  for (const std::uint32_t t : graph.targets) ++graph.source_offsets[t + 1];
  for (std::uint32_t g = 0; g < states; ++g) {
    graph.source_offsets[g + 1] += graph.source_offsets[g];
  }
  graph.sources.resize(graph.targets.size());
  std::vector<std::uint32_t> fill(graph.source_offsets.begin(), graph.source_offsets.end() - 1);
  for (std::uint32_t g = 0; g < states; ++g) {
    for (std::uint32_t e = graph.offsets[g]; e < graph.offsets[g + 1]; ++e) {
      graph.sources[fill[graph.targets[e]]++] = g;
    }
  }
  return graph;
}

void find_walk(const WalkGraph& graph, std::span<std::int64_t> lengths, const ArcCosts& costs,
               std::int64_t step, std::uint64_t proposal_limit, WalkWork& work,
               const WalkJudge& judge) {
  TESSIVAR_CHECK(step > 0, "a walk step must be positive");
  TESSIVAR_CHECK(graph.side_table.size() == 2 * lengths.size() &&
                     graph.offsets.size() == 4 * lengths.size() + 2 &&
                     graph.source_offsets.size() == graph.offsets.size(),
                 "the walk graph belongs to another layout");
  if (WalkSearch<std::uint16_t>::fits(graph.state_count())) {
    WalkSearch<std::uint16_t>(graph, lengths, costs, step).run(proposal_limit, work, judge);
  } else {
    WalkSearch<std::uint32_t>(graph, lengths, costs, step).run(proposal_limit, work, judge);
  }
}

WalkJudge lowers_cost(const ArcCosts& costs) {
  return [costs](std::span<const std::int64_t> lengths, const Walk& walk) {
    double change = -0.0;
    for (const std::uint32_t a : walk.arcs) {
      TESSIVAR_CHECK(a < lengths.size() && a < walk.changes.size(), "a walk names a missing arc");
      change += arc_cost(costs, a, lengths[a] + walk.changes[a]) - arc_cost(costs, a, lengths[a]);
    }
    return change < -1e-9;
  };
}

}  // namespace tessivar
