#include "src/creases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/meshes.h"
#include "tests/support/poly_meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

using Creases = std::vector<Crease>;

constexpr double kPi = std::numbers::pi;

Creases creases_of(const PolyMesh& result, const TriMesh& input,
                   const std::vector<VertexPair>& hard = {}) {
  return find_creases({}, result, input, Bvh::from_mesh(input), hard);
}

// Two columns of three unit quads each side of the line x = 0 (vertices 4 per row: x = -1, 0,
// 1 at rows y = 0 ... 3), the right column turned up about the y axis by angle degrees.
PolyMesh folded_sheet(double angle) {
  const double a = angle * kPi / 180;
  PolyMesh m;
  for (int y = 0; y <= 3; ++y) {
    m.positions.push_back({-1, double(y), 0});
    m.positions.push_back({0, double(y), 0});
    m.positions.push_back({std::cos(a), double(y), std::sin(a)});
  }
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 2; ++x) {
      const std::uint32_t v = 3 * y + x;
      m.faces.push_back({v, v + 1, v + 4, v + 3});
    }
  return m;
}

TEST(CreasesTest, DefaultsAreWhatTheMethodsPass) {
  const CreaseParameters p;
  EXPECT_EQ(p.near_factor, 0.2);
  EXPECT_EQ(p.start_angle, 30.0);
  EXPECT_EQ(p.full_angle, 70.0);
  EXPECT_EQ(p.near_share, 0.6);
  EXPECT_EQ(p.samples, 3u);
}

TEST(CreasesTest, EveryCubeEdgeIsAFullCrease) {
  const Creases creases = creases_of(testing::quad_cube(), testing::cube());
  ASSERT_EQ(creases.size(), 12u);
  for (const Crease& c : creases) {
    EXPECT_LT(c.a, c.b);
    EXPECT_EQ(c.weight, 1.0) << c.a << "-" << c.b;
  }
  EXPECT_TRUE(std::ranges::is_sorted(creases, {}, [](const Crease& c) {
    return std::pair{c.a, c.b};
  }));
}

TEST(CreasesTest, WeightFollowsTheFoldAngle) {
  struct Row {
    double angle;
    double weight;  // of the three fold edges; 0 for none
  };
  const std::vector<Row> rows = {{0, 0},    {20, 0},   {29.9, 0}, {30, 0}, {45, 0.375},
                                 {50, 0.5}, {70.1, 1}, {90, 1},   {120, 1}};
  for (const Row& row : rows) {
    const PolyMesh sheet = folded_sheet(row.angle);
    const Creases creases = creases_of(sheet, sheet.triangulate());
    if (row.weight == 0) {
      EXPECT_TRUE(creases.empty()) << row.angle;
      continue;
    }
    ASSERT_EQ(creases.size(), 3u) << row.angle;
    for (std::uint32_t y = 0; y < 3; ++y) {
      EXPECT_EQ(creases[y].a, 3 * y + 1);
      EXPECT_EQ(creases[y].b, 3 * y + 4);
      EXPECT_NEAR(creases[y].weight, row.weight, 1e-9) << row.angle;
    }
  }
}

TEST(CreasesTest, SmoothBendIsNoCreaseEvenPastTheFullAngle) {
  // Four quads round a finely triangulated cylinder: 90 degrees between face centres, but
  // the surface near each edge hardly bends.
  const TriMesh input = testing::tube(1.0, 4.0, 96, 8, false);
  EXPECT_TRUE(creases_of(testing::quad_tube(1.0, 4.0, 4, 2), input).empty());
  // The same quads on the coarse surface they triangulate do fold at every long edge.
  const PolyMesh coarse = testing::quad_tube(1.0, 4.0, 4, 2);
  EXPECT_EQ(creases_of(coarse, coarse.triangulate()).size(), 8u);
}

TEST(CreasesTest, HardEdgesOfTheResultAreFullCreasesWhateverTheirFaces) {
  PolyMesh sheet = folded_sheet(0);               // flat: no measured crease anywhere
  sheet.faces.push_back({1, 4, 7});               // a third face on edge 1-4
  const std::vector<VertexPair> hard = {{4, 1},   // non-manifold edge, given reversed
                                        {1, 4},   // again
                                        {0, 1},   // border edge
                                        {0, 4},   // diagonal: no edge of the result
                                        {5, 99},  // missing vertex
                                        {kNoIndex, kNoIndex},
                                        {7, 8}};
  const Creases creases = creases_of(sheet, sheet.triangulate(), hard);
  EXPECT_EQ(creases, (Creases{{0, 1, 1.0}, {1, 4, 1.0}, {7, 8, 1.0}}));
  // Not hard, the fold edges 1-4 and 4-7 (now with three faces each) and the borders are no
  // creases, even folded; 7-10 still is.
  PolyMesh folded = folded_sheet(90);
  folded.faces.push_back({1, 4, 7});
  EXPECT_EQ(creases_of(folded, folded_sheet(90).triangulate()), (Creases{{7, 10, 1.0}}));
}

TEST(CreasesTest, UnsampledEdgesGiveNoCrease) {
  struct Row {
    std::string name;
    PolyMesh result;
    TriMesh input;
  };
  PolyMesh inside_out = testing::quad_cube();
  for (auto& face : inside_out.faces) std::ranges::reverse(face);
  TriMesh far_cube = testing::cube();
  for (Vector3& p : far_cube.positions) p += Vector3{10, 0, 0};
  const std::vector<Row> rows = {
      // Only triangles facing the way a result face does count: none within reach here.
      {"inside-out result", inside_out, testing::cube()},
      {"input out of reach", testing::quad_cube(), far_cube},
      {"no input triangles", testing::quad_cube(), TriMesh{}},
      {"no faces", PolyMesh{testing::quad_cube().positions, {}}, testing::cube()},
  };
  for (const Row& row : rows) EXPECT_TRUE(creases_of(row.result, row.input).empty()) << row.name;
}

}  // namespace
}  // namespace tessivar
