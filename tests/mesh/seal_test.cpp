#include "src/mesh/seal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "src/mesh/topology.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

std::size_t border_sides(const TriMesh& mesh) {
  const std::vector<std::uint32_t> opposite = opposite_corners(mesh).opposite;
  return static_cast<std::size_t>(std::count(opposite.begin(), opposite.end(), kNoIndex));
}

double area(const TriMesh& mesh) {
  double sum = 0.0;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) sum += norm(mesh.area_vector(t));
  return sum;
}

// The unit square (testing::grid(1)) with flat triangles along the given edges, in turn.
TriMesh square_with_flat_triangles(std::vector<std::array<std::uint32_t, 2>> edges) {
  return testing::with_flat_triangles(testing::grid(1), edges);
}

TEST(SealTest, SlitsAreZippedAndSeamsWelded) {
  // Vertex 4 is the midpoint of the diagonal 0-3; a second flat triangle along 0-4 makes a
  // chain of two on one line, whose slit has two vertices inside the long side.
  const TriMesh chain = square_with_flat_triangles({{0, 3}, {0, 4}});
  // A flat triangle laid along the border edge 0-1: dropping it leaves the border where it was.
  const TriMesh on_border = square_with_flat_triangles({{0, 1}});
  // The flat triangle's long side is shared with a second sheet (a triangle running 0 -> 3 on
  // the far side of the square): the slit's other sides would meet an edge that is already
  // paired, so it is left open.
  TriMesh crowded = square_with_flat_triangles({{0, 3}});
  crowded.positions.push_back({0.5, 0.5, 1.0});
  crowded.triangles.push_back({0, 3, 5});
  // A second sheet on the short side 0-4, running 0 -> 4 as the square does: the edge is one
  // of three triangles, and zipping gives it back the side the flat triangle ran.
  TriMesh three_on_a_side = square_with_flat_triangles({{0, 3}});
  three_on_a_side.positions.push_back({0.25, 0.25, 1.0});
  three_on_a_side.triangles.push_back({0, 4, 5});
  TriMesh repeated = testing::cube();
  repeated.triangles.push_back({0, 0, 1});

  const struct {
    const char* name;
    TriMesh mesh;
    std::size_t border_sides;
    std::size_t triangles;
    std::size_t vertices;
    bool as_dropped;  // the same as without_degenerate_triangles
  } cases[] = {
      {"flat triangles on a closed box", testing::box_with_flat_triangles({2, 1, 1}), 0, 24, 14,
       false},
      {"flat triangles on a strip", testing::strip_with_flat_triangles(), 82, 108, 96, false},
      {"a chain of flat triangles", chain, 4, 6, 6, false},
      {"a flat triangle on the border", on_border, 5, 3, 5, true},
      {"a flat triangle beside a crowded edge", crowded, 8, 4, 6, true},
      {"a slit along an edge of three triangles", three_on_a_side, 6, 5, 6, false},
      {"an unwelded seam", testing::box_with_unwelded_side({1, 1, 1}, 0.5), 0,
       testing::box({1, 1, 1}, 0.5).triangle_count(), testing::box({1, 1, 1}, 0.5).vertex_count(),
       false},
      {"a closed mesh", testing::cube(), 0, 12, 8, true},
      {"a triangle naming a vertex twice", repeated, 0, 12, 8, true},
  };
  for (const auto& c : cases) {
    const TriMesh sealed = sealed_without_degenerate_triangles(c.mesh);
    EXPECT_EQ(border_sides(sealed), c.border_sides) << c.name;
    EXPECT_EQ(sealed.triangle_count(), c.triangles) << c.name;
    EXPECT_EQ(sealed.vertex_count(), c.vertices) << c.name;
    for (std::uint32_t t = 0; t < sealed.triangle_count(); ++t)
      EXPECT_FALSE(sealed.is_degenerate(t)) << c.name << ", triangle " << t;
    EXPECT_NEAR(area(sealed), area(c.mesh), 1e-12 * area(c.mesh)) << c.name;
    for (const Vector3& p : sealed.positions)
      EXPECT_NE(std::find(c.mesh.positions.begin(), c.mesh.positions.end(), p),
                c.mesh.positions.end())
          << c.name;
    if (c.as_dropped) {
      const TriMesh dropped = c.mesh.without_degenerate_triangles();
      EXPECT_EQ(sealed.positions, dropped.positions) << c.name;
      EXPECT_EQ(sealed.triangles, dropped.triangles) << c.name;
    }
  }
}

// The triangle across the slit is split at the slit's inner vertices in order along its side,
// keeping its orientation, in its place among the triangles.
TEST(SealTest, TheTriangleAcrossASlitIsSplitInItsPlace) {
  // Square vertices 0 (0, 0), 1 (1, 0), 2 (0, 1), 3 (1, 1); 4 and 5 lie on the diagonal at
  // (0.5, 0.5) and (0.25, 0.25). The triangle (0, 1, 3) runs 3 -> 0 across the slit.
  const TriMesh sealed =
      sealed_without_degenerate_triangles(square_with_flat_triangles({{0, 3}, {0, 4}}));
  // Numbered by first use: 3, 4, 1, 5, 0, 2.
  const std::vector<Vector3> positions{{1, 1, 0},       {0.5, 0.5, 0}, {1, 0, 0},
                                       {0.25, 0.25, 0}, {0, 0, 0},     {0, 1, 0}};
  const std::vector<Triangle> triangles{{0, 1, 2}, {1, 3, 2}, {3, 4, 2},
                                        {4, 3, 5}, {1, 0, 5}, {3, 1, 5}};
  EXPECT_EQ(sealed.positions, positions);
  EXPECT_EQ(sealed.triangles, triangles);
}

}  // namespace
}  // namespace tessivar
