/*
 * Checks vertex normals, vertex areas and random surface sampling on simple meshes whose true
 * values are known. The first two tests add a vertex that no triangle uses, to fix what it gets.
 * The sampling tests hand in a running sum over the triangles, its total and a generator whose
 * state advances with each point.
 */
#include "src/geometry.h"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "tests/support/meshes.h"

namespace tessivar {
namespace {

TEST(GeometryTest, VertexNormalsPointOutwardOnASphere) {
  TriMesh m = testing::uv_sphere(2.0, 12, 16);
  m.positions.push_back({9, 9, 9});  // used by no triangle
  const std::vector<Vector3> normals = vertex_normals(m);
  for (std::size_t v = 0; v + 1 < m.vertex_count(); ++v) {
    EXPECT_NEAR(norm(normals[v]), 1.0, 1e-12);
    EXPECT_GT(dot(normals[v], normalized(m.positions[v])), 0.99);
  }
  // The unused vertex gets the zero vector, not the NaN that dividing by a zero length would give.
  EXPECT_EQ(normals.back(), (Vector3{}));
}

TEST(GeometryTest, VertexAreasAddUpToTheSurface) {
  TriMesh m = testing::cube();
  m.positions.push_back({5, 5, 5});
  const std::vector<double> areas = vertex_areas(m);
  // The unit cube has six faces of area 1.
  EXPECT_NEAR(std::accumulate(areas.begin(), areas.end(), 0.0), 6.0, 1e-12);
  EXPECT_EQ(areas.back(), 0.0);
}

TEST(GeometryTest, SamplingIsRepeatableAndStaysOnTheSurface) {
  const TriMesh m = testing::grid(3);
  std::vector<double> running;
  double total = 0;
  for (std::uint32_t t = 0; t < m.triangle_count(); ++t) {
    // Entry t covers the triangles up to and including t, so the last entry equals the total.
    total += norm(m.area_vector(t));
    running.push_back(total);
  }
  SplitMix64 a{5}, b{5};
  const auto first = sample_surface_points(m, running, total, a, 200);
  const auto second = sample_surface_points(m, running, total, b, 200);
  EXPECT_EQ(first, second);
  EXPECT_EQ(a.state, b.state);
  SplitMix64 c{5};
  // 200 points at three draws each make 600.
  for (int i = 0; i < 600; ++i) c.next();
  EXPECT_EQ(c.state, a.state);  // three draws per point
  for (const Vector3& p : first) {
    EXPECT_EQ(p.z, 0.0);
    EXPECT_GE(p.x, 0.0);
    EXPECT_LE(p.x, 3.0);
  }
}

TEST(GeometryTest, SamplingOneTriangleNeverLeavesIt) {
  const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  // A total below the running sum cannot pick past the end; one of exactly the sum neither.
  SplitMix64 g{1};
  for (const Vector3& p : sample_surface_points(m, {0.5}, 0.5, g, 100)) {
    EXPECT_GE(p.x, 0.0);
    EXPECT_GE(p.y, 0.0);
    // The sloping side is x + y = 1; the slack is for rounding.
    EXPECT_LE(p.x + p.y, 1.0 + 1e-12);
  }
}

}  // namespace
}  // namespace tessivar
