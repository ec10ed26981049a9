#include "src/relax/targets.h"

#include <gtest/gtest.h>

#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

using testing::quad_cube;

// The cube's faces keep every edge used twice, so no vertex is held for lying on a border;
// only the positions matter to the snapping.
PolyMesh closed_mesh_at(std::vector<Vector3> positions) {
  PolyMesh m = quad_cube();
  m.positions = std::move(positions);
  m.positions.resize(8, Vector3{50.0, 50.0, 50.0});
  return m;
}

HardEdgeTarget target_of(std::vector<TriangleCorners> creases, std::vector<Vector3> corners,
                         double snap) {
  std::vector<TriangleCorners> points;
  for (const Vector3& p : corners) points.push_back({p, p, p});
  return {.creases = Bvh::build(std::move(creases)),
          .corners = Bvh::build(std::move(points)),
          .vertex_lists = std::nullopt,
          .snap_distance = snap};
}

TEST(SmoothingRoles, SnapsOnlyStrictlyInsideTheSnapDistance) {
  const HardEdgeTarget target =
      target_of({{Vector3{0, 0, 0}, Vector3{10, 0, 0}, Vector3{10, 0, 0}}}, {}, 0.5);
  PolyMesh mesh = closed_mesh_at({{1, 0.5, 0}, {2, 0.4999999, 0}, {3, 2, 0}});
  const SmoothingRoles roles = classify_relax_vertices(mesh, &target);
  EXPECT_EQ(roles.roles[0], SmoothingRole::Free);
  EXPECT_EQ(mesh.positions[0], (Vector3{1, 0.5, 0}));
  EXPECT_EQ(roles.roles[1], SmoothingRole::OnHardEdge);
  EXPECT_EQ(mesh.positions[1], (Vector3{2, 0, 0}));
  EXPECT_EQ(roles.roles[2], SmoothingRole::Free);
  // Neighbours come from the faces, ascending.
  EXPECT_EQ(roles.neighbours[0], (std::vector<std::uint32_t>{1, 2, 4}));
}

TEST(SmoothingRoles, EquallyNearVerticesLeaveTheCornerToTheLowerIndex) {
  const HardEdgeTarget target =
      target_of({{Vector3{0, 0, 0}, Vector3{10, 0, 0}, Vector3{10, 0, 0}}}, {{5, 0, 0}}, 0.5);
  PolyMesh mesh = closed_mesh_at({{0, 9, 0}, {0, 9, 1}, {5, 0.3, 0}, {5, -0.3, 0}});
  const SmoothingRoles roles = classify_relax_vertices(mesh, &target);
  EXPECT_EQ(roles.roles[2], SmoothingRole::Held);
  EXPECT_EQ(mesh.positions[2], (Vector3{5, 0, 0}));
  EXPECT_EQ(roles.roles[3], SmoothingRole::OnHardEdge);  // snapped, but not the corner's
}

TEST(SmoothingRoles, AVertexKeptForACornerGoesToThatCorner) {
  // Vertex 1 is nearest corner B, but its crease snap lands nearer corner A, which vertex 0
  // holds: each corner must still hold one vertex.
  const Vector3 a{0, 0, 0};
  const Vector3 b{0, 0.4, 0};
  const HardEdgeTarget target = target_of(
      {{a, b, b}, {a, Vector3{2, 0, 0}, Vector3{2, 0, 0}}, {b, Vector3{0, 2, 0}, Vector3{0, 2, 0}}},
      {a, b}, 0.5);
  PolyMesh mesh = closed_mesh_at({{0.05, -0.05, 0}, {0.3, 0.25, 0}});
  const SmoothingRoles roles = classify_relax_vertices(mesh, &target);
  EXPECT_EQ(roles.roles[0], SmoothingRole::Held);
  EXPECT_EQ(mesh.positions[0], a);
  EXPECT_EQ(roles.roles[1], SmoothingRole::Held);
  EXPECT_EQ(mesh.positions[1], b);
}

TEST(SmoothingRoles, ListedModeAndBorders) {
  HardEdgeTarget target =
      target_of({{Vector3{0, 0, 0}, Vector3{10, 0, 0}, Vector3{10, 0, 0}}}, {}, 0.5);
  target.vertex_lists = RelaxVertexLists{.on_creases = {4, 5}, .held = {5}};
  PolyMesh grid = testing::quad_grid(2);  // vertex 4 is the only inner one
  grid.positions[4].y = 7.0;              // far beyond the snap distance: lists decide
  const SmoothingRoles roles = classify_relax_vertices(grid, &target);
  EXPECT_EQ(roles.roles[4], SmoothingRole::OnHardEdge);
  EXPECT_EQ(grid.positions[4], (Vector3{1, 0, 0}));
  EXPECT_EQ(roles.roles[5], SmoothingRole::Held);  // in both lists: on the crease, held
  EXPECT_EQ(grid.positions[5], (Vector3{2, 0, 0}));
  EXPECT_EQ(roles.roles[0], SmoothingRole::Held);  // border
  // Without a target nothing moves; border vertices are held, the inner one free.
  PolyMesh plain = testing::quad_grid(2);
  const SmoothingRoles free_roles = classify_relax_vertices(plain, nullptr);
  for (std::uint32_t v = 0; v < 9; ++v) {
    EXPECT_EQ(free_roles.roles[v], v == 4 ? SmoothingRole::Free : SmoothingRole::Held) << v;
  }
  EXPECT_EQ(plain.positions, testing::quad_grid(2).positions);
}

TEST(EdgesOnSurface, OnlyEdgesOfTwoFacesAlongTheSegments) {
  // Three quads share the edge 0–1 along the x axis; the grid's middle row lies on it too.
  PolyMesh fan;
  fan.positions = {{0, 0, 0},  {1, 0, 0},  {1, 1, 0}, {0, 1, 0},
                   {1, -1, 0}, {0, -1, 0}, {1, 0, 1}, {0, 0, 1}};
  fan.faces = {{0, 1, 2, 3}, {1, 0, 5, 4}, {0, 1, 6, 7}};
  const Bvh axis = Bvh::build({{Vector3{-5, 0, 0}, Vector3{5, 0, 0}, Vector3{5, 0, 0}}});
  EXPECT_TRUE(edges_on_surface(axis, fan).empty());
  PolyMesh copy = fan;
  const SmoothingRoles roles = classify_relax_vertices(copy, nullptr);
  EXPECT_EQ(roles.roles[0], SmoothingRole::Held);
  EXPECT_EQ(roles.roles[1], SmoothingRole::Held);

  PolyMesh grid = testing::quad_grid(2);
  const Bvh row = Bvh::build({{Vector3{0, 1, 0}, Vector3{2, 1, 0}, Vector3{2, 1, 0}}});
  EXPECT_EQ(edges_on_surface(row, grid), (std::vector<EdgeKey>{{3, 4}, {4, 5}}));
  // An edge whose ends lie on a bent crease but whose midpoint cuts the corner.
  const Bvh bent = Bvh::build({{Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{1, 0, 0}},
                               {Vector3{1, 0, 0}, Vector3{1, 1, 0}, Vector3{1, 1, 0}}});
  const std::vector<Vector3> ends{{0, 0, 0}, {1, 1, 0}, {1, 0.5, 0}};
  EXPECT_FALSE(edge_lies_on_surface(bent, ends, 0, 1));
  EXPECT_TRUE(edge_lies_on_surface(bent, ends, 1, 2));
}

TEST(HardEdgeTarget, BuiltFromTheWorkSurface) {
  WorkSurface surface;
  surface.mesh.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}};
  surface.normals.assign(4, Vector3{0, 0, 1});
  surface.weights = {1.5, std::nan(""), 0.5, 2.0};
  EXPECT_FALSE(build_hard_edge_target(surface, 1.0, RelaxVertexLists{}).has_value());
  surface.hard_edges = {{0, 1}, {1, 2}, {2, 3}};
  const auto target = build_hard_edge_target(surface, 2.0, std::nullopt);
  ASSERT_TRUE(target.has_value());
  EXPECT_DOUBLE_EQ(target->snap_distance, 2.0 * 0.35 * 0.5);
  EXPECT_EQ(target->creases.triangles.size(), 3u);
  // Ends 0 and 3 and the right-angle bend at 2 are corners; 1 runs straight on.
  ASSERT_EQ(target->corners.triangles.size(), 3u);
  EXPECT_EQ(target->corners.triangles[1][0], (Vector3{2, 0, 0}));
  surface.weights = {3.0};
  EXPECT_DOUBLE_EQ(build_hard_edge_target(surface, 2.0, std::nullopt)->snap_distance, 0.7);
}

}  // namespace
}  // namespace tessivar
