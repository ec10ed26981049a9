/*
 * Exercises walk judging, layout soundness, ring and shift checks, and the full repair, mostly on
 * a layout of one rectangle with four arcs. OneRectangle holds the inputs; its judging() packs
 * them for tests that call a judge directly, and BalancedWalk supplies the change of lengths.
 * RepairRun hands the same fixture to repair_and_aim, which changes the lengths in place. Several
 * tests also read shared counters that tell how a refusal came about; they take the value before
 * the call and compare the difference, since the counters keep running from case to case. Vectors
 * of four lengths are ordered bottom, top, left, right.
 */
#include "src/quantization/repair.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "src/error.h"
#include "tests/support/grid_layouts.h"

namespace tessivar {
namespace {

// One rectangle: arcs 0 bottom, 1 top, 2 left, 3 right; side 0 is the right arc and side 1
// the top, so the quads are top × right.
struct OneRectangle {
  // Has to stay above graph and side_arcs, which are initialized from it in declaration order.
  TMesh layout;
  WalkGraph graph;
  std::vector<PatchSideArcs> side_arcs;
  std::vector<double> target;
  std::vector<double> weight;
  std::vector<std::int64_t> lower;
  std::vector<Tube> found;
  std::shared_ptr<const std::vector<ConstraintRow>> rows;
  ShiftCache shifts;

  // Builds one turn per entry of shifts_of_turns, so found[i] and row i of rows carry the same
  // shift. By default there are no turns and hence no shift to lower.
  explicit OneRectangle(std::vector<double> real, std::vector<Terms> shifts_of_turns = {},
                        std::vector<std::int64_t> bounds = {0, 0, 0, 0})
      : layout(one_rectangle()),
        graph(build_walk_graph(build_side_table(layout))),
        side_arcs(patch_side_arcs(layout.patches)),
        target(std::move(real)),
        lower(std::move(bounds)) {
    // A target of 4 gives a weight of 0.2, so the same change costs less on an arc with a longer
    // target. The + 1 keeps a target of 0 from dividing by zero.
    for (const double t : target) weight.push_back(1.0 / (t + 1.0));
    std::vector<ConstraintRow> shift_rows;
    for (Terms& shift : shifts_of_turns) {
      ConstraintRow row;
      // The terms are copied before shift is moved into the turn below; in the other order the row
      // would be filled from a moved-from shift.
      for (const Term& term : shift) row.terms.push_back({term.index, term.coefficient});
      shift_rows.push_back(row);
      Tube turn;
      turn.shift = std::move(shift);
      found.push_back(std::move(turn));
    }
    rows = std::make_shared<const std::vector<ConstraintRow>>(std::move(shift_rows));
    shifts = make_shift_cache(rows);
  }

  static TMesh one_rectangle() {
    const double sizes[] = {1.0};
    return testing::grid_layout(sizes, sizes);
  }

  // Leaves corridors empty and quad_count unset, so the quad total plays no part until a test sets
  // it on the returned object, as the aimed-walk test does.
  RepairJudging judging() {
    return {.layout = layout,
            .side_arcs = side_arcs,
            .corridors = {},
            .quad_count = std::nullopt,
            .merge_singularities = false,
            .costs = {target, weight, lower, {}, {}},
            .shifts = shifts};
  }
};

// A walk changing the bottom and the top together keeps the rectangle balanced.
struct BalancedWalk {
  std::vector<std::int64_t> changes;
  std::vector<std::uint32_t> arcs;

  // Left and right get a change of 0, and the arcs list names just the two that move. From 4, 4,
  // 3, 3 a change of -1 leads to 3, 3, 3, 3.
  explicit BalancedWalk(std::int64_t change) : changes{change, change, 0, 0}, arcs{0, 1} {}
  Walk walk() const { return {changes, arcs}; }
};

TEST(JudgeWalkTest, ShiftDropCostAndSoundness) {
  struct Case {
    const char* name;
    double coefficient;  // the one turn's shift is coefficient × bottom
    std::int64_t change;
    bool accepted;
    bool spared;  // refused before any lattice was built
  };
  // Targets 4, weights 0.2: a change of d on bottom and top costs 0.4 d².
  const Case cases[] = {
      {"drop of exactly 0.5", 0.5, -1, false, true},
      {"drop of 0.75 at cost 0.4", 0.75, -1, true, false},
      {"drop of 1.65 at cost 3.6", 0.55, -3, false, true},
      {"drop of 2.25 at cost 3.6", 0.75, -3, true, false},
      {"shift growing", 0.75, 1, false, true},
      {"collapsed bottom and top", 3.0, -4, false, false},
  };
  // Lengths start on their targets, so a walk's whole cost is new. A drop of exactly 0.5 is
  // refused even though it exceeds its cost of 0.4, so a drop must be larger than 0.5. At cost 3.6
  // a drop of 1.65 fails and 2.25 passes, so the drop is also weighed against the cost. The last
  // walk lowers the shift from 12 to 0 for 6.4 but collapses two sides; that refusal comes after
  // the early checks, so nothing is counted as spared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneRectangle fixture({4.0, 4.0, 4.0, 4.0}, {{{0, c.coefficient}}});
    RepairJudging judging = fixture.judging();
    const std::vector<std::int64_t> lengths = {4, 4, 4, 4};
    const BalancedWalk walk(c.change);
    const std::uint64_t spared = spared_mesh_builds.load();
    EXPECT_EQ(judge_walk(judging, lengths, walk.walk()), c.accepted);
    EXPECT_EQ(spared_mesh_builds.load() - spared, c.spared ? 1u : 0u);
  }
}

TEST(LayoutStaysSoundTest, QuadCountMovesTowardTheTarget) {
  OneRectangle fixture({1.0, 1.0, 1.0, 1.0});
  // Repeats both side counts for the opposite arcs, so lengths(20, 51) is balanced and stands for
  // 20 × 51 = 1020 quads.
  const auto lengths = [](std::int64_t top, std::int64_t right) {
    return std::vector<std::int64_t>{top, top, right, right};
  };
  struct Case {
    const char* name;
    std::vector<std::int64_t> from;
    std::vector<std::int64_t> to;
    std::optional<QuadCountCondition> condition;
    bool sound;
  };
  const QuadCountCondition thousand{.target = 1000, .allowed = 5};
  const Case cases[] = {
      {"1000 to 1010", lengths(25, 40), lengths(10, 101), thousand, false},
      {"1020 to 1010", lengths(20, 51), lengths(10, 101), thousand, true},
      {"1000 to 1004, within allowed", lengths(25, 40), lengths(4, 251), thousand, true},
      {"no condition", lengths(25, 40), lengths(10, 101), std::nullopt, true},
      {"unbalanced", lengths(25, 40), {25, 24, 40, 40}, std::nullopt, false},
  };
  // Outside the allowed band a count may still change if it gets nearer: 1020 to 1010 goes from 20
  // off to 10 off and passes, while 1000 to 1010 goes from 0 off to 10 off and fails. 1004 is
  // further off than 1000 but within 5. The unbalanced row sets bottom 25 against top 24 and is
  // refused even without a condition.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        layout_stays_sound(c.condition, fixture.side_arcs, c.from, c.to, {}, fixture.layout, false),
        c.sound);
  }
}

TEST(NoRingReopensTest, OnlyARingThatHadRoomMayNotLoseIt) {
  // Ring value: bottom + left − 1 for the first ring, top + right − 1 for the second.
  const Ring first{.ahead = {{{0, 1.0}}}, .behind = {{{2, 1.0}}}};
  const Ring second{.ahead = {{{1, 1.0}}}, .behind = {{{3, 1.0}}}};
  const std::vector<const Ring*> both = {&first, &second};
  const std::vector<const Ring*> only_first = {&first};
  struct Case {
    const char* name;
    const std::vector<const Ring*>* rings;
    std::vector<std::int64_t> from;
    std::vector<std::int64_t> to;
    bool holds;
  };
  // A value of 0 or more is closed, a negative one open. Bottom 1 gives 1 + 0 − 1 = 0; moving that
  // unit to left keeps 0, while dropping it gives −1 and is refused. Bottom −1 starts at −2, so
  // ending at −1 is no loss. In the last row the first ring stays at 0 and the second falls to −1:
  // one reopened ring is enough to refuse.
  const Case cases[] = {
      {"closed stays closed", &only_first, {1, 0, 0, 0}, {0, 0, 1, 0}, true},
      {"closed opens", &only_first, {1, 0, 0, 0}, {0, 0, 0, 0}, false},
      {"open stays open", &only_first, {-1, 0, 0, 0}, {0, 0, 0, 0}, true},
      {"open closes", &only_first, {-1, 0, 0, 0}, {1, 0, 0, 0}, true},
      {"the second ring opens", &both, {1, 1, 0, 0}, {1, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(no_ring_reopens(*c.rings, c.from, c.to), c.holds);
  }
  // With no rings there is nothing to reopen, even though the length shrinks.
  EXPECT_TRUE(no_ring_reopens({}, std::vector<std::int64_t>{1}, std::vector<std::int64_t>{0}));
}

TEST(CountShiftedRowsTest, HalfAQuadOrMore) {
  const Terms a = {{0, 0.5}};
  const Terms b = {{1, -0.25}};
  const Terms c = {{0, 1.0}, {1, -1.0}};
  const std::vector<const Terms*> rows = {&a, &b, &c};
  // The rows come to 0.5, −0.25 and 0, so a alone counts: exactly half a quad is enough.
  EXPECT_EQ(count_shifted_rows(rows, std::vector<std::int64_t>{1, 1}), 1u);
  // Now b is −0.5 and c is −1. The size of a shift counts, not its sign.
  EXPECT_EQ(count_shifted_rows(rows, std::vector<std::int64_t>{1, 2}), 3u);
  EXPECT_EQ(count_shifted_rows(rows, std::vector<std::int64_t>{0, 0}), 0u);
  // Rows b and c refer to arc 1, which a single length does not cover. That has to throw instead
  // of reading past the end.
  EXPECT_THROW(count_shifted_rows(rows, std::vector<std::int64_t>{1}), InvariantBroken);
}

TEST(JudgeAimedWalkTest, ParityGateOnClosedGroups) {
  constexpr double kHuge = 1e300;
  struct Case {
    const char* name;
    double around;  // the turn's around terms: around × bottom
    bool closed_group;
    bool debug_repair;
    bool accepted;
    bool gated;  // refused at once by the parity gate
  };
  // The gate takes the change of the around sum as bottom goes from 4 to 3 and refuses an even
  // amount. It truncates, so 1.9 becomes 1 and is odd, where rounding would give 2. Amounts beyond
  // the integer range stop at its ends; the largest signed value is odd and the smallest even, so
  // the two signs of kHuge get opposite verdicts. NaN counts as 0, which is even. An open group or
  // the debug flag switches the gate off, and the same 2.0 then passes.
  const Case cases[] = {
      {"odd change", 1.0, true, false, true, false},
      {"odd after truncation", 1.9, true, false, true, false},
      {"saturated odd", kHuge, true, false, true, false},
      {"even change", 2.0, true, false, false, true},
      {"not a number counts 0", std::numeric_limits<double>::quiet_NaN(), true, false, false, true},
      {"saturated even", -kHuge, true, false, false, true},
      {"open part: no gate", 2.0, false, false, true, false},
      {"debug: no gate", 2.0, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shift bottom − left: 1 at (4, 4, 3, 3), 0 once bottom and top shrink, at no cost.
    OneRectangle fixture({3.5, 3.5, 3.5, 3.5}, {{{0, 1.0}, {2, -1.0}}});
    // The around terms stay out of the shift, so the walk lowers the shift from 1 to 0 in all
    // cases and the gate alone makes the difference.
    fixture.found[0].around = {{0, c.around}};
    RepairJudging judging = fixture.judging();
    const std::vector<std::int64_t> lengths = {4, 4, 3, 3};
    const BalancedWalk walk(-1);
    const std::uint64_t gated = spared_aimed_judgements.load();
    EXPECT_EQ(judge_aimed_walk(judging, fixture.found[0], c.closed_group, c.debug_repair, lengths,
                               walk.walk()),
              c.accepted);
    EXPECT_EQ(spared_aimed_judgements.load() - gated, c.gated ? 1u : 0u);
  }
}

TEST(JudgeAimedWalkTest, TurnMustShrinkWithoutTheTotalGrowing) {
  // Two turns: the aimed one (bottom − left) shrinks from 1 to 0, the other (0.75 × top) from
  // 3 to 2.25, or grows when the walk goes the other way.
  OneRectangle fixture({3.5, 3.5, 3.5, 3.5}, {{{0, 1.0}, {2, -1.0}}, {{1, 0.75}}});
  RepairJudging judging = fixture.judging();
  const std::vector<std::int64_t> lengths = {4, 4, 3, 3};
  EXPECT_TRUE(
      judge_aimed_walk(judging, fixture.found[0], false, false, lengths, BalancedWalk(-1).walk()));
  // The opposite walk raises the aimed turn from 1 to 2 and the other from 3 to 3.75.
  EXPECT_FALSE(
      judge_aimed_walk(judging, fixture.found[0], false, false, lengths, BalancedWalk(1).walk()));
  // The walk takes the quads from 12 to 9: toward a target of 9, away from one of 12.
  judging.quad_count = QuadCountCondition{.target = 9, .allowed = 0};
  EXPECT_TRUE(
      judge_aimed_walk(judging, fixture.found[0], false, false, lengths, BalancedWalk(-1).walk()));
  judging.quad_count = QuadCountCondition{.target = 12, .allowed = 0};
  EXPECT_FALSE(
      judge_aimed_walk(judging, fixture.found[0], false, false, lengths, BalancedWalk(-1).walk()));
}

// Tests pass the fixture as the first member and leave the rest at its defaults. The single 0 in
// closed_groups belongs to the one patch and marks its group as open.
struct RepairRun {
  OneRectangle fixture;
  std::vector<const Tube*> aimed{};
  std::vector<std::uint8_t> closed_groups = {0};
  QuantizationRequest request{};
  RunSummary summary{};

  // The aimed pointers are taken here, when fixture already sits in its final place, because they
  // refer to elements of fixture.found. aimed is not cleared, so a second aimed run on the same
  // object would list its turns twice.
  void run(std::vector<std::int64_t>& lengths, bool aim_all) {
    if (aim_all) {
      for (const Tube& turn : fixture.found) aimed.push_back(&turn);
    }
    const RepairInputs inputs{.layout = fixture.layout,
                              .graph = fixture.graph,
                              .crossings = {},
                              .found = fixture.found,
                              .aimed = aimed,
                              .corridors = {},
                              .quad_count = std::nullopt,
                              .closed_groups = closed_groups,
                              .request = request};
    repair_and_aim(inputs, fixture.target, fixture.lower, lengths, 1.0, summary);
  }
};

TEST(RepairAndAimTest, RepairClosesAShiftedTurn) {
  RepairRun run{OneRectangle({4.4, 4.4, 4.6, 4.6}, {{{0, 1.0}, {2, -1.0}}})};
  std::vector<std::int64_t> lengths = {4, 4, 5, 5};
  // The start has a shift of 4 − 5 = −1. Raising bottom and top to 5 or lowering left and right to
  // 4 would both close it, so the checks below ask for a difference of 0 and equal opposite sides,
  // not for particular lengths.
  run.run(lengths, false);
  EXPECT_EQ(lengths[0] - lengths[2], 0);
  EXPECT_EQ(lengths[0], lengths[1]);
  EXPECT_EQ(lengths[2], lengths[3]);
  EXPECT_GE(run.summary.moves, 1u);
  EXPECT_GT(run.summary.states_scanned, 0u);
}

TEST(RepairAndAimTest, WithoutTurnsEveryWalkIsTurnedDown) {
  // The lengths lie well below their targets, yet no walk lowers a shift.
  RepairRun run{OneRectangle({6.0, 6.0, 6.0, 6.0})};
  std::vector<std::int64_t> lengths = {4, 4, 4, 4};
  const std::uint64_t spared = spared_mesh_builds.load();
  ::setenv("TESSIVAR_DEBUG_TUBES", "", 1);
  ::testing::internal::CaptureStderr();
  run.run(lengths, true);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ::unsetenv("TESSIVAR_DEBUG_TUBES");
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{4, 4, 4, 4}));
  EXPECT_EQ(run.summary.moves, 0u);
  // With no shift to lower, walks are refused before a lattice is built, so the growth of the
  // counter is the number of walks turned down and must agree with the printed line.
  const std::uint64_t refused = spared_mesh_builds.load() - spared;
  EXPECT_GE(refused, 1u);
  // Refusals must also come to an end: the test grants at most 40 tries although no walk is taken.
  EXPECT_LE(refused, 40u);
  EXPECT_NE(printed.find(fmt::format(" walks taken, {} turned down\n", refused)), std::string::npos)
      << printed;
  // The aim line comes even without an aimed turn.
  EXPECT_NE(printed.find(" s: 0 walks taken, 0 turned down, 16 quads\n"), std::string::npos)
      << printed;
}

TEST(RepairAndAimTest, SkipGateForTurnsHeldAtTheirBounds) {
  struct Case {
    const char* name;
    Terms shift;
    std::vector<std::int64_t> lower;
    std::vector<std::int64_t> lengths;
    double real;
    bool skipped;
  };
  // Aiming is skipped when a shift's terms share one sign and its arcs sit at their bounds, since
  // the shift could shrink through shorter arcs alone. In the second row left and right have room
  // from 1 down to 0 but are not in the shift, so the skip stands. With both signs, a longer
  // bottom could offset −2 × left. An arc below its bound prevents the skip even on left and
  // right, which that shift does not use.
  const Case cases[] = {
      {"one-signed at its bounds", {{0, 1.0}}, {1, 1, 1, 1}, {1, 1, 1, 1}, 1.0, true},
      {"one-signed, negative", {{0, -2.0}, {1, -1.0}}, {1, 1, 0, 0}, {1, 1, 1, 1}, 1.0, true},
      {"both signs", {{0, 1.0}, {2, -2.0}}, {1, 1, 1, 1}, {1, 1, 1, 1}, 1.0, false},
      {"room above the bounds", {{0, 1.0}}, {0, 0, 0, 0}, {1, 1, 1, 1}, 1.0, false},
      {"an arc below its bound", {{0, 1.0}}, {1, 1, 2, 2}, {1, 1, 1, 1}, 1.0, false},
      {"total cost near the lower-bound penalty",
       {{0, 1.0}},
       {1, 1, 1, 1},
       {1, 1, 1, 1},
       1e7,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last row repeats the shift, bounds and lengths of the first; real lengths of 1e7 against
    // lengths of 1 are what keep it from being skipped.
    RepairRun run{OneRectangle(std::vector<double>(4, c.real), {c.shift}, c.lower)};
    std::vector<std::int64_t> lengths = c.lengths;
    const std::uint64_t skipped = spared_turn_aims.load();
    run.run(lengths, true);
    EXPECT_EQ(spared_turn_aims.load() - skipped, c.skipped ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tessivar
