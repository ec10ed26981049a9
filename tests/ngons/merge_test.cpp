#include "src/ngons/merge.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

using Faces = std::vector<std::vector<std::uint32_t>>;

NgonMergeResult merge(const PolyMesh& quads, std::vector<Crease> creases = {},
                      std::vector<VertexPair> kept = {}, std::vector<std::uint32_t> groups = {}) {
  return grow_ngon_regions(NgonLimits{}, quads, creases, kept, groups);
}

TEST(GrowNgonRegions, NothingToMergeGivesTheFacesRenumberedByFirstUse) {
  EXPECT_TRUE(merge(PolyMesh{}).mesh.faces.empty());
  // The cube's sides are one region (no hard crease) that is not flat; vertex 0 is unused.
  PolyMesh cube = testing::quad_cube();
  cube.positions.insert(cube.positions.begin(), Vector3{9, 9, 9});
  for (auto& face : cube.faces)
    for (auto& v : face) ++v;
  const NgonMergeResult r = merge(cube);
  EXPECT_EQ(r.mesh.faces.size(), 6u);
  EXPECT_EQ(r.mesh.positions.size(), 8u);
  EXPECT_EQ(r.vertex_map[0], kNoIndex);
  EXPECT_EQ(r.merged, std::vector<std::uint8_t>(6, 0));
  EXPECT_EQ(r.face_sources, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(r.mesh.faces[0], (std::vector<std::uint32_t>{0, 1, 2, 3}));
  for (std::size_t f = 0; f < 6; ++f) {
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(r.mesh.positions[r.mesh.faces[f][k]], cube.positions[cube.faces[f][k]]);
    }
  }
}

TEST(GrowNgonRegions, AFlatSquareBecomesOneFaceWithoutItsCentre) {
  const NgonMergeResult r = merge(testing::quad_grid(2));
  ASSERT_EQ(r.mesh.faces.size(), 1u);
  EXPECT_EQ(r.mesh.faces[0].size(), 8u);
  EXPECT_EQ(r.merged, std::vector<std::uint8_t>{1});
  EXPECT_EQ(r.vertex_map[4], kNoIndex);  // the centre
  EXPECT_EQ(r.mesh.positions.size(), 8u);
  // The same square with one quad turned over: that quad is a region of its own.
  PolyMesh flipped = testing::quad_grid(2);
  std::reverse(flipped.faces[3].begin(), flipped.faces[3].end());
  // The other three make an L whose corners' mean is its inner corner, which folds: two of
  // them merge, one stays.
  const NgonMergeResult f = merge(flipped);
  EXPECT_EQ(f.face_sources, (std::vector<std::uint32_t>{0, 2, 3}));
  EXPECT_EQ(f.merged, (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(f.mesh.faces[2].size(), 4u);
}

TEST(GrowNgonRegions, KeptEdgesAndGroupBordersAreNeverMergedAcross) {
  // Four quads in a row with a kept edge across the middle: two faces of two quads each.
  const PolyMesh strip = testing::quad_grid(4, 1);
  const VertexPair middle{2, 7};
  const struct {
    const char* name;
    std::vector<Crease> creases;
    std::vector<VertexPair> kept;
    std::vector<std::uint32_t> groups;
  } cases[] = {
      {"kept edge", {}, {middle}, {}},
      {"light crease", {{7, 2, 0.5}}, {}, {}},
      {"groups", {}, {}, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    const NgonMergeResult r = merge(strip, c.creases, c.kept, c.groups);
    ASSERT_EQ(r.mesh.faces.size(), 2u) << c.name;
    EXPECT_EQ(r.merged, (std::vector<std::uint8_t>{1, 1})) << c.name;
    EXPECT_EQ(r.face_sources, (std::vector<std::uint32_t>{0, 2})) << c.name;
    for (const auto& face : r.mesh.faces) {
      for (const std::uint32_t v : face) {
        EXPECT_LE(r.mesh.positions[v].x, 4.0);
      }
    }
    // Both new faces hold the middle edge's two ends.
    const std::uint32_t a = r.vertex_map[2], b = r.vertex_map[7];
    for (const auto& face : r.mesh.faces) {
      EXPECT_NE(std::find(face.begin(), face.end(), a), face.end()) << c.name;
      EXPECT_NE(std::find(face.begin(), face.end(), b), face.end()) << c.name;
    }
  }
  // Without groups, or with one group, the strip is one face.
  EXPECT_EQ(merge(strip).mesh.faces.size(), 1u);
  EXPECT_EQ(merge(strip, {}, {}, {3, 3, 3, 3}).mesh.faces.size(), 1u);
}

TEST(GrowNgonRegions, HardCreasesCutRegions) {
  // A closed line of full creases round the middle quad of a 5 × 5 grid cuts it off. The ring
  // round it has a two-loop outline and is merged pairwise, except for the eight quads that
  // touch a corner of the crease line (it bends there).
  const PolyMesh grid = testing::quad_grid(5, 5);
  const std::vector<Crease> ring = {{14, 15, 1.0}, {15, 21, 1.0}, {21, 20, 1.0}, {20, 14, 1.0}};
  const NgonMergeResult r = merge(grid, ring);
  const auto middle = std::find(r.face_sources.begin(), r.face_sources.end(), 12u);
  ASSERT_NE(middle, r.face_sources.end());
  EXPECT_EQ(r.merged[middle - r.face_sources.begin()], 0);
  EXPECT_EQ(r.mesh.faces[middle - r.face_sources.begin()].size(), 4u);
  EXPECT_LT(r.mesh.faces.size(), 25u - 8u);
  for (const std::uint32_t flagged : {6u, 7u, 8u, 11u, 13u, 16u, 17u, 18u}) {
    const auto at = std::find(r.face_sources.begin(), r.face_sources.end(), flagged);
    ASSERT_NE(at, r.face_sources.end());
    EXPECT_EQ(r.mesh.faces[at - r.face_sources.begin()].size(), 4u);
  }
  // A region that is only partly flat is passed over as a whole.
  PolyMesh bent = testing::quad_grid(3, 1);
  bent.positions[3].z = 0.5;
  bent.positions[7].z = 0.5;
  EXPECT_EQ(merge(bent).mesh.faces.size(), 3u);
}

TEST(GrowNgonRegions, DropsAVertexWhereTwoFacesMeetAlongTwoEdges) {
  // Faces A and B share the sides (0,1)-(1,1) and (1,1)-(2,1); C lies on B beyond a light
  // crease, which stops the whole-region merge. Full creases that bend at (2,0) and (2,2)
  // keep all three out of pairwise merging, so only (1,1) goes.
  PolyMesh m;
  m.positions = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0},
                 {2, 2, 0}, {0, 2, 0}, {2, 3, 0}, {0, 3, 0}};
  m.faces = {{0, 1, 2, 3, 4}, {4, 3, 2, 5, 6}, {6, 5, 7, 8}};
  const std::vector<Crease> creases = {
      {0, 1, 1.0}, {1, 2, 1.0}, {2, 5, 1.0}, {5, 8, 1.0}, {5, 6, 0.5}};
  const NgonMergeResult r = merge(m, creases);
  EXPECT_EQ(r.mesh.faces.size(), 3u);
  EXPECT_EQ(r.merged, (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(r.vertex_map[3], kNoIndex);
  EXPECT_EQ(r.mesh.faces[0].size(), 4u);
  EXPECT_EQ(r.mesh.faces[1].size(), 4u);
  // Without the bending creases, A and B merge pairwise.
  const NgonMergeResult pairwise = merge(m, {{5, 6, 0.5}});
  EXPECT_EQ(pairwise.mesh.faces.size(), 2u);
  EXPECT_EQ(pairwise.merged, (std::vector<std::uint8_t>{1, 0}));
}

TEST(GrowNgonRegions, TheFinalCheckUndoesARegionWhoseFacesFailAtTheEnd) {
  // A jittered flat 4 × 3 grid with a kept edge between (2, 0) and (2, 1): pairwise merging
  // accepts merges whose outlines pass the subdivision test with the corners then free, but
  // at the end the corners shared with other merged faces hold, a merged face folds, and the
  // whole region gets its quads back.
  PolyMesh m = testing::quad_grid(4, 3);
  m.positions = {{0, 0, 0},
                 {1.3167228389924908, 0, 0},
                 {2.1575453405877818, 0, 0},
                 {3.1331463562791293, 0, 0},
                 {4, 0, 0},
                 {0, 1.1571189777677715, 0},
                 {1.1366399287884408, 0.57866692871812786, 0},
                 {2.1390651033805868, 0.63267296124703754, 0},
                 {2.9425530715858628, 1.4444381621926603, 0},
                 {4, 0.86882392254816732, 0},
                 {0, 2.0056966770886198, 0},
                 {1.3760854579135211, 1.7597231522687131, 0},
                 {2.0405267914783227, 2.0655409982782791, 0},
                 {2.5646154862572867, 2.1349517057359733, 0},
                 {4, 2.2515808174049408, 0},
                 {0, 3, 0},
                 {1.1931952752804773, 3, 0},
                 {2.0701016938446486, 3, 0},
                 {3.2010096844734317, 3, 0},
                 {4, 3, 0}};
  const NgonMergeResult r = merge(m, {}, {{2, 7}});
  EXPECT_EQ(r.mesh.faces.size(), 12u);
  EXPECT_EQ(r.merged, std::vector<std::uint8_t>(12, 0));
  for (std::size_t f = 0; f < 12; ++f) {
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(r.mesh.positions[r.mesh.faces[f][k]], m.positions[m.faces[f][k]]);
    }
  }
  // Quads 2 and 3 on their own do merge, and pairwise merging never takes a merge back: the
  // region was merged and then undone.
  PolyMesh pair = m;
  pair.faces = {m.faces[2], m.faces[3]};
  EXPECT_EQ(merge(pair, {}, {{2, 7}}).merged, std::vector<std::uint8_t>{1});
}

}  // namespace
}  // namespace tessivar
