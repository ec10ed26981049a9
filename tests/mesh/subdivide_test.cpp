#include "src/mesh/subdivide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "src/mesh/topology.h"
#include "tests/support/cad_meshes.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kNoBound = std::numeric_limits<std::uint64_t>::max();

double area_of(const TriMesh& mesh) {
  double area = 0.0;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) area += norm(mesh.area_vector(t));
  return area;
}

// The fewest triangles with sides up to length that cover the mesh's area.
double fewest_triangles(const TriMesh& mesh, double length) {
  return area_of(mesh) / (std::sqrt(3.0) / 4.0 * length * length);
}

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

// The lengths of the edges sharper than 30 degrees, and of the border edges.
std::array<double, 2> crease_and_border_lengths(const TriMesh& mesh) {
  const OppositeCorners opposite = opposite_corners(mesh);
  std::array<double, 2> lengths{0.0, 0.0};
  for (const int borders : {0, 1}) {
    for (const auto& [a, b] :
         edges_sharper_than(mesh, opposite.opposite, !borders, borders, std::numbers::pi / 6)) {
      lengths[borders] += norm(mesh.positions[a] - mesh.positions[b]);
    }
  }
  return lengths;
}

// CAD exports cut flat and round faces into facets far narrower than the length. The pattern
// passes cut each such sliver into three of half its length, time after time, and pass any
// proportion to the area; the work mesh made instead holds a few triangles per triangle of the
// fewest that cover the area, besides the input's own. The surface, its creases and borders
// and the input vertices stay; no edge is left too long.
TEST(SubdivideLongEdgesTest, SliverMeshesRefineInProportionToTheirArea) {
  const struct {
    const char* name;
    TriMesh mesh;
    double length;
    bool flat;           // in the plane z = 0, facing +z
    double per_fewest;   // at most this many triangles per fewest, besides the input's
    double area_change;  // relative
    std::array<double, 2> crease_and_border_lengths;
  } cases[] = {
      {"square in 500 strips", testing::strip_square(500), 0.05, true, 3.0, 1e-12, {0, 4}},
      {"disc in 1000 sectors",
       testing::fan_disc(1000),
       0.09,
       true,
       3.0,
       1e-12,
       {0, 2000 * std::sin(std::numbers::pi / 1000)}},
      // Six of the cube's edges are cracks along T-junctions: borders.
      {"cube sides in 300 strips", testing::strip_cube(300), 0.12, false, 3.0, 1e-12, {6, 12}},
      // Round: flat to within a degree only across a few facets of the wall, whose chords
      // then cut inside it.
      {"tower of 940 facets",
       testing::faceted_tower(0, 0, 4.5, 40, 940),
       1.8,
       false,
       30.0,
       1e-4,
       {4 * 940 * 4.5 * std::sin(std::numbers::pi / 940), 0}},
  };
  for (const auto& c : cases) {
    const double fewest = fewest_triangles(c.mesh, c.length);
    const auto in_passes = std::max(4.0 * double(c.mesh.triangle_count()), 64.0 * fewest);
    // The passes alone would pass that bound; the sliver refinement stays well inside it.
    EXPECT_TRUE(
        subdivide_long_edges_within(c.mesh, c.length, std::uint64_t(in_passes)).has_value())
        << c.name;
    const std::optional<TriMesh> out = subdivide_long_edges_within(c.mesh, c.length, kNoBound);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_LE(double(out->triangle_count()),
              double(c.mesh.triangle_count()) + c.per_fewest * fewest)
        << c.name;
    EXPECT_LE(out->edge_length_stats().largest, c.length) << c.name;
    EXPECT_TRUE(
        std::equal(c.mesh.positions.begin(), c.mesh.positions.end(), out->positions.begin()))
        << c.name;
    EXPECT_EQ(opposite_corners(*out).repeated_edges, 0u) << c.name;
    EXPECT_NEAR(area_of(*out), area_of(c.mesh), c.area_change * area_of(c.mesh)) << c.name;
    if (c.flat) {
      // Nothing folds over.
      for (std::uint32_t t = 0; t < out->triangle_count(); ++t) {
        EXPECT_GT(out->area_vector(t).z, 0.0) << c.name;
      }
      for (const Vector3& p : out->positions) EXPECT_EQ(p.z, 0.0) << c.name;
    }
    const std::array<double, 2> lengths = crease_and_border_lengths(*out);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(lengths[k], c.crease_and_border_lengths[k], 1e-9) << c.name << " " << k;
    }
  }
}

// The tower's new vertices lie on its facets or within a flat angle's bulge of them, and the
// creases run round the rims only.
TEST(SubdivideLongEdgesTest, SliverRefinementKeepsARoundSurface) {
  const double radius = 4.5, height = 40.0;
  const TriMesh tower = testing::faceted_tower(0, 0, radius, height, 940);
  const TriMesh out = *subdivide_long_edges_within(tower, 1.8, kNoBound);
  const double inner = radius * std::cos(std::numbers::pi / 940);  // the facets' midlines
  for (const Vector3& p : out.positions) {
    const double r = std::hypot(p.x, p.y);
    if (p.z == 0.0 || p.z == height) {
      EXPECT_LE(r, radius * (1 + 1e-12));
    } else {
      EXPECT_LE(r, radius * (1 + 1e-12));
      EXPECT_GE(r, inner - 1e-3);
    }
  }
  for (const auto& [a, b] :
       edges_sharper_than(out, opposite_corners(out).opposite, true, false, std::numbers::pi / 6)) {
    EXPECT_TRUE(out.positions[a].z == out.positions[b].z &&
                (out.positions[a].z == 0.0 || out.positions[a].z == height));
  }
}

// Meshes the pattern passes keep in proportion are refined as before; so is a sliver mesh they
// do not, when an edge has three triangles. The sliver refinement is refused past its bound.
TEST(SubdivideLongEdgesTest, OnlySliverMeshesLeaveThePatternPasses) {
  const TriMesh sphere = testing::uv_sphere(2.0, 6, 8);
  const TriMesh passes = subdivide_long_edges(sphere, 0.3);
  const auto within = subdivide_long_edges_within(sphere, 0.3, kNoBound);
  ASSERT_TRUE(within.has_value());
  EXPECT_EQ(within->triangles, passes.triangles);
  EXPECT_EQ(within->positions, passes.positions);

  // Three slivers 4 long and 0.01 wide on one edge.
  const TriMesh fin{{{0, 0, 0}, {4, 0, 0}, {2, 0.01, 0}, {2, -0.01, 0}, {2, 0, 0.01}},
                    {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}};
  const auto fin_within = subdivide_long_edges_within(fin, 0.25, kNoBound);
  ASSERT_TRUE(fin_within.has_value());
  EXPECT_GT(fin_within->triangle_count(), 64 * fewest_triangles(fin, 0.25));
  EXPECT_EQ(fin_within->triangles, subdivide_long_edges(fin, 0.25).triangles);

  const TriMesh square = testing::strip_square(500);
  const std::uint64_t made = subdivide_long_edges_within(square, 0.05, kNoBound)->triangle_count();
  const auto at_bound = subdivide_long_edges_within(square, 0.05, made);
  ASSERT_TRUE(at_bound.has_value());
  EXPECT_EQ(at_bound->triangle_count(), made);
  EXPECT_FALSE(subdivide_long_edges_within(square, 0.05, made - 1).has_value());
}

}  // namespace
}  // namespace tessivar
