/*
 * Checks the functions that turn mesh data into things to draw: edges into two-point polylines,
 * triangles into closed outlines, scalar values into iso-line ends, and small records into points
 * and paths. The inputs are tiny and built by hand, and most checks compare the whole returned
 * vector, so order and exact coordinates both count. An index past the end of its array is
 * expected to raise InvariantBroken instead of being skipped.
 */
#include "src/recorder/items.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessivar {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(RecordItemsTest, EdgeSegments) {
  const std::vector<Vector3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // The pair {2, 1} must come back as p[2], p[1]: the ends keep the order given and are not
  // sorted.
  const std::vector<VertexPair> edges = {{0, 1}, {2, 1}, {3, 0}};
  EXPECT_EQ(collect_edge_segments(edges, p),
            (std::vector<Polyline>{{p[0], p[1]}, {p[2], p[1]}, {p[3], p[0]}}));
  EXPECT_EQ(collect_hard_edge_segments(edges, p), collect_edge_segments(edges, p));
  EXPECT_EQ(collect_edge_segments_where(edges, p, [](const VertexPair& e) { return e[0] > e[1]; }),
            (std::vector<Polyline>{{p[2], p[1]}, {p[3], p[0]}}));

  // Four positions make 0 to 3 valid, so 4 is the first index out of range.
  const std::vector<VertexPair> dangling = {{0, 4}};
  EXPECT_THROW(collect_edge_segments(dangling, p), InvariantBroken);
}

TEST(RecordItemsTest, TriangleOutlines) {
  // Map areas: positive, zero, negative, NaN.
  const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                     {{0, 1, 2}, {1, 3, 2}, {0, 2, 1}, {2, 1, 3}}};
  // Map coordinates go by corner, not by vertex: triangle t reads entries 3t to 3t + 2.
  const std::vector<std::array<double, 2>> uv = {
      {0, 0}, {1, 0},    {0, 1},  // counter-clockwise
      {0, 0}, {1, 1},    {2, 2},  // collinear
      {0, 0}, {0, 1},    {1, 0},  // clockwise
      {0, 0}, {kNaN, 0}, {0, 1}   // not a number
  };
  const Polyline outline1 = {mesh.positions[1], mesh.positions[3], mesh.positions[2],
                             mesh.positions[1]};
  const Polyline outline2 = {mesh.positions[0], mesh.positions[2], mesh.positions[1],
                             mesh.positions[0]};
  // Triangle 3 must stay out although its area is not positive: a NaN area fails a test like area
  // <= 0 but would pass !(area > 0).
  EXPECT_EQ(collect_folded_triangle_outlines(0, 4, mesh, uv),
            (std::vector<Polyline>{outline1, outline2}));
  // The two numbers are a half-open range of triangles: 2 to 4 drops triangle 1, 2 to 2 is empty,
  // and an end of 5 passes the four triangles.
  EXPECT_EQ(collect_folded_triangle_outlines(2, 4, mesh, uv), (std::vector<Polyline>{outline2}));
  EXPECT_TRUE(collect_folded_triangle_outlines(2, 2, mesh, uv).empty());
  EXPECT_THROW(collect_folded_triangle_outlines(0, 5, mesh, uv), InvariantBroken);

  const std::vector<std::uint32_t> chosen = {2, 1};
  // The outlines follow the order of the chosen list, not the order of the mesh.
  EXPECT_EQ(collect_triangle_outlines(chosen, mesh), (std::vector<Polyline>{outline2, outline1}));
}

TEST(RecordItemsTest, IsoLineCrossings) {
  const std::array<Vector3, 3> p = {Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}};
  // For values -1, 1, 1 at level 0.5 the crossing lies (0.5 + 1) / (1 + 1) = 0.75 of the way along
  // both sides that leave corner 0. A side lying wholly on the level yields one point, p[1], not
  // both of its ends.
  const struct {
    const char* name;
    std::array<double, 3> values;
    double level;
    std::vector<Vector3> expected;
  } cases[] = {
      {"through a corner and the opposite side", {0, -1, 1}, 0, {p[0], {0.5, 0.5, 0}}},
      {"touching a corner only", {0, 1, 2}, 0, {p[0]}},
      {"a side along the level", {0, 0, 1}, 0, {p[1]}},
      {"across two sides", {-1, 1, 1}, 0.5, {{0.75, 0, 0}, {0, 0.75, 0}}},
      {"missing the triangle", {1, 2, 3}, 0, {}},
      {"flat at the level", {2, 2, 2}, 2, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(iso_line_crossings(p, c.values, c.level), c.expected) << c.name;
}

TEST(RecordItemsTest, LayoutBuildersReadTheirRecords) {
  // These types are local to the test, so the functions that read them have to be templates.
  struct Node {
    std::array<double, 3> at;
    std::uint8_t kind;
  };
  struct Arc {
    std::array<std::uint32_t, 2> nodes;
  };
  struct CutPath {
    std::vector<Vector3> points;
    std::uint8_t on_hard_edge;
    std::uint8_t on_border;
  };
  const std::vector<Node> nodes = {{{0, 0, 0}, 1}, {{2, 0, 0}, 0}, {{2, 4, 0}, 1}};
  EXPECT_EQ(collect_nodes_where(std::span<const Node>(nodes), std::uint8_t{1}),
            (std::vector<Vector3>{{0, 0, 0}, {2, 4, 0}}));
  const std::vector<Arc> arcs = {{{0, 1}}, {{1, 2}}};
  EXPECT_EQ(arc_midpoints(std::span<const Arc>(arcs), std::span<const Node>(nodes)),
            (std::vector<Vector3>{{1, 0, 0}, {2, 2, 0}}));
  const std::vector<Arc> broken = {{{0, 3}}};
  EXPECT_THROW(arc_midpoints(std::span<const Arc>(broken), std::span<const Node>(nodes)),
               InvariantBroken);

  const Vector3 a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0};
  const std::vector<CutPath> paths = {
      {{a, b}, 0, 0}, {{a}, 0, 0}, {{b, c, a}, 1, 0}, {{c, a}, 1, 1}};
  // The filter gets both flags of a path. The last path, with both set, passes neither of the two
  // filters.
  const auto cuts = [](bool hard, bool border) { return !hard && !border; };
  const auto hard_only = [](bool hard, bool border) { return hard && !border; };
  EXPECT_EQ(collect_cut_paths_where(std::span<const CutPath>(paths), cuts),
            (std::vector<Polyline>{{a, b}}));  // the one-point path is left out
  EXPECT_EQ(collect_cut_paths_where(std::span<const CutPath>(paths), hard_only),
            (std::vector<Polyline>{{b, c, a}}));
}

TEST(RecordItemsTest, VertexValuesAndLabels) {
  const std::vector<Vector3> p = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  // The entries run parallel to the positions: value 1 stands at places 1 and 4, and 2 at place 3.
  const std::vector<std::int8_t> indices = {0, 1, -1, 2, 1};
  EXPECT_EQ(collect_vertices_where(indices, p, [](std::int8_t i) { return i == 1; }),
            (std::vector<Vector3>{p[1], p[4]}));
  EXPECT_EQ(
      collect_vertices_where(indices, p, [](std::int8_t i) { return i != 0 && i != 1 && i != -1; }),
      (std::vector<Vector3>{p[3]}));

  // The last value is the largest a 32-bit unsigned integer holds; a signed conversion on the way
  // would print -1.
  const std::vector<std::uint32_t> lengths = {0, 7, 120, 4294967295u};
  EXPECT_EQ(length_labels(lengths), (std::vector<std::string>{"0", "7", "120", "4294967295"}));

  // The result is the larger absolute value of the two, so 1 and -2 give 2. A NaN loses to a
  // number, as with std::fmax, and remains only when both are NaN.
  const std::vector<double> k1 = {1, -3, kNaN, kNaN};
  const std::vector<double> k2 = {-2, 2, -5, kNaN};
  const std::vector<double> bends = vertex_bend_values(k1, k2);
  ASSERT_EQ(bends.size(), 4u);
  EXPECT_EQ(bends[0], 2);
  EXPECT_EQ(bends[1], 3);
  EXPECT_EQ(bends[2], 5);
  EXPECT_TRUE(std::isnan(bends[3]));
}

TEST(RecordItemsTest, SharpLineTurns) {
  const double pi = std::acos(-1.0);
  // One neighbour lies straight behind the vertex, the other at the given angle from straight
  // ahead, so 0 degrees is a line that does not turn.
  const auto bent = [pi](double degrees) {
    const double r = degrees * pi / 180;
    return std::vector<Vector3>{{0, 0, 0}, {-1, 0, 0}, {std::cos(r), std::sin(r), 0}};
  };
  const std::vector<std::uint32_t> both = {1, 2};
  EXPECT_TRUE(is_sharp_line_turn(0, both, bent(40)));
  EXPECT_FALSE(is_sharp_line_turn(0, both, bent(20)));
  EXPECT_FALSE(is_sharp_line_turn(0, both, bent(0)));

  const std::vector<Vector3> p = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 5, 0}};
  // Vertex 0 is on no line, 1 is passed straight through, 2 is an end and 3 joins three
  // neighbours. Only the last two are places; vertex 1 still counts as a line vertex.
  const std::vector<std::vector<std::uint32_t>> neighbours = {{}, {0, 2}, {1}, {0, 1, 2}};
  EXPECT_EQ(collect_line_places(neighbours, p), (std::vector<Vector3>{p[2], p[3]}));
  EXPECT_EQ(collect_line_vertices(neighbours, p), (std::vector<Vector3>{p[1], p[2], p[3]}));

  // A neighbour on top of the vertex gives a zero direction, which counts as a turn.
  const std::vector<Vector3> stacked = {p[0], p[0], p[2]};
  EXPECT_TRUE(is_sharp_line_turn(0, both, stacked));
  EXPECT_FALSE(is_sharp_line_turn(0, {}, p));
}

}  // namespace
}  // namespace tessivar
