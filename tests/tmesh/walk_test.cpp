#include "src/tmesh/walk.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/meshes.h"
#include "tests/support/tmesh_layouts.h"

namespace tessivar {
namespace {

struct Walked {
  TriMesh mesh;
  Topology topology;
  SeamlessMap map;
  MapWalker walker;
};

std::unique_ptr<Walked> walked(TriMesh mesh, SeamlessMap map) {
  auto w = std::make_unique<Walked>();
  w->mesh = std::move(mesh);
  w->topology = Topology::build(w->mesh);
  w->map = std::move(map);
  w->walker = vertex_corner_map(w->mesh, w->topology, w->map);
  return w;
}

std::unique_ptr<Walked> flat_grid(int n) {
  TriMesh mesh = testing::grid(n);
  SeamlessMap map = flat_map(mesh);
  return walked(std::move(mesh), std::move(map));
}

// Two triangles over the unit square whose shared edge is a seam: the second triangle's
// frame is the first's turned so that +u there is −v here, (u, v) → (v, −u).
std::unique_ptr<Walked> seam_pair() {
  TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}};
  SeamlessMap map = flat_map(mesh);
  for (std::uint32_t c = 3; c < 6; ++c) map.uv[c] = {map.uv[c][1] + 5.0, -map.uv[c][0]};
  map.seam_flags[1] = map.seam_flags[5] = 1;
  map.corner_rotations[1] = 1;
  map.corner_rotations[5] = 3;
  return walked(std::move(mesh), std::move(map));
}

TEST(MapWalk, ASeamOfRotationOneTurnsTheDirection) {
  const auto w = seam_pair();
  EXPECT_EQ(w->walker.carry(0, 1), 3);
  EXPECT_EQ(w->walker.carry(3, 5), 0);
  MapPoint q{0.2, 0.3};
  const auto end = walk_uv_distance(w->walker, 0, q, 0, 0.6);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->triangle, 1u);
  EXPECT_EQ(end->direction, 3);
  EXPECT_NEAR(end->point[0], 0.3 + 5.0, 1e-12);
  EXPECT_NEAR(end->point[1], -0.8, 1e-12);
  EXPECT_NEAR(q[0], 0.3 + 5.0, 1e-12);  // the entry point into the second triangle
  EXPECT_NEAR(q[1], -0.7, 1e-12);
  const Vector3 at = point_at_barycentric(w->walker, 1, end->point);
  EXPECT_NEAR(at.x, 0.8, 1e-12);
  EXPECT_NEAR(at.y, 0.3, 1e-12);
}

TEST(MapWalk, EveryLeavingDirectionBelongsToOneTriangle) {
  const auto w = flat_grid(2);
  // Triangle 6 = (4, 5, 8) leaves the middle vertex along +u on its own edge; triangle
  // 3 = (1, 5, 4) arrives along that edge and does not own it.
  EXPECT_TRUE(leaves_through_edge(w->walker, 6, 0, 0));
  EXPECT_FALSE(leaves_through_edge(w->walker, 3, 2, 0));
  const std::vector<FanEntry> inner = vertex_spokes(w->walker, 4);
  ASSERT_EQ(inner.size(), 4u);
  std::vector<int> seen;
  for (const FanEntry& spoke : inner) seen.push_back(spoke.direction);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(corner_fan(w->walker, 6, 0, 0).size(), 6u);

  // At a border corner both edges belong to the triangle whose border they are.
  const std::vector<FanEntry> corner = vertex_spokes(w->walker, 0);
  EXPECT_EQ(corner.size(), 2u);
  EXPECT_TRUE(leaves_through_edge(w->walker, 1, 0, 1));  // (0, 4, 3) along its border 3 → 0
  EXPECT_EQ(first_leaving_corner(w->walker, 1, 0, 0), (FanEntry{0, 0, 0}));
  EXPECT_EQ(leaving_corner_near(w->walker, 1, 0, 0), (FanEntry{0, 0, 0}));
  EXPECT_FALSE(leaving_corner_near(w->walker, 1, 0, 2));  // −u leaves the surface
}

TEST(MapWalk, ExitsNearAVertexGoThroughIt) {
  const auto w = flat_grid(2);
  // Triangle 4 = (3, 4, 7); a walk along +u 5e-7 above its lower edge.
  const auto exit = exit_triangle(w->walker, 4, {0.5, 1.0 + 5e-7}, 0);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->kind, ExitKind::Vertex);
  EXPECT_EQ(exit->index, 1u);
  EXPECT_DOUBLE_EQ(exit->distance, 0.5);
  const auto edge = exit_triangle(w->walker, 4, {0.5, 1.25}, 0);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->kind, ExitKind::Edge);
  EXPECT_EQ(edge->index, 1u);
  EXPECT_DOUBLE_EQ(edge->parameter, 0.25);

  MapPoint q{0.5, 1.0 + 5e-7};
  const auto end = walk_uv_distance(w->walker, 4, q, 0, 1.0);
  ASSERT_TRUE(end);
  EXPECT_NEAR(end->point[0], 1.5, 1e-12);
  EXPECT_EQ(w->mesh.triangles[end->triangle][0], 4u);  // a triangle of the cell to the right
}

TEST(MapWalk, WalksEndInsideOrAnswerNoneAtABorder) {
  const auto w = flat_grid(2);
  MapPoint q{0.5, 0.25};
  // Ends exactly on the diagonal that triangle 0 = (0, 1, 4) leaves through: it stays there.
  const auto on_edge = walk_uv_distance(w->walker, 0, q, 1, 0.25);
  ASSERT_TRUE(on_edge);
  EXPECT_EQ(on_edge->triangle, 0u);
  q = {0.5, 0.25};
  EXPECT_FALSE(walk_uv_distance(w->walker, 0, q, 3, 5.0));
  EXPECT_FALSE(step_across_edge(w->walker, 0, 0, 3, 0.5));
}

TEST(MapWalk, ADegenerateMapTriangleSitsOnItsFirstCorner) {
  auto w = flat_grid(1);
  w->map.uv[0] = w->map.uv[1] = w->map.uv[2] = {0.5, 0.5};
  w->walker = vertex_corner_map(w->mesh, w->topology, w->map);
  EXPECT_EQ(uv_barycentric(w->walker, 0, {0.3, 0.1}), (std::array<double, 3>{1.0, 0.0, 0.0}));
  EXPECT_EQ(point_at_barycentric(w->walker, 0, {0.3, 0.1}), w->mesh.positions[0]);
  const auto b = uv_barycentric(w->walker, 1, {0.25, 0.5});
  EXPECT_DOUBLE_EQ(b[0] + b[1] + b[2], 1.0);
}

}  // namespace
}  // namespace tessivar
