/*
 * Checks the small lookups and measurements of the remesher's stages on hand-made data with
 * answers that can be worked out on paper. A five-quad fan links the later tests: result_valences
 * counts its edges and border vertices, and result_poles takes those two lists, together with a
 * tree of input triangles, to place the irregular inner vertex on the input. Indices out of range
 * are expected to throw InvariantBroken, whereas an empty tree or an unplaced vertex gives zeros,
 * NaN or no result.
 */
#include "src/remesher/stage_ops.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "src/error.h"

namespace tessivar {
namespace {

TEST(StageOpsTest, GatherByIndexFollowsTheIndexList) {
  const std::vector<double> painted{0.5, 1.5, 2.5};
  const std::vector<std::uint32_t> index{2, 0, 2};
  // Position i of the result is painted[index[i]], so 2, 0, 2 picks 2.5, 0.5, 2.5; an index may
  // repeat and the result is as long as the index list, not the values.
  EXPECT_EQ(gather_by_index<double>(index, painted), (std::vector<double>{2.5, 0.5, 2.5}));
  const std::vector<std::uint32_t> groups{7, 8};
  EXPECT_EQ(gather_by_index<std::uint32_t>(std::vector<std::uint32_t>{1, 1, 0}, groups),
            (std::vector<std::uint32_t>{8, 8, 7}));
  EXPECT_TRUE(gather_by_index<double>({}, painted).empty());
  // Index 3 is one past the last of three values, the smallest index that must throw.
  EXPECT_THROW(gather_by_index<double>(std::vector<std::uint32_t>{3}, painted), InvariantBroken);
}

TEST(StageOpsTest, PointsNearCountsEqualDistanceAsNear) {
  const Bvh index = Bvh::build({{Vector3{0, 0, 0}, Vector3{1, 0, 0}, Vector3{0, 1, 0}}});
  // All three points stand over the triangle's edge along x, so their distances to it are simply
  // their heights: 0, 0.5 and 1.
  const std::vector<Vector3> points{{0.5, 0, 0}, {0.5, 0, 0.5}, {0.5, 0, 1.0}};
  // The limit is a squared distance: the second point has 0.5 × 0.5 = 0.25, equal to the limit and
  // so near, while the third has 1.
  EXPECT_EQ(points_near(points, index, 0.25), (std::vector<std::uint8_t>{1, 1, 0}));
  EXPECT_EQ(points_near(points, index, 0.0), (std::vector<std::uint8_t>{1, 0, 0}));
  // With no triangles there is no nearest one, so even a huge limit must not make a point near.
  EXPECT_EQ(points_near(points, Bvh::build({}), 1e300), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(StageOpsTest, SampleFieldsAtPlacedPoints) {
  // The fields differ in length, so a place that read its corners from the wrong field would give
  // another value or run past the end.
  const std::vector<std::vector<double>> fields{{1.0, 2.0, 3.0}, {10.0, 20.0, 30.0, 40.0}};
  const std::vector<std::vector<double>> bounded{{0.0, 1.0, 2.0}, {4.0, 4.0, 4.0, 4.0}};
  const std::vector<VertexPlace> samples{
      {true, 0, {0, 1, 2}, {0.5, 0.25, 0.25}},
      {false, 0, {}, {}},
      {true, 1, {3, 1, 0}, {1.0, 0.0, 0.0}},
  };
  const std::vector<double> values = sample_field(samples, fields);
  ASSERT_EQ(values.size(), 3u);
  // The corner values weighted: 0.5 × 1 + 0.25 × 2 + 0.25 × 3 = 1.75.
  EXPECT_DOUBLE_EQ(values[0], 1.75);
  // An unplaced sample keeps its slot as NaN, so the values stay in step with the samples.
  EXPECT_TRUE(std::isnan(values[1]));
  EXPECT_EQ(values[2], 40.0);
  // Bound 0.75 against bounded samples 0.75 and 4: equal is not below.
  const SampleBelow below = sample_field_below(samples, fields, bounded, 0.75);
  EXPECT_EQ(below.below, (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_TRUE(std::isnan(below.values[1]));
  // The values come from fields, not from bounded, whose sample here would be 4.
  EXPECT_EQ(below.values[2], 40.0);
  // Both placed samples, 0.75 and 4, are under 4.5; the unplaced one stays 0 whatever the bound.
  EXPECT_EQ(sample_field_below(samples, fields, bounded, 4.5).below,
            (std::vector<std::uint8_t>{1, 0, 1}));
  // Field 2 does not exist among the two given, so the lookup has to throw before reading.
  const std::vector<VertexPlace> stray{{true, 2, {0, 0, 0}, {1, 0, 0}}};
  EXPECT_THROW(sample_field(stray, fields), InvariantBroken);
}

TEST(StageOpsTest, MapEdgeToInputKeepsTheEndsInOrder) {
  const std::vector<std::uint32_t> cleaned{5, 3, 9};
  // Ten entries, because the cleaned map yields numbers up to 9, which index this second map.
  const std::vector<std::uint32_t> repair(10, 0);
  std::vector<std::uint32_t> repaired(repair);
  repaired[9] = 1;
  repaired[5] = 4;
  // Vertex 2 becomes 9 and vertex 0 becomes 5; the pair is not sorted, so the caller's direction
  // survives.
  EXPECT_EQ(map_edge_to_input({2, 0}, cleaned, std::nullopt), (VertexPair{9, 5}));
  // With a second map the lookups chain: 2 to 9 to 1, and 0 to 5 to 4.
  EXPECT_EQ(map_edge_to_input({2, 0}, cleaned, std::span<const std::uint32_t>(repaired)),
            (VertexPair{1, 4}));
  EXPECT_THROW(map_edge_to_input({3, 0}, cleaned, std::nullopt), InvariantBroken);
  // The first lookup succeeds, 0 to 5, but 5 lies outside this two-entry map, so the second step
  // needs its own range check.
  const std::vector<std::uint32_t> short_map{0, 1};
  EXPECT_THROW(map_edge_to_input({0, 1}, cleaned, std::span<const std::uint32_t>(short_map)),
               InvariantBroken);
}

// A fan of five quads round vertex 0 (a valence-5 inner vertex), over the plane z = 0.
PolyMesh five_quad_fan() {
  PolyMesh mesh;
  mesh.positions.push_back({0, 0, 0});
  for (int k = 0; k < 10; ++k) {
    const double angle = k * 0.6283185307179586;
    // Even k gives the spoke ends, odd vertex numbers at radius 1; odd k gives the outer corners,
    // even vertex numbers at 1.4.
    const double r = k % 2 == 0 ? 1.0 : 1.4;
    mesh.positions.push_back({r * std::cos(angle), r * std::sin(angle), 0});
  }
  // The modulo closes the ring: for k = 4 the quad is 0, 9, 10, 1, sharing the spoke 0-1 with the
  // first quad.
  for (std::uint32_t k = 0; k < 5; ++k)
    mesh.faces.push_back({0, 1 + 2 * k, 2 + 2 * k, 1 + (2 * k + 2) % 10});
  return mesh;
}

TEST(StageOpsTest, ResultValencesCountDistinctEdgesAndBorders) {
  const ResultValences v = result_valences(five_quad_fan());
  EXPECT_EQ(v.edge_counts[0], 5);
  EXPECT_EQ(v.border[0], 0);
  EXPECT_EQ(v.edge_counts[1], 3);  // two rim edges and the spoke
  EXPECT_EQ(v.border[1], 1);
  EXPECT_EQ(v.edge_counts[2], 2);
  // A pair of faces back to back makes inner edges; an unused vertex has no edges.
  PolyMesh pair{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {0, 2, 1}}};
  const ResultValences w = result_valences(pair);
  // The two faces run the same three edges in opposite directions; each edge counts once, so a
  // corner has 2 edges and not 4.
  EXPECT_EQ(w.edge_counts, (std::vector<std::uint8_t>{2, 2, 2, 0}));
  EXPECT_EQ(w.border, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(StageOpsTest, ResultPolesMatchRequestsOfTheirValenceWithinReach) {
  const PolyMesh fan = five_quad_fan();
  const ResultValences v = result_valences(fan);
  // The input: one triangle whose centroid lies under the fan's centre, lifted by 1.
  const Bvh input = Bvh::build({{Vector3{-2, -2, 1}, Vector3{4, -2, 1}, Vector3{-2, 4, 1}}});
  // The reach passed below is twice this, 4: a request at distance 3 can match and one at 4.5
  // cannot.
  const double reference = 2.0;
  const struct {
    std::vector<PoleRequest> requests;
    std::optional<std::uint32_t> matched;
  } cases[] = {
      {{}, std::nullopt},
      // 1.5 reference lengths away, within the reach of two.
      {{{{3.0, 0, 0}, 5}}, 0u},
      {{{{3.0, 0, 0}, 3}}, std::nullopt},                      // another valence, however near
      {{{{0, 0, 0}, 3}, {{0, 4.5, 0}, 5}}, std::nullopt},      // beyond the reach
      {{{{0, 3, 0}, 5}, {{3, 0, 0}, 5}, {{0, 1, 0}, 5}}, 2u},  // the nearest
      {{{{0, 1, 0}, 5}, {{1, 0, 0}, 5}}, 0u},                  // the earlier on a tie
  };
  for (const auto& c : cases) {
    const std::vector<ResultPole> poles = result_poles(v.edge_counts, v.border,
                                                       {.positions = fan.positions,
                                                        .input_index = input,
                                                        .requests = c.requests,
                                                        .reach = 2.0 * reference});
    ASSERT_EQ(poles.size(), 1u);  // border vertices give none, however irregular
    EXPECT_EQ(poles[0].request, c.matched);
    EXPECT_EQ(poles[0].valence, 5);
    // The fan's centre projects to (0, 0, 1), the mean of the triangle's corners, hence three
    // equal weights.
    EXPECT_EQ(poles[0].triangle, 0u);
    EXPECT_EQ(poles[0].position, (Vector3{0, 0, 1}));
    for (const double w : poles[0].barycentric) EXPECT_DOUBLE_EQ(w, 1.0 / 3.0);
  }
}

TEST(StageOpsTest, ResultPolesOnDegenerateOrMissingInput) {
  const PolyMesh fan = five_quad_fan();
  const ResultValences v = result_valences(fan);
  // Two corners coincide, so the triangle has no area and barycentric weights cannot be solved
  // for; the pole is still made, with all its weight on the first corner.
  const Bvh segment = Bvh::build({{Vector3{-1, 0, 0}, Vector3{1, 0, 0}, Vector3{1, 0, 0}}});
  const std::vector<ResultPole> poles =
      result_poles(v.edge_counts, v.border,
                   {.positions = fan.positions, .input_index = segment, .requests = {}});
  ASSERT_EQ(poles.size(), 1u);
  EXPECT_EQ(poles[0].barycentric, (std::array<double, 3>{1.0, 0.0, 0.0}));
  // A pole needs an input triangle to sit on, so an empty tree yields none, both through the list
  // and from make_result_pole called directly.
  const Bvh empty = Bvh::build({});
  EXPECT_TRUE(result_poles(v.edge_counts, v.border,
                           {.positions = fan.positions, .input_index = empty, .requests = {}})
                  .empty());
  EXPECT_FALSE(
      make_result_pole({.positions = fan.positions, .input_index = empty, .requests = {}}, 0, 5));
}

}  // namespace
}  // namespace tessivar
