#include "src/parametrization/seamless_map.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/map_fixtures.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

SeamlessMap map_with_uv(std::vector<std::array<double, 2>> uv) {
  SeamlessMap map;
  map.uv = std::move(uv);
  return map;
}

TEST(FindFlippedTriangles, ComparesWithTheMeanAbsoluteArea) {
  EXPECT_TRUE(find_flipped_triangles(map_with_uv({})).empty());
  EXPECT_TRUE(find_flipped_triangles(map_with_uv({{0, 0}, {1, 0}})).empty());
  EXPECT_TRUE(
      find_flipped_triangles(map_with_uv(std::vector<std::array<double, 2>>(6, {2, 3}))).empty());
  // Triangle 1 is turned over; triangle 2 is turned over by less than 1e-9 of the mean.
  const SeamlessMap map = map_with_uv(
      {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {0, 1}, {1, 0}, {0, 0}, {1, 0}, {1e-11, -1e-11}});
  EXPECT_EQ(find_flipped_triangles(map), (std::vector<std::uint64_t>{1}));
}

// Two triangles of a unit square; corner uv chosen per case for the diagonal (0, 2).
TEST(FindEdgesOffGridLines, JudgesEachSideOfTheListedEdges) {
  const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
  const WorkSurface surface = testing::surface_with_lines(mesh, {}, false);
  const struct {
    const char* name;
    std::array<double, 2> end;  // uv of vertex 2 on both sides, vertex 0 at (0, 0)
    bool off;
  } cases[] = {
      {"along u", {1.0, 0.0}, false},
      {"a thousandth off", {1.0, 0.001}, false},
      {"more than a thousandth off", {1.0, 0.0011}, true},
      {"both changes below 1e-6", {2e-7, 1e-7}, false},
      {"one point", {0.0, 0.0}, false},
      {"diagonal", {1.0, 1.0}, true},
  };
  for (const auto& c : cases) {
    SeamlessMap map = map_with_uv({{0, 0}, {1, 0}, c.end, {0, 0}, c.end, {0, 1}});
    const std::vector<VertexPair> edges{{2, 0}};
    EXPECT_EQ(find_edges_off_grid_lines(map, surface, edges).size(), c.off ? 1u : 0u) << c.name;
  }
  // Either side can put an edge off the grid; listed edges come back as given, in list
  // order, twice when listed twice; pairs that are not mesh edges never.
  SeamlessMap map = map_with_uv({{0, 0}, {1, 0}, {1, 0}, {0, 0}, {1, 1}, {0, 1}});
  const std::vector<VertexPair> edges{{2, 0}, {1, 3}, {0, 1}, {0, 2}, {7, 9}};
  EXPECT_EQ(find_edges_off_grid_lines(map, surface, edges),
            (std::vector<VertexPair>{{2, 0}, {0, 2}}));
  EXPECT_TRUE(find_edges_off_grid_lines(map, surface, {}).empty());
}

}  // namespace
}  // namespace tessivar
