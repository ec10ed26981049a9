#include "src/metrics/turned_over.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/meshes.h"
#include "tests/support/poly_meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

using Numbers = std::vector<std::uint32_t>;

PolyMesh as_faces(const TriMesh& mesh) {
  PolyMesh faces{mesh.positions, {}};
  for (const Triangle& t : mesh.triangles) faces.faces.push_back({t[0], t[1], t[2]});
  return faces;
}

PolyMesh reversed(PolyMesh mesh) {
  for (auto& face : mesh.faces) std::reverse(face.begin(), face.end());
  return mesh;
}

Numbers all_faces(const PolyMesh& mesh) {
  Numbers faces(mesh.face_count());
  for (std::uint32_t f = 0; f < faces.size(); ++f) faces[f] = f;
  return faces;
}

TEST(TurnedOverTest, ACopyIsFineAndAReversedCopyIsTurnedOver) {
  const TriMesh sphere = testing::uv_sphere(10, 12, 24);
  const Bvh index = Bvh::from_mesh(sphere);
  const PolyMesh copy = as_faces(sphere);
  EXPECT_TRUE(find_turned_over_faces(sphere, index, copy, 20).empty());
  EXPECT_EQ(find_turned_over_faces(sphere, index, reversed(copy), 20), all_faces(copy));

  // Quads over a triangulated grid: the same surface, other faces.
  const TriMesh grid = testing::grid(4);
  const Bvh grid_index = Bvh::from_mesh(grid);
  const PolyMesh quads = testing::quad_grid(4);
  EXPECT_TRUE(find_turned_over_faces(grid, grid_index, quads, 5).empty());
  PolyMesh one_turned = quads;
  std::reverse(one_turned.faces[5].begin(), one_turned.faces[5].end());
  EXPECT_EQ(find_turned_over_faces(grid, grid_index, one_turned, 5), (Numbers{5}));
}

TEST(TurnedOverTest, CollapsedFacesAreListedWhateverTheirSurroundings) {
  const TriMesh grid = testing::grid(4);
  const Bvh index = Bvh::from_mesh(grid);
  // With length 1 the collapse limit is an area of 1e-12.
  PolyMesh faces{{{1, 1, 0},
                  {1, 1, 0},
                  {3, 3, 0},
                  {1 + 2e-6, 1, 0},
                  {1, 1 + 2e-6, 0},
                  {1 + 1e-6, 1, 0},
                  {1, 1 + 1e-6, 0},
                  {2, 1, 0}},
                 {{0, 0, 0, 0},    // all corners at one point
                  {0, 3, 4},       // area 2e-12: kept, facing the grid's way
                  {0, 5, 6},       // area 0.5e-12: collapsed
                  {},              // no corners
                  {0, 7},          // two corners enclose nothing
                  {2, 2, 2, 2}}};  // one point again, far from the others
  EXPECT_EQ(find_turned_over_faces(grid, index, faces, 1), (Numbers{0, 2, 3, 4, 5}));
  EXPECT_EQ(find_turned_over_faces(grid, index, reversed(faces), 1), (Numbers{0, 1, 2, 3, 4, 5}));

  // An empty reference turns nothing over, but collapsed faces are still listed.
  const TriMesh empty;
  const Bvh empty_index = Bvh::from_mesh(empty);
  EXPECT_EQ(find_turned_over_faces(empty, empty_index, faces, 1), (Numbers{0, 2, 3, 4, 5}));
  EXPECT_EQ(find_turned_over_faces(empty, empty_index, reversed(faces), 1),
            (Numbers{0, 2, 3, 4, 5}));
}

TEST(TurnedOverTest, AFaceFarFromTheSurfaceIsJudgedByTheNearestTriangle) {
  const TriMesh sphere = testing::uv_sphere(10, 12, 24);
  const Bvh index = Bvh::from_mesh(sphere);
  // Small quads facing up, far above the north pole (which faces up too) and far below the
  // south pole (which faces down).
  const PolyMesh far{{{-1, -1, 30},
                      {1, -1, 30},
                      {1, 1, 30},
                      {-1, 1, 30},
                      {-1, -1, -30},
                      {1, -1, -30},
                      {1, 1, -30},
                      {-1, 1, -30}},
                     {{0, 1, 2, 3}, {4, 5, 6, 7}}};
  EXPECT_EQ(find_turned_over_faces(sphere, index, far, 20), (Numbers{1}));
  EXPECT_EQ(find_turned_over_faces(sphere, index, reversed(far), 20), (Numbers{0}));

  // A thin slab: a reversed face near both sheets finds the sheet that faces its way.
  const TriMesh slab{{{0, 0, 0},
                      {4, 0, 0},
                      {4, 4, 0},
                      {0, 4, 0},
                      {0, 0, 0.1},
                      {4, 0, 0.1},
                      {4, 4, 0.1},
                      {0, 4, 0.1}},
                     {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}}};  // bottom down, top up
  const Bvh slab_index = Bvh::from_mesh(slab);
  const PolyMesh on_top{{{1, 1, 0.1}, {3, 1, 0.1}, {3, 3, 0.1}, {1, 3, 0.1}}, {{0, 1, 2, 3}}};
  EXPECT_TRUE(find_turned_over_faces(slab, slab_index, on_top, 6).empty());
  EXPECT_TRUE(find_turned_over_faces(slab, slab_index, reversed(on_top), 6).empty());
  const PolyMesh small_on_top{{{1, 1, 0.1}, {1.05, 1, 0.1}, {1.05, 1.05, 0.1}}, {{0, 1, 2}}};
  EXPECT_EQ(find_turned_over_faces(slab, slab_index, reversed(small_on_top), 6), (Numbers{0}));
}

// Faces judged by the surface under their centre: a face on one side of a wall thinner than
// itself is turned when it faces the other side's way, while layers on each other and the two
// sides of a crease turn nothing that faces one of them.
TEST(TurnedOverTest, FacesOnReferenceLookUnderTheCentre) {
  const TriMesh slab = testing::box({4, 4, 0.1}, 4);  // corner at the origin, faces out
  // A sheet modelled back to back: the grid and the grid again, turned.
  TriMesh sheet = testing::grid(4);
  const std::size_t n = sheet.triangle_count();
  for (std::size_t t = 0; t < n; ++t) {
    const Triangle tri = sheet.triangles[t];
    sheet.triangles.push_back({tri[0], tri[2], tri[1]});
  }
  const TriMesh cube = testing::box({2, 2, 2}, 2);
  struct Case {
    const char* name;
    const TriMesh* reference;
    PolyMesh faces;
    std::vector<bool> turned;
  };
  const std::vector<Case> cases = {
      {"on top, facing up",
       &slab,
       {{{1, 1, 0.1}, {3, 1, 0.1}, {3, 3, 0.1}, {1, 3, 0.1}}, {{0, 1, 2, 3}}},
       {false}},
      {"on top, facing down",
       &slab,
       {{{1, 1, 0.1}, {1, 3, 0.1}, {3, 3, 0.1}, {3, 1, 0.1}}, {{0, 1, 2, 3}}},
       {true}},
      {"under, facing up",
       &slab,
       {{{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}}, {{0, 1, 2, 3}}},
       {true}},
      {"back to back, either way",
       &sheet,
       {{{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}}, {{0, 1, 2, 3}, {3, 2, 1, 0}}},
       {false, false}},
      {"across a crease, facing one side",
       &cube,
       {{{0.5, -0.3, 2.6}, {1.5, -0.3, 2.6}, {1.5, -0.2, 2.1}, {0.5, -0.2, 2.1}}, {{0, 3, 2, 1}}},
       {false}},
      {"no corner", &cube, {{}, {{}}}, {false}},
  };
  for (const Case& c : cases) {
    const Bvh index = Bvh::from_mesh(*c.reference);
    const std::vector<FaceOnReference> on = faces_on_reference(index, c.faces);
    ASSERT_EQ(on.size(), c.turned.size()) << c.name;
    for (std::size_t f = 0; f < on.size(); ++f) EXPECT_EQ(on[f].turned, c.turned[f]) << c.name;
  }
}

}  // namespace
}  // namespace tessivar
