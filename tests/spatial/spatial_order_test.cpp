/*
 * Checks an ordering of points that keeps neighbours in space close together in the sequence. The
 * result is a list of point numbers, tested first for being a permutation and then for grouping
 * and for how equal points are placed.
 */
#include "src/spatial/spatial_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace tessivar {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes the list by value because it sorts it. Comparing with 0 to n - 1 catches missing, repeated
// and out-of-range numbers at once.
bool is_permutation_of_numbers(std::vector<std::uint32_t> order, std::size_t n) {
  std::sort(order.begin(), order.end());
  std::vector<std::uint32_t> numbers(n);
  std::iota(numbers.begin(), numbers.end(), 0u);
  return order == numbers;
}

TEST(SpatialOrderTest, KeepsClustersTogetherAndEqualPointsInNumberOrder) {
  // Points of two far clusters numbered alternately; every point appears twice.
  std::vector<Vector3> points;
  for (int i = 0; i < 50; ++i) {
    const double t = 0.001 * i;
    points.push_back({t, t * t, -t});
    points.push_back({100.0 + t, 50.0, 20.0 - t});
  }
  // The count is taken before the loop, since the vector grows while it is copied. Point i and its
  // twin i + 100 are equal.
  const std::size_t half = points.size();
  for (std::size_t i = 0; i < half; ++i) points.push_back(points[i]);
  const std::vector<std::uint32_t> order = spatial_order(points);
  ASSERT_TRUE(is_permutation_of_numbers(order, points.size()));
  const auto cluster = [&](std::uint32_t i) { return points[i].x < 50.0 ? 0 : 1; };
  int switches = 0;
  for (std::size_t k = 1; k < order.size(); ++k)
    switches += cluster(order[k - 1]) != cluster(order[k]) ? 1 : 0;
  // One switch means that each cluster is a single run; plain number order would give 199.
  EXPECT_EQ(switches, 1);
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (points[order[k - 1]] == points[order[k]]) {
      EXPECT_LT(order[k - 1], order[k]);
    }
  }
}

TEST(SpatialOrderTest, OrdersEmptyFlatAndNonFiniteInputs) {
  EXPECT_TRUE(spatial_order({}).empty());
  // All points equal: the box has no extent, so the numbers keep their order.
  const std::vector<Vector3> same(5, Vector3{1, 2, 3});
  EXPECT_EQ(spatial_order(same), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  const std::vector<Vector3> odd = {{1, 1, 1}, {kNaN, 0, 0}, {kInf, -kInf, 0}, {0, 0, 0}};
  const std::vector<std::uint32_t> order = spatial_order(odd);
  // Where NaN and infinite points end up is left open; they just must not be lost or doubled.
  EXPECT_TRUE(is_permutation_of_numbers(order, odd.size()));
}

}  // namespace
}  // namespace tessivar
