#include "src/field/position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tessivar {
namespace {

const Vector3 kUp{0, 0, 1};
const Vector3 kX{1, 0, 0};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LatticeMatchTest, CommonLatticeNaNOriginsAndParallelNormals) {
  // The same lattice seen from two vertices: a common point at distance 0.
  const LatticeMatch same = match_lattice_positions({0.2, 0.1, 0}, kUp, kX, {0, 0, 0},
                                                    {1.1, 0.3, 0}, kUp, kX, {0, 0, 0}, 1.0, 1.0);
  EXPECT_EQ(same.squared_distance, 0.0);
  EXPECT_EQ(same.a0, same.b0);
  EXPECT_EQ(same.a1, same.b1);
  // Lattices half a step apart along x, seen from vertices a step apart.
  const LatticeMatch shifted = match_lattice_positions({0, 0, 0}, kUp, kX, {0, 0, 0}, {1, 0, 0},
                                                       kUp, kX, {1.5, 0, 0}, 1.0, 1.0);
  EXPECT_EQ(shifted, (LatticeMatch{0, 0, -1, 0, 0.25}));
  const LatticeMatch nan = match_lattice_positions({0, 0, 0}, kUp, kX, {kNaN, 0, 0}, {1, 0, 0}, kUp,
                                                   kX, {0, 0, 0}, 1.0, 1.0);
  EXPECT_EQ(nan, (LatticeMatch{0, 0, 0, 0, kInf}));
  for (const Vector3& n1 : {kUp, Vector3{0, 0, -1}}) {
    const Vector3 middle = tangent_middle_point({0, 0, 0}, kUp, {1, 0, 1}, n1);
    EXPECT_TRUE(is_finite(middle));
  }
  // Planes that meet: the middle point lies near both.
  const Vector3 corner =
      tangent_middle_point({0, 0, 1}, kUp, {1, 0, 0}, normalized({1, 0, 0.0001}));
  EXPECT_NEAR(corner.x, 1.0, 1e-3);
  EXPECT_NEAR(corner.z, 1.0, 1e-3);
}

HierarchyLevel flat_pair(Vector3 o0, Vector3 o1) {
  VertexLists lists{{0, 1, 2}, {1, 0}};
  HierarchyLevel level =
      HierarchyLevel::make({{0, 0, 0}, {1, 0, 0}}, {kUp, kUp}, {1, 1}, unit_adjacency(lists),
                           FieldConstraints::unconstrained(2));
  level.orientation = {kX, kX};
  level.position_field = {o0, o1};
  return level;
}

TEST(PositionSweepTest, AgreesWithTheNeighbourAndRoundsNextToTheVertex) {
  HierarchyLevel level = flat_pair({0.3, 0.2, 0}, {1.3, 0.2, 0});
  const std::uint32_t order[] = {0};
  position_sweep(level, 1, order, 1.0);
  // Vertex 0 takes its neighbour's lattice, then the point of it nearest to itself.
  EXPECT_NEAR(level.position_field[0].x, 0.3, 1e-15);
  EXPECT_NEAR(level.position_field[0].y, 0.2, 1e-15);
  level.position_field[1] = {0.75, 0.5, 0};
  position_sweep(level, 1, order, 1.0);
  EXPECT_NEAR(level.position_field[0].x, -0.25, 1e-15);
  EXPECT_NEAR(level.position_field[0].y, 0.5, 1e-15);
  // A neighbour's NaN origin makes the running origin NaN: the old one is kept.
  const Vector3 before = level.position_field[0];
  level.position_field[1] = {kNaN, 0, 0};
  position_sweep(level, 1, order, 1.0);
  EXPECT_EQ(level.position_field[0], before);
}

TEST(PositionSweepTest, ConstraintsPinAllButTheDirectionAlongTheCrease) {
  HierarchyLevel level = flat_pair({0.3, 0.2, 0}, {1.3, 0.2, 0});
  level.constraints.set(0, {.direction = kX,
                            .direction_weight = 1.0,
                            .position = {0.1, 0.45, 0},
                            .position_weight = 1.0});
  const std::uint32_t order[] = {0};
  position_sweep(level, 1, order, 1.0);
  // Across the crease the lattice passes through the point; along it the neighbour's phase
  // stays; then whole steps toward the vertex.
  EXPECT_NEAR(level.position_field[0].x, 0.3, 1e-15);
  EXPECT_NEAR(level.position_field[0].y, 0.45, 1e-15);
  // A point constraint alone pins both.
  level.constraints.set(0, {.position = {0.1, 0.45, 0}, .position_weight = 1.0});
  position_sweep(level, 1, order, 1.0);
  EXPECT_NEAR(level.position_field[0].x, 0.1, 1e-15);
  EXPECT_NEAR(level.position_field[0].y, 0.45, 1e-15);
}

}  // namespace
}  // namespace tessivar
