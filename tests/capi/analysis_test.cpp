// The analysis family through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tessivar.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN makes every ordered comparison false, so a range test written as "refuse if below the bound"
// would let it through. The queries are given it for that reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A flat 10 × 10 square of unit cells with one vertex no triangle uses, as the host gives it.
struct SquareArrays {
  std::vector<float> positions;
  std::vector<std::uint32_t> triangles;
  // Positions are packed three floats to a vertex, so the C calls get this count and not the
  // vector's length.
  std::uint64_t vertex_count() const { return positions.size() / 3; }
  std::uint64_t triangle_count() const { return triangles.size() / 3; }
};

// Gives 11 * 11 = 121 grid vertices and 200 triangles with a total area of 100. The tests below
// rely on these numbers, and on the unused vertex being last, at index 121.
SquareArrays square() {
  SquareArrays s;
  const int n = 10;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) s.positions.insert(s.positions.end(), {float(i), float(j), 0.f});
  // Vertices run along x first, so the one at i = 1, j = 2 is 2 * 11 + 1 = 23.
  auto at = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // Each cell is split along its diagonal from low to high corner. The first cell gives 0 1 12
      // and 0 12 11, both counterclockwise seen from +z.
      s.triangles.insert(s.triangles.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      s.triangles.insert(s.triangles.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  s.positions.insert(s.positions.end(), {5.f, 5.f, 9.f});
  return s;
}

// Analyses the square on the first call and hands the same handle to each later caller. Tests must
// not free it, as another test may still use it.
AnalysisResult* square_analysis() {
  static const SquareArrays s = square();
  static AnalysisResult* const a =
      tessivar_analyse(s.positions.data(), s.vertex_count(), s.triangles.data(), s.triangle_count(),
                       nullptr, nullptr, nullptr);
  return a;
}

TEST(AnalysisCallTest, FailuresNameTheirCause) {
  const SquareArrays s = square();
  const std::vector<std::uint32_t> bad = {0, 1, 500};
  // Three points on one line: the triangle is valid by its numbers but has no area.
  const std::vector<float> line = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  const std::vector<std::uint32_t> one = {0, 1, 2};
  const struct {
    const char* name;
    const float* positions;
    std::uint64_t vertex_count;
    const std::uint32_t* triangles;
    // A NULL triangle pointer with a count of 0 is reported as a missing array. A real pointer
    // with a count of 0 gets past that and fails as a mesh without triangles.
    std::uint64_t triangle_count;
    const char* settings;
    const char* error;
  } cases[] = {
      {"no triangles", s.positions.data(), s.vertex_count(), nullptr, 0, nullptr,
       "the mesh arrays are missing"},
      {"no positions", nullptr, 0, s.triangles.data(), s.triangle_count(), nullptr,
       "the mesh arrays are missing"},
      {"missing vertex", s.positions.data(), s.vertex_count(), bad.data(), 1, nullptr,
       "a triangle names vertex 500, of 122 vertices"},
      {"settings", s.positions.data(), s.vertex_count(), s.triangles.data(), s.triangle_count(),
       "quads = many", "parse error at line 1: 'many' is not a quad count"},
      {"empty", s.positions.data(), s.vertex_count(), s.triangles.data(), 0, nullptr,
       "invalid mesh: mesh has no triangles"},
      {"no surface", line.data(), 3, one.data(), 1, nullptr,
       "invalid mesh: a shape without a surface"},
  };
  for (const auto& c : cases) {
    AnalysisResult* a = tessivar_analyse(c.positions, c.vertex_count, c.triangles, c.triangle_count,
                                         nullptr, c.settings, nullptr);
    // Stops the test here if there is no handle, since the queries below are meant to meet a
    // failed handle and not a NULL one.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(tessivar_analysis_ok(a), 0) << c.name;
    EXPECT_STREQ(tessivar_analysis_error(a), c.error) << c.name;
    // Sevens mark outputs as untouched. The arrays have 122 entries even for the three-vertex
    // mesh, so they are long enough for each case.
    double x = 7, y = 7;
    std::vector<float> sizes(s.vertex_count(), 7.f);
    std::vector<std::uint8_t> flags(s.vertex_count(), 7);
    // These sizes and counts are ones a sound analysis accepts, so the refusals come from the
    // state of the handle.
    EXPECT_EQ(tessivar_analysis_count(a, &x, &y, 1, 0.5), 0);
    EXPECT_EQ(tessivar_analysis_thin(a, &x, &y, 1, 0.5), 0);
    EXPECT_EQ(tessivar_analysis_smallest(a, &x, 1), 0);
    EXPECT_EQ(tessivar_analysis_proposal_for(a, &x, &y, 100), 0);
    EXPECT_EQ(tessivar_analysis_vertices(a, sizes.data(), flags.data(), 1, 0.5), 0);
    EXPECT_EQ(tessivar_analysis_vertices_for(a, sizes.data(), 100), 0);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(sizes[0], 7.f);
    EXPECT_EQ(flags[0], 7);
    tessivar_analysis_free(a);
  }
}

TEST(AnalysisCallTest, QueriesRefuseSizesOutOfRange) {
  AnalysisResult* a = square_analysis();
  ASSERT_EQ(tessivar_analysis_ok(a), 1) << tessivar_analysis_error(a);
  EXPECT_STREQ(tessivar_analysis_error(a), "");
  std::vector<float> sizes(122, 7.f);
  std::vector<std::uint8_t> flags(122, 7);
  const struct {
    // The last pair, -1 and -2, is in the right order, so comparing the two sizes with each other
    // is not enough to refuse it.
    double largest, smallest;
  } pairs[] = {{1, 0}, {1, -1}, {0.5, 1}, {kInf, 1}, {kNaN, 1}, {1, kNaN}, {-1, -2}};
  for (const auto& p : pairs) {
    double x = 7, y = 7;
    EXPECT_EQ(tessivar_analysis_count(a, &x, &y, p.largest, p.smallest), 0) << p.largest;
    EXPECT_EQ(tessivar_analysis_thin(a, &x, &y, p.largest, p.smallest), 0) << p.largest;
    EXPECT_EQ(tessivar_analysis_vertices(a, sizes.data(), flags.data(), p.largest, p.smallest), 0)
        << p.largest;
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 7);
  }
  for (const double largest : {0.0, -1.0, kInf, kNaN}) {
    double x = 7;
    EXPECT_EQ(tessivar_analysis_smallest(a, &x, largest), 0) << largest;
    EXPECT_EQ(x, 7);
  }
  // 0.5 is refused here but missing from the next list, because sizes for half a quad are an
  // accepted question.
  for (const double count : {0.5, 0.0, -1.0, kInf, kNaN}) {
    double x = 7, y = 7;
    EXPECT_EQ(tessivar_analysis_proposal_for(a, &x, &y, count), 0) << count;
    EXPECT_EQ(x, 7);
  }
  for (const double count : {0.0, -1.0, kInf, kNaN}) {
    EXPECT_EQ(tessivar_analysis_vertices_for(a, sizes.data(), count), 0) << count;
  }
  EXPECT_EQ(sizes[0], 7.f);
  EXPECT_EQ(flags[0], 7);
  // A NULL output or handle writes nothing either.
  double x = 7;
  // The good pointer is x in each of these calls, so the check at the end also catches a query
  // that writes one output before refusing the other.
  EXPECT_EQ(tessivar_analysis_count(a, &x, nullptr, 1, 0.5), 0);
  EXPECT_EQ(tessivar_analysis_count(a, nullptr, &x, 1, 0.5), 0);
  EXPECT_EQ(tessivar_analysis_thin(a, nullptr, &x, 1, 0.5), 0);
  EXPECT_EQ(tessivar_analysis_smallest(a, nullptr, 1), 0);
  EXPECT_EQ(tessivar_analysis_proposal_for(a, &x, nullptr, 100), 0);
  EXPECT_EQ(tessivar_analysis_vertices(a, sizes.data(), nullptr, 1, 0.5), 0);
  EXPECT_EQ(tessivar_analysis_vertices(a, nullptr, flags.data(), 1, 0.5), 0);
  EXPECT_EQ(tessivar_analysis_vertices_for(a, nullptr, 100), 0);
  EXPECT_EQ(tessivar_analysis_count(nullptr, &x, &x, 1, 0.5), 0);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(tessivar_analysis_ok(nullptr), 0);
  EXPECT_STREQ(tessivar_analysis_error(nullptr), "no analysis");
  tessivar_analysis_free(nullptr);
}

TEST(AnalysisCallTest, Answers) {
  AnalysisResult* a = square_analysis();
  ASSERT_EQ(tessivar_analysis_ok(a), 1) << tessivar_analysis_error(a);
  // A flat square: every size is the largest, so the count is the area over its square.
  double quads = 0, share = 7;
  ASSERT_EQ(tessivar_analysis_count(a, &quads, &share, 0.5, 0.5), 1);
  // 100 / 0.25 = 400 quads. The tolerance is tight because nothing here is approximated by a
  // varying size.
  EXPECT_NEAR(quads, 100 / 0.25, 1e-9);
  EXPECT_EQ(share, 0.0);

  double smallest = 0;
  ASSERT_EQ(tessivar_analysis_smallest(a, &smallest, 2.0), 1);
  EXPECT_TRUE(smallest >= 2.0 / 16 && smallest <= 2.0) << smallest;

  double thin = 7, not_below = 7;
  // Nothing on a flat sheet is thin, so the shares are exactly 0 and 1. Both start at 7, so
  // neither passes unless it is written.
  ASSERT_EQ(tessivar_analysis_thin(a, &thin, &not_below, 2.0, 0.5), 1);
  EXPECT_EQ(thin, 0.0);
  EXPECT_EQ(not_below, 1.0);

  double largest = 0;
  // Replaces the smallest size found above. Both proposed sizes are then counted again, and 20 is
  // 1% of the 2000 asked for.
  ASSERT_EQ(tessivar_analysis_proposal_for(a, &largest, &smallest, 2000), 1);
  ASSERT_EQ(tessivar_analysis_count(a, &quads, &share, largest, smallest), 1);
  EXPECT_NEAR(quads, 2000, 20);

  std::vector<float> sizes(122, 7.f);
  std::vector<std::uint8_t> flags(122, 7);
  // The range from 0.25 to 0.5 leaves room for smaller sizes, yet each used vertex of the flat
  // square must get the largest.
  ASSERT_EQ(tessivar_analysis_vertices(a, sizes.data(), flags.data(), 0.5, 0.25), 1);
  for (int v = 0; v < 121; ++v) {
    EXPECT_FLOAT_EQ(sizes[v], 0.5f) << v;
    EXPECT_EQ(flags[v], 0) << v;
  }
  EXPECT_TRUE(std::isnan(sizes[121]));  // the unused vertex
  EXPECT_EQ(flags[121], 0);

  // A fraction of a quad is no proposal, but a size for it there is.
  ASSERT_EQ(tessivar_analysis_vertices_for(a, sizes.data(), 0.5), 1);
  // The square root of 100 / 0.5 is about 14.14, longer than the square's own side of 10. A size
  // is therefore not cut to fit the mesh. The tolerance is relative, as sizes are floats.
  EXPECT_NEAR(sizes[0], std::sqrt(100 / 0.5), 1e-3 * sizes[0]);
  EXPECT_TRUE(std::isnan(sizes[121]));
}

}  // namespace
