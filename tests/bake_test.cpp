#include "src/bake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/geometry.h"
#include "tests/support/levels.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Texture coordinates (u, v) placed at (u, v, z) with normals +z.
BakeTarget flat_target(const std::vector<std::array<double, 6>>& uvs, double z = 0.0) {
  BakeTarget t;
  for (const auto& uv : uvs) {
    const auto base = static_cast<std::uint32_t>(t.positions.size());
    for (int k = 0; k < 3; ++k) {
      t.positions.push_back({uv[2 * k], uv[2 * k + 1], z});
      t.normals.push_back({0, 0, 1});
    }
    t.triangles.push_back({base, base + 1, base + 2});
    t.uvs.push_back(uv);
  }
  return t;
}

// The unit square as two triangles, uv equal to position.
const std::vector<std::array<double, 6>> kUnitSquare{{0, 0, 1, 0, 1, 1}, {0, 0, 1, 1, 0, 1}};

// A square sheet from -10 to 10 at height z; facing +z unless flipped.
TriMesh sheet(double z, bool flipped = false) {
  TriMesh m{{{-10, -10, z}, {10, -10, z}, {10, 10, z}, {-10, 10, z}}, {{0, 1, 2}, {0, 2, 3}}};
  if (flipped) {
    for (Triangle& t : m.triangles) std::swap(t[1], t[2]);
  }
  return m;
}

TriMesh join(const TriMesh& a, const TriMesh& b) {
  TriMesh m = a;
  const auto base = static_cast<std::uint32_t>(m.positions.size());
  m.positions.insert(m.positions.end(), b.positions.begin(), b.positions.end());
  for (Triangle t : b.triangles) m.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  return m;
}

BakedHeight bake(const BakeTarget& target, const TriMesh& source, std::uint64_t size,
                 std::uint64_t margin = 0, double reach = 1.0) {
  Result<BakedHeight> baked = bake_height(target, source, size, size, margin, reach);
  EXPECT_TRUE(baked.has_value()) << baked.error().message();
  return baked ? *baked : BakedHeight{};
}

TEST(BakeTest, ChecksInOrder) {
  const BakeTarget good = flat_target(kUnitSquare);
  BakeTarget short_normals = good;
  short_normals.normals.pop_back();
  BakeTarget bad_index = good;
  bad_index.triangles[1][2] = 6;
  const TriMesh no_source;
  struct Case {
    const BakeTarget& target;
    const TriMesh& source;
    std::uint64_t width;
    double reach;
    const char* message;
  };
  const TriMesh source = sheet(0.25);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{
           {bad_index, no_source, 0, -1.0, "invalid parameters: a texture of no size"},
           {bad_index, no_source, 4, 0.0, "invalid parameters: reach 0 is not positive"},
           {bad_index, no_source, 4, -2.5, "invalid parameters: reach -2.5 is not positive"},
           {bad_index, no_source, 4, nan, "invalid parameters: reach NaN is not positive"},
           {good, source, 4, std::numeric_limits<double>::infinity(),
            "invalid parameters: reach inf is not positive"},
           {short_normals, no_source, 4, 1.0,
            "invalid parameters: 5 normals for 6 vertices, 2 sets of texture coordinates for 2 "
            "triangles"},
           {bad_index, no_source, 4, 1.0,
            "invalid mesh: a triangle of the target names a vertex it does not have"},
           {good, no_source, 4, 1.0, "invalid mesh: mesh has no triangles"},
       }) {
    const Result<BakedHeight> baked = bake_height(c.target, c.source, c.width, 4, 0, c.reach);
    ASSERT_FALSE(baked.has_value()) << c.message;
    EXPECT_EQ(baked.error().message(), c.message);
  }
}

TEST(BakeTest, HeightsAlongTheNormalToSheetsFacingTheSameWay) {
  const BakeTarget target = flat_target(kUnitSquare);
  struct Case {
    TriMesh source;
    float height;
    std::uint64_t astray;
  };
  for (const Case& c : std::vector<Case>{
           {sheet(0.25), 0.25f, 0},
           {sheet(-0.25), -0.25f, 0},
           {join(sheet(0.25), sheet(-0.5)), 0.25f, 0},
           {join(sheet(-0.25), sheet(0.25)), 0.25f, 0},  // a tie: the forward hit
           {sheet(0.25, true), 0.25f, 16},               // facing away: no ray meets it
           {sheet(3.0), 1.0f, 16},                       // beyond reach, cut to it
           {sheet(-3.0), -1.0f, 16},
       }) {
    const BakedHeight b = bake(target, c.source, 4);
    EXPECT_EQ(b.covered, 16u);
    EXPECT_EQ(b.astray, c.astray) << c.height;
    for (const float h : b.image) EXPECT_EQ(h, c.height);
    EXPECT_EQ(b.low, c.height);
    EXPECT_EQ(b.high, c.height);
  }
}

TEST(BakeTest, EachTexelKeepsTheFirstTriangleThatCoversIt) {
  // Triangle 0 at z = 0 and triangle 1 at z = 0.1 cover the same half of the texture; the
  // second triangle of the square covers the other half and the diagonal goes to the first.
  BakeTarget target = flat_target({kUnitSquare[0], kUnitSquare[0], kUnitSquare[1]});
  for (int k = 3; k < 6; ++k) target.positions[k].z = 0.1;
  const BakedHeight b = bake(target, sheet(0.25), 4);
  EXPECT_EQ(b.covered, 16u);
  for (std::uint64_t y = 0; y < 4; ++y) {
    for (std::uint64_t x = 0; x < 4; ++x) EXPECT_EQ(b.image[y * 4 + x], 0.25f) << x << y;
  }
}

TEST(BakeTest, DegenerateAndFarAwayTrianglesCoverNothing) {
  const BakedHeight b = bake(flat_target({{0, 0, 1, 1, 0.5, 0.5}}), sheet(0.25), 4, 2);
  EXPECT_EQ(b.covered, 0u);
  EXPECT_EQ(b.low, 0.0f);
  EXPECT_EQ(b.high, 0.0f);
  for (const float h : b.image) EXPECT_TRUE(std::isnan(h));

  // Huge texture coordinates clip to the image without overflow; a NaN one covers nothing.
  const BakedHeight huge =
      bake(flat_target({{-1e30, -1e30, 1e30, -1e30, 0, 1e30}}), sheet(0.25), 4, 2, 1e31);
  EXPECT_EQ(huge.covered, 16u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(bake(flat_target({{nan, 0, 1, 0, 0, 1}}), sheet(0.25), 4, 2).covered, 0u);
  EXPECT_EQ(bake(flat_target({{-3, -3, -2, -3, -3, -2}}), sheet(0.25), 4, 2).covered, 0u);

  // A target whose points are not finite is measured, and every texel of it goes astray.
  BakeTarget lost = flat_target(kUnitSquare);
  for (Vector3& p : lost.positions) p.z = nan;
  const BakedHeight astray = bake(lost, sheet(0.25), 4);
  EXPECT_EQ(astray.covered, 16u);
  EXPECT_EQ(astray.astray, 16u);
}

TEST(BakeTest, OnlyNaNHeightsReadZeroAndZero) {
  // A sliver between texel centres covers nothing; the texels beside it are padded from
  // heights that overflow a 32-bit float (a source 1e39 away), and inf - inf is NaN.
  const BakeTarget target = flat_target({{0.1, 0.0, 0.2, 0.0, 0.15, 0.04}});
  const BakedHeight b = bake(target, sheet(1e39), 4, 1, 1e300);
  EXPECT_EQ(b.covered, 0u);
  std::uint64_t nan = 0;
  for (const float h : b.image) nan += std::isnan(h) ? 1 : 0;
  EXPECT_EQ(nan, 16u);
  EXPECT_EQ(b.low, 0.0f);
  EXPECT_EQ(b.high, 0.0f);
}

TEST(BakeTest, AMarginExtrapolatesBeyondTheTriangles) {
  // One triangle over texels (2, 2) .. (6, 6) of an 8 × 8 texture, a source tilted along y:
  // the heights are linear over the target's plane. Left of the triangle's upright edge the
  // extrapolation runs along x, so it gives the height of the texel's own row exactly.
  const BakeTarget target = flat_target({{0.25, 0.25, 0.75, 0.25, 0.25, 0.75}});
  const TriMesh tilted{{{-10, -10, -0.4}, {10, -10, -0.4}, {10, 10, 0.6}, {-10, 10, 0.6}},
                       {{0, 1, 2}, {0, 2, 3}}};
  const auto expected = [](std::uint64_t y) { return 0.1 + 0.05 * ((double(y) + 0.5) / 8.0); };
  const BakedHeight none = bake(target, tilted, 8, 0);
  const BakedHeight padded = bake(target, tilted, 8, 2);
  EXPECT_EQ(none.covered, 10u);
  EXPECT_EQ(padded.covered, 10u);
  std::uint64_t filled = 0;
  for (std::uint64_t y = 0; y < 8; ++y) {
    for (std::uint64_t x = 0; x < 8; ++x) {
      const float h = padded.image[y * 8 + x];
      const float unpadded = none.image[y * 8 + x];
      if (!std::isnan(unpadded)) {
        EXPECT_EQ(h, unpadded);
      }
      if (std::isnan(h)) continue;
      ++filled;
      if (x < 2 && y >= 2 && y < 6) {
        EXPECT_NEAR(h, expected(y), 1e-6) << x << " " << y;
      }
    }
  }
  EXPECT_GT(filled, none.covered);
  // Texel (0, 0) lies more than 2 texels from the triangle, texel (0, 3) 2 away.
  EXPECT_TRUE(std::isnan(padded.image[0]));
  EXPECT_FALSE(std::isnan(padded.image[3 * 8]));
  EXPECT_TRUE(std::isnan(none.image[3 * 8]));
}

TEST(BakeTest, APaddedTexelTakesTheStrictlyNearerTriangle) {
  // Two triangles of an 8 × 1 strip, texels 0-2 and 5-7, with a gap of texels 3 and 4; the
  // second triangle lies 0.1 higher, so its heights read 0.15 against a sheet at 0.25.
  BakeTarget target = flat_target({{0, 0, 0.375, 0, 0, 8}, {1, 0, 1, 8, 0.625, 0}});
  for (int k = 3; k < 6; ++k) target.positions[k].z = 0.1;
  Result<BakedHeight> baked = bake_height(target, sheet(0.25), 8, 1, 2, 1.0);
  ASSERT_TRUE(baked.has_value());
  // Centre 3.5 lies 0.5 from the first triangle's edge at x = 3 and 1.5 from the second's.
  EXPECT_NEAR(baked->image[3], 0.25, 1e-6);
  EXPECT_NEAR(baked->image[4], 0.15, 1e-6);
}

TEST(BakeTest, OneImageForAnyNumberOfThreads) {
  const BakeTarget target = flat_target({{0.1, 0.1, 0.9, 0.2, 0.4, 0.9}});
  const TriMesh bumpy{{{-1, -1, 0.1}, {2, -1, 0.3}, {2, 2, -0.2}, {-1, 2, 0.4}, {0.5, 0.5, 0.6}},
                      {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}};
  const auto run = [&](const char* threads) {
    setenv("TESSIVAR_THREADS", threads, 1);
    BakedHeight b = bake(target, bumpy, 64, 3);
    unsetenv("TESSIVAR_THREADS");
    return b;
  };
  const BakedHeight one = run("1");
  const BakedHeight many = run("7");
  ASSERT_EQ(one.image.size(), many.image.size());
  EXPECT_EQ(0, std::memcmp(one.image.data(), many.image.data(), one.image.size() * sizeof(float)));
  EXPECT_EQ(one.covered, many.covered);
  EXPECT_EQ(one.low, many.low);
  EXPECT_LT(one.low, one.high);
}

TEST(BakeTest, NoExceptionLeavesAMeasuringThread) {
  const auto measure = [](std::size_t i) -> HeightSample {
    if (i == 37) throw std::runtime_error("lost");
    return {static_cast<float>(i), false};
  };
  try {
    measure_in_chunks(100, 4, measure);
    FAIL() << "the failure was not passed on";
  } catch (const InvariantBroken& broken) {
    EXPECT_STREQ(broken.what(), "a texel measured without a panic");
  }
  const auto in_order = measure_in_chunks(10, 3, [](std::size_t i) {
    return HeightSample{static_cast<float>(i), i % 2 == 1};
  });
  ASSERT_EQ(in_order.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(in_order[i].height, float(i));
  EXPECT_TRUE(measure_in_chunks(0, 4, [](std::size_t) { return HeightSample{}; }).empty());
}

// The texture coordinates of every triangle face of an OBJ file ("f v/vt ..."), in face
// order: the layout the file's own texture was painted on.
std::vector<std::array<double, 6>> obj_texture_layout(const std::string& name) {
  std::ifstream file(tessivar::testing::mesh_path(name));
  std::vector<std::array<double, 2>> coordinates;
  std::vector<std::array<double, 6>> layout;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "vt") {
      std::array<double, 2> uv{};
      in >> uv[0] >> uv[1];
      coordinates.push_back(uv);
    } else if (tag == "f") {
      std::array<double, 6> uv{};
      for (int k = 0; k < 3; ++k) {
        std::string corner;
        in >> corner;
        const std::size_t slash = corner.find('/');
        const std::size_t t = std::stoul(corner.substr(slash + 1)) - 1;
        uv[2 * k] = coordinates.at(t)[0];
        uv[2 * k + 1] = coordinates.at(t)[1];
      }
      layout.push_back(uv);
    }
  }
  return layout;
}

TEST(BakeTest, SpotsLayoutAgainstAnOffsetCopy) {
  const TriMesh spot = testing::load_mesh("spot.obj");
  BakeTarget target;
  target.positions = spot.positions;
  target.normals = vertex_normals(spot);
  target.triangles = spot.triangles;
  target.uvs = obj_texture_layout("spot.obj");
  ASSERT_EQ(target.uvs.size(), spot.triangle_count());
  const double offset = 0.005 * bounding_box_diagonal(spot.positions);
  const Result<BakedHeight> baked =
      bake_height(target, testing::offset_copy(spot, offset), 256, 256, 2, 10 * offset);
  ASSERT_TRUE(baked.has_value());
  std::vector<float> heights;
  for (const float h : baked->image) {
    if (!std::isnan(h)) heights.push_back(h);
  }
  std::sort(heights.begin(), heights.end());
  const float median = heights[heights.size() / 2];
  std::cout << "spot at 256 x 256: covered " << baked->covered << ", astray " << baked->astray
            << ", heights " << baked->low << " .. " << median << " .. " << baked->high
            << " for an offset of " << offset << "\n";
  EXPECT_GT(baked->covered, 256u * 256u / 3);
  EXPECT_LT(baked->astray, baked->covered / 100);
  EXPECT_NEAR(median, offset, 0.05 * offset);
  EXPECT_NEAR(heights[heights.size() / 20], offset, 0.25 * offset);
  EXPECT_NEAR(heights[heights.size() * 19 / 20], offset, 0.25 * offset);
}

}  // namespace
}  // namespace tessivar
