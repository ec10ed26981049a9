/*
 * Checks how triangle sides are paired across a mesh, which vertices count as neighbours, when a
 * work mesh is refused and which edges count as sharp. Small hand-numbered meshes pin exact
 * results, while a sphere, a cube and a loaded model test general properties. A corner stands for
 * the directed side from its vertex to the next one in its triangle, and triangle t owns corners
 * 3t to 3t + 2. The sharp-edge tests feed the pairing from opposite_corners into
 * edges_sharper_than, so both must come from the same mesh.
 */
#include "src/mesh/topology.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

using Numbers = std::vector<std::uint32_t>;
using Edges = std::vector<VertexPair>;
constexpr std::uint32_t kNone = kNoIndex;

// Copies the span so that EXPECT_EQ can compare and print it; std::span has no operator==.
Numbers as_vector(std::span<const std::uint32_t> list) { return {list.begin(), list.end()}; }

// The four corners of the unit square, always all present, so a test that names only some of them
// also covers unused vertices.
TriMesh quad_positions(std::vector<Triangle> triangles) {
  return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, std::move(triangles)};
}

TEST(TopologyTest, SingleTriangle) {
  const Topology t = Topology::build(quad_positions({{0, 1, 2}}));
  EXPECT_EQ(t.opposite, (Numbers{kNone, kNone, kNone}));
  EXPECT_EQ(t.repeated_edges, 0u);
  ASSERT_EQ(t.neighbours.size(), 4u);
  EXPECT_EQ(as_vector(t.neighbours[0]), (Numbers{1, 2}));
  EXPECT_EQ(as_vector(t.neighbours[1]), (Numbers{0, 2}));
  EXPECT_EQ(as_vector(t.neighbours[2]), (Numbers{0, 1}));
  EXPECT_TRUE(t.neighbours[3].empty());  // unused vertex
  // Unpaired sides and an unused vertex are no reason for refusal.
  EXPECT_TRUE(WorkMesh::build(quad_positions({{0, 1, 2}})).has_value());
}

TEST(TopologyTest, OppositeCornersAndRepeatedEdges) {
  const struct {
    const char* name;
    std::vector<Triangle> triangles;
    Numbers opposite;
    std::size_t repeated;
  } cases[] = {
      {"two neighbours", {{0, 1, 2}, {2, 1, 3}}, {kNone, 3, kNone, 1, kNone, kNone}, 0},
      {"same direction", {{0, 1, 2}, {1, 2, 3}}, {kNone, kNone, kNone, kNone, kNone, kNone}, 1},
      // Corners 1 and 4 both run 1 -> 2; corner 8 runs 2 -> 1 and takes the larger one.
      {"three on one edge",
       {{0, 1, 2}, {3, 1, 2}, {1, 3, 2}},
       {kNone, 8, kNone, 6, 8, 7, 3, 5, 4},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OppositeCorners o = opposite_corners(quad_positions(c.triangles));
    // In the last case the pairing is not mutual: corner 1 points to 8, but 8 points back to 4.
    EXPECT_EQ(o.opposite, c.opposite);
    EXPECT_EQ(o.repeated_edges, c.repeated);
  }
}

TEST(TopologyTest, ClosedSurfaceIsAnInvolutionAndATurnedTriangleCountsThree) {
  TriMesh m = testing::uv_sphere(1.0, 8, 10);
  const Topology t = Topology::build(m);
  EXPECT_EQ(t.repeated_edges, 0u);
  for (std::uint32_t c = 0; c < t.opposite.size(); ++c) {
    ASSERT_NE(t.opposite[c], kNone);
    EXPECT_EQ(t.opposite[t.opposite[c]], c);
    // The opposite side runs backwards, so it starts at the vertex where side c ends.
    EXPECT_EQ(m.corner_vertex(t.opposite[c]), m.corner_vertex(next_corner(c)));
  }
  // Neighbour lists are symmetric and ascending.
  for (std::uint32_t v = 0; v < t.neighbours.size(); ++v) {
    const auto list = t.neighbours[v];
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(list[i - 1], list[i]);
      }
      const auto back = t.neighbours[list[i]];
      EXPECT_TRUE(std::binary_search(back.begin(), back.end(), v));
    }
  }

  // Swapping two vertices reverses all three sides, so each now runs the same way as its
  // neighbour's side: three repeated edges.
  std::swap(m.triangles[5][1], m.triangles[5][2]);
  EXPECT_EQ(Topology::build(m).repeated_edges, 3u);
  const auto work = WorkMesh::build(m);
  ASSERT_FALSE(work.has_value());
  EXPECT_EQ(work.error().message(),
            "invalid mesh: work mesh has 3 non-manifold or inconsistently oriented edges");
}

TEST(TopologyTest, ARepeatedVertexIsItsOwnNeighbour) {
  // The sides are 0 -> 0, 0 -> 1 and 1 -> 0; the last two join the same pair, yet each vertex
  // lists the other once.
  const Topology t = Topology::build(quad_positions({{0, 0, 1}}));
  EXPECT_EQ(as_vector(t.neighbours[0]), (Numbers{0, 1}));
  EXPECT_EQ(as_vector(t.neighbours[1]), (Numbers{0}));
}

TEST(TopologyTest, WorkMeshRefusals) {
  const struct {
    const char* name;
    TriMesh mesh;
    const char* message;
  } cases[] = {
      {"no triangles", {{{0, 0, 0}}, {}}, "invalid mesh: work mesh has no triangles"},
      {"empty", {}, "invalid mesh: work mesh has no triangles"},
      {"same direction", quad_positions({{0, 1, 2}, {1, 2, 3}}),
       "invalid mesh: work mesh has 1 non-manifold or inconsistently oriented edges"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto work = WorkMesh::build(c.mesh);
    ASSERT_FALSE(work.has_value());
    EXPECT_EQ(work.error().kind(), Error::InvalidMesh);
    EXPECT_EQ(work.error().message(), c.message);
  }
  // Topology accepts the empty mesh that WorkMesh refuses.
  const Topology empty = Topology::build(TriMesh{});
  EXPECT_TRUE(empty.opposite.empty());
  EXPECT_EQ(empty.neighbours.size(), 0u);
}

TEST(TopologyTest, WorkMeshOfARealMesh) {
  const TriMesh m = testing::load_mesh("spot.obj");
  const auto work = WorkMesh::build(m);
  // The streamed message is evaluated only on failure, so error() is not called on a successful
  // result.
  ASSERT_TRUE(work.has_value()) << work.error().message();
  EXPECT_EQ(work->topology.opposite.size(), 3 * m.triangle_count());
  EXPECT_EQ(work->frames.normals.size(), m.triangle_count());
}

TEST(EdgesSharperThanTest, Cases) {
  const double degree = std::numbers::pi / 180;
  const TriMesh flat = quad_positions({{0, 1, 2}, {2, 1, 3}});
  const Numbers flat_opposite = opposite_corners(flat).opposite;
  // Folded along the shared edge 1-2 by lifting vertex 3.
  TriMesh folded = flat;
  // The second triangle's normal becomes (-1, -1, 1) / sqrt(3) against (0, 0, 1), an angle of
  // about 54.7 degrees: sharper than 30 but not than 60.
  folded.positions[3].z = 1.0;
  const Numbers folded_opposite = opposite_corners(folded).opposite;
  // Listed in corner order (0, 2, 4, 5), each in the direction its triangle runs it.
  const Edges borders{{0, 1}, {2, 0}, {1, 3}, {3, 2}};

  EXPECT_TRUE(edges_sharper_than(flat, flat_opposite, false, false, 0.0).empty());
  EXPECT_EQ(edges_sharper_than(flat, flat_opposite, false, true, 0.0), borders);
  EXPECT_TRUE(edges_sharper_than(flat, flat_opposite, true, false, 1 * degree).empty());
  EXPECT_TRUE(edges_sharper_than(flat, flat_opposite, true, false, 0.0).empty());  // dot is 1
  EXPECT_EQ(edges_sharper_than(folded, folded_opposite, true, false, 0.0), (Edges{{1, 2}}));
  EXPECT_EQ(edges_sharper_than(folded, folded_opposite, true, false, 30 * degree),
            (Edges{{1, 2}}));
  EXPECT_TRUE(edges_sharper_than(folded, folded_opposite, true, false, 60 * degree).empty());
  // Borders are reported whatever the angle, and the shared edge comes once, as its lower corner
  // runs it.
  EXPECT_EQ(edges_sharper_than(folded, folded_opposite, true, true, 30 * degree),
            (Edges{{0, 1}, {1, 2}, {2, 0}, {1, 3}, {3, 2}}));

  // A degenerate neighbour never makes an edge sharp.
  TriMesh degenerate = flat;
  degenerate.positions[3] = {0.5, 0.5, 0.0};  // on the shared edge
  EXPECT_TRUE(
      edges_sharper_than(degenerate, opposite_corners(degenerate).opposite, true, false, 0.0)
          .empty());
}

TEST(EdgesSharperThanTest, CubeEdges) {
  const TriMesh cube = testing::cube();
  const Numbers opposite = opposite_corners(cube).opposite;
  // The 12 triangles have 18 edges; the six face diagonals are flat and drop out. The cube is
  // closed, so asking for borders adds nothing.
  EXPECT_EQ(edges_sharper_than(cube, opposite, true, true, 45 * std::numbers::pi / 180).size(),
            12u);
  EXPECT_EQ(edges_sharper_than(cube, opposite, true, false, 0.0).size(), 12u);
}

}  // namespace
}  // namespace tessivar
