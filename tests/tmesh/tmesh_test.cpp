/*
 * Checks how a patch's turns become four numbered sides, and how a whole layout is measured and
 * judged sound. The side tests build single patches from a list of turns. The other tests start
 * from a layout of two unit squares sharing one wall, damage a copy, and where lengths, shapes or
 * the surface area changed, run measure_tmesh before reading the figures. layout_is_sound reads
 * those stored figures, so a test can also spoil one directly.
 */
#include "src/tmesh/tmesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/mesh/tri_mesh.h"
#include "tests/support/tmesh_layouts.h"

namespace tessivar {
namespace {

TMeshPatch patch_with_turns(std::vector<std::uint8_t> turns) {
  TMeshPatch patch;
  // Half-arcs 2a and 2a + 1 are the two directions of arc a, so boundary position k runs along arc
  // k.
  for (std::uint32_t k = 0; k < turns.size(); ++k) patch.boundary.push_back(2 * k);
  patch.turns = std::move(turns);
  patch.shape = is_rectangle_loop(patch.turns) ? PatchShape::Rectangle : PatchShape::Other;
  return patch;
}

TEST(TMeshSides, NumbersStartAfterTheFirstCorner) {
  const auto four = patch_side_numbers(patch_with_turns({1, 1, 1, 1}));
  ASSERT_TRUE(four);
  // A turn belongs to the end of its arc. Arc 0 ends at the first corner and so closes side 3, and
  // arc 1 opens side 0.
  EXPECT_EQ(*four, (std::vector<std::uint8_t>{3, 0, 1, 2}));

  // A T-junction on a side: the turn of 2 keeps both arcs on one side.
  const TMeshPatch t_patch = patch_with_turns({1, 2, 1, 1, 1});
  const auto five = patch_side_numbers(t_patch);
  ASSERT_TRUE(five);
  EXPECT_EQ(*five, (std::vector<std::uint8_t>{3, 0, 0, 1, 2}));
  std::vector<TMeshArc> arcs(5);
  // The lengths are 1 to 5: side 0 joins arcs 1 and 2 to 2 + 3 = 5, while side 3 is arc 0 alone
  // with length 1.
  for (std::size_t a = 0; a < arcs.size(); ++a) arcs[a].length = 1.0 + static_cast<double>(a);
  EXPECT_EQ(patch_sides(t_patch, arcs), (std::array<double, 4>{2 + 3, 4, 5, 1}));
}

TEST(TMeshSides, OnlyFourCornersAndStraightTurnsMakeARectangle) {
  // A count of four corners is not enough: {1, 1, 1, 0, 1} has four turns of 1 and still fails
  // because of its 0.
  const std::vector<std::vector<std::uint8_t>> others = {
      {1, 1, 1, 1, 1}, {1, 1, 1, 0, 1}, {1, 1, 1, 3}, {1, 1, 2, 2}, {}};
  for (const auto& turns : others) {
    EXPECT_FALSE(is_rectangle_loop(turns));
    EXPECT_FALSE(patch_side_numbers(patch_with_turns(turns)));
  }
  EXPECT_TRUE(is_rectangle_loop({2, 1, 2, 1, 1, 1}));
}

TEST(TMeshMeasures, TwoSquaresFormASoundDisc) {
  const TMesh tmesh = two_square_layout();
  EXPECT_EQ(tmesh.node_count, 6u);
  EXPECT_EQ(tmesh.arc_count, 7u);
  EXPECT_EQ(tmesh.patch_count, 2u);
  EXPECT_EQ(tmesh.rectangle_count, 2u);
  // 6 nodes − 7 arcs + 2 patches = 1, the Euler characteristic of a disc.
  EXPECT_EQ(tmesh.layout_euler, 1);
  EXPECT_EQ(tmesh.t_junctions, 2u);  // nodes 1 and 4 carry three half-arcs
  EXPECT_EQ(tmesh.free_traces, 1u);
  EXPECT_DOUBLE_EQ(tmesh.area_excess, 0.0);
  EXPECT_DOUBLE_EQ(tmesh.side_mismatch, 0.0);
  EXPECT_EQ(tmesh.short_arcs, 0u);
  EXPECT_TRUE(layout_is_sound(tmesh));

  // A border arc bounds a patch on its inner side only.
  EXPECT_EQ(tmesh.arcs[0].patches, (std::array<std::uint32_t, 2>{0, kNoIndex}));
  EXPECT_EQ(tmesh.arcs[6].patches, (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(half_arc_end(tmesh, 12), 4u);
  EXPECT_EQ(half_arc_end(tmesh, 13), 1u);

  const std::vector<RectangleCondition> conditions = rectangle_conditions(tmesh);
  ASSERT_EQ(conditions.size(), 4u);
  // Left patch boundary 0, 12, 8, 10 starts with a corner at its end: side 0 is arc 6.
  EXPECT_EQ(conditions[0].terms,
            (std::vector<std::pair<std::uint32_t, double>>{{6, 1.0}, {5, -1.0}}));
  // Side 1 (arc 4) less side 3 (arc 0) must be zero. The terms follow the boundary's order, so arc
  // 0 comes first.
  EXPECT_EQ(conditions[1].terms,
            (std::vector<std::pair<std::uint32_t, double>>{{0, -1.0}, {4, 1.0}}));
}

TEST(TMeshMeasures, EachDefectMakesTheLayoutUnsound) {
  struct Case {
    const char* name;
    void (*spoil)(TMesh&);
  };
  // Each row changes one figure. A negative area excess counts as much as a positive one, and NaN
  // needs its own row because every ordered comparison with it is false, so a check of the form
  // "excess > limit" would let it through.
  const Case cases[] = {
      {"unfinished trace", [](TMesh& t) { t.lost_traces[0] = 1; }},
      {"overlap", [](TMesh& t) { t.lost_traces[1] = 1; }},
      {"wall off grid", [](TMesh& t) { t.walls_off_grid = 1; }},
      {"not a rectangle", [](TMesh& t) { t.rectangle_count = 1; }},
      {"euler", [](TMesh& t) { t.surface_euler = 2; }},
      {"area", [](TMesh& t) { t.area_excess = -1e-6; }},
      {"area NaN", [](TMesh& t) { t.area_excess = std::nan(""); }},
      {"sides", [](TMesh& t) { t.side_mismatch = 1e-4; }},
  };
  for (const Case& c : cases) {
    TMesh tmesh = two_square_layout();
    c.spoil(tmesh);
    EXPECT_FALSE(layout_is_sound(tmesh)) << c.name;
  }
  TMesh folded = two_square_layout();
  folded.folded_triangles = 3;
  EXPECT_TRUE(layout_is_sound(folded));
}

TEST(TMeshMeasures, UnequalSidesAndThinRectangles) {
  TMesh tmesh = two_square_layout();
  // The right square: side 0 is arc 2, side 1 arc 3, side 3 arc 1.
  tmesh.arcs[2].length = std::numeric_limits<double>::quiet_NaN();
  tmesh.arcs[3].length = 0.25;
  // patch.sides stores sums of arc lengths, which do not follow a change to the arcs on their own.
  // Afterwards side 1 is 0.25 against 1 on side 3, a mismatch of 0.75.
  for (TMeshPatch& patch : tmesh.patches) patch.sides = patch_sides(patch, tmesh.arcs);
  measure_tmesh(tmesh, 2.0);
  EXPECT_DOUBLE_EQ(tmesh.side_mismatch, 0.75);  // the NaN side is ignored
  EXPECT_EQ(tmesh.thin_rectangles, 1u);
  EXPECT_EQ(tmesh.short_arcs, 1u);
  EXPECT_FALSE(layout_is_sound(tmesh));
}

TEST(TMeshMeasures, WithoutRectanglesTheAreaFallsShortByAll) {
  TMesh tmesh = two_square_layout();
  // The turns still describe rectangles; the stored shape alone decides what is counted. With no
  // rectangle area the excess is (0 − 2) / 2 = −1.
  for (TMeshPatch& patch : tmesh.patches) patch.shape = PatchShape::Other;
  measure_tmesh(tmesh, 2.0);
  EXPECT_EQ(tmesh.rectangle_count, 0u);
  EXPECT_DOUBLE_EQ(tmesh.side_mismatch, 0.0);
  EXPECT_DOUBLE_EQ(tmesh.area_excess, -1.0);
  EXPECT_FALSE(layout_is_sound(tmesh));

  TMesh empty;
  measure_tmesh(empty, 2.0);
  EXPECT_EQ(empty.patch_count, 0u);
  EXPECT_DOUBLE_EQ(empty.area_excess, -1.0);
  EXPECT_FALSE(layout_is_sound(empty));
  // The excess is relative to the surface area, so an area of 0 must give 0 and not the NaN of 0 /
  // 0.
  measure_tmesh(empty, 0.0);
  EXPECT_DOUBLE_EQ(empty.area_excess, 0.0);

  // A broken map's area is no number: the layout is not sound, whatever its patches.
  TMesh broken = two_square_layout();
  measure_tmesh(broken, std::nan(""));
  EXPECT_TRUE(std::isnan(broken.area_excess));
  EXPECT_FALSE(layout_is_sound(broken));
}

}  // namespace
}  // namespace tessivar
