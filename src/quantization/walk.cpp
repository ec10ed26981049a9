#include "src/quantization/walk.h"

#include <algorithm>
#include <limits>

#include "src/error.h"
#include "src/math.h"

namespace tessivar {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kNoParent = kNoIndex;

// What the search keeps per state, in two small arrays: the relaxation reads a target's
// distance and cost together, the cycle test a state's parent and mark together.
struct StateCost {
  double distance = 0.0;
  double cost = 0.0;
};
struct StateLink {
  std::uint32_t parent = kNoParent;
  std::uint32_t mark = 0;
};

// The memory of one find_walk call, taken once and reset per search.
class WalkSearch {
 public:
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
        blocked_(outside_ + 1, 0),
        on_next_(outside_ + 1, 0),
        changes_(arc_count_, 0) {
    active_.reserve(outside_ + 1);
    next_.reserve(outside_ + 1);
    cycle_.reserve(outside_ + 1);
    changed_arcs_.reserve(arc_count_);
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
  void cost_arc(std::uint32_t a) {
    const std::int64_t length = lengths_[a];
    const double here = arc_cost(costs_, a, length);
    const double shrink = arc_cost(costs_, a, length - step_) - here;
    const double grow = arc_cost(costs_, a, length + step_) - here;
    const double values[4] = {shrink, shrink, grow, grow};
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t g = 4 * a + k;
      states_[g].cost = blocked_[g] ? kInfinity : values[k];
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
    active_.resize(states);
    for (std::uint32_t g = 0; g < states; ++g) active_[g] = g;
    const std::uint32_t* const offsets = graph_.offsets.data();
    const std::uint32_t* const targets = graph_.targets.data();
    std::uint8_t* const on_next = on_next_.data();
    const std::uint64_t rounds = std::uint64_t{states} + 1;
    for (std::uint64_t round = 0; round < rounds; ++round) {
      if (work.states_scanned >= work.budget) return false;
      work.states_scanned += active_.size();
      if (active_.empty()) return false;
      next_.clear();
      for (const std::uint32_t m : active_) {
        const double from = s[m].distance;
        const std::uint32_t end = offsets[m + 1];
        for (std::uint32_t e = offsets[m]; e < end; ++e) {
          const std::uint32_t t = targets[e];
          StateCost& target = s[t];
          const double reached = from + target.cost;
          if (target.distance - 1e-9 > reached) {
            target.distance = reached;
            link[t].parent = m;
            if (!on_next[t]) {
              on_next[t] = 1;
              next_.push_back(t);
            }
          }
        }
      }
      for (const std::uint32_t t : next_) on_next[t] = 0;
      if (closes_cycle()) return true;
      std::swap(active_, next_);
    }
    return false;
  }

  // Follows the parents from every state of the next list; marks live for one round.
  bool closes_cycle() {
    StateLink* const link = links_.data();
    // Marks only compare within a round: start afresh before the counter could wrap.
    if (mark_count_ > kNoIndex - 1 - next_.size()) {
      for (StateLink& record : links_) record.mark = 0;
      mark_count_ = 0;
    }
    const std::uint32_t round_base = mark_count_;
    for (const std::uint32_t start : next_) {
      const std::uint32_t mark = ++mark_count_;
      std::uint32_t x = start;
      while (true) {
        if (link[x].mark > round_base) {
          if (link[x].mark != mark) break;
          cycle_.clear();
          std::uint32_t y = x;
          do {
            cycle_.push_back(y);
            y = link[y].parent;
          } while (y != x);
          return true;
        }
        link[x].mark = mark;
        if (link[x].parent == kNoParent) break;
        x = link[x].parent;
      }
    }
    return false;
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
    blocked_[costliest] = 1;
    states_[costliest].cost = kInfinity;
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
  std::vector<std::uint8_t> blocked_;
  std::uint32_t mark_count_ = 0;
  std::vector<std::uint8_t> on_next_;
  std::vector<std::uint32_t> active_;
  std::vector<std::uint32_t> next_;
  std::vector<std::uint32_t> cycle_;
  std::vector<std::int64_t> changes_;
  std::vector<std::uint32_t> changed_arcs_;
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
  return graph;
}

void find_walk(const WalkGraph& graph, std::span<std::int64_t> lengths, const ArcCosts& costs,
               std::int64_t step, std::uint64_t proposal_limit, WalkWork& work,
               const WalkJudge& judge) {
  TESSIVAR_CHECK(step > 0, "a walk step must be positive");
  TESSIVAR_CHECK(graph.side_table.size() == 2 * lengths.size() &&
                     graph.offsets.size() == 4 * lengths.size() + 2,
                 "the walk graph belongs to another layout");
  WalkSearch search(graph, lengths, costs, step);
  search.run(proposal_limit, work, judge);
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
