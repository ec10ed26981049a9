/*
 * Checks the triangle mesh's queries on meshes small enough to work out by hand. Most tests build
 * a TriMesh from literal positions and index triples, call one query and compare with exact
 * values. Faults show up in two ways: validate returns an error result for the caller to read,
 * while asking for a triangle or vertex that does not exist throws InvariantBroken. Several cases
 * pin what NaN, infinity and zero lengths do to a result.
 */
#include "src/mesh/tri_mesh.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "tests/support/meshes.h"

namespace tessivar {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Corners are numbered three to a triangle, so stepping wraps inside the triangle: after 5, the
// last corner of triangle 1, comes 3 and not 6.
TEST(TriMeshTest, CornerArithmetic) {
  EXPECT_EQ(next_corner(0), 1u);
  EXPECT_EQ(next_corner(2), 0u);
  EXPECT_EQ(next_corner(5), 3u);
  EXPECT_EQ(prev_corner(3), 5u);
  EXPECT_EQ(prev_corner(7), 6u);
  const TriMesh m = testing::tetrahedron();
  EXPECT_EQ(m.corner_vertex(4), 3u);
}

TEST(TriMeshTest, AreaVectorFollowsRightHandRule) {
  const TriMesh m{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}}};
  // The vector's length is the area itself, half the cross product: legs of 2 and 2 give 4 / 2 =
  // 2. Swapping two vertices only turns its sign.
  EXPECT_EQ(m.area_vector(0), (Vector3{0, 0, 2}));
  const TriMesh flipped{m.positions, {{0, 2, 1}}};
  EXPECT_EQ(flipped.area_vector(0), (Vector3{0, 0, -2}));
}

// The cases with two faults fix the order of the checks: an empty triangle list comes first, then
// non-finite vertices, then missing ones. A vertex is checked even when no triangle uses it, but a
// repeated index or an unused finite vertex is no fault.
TEST(TriMeshTest, ValidateReportsTheFirstFault) {
  const struct {
    const char* name;
    TriMesh mesh;
    const char* message;  // nullptr: valid
  } cases[] = {
      {"no triangles, non-finite vertex", {{{kNaN, 0, 0}}, {}}, "invalid mesh: mesh has no triangles"},
      {"triangles but no vertices", {{}, {{0, 1, 2}}},
       "invalid mesh: triangle 0 references a missing vertex"},
      {"unused non-finite vertex beats missing vertex",
       {{{0, 0, 0}, {1, 0, 0}, {0, kInf, 0}}, {{0, 1, 5}}}, "invalid mesh: vertex 2 is not finite"},
      {"second triangle misses a vertex", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 3}}},
       "invalid mesh: triangle 1 references a missing vertex"},
      {"degenerate but valid", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 0, 1}}}, nullptr},
  };
  for (const auto& c : cases) {
    const Result<void> r = c.mesh.validate();
    if (c.message == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.name;
    } else {
      // This has to stop the test, since error() below may only be read from a failed result.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().kind(), Error::InvalidMesh) << c.name;
      EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
  }
}

// The fields compare as smallest, mean, largest. An empty mesh keeps infinity as its smallest
// length and reports 0 for the other two.
TEST(TriMeshTest, EdgeLengthStats) {
  EXPECT_EQ(TriMesh{}.edge_length_stats(), (EdgeLengthStats{kInf, 0, 0}));
  const TriMesh right{{{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}, {{0, 1, 2}}};
  EXPECT_EQ(right.edge_length_stats(), (EdgeLengthStats{3, 4, 5}));
  // A NaN length spoils the mean but neither bound.
  const TriMesh nan{{{0, 0, 0}, {3, 0, 0}, {kNaN, 0, 0}}, {{0, 1, 2}}};
  const EdgeLengthStats s = nan.edge_length_stats();
  EXPECT_EQ(s.smallest, 3);
  EXPECT_EQ(s.largest, 3);
  EXPECT_TRUE(std::isnan(s.mean));
}

// The survivors (4,2,1) and (1,4,0) are read corner by corner, so old vertices 4, 2, 1, 0 become
// 0, 1, 2, 3. Vertices 3 and 5 are in no surviving triangle and drop out.
TEST(TriMeshTest, WithoutDegenerateTrianglesRenumbersByFirstUse) {
  const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {9, 9, 9}, {0, 1, 0}, {5, 5, 5}},
                  {{0, 1, 0}, {2, 2, 5}, {0, 1, 2}, {4, 2, 1}, {1, 4, 0}}};
  const TriMesh out = m.without_degenerate_triangles();
  // (0,1,0) and (2,2,5) repeat a vertex, (0,1,2) is collinear with an exactly zero area.
  ASSERT_EQ(out.triangle_count(), 2u);
  EXPECT_EQ(out.triangles[0], (Triangle{0, 1, 2}));
  EXPECT_EQ(out.triangles[1], (Triangle{2, 0, 3}));
  EXPECT_EQ(out.positions,
            (std::vector<Vector3>{{0, 1, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 0}}));
}

// Only an area of exactly zero removes a triangle; NaN does not compare equal to zero, so this one
// stays.
TEST(TriMeshTest, NaNAreaKeepsTheTriangle) {
  const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {kNaN, 1, 0}}, {{0, 1, 2}}};
  EXPECT_EQ(m.without_degenerate_triangles().triangle_count(), 1u);
}

TEST(TriMeshTest, CountPoorTriangles) {
  EXPECT_EQ(TriMesh{}.count_poor_triangles(), (PoorTriangleCounts{0, 0}));
  // A zero-area triangle next to a good one is tiny and poor.
  const TriMesh zero{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}},
                     {{0, 1, 2}, {0, 1, 3}}};
  EXPECT_EQ(zero.count_poor_triangles(), (PoorTriangleCounts{1, 1}));
  // All edges of length 0: the threshold is 0, nothing is tiny, all angles are right angles.
  const TriMesh point{{{1, 1, 1}}, {{0, 0, 0}}};
  EXPECT_EQ(point.count_poor_triangles(), (PoorTriangleCounts{0, 0}));

  // The apex sits at the origin and the opposite side has length 1, so the apex angle is the
  // smallest corner. The two angles below bracket a limit near 5 degrees, and neither triangle is
  // small enough to be tiny.
  auto isoceles = [](double apex_degrees) {
    const double h = 0.5 / std::tan(apex_degrees / 2 * std::numbers::pi / 180.0);
    return TriMesh{{{0, 0, 0}, {h, 0.5, 0}, {h, -0.5, 0}}, {{0, 1, 2}}};
  };
  EXPECT_EQ(isoceles(4.9).count_poor_triangles(), (PoorTriangleCounts{1, 0}));
  EXPECT_EQ(isoceles(5.05).count_poor_triangles(), (PoorTriangleCounts{0, 0}));
}

TEST(TriMeshTest, SmallestCornerAngleOfRightTriangle) {
  EXPECT_NEAR(smallest_corner_angle_degrees({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 45.0, 1e-12);
  // A zero-length edge gives right angles at the corners it touches.
  EXPECT_DOUBLE_EQ(smallest_corner_angle_degrees({0, 0, 0}, {0, 0, 0}, {0, 1, 0}), 0.0);
}

// The end of the range is exclusive: 2 to 4 gives the normals of triangles 2 and 3.
TEST(TriMeshTest, TriangleUnitNormalsOfARange) {
  const TriMesh m = testing::cube();
  const std::vector<Vector3> normals = triangle_unit_normals(m, 2, 4);
  ASSERT_EQ(normals.size(), 2u);
  EXPECT_EQ(normals[0], (Vector3{0, 0, 1}));
  EXPECT_EQ(normals[1], (Vector3{0, 0, 1}));
  EXPECT_THROW(triangle_unit_normals(m, 3, 13), InvariantBroken);
}

TEST(TriMeshTest, OutOfRangeTriangleIsABrokenInvariant) {
  const TriMesh m = testing::tetrahedron();
  EXPECT_THROW(m.area_vector(4), InvariantBroken);
  // Triangle 0 exists here but its vertices 1 and 2 do not, which must throw even though validate
  // was not called.
  const TriMesh missing{{{0, 0, 0}}, {{0, 1, 2}}};
  EXPECT_THROW(missing.triangle_corners(0), InvariantBroken);
}

}  // namespace
}  // namespace tessivar
