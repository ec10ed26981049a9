/*
 * Checks the count of triangles that cross another triangle of the same mesh. Hand-made cases
 * first fix what a segment must do to hit a triangle, then which triangle pairs count as crossing.
 * A slow search over all pairs, built on the same segment test, serves as the reference for the
 * grid search on larger and real meshes. Touching, coplanar overlap and pairs sharing a vertex
 * index do not count.
 */
#include "src/mesh/intersections.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tests/support/mesh_edits.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every pair tested, no grid: what the grid's candidate search must reproduce.
std::uint64_t crossing_triangles_by_all_pairs(const TriMesh& mesh) {
  // One flag per triangle makes the result a number of triangles, not of pairs: a triangle crossed
  // by two others is still counted once.
  std::vector<bool> crossing(mesh.triangle_count(), false);
  for (std::uint32_t s = 0; s < mesh.triangle_count(); ++s) {
    for (std::uint32_t t = s + 1; t < mesh.triangle_count(); ++t) {
      // Sharing is decided by vertex index, not position, so two copies of a triangle on distinct
      // indices still go on to the segment tests.
      bool shared = false;
      for (const auto a : mesh.triangles[s]) {
        for (const auto b : mesh.triangles[t]) shared = shared || a == b;
      }
      if (shared) continue;
      const auto p = mesh.triangle_corners(s);
      const auto q = mesh.triangle_corners(t);
      bool hit = false;
      // The three edges of both triangles are tried against the other triangle, because a crossing
      // may show on one side only: a small triangle can poke through the middle of a large one
      // whose own edges hit nothing.
      for (int k = 0; k < 3; ++k) {
        hit = hit || segment_hits_triangle(p[k], p[(k + 1) % 3], q[0], q[1], q[2]) ||
              segment_hits_triangle(q[k], q[(k + 1) % 3], p[0], p[1], p[2]);
      }
      if (hit) crossing[s] = crossing[t] = true;
    }
  }
  return static_cast<std::uint64_t>(std::count(crossing.begin(), crossing.end(), true));
}

TEST(SegmentHitsTriangleTest, Cases) {
  const Vector3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
  const struct {
    const char* name;
    Vector3 p, q;
    bool hit;
  } cases[] = {
      {"through the inside", {0.2, 0.2, -1}, {0.2, 0.2, 1}, true},
      {"backwards through the inside", {0.2, 0.2, 1}, {0.2, 0.2, -1}, true},
      {"ends on the plane", {0.2, 0.2, 0}, {0.2, 0.2, 1}, false},
      {"stops short of the plane", {0.2, 0.2, 2}, {0.2, 0.2, 1}, false},
      {"through an edge", {0.5, 0, -1}, {0.5, 0, 1}, false},
      {"through a corner", {0, 0, -1}, {0, 0, 1}, false},
      {"beside the triangle", {0.8, 0.8, -1}, {0.8, 0.8, 1}, false},
      {"in the plane", {-1, 0.2, 0}, {2, 0.2, 0}, false},
      {"nearly parallel", {-1, 0.2, -1e-11}, {2, 0.2, 1e-11}, false},
      {"NaN end", {0.2, 0.2, -1}, {kNaN, 0.2, 1}, false},
      {"zero length", {0.2, 0.2, 0}, {0.2, 0.2, 0}, false},
  };
  // The ends must lie strictly on opposite sides of the plane and the crossing point strictly
  // inside. From z = -1 to 1 at (0.2, 0.2) the sum 0.4 is below 1, a hit; at (0.8, 0.8) it is 1.6,
  // a miss. The nearly parallel segment does cross the plane inside, at (0.5, 0.2), yet must be
  // reported as a miss.
  for (const auto& k : cases) {
    EXPECT_EQ(segment_hits_triangle(k.p, k.q, a, b, c), k.hit) << k.name;
  }
}

TEST(FindSelfIntersectionsTest, Cases) {
  const Vector3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
  // A vertical triangle that pierces the inside of triangle (o, x, y) and passes it.
  const std::vector<Vector3> piercing = {{0.2, 0.2, -1}, {0.3, 0.2, 1}, {0.2, -1, 0.5}};
  const struct {
    const char* name;
    TriMesh mesh;
    std::uint64_t crossing;
  } cases[] = {
      {"empty", {}, 0},
      {"one triangle", {{o, x, y}, {{0, 1, 2}}}, 0},
      {"share an edge, folded onto each other",
       {{o, x, y, {0.5, 0.5, 0}}, {{0, 1, 2}, {1, 0, 3}}},
       0},
      {"share a vertex index, passing through each other",
       {{o, x, y, {0.4, 0.4, 1}, {0.4, 0.4, -1}}, {{0, 1, 2}, {0, 3, 4}}},
       0},
      {"coplanar overlap",
       {{o, x, y, {0.1, 0.1, 0}, {2, 0.1, 0}, {0.1, 2, 0}}, {{0, 1, 2}, {3, 4, 5}}},
       0},
      {"an end point touches the inside",
       {{o, x, y, {0.2, 0.2, 0}, {0.2, 0.2, 1}, {0.3, 0.3, 1}}, {{0, 1, 2}, {3, 4, 5}}},
       0},
      {"lies along the border",
       {{o, x, y, {0.1, 0, 0}, {0.6, 0, 0}, {0.3, 0, 1}}, {{0, 1, 2}, {3, 4, 5}}},
       0},
      {"pierce each other",
       {{o, x, y, piercing[0], piercing[1], piercing[2]}, {{0, 1, 2}, {3, 4, 5}}},
       2},
      {"a third crossing one of them",
       {{o,
         x,
         y,
         piercing[0],
         piercing[1],
         piercing[2],
         {0.6, 0.1, -1},
         {0.6, 0.2, 1},
         {0.7, 0.15, 0.2}},
        {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}},
       3},
      {"two copies on distinct indices", {{o, x, y, o, x, y}, {{0, 1, 2}, {3, 4, 5}}}, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(find_self_intersections(k.mesh), k.crossing) << k.name;
    // The all-pairs reference must meet the same hand-made counts, since the tests below take its
    // answer as the expected one.
    EXPECT_EQ(crossing_triangles_by_all_pairs(k.mesh), k.crossing) << k.name;
  }
}

// The grid must find every crossing pair that a test of all pairs finds: two overlapping
// spheres, and a triangle far larger than the others that goes around the cells.
TEST(FindSelfIntersectionsTest, AgreesWithTestingAllPairs) {
  const TriMesh sphere = testing::uv_sphere(1.0, 10, 14);
  EXPECT_EQ(find_self_intersections(sphere), 0u);
  const TriMesh two = testing::joined(sphere, testing::uv_sphere(0.8, 9, 11), {0.9, 0.3, 0.1});
  const std::uint64_t expected = crossing_triangles_by_all_pairs(two);
  // Requiring a fair number of crossings keeps the comparison below from passing with both counts
  // at zero.
  EXPECT_GT(expected, 20u);
  EXPECT_EQ(find_self_intersections(two), expected);

  // The wall's corners lie far from the squares it cuts, so a search that looked only around
  // corners would miss these crossings.
  const TriMesh wall{{{5.5, -1000, -1}, {5.5, 1000, -1}, {5.5, 0, 1000}}, {{0, 1, 2}}};
  const TriMesh sliced = testing::joined(testing::grid(12), wall, {0, 0, 0});
  const std::uint64_t sliced_expected = crossing_triangles_by_all_pairs(sliced);
  EXPECT_EQ(sliced_expected, 25u);  // the wall and both triangles of 12 squares
  EXPECT_EQ(find_self_intersections(sliced), sliced_expected);
}

// Small real meshes with overlapping bodies and degenerate triangles.
TEST(FindSelfIntersectionsTest, RealMeshesAgreeWithTestingAllPairs) {
  // The reference tests all pairs, so its cost grows with the square of the triangle count and the
  // meshes have to stay small.
  for (const char* name : {"thingi10k-1004825.stl", "thingi10k-68254.stl", "hourglass_ico.obj"}) {
    const TriMesh mesh = testing::load_mesh(name);
    EXPECT_EQ(find_self_intersections(mesh), crossing_triangles_by_all_pairs(mesh)) << name;
  }
  // Equal counts alone could both be zero; this shows that at least one of the real meshes does
  // have many crossings.
  EXPECT_GT(find_self_intersections(testing::load_mesh("thingi10k-1004825.stl")), 100u);
}

}  // namespace
}  // namespace tessivar
