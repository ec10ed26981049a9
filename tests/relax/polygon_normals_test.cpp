/*
 * Pins the polygon normal functions on small inputs with exact answers. Area vectors and corner
 * convexity are tested on single polygons first, then the vertex normals that combine faces over a
 * mesh. Several tests share kSquare, whose corners 0 to 3 run counter-clockwise about +z.
 */
#include "src/relax/polygon_normals.h"

#include <gtest/gtest.h>

#include <vector>

#include "src/error.h"

namespace tessivar {
namespace {

using Flags = std::vector<std::uint8_t>;

const std::vector<Vector3> kSquare{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

TEST(PolygonNormalsTest, AreaVectorFollowsTheCornerOrder) {
  const std::vector<std::uint32_t> forward{0, 1, 2, 3};
  const std::vector<std::uint32_t> backward{3, 2, 1, 0};
  // The sum of cross products is not halved: the unit square has area 1 but gives length 2.
  EXPECT_EQ(polygon_area_vector(kSquare, forward), (Vector3{0, 0, 2}));
  EXPECT_EQ(polygon_area_vector(kSquare, backward), (Vector3{0, 0, -2}));
  EXPECT_EQ(corner_convexity(kSquare, forward, {0, 0, 1}), (Flags{1, 1, 1, 1}));
  EXPECT_EQ(corner_convexity(kSquare, forward, {0, 0, -1}), (Flags{0, 0, 0, 0}));
  // Convex needs a strictly positive turn about the normal, so a zero normal marks no corner.
  EXPECT_EQ(corner_convexity(kSquare, forward, {0, 0, 0}), (Flags{0, 0, 0, 0}));
  EXPECT_TRUE(corner_convexity(kSquare, std::vector<std::uint32_t>{}, {0, 0, 1}).empty());
}

TEST(PolygonNormalsTest, DegeneratePolygonsHaveNoArea) {
  for (const std::vector<std::uint32_t>& polygon :
       std::vector<std::vector<std::uint32_t>>{{}, {1}, {1, 2}, {2, 2, 2, 2}}) {
    EXPECT_EQ(polygon_area_vector(kSquare, polygon), (Vector3{})) << polygon.size();
  }
}

TEST(PolygonNormalsTest, StraightCornersAreNotConvex) {
  const std::vector<Vector3> p{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}};
  const std::vector<std::uint32_t> polygon{0, 1, 2, 3};
  const Flags convex = corner_convexity(p, polygon, {0, 0, 1});
  // Corner 1 lies on the line from 0 to 2, so its turn is exactly zero.
  EXPECT_EQ(convex[1], 0);
  EXPECT_EQ(convex[3], 1);
}

TEST(PolygonNormalsTest, VertexNormalsWeighFacesByArea) {
  // A unit square facing +z beside a 2 × 1 rectangle facing +x, sharing the edge 1-2.
  const PolyMesh mesh{
      {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, -2}, {1, 1, -2}, {7, 7, 7}},
      {{0, 1, 2, 3}, {1, 4, 5, 2}}};
  const std::vector<Vector3> n = poly_vertex_normals(mesh);
  EXPECT_EQ(n[0], (Vector3{0, 0, 1}));
  EXPECT_EQ(n[4], (Vector3{1, 0, 0}));
  // Averaging unit normals would make x and z equal here; weighing by area makes them 4 to 2.
  EXPECT_NEAR(n[1].x, 2 / std::sqrt(5.0), 1e-15);  // (4, 0, 2) / |…|
  EXPECT_NEAR(n[1].z, 1 / std::sqrt(5.0), 1e-15);
  EXPECT_EQ(n[6], (Vector3{}));  // no face

  // A face listed once in each orientation cancels.
  const PolyMesh cancelling{kSquare, {{0, 1, 2, 3}, {3, 2, 1, 0}}};
  // The zero sum must come back as zero, not be divided by its length into NaN.
  EXPECT_EQ(poly_vertex_normals(cancelling)[0], (Vector3{}));
}

TEST(PolygonNormalsTest, AMissingVertexIsABrokenInvariant) {
  const std::vector<std::uint32_t> polygon{0, 1, 9};
  EXPECT_THROW(polygon_area_vector(kSquare, polygon), InvariantBroken);
  EXPECT_THROW(poly_vertex_normals(PolyMesh{kSquare, {{0, 1, 9}}}), InvariantBroken);
}

}  // namespace
}  // namespace tessivar
