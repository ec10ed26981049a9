#include "src/remesher/hard_edge_finders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/remesher/method.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

RemeshSettings with(MethodKind method, std::optional<double> crease_angle,
                    std::optional<double> edge_angle) {
  RemeshSettings s = default_settings();
  s.method = method;
  s.crease_angle = crease_angle;
  s.edge_angle = edge_angle;
  return s;
}

std::size_t kept_count(const TriMesh& mesh, const RemeshSettings& settings) {
  HardEdgeFinderState state;
  const auto found = find_hard_edges(mesh, state, {}, settings);
  EXPECT_TRUE(found.has_value()) << found.error().message();
  return found ? found->kept.size() : 0;
}

TEST(HardEdgeFindersTest, EachMethodReadsItsOwnAngles) {
  // The cube's twelve edges fold by 90 degrees.
  const TriMesh cube = testing::cube();
  const struct {
    MethodKind method;
    std::optional<double> crease, edge;
    std::size_t kept;
  } cases[] = {
      // The instant-meshes finder reads only the crease angle.
      {MethodKind::InstantMeshes, std::nullopt, 30.0, 0},
      {MethodKind::InstantMeshes, 60.0, 30.0, 12},
      {MethodKind::InstantMeshes, 100.0, 30.0, 0},
      // The others group the edges sharper than the edge angle into lines as well.
      {MethodKind::IntegerGrid, std::nullopt, 30.0, 12},
      {MethodKind::IntegerGrid, std::nullopt, 120.0, 0},
      {MethodKind::IntegerGrid, 60.0, std::nullopt, 12},
      {MethodKind::Triangles, std::nullopt, 30.0, 12},
      {MethodKind::Triangles, std::nullopt, 120.0, 0},
      {MethodKind::Triangles, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept_count(cube, with(c.method, c.crease, c.edge)), c.kept)
        << static_cast<int>(c.method) << " " << c.crease.value_or(-1) << " " << c.edge.value_or(-1);
  }
}

TEST(HardEdgeFindersTest, OnePreparationServesEveryAngle) {
  const TriMesh cube = testing::cube();
  HardEdgeFinderState state;
  const auto sharp = find_hard_edges(cube, state, {}, with(MethodKind::InstantMeshes, 60.0, {}));
  ASSERT_TRUE(sharp.has_value());
  ASSERT_TRUE(state.search.has_value());
  const Vector3* prepared = state.search->mesh.mesh.positions.data();
  const auto blunt = find_hard_edges(cube, state, {}, with(MethodKind::InstantMeshes, 100.0, {}));
  ASSERT_TRUE(blunt.has_value());
  EXPECT_EQ(state.search->mesh.mesh.positions.data(), prepared);
  EXPECT_EQ(sharp->kept.size(), 12u);
  EXPECT_EQ(blunt->kept.size(), 0u);
  // The integer-grid finder measures once per size request and keeps the length.
  const auto grid = find_hard_edges(cube, state, {}, with(MethodKind::IntegerGrid, {}, 30.0));
  ASSERT_TRUE(grid.has_value());
  EXPECT_EQ(state.search->mesh.mesh.positions.data(), prepared);
  EXPECT_EQ(state.edge_lengths.size(), 1u);
}

TEST(HardEdgeFindersTest, AFailedPreparationIsTriedAgain) {
  TriMesh line = testing::grid(1);
  for (Vector3& p : line.positions) p.y = 0.0;  // both triangles lose their area
  HardEdgeFinderState state;
  const RemeshSettings settings = with(MethodKind::InstantMeshes, 60.0, {});
  const auto failed = find_hard_edges(line, state, {}, settings);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "invalid mesh: mesh has no non-degenerate triangle");
  EXPECT_FALSE(state.search.has_value());
  const auto found = find_hard_edges(testing::cube(), state, {}, settings);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->kept.size(), 12u);
}

TEST(HardEdgeFindersTest, Refusals) {
  RemeshSettings bad_alignment = with(MethodKind::InstantMeshes, {}, 30.0);
  bad_alignment.alignment = -1.0;
  RemeshSettings no_quads = with(MethodKind::IntegerGrid, {}, 30.0);
  no_quads.size_target = QuadCountTarget{0};
  RemeshSettings no_triangles = no_quads;
  no_triangles.method = MethodKind::Triangles;
  const TriMesh cube = testing::cube();
  const TriMesh empty;
  const struct {
    const char* name;
    const TriMesh* mesh;
    RemeshSettings settings;
    std::string message;
  } cases[] = {
      {"quad layout", &cube, with(MethodKind::QuadLayout, {}, 30.0),
       "invalid parameters: the quad-layout method's hard-edge finder is not built yet"},
      {"settings", &cube, bad_alignment, ""},
      {"integer-grid without triangles", &empty, with(MethodKind::IntegerGrid, {}, 30.0),
       "invalid mesh: mesh has no triangles"},
      {"triangles without triangles", &empty, with(MethodKind::Triangles, {}, 30.0),
       "invalid mesh: mesh has no triangles"},
      {"instant-meshes without triangles", &empty, with(MethodKind::InstantMeshes, {}, 30.0),
       "invalid mesh: mesh has no triangles"},
      {"no quads", &cube, no_quads, "invalid parameters: target quad count is zero"},
      {"no triangles", &cube, no_triangles, "invalid parameters: target count is zero"},
  };
  for (const auto& c : cases) {
    HardEdgeFinderState state;
    const auto found = find_hard_edges(*c.mesh, state, {}, c.settings);
    ASSERT_FALSE(found.has_value()) << c.name;
    const std::string expected =
        c.message.empty() ? validate_settings(c.settings).error().message() : c.message;
    EXPECT_EQ(found.error().message(), expected) << c.name;
    EXPECT_FALSE(state.search.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace tessivar
