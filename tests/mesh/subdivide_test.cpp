#include "src/mesh/subdivide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/meshes.h"

namespace tessivar {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SubdivideLongEdgesTest, Patterns) {
  const double h = std::sqrt(1.5 * 1.5 - 1.25 * 1.25);  // sides 2.5, 1.5, 1.5
  const std::vector<Vector3> isoceles = {{0, 0, 0}, {2.5, 0, 0}, {1.25, h, 0}};
  const std::vector<Vector3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // Sides (a, b) and (b, c) long, (c, a) short; equal diagonals, then a longer a–mbc.
  const std::vector<Vector3> apex = {{-1, 0, 0}, {0, 3, 0}, {1, 0, 0}};
  const std::vector<Vector3> leaning = {{-1, 0, 0}, {0.2, 3, 0}, {1, 0, 0}};
  const std::vector<Vector3> equilateral = {{0, 0, 0}, {3, 0, 0}, {1.5, 1.5 * std::sqrt(3.0), 0}};
  const struct {
    const char* name;
    TriMesh mesh;
    double length;
    std::size_t vertices;
    std::vector<Triangle> triangles;  // empty: only the counts are checked
    std::size_t triangle_count;
  } cases[] = {
      {"no long edge", {square, {{0, 1, 2}, {0, 2, 3}}}, 2.0, 4, {{0, 1, 2}, {0, 2, 3}}, 2},
      {"one long edge first", {isoceles, {{0, 1, 2}}}, 2.0, 4, {{0, 3, 2}, {3, 1, 2}}, 2},
      {"one long edge second", {isoceles, {{2, 0, 1}}}, 2.0, 4, {{0, 3, 2}, {3, 1, 2}}, 2},
      {"one long edge third", {isoceles, {{1, 2, 0}}}, 2.0, 4, {{0, 3, 2}, {3, 1, 2}}, 2},
      {"an edge of exactly the length",
       {{{0, 0, 0}, {2, 0, 0}, {1, 1, 0}}, {{0, 1, 2}}},
       2.0,
       3,
       {{0, 1, 2}},
       1},
      {"shared long edge, one midpoint",
       {square, {{0, 1, 2}, {0, 2, 3}}},
       1.2,
       5,
       {{2, 4, 1}, {4, 0, 1}, {0, 4, 3}, {4, 2, 3}},
       4},
      {"two long edges, equal diagonals",
       {apex, {{0, 1, 2}}},
       2.5,
       5,
       {{4, 3, 1}, {2, 0, 4}, {0, 3, 4}},
       3},
      {"two long edges, rotated (midpoints made in the other order)",
       {apex, {{1, 2, 0}}},
       2.5,
       5,
       {{3, 4, 1}, {2, 0, 3}, {0, 4, 3}},
       3},
      {"two long edges, a–mbc longer",
       {leaning, {{0, 1, 2}}},
       2.5,
       5,
       {{4, 3, 1}, {2, 0, 3}, {2, 3, 4}},
       3},
      {"three long edges, two passes", {equilateral, {{0, 1, 2}}}, 1.0, 15, {}, 16},
      {"NaN length", {equilateral, {{0, 1, 2}}}, kNaN, 3, {{0, 1, 2}}, 1},
      {"infinite length",
       {equilateral, {{0, 1, 2}}},
       std::numeric_limits<double>::infinity(),
       3,
       {{0, 1, 2}},
       1},
  };
  for (const auto& c : cases) {
    const TriMesh out = subdivide_long_edges(c.mesh, c.length);
    EXPECT_EQ(out.vertex_count(), c.vertices) << c.name;
    EXPECT_EQ(out.triangle_count(), c.triangle_count) << c.name;
    if (!c.triangles.empty()) {
      EXPECT_EQ(out.triangles, c.triangles) << c.name;
    }
    for (std::size_t v = 0; v < c.mesh.vertex_count(); ++v) {
      EXPECT_EQ(out.positions[v], c.mesh.positions[v]) << c.name;
    }
  }
}

// Midpoints are numbered in the order (i, j), (j, k), (k, i).
TEST(SubdivideLongEdgesTest, ThreeLongEdgesPattern) {
  const TriMesh m{{{0, 0, 0}, {3, 0, 0}, {1.5, 2, 0}}, {{0, 1, 2}}};
  const TriMesh out = subdivide_long_edges(m, 2.0);
  ASSERT_EQ(out.vertex_count(), 6u);
  EXPECT_EQ(out.triangles, (std::vector<Triangle>{{0, 3, 5}, {3, 1, 4}, {5, 4, 2}, {3, 4, 5}}));
  EXPECT_EQ(out.positions[3], (Vector3{1.5, 0, 0}));
  EXPECT_EQ(out.positions[4], (Vector3{2.25, 1, 0}));
  EXPECT_EQ(out.positions[5], (Vector3{0.75, 1, 0}));
}

// On a larger mesh: no edge is left too long, the area and orientation stay, and shared edges
// share their midpoints (the surface stays closed).
TEST(SubdivideLongEdgesTest, RefinesAWholeSurface) {
  const TriMesh sphere = testing::uv_sphere(2.0, 6, 8);
  const double length = 0.3;
  const TriMesh out = subdivide_long_edges(sphere, length);
  EXPECT_GT(out.triangle_count(), 8 * sphere.triangle_count());
  EXPECT_LE(out.edge_length_stats().largest, length);
  double area_before = 0.0, area_after = 0.0;
  for (std::uint32_t t = 0; t < sphere.triangle_count(); ++t)
    area_before += norm(sphere.area_vector(t));
  for (std::uint32_t t = 0; t < out.triangle_count(); ++t) {
    area_after += norm(out.area_vector(t));
  }
  // Midpoint splits keep flat triangles flat: the area is unchanged.
  EXPECT_NEAR(area_after, area_before, 1e-9 * area_before);
  // Closed and consistently oriented: every directed edge has its reverse exactly once.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (const Triangle& t : out.triangles) {
    for (int k = 0; k < 3; ++k) edges.emplace_back(t[k], t[(k + 1) % 3]);
  }
  std::sort(edges.begin(), edges.end());
  for (const auto& [a, b] : edges) {
    EXPECT_TRUE(std::binary_search(edges.begin(), edges.end(), std::pair{b, a}));
  }
  EXPECT_EQ(std::adjacent_find(edges.begin(), edges.end()), edges.end());
}

TEST(SubdivideLongEdgesTest, RefusesLengthsThatAreNotPositive) {
  const TriMesh tet = testing::tetrahedron();
  EXPECT_THROW(subdivide_long_edges(tet, 0.0), InvariantBroken);
  EXPECT_THROW(subdivide_long_edges(tet, -1.0), InvariantBroken);
  const TriMesh missing{{{0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}}};
  EXPECT_THROW(subdivide_long_edges(missing, 1.0), InvariantBroken);
}

TEST(SubdivideLongEdgesTest, ABoundRefusesThePassThatWouldPassIt) {
  // Sides of 4 at a length of 0.6: three passes make 4, 16 and 64 triangles.
  const TriMesh triangle{{{0, 0, 0}, {4, 0, 0}, {2, 2 * std::sqrt(3.0), 0}}, {{0, 1, 2}}};
  const auto within = subdivide_long_edges_within(triangle, 0.6, 64);
  ASSERT_TRUE(within.has_value());
  EXPECT_EQ(within->triangle_count(), 64u);
  EXPECT_EQ(within->triangles, subdivide_long_edges(triangle, 0.6).triangles);
  EXPECT_FALSE(subdivide_long_edges_within(triangle, 0.6, 63).has_value());
  EXPECT_FALSE(subdivide_long_edges_within(triangle, 0.6, 3).has_value());
  // A sliver with one long side becomes two triangles.
  const TriMesh sliver{{{0, 0, 0}, {4, 0, 0}, {2, 0.01, 0}}, {{0, 1, 2}}};
  EXPECT_FALSE(subdivide_long_edges_within(sliver, 2.5, 1).has_value());
  const auto halves = subdivide_long_edges_within(sliver, 2.5, 2);
  ASSERT_TRUE(halves.has_value());
  EXPECT_EQ(halves->triangle_count(), 2u);
}

}  // namespace
}  // namespace tessivar
