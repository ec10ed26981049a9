#include "src/quantization/lattice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/tmesh_layouts.h"

namespace tessivar {
namespace {

LatticeCheck check(const TMesh& tmesh, const std::vector<std::int64_t>& lengths,
                   bool merge_singularities = false) {
  const Lattice lattice = build_lattice(tmesh, lengths);
  return check_lattice(lattice, tmesh, merge_singularities);
}

TEST(Lattice, WholeLengthsOfOneOrMoreNeedNoMerge) {
  const TMesh strip = two_square_layout();
  // Arcs 0 and 4, 1 and 3, 2, 5 and 6 face each other.
  for (const std::vector<std::int64_t>& lengths :
       {std::vector<std::int64_t>{1, 1, 1, 1, 1, 1, 1}, {2, 3, 2, 3, 2, 2, 2}}) {
    const Lattice lattice = build_lattice(strip, lengths);
    EXPECT_TRUE(lattice.merges.empty());
    const std::int64_t w = lengths[0] + lengths[1], h = lengths[2];
    EXPECT_EQ(lattice.quads.size(), static_cast<std::size_t>(w * h));
    EXPECT_EQ(lattice.origins.size(), static_cast<std::size_t>((w + 1) * (h + 1)));
    EXPECT_EQ(lattice_euler_characteristic(lattice), strip.layout_euler);
    EXPECT_EQ(check_lattice(lattice, strip, false), LatticeCheck{});
  }

  const TMesh grid = grid_layout(3, 2);
  const Lattice lattice = build_lattice(grid, std::vector<std::int64_t>(grid.arcs.size(), 2));
  EXPECT_EQ(lattice.quads.size(), 24u);
  EXPECT_EQ(lattice_euler_characteristic(lattice), 1);
  EXPECT_EQ(check_lattice(lattice, grid, false), LatticeCheck{});
}

TEST(Lattice, PointsAlongHalfArcs) {
  const TMesh strip = two_square_layout();
  const std::vector<std::int64_t> lengths{3, 1, 1, 1, 3, 0, 0};
  const std::vector<std::uint32_t> firsts = first_arc_points(strip, lengths);
  EXPECT_EQ(firsts[0], 6u);
  EXPECT_EQ(firsts[4], 8u);  // after arc 0's two inner points
  EXPECT_EQ(point_on_half_arc(strip, lengths, firsts, 0, 0), 0u);
  EXPECT_EQ(point_on_half_arc(strip, lengths, firsts, 0, 1), 6u);
  EXPECT_EQ(point_on_half_arc(strip, lengths, firsts, 1, 1), 7u);
  EXPECT_EQ(point_on_half_arc(strip, lengths, firsts, 1, 3), 0u);
  EXPECT_EQ(point_on_half_arc(strip, lengths, firsts, 1, 0), 1u);
  // Length 0: position 0 is the first node either way.
  EXPECT_EQ(point_on_half_arc(strip, lengths, firsts, 12, 0), 1u);
  EXPECT_EQ(point_on_half_arc(strip, lengths, firsts, 13, 0), 1u);
  const Lattice lattice = build_lattice(strip, lengths);
  EXPECT_EQ(lattice.point_origins[7], (LatticeOrigin{1, {0, 2, 0}}));
  // Arcs 5 and 6, then the left square glued across its zero width, point by point.
  ASSERT_EQ(lattice.merges.size(), 2u + 4u);
  EXPECT_EQ(lattice.merges[1], (LatticeMerge{1, 4, 6, 1.0}));
  EXPECT_TRUE(lattice.quads.empty());  // the right square's sides 0 and 2 differ
}

// One rectangle: the bottom is arcs 0, 1, 2 through nodes 0, 1, 2, 3; then 3 → 4 up the
// right, 4 → 5 along the top, 5 → 0 down the left. Nodes 1 and 2 are singularities.
TMesh strip_with_middle_arc(std::int8_t first_index, std::int8_t second_index) {
  TMesh tmesh;
  for (int n = 0; n < 6; ++n) tmesh.nodes.push_back({});
  const std::array<std::uint32_t, 2> ends[6] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}};
  const double real[6] = {1.0, 0.1, 1.0, 1.0, 2.1, 1.0};
  for (std::uint32_t a = 0; a < 6; ++a) {
    TMeshArc arc;
    arc.nodes = ends[a];
    arc.length = real[a];
    arc.feature = arc.border = 1;
    tmesh.arcs.push_back(arc);
    tmesh.nodes[ends[a][0]].halves.push_back(2 * a);
    tmesh.nodes[ends[a][1]].halves.push_back(2 * a + 1);
  }
  tmesh.nodes[1].kind = tmesh.nodes[2].kind = NodeKind::Singularity;
  tmesh.nodes[1].index = first_index;
  tmesh.nodes[2].index = second_index;
  TMeshPatch patch;
  patch.boundary = {0, 2, 4, 6, 8, 10};
  patch.turns = {2, 2, 1, 1, 1, 1};
  patch.shape = PatchShape::Rectangle;
  patch.sides = patch_sides(patch, tmesh.arcs);
  tmesh.patches.push_back(patch);
  tmesh.surface_euler = 1;
  measure_tmesh(tmesh, 2.1);
  return tmesh;
}

TEST(Lattice, AZeroArcBetweenSingularitiesIsBlamed) {
  const std::vector<std::int64_t> lengths{1, 0, 1, 1, 2, 1};
  const LatticeCheck apart = check(strip_with_middle_arc(1, -1), lengths);
  EXPECT_EQ(apart.reopen, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(apart.unexplained, 0u);

  // Allowed to merge, +1 and −1 make a regular vertex and the topology holds.
  const TMesh tmesh = strip_with_middle_arc(1, -1);
  const Lattice lattice = build_lattice(tmesh, lengths);
  EXPECT_EQ(lattice_euler_characteristic(lattice), tmesh.layout_euler);
  EXPECT_EQ(check_lattice(lattice, tmesh, true), LatticeCheck{});

  // +1 and +1 make a valence 2: the path between them is blamed again.
  EXPECT_EQ(check(strip_with_middle_arc(1, 1), lengths, true).reopen,
            (std::vector<std::uint64_t>{1}));
}

TEST(Lattice, UnequalOppositeSidesAddNothing) {
  const TMesh strip = two_square_layout();
  const Lattice lattice = build_lattice(strip, std::vector<std::int64_t>{1, 2, 1, 3, 1, 1, 1});
  EXPECT_EQ(lattice.quads.size(), 1u);  // only the left square
  EXPECT_TRUE(lattice.merges.empty());
  EXPECT_EQ(lattice.point_origins.size(), 6u + 1u + 2u);  // no grid points on the right
}

TEST(Lattice, CollapsedFeatureSidesAreBlamedFirst) {
  const TMesh strip = two_square_layout();
  // Sides 0 and 2 of both squares are the vertical arcs 2, 5, 6; their sides 1 and 3 are
  // border walls.
  const Lattice lattice = build_lattice(strip, std::vector<std::int64_t>{1, 1, 0, 1, 1, 0, 0});
  EXPECT_EQ(lattice.collapsed_arcs.size(), 2u);
  EXPECT_TRUE(lattice.quads.empty());
  const LatticeCheck result = check_lattice(lattice, strip, false);
  for (const std::uint64_t arc : lattice.collapsed_arcs)
    EXPECT_TRUE(std::find(result.reopen.begin(), result.reopen.end(), arc) != result.reopen.end())
        << arc;
}

TEST(Lattice, ALoneVertexIsUnexplained) {
  TMesh strip = two_square_layout();
  strip.nodes.push_back({});
  strip.node_count = strip.nodes.size();
  const LatticeCheck result = check(strip, {1, 1, 1, 1, 1, 1, 1});
  EXPECT_TRUE(result.reopen.empty());
  EXPECT_EQ(result.unexplained, 1u);
}

// A quad met twice repeats all four of its directed sides: its four corners are blamed, once
// each, and nothing else is; with no merge to blame they are unexplained.
TEST(Lattice, RepeatedQuadSidesBlameTheirCorners) {
  const TMesh grid = grid_layout(3, 2);
  Lattice lattice = build_lattice(grid, std::vector<std::int64_t>(grid.arcs.size(), 2));
  ASSERT_EQ(check_lattice(lattice, grid, false), LatticeCheck{});
  for (const std::size_t q : {std::size_t{0}, std::size_t{13}}) {
    Lattice twice = lattice;
    twice.quads.push_back(twice.quads[q]);
    const LatticeCheck result = check_lattice(twice, grid, false);
    EXPECT_TRUE(result.reopen.empty());
    EXPECT_EQ(result.unexplained, 4u) << q;
  }
  // A side from a vertex to itself is at fault without repeating anything.
  Lattice folded = lattice;
  folded.quads.push_back(
      {folded.quads[5][0], folded.quads[5][0], folded.quads[5][1], folded.quads[5][2]});
  EXPECT_GT(check_lattice(folded, grid, false).unexplained, 0u);
}

TEST(Lattice, SingularityValences) {
  // The middle node of a 2 × 2 grid has four quads round it.
  struct Case {
    std::int8_t index;
    std::size_t halves;
    LatticeCheck expected;
  };
  const Case cases[] = {
      {0, 4, {}},           // regular
      {1, 4, {{}, 0, 1}},   // asks for 3, accepted by its four halves
      {-1, 4, {{}, 0, 1}},  // asks for 5
      {1, 3, {{}, 1, 0}},   // neither: no merge to blame
  };
  for (const Case& c : cases) {
    TMesh grid = grid_layout(2, 2);
    TMeshNode& middle = grid.nodes[4];
    middle.kind = NodeKind::Singularity;
    middle.index = c.index;
    middle.halves.resize(c.halves);
    EXPECT_EQ(check(grid, std::vector<std::int64_t>(grid.arcs.size(), 1)), c.expected)
        << int{c.index} << " " << c.halves;
  }
}

TEST(Lattice, ALineArcMarksItsPoints) {
  // A singularity glued onto a line's point by a zero arc: the merge is blamed.
  TMesh tmesh = strip_with_middle_arc(0, 1);
  tmesh.nodes[1].kind = NodeKind::Corner;
  tmesh.arcs[0].line = 1;
  const LatticeCheck result = check(tmesh, {1, 0, 1, 1, 2, 1});
  EXPECT_EQ(result.reopen, (std::vector<std::uint64_t>{1}));
}

}  // namespace
}  // namespace tessivar
