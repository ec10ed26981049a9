#include "src/remesher/stage_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "src/error.h"

namespace tessivar {
namespace {

TEST(StageOpsTest, GatherByIndexFollowsTheIndexList) {
  const std::vector<double> painted{0.5, 1.5, 2.5};
  const std::vector<std::uint32_t> index{2, 0, 2};
  EXPECT_EQ(gather_by_index<double>(index, painted), (std::vector<double>{2.5, 0.5, 2.5}));
  const std::vector<std::uint32_t> groups{7, 8};
  EXPECT_EQ(gather_by_index<std::uint32_t>(std::vector<std::uint32_t>{1, 1, 0}, groups),
            (std::vector<std::uint32_t>{8, 8, 7}));
  EXPECT_TRUE(gather_by_index<double>({}, painted).empty());
  EXPECT_THROW(gather_by_index<double>(std::vector<std::uint32_t>{3}, painted), InvariantBroken);
}

TEST(StageOpsTest, PointsNearCountsEqualDistanceAsNear) {
  const Bvh index = Bvh::build({{Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}}});
  const std::vector<Vector3> points{{0.5, 0, 0}, {0.5, 0, 0.5}, {0.5, 0, 1.0}};
  EXPECT_EQ(points_near(points, index, 0.25), (std::vector<std::uint8_t>{1, 1, 0}));
  EXPECT_EQ(points_near(points, index, 0.0), (std::vector<std::uint8_t>{1, 0, 0}));
  EXPECT_EQ(points_near(points, Bvh::build({}), 1e300), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(StageOpsTest, SampleFieldsAtPlacedPoints) {
  const std::vector<std::vector<double>> fields{{1.0, 2.0, 3.0}, {10.0, 20.0, 30.0, 40.0}};
  const std::vector<std::vector<double>> bounded{{0.0, 1.0, 2.0}, {4.0, 4.0, 4.0, 4.0}};
  const std::vector<VertexPlace> samples{
      {true, 0, {0, 1, 2}, {0.5, 0.25, 0.25}},
      {false, 0, {}, {}},
      {true, 1, {3, 1, 0}, {1.0, 0.0, 0.0}},
  };
  const std::vector<double> values = sample_field(samples, fields);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_DOUBLE_EQ(values[0], 1.75);
  EXPECT_TRUE(std::isnan(values[1]));
  EXPECT_EQ(values[2], 40.0);
  // Bound 0.75 against bounded samples 0.75 and 4: equal is not below.
  const SampleBelow below = sample_field_below(samples, fields, bounded, 0.75);
  EXPECT_EQ(below.below, (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_TRUE(std::isnan(below.values[1]));
  EXPECT_EQ(below.values[2], 40.0);
  EXPECT_EQ(sample_field_below(samples, fields, bounded, 4.5).below,
            (std::vector<std::uint8_t>{1, 0, 1}));
  const std::vector<VertexPlace> stray{{true, 2, {0, 0, 0}, {1, 0, 0}}};
  EXPECT_THROW(sample_field(stray, fields), InvariantBroken);
}

TEST(StageOpsTest, MapEdgeToInputKeepsTheEndsInOrder) {
  const std::vector<std::uint32_t> cleaned{5, 3, 9};
  const std::vector<std::uint32_t> repair(10, 0);
  std::vector<std::uint32_t> repaired(repair);
  repaired[9] = 1;
  repaired[5] = 4;
  EXPECT_EQ(map_edge_to_input({2, 0}, cleaned, std::nullopt), (VertexPair{9, 5}));
  EXPECT_EQ(map_edge_to_input({2, 0}, cleaned, std::span<const std::uint32_t>(repaired)),
            (VertexPair{1, 4}));
  EXPECT_THROW(map_edge_to_input({3, 0}, cleaned, std::nullopt), InvariantBroken);
  const std::vector<std::uint32_t> short_map{0, 1};
  EXPECT_THROW(map_edge_to_input({0, 1}, cleaned, std::span<const std::uint32_t>(short_map)),
               InvariantBroken);
}

}  // namespace
}  // namespace tessivar
