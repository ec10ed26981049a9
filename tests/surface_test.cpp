/*
 * Tests walks over a surface and the curves laid on it, using meshes whose answers can be worked
 * out by hand. Flat grids give straight lines, a folded grid shows how directions turn at an edge,
 * spheres have no border, and a long strip reaches the limit on triangles per walk. The tests go
 * from frames and weights through single walks, exp and log to whole polylines, which are laid
 * with lay and queried with at and along. The helpers turn plain coordinates into surface and
 * control points by way of locate.
 */
#include "src/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// For results of a few operations on small coordinates; longer computations are held to looser
// limits such as 1e-9.
constexpr double kTight = 1e-12;

// A strip of n unit squares along x, two triangles each, facing +z.
TriMesh strip(std::uint32_t n) {
  TriMesh m;
  for (std::uint32_t i = 0; i <= n; ++i) {
    m.positions.push_back({double(i), 0, 0});
    m.positions.push_back({double(i), 1, 0});
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    // Vertices come in pairs, 2i at y = 0 and 2i + 1 at y = 1, so square 1 has the corners 2, 4,
    // 5, 3 and its diagonal runs from 2 to 5.
    const std::uint32_t a = 2 * i, b = 2 * i + 2, c = 2 * i + 3, d = 2 * i + 1;
    m.triangles.push_back({a, b, c});
    m.triangles.push_back({a, c, d});
  }
  return m;
}

// The 4 × 4 grid folded up by 90 degrees along x = 2: the part x > 2 stands in the plane
// x = 2, rising along z.
TriMesh folded_grid() {
  TriMesh m = testing::grid(4);
  for (Vector3& p : m.positions) {
    // The distance from the fold becomes the height, so lengths on the surface are kept: (3, 1, 0)
    // goes to (2, 1, 1).
    if (p.x > 2) p = {2, p.y, p.x - 2};
  }
  return m;
}

// A miss is recorded as a failure and the test goes on with a default point; ASSERT cannot be used
// in a function that returns a value.
SurfacePoint located(const Surface& s, const Vector3& p) {
  const auto found = s.locate(p);
  EXPECT_TRUE(found.has_value());
  return found ? *found : SurfacePoint{};
}

// in and out are the handles on either side of the point. Left at zero on both ends, they give a
// straight segment on a flat surface.
ControlPoint control(const Surface& s, const Vector3& p, Vector3 in = {}, Vector3 out = {}) {
  return {located(s, p), in, out, false};
}

TEST(SurfaceTest, FramesAndWeights) {
  for (const Vector3& n :
       {Vector3{0, 0, 1}, Vector3{0, 0, -1}, normalized({1, 2, 3}), normalized({-3, 1, -0.5})}) {
    const TangentFrame f = tangent_frame(n);
    EXPECT_NEAR(norm(f.e1), 1, kTight);
    EXPECT_NEAR(dot(f.e1, n), 0, kTight);
    EXPECT_NEAR(distance(cross(f.e1, f.e2), n), 0, kTight);
  }
  const Surface s = Surface::from_mesh(testing::grid(1));
  // The two points are the second and third vertex of triangle 0, so each has one weight of 1. The
  // first vertex's weight is not stored: it is 1 - bary1 - bary2.
  const SurfacePoint second = barycentric_in_triangle(s, 0, {1, 0, 0});
  const SurfacePoint third = barycentric_in_triangle(s, 0, {1, 1, 0});
  EXPECT_NEAR(second.bary1, 1, kTight);
  EXPECT_NEAR(second.bary2, 0, kTight);
  EXPECT_NEAR(third.bary1, 0, kTight);
  EXPECT_NEAR(third.bary2, 1, kTight);
  // Three vertices on one line span no area, so there are no weights to solve for. Exact zeros are
  // expected, not NaN.
  const Surface flat = Surface::from_mesh({{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}});
  const SurfacePoint none = barycentric_in_triangle(flat, 0, {1, 1, 1});
  EXPECT_EQ(none.bary1, 0.0);
  EXPECT_EQ(none.bary2, 0.0);
  // Facing: the nearest triangle turned towards the given direction.
  const Surface two_sided = Surface::from_mesh(
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}}, {{0, 1, 2}, {3, 4, 5}}});
  // Triangle 0 lies at z = 0 facing up, triangle 1 at z = 1 facing down. From height 0.4 the first
  // is nearer (0.4 against 0.6), so only the downward direction may select the second; a zero
  // direction selects nothing.
  EXPECT_EQ(two_sided.locate({0.2, 0.2, 0.4})->triangle, 0u);
  EXPECT_EQ(two_sided.locate({0.2, 0.2, 0.4}, Vector3{0, 0, -1})->triangle, 1u);
  EXPECT_EQ(two_sided.locate({0.2, 0.2, 0.4}, Vector3{})->triangle, 0u);
}

TEST(SurfaceTest, ShortWalksStayInTheirTriangle) {
  const Surface s = Surface::from_mesh(testing::grid(4));
  const SurfacePoint start = located(s, {0.7, 0.2, 0});
  // Neither vector has a part within the triangle's plane, so the start must come back unchanged,
  // to the last bit.
  for (const Vector3& v : {Vector3{}, Vector3{0, 0, 1}}) {
    const SurfacePoint end = s.exp(start, v);
    EXPECT_EQ(end.position, start.position);
    EXPECT_EQ(end.triangle, start.triangle);
  }
  // The part along the normal is dropped and the rest only gives the direction; the length is the
  // last argument. The walk ends near (0.789, 0.245), still below the diagonal.
  const StraightWalk w = walk_straight(s, start, {0.1, 0.05, 3}, {1, 0, 0}, 0.1);
  EXPECT_TRUE(w.crossings.empty());
  EXPECT_FALSE(w.stopped);
  EXPECT_LT(distance(w.end.position, start.position + normalized({0.1, 0.05, 0}) * 0.1), kTight);
}

TEST(SurfaceTest, WalksFollowStraightLinesAndBends) {
  const Surface flat = Surface::from_mesh(testing::grid(4));
  const SurfacePoint start = located(flat, {0.5, 0.25, 0});
  const StraightWalk w = walk_straight(flat, start, {1, 0, 0}, {0, 1, 0}, 3.0);
  EXPECT_LT(distance(w.end.position, {3.5, 0.25, 0}), kTight);
  // The first square's diagonal, at x = 0.25 on this line, is already behind the start.
  EXPECT_EQ(w.crossings.size(), 6u);  // three upright edges, three diagonals
  EXPECT_FALSE(w.stopped);
  EXPECT_LT(distance(w.carried, {0, 1, 0}), kTight);

  // Over the fold the walk climbs the upright part: 1.5 to the fold, 1.5 up.
  const Surface bent = Surface::from_mesh(folded_grid());
  const StraightWalk up =
      walk_straight(bent, located(bent, {0.5, 1.25, 0}), {1, 0, 0}, {1, 0, 0}, 3.0);
  EXPECT_LT(distance(up.end.position, {2, 1.25, 1.5}), 1e-9);
  // The carried vector turns with the surface: what pointed along +x before the fold points along
  // +z after it.
  EXPECT_LT(distance(up.carried, {0, 0, 1}), 1e-9);
  EXPECT_LT(distance(bent.exp(located(bent, {0.5, 1.25, 0}), {3, 0, 0}).position, {2, 1.25, 1.5}),
            1e-9);
}

TEST(SurfaceTest, WalksStopOnBordersAndAfterTheirTriangleCount) {
  const Surface s = Surface::from_mesh(testing::grid(4));
  const StraightWalk w = walk_straight(s, located(s, {1.5, 1.2, 0}), {0, -1, 0}, {1, 0, 0}, 5);
  // The border is 1.2 away and the walk asked for 5, so it ends early on the edge.
  EXPECT_TRUE(w.stopped);
  EXPECT_LT(distance(w.end.position, {1.5, 0, 0}), kTight);

  // 40000 squares give 80000 triangles to cross: the walk enters 65536 of them, the start
  // included, and ends without being stopped.
  const Surface long_strip = Surface::from_mesh(strip(40000));
  const StraightWalk far =
      walk_straight(long_strip, located(long_strip, {0.1, 0.3, 0}), {1, 0, 0}, {1, 0, 0}, 1e9);
  EXPECT_EQ(far.crossings.size(), 65535u);
  EXPECT_FALSE(far.stopped);
  // With two triangles to a square, the walk ends near x = 32768.
  EXPECT_LT(far.end.position.x, 40000.0);
}

TEST(SurfaceTest, ExpAndLogRoundTrip) {
  const Surface sphere = Surface::from_mesh(testing::uv_sphere(1.0, 24, 48));
  const SurfacePoint p = located(sphere, normalized({0.3, -0.4, 0.8}));
  EXPECT_EQ(sphere.log(p, p), (Vector3{}));
  const TangentFrame f = tangent_frame(sphere.normals[p.triangle]);
  // Lengths of 0.3, about 0.54 and about 0.71. On a unit sphere a straight path shorter than π is
  // also the shortest one, so log should find the same way back.
  for (const Vector3& v : {f.e1 * 0.3, f.e2 * 0.5 - f.e1 * 0.2, f.e1 * -0.7 + f.e2 * 0.1}) {
    const SurfacePoint q = sphere.exp(p, v);
    const Vector3 back = sphere.log(p, q);
    EXPECT_LT(distance(back, v), 1e-6 * norm(v)) << norm(v);
    EXPECT_LT(distance(sphere.exp(p, back).position, q.position), 1e-8);
  }
  // Two points of one triangle: their difference, at once.
  const Surface flat = Surface::from_mesh(testing::grid(2));
  const SurfacePoint a = located(flat, {0.6, 0.2, 0});
  const SurfacePoint b = located(flat, {0.9, 0.5, 0});
  EXPECT_LT(distance(flat.log(a, b), {0.3, 0.3, 0}), kTight);
}

TEST(SurfaceTest, AStraightLaidLine) {
  const Surface s = Surface::from_mesh(testing::grid(4));
  Polyline line{{control(s, {0.25, 0.5, 0}), control(s, {3.5, 2.75, 0})}, false};
  const double d = distance({0.25, 0.5, 0}, {3.5, 2.75, 0});
  for (const double step : {0.1, 1.0, 100.0}) {
    // The number of steps expected from trace. With d ≈ 3.953 the three step lengths give 60, 8
    // and 8; the last two fall to the minimum.
    const std::uint64_t k = std::max<std::uint64_t>(8, std::ceil(1.5 * d / step));
    const TracedCurve traced = s.trace(line.points[0], line.points[1], step);
    EXPECT_FALSE(traced.torn);
    // Off the line only by rounding; the non-crossing points are the start and K step ends.
    std::uint64_t inside = 0;
    for (const SurfacePoint& q : traced.points) {
      // Zero on the line through both control points; elsewhere it is the distance from the line
      // times d.
      const double across = (q.position.x - 0.25) * 2.25 - (q.position.y - 0.5) * 3.25;
      EXPECT_NEAR(across, 0.0, 1e-9);
      const double b0 = 1 - q.bary1 - q.bary2;
      // A point on an edge has a weight of about 0, so this counts only the points that are not
      // crossings.
      inside += std::min({b0, q.bary1, q.bary2}) > 1e-9 ? 1 : 0;
    }
    EXPECT_EQ(inside, k + 1) << step;
    const LaidPolyline laid = s.lay(line, step);
    EXPECT_TRUE(laid.torn.empty());
    EXPECT_EQ(laid.points.size(), traced.points.size());
    // Compared exactly: the laid line ends on the control point itself, not on a rounded walk
    // towards it.
    EXPECT_EQ(laid.points.back().position, (Vector3{3.5, 2.75, 0}));
  }
}

TEST(SurfaceTest, ClosedPolylinesAndTornSegments) {
  const Surface s = Surface::from_mesh(testing::grid(4));
  Polyline loop{{control(s, {1, 1, 0}), control(s, {3, 1.5, 0})}, true};
  EXPECT_EQ(loop.segment_count(), 2u);
  const LaidPolyline laid = s.lay(loop, 0.5);
  EXPECT_TRUE(laid.torn.empty());
  EXPECT_EQ(laid.points.front().position, (Vector3{1, 1, 0}));
  // The closing segment leads back to the first point, but that point is not repeated at the end
  // of the list.
  EXPECT_NE(laid.points.back().position, (Vector3{1, 1, 0}));

  // Handles that bulge the segment far below y = 0 run it into the border.
  Polyline bulge{{control(s, {1, 0.5, 0}, {}, {0, -6, 0}), control(s, {3, 0.5, 0}, {0, -6, 0})},
                 false};
  const LaidPolyline torn = s.lay(bulge, 0.25);
  EXPECT_EQ(torn.torn, std::vector<std::uint32_t>{0});
  // A torn segment still reaches its end point, so the laid line has no missing end.
  EXPECT_EQ(torn.points.back().position, (Vector3{3, 0.5, 0}));
}

TEST(SurfaceTest, HugeHandlesTearTheirSegmentAfterBoundedWork) {
  // A closed surface has no border to stop a walk: the curve of a huge handle winds round the
  // sphere for as long as it is, far beyond what an attempt may walk.
  const Surface s = Surface::from_mesh(testing::uv_sphere(1.0, 8, 16));
  const Vector3 a{1, 0, 0};
  const Vector3 b{0, 1, 0};
  // The squares of 1e200 and 1e300 overflow a double, so a length computed by squaring would be
  // infinite. The negative value sends the curve the other way.
  for (const double h : {1e6, 1e20, 1e200, -1e300}) {
    const Polyline line{{control(s, a, {}, {0, 0, h}), control(s, b)}, false};
    const LaidPolyline laid = s.lay(line, 0.01);
    EXPECT_EQ(laid.torn, std::vector<std::uint32_t>{0}) << h;
    // Stops the test here if it fails, because the first and last points are read below.
    ASSERT_GE(laid.points.size(), 2u) << h;
    EXPECT_LT(laid.points.size(), 65536u) << h;
    EXPECT_EQ(laid.points.front().position, line.points[0].point.position) << h;
    EXPECT_EQ(laid.points.back().position, line.points[1].point.position) << h;
    for (const SurfacePoint& p : laid.points) ASSERT_TRUE(is_finite(p.position)) << h;

    const auto middle = s.at(line, 0, 0.5, 0.01);
    ASSERT_TRUE(middle.has_value()) << h;
    // The flat facets of so coarse a sphere lie slightly inside radius 1, hence the wide limit.
    EXPECT_NEAR(norm(middle->position), 1.0, 0.05) << h;
    // Queries have to work on a torn segment too, with a fraction that stays within [0, 1].
    const auto near = s.along(line, {0.7, 0.7, 0}, 0.01);
    ASSERT_TRUE(near.has_value()) << h;
    EXPECT_EQ(near->first, 0u);
    EXPECT_GE(near->second, 0.0) << h;
    EXPECT_LE(near->second, 1.0) << h;
  }
  // A long handle that bends the curve far round the sphere still lays it whole.
  const Polyline winding{{control(s, a, {}, {0, 0, 5}), control(s, b)}, false};
  EXPECT_TRUE(s.lay(winding, 0.01).torn.empty());
}

TEST(SurfaceTest, PointsAtAFractionAndNearestToAPoint) {
  const Surface s = Surface::from_mesh(testing::grid(4));
  const Polyline line{
      {control(s, {0.5, 0.5, 0}), control(s, {3.5, 0.5, 0}), control(s, {3.5, 3.5, 0})}, false};
  // Three points in an open line make segments 0 and 1; there is no segment 2.
  EXPECT_FALSE(s.at(line, 2, 0.5, 0.5).has_value());
  EXPECT_LT(distance(s.at(line, 0, 0.5, 0.5)->position, {2, 0.5, 0}), 1e-9);
  // Fractions outside [0, 1] are clamped: -3 gives the segment's start and 7 its end.
  EXPECT_LT(distance(s.at(line, 1, -3, 0.5)->position, {3.5, 0.5, 0}), 1e-9);
  EXPECT_LT(distance(s.at(line, 1, 7, 0.5)->position, {3.5, 3.5, 0}), 1e-9);

  const auto on = s.along(line, {3.5, 1.25, 0}, 0.5);
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(on->first, 1u);
  // Segment 1 runs from y = 0.5 to 3.5, so y = 1.25 is 0.75 / 3 of the way.
  EXPECT_NEAR(on->second, 0.25, 1e-9);
  // Equally near both segments: the earlier one.
  const auto corner = s.along(line, {4, 0, 0}, 0.5);
  EXPECT_EQ(corner->first, 0u);
  // The nearest point is the shared corner (3.5, 0.5), reported as the end of segment 0 and not as
  // the start of segment 1.
  EXPECT_NEAR(corner->second, 1.0, 1e-9);
  // A single control point in an open line makes no segment to be near to.
  EXPECT_FALSE(s.along(Polyline{{control(s, {1, 1, 0})}, false}, {0, 0, 0}, 0.5).has_value());
}

}  // namespace
}  // namespace tessivar
