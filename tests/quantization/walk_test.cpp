/*
 * Tests a search that improves whole arc lengths by closed walks which keep the sides of patches
 * balanced. A layout becomes a side table, then a graph with four states per arc and one for the
 * outside; the search looks for a cycle of negative cost, offers it to a judge, and either applies
 * its changes or blocks one of its states. Small grids pin down limits, budgets, lower bounds and
 * refused input. Random graphs then compare the search, proposal by proposal, with a plain version
 * written out here. A last test compares the allocations made on a small and a larger grid.
 */
#include "src/quantization/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "src/error.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"
#include "tests/support/allocations.h"
#include "tests/support/grid_layouts.h"

namespace tessivar {
namespace {

// Targets of every arc at a scale, with the weights the searches use.
struct Targets {
  // The vectors own the numbers that view() hands out, so a Targets object has to outlive each
  // view taken from it.
  std::vector<double> target;
  std::vector<double> weight;
  std::vector<std::int64_t> lower;

  Targets(const TMesh& tmesh, double scale) {
    for (const TMeshArc& arc : tmesh.arcs) {
      target.push_back(arc.length * scale);
      // Adding 1 keeps the weight finite for a target of 0. A target of 1 gives 0.5 and one of 3
      // gives 0.25, so the same miss weighs less on a long arc. Tests that overwrite the targets
      // later keep these weights.
      weight.push_back(1.0 / (target.back() + 1.0));
    }
    lower.assign(target.size(), 0);
  }
  ArcCosts view() const { return {target, weight, lower, {}, {}}; }
};

std::vector<std::int64_t> rounded(const std::vector<double>& values) {
  std::vector<std::int64_t> whole;
  for (const double v : values) whole.push_back(round_half_away(v));
  return whole;
}

TEST(WalkGraphTest, StatesOfASingleRectangle) {
  const double sizes[] = {1.0};
  const TMesh tmesh = testing::grid_layout(sizes, sizes);
  // Arcs: 0 bottom (side 3), 1 top (side 1), 2 left (side 2), 3 right (side 0).
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  // State 4a + k belongs to arc a: bit 1 of k says whether it grows, bit 0 which half-arc the walk
  // leaves on. Four arcs give 16 states, the outside is state 16, and the offsets need one closing
  // entry, hence 18.
  ASSERT_EQ(graph.offsets.size(), 4u * 4 + 2);
  ASSERT_EQ(graph.side_lists.size(), 4u);
  EXPECT_EQ(graph.side_lists[0], (std::vector<SideHalfArc>{{3, 0}}));
  EXPECT_EQ(graph.side_lists[1], (std::vector<SideHalfArc>{{2, 1}}));
  EXPECT_EQ(graph.free_half_arcs, (std::vector<SideHalfArc>{{0, 1}, {1, 0}, {2, 0}, {3, 1}}));
  const auto edges = [&](std::uint32_t g) {
    return std::vector<std::uint32_t>(graph.targets.begin() + graph.offsets[g],
                                      graph.targets.begin() + graph.offsets[g + 1]);
  };
  // The right arc growing on the patch's side must be matched by the left arc growing, which
  // leaves on its outer half-arc; from outside the walk comes back in anywhere.
  EXPECT_EQ(edges(4 * 3 + 2), std::vector<std::uint32_t>{4 * 2 + 2});
  EXPECT_EQ(edges(4 * 2 + 2), std::vector<std::uint32_t>{16});
  // The outside leads to two states for each free half-arc, shrinking and growing, both on the
  // arc's other half. The free half-arc (1, 0) thus gives 4·1 + 1 = 5 and 4·1 + 3 = 7.
  EXPECT_EQ(edges(16), (std::vector<std::uint32_t>{0, 2, 5, 7, 9, 11, 12, 14}));
}

// The sizes are whole at scale 1, so each arc starts exactly on its target and a move either way
// costs something. No distance drops below its starting 0, and the search ends after scanning each
// state once.
TEST(FindWalkTest, AtTheMinimumOneRoundScansEveryState) {
  const double widths[] = {2.0, 3.0};
  const double heights[] = {1.0, 4.0};
  const TMesh tmesh = testing::grid_layout(widths, heights);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  const Targets targets(tmesh, 1.0);
  std::vector<std::int64_t> lengths = rounded(targets.target);
  const std::vector<std::int64_t> before = lengths;
  WalkWork work;
  find_walk(graph, lengths, targets.view(), 1, UINT64_MAX, work, lowers_cost(targets.view()));
  EXPECT_EQ(lengths, before);
  EXPECT_EQ(work.states_scanned, 4 * tmesh.arcs.size() + 1);
  EXPECT_EQ(work.taken + work.turned_down, 0u);
}

TEST(FindWalkTest, BorderRectangleClosesThroughTheOutside) {
  const double sizes[] = {1.0};
  const TMesh tmesh = testing::grid_layout(sizes, sizes);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  Targets targets(tmesh, 1.0);
  // The weights stay those of the old targets, 1 / (1 + 1) = 0.5 for each arc.
  targets.target = {1.0, 1.0, 3.0, 3.0};  // the left and right arcs want to grow
  std::vector<std::int64_t> lengths = {1, 1, 1, 1};
  std::vector<std::vector<std::int64_t>> proposed;
  const WalkJudge judge = lowers_cost(targets.view());
  // Wraps the real judge to note the proposals without changing its verdict. The changes are
  // copied so that the record does not depend on the walk's storage after the call.
  const WalkJudge recording = [&](std::span<const std::int64_t> now, const Walk& walk) {
    proposed.emplace_back(walk.changes.begin(), walk.changes.end());
    EXPECT_EQ(walk.arcs.size(), 2u);
    return judge(now, walk);
  };
  WalkWork work;
  find_walk(graph, lengths, targets.view(), 1, UINT64_MAX, work, recording);
  ASSERT_FALSE(proposed.empty());
  EXPECT_EQ(proposed[0], (std::vector<std::int64_t>{0, 0, 1, 1}));
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{1, 1, 3, 3}));
  // One walk changes left and right by a single step, so going from 1 to 3 takes two of them.
  EXPECT_EQ(work.taken, 2u);
  EXPECT_TRUE(sides_balanced(graph.side_lists, lengths));
}

// A refusal leaves the lengths alone and blocks one state of the cycle. The outside is not
// blocked, which bounds the refusals by four per arc even without a limit.
TEST(FindWalkTest, RefusingJudgeStopsAtTheLimitOrWhenNoCycleIsLeft) {
  const double widths[] = {2.2, 3.7, 1.4};
  const double heights[] = {2.6, 1.3};
  const TMesh tmesh = testing::grid_layout(widths, heights);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  const Targets targets(tmesh, 1.0);
  std::uint64_t asked = 0;
  const WalkJudge refuse = [&](std::span<const std::int64_t>, const Walk&) {
    ++asked;
    return false;
  };
  const std::vector<std::int64_t> zero(tmesh.arcs.size(), 0);

  std::vector<std::int64_t> lengths = zero;
  WalkWork work;
  find_walk(graph, lengths, targets.view(), 1, 3, work, refuse);
  EXPECT_EQ(asked, 3u);
  EXPECT_EQ(work.turned_down, 3u);
  EXPECT_EQ(lengths, zero);

  // Without a limit every refusal blocks a state, so the search runs dry.
  asked = 0;
  WalkWork unlimited;
  find_walk(graph, lengths, targets.view(), 1, UINT64_MAX, unlimited, refuse);
  EXPECT_GT(asked, 3u);
  EXPECT_LE(asked, 4 * tmesh.arcs.size());
  EXPECT_EQ(unlimited.turned_down, asked);
  EXPECT_EQ(lengths, zero);
}

TEST(FindWalkTest, NoArcIsTakenBelowZero) {
  const double widths[] = {1.0, 1.0};
  const double heights[] = {1.0};
  const TMesh tmesh = testing::grid_layout(widths, heights);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  Targets targets(tmesh, 1.0);
  // Set after the weights were computed, which therefore stay positive; from -5 the formula would
  // give 1 / (-5 + 1) = -0.25.
  for (double& t : targets.target) t = -5.0;
  // From length 2 a step of 3 would end at -1, below the lower bound of 0, so nothing moves. Steps
  // of 1 go down to 0 and stop there, though the target is lower still.
  for (const std::int64_t step : {3, 1}) {
    std::vector<std::int64_t> lengths(tmesh.arcs.size(), 2);
    WalkWork work;
    find_walk(graph, lengths, targets.view(), step, UINT64_MAX, work, lowers_cost(targets.view()));
    for (const std::int64_t length : lengths) EXPECT_EQ(length, step == 3 ? 2 : 0);
  }
}

TEST(FindWalkTest, SpentBudgetChangesNothing) {
  const double sizes[] = {2.5, 1.5};
  const TMesh tmesh = testing::grid_layout(sizes, sizes);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  const Targets targets(tmesh, 1.0);
  std::vector<std::int64_t> lengths(tmesh.arcs.size(), 0);
  bool asked = false;
  // The work counter enters the call already at its budget. The budget is tested before a round is
  // scanned, so the count stays at 50 and the judge, which would accept anything, is not asked.
  WalkWork work{.states_scanned = 50, .budget = 50};
  find_walk(graph, lengths, targets.view(), 1, UINT64_MAX, work,
            [&](std::span<const std::int64_t>, const Walk&) { return asked = true; });
  EXPECT_FALSE(asked);
  EXPECT_EQ(lengths, std::vector<std::int64_t>(tmesh.arcs.size(), 0));
  EXPECT_EQ(work.states_scanned, 50u);
}

// From zero lengths, halving steps bring every arc to its nearest whole target: each column's
// and each row's arcs move together, so the lengths stay balanced all the way.
TEST(FindWalkTest, HalvingStepsReachTheRoundedTargets) {
  const double widths[] = {2.3, 1.6, 3.1};
  const double heights[] = {1.2, 2.7};
  const TMesh tmesh = testing::grid_layout(widths, heights);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  // At scale 3 the columns aim for 6.9, 4.8 and 9.3 and the rows for 3.6 and 8.1, so the rounded
  // targets are 7, 5, 9, 4 and 8. No target lies at a half, so no tie can blur the expected
  // result.
  const Targets targets(tmesh, 3.0);
  std::vector<std::int64_t> lengths(tmesh.arcs.size(), 0);
  WalkWork work;
  for (const std::int64_t step : {8, 4, 2, 1}) {
    find_walk(graph, lengths, targets.view(), step, UINT64_MAX, work, lowers_cost(targets.view()));
    EXPECT_TRUE(sides_balanced(graph.side_lists, lengths)) << step;
  }
  EXPECT_EQ(lengths, rounded(targets.target));
  EXPECT_GT(work.taken, 0u);
}

// A rectangle has four arcs. Refused in turn are three lengths, a step of 0, two targets beside
// four weights, and a side table with an odd number of entries, since an arc takes two.
TEST(FindWalkTest, MismatchedInputsAreBrokenInvariants) {
  const double sizes[] = {1.0};
  const TMesh tmesh = testing::grid_layout(sizes, sizes);
  const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
  const Targets targets(tmesh, 1.0);
  WalkWork work;
  std::vector<std::int64_t> short_lengths(3, 0);
  EXPECT_THROW(find_walk(graph, short_lengths, targets.view(), 1, UINT64_MAX, work,
                         lowers_cost(targets.view())),
               InvariantBroken);
  std::vector<std::int64_t> lengths(4, 0);
  EXPECT_THROW(
      find_walk(graph, lengths, targets.view(), 0, UINT64_MAX, work, lowers_cost(targets.view())),
      InvariantBroken);
  const ArcCosts too_few{std::span(targets.target).first(2), targets.weight, targets.lower, {}, {}};
  EXPECT_THROW(find_walk(graph, lengths, too_few, 1, UINT64_MAX, work, lowers_cost(too_few)),
               InvariantBroken);
  EXPECT_THROW(build_walk_graph(std::vector<std::uint32_t>(3, kNoIndex)), InvariantBroken);
}

// The search written out plainly, every state visited in every round; find_walk must propose
// the same walks in the same order and scan the same number of states.
struct PlainSearch {
  // Graph and costs are borrowed, not copied, so both have to outlive the run.
  const WalkGraph& graph;
  const ArcCosts& costs;
  std::int64_t step;

  void run(std::vector<std::int64_t>& lengths, std::uint64_t limit, WalkWork& work,
           const WalkJudge& judge) const {
    const std::size_t arcs = lengths.size();
    const std::size_t states = 4 * arcs + 1;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> cost(states, 0.0);
    std::vector<char> blocked(states, 0);
    // Fills the four states of one arc with the change in cost of moving it by a step. It runs
    // again after an accepted walk, since the differences depend on the current length; blocked
    // states stay infinite through that. The outside state is not touched and costs 0.
    const auto cost_arc = [&](std::size_t a) {
      const double here = arc_cost(costs, a, lengths[a]);
      for (std::size_t k = 0; k < 4; ++k) {
        const double moved = arc_cost(costs, a, lengths[a] + (k & 2 ? step : -step)) - here;
        cost[4 * a + k] = blocked[4 * a + k] ? inf : moved;
      }
    };
    for (std::size_t a = 0; a < arcs; ++a) cost_arc(a);
    for (std::uint64_t proposals = 0; proposals < limit; ++proposals) {
      // Starting at 0 everywhere acts like a source joined to all states, so a negative cycle is
      // found wherever it lies, with no start state to choose.
      std::vector<double> distance(states, 0.0);
      std::vector<std::uint32_t> parent(states, kNoIndex);
      std::vector<std::uint32_t> active(states);
      for (std::size_t g = 0; g < states; ++g) active[g] = static_cast<std::uint32_t>(g);
      std::vector<std::uint32_t> cycle;
      for (std::size_t round = 0; round < states + 1 && cycle.empty(); ++round) {
        // Tested once per round before the round is added, so the total may pass the budget by
        // part of a round: with a budget of 50, 40 scanned and 21 active, it ends at 61.
        if (work.states_scanned >= work.budget) return;
        work.states_scanned += active.size();
        if (active.empty()) return;
        std::vector<std::uint32_t> next;
        for (const std::uint32_t m : active) {
          const double from = distance[m];
          for (std::uint32_t e = graph.offsets[m]; e < graph.offsets[m + 1]; ++e) {
            const std::uint32_t t = graph.targets[e];
            // The small margin stops rounding noise from counting as a gain, which could otherwise
            // turn a cycle of cost zero into a proposal.
            if (distance[t] - 1e-9 > from + cost[t]) {
              distance[t] = from + cost[t];
              parent[t] = m;
              // Keeps the order of first improvement and lets no state in twice. That order
              // decides which cycle is met first, so it is part of what find_walk has to
              // reproduce.
              if (std::find(next.begin(), next.end(), t) == next.end()) next.push_back(t);
            }
          }
        }
        std::vector<std::uint64_t> mark(states, 0);
        // Follows parents back from each improved state, stamping the path with i + 1. Meeting the
        // own stamp means a cycle; meeting an older stamp means this path was already followed
        // without finding one, and reaching a state without a parent ends the path too.
        for (std::size_t i = 0; i < next.size() && cycle.empty(); ++i) {
          std::uint32_t x = next[i];
          while (mark[x] == 0 && parent[x] != kNoIndex) {
            mark[x] = i + 1;
            x = parent[x];
          }
          if (mark[x] != i + 1) continue;
          // Parents point backwards, so the cycle is collected against the direction of the walk,
          // starting where the path closed. This order matters for ties when a state is blocked.
          std::uint32_t y = x;
          do {
            cycle.push_back(y);
            y = parent[y];
          } while (y != x);
        }
        active = next;
      }
      if (cycle.empty()) return;
      std::vector<std::int64_t> changes(arcs, 0);
      std::vector<std::uint32_t> changed;
      for (const std::uint32_t g : cycle) {
        // A cycle may pass an arc more than once, so its steps add up: growing twice gives 2 ×
        // step, growing and shrinking cancel to 0. The outside has no length to change.
        if (g != 4 * arcs) changes[g / 4] += g & 2 ? step : -step;
      }
      for (std::uint32_t a = 0; a < arcs; ++a) {
        if (changes[a] != 0) changed.push_back(a);
      }
      // If all changes cancel, the judge is not asked, yet the cycle counts as turned down and a
      // state is blocked; otherwise the same cycle would be found again.
      if (!changed.empty() && judge(lengths, Walk{changes, changed})) {
        for (const std::uint32_t a : changed) lengths[a] += changes[a];
        for (const std::uint32_t a : changed) cost_arc(a);
        ++work.taken;
        continue;
      }
      ++work.turned_down;
      std::uint32_t costliest = kNoIndex;
      for (const std::uint32_t g : cycle) {
        if (g != 4 * arcs && (costliest == kNoIndex ||
                              total_order_key(cost[g]) >= total_order_key(cost[costliest]))) {
          costliest = g;
        }
      }
      if (costliest == kNoIndex) return;
      blocked[costliest] = 1;
      cost[costliest] = inf;
    }
  }
};

// Random side tables make graphs no layout would (long sides, sides shared by many arcs, free
// half-arcs everywhere), and a judge that turns down every refuse_every-th walk blocks states on
// the way.
// The random arcs follow `inert` arcs that sit at their targets, each alone on a pair of slots,
// so the random arcs' states are numbered from 4 × inert on.
struct RandomWalks {
  // Both searches get the same limit and budget. A refuse_every of 1 turns down each walk, since
  // any count modulo 1 is 0.
  std::uint64_t seeds;
  std::uint32_t inert = 0;
  std::uint32_t most_arcs;
  std::uint64_t proposals;
  std::uint64_t budget;
  std::uint64_t refuse_every = 3;
};

void expect_same_walks(const RandomWalks& test, std::uint64_t seed) {
  SplitMix64 random{seed};
  const std::uint32_t arcs = 3 + static_cast<std::uint32_t>(random.next_unit() * test.most_arcs);
  // The slot count is even because slots pair up as opposite sides, 0 with 1, 2 with 3 and so on.
  const std::uint32_t slots = 2 + 2 * static_cast<std::uint32_t>(random.next_unit() * 6);
  const std::uint32_t all = test.inert + arcs;
  std::vector<std::uint32_t> side_table(2 * all);
  // An inert arc has its two half-arcs on opposite slots of one pair, so it is matched only with
  // itself. Length and target are both 8, so moving it cannot pay.
  for (std::uint32_t h = 0; h < 2 * test.inert; ++h) side_table[h] = h;
  for (std::uint32_t h = 2 * test.inert; h < 2 * all; ++h) {
    const double u = random.next_unit();
    // One draw settles both questions: below 0.2 the half-arc is free, otherwise its digits pick
    // the slot. With u = 0.5375 and 4 slots, 537 % 4 = 1.
    side_table[h] =
        u < 0.2 ? kNoIndex : 2 * test.inert + static_cast<std::uint32_t>(u * 1000) % slots;
  }
  const WalkGraph graph = build_walk_graph(side_table);
  std::vector<double> target(all, 8.0);
  std::vector<double> weight(all, 1.0 / 9.0);
  std::vector<std::int64_t> lower(all, 0);
  std::vector<std::int64_t> start(all, 8);
  for (std::uint32_t a = test.inert; a < all; ++a) {
    target[a] = 20.0 * random.next_unit();
    weight[a] = 1.0 / (target[a] + 1.0);
    start[a] = static_cast<std::int64_t>(12.0 * random.next_unit());
    // The start is not raised to this bound, so an arc can begin below its lower limit and the two
    // searches have to agree there as well.
    if (random.next_unit() < 0.1) lower[a] = 3;
  }
  const ArcCosts costs{target, weight, lower, {}, {}};
  for (const std::int64_t step : {4, 1}) {
    // Each search gets its own judge with its own record. The verdict depends on how many walks
    // were asked before, so one proposal too many or too few shifts the later refusals.
    const auto judged = [&](std::vector<std::vector<std::int64_t>>& asked) {
      return [&asked, &costs, &test](std::span<const std::int64_t> lengths, const Walk& walk) {
        asked.emplace_back(walk.changes.begin(), walk.changes.end());
        return asked.size() % test.refuse_every != 0 && lowers_cost(costs)(lengths, walk);
      };
    };
    std::vector<std::vector<std::int64_t>> fast_asked;
    std::vector<std::vector<std::int64_t>> plain_asked;
    std::vector<std::int64_t> fast = start;
    std::vector<std::int64_t> plain = start;
    WalkWork fast_work{.budget = test.budget};
    WalkWork plain_work{.budget = test.budget};
    find_walk(graph, fast, costs, step, test.proposals, fast_work, judged(fast_asked));
    PlainSearch{graph, costs, step}.run(plain, test.proposals, plain_work, judged(plain_asked));
    // Compared first, as differing proposals would explain the other mismatches. A failure leaves
    // this function only, and the caller goes on with the next seed.
    ASSERT_EQ(fast_asked, plain_asked) << "seed " << seed << " step " << step;
    EXPECT_EQ(fast, plain) << "seed " << seed << " step " << step;
    EXPECT_EQ(fast_work.states_scanned, plain_work.states_scanned) << "seed " << seed;
    EXPECT_EQ(fast_work.taken, plain_work.taken) << "seed " << seed;
    EXPECT_EQ(fast_work.turned_down, plain_work.turned_down) << "seed " << seed;
  }
}

TEST(FindWalkTest, SameWalksAsThePlainSearch) {
  // With 16400 inert arcs the random arcs' states begin at 4 × 16400 = 65600, past the 65536
  // values of 16 bits, so a state number cut to 16 bits would point at the wrong arc.
  const RandomWalks tests[] = {
      {.seeds = 40, .inert = 0, .most_arcs = 40, .proposals = 60, .budget = 200000},
      // Calls long enough for the marks of the cycle test to start afresh.
      {.seeds = 3, .inert = 0, .most_arcs = 160, .proposals = 400, .budget = 4000000},
      // More states than 16 bits number.
      {.seeds = 2, .inert = 16400, .most_arcs = 40, .proposals = 60, .budget = 20000000},
      // Every walk turned down: each search follows one that blocked a state.
      {.seeds = 20, .most_arcs = 60, .proposals = 80, .budget = 400000, .refuse_every = 1},
      // Budgets that run out within a call, also within rounds a search shares with the last.
      {.seeds = 30, .most_arcs = 60, .proposals = 80, .budget = 1500, .refuse_every = 2},
      {.seeds = 30, .most_arcs = 60, .proposals = 80, .budget = 6000, .refuse_every = 1},
  };
  for (const RandomWalks& test : tests) {
    for (std::uint64_t seed = 1; seed <= test.seeds; ++seed) expect_same_walks(test, seed);
  }
}

TEST(FindWalkTest, MemoryIsTakenPerCallNotPerWalk) {
  const auto allocations_of_search = [](int size) {
    std::vector<double> widths;
    for (int i = 0; i < size; ++i) widths.push_back(1.0 + 0.37 * i);
    const TMesh tmesh = testing::grid_layout(widths, widths);
    const WalkGraph graph = build_walk_graph(build_side_table(tmesh));
    const Targets targets(tmesh, 4.0);
    std::vector<std::int64_t> lengths(tmesh.arcs.size(), 0);
    const WalkJudge judge = lowers_cost(targets.view());
    WalkWork work;
    // Created after the graph, lengths and judge, and read before the checks below, so that only
    // the search's own allocations fall in between.
    const testing::AllocationCounter counter;
    find_walk(graph, lengths, targets.view(), 1, UINT64_MAX, work, judge);
    const std::uint64_t allocations = counter.count();
    // More walks than the grid's size were taken, so an allocation per walk would make the larger
    // grid's count stand out in the comparison below.
    EXPECT_GT(work.taken, std::uint64_t(size));
    EXPECT_GT(allocations, 0u);  // the call's own arrays: the counter works
    return allocations;
  };
  EXPECT_EQ(allocations_of_search(2), allocations_of_search(7));
}

}  // namespace
}  // namespace tessivar
