#include "src/metrics/edge_census.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "src/error.h"
#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

using Faces = std::vector<std::vector<std::uint32_t>>;

PolyMesh faces_only(std::uint32_t vertex_count, Faces faces) {
  PolyMesh mesh;
  mesh.positions.assign(vertex_count, Vector3{});
  mesh.faces = std::move(faces);
  return mesh;
}

// An n × m grid closed in both directions; quad (i, j) is face j n + i.
PolyMesh quad_torus(std::uint32_t n, std::uint32_t m) {
  const auto at = [&](std::uint32_t i, std::uint32_t j) { return (j % m) * n + i % n; };
  Faces faces;
  for (std::uint32_t j = 0; j < m; ++j)
    for (std::uint32_t i = 0; i < n; ++i)
      faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  return faces_only(n * m, std::move(faces));
}

// A tube n quads round and m high whose seam is glued one row up: the rows wind round it as one
// helix. Quad (i, j) is face j n + i.
PolyMesh helix_tube(std::uint32_t n, std::uint32_t m) {
  const auto at = [&](std::uint32_t i, std::uint32_t j) {
    return i == n ? (j + 1) * n : j * n + i;
  };
  Faces faces;
  for (std::uint32_t j = 0; j < m; ++j)
    for (std::uint32_t i = 0; i < n; ++i)
      faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  return faces_only((m + 2) * n, std::move(faces));
}

// A strip n quads long and 2 high whose far end is folded onto itself: (n, 2) is (n, 0), so the
// column lines near the fold come back beside themselves running the other way. Quad (i, j) is
// face j n + i.
PolyMesh folded_strip(std::uint32_t n) {
  const auto at = [&](std::uint32_t i, std::uint32_t j) {
    return i == n && j == 2 ? n : j * (n + 1) + i;
  };
  Faces faces;
  for (std::uint32_t j = 0; j < 2; ++j)
    for (std::uint32_t i = 0; i < n; ++i)
      faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  return faces_only(3 * (n + 1), std::move(faces));
}

double spiral_share(const PolyMesh& mesh) {
  return poly_mesh_statistics(poly_edge_census(mesh), mesh);
}

TEST(EdgeCensusTest, SingleQuad) {
  const PolyMesh quad = faces_only(4, {{0, 1, 2, 3}});
  const PolyEdgeCensus census = poly_edge_census(quad);
  EXPECT_EQ(census.head, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(census.next, (std::vector<std::uint32_t>{1, 2, 3, 0}));
  EXPECT_EQ(census.twin, std::vector<std::uint32_t>(4, kNoIndex));
  EXPECT_EQ(census.valence, std::vector<std::uint32_t>(4, 2));
  EXPECT_EQ(census.border, std::vector<std::uint8_t>(4, 1));
  EXPECT_EQ(census.broken_fan, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(census.orientation_faults, 0u);
  EXPECT_TRUE(trace_edge_loops(census, quad).lengths.empty());
  EXPECT_EQ(poly_mesh_statistics(census, quad), 0.0);
}

TEST(EdgeCensusTest, CubeEdgesAreTwelveSpiralLoops) {
  const PolyMesh cube = testing::quad_cube();
  const PolyEdgeCensus census = poly_edge_census(cube);
  EXPECT_EQ(census.valence, std::vector<std::uint32_t>(8, 3));
  EXPECT_EQ(census.border, std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(census.broken_fan, std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(census.edge_uses.size(), 12u);
  for (const auto& [key, uses] : census.edge_uses) EXPECT_EQ(uses, 2u);
  for (const std::uint32_t t : census.twin) EXPECT_NE(t, kNoIndex);

  const EdgeLoops loops = trace_edge_loops(census, cube);
  EXPECT_EQ(loops.lengths, std::vector<std::uint64_t>(12, 1));
  EXPECT_EQ(loops.spiral, std::vector<std::uint8_t>(12, 1));
  EXPECT_EQ(poly_mesh_statistics(census, cube), 1.0);
}

TEST(EdgeCensusTest, TorusRingsAreClosedLoopsWithoutSpirals) {
  const std::uint32_t n = 5;
  const std::uint32_t m = 7;
  const PolyMesh torus = quad_torus(n, m);
  const PolyEdgeCensus census = poly_edge_census(torus);
  EXPECT_EQ(census.valence, std::vector<std::uint32_t>(n * m, 4));
  const EdgeLoops loops = trace_edge_loops(census, torus);
  ASSERT_EQ(loops.lengths.size(), n + m);
  std::vector<std::uint64_t> sorted = loops.lengths;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::uint64_t>{5, 5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 7}));
  EXPECT_EQ(poly_mesh_statistics(census, torus), 0.0);
  // Every edge of a ring runs its way once: half the half-edges are forward.
  std::uint64_t forward = 0;
  for (const std::uint8_t f : loops.forward) forward += f;
  EXPECT_EQ(forward, 2u * n * m);

  // Four quads round: every ring along the tube meets itself after four sideways steps.
  EXPECT_EQ(spiral_share(quad_torus(4, 6)), 0.5);
}

TEST(EdgeCensusTest, HelixIsASpiralAndALoopBackTheOtherWayIsNot) {
  const std::uint32_t n = 6;
  const PolyMesh tube = helix_tube(n, 6);
  const PolyEdgeCensus census = poly_edge_census(tube);
  ASSERT_EQ(census.orientation_faults, 0u);
  const EdgeLoops loops = trace_edge_loops(census, tube);
  const std::uint32_t row = 4 * (3 * n + 2);         // bottom side of quad (2, 3)
  const std::uint32_t column = 4 * (3 * n + 2) + 3;  // left side of quad (2, 3)
  ASSERT_NE(loops.loop[row], kNoIndex);
  ASSERT_NE(loops.loop[column], kNoIndex);
  EXPECT_EQ(loops.loop[row], loops.loop[4 * (4 * n + 2)]);  // the next row round: one helix
  EXPECT_EQ(loops.spiral[loops.loop[row]], 1);
  EXPECT_EQ(loops.spiral[loops.loop[column]], 0);
  const double share = poly_mesh_statistics(census, tube);
  EXPECT_GT(share, 0.0);
  EXPECT_LT(share, 1.0);

  const std::uint32_t length = 5;
  const PolyMesh strip = folded_strip(length);
  const PolyEdgeCensus strip_census = poly_edge_census(strip);
  ASSERT_EQ(strip_census.orientation_faults, 0u);
  const EdgeLoops strip_loops = trace_edge_loops(strip_census, strip);
  const std::uint32_t lower = 4 * (length - 2) + 3;           // left side of quad (n - 2, 0)
  const std::uint32_t upper = 4 * (length + length - 2) + 3;  // left side of quad (n - 2, 1)
  ASSERT_NE(strip_loops.loop[lower], kNoIndex);
  EXPECT_EQ(strip_loops.loop[lower], strip_loops.loop[upper]);
  EXPECT_EQ(spiral_share(strip), 0.0);
}

TEST(EdgeCensusTest, TriangleMasksItsVerticesAndLoopsEndThere) {
  PolyMesh grid = testing::quad_grid(4);
  // Quad (2, 2) becomes two triangles.
  const auto at = [](std::uint32_t i, std::uint32_t j) { return j * 5 + i; };
  grid.faces[2 * 4 + 2] = {at(2, 2), at(3, 2), at(3, 3)};
  grid.faces.push_back({at(2, 2), at(3, 3), at(2, 3)});
  const PolyEdgeCensus census = poly_edge_census(grid);
  const EdgeLoops loops = trace_edge_loops(census, grid);
  const std::uint32_t first = 4 * (2 * 4 + 0);  // bottom side of quad (0, 2), on the row j = 2
  ASSERT_NE(loops.loop[first], kNoIndex);
  EXPECT_EQ(loops.lengths[loops.loop[first]], 2u);
  const std::uint32_t beside = 4 * (1 * 4 + 2) + 2;  // top side of quad (2, 1): under a triangle
  EXPECT_EQ(loops.loop[beside], kNoIndex);
}

TEST(EdgeCensusTest, FaultsOfConnectivity) {
  // Two quads using the edge 0 -> 1 the same way.
  const PolyEdgeCensus same_way = poly_edge_census(faces_only(6, {{0, 1, 2, 3}, {0, 1, 4, 5}}));
  EXPECT_EQ(same_way.orientation_faults, 1u);

  // A side used by three faces.
  const PolyEdgeCensus thrice =
      poly_edge_census(faces_only(8, {{0, 1, 2, 3}, {1, 0, 4, 5}, {0, 1, 6, 7}}));
  EXPECT_EQ(thrice.orientation_faults, 0u);
  EXPECT_EQ(edge_use_count(thrice.edge_uses, edge_key(0, 1)), 3u);

  // Two closed cubes that share their corner 7: two fans round one inner vertex.
  PolyMesh bow_tie = testing::quad_cube();
  const PolyMesh second = testing::quad_cube();
  const auto shift = [](std::uint32_t v) { return v == 0 ? 7u : v + 7; };
  for (const auto& face : second.faces) {
    bow_tie.faces.push_back({shift(face[0]), shift(face[1]), shift(face[2]), shift(face[3])});
  }
  bow_tie.positions.resize(15);
  const PolyEdgeCensus fans = poly_edge_census(bow_tie);
  std::vector<std::uint8_t> expected(15, 0);
  expected[7] = 1;
  EXPECT_EQ(fans.broken_fan, expected);
  EXPECT_EQ(fans.border, std::vector<std::uint8_t>(15, 0));
  EXPECT_EQ(fans.valence[7], 6u);
  const std::vector<std::uint8_t> no_mask(15, 0);
  for (std::uint32_t h = 0; h < fans.head.size(); ++h) {
    if (fans.head[fans.next[h]] == 7) {
      EXPECT_EQ(straight_continuation(fans, h, no_mask), kNoIndex);
    }
  }
}

TEST(EdgeCensusTest, MissingVertexIsABrokenInvariant) {
  EXPECT_THROW(poly_edge_census(faces_only(3, {{0, 1, 2, 3}})), InvariantBroken);
}

}  // namespace
}  // namespace tessivar
