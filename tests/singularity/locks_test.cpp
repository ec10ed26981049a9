#include "src/singularity/locks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/support/fields.h"

namespace tessivar {
namespace {

// A flat wheel: centre 0, an inner ring 1 … 8 at the given angles (degrees) and radius 1, an
// outer ring 9 … 16 at radius 2. The inner ring is inner, the outer ring the border.
TriMesh wheel(const std::vector<double>& degrees) {
  TriMesh mesh;
  mesh.positions.push_back({0, 0, 0});
  for (const double radius : {1.0, 2.0}) {
    for (const double d : degrees) {
      const double a = d * std::numbers::pi / 180.0;
      mesh.positions.push_back({radius * std::cos(a), radius * std::sin(a), 0});
    }
  }
  const std::uint32_t n = static_cast<std::uint32_t>(degrees.size());
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t j = (i + 1) % n;
    mesh.triangles.push_back({0, 1 + i, 1 + j});
    mesh.triangles.push_back({1 + i, 1 + n + i, 1 + n + j});
    mesh.triangles.push_back({1 + i, 1 + n + j, 1 + j});
  }
  return mesh;
}

struct LockCase {
  const char* name;
  std::vector<double> degrees;
  std::vector<VertexPair> curve_edges;  // inner hard edges not found by their angle
  std::vector<VertexPair> angle_edges;  // inner hard edges found by their angle
  std::uint64_t without_turn;
  std::uint64_t given_turn;
  std::uint32_t turned = 0;                 // the vertex whose index rises when a turn is given
  std::vector<VertexPair> other_hard = {};  // hard edges in neither inner list
};

TEST(AcuteCornerLocksTest, Sectors) {
  const std::vector<double> wide = {0, 20, 40, 90, 150, 210, 270, 330};
  const std::vector<double> narrow = {0, 10, 20, 30, 40, 150, 250, 300};
  const LockCase cases[] = {
      {"curve and angle edge 40 degrees apart", wide, {{0, 1}}, {{0, 3}}, 1, 1, 2},
      {"one-face sector", wide, {{0, 1}}, {{0, 2}}, 1, 0},
      {"two curve edges", wide, {{0, 1}, {0, 3}}, {}, 0, 0},
      {"two angle edges", wide, {}, {{0, 1}, {0, 3}}, 0, 0},
      // 90 degrees apart, the cross turns once between the two edges.
      {"right angle", wide, {{0, 1}}, {{0, 4}}, 0, 0},
      // Four faces: of the inner edges at 10, 20 and 30 degrees the middle one is taken; with
      // it held by a hard edge, the two at equal distance go to the first.
      {"four faces", narrow, {{0, 1}}, {{0, 5}}, 1, 1, 3},
      {"four faces, middle held", narrow, {{0, 1}}, {{0, 5}}, 1, 1, 2, {{3, 11}}},
  };
  for (const LockCase& c : cases) {
    std::vector<VertexPair> hard = c.curve_edges;
    hard.insert(hard.end(), c.angle_edges.begin(), c.angle_edges.end());
    const std::vector<VertexPair> inner = hard;
    hard.insert(hard.end(), c.other_hard.begin(), c.other_hard.end());
    const auto fx = testing::field_fixture(wheel(c.degrees), hard);
    WorkSurface& surface = fx->surface;
    surface.inner_hard_edges = inner;
    surface.angle_edges = c.angle_edges;
    surface.line_segments = {{surface.mesh.positions[0], surface.mesh.positions[1]}};
    const CrossField field = testing::constant_field(*fx, {1, 0, 0});
    Result<AcuteCornerLocks> locks = lock_acute_corners(surface, field, 0.05);
    ASSERT_TRUE(locks.has_value()) << c.name;
    EXPECT_EQ(locks->corners_without_turn, c.without_turn) << c.name;
    EXPECT_EQ(locks->corners_given_turn, c.given_turn) << c.name;
    if (c.given_turn == 0) {
      EXPECT_EQ(locks->cross_field.jumps, field.jumps) << c.name;
      EXPECT_EQ(locks->cross_field.angles, field.angles) << c.name;
      continue;
    }
    // The far end of the chosen edge gains one, the corner loses one, nothing else changes.
    for (std::uint32_t v = 0; v < surface.mesh.vertex_count(); ++v) {
      const int change = locks->cross_field.indices[v] - field.indices[v];
      EXPECT_EQ(change, v == c.turned ? 1 : (v == 0 ? -1 : 0)) << c.name << " " << v;
    }
  }
}

TEST(AcuteCornerLocksTest, WithoutLinesOrHardEdgesNothingIsBuilt) {
  // Two triangles running the same directed edge: no work mesh could be made of them.
  WorkSurface surface;
  surface.mesh = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {0, 1, 3}}};
  surface.hard_edges = {{0, 1}};
  CrossField field{{0.1, 0.2}, std::vector<std::int32_t>(6, 0), std::vector<std::int8_t>(4, 0)};
  Result<AcuteCornerLocks> locks = lock_acute_corners(surface, field, 0.05);
  ASSERT_TRUE(locks.has_value());
  EXPECT_EQ(locks->corners_without_turn, 0u);
  EXPECT_EQ(locks->corners_given_turn, 0u);
  EXPECT_EQ(locks->cross_field.angles, field.angles);

  surface.line_segments = {{surface.mesh.positions[0], surface.mesh.positions[1]}};
  surface.hard_edges.clear();
  EXPECT_TRUE(lock_acute_corners(surface, field, 0.05).has_value());

  // With both, the broken mesh is reported.
  surface.hard_edges = {{0, 1}};
  EXPECT_FALSE(lock_acute_corners(surface, field, 0.05).has_value());
}

}  // namespace
}  // namespace tessivar
