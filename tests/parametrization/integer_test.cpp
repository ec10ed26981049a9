#include "src/parametrization/integer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "src/crossfield/power.h"
#include "tests/support/map_fixtures.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

bool near_even(double x) { return std::abs(x / 2.0 - std::round(x / 2.0)) < 1e-6; }

TEST(IntegerParametrizer, AnswersTheStageInterfaceWithItsDefaults) {
  const IntegerParametrizer parametrizer;
  EXPECT_TRUE(static_cast<const Parametrizer&>(parametrizer).flag());
  const SolveParameters p = parametrizer.solve_parameters();
  EXPECT_EQ(p.penalty_factor, 1e4);
  EXPECT_EQ(p.residual_tolerance, 1e-9);
  EXPECT_EQ(p.iteration_limit, 400u);
  EXPECT_EQ(p.stall_limit, 12u);
  EXPECT_EQ(parametrizer.rounding_share, 0.25);
  EXPECT_EQ(parametrizer.rounding_reach, 0.2);
}

TEST(IntegerParametrizer, BatchSizes) {
  struct Row {
    const char* name;
    std::vector<double> distances;  // sorted
    std::size_t whole;
    std::size_t batch;
  };
  const std::vector<double> ten_near(10, 0.1);
  std::vector<double> one_near(10, 0.3);
  one_near[0] = 0.1;
  const std::vector<Row> rows = {
      {"ten open within reach: a quarter, rounded up", ten_near, 0, 3},
      {"only one within reach", one_near, 0, 1},
      {"none within reach still takes one", std::vector<double>(8, 0.4), 0, 1},
      {"all whole: all at once", std::vector<double>(5, 1e-7), 5, 5},
      {"whole ones go along", {0.0, 0.0, 0.0, 0.0, 0.1, 0.1, 0.1, 0.15, 0.3, 0.4}, 4, 6},
      {"a single open quantity", {0.45}, 0, 1},
      {"nothing left", {}, 0, 0},
  };
  for (const Row& row : rows) {
    std::size_t whole = 99;
    EXPECT_EQ(rounding_batch(row.distances, 0.25, 0.2, whole), row.batch) << row.name;
    EXPECT_EQ(whole, row.whole) << row.name;
  }
}

TEST(IntegerParametrizer, FailedBatchesShrink) {
  struct Row {
    const char* name;
    std::size_t first;
    std::size_t whole;
    std::vector<std::size_t> tried;
  };
  // Holding the whole ones one per rounding step would cost a round of failing batches each:
  // hundreds of them on a part whose hard edges lie closer than a grid step.
  const std::vector<Row> rows = {
      {"6 new after 4 whole: halves, the whole ones, the first", 10, 4, {10, 7, 5, 4, 1}},
      {"one whole: it is the first", 4, 1, {4, 2, 1}},
      {"none whole", 3, 0, {3, 1}},
      {"a single quantity", 1, 0, {1}},
  };
  for (const Row& row : rows) {
    std::vector<std::size_t> tried;
    for (std::size_t h = row.first; h > 0; h = shrunk_batch(h, row.whole)) tried.push_back(h);
    EXPECT_EQ(tried, row.tried) << row.name;
  }
}

TEST(IntegerParametrizer, QuantityDistanceRoundsHalvesAway) {
  const std::vector<double> values = {2.5, -2.5, 1.25};
  EXPECT_EQ(quantity_distance({{{0, 1.0}}}, values), 0.5);
  EXPECT_EQ(quantity_distance({{{1, 1.0}}}, values), 0.5);
  EXPECT_EQ(quantity_distance({{{0, 1.0}, {2, 1.0}}}, values), 0.25);
}

// A flat disc with a constant field has no quantity: the map is the pinned solve, doubled, and
// one unit spans one edge length.
TEST(IntegerParametrizer, FlatDiscIsThePinnedSolveDoubled) {
  const TriMesh mesh = testing::grid(4);
  const WorkSurface surface = testing::surface_with_lines(mesh, {}, false);
  const CrossField field = testing::constant_field(mesh, {1.0, 0.0, 0.0});
  const auto map = IntegerParametrizer{}.parametrize(surface, field, 0.5, 40);
  ASSERT_TRUE(map.has_value()) << map.error().message();
  EXPECT_EQ(map->report.whole_quantities, 0u);
  EXPECT_EQ(map->report.without_lines, 0);
  EXPECT_EQ(map->report.seam_edges, 0u);
  ASSERT_EQ(map->uv.size(), 3 * mesh.triangle_count());
  const std::size_t pinned = mesh.triangles[0][0];
  for (std::size_t c = 0; c < map->uv.size(); ++c) {
    const Vector3 d = mesh.positions[mesh.triangles[c / 3][c % 3]] - mesh.positions[pinned];
    EXPECT_NEAR(std::abs(map->uv[c][0]), std::abs(2.0 * d.x), 1e-4) << c;
    EXPECT_NEAR(std::abs(map->uv[c][1]), std::abs(2.0 * d.y), 1e-4) << c;
  }
}

// A closed surface with singular vertices: every quantity is made whole, so every singular
// vertex sits on even coordinates of the doubled map.
TEST(IntegerParametrizer, SingularVerticesLandOnEvenPoints) {
  const WorkSurface surface =
      testing::surface_with_lines(testing::uv_sphere(1.0, 12, 16), {}, false);
  const auto field = PowerFieldSolver{}.solve(surface, {});
  ASSERT_TRUE(field.has_value()) << field.error().message();
  const auto map = IntegerParametrizer{}.parametrize(surface, *field, 0.3, 40);
  ASSERT_TRUE(map.has_value()) << map.error().message();
  EXPECT_GT(map->report.whole_quantities, 0u);
  EXPECT_GT(map->report.seam_edges, 0u);
  EXPECT_LT(testing::largest_seam_gap(*map, surface.mesh), 1e-6);
  std::size_t singular_corners = 0;
  for (std::size_t c = 0; c < map->uv.size(); ++c) {
    if (field->indices[surface.mesh.triangles[c / 3][c % 3]] == 0) continue;
    ++singular_corners;
    EXPECT_TRUE(near_even(map->uv[c][0]) && near_even(map->uv[c][1]))
        << map->uv[c][0] << " " << map->uv[c][1];
  }
  EXPECT_GT(singular_corners, 0u);
}

TEST(IntegerParametrizer, BuildsAtTwiceTheEdgeLength) {
  const TriMesh mesh = testing::grid(2);
  const WorkSurface surface = testing::surface_with_lines(mesh, {}, false);
  const auto map = IntegerParametrizer{}.parametrize(
      surface, testing::constant_field(mesh, {1.0, 0.0, 0.0}), -1.5, 40);
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error().message(), "invalid parameters: edge length -3 is not positive");
}

// A penalty too weak for a solve to meet the rounding conditions (it still meets the seams):
// rounding cannot finish, and a surface without hard edges is not tried again.
TEST(IntegerParametrizer, ReportsQuantitiesThatCannotBeMadeWhole) {
  const WorkSurface surface =
      testing::surface_with_lines(testing::uv_sphere(1.0, 12, 16), {}, false);
  const auto field = PowerFieldSolver{}.solve(surface, {});
  ASSERT_TRUE(field.has_value()) << field.error().message();
  IntegerParametrizer weak;
  weak.penalty_factor = 1.0;
  const auto map = weak.parametrize(surface, *field, 0.3, 40);
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error().kind(), Error::NumericalFailure);
  EXPECT_TRUE(map.error().text().starts_with("no consistent whole number for one of the "))
      << map.error().message();
}

// With the hard edges held a weak penalty cannot meet their conditions; without them the disc
// has only its pins and no quantity, and its map is made, marked as made without lines.
TEST(IntegerParametrizer, TriesAgainWithoutHardEdges) {
  const TriMesh mesh = testing::grid(4);
  const CrossField field = testing::constant_field(mesh, {1.0, 0.2, 0.0});
  IntegerParametrizer weak;
  weak.penalty_factor = 1e-3;

  // The bottom row of border edges as hard edges.
  const WorkSurface lined =
      testing::surface_with_lines(mesh, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, false);
  const auto held = solve_integer_map(weak, lined, field, 40, true, 0.7);
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().kind(), Error::NumericalFailure);
  const auto map = weak.parametrize(lined, field, 0.7, 40);
  ASSERT_TRUE(map.has_value()) << map.error().message();
  EXPECT_EQ(map->report.without_lines, 1);
}

}  // namespace
}  // namespace tessivar
