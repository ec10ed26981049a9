// Layouts of shared meshes through the opening stages, on small work meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "src/parametrization/integer.h"
#include "src/remesher/preamble.h"
#include "src/tmesh/construction.h"
#include "src/tmesh/layout_maker.h"
#include "tests/support/fields.h"
#include "tests/support/real_meshes.h"
#include "tests/support/tmesh_layouts.h"

namespace tessivar {
namespace {

// Runs the preamble on the named mesh, with default settings apart from the quad target, and hands
// back what it prepared. A failure throws instead of asserting, because gtest's ASSERT macros need
// a function that returns void; gtest reports the exception as a failure of the calling test.
PreambleResult opening(const std::string& name, std::uint64_t quads) {
  RemeshSettings settings = default_settings();
  settings.size_target = QuadCountTarget{quads};
  testing::ListRecorder recorder(false);
  RemeshTotals totals;
  StageClock::time_point clock = StageClock::now();
  auto result = run_stage_preamble(testing::load_mesh(name), settings,
                                   WorkMeshBudget{10.0, 2000, 2000}, std::nullopt, true, 0.0,
                                   AcuteCornerMode::CornersHeld, totals, clock, recorder);
  if (!result) throw std::runtime_error(result.error().message());
  // `*result` is an expression and not the name of a local variable, so without std::move the
  // return would not move implicitly.
  return std::move(*result);
}

// The figures that decide soundness, for the failure messages.
std::string measures(const TMesh& t) {
  // lost_traces holds the unfinished traces in slot 0 and the overlaps in slot 1. Folded triangles
  // are left out because they do not by themselves make a layout unsound.
  return "patches " + std::to_string(t.patch_count) + ", rectangles " +
         std::to_string(t.rectangle_count) + ", lost " + std::to_string(t.lost_traces[0]) + "/" +
         std::to_string(t.lost_traces[1]) + ", off grid " + std::to_string(t.walls_off_grid) +
         ", euler " + std::to_string(t.layout_euler) + "/" + std::to_string(t.surface_euler) +
         ", area excess " + std::to_string(t.area_excess) + ", side mismatch " +
         std::to_string(t.side_mismatch);
}

class RealLayout : public ::testing::TestWithParam<const char*> {};

TEST_P(RealLayout, TheLayoutMakerGivesTheSameSoundLayoutEveryRun) {
  const PreambleResult prepared = opening(GetParam(), 300);
  const TMeshLayoutMaker maker;
  const Result<Layout> first =
      maker.make(prepared.surface, prepared.cross_field, prepared.edge_length);
  ASSERT_TRUE(first) << first.error().message();
  const TMesh& tmesh = first->tmesh;
  expect_tmesh_invariants(tmesh);
  EXPECT_TRUE(layout_is_sound(tmesh)) << measures(tmesh);
  EXPECT_EQ(tmesh.uncut_triangles, 0u);
  EXPECT_GT(tmesh.rectangle_count, 1u);
  // A vertex is singular where its cross field index is not 0, and the layout must have as many
  // singularity nodes as there are such vertices. The cast brings std::count_if's signed result to
  // the type of the counter.
  EXPECT_EQ(tmesh.singularity_nodes,
            static_cast<std::uint64_t>(std::count_if(prepared.cross_field.indices.begin(),
                                                     prepared.cross_field.indices.end(),
                                                     [](std::int8_t i) { return i != 0; })));

  // The same maker gets the same inputs again, so state kept from the first call or an unstable
  // order of work would show up as a difference.
  const Result<Layout> second =
      maker.make(prepared.surface, prepared.cross_field, prepared.edge_length);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->tmesh, tmesh);
  EXPECT_EQ(second->map.lines_let_go, first->map.lines_let_go);
}

INSTANTIATE_TEST_SUITE_P(Meshes, RealLayout, ::testing::Values("spot.obj", "fandisk.obj"));

// Chains the stages by hand, with an integer-grid map in place of the layout maker's own. The
// parameterized tests run under the prefix Meshes/, so this plain test can share their suite name.
TEST(RealLayout, SpotOnAnIntegerGridMap) {
  const PreambleResult prepared = opening("spot.obj", 300);
  const IntegerParametrizer parametrizer;
  const Result<SeamlessMap> map =
      parametrizer.parametrize(prepared.surface, prepared.cross_field, prepared.edge_length, 40);
  ASSERT_TRUE(map) << map.error().message();
  const double budget = trace_budget(prepared.surface.mesh, prepared.edge_length, 20.0);
  const TMesh tmesh = build_tmesh(prepared.surface, prepared.cross_field, *map, budget);
  expect_tmesh_invariants(tmesh);
  EXPECT_EQ(tmesh.uncut_triangles, 0u);
  EXPECT_EQ(tmesh.surface_euler, 2);
  // Both builds use one map and one budget, so a difference could only come from build_tmesh
  // itself.
  EXPECT_EQ(build_tmesh(prepared.surface, prepared.cross_field, *map, budget), tmesh);
  // Where the integer-grid map folds, traces can be lost; the layout then says so.
  if (tmesh.folded_triangles == 0) {
    EXPECT_TRUE(layout_is_sound(tmesh)) << measures(tmesh);
  }
}

}  // namespace
}  // namespace tessivar
