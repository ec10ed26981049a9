/*
 * Checks the counting of singular vertices and the stages that the factory functions return. Casts
 * to the concrete classes show which stage each flag selects, and a solve on a sphere shows that
 * the plain solver gives a field with the right total index.
 */
#include "src/remesher/field_stages.h"

#include <gtest/gtest.h>

#include "src/field/hierarchy_solver.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

TEST(FieldStagesTest, CountsSingularVerticesByKind) {
  CrossField field;
  EXPECT_EQ(count_singular_vertices(field), (SingularCounts{0, 0, 0}));
  // Gives two of index 1, one of index -1 and three others (2, -2 and 5); zeros are not counted.
  field.indices = {0, 1, -1, 2, -2, 1, 0, 5};
  EXPECT_EQ(count_singular_vertices(field), (SingularCounts{2, 1, 3}));
}

TEST(FieldStagesTest, KeepSingularitiesCopiesAndCountsEveryNonzeroIndex) {
  CrossField field{{0.5}, {0, 1, -1}, {0, 2, -2, 1}};
  const Result<SingularityPlacement> kept =
      make_singularity_placer(false)->place(WorkSurface{}, field, PlacementInputs{});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->cross_field.angles, field.angles);
  EXPECT_EQ(kept->cross_field.jumps, field.jumps);
  EXPECT_EQ(kept->cross_field.indices, field.indices);
  EXPECT_EQ(kept->singular_before, 3u);
  EXPECT_EQ(kept->singular_after, 3u);
  EXPECT_EQ(kept->pairs_cancelled + kept->units_moved + kept->paths_tried, 0u);
  EXPECT_EQ(kept->energy_before, 0.0);
  EXPECT_EQ(kept->energy_after, 0.0);
}

TEST(FieldStagesTest, FactoriesMakeTheStagesOfTheOpeningChain) {
  const auto placer = make_singularity_placer(true);
  EXPECT_TRUE(placer->flag());
  EXPECT_FALSE(make_singularity_placer(false)->flag());
  const auto* angle = dynamic_cast<const AngleFieldPlacer*>(placer.get());
  ASSERT_NE(angle, nullptr);
  EXPECT_EQ(angle->max_trials, 2000u);
  EXPECT_NE(dynamic_cast<const PowerFieldSolver*>(make_cross_field_solver(false).get()), nullptr);
  const auto hierarchy = make_cross_field_solver(true);
  const auto* solver = dynamic_cast<const HierarchyFieldSolver*>(hierarchy.get());
  ASSERT_NE(solver, nullptr);
  EXPECT_EQ(solver->iterations(), 6u);

  const auto fx = testing::field_fixture(testing::uv_sphere(1.0, 8, 12));
  const Result<CrossField> field = make_cross_field_solver(false)->solve(fx->surface, {});
  ASSERT_TRUE(field.has_value());
  // Indices count quarter turns, so they must add up to four times the Euler characteristic: 4 × 2
  // = 8 on a sphere, whatever its tessellation.
  EXPECT_EQ(testing::index_sum(*field), 8);
}

}  // namespace
}  // namespace tessivar
