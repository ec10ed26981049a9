#include "src/quantization/tubes.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "src/error.h"
#include "tests/support/cylinder_layouts.h"
#include "tests/support/grid_layouts.h"

namespace tessivar {
namespace {

using testing::arc_lengths;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TubeTermsTest, NormalFormAndQuarterTurns) {
  const Terms messy{{3, 1.0}, {1, 2.0}, {3, -1.0}, {1, 0.5}, {2, kNaN}, {0, 0.0}};
  const Terms normal = normalize_terms(messy);
  ASSERT_EQ(normal.size(), 2u);
  EXPECT_EQ(normal[0], (Term{1, 2.5}));
  EXPECT_EQ(normal[1].index, 2u);
  EXPECT_TRUE(std::isnan(normal[1].coefficient));

  const std::pair<Terms, Terms> xy{{{0, 1.0}}, {{1, 2.0}}};
  EXPECT_EQ(rotate_terms(0, xy), xy);
  EXPECT_EQ(rotate_terms(1, xy), (std::pair<Terms, Terms>{{{1, -2.0}}, {{0, 1.0}}}));
  EXPECT_EQ(rotate_terms(2, xy), (std::pair<Terms, Terms>{{{0, -1.0}}, {{1, -2.0}}}));
  EXPECT_EQ(rotate_terms(3, xy), (std::pair<Terms, Terms>{{{1, 2.0}}, {{0, -1.0}}}));
}

TEST(TubeTermsTest, WholeCellOffsets) {
  EXPECT_EQ(whole_cell_offsets(2.6), (std::vector<double>{0.5, 1.5, 2.5}));
  EXPECT_EQ(whole_cell_offsets(2.5), (std::vector<double>{0.5, 1.5, 2.5}));
  for (const double nothing : {0.4, 0.0, -3.0, kNaN}) {
    EXPECT_TRUE(whole_cell_offsets(nothing).empty()) << nothing;
  }
  EXPECT_EQ(scaled_offsets({0.2, 0.5})(10.0), (std::vector<double>{2.0, 5.0}));
}

TEST(PatchFramesTest, CornersFollowTheSides) {
  const double widths[] = {2.0, 3.0};
  const double heights[] = {1.0};
  const TMesh grid = testing::grid_layout(widths, heights);
  const auto frames = patch_frames(grid, arc_lengths(grid));
  ASSERT_EQ(frames.size(), 2u);
  for (const auto& frame : frames) {
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->entries.size(), 4u);
    EXPECT_EQ(frame->side_starts, (std::array<std::uint64_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(frame->corners[0], (std::array<double, 2>{0.0, 0.0}));
    // Side 0 runs along x and side 1 along y; the last corner is back on the y axis.
    EXPECT_DOUBLE_EQ(frame->corners[3][0], 0.0);
    EXPECT_GT(frame->corners[2][1], 0.0);
  }
  // Patch 1 is 3 wide and 1 high; its side 0 is its right side.
  EXPECT_EQ(frames[1]->corners[1], (std::array<double, 2>{1.0, 0.0}));
  EXPECT_EQ(frames[1]->corners[2], (std::array<double, 2>{1.0, 3.0}));
  EXPECT_EQ(frames[1]->corners[3], (std::array<double, 2>{0.0, 3.0}));
  const std::uint64_t side0_arc = frames[1]->entries[0].half_arc / 2;
  EXPECT_EQ(frames[1]->corner_terms[1].first, (Terms{{side0_arc, 1.0}}));
}

TEST(TubeSearchTest, OnePatchCylinderClosesAfterOneCrossing) {
  const double heights[] = {1.5};
  const TMesh cylinder = testing::stacked_cylinder(2.0, heights);
  const std::vector<double> lengths = arc_lengths(cylinder);
  // Two starts on the bottom and two on the top (walking down); the rims are border walls.
  const auto all = tube_search(cylinder, lengths, whole_cell_offsets, 100.0, true, false);
  ASSERT_EQ(all.size(), 4u);
  for (const Tube& tube : all) {
    EXPECT_EQ(tube.crossings.size(), 1u);
    EXPECT_TRUE(tube.shift.empty());
    EXPECT_DOUBLE_EQ(tube.walked, 1.5);
    EXPECT_EQ(tube.bounds.size(), 2u);
  }
  EXPECT_EQ(all[0].around, (Terms{{1, -1.0}}));
  EXPECT_EQ(all[0].start_side, 0u);
  EXPECT_EQ(all[0].start_offset, 0.5);
  EXPECT_DOUBLE_EQ(all[0].crossings[0].offset, 1.5);  // the top runs back
  EXPECT_EQ(all[2].start_side, 2u);

  // Every empty shift shares one key.
  const auto distinct = tube_search(cylinder, lengths, whole_cell_offsets, 100.0, false, true);
  ASSERT_EQ(distinct.size(), 1u);
  EXPECT_TRUE(distinct[0].bounds.empty());
  // A radius below the side walked gives nothing.
  EXPECT_TRUE(tube_search(cylinder, lengths, whole_cell_offsets, 1.0, false, false).empty());
}

TEST(TubeSearchTest, StackedPatchesWalkAroundBoth) {
  const double heights[] = {1.0, 2.0};
  const TMesh cylinder = testing::stacked_cylinder(1.0, heights);
  const auto tubes =
      tube_search(cylinder, arc_lengths(cylinder), scaled_offsets({0.5}), 100.0, true, false);
  ASSERT_FALSE(tubes.empty());
  const Tube& tube = tubes[0];
  EXPECT_EQ(tube.crossings.size(), 2u);
  EXPECT_TRUE(tube.shift.empty());
  EXPECT_EQ(tube.around, (Terms{{2, -1.0}, {3, -1.0}}));
  EXPECT_DOUBLE_EQ(tube.walked, 3.0);
  // The line at 0.5 of a unit-wide side keeps exactly 0.5 from both ends of what it crosses.
  const std::vector<double> whole{1.0, 1.0, 1.0, 2.0, 1.0, 2.0};
  for (const CrossingBound& bound : tube.bounds) {
    double value = bound.constant;
    for (const Term& t : bound.expression) value += t.coefficient * whole[t.index];
    EXPECT_DOUBLE_EQ(value, 0.0);
  }
  // Every node is a corner: in each patch two nodes lie ahead of the line and two behind, half
  // a unit away, so the band between them is exactly one unit wide.
  EXPECT_EQ(tube.ring.ahead.size(), 4u);
  EXPECT_EQ(tube.ring.behind.size(), 4u);
}

TEST(TubeSearchTest, ShiftedLoopsAndTheirNegations) {
  const TMesh slanted = testing::slanted_cylinder(2.0, 1.0);
  const std::vector<double> lengths = arc_lengths(slanted);
  const auto tubes = tube_search(slanted, lengths, whole_cell_offsets, 100.0, false, false);
  // From the bottom every line leaves through arc 0 (the offset past the top's end clamps onto
  // it) and comes back shifted by −b. From the top the line that leaves through arc 0 comes
  // back shifted by +b; the one through arc 1 ends, nothing lies behind it.
  ASSERT_EQ(tubes.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tubes[i].shift, (Terms{{1, -1.0}})) << i;
    EXPECT_EQ(tubes[i].start_side, 0u);
  }
  EXPECT_EQ(tubes[3].shift, (Terms{{1, 1.0}}));
  EXPECT_EQ(tubes[3].start_offset, 1.5);
  const auto distinct = tube_search(slanted, lengths, whole_cell_offsets, 100.0, false, true);
  ASSERT_EQ(distinct.size(), 2u);
  EXPECT_EQ(distinct[0].shift, (Terms{{1, -1.0}}));
  EXPECT_EQ(distinct[1].shift, (Terms{{1, 1.0}}));
}

// The same layout with every patch's side numbers moved on by one: what was side s is side
// s + 1, so each patch frame turns a quarter.
TMesh turned(TMesh layout) {
  for (TMeshPatch& patch : layout.patches) {
    std::rotate(patch.boundary.rbegin(), patch.boundary.rbegin() + 1, patch.boundary.rend());
    std::rotate(patch.turns.rbegin(), patch.turns.rbegin() + 1, patch.turns.rend());
    patch.sides = patch_sides(patch, layout.arcs);
  }
  return layout;
}

Terms negated(Terms terms) {
  for (Term& t : terms) t.coefficient = -t.coefficient;
  return terms;
}

// Lines that start on sides 1 and 3 are the lines of sides 0 and 2 in the turned frames: the
// shift runs along the start side either way, and the way round turns with the frame.
TEST(TubeSearchTest, OddStartSidesGiveTheTurnedLoops) {
  const double heights[] = {1.0, 2.0};
  const struct {
    const char* name;
    TMesh layout;
  } cases[] = {
      {"two-patch cylinder", testing::stacked_cylinder(3.0, heights)},
      {"slanted cylinder", testing::slanted_cylinder(2.0, 1.0)},
  };
  for (const auto& c : cases) {
    const std::vector<double> lengths = arc_lengths(c.layout);
    const auto even = tube_search(c.layout, lengths, whole_cell_offsets, 100.0, true, false);
    const TMesh odd_layout = turned(c.layout);
    const auto odd = tube_search(odd_layout, lengths, whole_cell_offsets, 100.0, true, false);
    ASSERT_FALSE(even.empty()) << c.name;
    ASSERT_EQ(odd.size(), even.size()) << c.name;
    for (std::size_t i = 0; i < odd.size(); ++i) {
      EXPECT_EQ(even[i].start_side % 2, 0u) << c.name;
      EXPECT_EQ(odd[i].start_side, even[i].start_side + 1) << c.name << " " << i;
      EXPECT_EQ(odd[i].start_offset, even[i].start_offset) << c.name << " " << i;
      EXPECT_EQ(odd[i].shift, even[i].shift) << c.name << " " << i;
      EXPECT_EQ(odd[i].around, negated(even[i].around)) << c.name << " " << i;
      EXPECT_EQ(odd[i].crossings, even[i].crossings) << c.name << " " << i;
      EXPECT_EQ(odd[i].walked, even[i].walked) << c.name << " " << i;
      EXPECT_EQ(odd[i].bounds, even[i].bounds) << c.name << " " << i;
    }
  }
  // Crossed from side 1 to side 3 and back, the two-patch cylinder closes without a shift,
  // once round both patches' heights (arcs 2 and 3); from side 3 it goes round the other way.
  const TMesh cylinder = turned(testing::stacked_cylinder(3.0, heights));
  const auto tubes =
      tube_search(cylinder, arc_lengths(cylinder), scaled_offsets({0.5}), 100.0, false, false);
  ASSERT_EQ(tubes.size(), 4u);
  for (const Tube& tube : tubes) {
    EXPECT_TRUE(tube.shift.empty());
    EXPECT_EQ(tube.crossings.size(), 2u);
  }
  EXPECT_EQ(tubes[0].start_side, 1u);
  EXPECT_EQ(tubes[0].around, (Terms{{2, 1.0}, {3, 1.0}}));
  EXPECT_EQ(tubes[1].start_side, 3u);
  EXPECT_EQ(tubes[1].around, (Terms{{2, -1.0}, {3, -1.0}}));
}

TEST(TubeSearchTest, BordersAndOtherShapesEndWalks) {
  const double sizes[] = {1.0, 2.0};
  const TMesh grid = testing::grid_layout(sizes, sizes);
  EXPECT_TRUE(tube_search(grid, arc_lengths(grid), whole_cell_offsets, 1e9, true, false).empty());

  const double heights[] = {1.0, 1.0};
  TMesh cylinder = testing::stacked_cylinder(1.0, heights);
  cylinder.patches[1].shape = PatchShape::Other;
  EXPECT_TRUE(
      tube_search(cylinder, arc_lengths(cylinder), whole_cell_offsets, 1e9, true, false).empty());
  // Offsets beyond the side clamp onto the side's ends; the loop still closes.
  const TMesh one = testing::stacked_cylinder(1.0, std::span<const double>(heights, 1));
  EXPECT_EQ(
      tube_search(one, arc_lengths(one), scaled_offsets({-1.0, 5.0}), 1e9, false, false).size(),
      4u);
}

TEST(TubeSearchTest, SameRingsAndBoundsForAnyThreadCount) {
  const double heights[] = {3.0, 2.0, 4.0};
  const TMesh cylinder = testing::stacked_cylinder(5.0, heights);
  const std::vector<double> lengths = arc_lengths(cylinder);
  std::vector<Tube> one;
  {
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = tube_search(cylinder, lengths, whole_cell_offsets, 1e9, true, false);
  }
  const auto many = tube_search(cylinder, lengths, whole_cell_offsets, 1e9, true, false);
  EXPECT_EQ(one.size(), 30u);
  EXPECT_EQ(one, many);
}

// Many start patches, walked apart on the pool: the loops come in start order whatever the
// width, and the distinct search keeps exactly the first loop of every rounded shift.
TEST(TubeSearchTest, DistinctLoopsAreTheFirstOfEveryShift) {
  std::vector<double> heights;
  for (int p = 0; p < 40; ++p) heights.push_back(1.0 + 0.5 * (p % 3));
  const TMesh cylinder = testing::stacked_cylinder(3.0, heights);
  const std::vector<double> lengths = arc_lengths(cylinder);
  for (const double radius : {1e9, 70.0}) {
    std::vector<Tube> all_on_one;
    std::vector<Tube> distinct_on_one;
    {
      tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
      all_on_one = tube_search(cylinder, lengths, whole_cell_offsets, radius, true, false);
      distinct_on_one = tube_search(cylinder, lengths, whole_cell_offsets, radius, true, true);
    }
    const auto all = tube_search(cylinder, lengths, whole_cell_offsets, radius, true, false);
    const auto distinct = tube_search(cylinder, lengths, whole_cell_offsets, radius, true, true);
    EXPECT_EQ(all, all_on_one) << radius;
    EXPECT_EQ(distinct, distinct_on_one) << radius;

    std::vector<Tube> first_of_each;
    std::set<ShiftKey> keys;
    for (const Tube& tube : all) {
      if (keys.insert(rounded_key(tube.shift)).second) first_of_each.push_back(tube);
    }
    EXPECT_EQ(distinct, first_of_each) << radius;
  }
}

// Loops found first and given their rings later are the loops of the full search, whichever
// of them are chosen and in whatever order.
TEST(TubeSearchTest, RingsBuiltLaterMatchTheFullSearch) {
  std::vector<double> heights;
  for (int p = 0; p < 12; ++p) heights.push_back(1.0 + 0.5 * (p % 3));
  const TMesh cylinder = testing::stacked_cylinder(3.0, heights);
  const std::vector<double> lengths = arc_lengths(cylinder);
  const auto full = tube_search(cylinder, lengths, whole_cell_offsets, 1e9, true, false);
  const TubeLoops loops = find_tube_loops(cylinder, lengths, whole_cell_offsets, 1e9, false);
  ASSERT_EQ(loops.tubes().size(), full.size());
  ASSERT_GE(full.size(), 3u);
  for (std::size_t i = 0; i < full.size(); ++i) {
    EXPECT_TRUE(loops.tubes()[i].ring.ahead.empty() && loops.tubes()[i].ring.behind.empty());
    EXPECT_TRUE(loops.tubes()[i].bounds.empty());
    EXPECT_EQ(loops.tubes()[i].shift, full[i].shift);
  }
  const std::vector<std::size_t> chosen{2, 0, 2};
  const auto ringed = loops.with_rings(chosen, true);
  ASSERT_EQ(ringed.size(), 3u);
  EXPECT_EQ(ringed[0], full[2]);
  EXPECT_EQ(ringed[1], full[0]);
  EXPECT_EQ(ringed[2], full[2]);
  EXPECT_TRUE(loops.with_rings({}, true).empty());
  const std::vector<std::size_t> beyond{full.size()};
  EXPECT_THROW(loops.with_rings(beyond, false), InvariantBroken);
}

// The memo answers with the search of the lengths asked for, once per lengths and quad count,
// also when many threads ask for the same search at once.
TEST(TubeSearchTest, MemoSharesOneSearchPerLengths) {
  std::vector<double> heights;
  for (int p = 0; p < 12; ++p) heights.push_back(2.0 + (p % 3));
  const TMesh cylinder = testing::stacked_cylinder(4.0, heights);
  std::vector<std::int64_t> whole;
  for (const double x : arc_lengths(cylinder)) whole.push_back(std::llround(x));
  std::vector<std::int64_t> other = whole;
  other[0] += 1;

  WholeLoopsMemo memo;
  std::vector<std::shared_ptr<const TubeLoops>> found(64);
  tbb::parallel_for(std::size_t{0}, found.size(), [&](std::size_t i) {
    found[i] = memo.find(cylinder, i % 2 == 0 ? whole : other, i % 4 < 2 ? 40 : 10);
  });
  for (std::size_t i = 4; i < found.size(); ++i) EXPECT_EQ(found[i], found[i % 4]) << i;
  EXPECT_NE(found[0], found[1]);
  EXPECT_NE(found[0], found[2]);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& lengths = i % 2 == 0 ? whole : other;
    const std::uint64_t quads = i % 4 < 2 ? 40 : 10;
    std::vector<std::size_t> all(found[i]->tubes().size());
    for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
    EXPECT_EQ(found[i]->with_rings(all, false),
              whole_length_tubes(cylinder, lengths, quads, false))
        << i;
  }
}

TEST(TubeSearchTest, BrokenLengthsAreBrokenInvariants) {
  const double heights[] = {1.0};
  const TMesh cylinder = testing::stacked_cylinder(1.0, heights);
  EXPECT_THROW(
      tube_search(cylinder, std::vector<double>{1.0}, whole_cell_offsets, 9.0, false, false),
      InvariantBroken);
  EXPECT_THROW(tube_search(cylinder, std::vector<double>{1.0, -1.0, 1.0}, whole_cell_offsets, 9.0,
                           false, false),
               InvariantBroken);
}

}  // namespace
}  // namespace tessivar
