/*
 * Checks how the totals of separately meshed pieces are folded into those of the whole run.
 * join_totals changes the run in place and takes, besides the piece, the offset of its vertices
 * and the run's numbers for its curves. Counts, words and times add up, edge lists are renumbered,
 * and the quality measures are weighted or compared only when the piece asked for quads. Poles and
 * face groups are not carried over.
 */
#include "src/remesher/totals.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace tessivar {
namespace {

TEST(JoinTotalsTest, WordsAddByWordInOrderOfFirstAppearance) {
  RemeshTotals run, a, b;
  a.fallback_words = {{"the map folds over", 1}};
  b.fallback_words = {{"no mesh could be made with it", 2}, {"the map folds over", 1}};
  join_totals(run, a, 0, {});
  join_totals(run, b, 0, {});
  ASSERT_EQ(run.fallback_words.size(), 2u);
  EXPECT_STREQ(run.fallback_words[0].word, "the map folds over");
  // One count from each piece, 1 + 1; the other word comes second because it first appears in b.
  EXPECT_EQ(run.fallback_words[0].count, 2u);
  EXPECT_EQ(run.fallback_words[1].count, 2u);
}

TEST(JoinTotalsTest, EdgeListsAreShiftedAndCurvesRenumbered) {
  RemeshTotals run, piece;
  run.hard_edges = {{0, 1}};
  piece.hard_edges = {{0, 2}};
  piece.creases = {{1, 2, 0.5}};
  piece.curve_edges = {{0, 1, 1}};
  piece.poles = {ResultPole{}};
  piece.face_groups = {7};
  // The offset 10 turns edge 0-2 into 10-12, and the list maps the piece's curve 1 to 9. The edge
  // already in the run stays 0-1.
  join_totals(run, piece, 10, {4, 9});
  EXPECT_EQ(run.hard_edges, (std::vector<VertexPair>{{0, 1}, {10, 12}}));
  EXPECT_EQ(run.creases, (std::vector<Crease>{{11, 12, 0.5}}));
  EXPECT_EQ(run.curve_edges, (std::vector<CurveEdge>{{10, 11, 9}}));
  EXPECT_TRUE(run.poles.empty());
  EXPECT_TRUE(run.face_groups.empty());
  // Curve 2 has no entry in a list of two numbers, so the join must throw.
  piece.curve_edges = {{0, 1, 2}};
  EXPECT_THROW(join_totals(run, piece, 0, {4, 9}), InvariantBroken);
}

TEST(JoinTotalsTest, MeasuresJoinOnlyForPiecesThatAskedForQuads) {
  RemeshTotals run;
  run.quads_wanted = 100;
  run.below_smallest = 0.1;
  run.largest_edge = 2.0;
  run.smallest_edge = 0.5;

  // This piece wants no quads, so its extreme edge lengths must not spoil the run's.
  RemeshTotals idle;
  idle.largest_edge = 50.0;
  idle.smallest_edge = 0.01;
  join_totals(run, idle, 0, {});
  EXPECT_EQ(run.largest_edge, 2.0);
  EXPECT_EQ(run.smallest_edge, 0.5);
  EXPECT_EQ(run.quads_wanted, 100.0);

  RemeshTotals piece;
  piece.quads_wanted = 300;
  piece.below_smallest = 0.2;
  piece.largest_edge = 3.0;
  piece.smallest_edge = 0.25;
  join_totals(run, piece, 0, {});
  EXPECT_EQ(run.quads_wanted, 400.0);
  // The mean is weighted by quads wanted: (60 + 10) / 400 = 0.175. The comparison is exact, so
  // reordering the sum in join_totals could fail it by rounding.
  EXPECT_EQ(run.below_smallest, (300 * 0.2 + 100 * 0.1) / 400);
  EXPECT_EQ(run.largest_edge, 3.0);
  EXPECT_EQ(run.smallest_edge, 0.25);

  // A run without a smallest edge yet takes the piece's; a NaN piece value leaves the run's.
  RemeshTotals fresh;
  RemeshTotals first;
  first.quads_wanted = 1;
  first.smallest_edge = 0.7;
  join_totals(fresh, first, 0, {});
  EXPECT_EQ(fresh.smallest_edge, 0.7);
  first.smallest_edge = std::nan("");
  first.largest_edge = std::nan("");
  join_totals(fresh, first, 0, {});
  EXPECT_EQ(fresh.smallest_edge, 0.7);
  // The first join brought no largest edge and the second brought NaN, so the run's value is still
  // zero.
  EXPECT_EQ(fresh.largest_edge, 0.0);
}

TEST(JoinTotalsTest, StageTimesAndCountsAdd) {
  using std::chrono::nanoseconds;
  RemeshTotals run, a, b;
  a.stage_times.entries = {{"layout", nanoseconds(3)}};
  b.stage_times.entries = {{"layout", nanoseconds(4)}};
  a.turned_over = 1;
  b.turned_over = 2;
  // The piece's through_fallback is added to a differently named field of the run,
  // pieces_through_fallback.
  b.through_fallback = 1;
  join_totals(run, a, 0, {});
  join_totals(run, b, 0, {});
  ASSERT_EQ(run.stage_times.entries.size(), 1u);
  EXPECT_EQ(run.stage_times.entries[0].elapsed, nanoseconds(7));
  EXPECT_EQ(run.turned_over, 3u);
  EXPECT_EQ(run.pieces_through_fallback, 1u);
}

}  // namespace
}  // namespace tessivar
