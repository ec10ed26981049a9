#include "src/symmetry/mirror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "src/error.h"
#include "src/remesher/result_checks.h"
#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

// A remeshed cut model, across x:
//   face 0: a quad on the positive side, its left side on the plane;
//   face 1: a quad on the negative side sharing that side (dropped);
//   face 2: a triangle lying in the plane (kept by its mean, then dropped), with vertex 6 used
//           by nothing else;
//   face 3: a quad whose mean is exactly 0, two corners below the plane.
PolyMesh remeshed_cut() {
  return {{{0, 0, 0},
           {1, 0, 0},
           {1, 1, 0},
           {0, 1, 0},
           {-1, 0, 0},
           {-1, 1, 0},
           {0, 0.5, 1},
           {-1, 2, 0},
           {1, 2, 0},
           {1, 3, 0},
           {-1, 3, 0}},
          {{0, 1, 2, 3}, {4, 0, 3, 5}, {0, 3, 6}, {7, 8, 9, 10}}};
}

TEST(SymmetryMirrorTest, KeepPositiveHalf) {
  const KeptHalf half = keep_positive_half(remeshed_cut(), Axis::X);
  const std::uint32_t none = kNoIndex;
  EXPECT_EQ(half.vertex_map,
            (std::vector<std::uint32_t>{0, 1, 2, 3, none, none, none, 4, 5, 6, 7}));
  EXPECT_EQ(half.source_faces, (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(half.mesh.faces, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3}, {4, 5, 6, 7}}));
  EXPECT_EQ(half.moved, (std::vector<double>{0, 0, 0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(half.mesh.positions[4], (Vector3{0, 2, 0}));
  EXPECT_EQ(half.mesh.positions[7], (Vector3{0, 3, 0}));
  // A face without corners is dropped; a vertex a dropped face shares is put on the plane.
  const PolyMesh shared{{{0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-3, 0, 0}, {-3, 1, 0}},
                        {{0, 1, 2}, {}, {3, 0, 4}}};
  const KeptHalf moved = keep_positive_half(shared, Axis::X);
  EXPECT_EQ(moved.source_faces, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(moved.mesh.positions[0], (Vector3{0, 0, 0}));
  EXPECT_EQ(moved.moved, (std::vector<double>{0.5, 0, 0}));
}

TEST(SymmetryMirrorTest, WholeIsTwiceTheHalfJoinedAtThePlane) {
  const MirrorMap map = mirror_remeshed_half(remeshed_cut(), Axis::X, 1e-6);
  // Kept vertices 0, 3, 4 and 7 end border edges on the plane and are shared.
  EXPECT_EQ(map.mirror, (std::vector<std::uint32_t>{0, 8, 9, 3, 4, 10, 11, 7}));
  EXPECT_EQ(map.mesh.vertex_count(), 2u * 8 - 4);
  EXPECT_EQ(map.mesh.faces, (std::vector<std::vector<std::uint32_t>>{
                                {0, 1, 2, 3}, {4, 5, 6, 7}, {3, 9, 8, 0}, {7, 11, 10, 4}}));
  EXPECT_EQ(map.whole_source_faces, (std::vector<std::uint32_t>{0, 3, 0, 3}));
  for (std::uint32_t v = 0; v < map.mirror.size(); ++v) {
    const Vector3& p = map.mesh.positions[v];
    EXPECT_EQ(map.mesh.positions[map.mirror[v]], (Vector3{-p.x, p.y, p.z}));
  }
  EXPECT_EQ(map.edges.size(), 4u + 4 + 3 + 3);
  EXPECT_TRUE(std::is_sorted(map.edges.begin(), map.edges.end()));
  EXPECT_TRUE(std::binary_search(map.edges.begin(), map.edges.end(), EdgeKey{0, 3}));
  EXPECT_FALSE(std::binary_search(map.edges.begin(), map.edges.end(), EdgeKey{0, 6}));
}

TEST(SymmetryMirrorTest, WeldOnlyBorderVerticesNearThePlane) {
  // A 2 × 2 grid from x = -1 to 1: vertices 1, 4 and 7 on the plane, 4 inner.
  PolyMesh grid = testing::quad_grid(2);
  for (Vector3& p : grid.positions) p.x -= 1.0;
  grid.positions[1].x = 5e-7;   // on a border, within the tolerance: shared
  grid.positions[7].x = -2e-6;  // on a border, beyond it: copied
  const auto [whole, mirror] = mirror_and_weld(grid, Axis::X, 1e-6);
  EXPECT_EQ(mirror[1], 1u);
  EXPECT_EQ(whole.positions[1].x, 0.0);
  EXPECT_NE(mirror[7], 7u);
  EXPECT_EQ(whole.positions[mirror[7]].x, 2e-6);
  // The inner vertex on the plane is copied, its copy coincides with it.
  EXPECT_NE(mirror[4], 4u);
  EXPECT_EQ(whole.positions[mirror[4]], whole.positions[4]);
  EXPECT_TRUE(std::signbit(whole.positions[mirror[4]].x));
  EXPECT_EQ(whole.faces.size(), 8u);
  EXPECT_EQ(whole.vertex_count(), 2u * 9 - 1);
  EXPECT_EQ(whole.faces[4],
            (std::vector<std::uint32_t>{mirror[3], mirror[4], mirror[1], mirror[0]}));
}

// Two triangles on the positive side folded onto each other along the edge (0, 1), across x:
// the remeshed surface came back to the plane instead of crossing it. The edge's ends are
// shared by the halves, so mirroring both triangles would put four faces on it.
PolyMesh folded_pair(double x_of_ends, double x_of_second_tip) {
  return {{{x_of_ends, 0, 0},
           {x_of_ends, 1, 0},
           {1, 0.5, 0.3},
           {x_of_second_tip, 0.5, -0.3},
           {-1, -1, 0},
           {-1, -0.5, 0},
           {-1, 1.5, 0},
           {-1, 2, 0}},
          {{0, 1, 2}, {1, 0, 3}, {0, 4, 5}, {1, 6, 7}}};
}

TEST(SymmetryMirrorTest, FoldOntoThePlaneKeepsOneFace) {
  const struct {
    const char* name;
    PolyMesh remeshed;
    std::vector<std::uint32_t> whole_source_faces;
    std::vector<double> moved;
  } cases[] = {
      // (0, 1) lies in the plane.
      {"edge in the plane", folded_pair(0.0, 0.5), {0, 0}, {0, 0, 0}},
      // (0, 1) is put on the plane: the dropped faces 2 and 3 share its ends.
      {"ends put on the plane", folded_pair(0.25, 0.5), {0, 0}, {0.25, 0.25, 0}},
      // The triangles reach as far from the plane: the first one stays.
      {"equal means", folded_pair(0.0, 1.0), {0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const MirrorMap map = mirror_remeshed_half(c.remeshed, Axis::X, 1e-6);
    // Judged against its own triangles: the pair has one border, where it came from.
    const auto sound = check_result_sound(map.mesh, map.mesh.triangulate());
    EXPECT_TRUE(sound) << c.name << ": " << sound.error().message();
    EXPECT_EQ(map.whole_source_faces, c.whole_source_faces) << c.name;
    EXPECT_EQ(map.moved, c.moved) << c.name;
    EXPECT_EQ(map.mirror, (std::vector<std::uint32_t>{0, 1, 3})) << c.name;
    EXPECT_EQ(map.mesh.faces, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2}, {3, 1, 0}}))
        << c.name;
    EXPECT_EQ(map.vertex_map[3], kNoIndex) << c.name;
  }
  // A face that walks the shared edge both ways has no other face to give way: the mirror
  // keeps it rather than going round for ever.
  const PolyMesh twice{{{0, 0, 0}, {0, 1, 0}, {1, 0.5, 0}, {1, -1, 0}, {1, 2, 0}},
                       {{0, 1, 0, 2}, {0, 3, 2}, {1, 2, 4}}};
  EXPECT_EQ(mirror_remeshed_half(twice, Axis::X, 1e-6).whole_source_faces,
            (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2}));
}

TEST(SymmetryMirrorTest, EdgeListsOnBothHalves) {
  const MirrorMap map = mirror_remeshed_half(remeshed_cut(), Axis::X, 1e-6);
  // (0, 1) survives with its image; (1, 0) repeats it; (0, 3) lies in the plane and is its own
  // image; (4, 0) belonged to a dropped face; (0, 6) to a face in the plane.
  const std::vector<VertexPair> edges{{0, 1}, {1, 0}, {0, 3}, {4, 0}, {0, 6}, {9, 8}};
  EXPECT_EQ(mirror_edge_list(map, edges),
            (std::vector<VertexPair>{{0, 1}, {0, 8}, {0, 3}, {6, 5}, {11, 10}}));
  const std::vector<CurveEdge> curves{{1, 2, 7}, {3, 0, 2}};
  EXPECT_EQ(mirror_tagged_edges(map, curves),
            (std::vector<CurveEdge>{{1, 2, 7}, {8, 9, 7}, {3, 0, 2}}));
  const std::vector<Crease> creases{{2, 3, 0.5}, {3, 2, 0.25}};
  EXPECT_EQ(mirror_crease_list(map, creases), (std::vector<Crease>{{2, 3, 0.5}, {9, 3, 0.5}}));
  const std::vector<VertexPair> stray{{0, 11}};
  EXPECT_THROW(mirror_edge_list(map, stray), InvariantBroken);
  // Nothing kept: no edges, no list.
  const PolyMesh below{{{-1, 0, 0}, {-2, 0, 0}, {-1, 1, 0}}, {{0, 1, 2}}};
  const MirrorMap empty = mirror_remeshed_half(below, Axis::X, 1e-6);
  EXPECT_TRUE(empty.mesh.faces.empty());
  EXPECT_TRUE(empty.edges.empty());
  EXPECT_TRUE(mirror_edge_list(empty, std::vector<VertexPair>{{0, 1}}).empty());
}

}  // namespace
}  // namespace tessivar
