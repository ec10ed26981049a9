#include "src/mesh/orient.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "src/geometry.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/mesh_edits.h"
#include "tests/support/meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

TriMesh turned(TriMesh mesh, std::size_t first, std::size_t step) {
  for (std::size_t t = first; t < mesh.triangle_count(); t += step)
    std::swap(mesh.triangles[t][1], mesh.triangles[t][2]);
  return mesh;
}

double volume(const TriMesh& mesh) {
  double v = 0.0;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    const auto [a, b, c] = mesh.triangle_corners(t);
    v += dot(a, cross(b, c)) / 6.0;
  }
  return v;
}

// Which way a patch faces once its triangles agree: outward when closed, the way most of its
// area faced when open; a patch that agrees already is left alone, inward or not.
TEST(OrientConsistently, TurnsTrianglesToAgreeWithTheirNeighbours) {
  const TriMesh cube = testing::grid_box({1, 1, 1}, 1.0 / 6);  // outward
  const TriMesh grid = testing::grid(6);
  const struct {
    const char* name;
    TriMesh mesh;
    std::size_t turned;
    TriMesh expected;
  } cases[] = {
      {"an outward cube", cube, 0, cube},
      {"an inward cube", turned(cube, 0, 1), 0, turned(cube, 0, 1)},
      {"every second triangle of a cube", turned(cube, 0, 2), cube.triangle_count() / 2, cube},
      {"every other second triangle", turned(cube, 1, 2), cube.triangle_count() / 2, cube},
      {"one triangle of a grid", turned(grid, 5, grid.triangle_count()), 1, grid},
      {"all but one of a grid", turned(turned(grid, 5, grid.triangle_count()), 0, 1), 1,
       turned(grid, 0, 1)},
  };
  for (const auto& c : cases) {
    TriMesh mesh = c.mesh;
    EXPECT_EQ(orient_consistently(mesh), c.turned) << c.name;
    EXPECT_EQ(mesh.triangles, c.expected.triangles) << c.name;
  }
  TriMesh flipped = turned(cube, 0, 2);
  orient_consistently(flipped);
  EXPECT_NEAR(volume(flipped), 1.0, 1e-12);
}

// Edges of three triangles join nothing, and a triangle naming a vertex twice has no edge
// there: neither breaks the walk over the rest.
TEST(OrientConsistently, CrowdedEdgesAndCollapsedSidesJoinNothing) {
  // Three pages on the spine 0-1, two running it the same way, and a triangle naming vertex 0
  // twice on the edge 0-2 of the first page.
  TriMesh pages{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}},
                {{0, 2, 1}, {0, 1, 3}, {0, 1, 4}, {0, 0, 2}}};
  const TriMesh before = pages;
  EXPECT_EQ(orient_consistently(pages), 0u);
  EXPECT_EQ(pages.triangles, before.triangles);
}

// A surface is one-sided where a loop of agreeing triangles comes back turned over; flipped
// triangles of a two-sided one, however many, are not that.
TEST(OneSided, TellsALoopThatComesBackTurnedOverFromFlippedTriangles) {
  const TriMesh cube = testing::grid_box({1, 1, 1}, 1.0 / 6);
  const TriMesh moebius = testing::twisted_band(24, 2, 1);
  const struct {
    const char* name;
    TriMesh mesh;
    bool one_sided;
  } cases[] = {
      {"a Moebius band", moebius, true},
      {"a band of three half twists", testing::twisted_band(30, 1, 3), true},
      {"a Klein bottle", testing::klein_bottle(12), true},
      {"a Klein bottle with a neck", testing::klein_bottle_with_neck(24, 8), true},
      {"a Moebius band beside a cube", testing::joined(cube, moebius, {5, 0, 0}), true},
      {"a band of two half twists", testing::twisted_band(24, 2, 2), false},
      {"every third triangle of it flipped", turned(testing::twisted_band(24, 2, 2), 0, 3), false},
      {"every second triangle of a cube flipped", turned(cube, 0, 2), false},
      {"a cube inside out", turned(cube, 0, 1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_sided(c.mesh), c.one_sided) << c.name;
    // Turning its triangles mends a two-sided surface and leaves a one-sided one so.
    TriMesh mesh = c.mesh;
    orient_consistently(mesh);
    EXPECT_EQ(one_sided(mesh), c.one_sided) << c.name;
  }
}

// A thin rod far out keeps its sign: summed about the origin, its volume of 0.003 comes out
// as -12.
TEST(EnclosesNegativeVolume, TellsASurfaceTurnedInsideOutWhereverItIs) {
  TriMesh far_rod = testing::tube(0.01, 10, 16, 1, true);
  for (Vector3& p : far_rod.positions) p = p + Vector3{1e6, 7e5, -3e5};
  const struct {
    const char* name;
    TriMesh mesh;
  } cases[] = {{"cube", testing::cube()}, {"rod 1e6 away", far_rod}};
  for (const auto& c : cases) {
    EXPECT_FALSE(encloses_negative_volume(c.mesh)) << c.name;
    EXPECT_TRUE(encloses_negative_volume(turned(c.mesh, 0, 1))) << c.name;
  }
}

// About one centre for the whole mesh, a far part (or an unused vertex far off) left the unit
// cube's volume to rounding: a point at 1e20 took it to 0.
TEST(ThriceEnclosedVolume, SumsEachPartAboutItsOwnCentre) {
  const TriMesh cube = testing::cube();
  const double volume = thrice_enclosed_volume(cube);
  ASSERT_GT(volume, 0.0);
  TriMesh unused_far = cube;
  unused_far.positions.push_back({1e20, 1e20, 1e20});
  TriMesh cube_far = testing::joined(cube, cube, {1e12, -1e12, 1e12});
  TriMesh point_far = cube;
  const auto at = static_cast<std::uint32_t>(point_far.positions.size());
  point_far.positions.push_back({1e20, 1e20, 1e20});
  point_far.triangles.push_back({at, at, at});
  EXPECT_NEAR(thrice_enclosed_volume(unused_far), volume, 1e-12 * volume);
  EXPECT_NEAR(thrice_enclosed_volume(point_far), volume, 1e-12 * volume);
  EXPECT_NEAR(thrice_enclosed_volume(cube_far), 2.0 * volume, 1e-9 * volume);
}

}  // namespace
}  // namespace tessivar
