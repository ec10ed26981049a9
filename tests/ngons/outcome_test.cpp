#include "src/ngons/outcome.h"

#include <gtest/gtest.h>

#include <set>

#include "src/mesh/poly_mesh.h"
#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

ResultPole pole_at(Vector3 p) { return ResultPole{std::nullopt, {1, 0, 0}, p, 7, 5}; }

TEST(MergeQuadsIntoNgons, NothingMergeableKeepsTheFacesAndRenumbersTheLists) {
  // The cube's vertices listed backwards: first use renumbers them; vertex 8 is unused.
  PolyMesh cube = testing::quad_cube();
  cube.positions.push_back({5, 5, 5});
  RemeshTotals totals;
  totals.hard_edges = {{0, 2}, {8, 0}};
  totals.guide_edges = {{1, 3}};
  totals.sharp_curve_edges = {{2, 3}};
  totals.curve_edges = {{0, 1, 4}, {8, 1, 2}};
  totals.creases = {{0, 2, 0.25}, {0, 8, 1.0}};
  totals.poles = {pole_at({0, 0, 0}), pole_at({5, 5, 5.1})};
  totals.face_groups = {0, 1, 2, 3, 4, 5};
  totals.merged_faces = 3;
  const PolyMesh out = merge_quads_into_ngons(cube, totals);
  EXPECT_EQ(out.faces.size(), 6u);
  EXPECT_EQ(out.positions.size(), 8u);
  // Face 0 is (0, 2, 3, 1): those vertices become 0, 1, 2, 3.
  EXPECT_EQ(out.faces[0], (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(totals.hard_edges, (std::vector<VertexPair>{{0, 1}}));
  EXPECT_EQ(totals.guide_edges, (std::vector<VertexPair>{{3, 2}}));
  EXPECT_EQ(totals.sharp_curve_edges, (std::vector<VertexPair>{{1, 2}}));
  EXPECT_EQ(totals.curve_edges, (std::vector<CurveEdge>{{0, 3, 4}}));
  EXPECT_EQ(totals.creases, (std::vector<Crease>{{0, 1, 0.25}}));
  EXPECT_EQ(totals.poles.size(), 1u);  // the one nearest the unused vertex is gone
  EXPECT_EQ(totals.poles[0].position, (Vector3{0, 0, 0}));
  EXPECT_EQ(totals.face_groups, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(totals.merged_faces, 3u);
  EXPECT_EQ(totals.statistics, out.statistics());
}

TEST(MergeQuadsIntoNgons, AFlatSquareLosesItsCentreAndThePoleOnIt) {
  const PolyMesh grid = testing::quad_grid(2);
  RemeshTotals totals;
  totals.poles = {pole_at({1, 1, 0.01}), pole_at({0, 0, 0})};
  const PolyMesh out = merge_quads_into_ngons(grid, totals);
  ASSERT_EQ(out.faces.size(), 1u);
  EXPECT_EQ(out.faces[0].size(), 8u);
  EXPECT_EQ(totals.poles.size(), 1u);
  EXPECT_EQ(totals.poles[0].position, (Vector3{0, 0, 0}));
  EXPECT_TRUE(totals.creases.empty());  // border sides get none
  EXPECT_EQ(totals.merged_faces, 1u);
  EXPECT_TRUE(totals.face_groups.empty());
  EXPECT_EQ(totals.statistics.faces, 1u);
  EXPECT_EQ(totals.statistics.other_faces, 1u);
}

TEST(MergeQuadsIntoNgons, ACreasedCubeBecomesSixFacesAndItsCreasesTurnFull) {
  // Each side of the cube cut into 2 × 2 quads; its twelve edges (24 halves) are full
  // creases, listed once, plus one light crease inside a side that the merge removes.
  const PolyMesh cube = testing::quad_cube().split_into_quads();
  RemeshTotals totals;
  std::set<EdgeKey> cube_edges;
  const auto positions = cube.positions;
  for (const auto& face : cube.faces) {
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint32_t a = face[k], b = face[(k + 1) % 4];
      const Vector3 m = (positions[a] + positions[b]) * 0.5;
      // An edge on a cube edge has two of its midpoint's coordinates at 0 or 1.
      int on = 0;
      for (int i = 0; i < 3; ++i) on += m[i] == 0.0 || m[i] == 1.0;
      if (on >= 2) cube_edges.insert(edge_key(a, b));
    }
  }
  ASSERT_EQ(cube_edges.size(), 24u);
  for (const EdgeKey& e : cube_edges) totals.creases.push_back({e[1], e[0], 1.0});
  totals.face_groups.assign(cube.faces.size(), 0);
  for (std::size_t f = 0; f < cube.faces.size(); ++f) totals.face_groups[f] = f / 4;
  const PolyMesh out = merge_quads_into_ngons(cube, totals);
  ASSERT_EQ(out.faces.size(), 6u);
  for (const auto& face : out.faces) EXPECT_EQ(face.size(), 8u);
  EXPECT_EQ(totals.merged_faces, 6u);
  EXPECT_EQ(totals.creases.size(), 24u);
  for (const Crease& c : totals.creases) EXPECT_EQ(c.weight, 1.0);
  EXPECT_EQ(totals.face_groups, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(out.positions.size(), 8u + 12u);  // corners and edge midpoints; centres gone

  // Without creases the cube is one curved region: nothing merges.
  RemeshTotals plain;
  EXPECT_EQ(merge_quads_into_ngons(cube, plain).faces.size(), 24u);
  EXPECT_EQ(plain.merged_faces, 0u);
}

TEST(MergeQuadsIntoNgons, OutlineSidesBetweenTwoFacesBecomeFullCreases) {
  // Two flat 2 × 1 strips at a right angle, cut apart by hard creases of weight 0.999 (the
  // second edge listed twice): both merge, and only the first crease on each edge turns full.
  PolyMesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0},
                 {2, 1, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}};
  m.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}, {0, 6, 7, 1}, {1, 7, 8, 2}};
  RemeshTotals totals;
  totals.creases = {{1, 0, 0.999}, {2, 1, 0.999}, {1, 2, 0.999}};
  const PolyMesh out = merge_quads_into_ngons(m, totals);
  ASSERT_EQ(out.faces.size(), 2u);
  EXPECT_EQ(totals.merged_faces, 2u);
  // The first merged face runs 0, 1, 2, 5, 4, 3: those keep their numbers.
  EXPECT_EQ(totals.creases, (std::vector<Crease>{{1, 0, 1.0}, {2, 1, 1.0}, {1, 2, 0.999}}));

  // A strip of four with a hard edge across its middle: the two faces' shared side is added.
  const PolyMesh strip = testing::quad_grid(4, 1);
  RemeshTotals kept;
  kept.hard_edges = {{2, 7}};
  const PolyMesh two = merge_quads_into_ngons(strip, kept);
  ASSERT_EQ(two.faces.size(), 2u);
  ASSERT_EQ(kept.hard_edges.size(), 1u);
  const VertexPair h = kept.hard_edges[0];
  EXPECT_EQ(kept.creases, (std::vector<Crease>{{std::min(h[0], h[1]), std::max(h[0], h[1]), 1.0}}));
}

}  // namespace
}  // namespace tessivar
