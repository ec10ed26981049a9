/*
 * Checks the orientation solve on whole hierarchies, and its sweep, shuffle and singularity search
 * on inputs small enough to work out by hand. Each draw moves the generator's state by one fixed
 * constant, so the tests read the exact number of draws from the state. Where the position solve
 * is tested too, it runs on the same hierarchy and generator after the orientation solve, so the
 * two draw counts add up.
 */
#include "src/field/orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "src/field/position.h"
#include "src/geometry.h"
#include "src/mesh/topology.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;
const Vector3 kUp{0, 0, 1};

Hierarchy hierarchy_of(const TriMesh& mesh, FieldConstraints constraints) {
  const Topology topology = Topology::build(mesh);
  return Hierarchy::build(
      HierarchyLevel::make(mesh.positions, vertex_normals(mesh), vertex_areas(mesh),
                           unit_adjacency(topology.neighbours), std::move(constraints)));
}

// Expected draws of one solve: per_vertex for each vertex of each level, plus one less than the
// vertex count for shuffling that level. With per_vertex 1 and levels of 5, 3 and 1 vertices this
// is 5+4 + 3+2 + 1+0 = 15.
std::uint64_t draws_of(const Hierarchy& h, std::uint64_t per_vertex) {
  std::uint64_t draws = 0;
  for (const HierarchyLevel& level : h.levels) {
    draws += per_vertex * level.vertex_count();
    // The count is unsigned, so subtracting 1 from an empty level would wrap around.
    draws += level.vertex_count() > 1 ? level.vertex_count() - 1 : 0;
  }
  return draws;
}

TEST(OrientationFieldTest, ASeedGivesOneFieldAndTheDrawCountIsFixed) {
  const TriMesh sphere = testing::uv_sphere(1.0, 10, 20);
  Hierarchy a = hierarchy_of(sphere, FieldConstraints::unconstrained(sphere.vertex_count()));
  Hierarchy b = a;
  SplitMix64 ra{7}, rb{7};
  solve_orientation_field(a, 6, ra);
  solve_orientation_field(b, 6, rb);
  EXPECT_EQ(a.levels[0].orientation, b.levels[0].orientation);
  // Both sides wrap modulo 2^64, so the comparison stays exact however many draws were made.
  EXPECT_EQ(ra.state, 7 + draws_of(a, 1) * kGolden);
  for (std::size_t i = 0; i < sphere.vertex_count(); ++i) {
    EXPECT_NEAR(norm(a.levels[0].orientation[i]), 1.0, 1e-12);
    EXPECT_NEAR(dot(a.levels[0].orientation[i], a.levels[0].normals[i]), 0.0, 1e-12);
  }
  // With fewer levels, dropping the coarse ones below would show little.
  ASSERT_GT(a.levels.size(), 2u);
  solve_position_field(a, 6, ra, 0.3);
  // Dropping the coarse levels on the way down leaves the finest field and the stream alone.
  solve_position_field(b, 6, rb, 0.3, CoarseLevels::Drop);
  EXPECT_EQ(b.levels.size(), 1u);
  EXPECT_EQ(a.levels[0].position_field, b.levels[0].position_field);
  // Counted on a, which still has its levels; b is down to one and would give too small a number.
  EXPECT_EQ(ra.state, 7 + (draws_of(a, 1) + draws_of(a, 2)) * kGolden);
  EXPECT_EQ(rb.state, ra.state);
  // Copying a also gives b back the coarse levels it dropped, so only the seed differs in the next
  // solve.
  b = a;
  SplitMix64 other{8};
  solve_orientation_field(b, 6, other);
  EXPECT_NE(a.levels[0].orientation, b.levels[0].orientation);
}

TEST(OrientationFieldTest, SmoothOnAFlatGrid) {
  const TriMesh grid = testing::grid(8);
  Hierarchy h = hierarchy_of(grid, FieldConstraints::unconstrained(grid.vertex_count()));
  SplitMix64 random{1};
  solve_orientation_field(h, 6, random);
  // Every vertex's cross agrees with its neighbours' up to a small angle.
  const HierarchyLevel& finest = h.levels[0];
  for (std::uint32_t i = 0; i < finest.vertex_count(); ++i) {
    for (const std::uint32_t j : finest.adjacency[i]) {
      const QuarterTurnMatch m =
          match_quarter_turn(finest.orientation[i], kUp, finest.orientation[j], kUp);
      // The absolute value lets two opposite directions count as agreeing; the bound allows 0.1
      // radians between them.
      EXPECT_GT(std::abs(dot(m.x, m.y)), std::cos(0.1));
    }
  }
  EXPECT_TRUE(find_orientation_singularities(grid, finest.normals, finest.orientation).empty());
}

TEST(OrientationFieldTest, ConstrainedVerticesEndOnAQuarterTurnOfTheirConstraint) {
  // A crease along a bent row of the grid: its inner vertices get direction constraints.
  TriMesh grid = testing::grid(8);
  for (Vector3& p : grid.positions) p.z = 0.3 * std::sin(p.x);
  std::vector<VertexPair> crease;
  // A row holds 9 vertices, so row 4 starts at vertex 36 and the crease runs through 36, 37 and on
  // to 44.
  for (std::uint32_t x = 0; x < 8; ++x) crease.push_back({4 * 9 + x, 4 * 9 + x + 1});
  const std::vector<Vector3> normals = vertex_normals(grid);
  Hierarchy h = hierarchy_of(grid, FieldConstraints::from_creases(grid.positions, normals, crease));
  SplitMix64 random{3};
  solve_orientation_field(h, 6, random);
  const HierarchyLevel& finest = h.levels[0];
  int constrained = 0;
  for (std::uint32_t v = 0; v < finest.vertex_count(); ++v) {
    const VertexConstraint wish = finest.constraints.of(v);
    if (wish.direction_weight == 0.0) continue;
    ++constrained;
    const Vector3 m = finest.normals[v];
    const Vector3 c = wish.direction;
    // The orientation lies in the tangent plane, so the constraint is projected there before the
    // two are compared.
    const Vector3 along = normalized(c - m * dot(m, c));
    const double cosine = std::abs(dot(finest.orientation[v], along));
    // A cosine of 1 means along the constraint or against it, 0 means square to it; these are the
    // four quarter turns. Anything between, even 0.99, fails.
    EXPECT_TRUE(std::abs(cosine - 1.0) < 1e-12 || cosine < 1e-12) << v << " " << cosine;
  }
  // Nine crease vertices less the two ends.
  EXPECT_EQ(constrained, 7);
}

TEST(OrientationFieldTest, SweepsLeaveALoneVertexAndSmallLevelsDrawNoShuffle) {
  HierarchyLevel level = HierarchyLevel::make(
      {{0, 0, 0}}, {kUp}, {1.0}, unit_adjacency({{0, 0}, {}}), FieldConstraints::unconstrained(1));
  level.orientation[0] = {0.6, 0.8, 0};
  const std::uint32_t order[] = {0};
  orientation_sweep(level, 6, order);
  EXPECT_EQ(level.orientation[0], (Vector3{0.6, 0.8, 0}));
  SplitMix64 random{5};
  EXPECT_TRUE(shuffled_order(1, random).size() == 1 && random.state == 5);
  EXPECT_TRUE(shuffled_order(0, random).empty() && random.state == 5);
  EXPECT_EQ(shuffled_order(3, random).size(), 3u);
  // Three entries take two draws, and the two calls before added none.
  EXPECT_EQ(random.state, 5 + 2 * kGolden);
}

TEST(OrientationFieldTest, SingularitiesFollowTheSenseOfTheTurn) {
  TriMesh triangle;
  triangle.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  triangle.triangles = {{0, 1, 2}};
  const std::vector<Vector3> normals(3, kUp);
  const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
  // The crosses stand at 0, 30 and 60 degrees. Walking 0, 1, 2 turns by 30 twice, and the way back
  // from 60 to 0 is again +30 modulo 90, so the loop adds up to one quarter turn and the index is
  // 1.
  const std::vector<Vector3> turning{{1, 0, 0}, {c30, s30, 0}, {s30, c30, 0}};
  EXPECT_EQ(find_orientation_singularities(triangle, normals, turning),
            (std::vector<OrientationSingularity>{{0, 1}}));
  // The reversed winding walks the same crosses the other way: three steps of -30 degrees make the
  // index -1.
  triangle.triangles = {{0, 2, 1}};
  EXPECT_EQ(find_orientation_singularities(triangle, normals, turning),
            (std::vector<OrientationSingularity>{{0, -1}}));
  const std::vector<Vector3> agreeing(3, Vector3{1, 0, 0});
  EXPECT_TRUE(find_orientation_singularities(triangle, normals, agreeing).empty());
}

}  // namespace
}  // namespace tessivar
