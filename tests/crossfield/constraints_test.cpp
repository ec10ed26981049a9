#include "src/crossfield/constraints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace tessivar {
namespace {

const Vector3 kUp{0, 0, 1};

TEST(MatchQuarterTurnTest, PicksTheBestPairEarlierOnTies) {
  const Vector3 x{1, 0, 0};
  const Vector3 y{0, 1, 0};
  const Vector3 diagonal = normalized({1, 1, 0});
  const struct {
    const char* name;
    Vector3 a, b;
    Vector3 x, y;
    double sign;
    std::int32_t turns;
  } cases[] = {
      {"same", x, x, x, x, 1, 0},
      {"opposite", x, x * -1.0, x, x * -1.0, -1, 2},
      {"b a quarter turn on", x, y, x, x * -1.0 /* qb = up × y */, -1, 3},
      {"b a quarter turn back", x, y * -1.0, x, x /* qb = up × -y = x */, 1, 1},
      {"45 degrees ties keep (a, b)", x, diagonal, x, diagonal, 1, 0},
  };
  for (const auto& c : cases) {
    const QuarterTurnMatch m = match_quarter_turn(c.a, kUp, c.b, kUp);
    EXPECT_EQ(m.x, c.x) << c.name;
    EXPECT_EQ(m.y, c.y) << c.name;
    EXPECT_EQ(m.sign, c.sign) << c.name;
    EXPECT_EQ(m.turns, c.turns) << c.name;
  }
  // (qa, b) wins when a's quarter turn is the one along b.
  const QuarterTurnMatch m = match_quarter_turn(y, kUp, x, {0, 0, 0});
  EXPECT_EQ(m.x, cross(kUp, y));  // -x
  EXPECT_EQ(m.y, x);
  EXPECT_EQ(m.sign, -1.0);
  EXPECT_EQ(m.turns, -1 + 2);
  // A NaN first score never wins; a zero product counts as +1, a -0 one as -1.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const QuarterTurnMatch n = match_quarter_turn({nan, 0, 0}, kUp, x, kUp);
  EXPECT_TRUE(std::isnan(n.sign));
  EXPECT_EQ(match_quarter_turn({0, 0, 0}, kUp, x, kUp).sign, 1.0);
  EXPECT_EQ(match_quarter_turn({-0.0, -0.0, -0.0}, {0, 0, 0}, x, {0, 0, 0}).sign, -1.0);
}

// A closed ring of n crease vertices in the plane z = 0.
std::vector<Vector3> ring(int n) {
  std::vector<Vector3> points;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    points.push_back({std::cos(a), std::sin(a), 0});
  }
  return points;
}

TEST(FieldConstraintsTest, FromCreases) {
  const std::vector<Vector3> up(12, kUp);
  // No crease: nothing.
  const std::vector<Vector3> points = ring(12);
  const FieldConstraints none = FieldConstraints::from_creases(points, up, {});
  ASSERT_EQ(none.size(), 12u);
  EXPECT_TRUE(none.vertices.empty());
  for (std::uint32_t v = 0; v < 12; ++v) {
    EXPECT_EQ(none.of(v).direction_weight, 0.0);
    EXPECT_EQ(none.of(v).position_weight, 0.0);
  }
  // A closed loop turning by 30 degrees at every vertex: both constraints, along the chord.
  std::vector<VertexPair> loop;
  for (std::uint32_t i = 0; i < 12; ++i) loop.push_back({i, (i + 1) % 12});
  const FieldConstraints closed = FieldConstraints::from_creases(points, up, loop);
  for (std::uint32_t v = 0; v < 12; ++v) {
    const VertexConstraint wish = closed.of(v);
    EXPECT_EQ(wish.position, points[v]);
    EXPECT_EQ(wish.position_weight, 1.0);
    EXPECT_EQ(wish.direction_weight, 1.0);
    // Lists hold (v+1) then (v-1) for v = 0 and (v-1) then (v+1) for the others.
    const Vector3 a = points[v == 0 ? 1 : (v + 11) % 12];
    const Vector3 b = points[v == 0 ? 11 : (v + 1) % 12];
    EXPECT_NEAR(norm(wish.direction - normalized(b - a)), 0.0, 1e-12) << v;
  }
  // An open crease 0-1-2 turning by 90 degrees at 1, with 2-3 straight on: ends and the
  // corner get points only; the straight vertex 2 gets both.
  const std::vector<Vector3> path{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 0}};
  const FieldConstraints bent =
      FieldConstraints::from_creases(path, up, {{{0, 1}, {1, 2}, {2, 3}}});
  const double expected_direction[] = {0, 0, 1, 0};
  for (std::uint32_t v = 0; v < 4; ++v) {
    EXPECT_EQ(bent.of(v).position_weight, 1.0) << v;
    EXPECT_EQ(bent.of(v).direction_weight, expected_direction[v]) << v;
  }
  EXPECT_NEAR(norm(bent.of(2).direction - Vector3{0, 1, 0}), 0.0, 1e-12);
  // The same edge twice: a list of two equal entries, a zero chord, no direction.
  const FieldConstraints twice = FieldConstraints::from_creases(path, up, {{{0, 1}, {1, 0}}});
  EXPECT_EQ(twice.of(0).direction_weight, 0.0);
  EXPECT_EQ(twice.of(0).position_weight, 1.0);
  // Only the crease vertices are stored.
  EXPECT_EQ(twice.vertices, (std::vector<std::uint32_t>{0, 1}));
}

TEST(FieldConstraintsTest, PropagateUp) {
  FieldConstraints fine = FieldConstraints::unconstrained(4);
  const std::vector<Vector3> normals(4, kUp);
  // Members 0 and 1 differ by a quarter turn; 2 has a point, 3 has nothing.
  fine.set(1, {.direction = {0, 1, 0}, .direction_weight = 1.0});
  fine.set(0, {.direction = {1, 0, 0}, .direction_weight = 1.0});
  fine.set(2, {.position = {0.5, 0.5, 0.3}, .position_weight = 1.0});
  const std::vector<std::array<std::uint32_t, 2>> children{{0, 1}, {3, 2}, {3, kNoIndex}};
  const std::vector<Vector3> coarse_positions{{0, 0, 0}, {0, 0, 0.1}, {0, 0, 0}};
  const std::vector<Vector3> coarse_normals(3, kUp);
  const FieldConstraints coarse =
      FieldConstraints::propagate_up(fine, children, normals, coarse_positions, coarse_normals);
  ASSERT_EQ(coarse.size(), 3u);
  // 0 and the matching quarter turn of 1 (up × y = -x, sign -1): the sum (2, 0, 0).
  EXPECT_EQ(coarse.of(0).direction_weight, 1.0);
  EXPECT_NEAR(norm(coarse.of(0).direction - Vector3{1, 0, 0}), 0.0, 1e-15);
  EXPECT_EQ(coarse.of(0).position_weight, 0.0);
  // The constrained member's point moved onto the coarse tangent plane, weight unchanged.
  EXPECT_EQ(coarse.of(1).direction_weight, 0.0);
  EXPECT_EQ(coarse.of(1).position_weight, 1.0);
  EXPECT_NEAR(norm(coarse.of(1).position - Vector3{0.5, 0.5, 0.1}), 0.0, 1e-15);
  // A lone unconstrained member: nothing, and nothing stored.
  EXPECT_EQ(coarse.of(2).direction_weight, 0.0);
  EXPECT_EQ(coarse.of(2).position_weight, 0.0);
  EXPECT_EQ(coarse.vertices, (std::vector<std::uint32_t>{0, 1}));
  // Two points average by weight.
  fine.set(0, {.direction = {1, 0, 0},
               .direction_weight = 1.0,
               .position = {1, 0, 0},
               .position_weight = 1.0});
  const std::vector<std::array<std::uint32_t, 2>> pair{{0, 2}};
  const FieldConstraints averaged = FieldConstraints::propagate_up(
      fine, pair, normals, std::vector<Vector3>{{0, 0, 0}}, std::vector<Vector3>{kUp});
  EXPECT_EQ(averaged.of(0).position_weight, 1.0);
  EXPECT_NEAR(norm(averaged.of(0).position - Vector3{0.75, 0.25, 0}), 0.0, 1e-15);
  // Clearing both weights takes a vertex out.
  fine.set(2, {});
  EXPECT_EQ(fine.vertices, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(fine.of(2).position_weight, 0.0);
}

}  // namespace
}  // namespace tessivar
