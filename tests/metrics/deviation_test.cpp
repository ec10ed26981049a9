/*
 * Checks how far a quad mesh lies from a reference triangle mesh, as measured by random samples.
 * The samples carry a distance and the face they came from; the groups map faces to group numbers,
 * so the same samples give percentiles for the whole mesh and for each group. Lengths are
 * percentages of the reference's bounding diagonal. Flat grids lifted by a known height make the
 * expected values exact, whatever points the seed picks.
 */
#include "src/metrics/deviation.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <vector>

#include "tests/support/meshes.h"
#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

// The 4 × 4 grid of unit quads lifted by height, as a mesh whose faces 0..7 (the lower half)
// form group 0 and 8..15 group 1.
PolyMesh lifted_grid(double height) {
  PolyMesh m = testing::quad_grid(4);
  for (Vector3& p : m.positions) p.z = height;
  return m;
}

std::vector<std::uint32_t> two_halves() {
  std::vector<std::uint32_t> groups(16, 0);
  for (int f = 8; f < 16; ++f) groups[f] = 1;
  return groups;
}

// The rank is q times (n - 1), so 0.99 of two values lies at 0.99 between them: 1 + 0.99 × 2 =
// 2.98. An empty list gives NaN from sorted_percentile but 0 from percentile_99.
TEST(DeviationTest, PercentilesInterpolateBetweenRanks) {
  const std::vector<double> two{1.0, 3.0};
  EXPECT_DOUBLE_EQ(sorted_percentile(two, 0.5), 2.0);
  EXPECT_DOUBLE_EQ(sorted_percentile(two, 0.99), 2.98);
  EXPECT_DOUBLE_EQ(sorted_percentile(two, 0.999), 2.998);
  const std::vector<double> one{7.5};
  for (const double q : {0.5, 0.99, 0.999}) EXPECT_EQ(sorted_percentile(one, q), 7.5);
  EXPECT_TRUE(std::isnan(sorted_percentile({}, 0.5)));
  EXPECT_EQ(percentile_99({}), 0.0);
  // percentile_99 sorts first.
  EXPECT_DOUBLE_EQ(percentile_99(std::vector<double>{3.0, 1.0}), 2.98);
}

TEST(DeviationTest, DistancesArePercentOfTheReferenceDiagonal) {
  // The reference is the 4 × 4 grid (diagonal 4√2); the mesh lies 0.4 above it.
  const TriMesh reference = testing::grid(4);
  const auto samples = distances_to_surface(reference, lifted_grid(0.4), 500, 7);
  ASSERT_EQ(samples.size(), 500u);
  // The diagonal is √32, about 5.66, so a height of 0.4 is about 7.07 percent.
  const double expected = 0.4 * 100.0 / std::sqrt(32.0);
  for (const DistanceSample& s : samples) {
    EXPECT_NEAR(s.distance, expected, 1e-12);
    // The face is an index into the 16 quads of the measured mesh.
    EXPECT_LT(s.face, 16u);
  }
  // A mesh on the reference misses nothing.
  const GroupedDeviation same =
      measure_deviation(reference, lifted_grid(0.0), 300, 1, two_halves(), 2);
  EXPECT_NEAR(same.statistics.p99, 0.0, 1e-12);
  EXPECT_NEAR(same.statistics.p999, 0.0, 1e-12);
}

TEST(DeviationTest, EqualSquaresHaveAnEvenEdgeSpread) {
  const GroupedDeviation d =
      measure_deviation(testing::grid(4), lifted_grid(0.0), 10, 1, two_halves(), 2);
  EXPECT_EQ(d.statistics.samples, 10u);
  EXPECT_EQ(d.statistics.long_edges, 0u);
  EXPECT_EQ(d.statistics.longest_ratio, 1.0);
  // Every edge has length 1, about 17.68 percent of the diagonal.
  EXPECT_DOUBLE_EQ(d.statistics.median_edge, 100.0 / std::sqrt(32.0));
}

TEST(DeviationTest, GroupsTakeThePercentileOfTheirOwnSamples) {
  // The upper half of the mesh is lifted: only group 1 misses the reference.
  PolyMesh mesh = lifted_grid(0.0);
  for (Vector3& p : mesh.positions) {
    // The strict comparison leaves the shared row at y = 2 down, so group 0 stays flat. Faces
    // 8..11 slope up to 1 and faces 12..15 lie wholly at 1.
    if (p.y > 2.0) p.z = 1.0;
  }
  const GroupedDeviation d = measure_deviation(testing::grid(4), mesh, 2000, 3, two_halves(), 3);
  ASSERT_EQ(d.group_p99.size(), 3u);
  EXPECT_NEAR(d.group_p99[0], 0.0, 1e-9);
  EXPECT_GT(d.group_p99[1], 10.0);
  EXPECT_EQ(d.group_p99[2], 0.0);  // no face of its own
  EXPECT_GT(d.statistics.p99, d.statistics.p50);
}

// Either no samples are asked for or the reference has no area. The sample count still repeats the
// number asked for, 50 in the second case, so it does not tell whether the percentiles are
// numbers.
TEST(DeviationTest, NoSamplesGiveNaNPercentilesAndZeroGroups) {
  const std::vector<std::uint32_t> groups = two_halves();
  TriMesh flat = testing::grid(2);
  for (Vector3& p : flat.positions) p.y = 0.0;  // every triangle without area
  for (const auto& [reference, count] :
       std::vector<std::pair<TriMesh, std::uint64_t>>{{testing::grid(4), 0}, {flat, 50}}) {
    const GroupedDeviation d = measure_deviation(reference, lifted_grid(0.0), count, 1, groups, 2);
    EXPECT_EQ(d.statistics.samples, count);
    EXPECT_TRUE(std::isnan(d.statistics.p99));
    EXPECT_TRUE(std::isnan(d.statistics.p50));
    EXPECT_TRUE(std::isnan(d.statistics.p999));
    EXPECT_EQ(d.group_p99, (std::vector<double>{0.0, 0.0}));
  }
}

TEST(DeviationTest, OneSeedOneResultForAnyThreadCount) {
  const TriMesh reference = testing::uv_sphere(1.0, 12, 24);
  PolyMesh mesh = testing::quad_cube();
  // Coordinates 0 and 1 go to -0.6 and 0.6, which centres the cube in the sphere and makes the
  // distances vary over its faces.
  for (Vector3& p : mesh.positions) p = p * 1.2 - Vector3{0.6, 0.6, 0.6};
  const std::vector<std::uint32_t> groups{0, 0, 1, 1, 2, 2};
  const auto run = [&] { return measure_deviation(reference, mesh, 5000, 42, groups, 3); };
  GroupedDeviation single;
  {
    // The limit lasts only as long as this object, so the block must end before the unrestricted
    // run.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    single = run();
  }
  const GroupedDeviation all = run();
  // The comparison is exact: a sum or sample order that depended on the threads would show up
  // here.
  EXPECT_EQ(single.group_p99, all.group_p99);
  EXPECT_EQ(single.statistics.p99, all.statistics.p99);
  EXPECT_EQ(single.statistics.p50, all.statistics.p50);
  EXPECT_EQ(single.statistics.p999, all.statistics.p999);
  const GroupedDeviation other_seed = measure_deviation(reference, mesh, 5000, 43, groups, 3);
  // A different seed must change the median, or the equalities above could hold for a seed that is
  // ignored.
  EXPECT_NE(other_seed.statistics.p50, all.statistics.p50);
}

}  // namespace
}  // namespace tessivar
