/*
 * Checks one step of subdividing polygon faces, together with the limit positions of the vertices.
 * New points are given as stencils, weighted sums of old vertices, so the tests compare weights
 * instead of coordinates. Stencils are stored in blocks: the old vertices, then one point per
 * face, then one per edge, and the indices used below follow from that.
 */
#include "src/subdivision.h"

#include <gtest/gtest.h>

#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

// Gives 0 for a vertex that the stencil does not mention, which the tests use to show that a
// vertex has no influence.
double weight_of(const Stencil& s, std::uint32_t v) {
  double w = 0.0;
  for (const auto& e : s) {
    if (e.vertex == v) w += e.weight;
  }
  return w;
}

double sum_of(const Stencil& s) {
  double w = 0.0;
  for (const auto& e : s) w += e.weight;
  return w;
}

TEST(Subdivision, OneQuad) {
  const Faces quad{{0, 1, 2, 3}};
  const MeshEdges edges = MeshEdges::build(quad, 4);
  for (std::uint32_t v = 0; v < 4; ++v) {
    EXPECT_EQ(vertex_rule(edges, v).kind, VertexRule::Kind::Border);
  }
  const SubdivisionStep step = subdivide_once(quad, 4);
  // Four vertices, one face and four edges give 9 points: 0 to 3, then 4, then 5 to 8.
  ASSERT_EQ(step.stencils.size(), 9u);
  ASSERT_EQ(step.new_faces.size(), 4u);
  // A border vertex ignores the inside of the face: 3/4 of itself and 1/8 of each neighbour along
  // the border.
  EXPECT_EQ(step.stencils[0], (Stencil{{0, 0.75}, {1, 0.125}, {3, 0.125}}));
  EXPECT_EQ(step.stencils[4], (Stencil{{0, 0.25}, {1, 0.25}, {2, 0.25}, {3, 0.25}}));
  EXPECT_EQ(step.stencils[5], (Stencil{{0, 0.5}, {1, 0.5}}));
  // Corner 0's quad: the corner, the edge point toward 1, the face point, the edge point from 3.
  EXPECT_EQ(step.new_faces[0], (std::vector<std::uint32_t>{0, 5, 4, 8}));
  EXPECT_EQ(step.parent_faces, (std::vector<std::uint32_t>{0, 0, 0, 0}));
  const std::vector<Stencil> limits = limit_stencils(quad, 4);
  EXPECT_EQ(limits[2], (Stencil{{1, 1.0 / 6.0}, {2, 2.0 / 3.0}, {3, 1.0 / 6.0}}));
}

TEST(Subdivision, Cube) {
  const PolyMesh cube = testing::quad_cube();
  const SubdivisionStep step = subdivide_once(cube.faces, 8);
  // Vertex 0 of the cube: edge neighbours 1, 2, 4; diagonal corners 3, 5, 6; opposite 7.
  const Stencil& point = step.stencils[0];
  // For three faces the rule is (F + 2R) / 3, with F the mean face point and R the mean edge
  // midpoint. The vertex has weight 1/4 in F and 1/2 in R, so (1/4 + 1) / 3 = 5/12.
  EXPECT_DOUBLE_EQ(weight_of(point, 0), 5.0 / 12.0);
  for (std::uint32_t v : {1u, 2u, 4u}) EXPECT_DOUBLE_EQ(weight_of(point, v), 1.0 / 6.0);
  for (std::uint32_t v : {3u, 5u, 6u}) EXPECT_DOUBLE_EQ(weight_of(point, v), 1.0 / 36.0);
  EXPECT_EQ(weight_of(point, 7), 0.0);
  const Stencil limit = limit_stencils(cube.faces, 8)[0];
  EXPECT_DOUBLE_EQ(weight_of(limit, 0), 3.0 / 8.0);
  for (std::uint32_t v : {1u, 2u, 4u}) EXPECT_DOUBLE_EQ(weight_of(limit, v), 1.0 / 6.0);
  for (std::uint32_t v : {3u, 5u, 6u}) EXPECT_DOUBLE_EQ(weight_of(limit, v), 1.0 / 24.0);
  // Edge 0–2 between faces 0 and 4: 3/8 of each end, 1/16 of the four far corners.
  const Stencil& edge = step.stencils[8 + 6 + 0];
  EXPECT_DOUBLE_EQ(weight_of(edge, 0), 0.375);
  EXPECT_DOUBLE_EQ(weight_of(edge, 3), 0.0625);
}

TEST(Subdivision, TrianglesAndOddTopology) {
  // A triangle, a quad on its side, an edge used by three faces, and an isolated vertex 7.
  const Faces faces{{0, 1, 2}, {1, 0, 3, 4}, {0, 1, 5, 6}};
  const SubdivisionStep step = subdivide_once(faces, 8);
  // Each face corner yields one quad: 3 + 4 + 4 = 11.
  EXPECT_EQ(step.new_faces.size(), 11u);
  const std::uint32_t triangle_point = 8;
  for (int j = 0; j < 3; ++j) EXPECT_EQ(step.new_faces[j][2], triangle_point);
  const MeshEdges edges = MeshEdges::build(faces, 8);
  EXPECT_EQ(edges.edge_faces[0].size(), 3u);  // 0–1
  // An edge with three faces has no pair of sides to blend, so its point is the plain midpoint.
  EXPECT_EQ(step.stencils[8 + 3 + 0], (Stencil{{0, 0.5}, {1, 0.5}}));
  EXPECT_EQ(vertex_rule(edges, 0).kind, VertexRule::Kind::Corner);  // four border edges
  EXPECT_EQ(vertex_rule(edges, 7).kind, VertexRule::Kind::Corner);
  EXPECT_EQ(step.stencils[7], (Stencil{{7, 1.0}}));
  const std::vector<Stencil> limits = limit_stencils(faces, 8);
  EXPECT_EQ(limits[7], (Stencil{{7, 1.0}}));
  // Every stencil sums to 1, so a constant position field gives that position back.
  const std::vector<Vector3> same(8, Vector3{2, -3, 5});
  for (const auto& set : {step.stencils, limits}) {
    for (const Stencil& s : set) {
      EXPECT_NEAR(sum_of(s), 1.0, 1e-15);
      const Vector3 p = apply_stencil(s, same);
      EXPECT_NEAR(distance(p, same[0]), 0.0, 1e-14);
    }
  }
}

TEST(Subdivision, ComposeThroughABasis) {
  const std::vector<Stencil> basis{{{0, 0.5}, {2, 0.5}}, {{1, 1.0}}, {{2, 0.25}, {0, 0.75}}};
  const std::vector<Stencil> rows{{{0, 0.5}, {2, 0.5}}, {{1, 1.0}}, {}};
  const std::vector<Stencil> out = compose_stencils(rows, basis, 3);
  // Vertex 0 gets 0.5 * 0.5 + 0.5 * 0.75 = 0.625 and vertex 2 gets 0.5 * 0.5 + 0.5 * 0.25 = 0.375.
  // Shared vertices are merged and come out in rising order, although basis[2] lists them the
  // other way round.
  EXPECT_EQ(out[0], (Stencil{{0, 0.625}, {2, 0.375}}));
  EXPECT_EQ(out[1], (Stencil{{1, 1.0}}));
  EXPECT_TRUE(out[2].empty());
}

}  // namespace
}  // namespace tessivar
