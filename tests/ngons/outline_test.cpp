#include "src/ngons/outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace tessivar {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;
const double kTolerance = 0.1 * kDegree;

// The xy plane seen from +z.
RegionPlane xy_plane() { return RegionPlane::from_normal({0, 0, 1}, {0, 0, 0}); }

std::vector<std::uint32_t> identity(std::size_t n) {
  std::vector<std::uint32_t> out(n);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

bool valid(const std::vector<Vector3>& points) {
  return ngon_region_is_valid(xy_plane(), points, identity(points.size()), kTolerance);
}

bool survives(const std::vector<Vector3>& points, std::uint8_t held) {
  const std::vector<std::uint8_t> flags(points.size(), held);
  return ngon_survives_subdivision(xy_plane(), points, identity(points.size()), flags);
}

const std::vector<Vector3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// A 10-high outline whose bottom is a chain of unit steps turning clockwise by `turn` at each
// of `kinks` inner corners.
std::vector<Vector3> kinked(int kinks, double turn) {
  std::vector<Vector3> points{{0, 0, 0}};
  double direction = 0.5 * kinks * turn;
  for (int i = 0; i <= kinks; ++i) {
    const Vector3 last = points.back();
    points.push_back({last.x + std::cos(direction), last.y + std::sin(direction), 0});
    direction -= turn;
  }
  points.push_back({points.back().x, 10, 0});
  points.push_back({0, 10, 0});
  return points;
}

TEST(RegionPlane, IsARightHandedFrameWhoseChartFollowsTheSignBitOfZ) {
  for (const Vector3 n : {Vector3{0, 0, 1}, Vector3{0, 0, -1}, normalized(Vector3{1, 2, 3}),
                          normalized(Vector3{-3, 1, -0.5}), Vector3{1, 0, 0}}) {
    const RegionPlane p = RegionPlane::from_normal(n, {1, 2, 3});
    const Vector3 c = cross(p.first_axis, p.second_axis);
    EXPECT_NEAR(norm(c - n), 0.0, 1e-12);
    EXPECT_NEAR(dot(p.first_axis, n), 0.0, 1e-12);
    EXPECT_NEAR(norm(p.first_axis), 1.0, 1e-12);
  }
  // n.z = -0 has its sign bit set: the chart of s = -1 turns the first axis round.
  EXPECT_EQ(RegionPlane::from_normal({1, 0, 0.0}, {}).first_axis, (Vector3{0, 1, 0}));
  EXPECT_EQ(RegionPlane::from_normal({1, 0, -0.0}, {}).first_axis.y, -1.0);
  const RegionPlane p = RegionPlane::from_normal({0, 0, 1}, {1, 1, 5});
  const auto mapped = p.project(kSquare, std::vector<std::uint32_t>{2});
  EXPECT_DOUBLE_EQ(mapped[0].x, 0.0);
  EXPECT_DOUBLE_EQ(mapped[0].y, 0.0);
}

TEST(NgonRegionIsValid, JudgesOrientationTurnsAndWedges) {
  EXPECT_TRUE(valid(kSquare));
  EXPECT_FALSE(valid({kSquare[3], kSquare[2], kSquare[1], kSquare[0]}));  // clockwise: -2π
  EXPECT_TRUE(valid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_FALSE(valid({{0, 0, 0}}));
  EXPECT_FALSE(valid({{0, 0, 0}, {1, 0, 0}}));
  EXPECT_FALSE(valid({}));
  // A corner almost on the next one makes a thin fan wedge, though the outline is convex.
  EXPECT_FALSE(valid({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.9999, 1, 0}, {0, 1, 0}}));
}

TEST(NgonRegionIsValid, ClockwiseTurnsWithinTheTolerance) {
  const struct {
    int kinks;
    double degrees;
    bool valid;
  } cases[] = {
      {1, 0.05, true},   // within the tolerance
      {1, 0.15, false},  // one corner beyond it fails at once
      {2, 0.09, true},   // 0.18 degrees in all, within twice the tolerance
      {3, 0.09, false},  // 0.27 degrees in all
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid(kinked(c.kinks, c.degrees * kDegree)), c.valid)
        << c.kinks << " of " << c.degrees;
  }
}

TEST(NgonSurvivesSubdivision, ConvexOutlinesSurviveFoldedOnesDoNot) {
  EXPECT_TRUE(survives(kSquare, 0));
  EXPECT_TRUE(survives(kSquare, 1));
  EXPECT_FALSE(survives({kSquare[3], kSquare[2], kSquare[1], kSquare[0]}, 0));
  EXPECT_FALSE(survives({kSquare[3], kSquare[2], kSquare[1], kSquare[0]}, 1));
  EXPECT_FALSE(survives({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0));  // no area
  EXPECT_FALSE(survives({}, 0));
  // A shallow dent is not valid but survives; a deep, thin notch folds.
  const std::vector<Vector3> dent = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1.8, 0}, {0, 2, 0}};
  EXPECT_FALSE(valid(dent));
  EXPECT_TRUE(survives(dent, 0));
  EXPECT_TRUE(survives(dent, 1));
  const std::vector<Vector3> notch = {{0, 0, 0},       {1, 0, 0},       {1, 1, 0},    {0.51, 1, 0},
                                      {0.51, 0.02, 0}, {0.49, 0.02, 0}, {0.49, 1, 0}, {0, 1, 0}};
  EXPECT_FALSE(survives(notch, 1));
}

TEST(EdgePairsToLoops, ChainsOneClosedLoop) {
  using Pairs = std::vector<DirectedPair>;
  using Loop = std::vector<std::uint32_t>;
  EXPECT_EQ(edge_pairs_to_loops(Pairs{{1, 2}, {2, 3}, {3, 1}}), (Loop{1, 2, 3}));
  EXPECT_EQ(edge_pairs_to_loops(Pairs{{2, 3}, {3, 1}, {1, 2}}), (Loop{2, 3, 1}));
  EXPECT_EQ(edge_pairs_to_loops(Pairs{{5, 9}, {7, 5}, {9, 7}}), (Loop{5, 9, 7}));
  const Pairs none[] = {
      {},
      {{1, 2}, {2, 1}},                                  // fewer than three pairs
      {{1, 2}, {2, 3}, {3, 1}, {4, 5}, {5, 6}, {6, 4}},  // two loops
      {{1, 2}, {2, 3}, {3, 4}},                          // open chain
      {{1, 2}, {1, 3}, {2, 1}, {3, 1}},                  // two pairs leave vertex 1
      {{1, 2}, {2, 3}, {3, 2}},                          // never comes back to 1
  };
  for (const Pairs& pairs : none) EXPECT_FALSE(edge_pairs_to_loops(pairs).has_value());
}

}  // namespace
}  // namespace tessivar
