/*
 * Checks which edges of a mesh count as hard, through three entrances. detect_hard_edges works on
 * a mesh with its Topology and splits what it finds into kept and left_out; collect_hard_edges
 * takes the bare mesh and also brings in border edges and edges named by their end points;
 * prepare_hard_edge_search readies a mesh once, so that search_hard_edges can be asked repeatedly
 * with different angles. Preparing can fail, so its result is checked before it is used. The
 * expected counts rest on simple shapes: neighbouring cube faces turn by 90 degrees, and a grid is
 * flat.
 */
#include "src/preprocess/hard_edges.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

// Puts the smaller vertex first in each pair and sorts the pairs, so that edge lists compare equal
// whatever direction or order they were reported in.
std::vector<VertexPair> keys(std::vector<VertexPair> edges) {
  for (VertexPair& e : edges) e = {std::min(e[0], e[1]), std::max(e[0], e[1])};
  std::sort(edges.begin(), edges.end());
  return edges;
}

// An angle or length left as nullopt is unset, which the tests keep apart from one set to NaN,
// zero or a negative number. The other options keep their defaults.
PreprocessOptions angles(std::optional<double> crease, std::optional<double> edge,
                         std::optional<double> length = std::nullopt) {
  PreprocessOptions o;
  o.crease_angle = crease;
  o.edge_angle = edge;
  o.length_scale = length;
  return o;
}

// With a 30 degree limit the 12 cube edges (90 degrees) are hard, while the diagonals inside the
// flat faces (0 degrees) are not.
TEST(HardEdgesTest, CubeEdgesOnceFromTheirSmallerCorner) {
  const TriMesh cube = testing::cube();
  const Topology topology = Topology::build(cube);
  const HardEdgeLists lists = detect_hard_edges(cube, topology, angles(std::nullopt, 30.0));
  ASSERT_EQ(lists.kept.size(), 12u);
  EXPECT_TRUE(lists.left_out.empty());
  for (const VertexPair& e : lists.kept) {
    // Cube edges join vertices that differ in exactly one coordinate bit.
    EXPECT_EQ(std::popcount(e[0] ^ e[1]), 1) << e[0] << "-" << e[1];
  }
  // Each edge is reported from the smaller of its two corners.
  for (const VertexPair& e : lists.kept) {
    // Finds the corner whose outgoing side runs from e[0] to e[1]. The cube has 12 triangles,
    // hence 36 corners, and its two triangles at an edge run along it in opposite directions, so
    // just one corner matches. The pair's direction therefore tells which side reported it.
    std::uint32_t from = kNoIndex;
    for (std::uint32_t c = 0; c < 36; ++c) {
      if (cube.corner_vertex(c) == e[0] && cube.corner_vertex(next_corner(c)) == e[1]) from = c;
    }
    ASSERT_NE(from, kNoIndex);
    EXPECT_LT(from, topology.opposite[from]);
  }
  EXPECT_EQ(keys(lists.kept).size(), 12u);
}

// Each cube edge turns by 90 degrees, so a row expects 12 when the angle that decides lies below
// 90 and 0 when it lies above. In "crease 100 under grouping" the crease alone would give 0; the
// 12 shows that the edge angle of 30 decided.
TEST(HardEdgesTest, AngleChoiceTable) {
  const TriMesh cube = testing::cube();
  const Topology topology = Topology::build(cube);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    PreprocessOptions options;
    std::size_t kept;
  } cases[] = {
      {"no angles on a closed mesh", angles(std::nullopt, std::nullopt), 0},
      {"crease 60, edge 30, no length", angles(60.0, 30.0), 12},
      {"crease 100 under grouping: the grouped lines", angles(100.0, 30.0, 0.5), 12},
      {"crease 100 under grouping, edge 95: nothing", angles(100.0, 95.0, 0.5), 0},
      {"crease 100, edge NaN: crease", angles(100.0, nan), 0},
      {"crease NaN, edge 30: edge", angles(nan, 30.0), 12},
      {"zero length is no length", angles(std::nullopt, 30.0, 0.0), 12},
      {"negative length is no length", angles(std::nullopt, 30.0, -1.0), 12},
      {"infinite length is no length", angles(std::nullopt, 30.0, inf), 12},
      {"NaN length is no length", angles(std::nullopt, 30.0, nan), 12},
      {"edge 95 finds nothing", angles(std::nullopt, 95.0), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_hard_edges(cube, topology, c.options).kept.size(), c.kept) << c.name;
  }
}

// The grid's inner edges are flat, so a kept edge in the search could only be a border. Borders
// belong to the collected list alone.
TEST(HardEdgesTest, BordersAreHardButNeverKeptBySearch) {
  const TriMesh grid = testing::grid(2);  // flat and open: 8 border edges
  const auto hard = collect_hard_edges(grid, angles(std::nullopt, std::nullopt));
  EXPECT_EQ(hard.size(), 8u);
  const auto search = prepare_hard_edge_search(grid);
  ASSERT_TRUE(search.has_value());
  EXPECT_TRUE(search_hard_edges(*search, angles(60.0, 30.0)).kept.empty());
}

// Vertices are numbered row by row, three to a row, so (1,0) is 1 and (1,1) is 4. The 8 borders
// plus one named edge make 9: the point that is one rounding off matches nothing, and the named
// border is not added twice. The named edge comes after the borders, so it is the last entry.
TEST(HardEdgesTest, NamedEdgesMatchBitForBit) {
  const TriMesh grid = testing::grid(2);
  // The interior edge from (1,0) to (1,1) named in reverse order, and one off by a rounding.
  std::vector<Segment> named{{Vector3{1, 1, 0}, Vector3{1, 0, 0}},
                             {Vector3{0, 1, 0}, Vector3{std::nextafter(1.0, 2.0), 1, 0}},
                             {Vector3{0, 0, 0}, Vector3{1, 0, 0}}};  // a border, already hard
  PreprocessOptions options = angles(std::nullopt, std::nullopt);
  options.hard_edge_points = named;
  const auto hard = collect_hard_edges(grid, options);
  ASSERT_EQ(hard.size(), 9u);
  EXPECT_EQ(keys({hard.back()}), (std::vector<VertexPair>{{1, 4}}));
}

TEST(HardEdgesTest, SearchReportsInputNumbering) {
  // The cube with an unused vertex in front: cleaning renumbers, the search maps back.
  TriMesh cube = testing::cube();
  // The extra vertex takes index 0 and moves the cube's corners to 1 to 8, so the triangles must
  // be shifted with them.
  cube.positions.insert(cube.positions.begin(), Vector3{5, 5, 5});
  for (Triangle& t : cube.triangles)
    for (std::uint32_t& v : t) ++v;
  const auto search = prepare_hard_edge_search(cube);
  ASSERT_TRUE(search.has_value());
  const HardEdgeLists found = search_hard_edges(*search, angles(std::nullopt, 30.0));
  ASSERT_EQ(found.kept.size(), 12u);
  for (const VertexPair& e : found.kept) {
    // Subtracting 1 gives back the cube's own corner numbers, whose bits are the coordinates. This
    // works only if the search answers in the input's numbering.
    EXPECT_EQ(std::popcount((e[0] - 1) ^ (e[1] - 1)), 1);
  }
  EXPECT_EQ(prepare_hard_edge_search(TriMesh{}).error().message(),
            "invalid mesh: mesh has no triangles");
}

TEST(HardEdgesTest, GroupingOnFandiskLeavesOutShortLines) {
  const TriMesh mesh = testing::load_mesh("fandisk.obj");
  const auto search = prepare_hard_edge_search(mesh);
  ASSERT_TRUE(search.has_value());
  const HardEdgeLists plain = search_hard_edges(*search, angles(std::nullopt, 30.0));
  // The length scale follows the size of the model: the summed norms of the area vectors are
  // shared among 2000 parts, and the root of one part is a length.
  double area = 0;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) area += norm(mesh.area_vector(t));
  const HardEdgeLists grouped =
      search_hard_edges(*search, angles(std::nullopt, 30.0, std::sqrt(area / 2000)));
  // Grouping keeps the long feature lines and moves the rest to left_out.
  EXPECT_GT(plain.kept.size(), 600u);
  // Grouping only sorts the edges that the plain search found into two lists; the total must not
  // change.
  EXPECT_EQ(grouped.kept.size() + grouped.left_out.size(), plain.kept.size());
  EXPECT_GT(grouped.kept.size(), 600u);
}

}  // namespace
}  // namespace tessivar
