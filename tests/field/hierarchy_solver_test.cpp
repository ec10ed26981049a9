/*
 * Runs the solver end to end on flat grids. Each returned angle belongs to the frame of its own
 * face, so the first test rebuilds the frames from the same surface and turns every angle into a
 * plane direction before comparing faces. The second test takes the error path, where solve
 * returns a message in place of a field.
 */
#include "src/field/hierarchy_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "src/mesh/topology.h"
#include "src/preprocess/work_surface.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

TEST(HierarchyFieldSolverTest, ParallelCrossesOnAFlatSquare) {
  const WorkSurface surface = build_work_surface(testing::grid(6), {}, std::nullopt);
  const HierarchyFieldSolver solver;
  const auto field = solver.solve(surface, {.alignment = 0.05, .seed = 4});
  ASSERT_TRUE(field.has_value()) << field.error().message();
  ASSERT_EQ(field->angles.size(), surface.mesh.triangle_count());
  // The crosses, turned out of their face frames into the plane, agree (mod a quarter turn).
  const auto work = WorkMesh::build(surface.mesh);
  ASSERT_TRUE(work.has_value());
  const auto direction = [&](std::size_t f) {
    const double a = field->angles[f];
    const Vector3 d = work->frames.x_axes[f] * std::cos(a) + work->frames.y_axes[f] * std::sin(a);
    return std::atan2(d.y, d.x);
  };
  for (std::size_t f = 0; f < field->angles.size(); ++f) {
    // A cross looks the same after a quarter turn, so the remainder folds the difference into plus
    // or minus 45 degrees: directions 91 degrees apart count as 1 degree apart.
    const double apart = std::remainder(direction(f) - direction(0), std::numbers::pi / 2);
    EXPECT_NEAR(apart, 0.0, 1e-3) << f;
  }
  for (const std::int8_t index : field->indices) EXPECT_EQ(index, 0);
  for (const std::int32_t jump : field->jumps) EXPECT_EQ(jump, 0);
  // One seed, one field.
  EXPECT_EQ(solver.solve(surface, {.alignment = 0.05, .seed = 4})->angles, field->angles);
}

TEST(HierarchyFieldSolverTest, RefusesWhatAWorkMeshRefuses) {
  WorkSurface surface = build_work_surface(testing::grid(2), {}, std::nullopt);
  // The repeated triangle runs along its three edges a second time in the same direction, which
  // gives the 3 in the message.
  surface.mesh.triangles.push_back(surface.mesh.triangles[0]);
  const auto field = HierarchyFieldSolver{}.solve(surface, {});
  ASSERT_FALSE(field.has_value());
  EXPECT_EQ(field.error().message(),
            "invalid mesh: work mesh has 3 non-manifold or inconsistently oriented edges");
}

}  // namespace
}  // namespace tessivar
