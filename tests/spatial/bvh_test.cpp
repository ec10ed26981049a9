/*
 * Checks a bounding volume hierarchy over triangles: how it is built, how it finds closest points
 * and how it casts rays. The build tests walk the finished tree and recompute the box, split axis
 * and median of the nodes from the triangles themselves. The query tests pair small hand-made
 * scenes, whose answers can be worked out on paper, with random queries on a loaded mesh that are
 * compared with plain loops over the triangles. Those loops use the same closest-point routine and
 * the same ray tolerances as the index, so results are compared exactly rather than within a
 * margin.
 */
#include "src/spatial/bvh.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TriangleCorners point_triangle(const Vector3& p) { return {p, p, p}; }
// The end point is given twice, so a segment travels through the triangle code as a triangle
// without area; a point repeats its one corner three times in the same way.
TriangleCorners segment_triangle(const Vector3& a, const Vector3& b) { return {a, b, b}; }

Vector3 centroid(const TriangleCorners& t) {
  const Vector3 sum = t[0] + t[1] + t[2];
  return {sum.x / 3, sum.y / 3, sum.z / 3};
}

// Checks the whole shape of the index against its build rules; returns the range a node
// covers in bvh.order.
struct ShapeChecker {
  const Bvh& bvh;
  std::size_t leaves = 0;

  // Walks the tree by recursion, with s and e the half-open range of bvh.order that the node must
  // cover. The range is worked out from the parent, not read from the node, so a leaf with a wrong
  // first or count is noticed. A failed ASSERT leaves just the current call, and the walk goes on
  // with the sibling.
  void check(std::uint32_t node, std::uint32_t s, std::uint32_t e) {
    const BvhNode& n = bvh.nodes[node];
    // The box starts inside out, so the first point sets both ends. An empty range keeps these
    // values, which is also the box expected of an empty index.
    Vector3 lo{kInf, kInf, kInf};
    Vector3 hi{-kInf, -kInf, -kInf};
    Vector3 clo = lo;
    Vector3 chi = hi;
    for (std::uint32_t k = s; k < e; ++k) {
      const TriangleCorners& t = bvh.triangles[bvh.order[k]];
      for (const Vector3& p : t) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
      }
      const Vector3 c = centroid(t);
      clo = {std::min(clo.x, c.x), std::min(clo.y, c.y), std::min(clo.z, c.z)};
      chi = {std::max(chi.x, c.x), std::max(chi.y, c.y), std::max(chi.z, c.z)};
    }
    // Exact equality holds because min and max pick existing coordinates and do no rounding.
    ASSERT_EQ(n.box_min, lo);
    ASSERT_EQ(n.box_max, hi);
    // Ranges of up to four triangles stay leaves; five are split.
    if (e - s <= 4) {
      ASSERT_EQ(n.count, e - s);
      ASSERT_EQ(n.first, s);
      ++leaves;
      return;
    }
    ASSERT_EQ(n.count, 0u);
    // The split runs along the widest extent of the centroids, not of the box. The comparisons are
    // strict, so equal extents keep the lower axis, and centroids that all coincide give x.
    int axis = 0;
    if (chi.y - clo.y > chi.x - clo.x) axis = 1;
    if (chi.z - clo.z > chi[axis] - clo[axis]) axis = 2;
    // The split halves the count, with the odd triangle going to the second child: a range 0 to 5
    // gives 0 to 2 and 2 to 5.
    const std::uint32_t mid = (s + e) / 2;
    double left_max = -kInf;
    double right_min = kInf;
    for (std::uint32_t k = s; k < mid; ++k)
      left_max = std::max(left_max, centroid(bvh.triangles[bvh.order[k]])[axis]);
    for (std::uint32_t k = mid; k < e; ++k)
      right_min = std::min(right_min, centroid(bvh.triangles[bvh.order[k]])[axis]);
    // Equality is allowed, since triangles with the same centroid coordinate may fall on both
    // sides of the median. The order inside a half is left open.
    ASSERT_LE(left_max, right_min);
    // Children are made depth first: the first child's subtree right after the pair.
    ASSERT_GT(n.first, node);
    // A node stores just its first child, as the second has the next number. With five triangles
    // the root has first = 1, so node 1 covers 0 to 2 and node 2 covers 2 to 5.
    check(n.first, s, mid);
    check(n.first + 1, mid, e);
  }
};

void check_shape(const Bvh& bvh) {
  const auto n = static_cast<std::uint32_t>(bvh.triangles.size());
  std::vector<std::uint32_t> sorted = bvh.order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint32_t> identity(n);
  std::iota(identity.begin(), identity.end(), 0u);
  // This has to hold before the walk, which looks triangles up through bvh.order: a repeated or
  // missing number would make the ranges meaningless. On failure ASSERT leaves the function here.
  ASSERT_EQ(sorted, identity);
  ShapeChecker checker{bvh};
  checker.check(0, 0, n);
  // A strictly binary tree: every node is reached exactly once.
  EXPECT_EQ(bvh.nodes.size(), 2 * checker.leaves - 1);
}

std::vector<TriangleCorners> unit_triangles_along_x(int count) {
  std::vector<TriangleCorners> out;
  for (int i = 0; i < count; ++i) {
    // Triangle i spans x from 2i to 2i + 1, leaving gaps of 1, so centroids rise with the number.
    // Four of them end at x = 6 + 1 = 7.
    const double x = 2.0 * i;
    out.push_back({{{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}});
  }
  return out;
}

TEST(BvhBuildTest, ShapeOfSmallIndexes) {
  const Bvh empty = Bvh::build({});
  ASSERT_EQ(empty.nodes.size(), 1u);
  EXPECT_EQ(empty.nodes[0].count, 0u);
  EXPECT_EQ(empty.nodes[0].box_min, (Vector3{kInf, kInf, kInf}));
  EXPECT_EQ(empty.nodes[0].box_max, (Vector3{-kInf, -kInf, -kInf}));

  const Bvh four = Bvh::build(unit_triangles_along_x(4));
  ASSERT_EQ(four.nodes.size(), 1u);
  EXPECT_EQ(four.nodes[0].count, 4u);
  EXPECT_EQ(four.nodes[0].box_min, (Vector3{0, 0, 0}));
  EXPECT_EQ(four.nodes[0].box_max, (Vector3{7, 1, 0}));

  const Bvh five = Bvh::build(unit_triangles_along_x(5));
  ASSERT_EQ(five.nodes.size(), 3u);
  EXPECT_EQ(five.nodes[0].count, 0u);
  EXPECT_EQ(five.nodes[0].first, 1u);
  EXPECT_EQ(five.nodes[1].count, 2u);
  EXPECT_EQ(five.nodes[2].count, 3u);
  EXPECT_EQ(five.nodes[2].first, 2u);
  // The lower half along x holds the two leftmost triangles.
  std::vector<std::uint32_t> left(five.order.begin(), five.order.begin() + 2);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::uint32_t>{0, 1}));
  check_shape(five);
}

TEST(BvhBuildTest, ShapeFollowsTheBuildRules) {
  // The counts cover a lone leaf, the first split at 5, and uneven halves further down, such as 17
  // into 8 and 9.
  for (const int count : {1, 5, 9, 17, 100, 1000}) {
    SCOPED_TRACE(count);
    SplitMix64 random{static_cast<std::uint64_t>(count)};
    std::vector<TriangleCorners> triangles;
    for (int i = 0; i < count; ++i) {
      // Braced initialisers are evaluated left to right, so the draws reach x, y and z in a fixed
      // order. The factors 3 and 2 stretch the cloud so that axes other than x get chosen as well.
      const Vector3 a{random.next_unit(), random.next_unit() * 3, random.next_unit() * 2};
      triangles.push_back({a, a + Vector3{0.1, 0, 0}, a + Vector3{0, 0.1, 0.05}});
    }
    check_shape(Bvh::build(triangles));
  }
  check_shape(Bvh::from_mesh(testing::load_mesh("spot.obj")));
}

TEST(BvhBuildTest, TheSameIndexForAnyThreadCount) {
  const TriMesh sphere = testing::uv_sphere(1.0, 120, 160);  // large enough to build in tasks
  const Bvh parallel = Bvh::from_mesh(sphere);
  Bvh serial;
  {
    // The limit lasts as long as this object, hence the inner block; serial is declared outside so
    // that it outlives it.
    tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    serial = Bvh::from_mesh(sphere);
  }
  // Order, node numbers and boxes must agree exactly, so neither the numbering nor the partition
  // may depend on which task finishes first.
  EXPECT_EQ(parallel.order, serial.order);
  ASSERT_EQ(parallel.nodes.size(), serial.nodes.size());
  for (std::size_t i = 0; i < serial.nodes.size(); ++i) {
    ASSERT_EQ(parallel.nodes[i].box_min, serial.nodes[i].box_min);
    ASSERT_EQ(parallel.nodes[i].box_max, serial.nodes[i].box_max);
    ASSERT_EQ(parallel.nodes[i].first, serial.nodes[i].first);
    ASSERT_EQ(parallel.nodes[i].count, serial.nodes[i].count);
  }
  check_shape(parallel);
}

TEST(BvhBuildTest, CoincidentCentroidsStillSplit) {
  // No plane can separate these 37 triangles, so the split must go by count: 18 and 19, and so on
  // down to leaves of at most four.
  std::vector<TriangleCorners> same(37, point_triangle({1, 2, 3}));
  const Bvh bvh = Bvh::build(same);
  check_shape(bvh);
  const ClosestPoint hit = bvh.closest_point({1, 2, 4});
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.squared_distance, 1.0);
}

TEST(BvhBuildTest, NaNCornersDoNotBreakTheBuild) {
  std::vector<TriangleCorners> triangles = unit_triangles_along_x(20);
  // One triangle has a single bad coordinate and the other is NaN in x at all its corners, so its
  // centroid is NaN too and compares false with everything, which can upset an ordering.
  triangles[3][1].y = std::numeric_limits<double>::quiet_NaN();
  triangles[7] = point_triangle({std::numeric_limits<double>::quiet_NaN(), 0, 0});
  const Bvh bvh = Bvh::build(triangles);
  std::vector<std::uint32_t> sorted = bvh.order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.size(), 20u);
  // Twenty numbers without a repeat show that the build neither dropped nor doubled a triangle;
  // adjacent_find needs the sorted copy for this.
  EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
  const ClosestPoint hit = bvh.closest_point({10.2, 0.2, 1});
  ASSERT_TRUE(hit.found);
  // Triangle 5 spans x from 10 to 11, so the query lies straight above its inside, away from both
  // damaged triangles.
  EXPECT_EQ(hit.triangle, 5u);
}

TEST(ClosestPointOnTriangleTest, Regions) {
  const Vector3 a{0, 0, 0};
  const Vector3 b{2, 0, 0};
  const Vector3 c{0, 2, 0};
  // One query for each region of the plane around the triangle: three corners, three edges and the
  // inside. Some queries are lifted off the plane, which must not change the nearest point.
  const struct {
    const char* name;
    Vector3 query;
    Vector3 expected;
  } cases[] = {
      {"behind a", {-1, -1, 3}, a},
      {"beyond b", {3, -1, 0}, b},
      {"beyond c", {-1, 3, 0}, c},
      {"edge ab", {1, -1, 0}, {1, 0, 0}},
      {"edge ac", {-1, 1, 5}, {0, 1, 0}},
      {"edge bc", {2, 2, 0}, {1, 1, 0}},
      {"inside", {0.5, 0.25, -3}, {0.5, 0.25, 0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Vector3 p = closest_point_on_triangle(k.query, a, b, c);
    EXPECT_NEAR(distance(p, k.expected), 0.0, 1e-15);
  }
}

TEST(ClosestPointOnTriangleTest, PointsAndSegments) {
  const Vector3 p{1, 2, 3};
  EXPECT_EQ(closest_point_on_triangle({5, 5, 5}, p, p, p), p);
  const Vector3 a{0, 0, 0};
  const Vector3 b{4, 0, 0};
  // Past either end the answer is clamped to that end; between them it is the foot of the
  // perpendicular, here (1, 0, 0).
  EXPECT_EQ(closest_point_on_triangle({-1, 1, 0}, a, b, b), a);
  EXPECT_EQ(closest_point_on_triangle({5, 1, 0}, a, b, b), b);
  EXPECT_EQ(closest_point_on_triangle({1, 1, 1}, a, b, b), (Vector3{1, 0, 0}));
  EXPECT_EQ(closest_point_on_triangle({1, 1, 1}, b, b, b), b);
}

// A needle of the faces of a square pyramid, 1 wide at its base and pulled to length L, each
// face given from its tip, where the region products lose the width first: a point on a face
// halfway up is its own nearest point, and that face the nearest of the four. From the tip, a
// needle 1e5 long answered points 3 % of its width off, one 1e6 long 30 off.
TEST(ClosestPointOnTriangleTest, NeedlesAnsweredAcrossTheirWidth) {
  for (const double length : {1e3, 1e5, 1e6, 1e15}) {
    SCOPED_TRACE(length);
    const Vector3 tip{0, length, 0};
    const std::array<Vector3, 4> base{{{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}}};
    std::vector<TriangleCorners> faces;
    for (int k = 0; k < 4; ++k) faces.push_back({tip, base[(k + 1) % 4], base[k]});
    const double t = 0.4;  // share of the way up
    // The weights of tip, base[0] and base[1] are t, 0.3(1 - t) and 0.7(1 - t), which sum to 1, so
    // the point lies inside faces[0]. With t = 0.4 that is x = 0.18 and z = 0.42.
    const Vector3 on{0.3 * (1 - t), t * length, 0.7 * (1 - t)};
    const Vector3 p = closest_point_on_triangle(on, faces[0][0], faces[0][1], faces[0][2]);
    // Just the coordinates across the needle are compared. Along it, at length 1e15, y is near
    // 4e14, where neighbouring doubles are 0.0625 apart, so this tolerance would mean nothing.
    EXPECT_NEAR(p.x, on.x, 1e-12);
    EXPECT_NEAR(p.z, on.z, 1e-12);
    const ClosestPoint nearest = Bvh::build(faces).closest_point(on);
    EXPECT_EQ(nearest.triangle, 0u);
    EXPECT_NEAR(nearest.point.x, on.x, 1e-12);
  }
}

TEST(BvhClosestPointTest, EmptyIndexFindsNothing) {
  const Bvh bvh = Bvh::build({});
  EXPECT_FALSE(bvh.closest_point({0, 0, 0}).found);
  EXPECT_FALSE(bvh.closest_point_where({0, 0, 0}, kInf, [](std::uint32_t) { return true; }).found);
}

TEST(BvhClosestPointTest, MixedTrianglesSegmentsAndPoints) {
  // Three items fit into one leaf, so this tests how a leaf handles shapes without area next to a
  // real triangle.
  const std::vector<TriangleCorners> items{
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
      segment_triangle({5, 0, 0}, {5, 4, 0}),
      point_triangle({-3, -3, -3}),
  };
  const Bvh bvh = Bvh::build(items);
  const ClosestPoint on_segment = bvh.closest_point({6, 2, 0});
  EXPECT_EQ(on_segment.triangle, 1u);
  EXPECT_EQ(on_segment.point, (Vector3{5, 2, 0}));
  EXPECT_EQ(on_segment.squared_distance, 1.0);
  EXPECT_EQ(bvh.closest_point({-4, -3, -3}).triangle, 2u);
  EXPECT_EQ(bvh.closest_point({0.25, 0.25, 2}).point, (Vector3{0.25, 0.25, 0}));
}

TEST(BvhClosestPointTest, TiesKeepTheFirstMet) {
  // Within a leaf: two identical triangles, the first in order wins.
  const TriangleCorners t{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  EXPECT_EQ(Bvh::build({t, t}).closest_point({0.2, 0.2, 1}).triangle, 0u);

  // Two mirrored clusters at equal box distance: the second child (higher x) is walked first.
  std::vector<TriangleCorners> triangles;
  for (int i = 0; i < 4; ++i) {
    const double y = i;
    triangles.push_back({{{-2, y, 0}, {-1, y, 0}, {-2, y + 0.5, 0}}});
  }
  for (int i = 0; i < 4; ++i) {
    const double y = i;
    triangles.push_back({{{2, y, 0}, {1, y, 0}, {2, y + 0.5, 0}}});
  }
  const Bvh bvh = Bvh::build(triangles);
  // The centroids spread 10/3 along x but 3 along y, so the split is along x, leaving one cluster
  // in each child. The tie below depends on that.
  ASSERT_EQ(bvh.nodes.size(), 3u);
  const ClosestPoint hit = bvh.closest_point({0, 0, 0});
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.triangle, 4u);
  EXPECT_EQ(hit.squared_distance, 1.0);
  // Moved towards the first cluster, its nearer child wins.
  EXPECT_EQ(bvh.closest_point({-0.5, 0, 0}).triangle, 0u);
}

TEST(BvhClosestPointTest, RadiusAndAcceptance) {
  const std::vector<TriangleCorners> triangles{
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},  // distance 1 from the query
      {{{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}},  // distance 2
  };
  const Bvh bvh = Bvh::build(triangles);
  const Vector3 q{0.25, 0.25, 1};
  const auto all = [](std::uint32_t) { return true; };
  EXPECT_FALSE(bvh.closest_point_where(q, 1.0, all).found);  // strictly nearer only
  EXPECT_TRUE(bvh.closest_point_where(q, 1.0000001, all).found);
  // With a strict comparison nothing can be nearer than 0. For -5 the sign has to count: squared
  // it would be 25, which would let both triangles in.
  EXPECT_FALSE(bvh.closest_point_where(q, 0.0, all).found);
  EXPECT_FALSE(bvh.closest_point_where(q, -5.0, all).found);  // nothing is nearer than that

  // A rejected nearer triangle does not lower the bound for farther ones.
  int asked = 0;
  const auto not_first = [&asked](std::uint32_t t) {
    ++asked;
    return t != 0;
  };
  const ClosestPoint far = bvh.closest_point_where(q, kInf, not_first);
  ASSERT_TRUE(far.found);
  EXPECT_EQ(far.triangle, 1u);
  EXPECT_EQ(far.squared_distance, 4.0);
  // Each triangle is asked about once. Rejecting the first leaves the bound at infinity, so the
  // second, at squared distance 4, is still offered.
  EXPECT_EQ(asked, 2);
  // The second triangle is exactly 2 away and so just out of reach, while the first is rejected.
  EXPECT_FALSE(bvh.closest_point_where(q, 2.0, not_first).found);
}

// Brute force over every triangle, with the same closest-point routine.
ClosestPoint brute_closest(const Bvh& bvh, const Vector3& q, double radius,
                           const std::function<bool(std::uint32_t)>& accept) {
  ClosestPoint best;
  // The radius must not be negative, as squaring drops the sign; infinity stays infinity and means
  // no limit.
  best.squared_distance = radius * radius;
  for (std::uint32_t t = 0; t < bvh.triangles.size(); ++t) {
    const TriangleCorners& c = bvh.triangles[t];
    const Vector3 p = closest_point_on_triangle(q, c[0], c[1], c[2]);
    const double d2 = squared_norm(p - q);
    // The predicate is asked last, just for triangles nearer than the best so far. The strict
    // comparison keeps the lowest number on a tie.
    if (d2 < best.squared_distance && accept(t)) best = {true, p, d2, t};
  }
  return best;
}

struct Ray {
  Vector3 origin;
  Vector3 direction;
  double largest_t;
};

// Every triangle in turn with a plain Möller–Trumbore test and the index's tolerances.
RayHit brute_ray(const Bvh& bvh, const Ray& ray, RaySide side) {
  RayHit best;
  best.t = ray.largest_t;
  for (std::uint32_t t = 0; t < bvh.triangles.size(); ++t) {
    // From the widest corner, as the index casts.
    const TriangleCorners& c = bvh.triangles[t];
    const int a = widest_corner(c);
    // Taking the other corners in cyclic order keeps the winding whichever corner comes first, so
    // the sign of det still tells front from back.
    const Vector3 e1 = c[(a + 1) % 3] - c[a];
    const Vector3 e2 = c[(a + 2) % 3] - c[a];
    const Vector3 p = cross(ray.direction, e2);
    const double det = dot(e1, p);
    // Skips rays nearly parallel to the plane. The bound grows with both edge lengths just as det
    // does, so the test does not depend on the size of the triangle.
    if (1e-14 * norm(e1) * norm(e2) > std::fabs(det)) continue;
    const Vector3 s = ray.origin - c[a];
    const double u = dot(s, p) / det;
    const Vector3 q = cross(s, e1);
    const double v = dot(ray.direction, q) / det;
    // The triangle is widened by a small margin, so that rounding does not let a ray slip between
    // two triangles along their shared edge.
    if (u < -1e-9 || u > 1.000000001 || v < -1e-9 || u + v > 1.000000001) continue;
    const double hit_t = dot(e2, q) / det;
    if (hit_t <= 0 || hit_t >= best.t) continue;
    // det is minus the dot product of the direction and e1 x e2, so it is positive when the ray
    // runs against the normal. For direction (0, 0, -1), e1 = (1, 0, 0) and e2 = (0, 1, 0), det is
    // 1: a front hit.
    if ((side == RaySide::Front && det <= 0) || (side == RaySide::Back && det > 0)) continue;
    best = {true, hit_t, t};
  }
  return best;
}

// The mesh and its index are built once and shared by the tests of this suite, which read but do
// not change them. They exist only between SetUpTestSuite and TearDownTestSuite, and random_point
// needs them.
class BvhRandomQueriesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mesh_ = new TriMesh(testing::load_mesh("spot.obj"));
    bvh_ = new Bvh(Bvh::from_mesh(*mesh_));
  }
  static void TearDownTestSuite() {
    delete bvh_;
    delete mesh_;
  }
  // A point in the mesh's box grown by half its size.
  static Vector3 random_point(SplitMix64& random) {
    const BvhNode& root = bvh_->nodes[0];
    const Vector3 size = root.box_max - root.box_min;
    // With draws from 0 to 1, a box side from 0 to 1 gives points from -0.5 to 1.5, so queries
    // start both inside and outside the box.
    return root.box_min - size * 0.5 +
           Vector3{size.x * 2 * random.next_unit(), size.y * 2 * random.next_unit(),
                   size.z * 2 * random.next_unit()};
  }
  static inline TriMesh* mesh_ = nullptr;
  static inline Bvh* bvh_ = nullptr;
};

TEST_F(BvhRandomQueriesTest, ClosestPointsMatchBruteForce) {
  SplitMix64 random{7};
  const auto all = [](std::uint32_t) { return true; };
  const auto odd = [](std::uint32_t t) { return t % 2 == 1; };
  for (int i = 0; i < 1500; ++i) {
    const Vector3 q = random_point(random);
    const ClosestPoint expected = brute_closest(*bvh_, q, kInf, all);
    const ClosestPoint got = bvh_->closest_point(q);
    ASSERT_TRUE(got.found);
    // The triangle number is not compared: a point nearest to a shared edge or corner is equally
    // far from several triangles, and the index meets them in another order than the loop. The
    // check below ties the reported point to the reported triangle instead.
    ASSERT_EQ(got.squared_distance, expected.squared_distance) << i;
    const TriangleCorners& c = bvh_->triangles[got.triangle];
    ASSERT_EQ(got.point, closest_point_on_triangle(q, c[0], c[1], c[2]));

    const ClosestPoint same = bvh_->closest_point_where(q, kInf, all);
    // Accepting everything without a limit must give the same triangle as the plain query, ties
    // included.
    ASSERT_EQ(same.triangle, got.triangle);
    ASSERT_EQ(same.squared_distance, got.squared_distance);

    // Radii run from 0 to 0.3 in steps of 0.05, so every seventh query has radius 0 and must find
    // nothing.
    const double radius = 0.05 * (i % 7);
    const ClosestPoint limited = bvh_->closest_point_where(q, radius, odd);
    const ClosestPoint limited_expected = brute_closest(*bvh_, q, radius, odd);
    ASSERT_EQ(limited.found, limited_expected.found) << i;
    if (limited.found) {
      ASSERT_EQ(limited.squared_distance, limited_expected.squared_distance);
      ASSERT_EQ(limited.triangle % 2, 1u);
    }
  }
}

TEST_F(BvhRandomQueriesTest, RayHitsMatchBruteForce) {
  SplitMix64 random{11};
  int hits = 0;
  for (int i = 0; i < 1500; ++i) {
    const Vector3 origin = random_point(random);
    const Vector3 target = random_point(random);
    // The direction is not normalised, so t = 1 is the target point. The limit lies between 0.5
    // and 1.5, which ends some rays short of the target and others beyond it.
    const Ray ray{origin, target - origin, 0.5 + random.next_unit()};
    const RaySide side = static_cast<RaySide>(i % 3);
    const RayHit expected = brute_ray(*bvh_, ray, side);
    const RayHit got = bvh_->cast_ray(ray.origin, ray.direction, ray.largest_t, side);
    ASSERT_EQ(got.hit, expected.hit) << i;
    if (!got.hit) continue;
    ++hits;
    ASSERT_EQ(got.t, expected.t) << i;
  }
  // Two searches that both find nothing would agree as well, so this makes sure that enough rays
  // really hit.
  EXPECT_GT(hits, 200);
}

TEST(BvhRayTest, EdgeCases) {
  const std::vector<TriangleCorners> floor{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}};  // normal +z
  const Bvh bvh = Bvh::build(floor);
  const Vector3 down{0, 0, -1};
  EXPECT_FALSE(Bvh::build({}).cast_ray({0.2, 0.2, 1}, down, kInf, RaySide::Either).hit);
  EXPECT_FALSE(bvh.cast_ray({0.2, 0.2, 1}, down, 0.0, RaySide::Either).hit);
  EXPECT_FALSE(bvh.cast_ray({0.2, 0.2, 1}, down, -1.0, RaySide::Either).hit);

  // Halving the direction doubles t: the floor is 1 below the origin, which is 2 lengths of this
  // direction.
  const RayHit hit = bvh.cast_ray({0.2, 0.2, 1}, down * 0.5, kInf, RaySide::Either);
  ASSERT_TRUE(hit.hit);
  EXPECT_EQ(hit.t, 2.0);  // in lengths of the direction
  EXPECT_EQ(hit.triangle, 0u);
  EXPECT_FALSE(bvh.cast_ray({0.2, 0.2, 1}, down, 1.0, RaySide::Either).hit);  // at the limit
  EXPECT_TRUE(bvh.cast_ray({0.2, 0.2, 1}, down, 1.0000001, RaySide::Either).hit);
  EXPECT_FALSE(bvh.cast_ray({0.2, 0.2, 0}, down, kInf, RaySide::Either).hit);  // starts on it
  EXPECT_FALSE(bvh.cast_ray({0.2, 0.2, 1}, {1, 0, 0}, kInf, RaySide::Either).hit);  // parallel
  EXPECT_FALSE(bvh.cast_ray({0.2, 0.2, 1}, {1, 1, 0}, kInf, RaySide::Either).hit);

  // Sides: travelling against the normal meets the front.
  EXPECT_TRUE(bvh.cast_ray({0.2, 0.2, 1}, down, kInf, RaySide::Front).hit);
  EXPECT_FALSE(bvh.cast_ray({0.2, 0.2, 1}, down, kInf, RaySide::Back).hit);
  EXPECT_TRUE(bvh.cast_ray({0.2, 0.2, -1}, -down, kInf, RaySide::Back).hit);
  EXPECT_FALSE(bvh.cast_ray({0.2, 0.2, -1}, -down, kInf, RaySide::Front).hit);

  // An axis-aligned ray only meets the box when its origin lies within the other two extents.
  EXPECT_FALSE(bvh.cast_ray({1.5, 0.2, 1}, down, kInf, RaySide::Either).hit);
  EXPECT_FALSE(bvh.cast_ray({0.2, -0.5, 1}, down, kInf, RaySide::Either).hit);

  // The acceptance test.
  const auto none = [](std::uint32_t) { return false; };
  EXPECT_FALSE(bvh.cast_ray({0.2, 0.2, 1}, down, kInf, RaySide::Either, none).hit);
}

TEST(BvhRayTest, DegenerateTrianglesAreNeverHit) {
  const std::vector<TriangleCorners> items{
      point_triangle({0, 0, 0}),
      segment_triangle({-1, 0, 0}, {1, 0, 0}),
      {{{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}},  // collinear
      segment_triangle({0, -1, 0}, {0, -1, 0}),
  };
  const Bvh bvh = Bvh::build(items);
  for (const Vector3& direction : {Vector3{0, 0, -1}, Vector3{0, -1, 0}, Vector3{0.3, -0.1, -1}}) {
    // Starting one direction length back puts the origin of the scene at t = 1, where the first
    // three items lie. The ray along -y also runs through the last one, at t = 2.
    EXPECT_FALSE(bvh.cast_ray(Vector3{0, 0, 0} - direction, direction, kInf, RaySide::Either).hit);
  }
}

TEST(BvhRayTest, SharedEdgesAndCornersAreNotSlippedThrough) {
  const TriMesh grid = testing::grid(4);
  const Bvh bvh = Bvh::from_mesh(grid);
  // Through the shared diagonal of a square, along an edge between squares, through a vertex.
  for (const Vector3& at : {Vector3{0.5, 0.5, 0}, Vector3{1, 0.5, 0}, Vector3{2, 2, 0},
                            Vector3{1.25, 1.25, 0}, Vector3{3, 1, 0}}) {
    SCOPED_TRACE(at.x + at.y);
    const RayHit h = bvh.cast_ray(at + Vector3{0, 0, 2}, {0, 0, -1}, kInf, RaySide::Front);
    ASSERT_TRUE(h.hit);
    // The rays start 2 above the grid with a direction of length 1, so t is exactly 2 even where
    // the hit lies on an edge or a corner.
    EXPECT_EQ(h.t, 2.0);
  }
}

TEST(BvhRayTest, SidesOnAClosedConvexSurface) {
  const TriMesh sphere = testing::uv_sphere(1.0, 16, 24);  // outward normals
  const Bvh bvh = Bvh::from_mesh(sphere);
  const Vector3 inside{0.1, -0.2, 0.05};
  const Vector3 outside{3, 0.1, 0.2};
  for (const Vector3& direction : {Vector3{1, 0, 0}, Vector3{-0.3, 0.5, 0.8}, Vector3{0, 0, -1}}) {
    // From inside a closed convex surface with outward normals a ray can only leave, so it meets
    // back sides and no front side.
    EXPECT_FALSE(bvh.cast_ray(inside, direction, kInf, RaySide::Front).hit);
    EXPECT_TRUE(bvh.cast_ray(inside, direction, kInf, RaySide::Back).hit);
  }
  const RayHit near = bvh.cast_ray(outside, {-1, 0, 0}, kInf, RaySide::Front);
  const RayHit far = bvh.cast_ray(outside, {-1, 0, 0}, kInf, RaySide::Back);
  ASSERT_TRUE(near.hit);
  ASSERT_TRUE(far.hit);
  // At y = 0.1 and z = 0.2 the unit sphere is met at x = ±0.975, giving t of about 2.025 and
  // 3.975. The margin also takes in the flat facets, which lie slightly inside the sphere.
  EXPECT_NEAR(near.t, 2.0, 0.05);
  EXPECT_NEAR(far.t, 4.0, 0.05);
  const RayHit either = bvh.cast_ray(outside, {-1, 0, 0}, kInf, RaySide::Either);
  EXPECT_EQ(either.t, near.t);
  // Facing test by the stored corners: only triangles whose normal has a positive x.
  const auto facing = [&bvh](std::uint32_t t) {
    const TriangleCorners& c = bvh.triangles[t];
    // The factor 0.5 does not change the sign. The ray travels towards -x, so normals with
    // positive x belong to the near side, and the answer must be the same as for Front.
    return dot(cross(c[1] - c[0], c[2] - c[0]) * 0.5, Vector3{1, 0, 0}) > 0;
  };
  EXPECT_EQ(bvh.cast_ray(outside, {-1, 0, 0}, kInf, RaySide::Either, facing).t, near.t);
}

}  // namespace
}  // namespace tessivar
