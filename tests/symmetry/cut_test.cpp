#include "src/symmetry/cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "src/error.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// Every cut triangle faces the way its source faces.
void expect_orientation_kept(const TriMesh& input, const CutMesh& cut) {
  const TriMesh out = cut.mesh();
  for (std::uint32_t t = 0; t < out.triangle_count(); ++t) {
    const Vector3 n = out.area_vector(t);
    if (squared_norm(n) == 0.0) continue;
    EXPECT_GT(dot(n, input.area_vector(cut.source_triangles[t])), 0.0) << "triangle " << t;
  }
}

// No cut triangle straddles the plane x = 0.
void expect_one_side_each(const CutMesh& cut) {
  for (const Triangle& t : cut.triangles) {
    double lowest = 1, highest = -1;
    for (const std::uint32_t v : t) {
      lowest = std::min(lowest, cut.positions[v].x);
      highest = std::max(highest, cut.positions[v].x);
    }
    EXPECT_TRUE(lowest >= 0.0 || highest <= 0.0);
  }
}

TEST(SymmetryCutTest, TriangleWithAVertexOnThePlane) {
  // a on the plane, b above, c below: the polygon (a, b, x, c).
  const TriMesh mesh{{{0, 1, 0}, {1, -1, 0}, {-1, -1, 0}}, {{0, 1, 2}}};
  const CutMesh cut = cut_at_symmetry_plane(mesh, Axis::X, 1e-9);
  ASSERT_EQ(cut.positions.size(), 4u);
  EXPECT_EQ(cut.positions[3], (Vector3{0, -1, 0}));
  EXPECT_EQ(cut.splits, (std::vector<EdgeSplit>{{1, 2, 0.5}}));
  EXPECT_EQ(cut.triangles, (std::vector<Triangle>{{0, 1, 3}, {3, 2, 0}}));
  EXPECT_EQ(cut.source_triangles, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(cut.plane_segments, (std::vector<Segment>{{Vector3{0, 1, 0}, Vector3{0, -1, 0}}}));
  expect_orientation_kept(mesh, cut);
}

TEST(SymmetryCutTest, TriangleCrossedTwice) {
  // b and c below: the crossings of (a, b) and (c, a), each triangle on one side.
  const TriMesh mesh{{{2, 0, 0}, {-2, 1, 0}, {-2, -1, 0}}, {{0, 1, 2}}};
  const CutMesh cut = cut_at_symmetry_plane(mesh, Axis::X, 1e-9);
  ASSERT_EQ(cut.splits.size(), 2u);
  EXPECT_EQ(cut.splits[0], (EdgeSplit{0, 1, 0.5}));
  EXPECT_EQ(cut.splits[1], (EdgeSplit{2, 0, 0.5}));
  // Polygon (a, x, b, c, y): chains x-b-c-y and y-a-x.
  EXPECT_EQ(cut.triangles, (std::vector<Triangle>{{3, 1, 2}, {3, 2, 4}, {4, 0, 3}}));
  expect_one_side_each(cut);
  EXPECT_EQ(cut.plane_segments.size(), 1u);
  expect_orientation_kept(mesh, cut);
}

TEST(SymmetryCutTest, NearVerticesGoOntoThePlaneAndSharedEdgesSplitOnce) {
  // Vertex 0 lies half a tolerance off the plane: put on it, its edges not split.
  const TriMesh near{{{0.5e-3, 0, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}}};
  const CutMesh on = cut_at_symmetry_plane(near, Axis::X, 1e-3);
  EXPECT_EQ(on.positions[0].x, 0.0);
  EXPECT_FALSE(std::signbit(on.positions[0].x));
  EXPECT_EQ(on.splits.size(), 1u);  // only (1, 2) crosses
  // Two triangles on the crossing edge (1, 2): one vertex, one split, used by both.
  const TriMesh shared{{{0, 3, 0}, {1, 1, 0}, {-1, 1, 0}, {0, -1, 0}}, {{0, 2, 1}, {1, 2, 3}}};
  const CutMesh cut = cut_at_symmetry_plane(shared, Axis::X, 1e-9);
  ASSERT_EQ(cut.splits, (std::vector<EdgeSplit>{{2, 1, 0.5}}));
  EXPECT_EQ(cut.positions.size(), 5u);
  EXPECT_EQ(cut.triangles, (std::vector<Triangle>{{0, 2, 4}, {4, 1, 0}, {4, 2, 3}, {3, 1, 4}}));
  EXPECT_EQ(cut.source_triangles, (std::vector<std::uint32_t>{0, 0, 1, 1}));
  EXPECT_EQ(cut.plane_segments, (std::vector<Segment>{{Vector3{0, 3, 0}, Vector3{0, 1, 0}},
                                                      {Vector3{0, -1, 0}, Vector3{0, 1, 0}}}));
  expect_orientation_kept(shared, cut);
}

TEST(SymmetryCutTest, ClosedModelMeetsThePlaneInClosedLines) {
  // Ten segments: the poles lie on the plane x = 0, the rings cross it between vertices.
  const TriMesh sphere = testing::uv_sphere(1.0, 6, 10);
  const CutMesh cut = cut_at_symmetry_plane(sphere, Axis::X, 1e-9);
  EXPECT_FALSE(cut.splits.empty());
  EXPECT_EQ(cut.triangles.size(), cut.source_triangles.size());
  // Every end point of the plane segments ends exactly two of them.
  std::map<std::array<double, 3>, int> ends;
  for (const Segment& s : cut.plane_segments) {
    for (const Vector3& p : s) {
      EXPECT_EQ(p.x, 0.0);
      ++ends[{p.x, p.y, p.z}];
    }
  }
  EXPECT_EQ(ends.size(), cut.plane_segments.size());
  for (const auto& [p, count] : ends) EXPECT_EQ(count, 2);
  // No cut triangle straddles the plane, and the cut mesh is closed.
  expect_one_side_each(cut);
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
  for (const Triangle& t : cut.triangles)
    for (int k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
  for (const auto& [e, count] : directed) {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(directed.count({e.second, e.first}), 1u);
  }
  expect_orientation_kept(sphere, cut);
}

TEST(SymmetryCutTest, BorderEdgesInThePlaneAreSegmentsEitherWay) {
  // Both triangles walk their edge on the plane downwards (1 to 0, 3 to 2).
  const TriMesh mesh{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 5, 0}, {0, 6, 0}, {1, 5, 0}},
                     {{1, 0, 2}, {4, 3, 5}}};
  const CutMesh cut = cut_at_symmetry_plane(mesh, Axis::X, 1e-9);
  EXPECT_EQ(cut.plane_segments, (std::vector<Segment>{{Vector3{0, 0, 0}, Vector3{0, 1, 0}},
                                                      {Vector3{0, 5, 0}, Vector3{0, 6, 0}}}));
  EXPECT_EQ(cut.triangles, mesh.triangles);
}

TEST(SymmetryCutTest, NotANumberCoordinateIsNotCut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TriMesh mesh{{{nan, 0, 0}, {1, 1, 0}, {-1, 1, 0}}, {{0, 1, 2}}};
  const CutMesh cut = cut_at_symmetry_plane(mesh, Axis::X, 1e-9);
  EXPECT_EQ(cut.triangles, mesh.triangles);
  EXPECT_TRUE(std::isnan(cut.positions[0].x));
}

TEST(SymmetryCutTest, ValuesFollowTheCut) {
  // The edge from a (x = -1) to b (x = 3) is cut at t = 0.25 from a.
  const TriMesh mesh{{{-1, 0, 0}, {3, 0, 0}, {0, 2, 0}, {0, -2, 0}}, {{0, 1, 2}, {1, 0, 3}}};
  const CutMesh cut = cut_at_symmetry_plane(mesh, Axis::X, 1e-9);
  ASSERT_EQ(cut.splits, (std::vector<EdgeSplit>{{0, 1, 0.25}}));
  EXPECT_EQ(extend_values_to_cut(cut, std::vector<double>{0, 1, 7, 9}),
            (std::vector<double>{0, 1, 7, 9, 0.25}));
  EXPECT_EQ(map_triangle_values(cut, std::vector<std::uint32_t>{5, 6}),
            (std::vector<std::uint32_t>{5, 5, 6, 6}));
  EXPECT_THROW(extend_values_to_cut(cut, std::vector<double>{0, 1, 7}), InvariantBroken);
  EXPECT_THROW(map_triangle_values(cut, std::vector<std::uint32_t>{5}), InvariantBroken);
  std::vector<double> values{4, 8};
  interpolate_cut_values(values, cut.splits);
  EXPECT_EQ(values, (std::vector<double>{4, 8, 5}));
}

}  // namespace
}  // namespace tessivar
