#include "src/metrics/sharp_edges.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "src/geometry.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

using Numbers = std::vector<std::uint32_t>;

// A strip along x from x0, `segments` columns of `step`, whose cross-section is given by the
// points of `profile` (y, z): a grid in (column, profile point), consistently oriented.
TriMesh swept_profile(double x0, double step, int segments,
                      const std::vector<std::array<double, 2>>& profile) {
  TriMesh m;
  const int rows = static_cast<int>(profile.size());
  for (int i = 0; i <= segments; ++i)
    for (const auto& [y, z] : profile) m.positions.push_back({x0 + i * step, y, z});
  const auto at = [rows](int i, int j) { return static_cast<std::uint32_t>(i * rows + j); };
  for (int i = 0; i < segments; ++i)
    for (int j = 0; j + 1 < rows; ++j) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

// An L: a panel in z = 0 and one in y = 0 folded by 90 degrees along the x axis.
TriMesh fold_strip(double x0, double length, int segments) {
  return swept_profile(x0, length / segments, segments, {{-1, 0}, {0, 0}, {0, 1}});
}

// The same turn made as a quarter cylinder of the given radius in `strips` steps between
// two flat panels.
TriMesh rounded_strip(double radius, int strips) {
  std::vector<std::array<double, 2>> profile{{-radius - 3, 0}};
  for (int k = 0; k <= strips; ++k) {
    const double a = std::numbers::pi / 2 * k / strips;
    profile.push_back({-radius + radius * std::sin(a), radius - radius * std::cos(a)});
  }
  profile.push_back({0, radius + 3});
  return swept_profile(0, 0.5, 24, profile);
}

void append(TriMesh& to, const TriMesh& from) {
  const auto shift = static_cast<std::uint32_t>(to.positions.size());
  to.positions.insert(to.positions.end(), from.positions.begin(), from.positions.end());
  for (const Triangle& t : from.triangles)
    to.triangles.push_back({t[0] + shift, t[1] + shift, t[2] + shift});
}

// The angle in degrees between the unit normals of the two triangles at a corner.
double fold_angle(const TriMesh& mesh, const Topology& topology, std::uint32_t c) {
  const Vector3 n = normalized(mesh.area_vector(c / 3));
  const Vector3 m = normalized(mesh.area_vector(topology.opposite[c] / 3));
  return std::acos(std::clamp(dot(n, m), -1.0, 1.0)) * 180 / std::numbers::pi;
}

TEST(SharpEdgesTest, CubeEdgesMeasureNinetyDegreesAndJoinIntoOneLine) {
  const TriMesh cube = testing::cube();
  const Topology topology = Topology::build(cube);
  const Numbers corners = sharp_edges(cube, topology, 30);
  ASSERT_EQ(corners.size(), 12u);  // the 6 face diagonals are flat
  for (const std::uint32_t c : corners) {
    EXPECT_LT(c, topology.opposite[c]);
    const auto angle = smoothed_edge_angle({}, cube, topology.opposite, c, 0.2);
    ASSERT_TRUE(angle.has_value());
    EXPECT_NEAR(*angle, 90.0, 1e-9);
  }
  // The cube's diagonal √3 against min_extent × x = 2x.
  const std::vector<MeasuredEdge> kept = group_sharp_edges({}, cube, topology, 0.8);
  ASSERT_EQ(kept.size(), 12u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].edge, (VertexPair{cube.corner_vertex(corners[i]),
                                        cube.corner_vertex(next_corner(corners[i]))}));
    EXPECT_NEAR(kept[i].angle, 90.0, 1e-9);
  }
  EXPECT_TRUE(group_sharp_edges({}, cube, topology, 0.9).empty());
  // Measured over a ball that leaves f and g, still turned only towards the two sides.
  EXPECT_EQ(group_sharp_edges({.min_extent = 0}, cube, topology, 2).size(), 12u);
}

TEST(SharpEdgesTest, FilletsAreNotSharpButAFoldIs) {
  const TriMesh fillet = rounded_strip(10, 30);  // 3 degrees a strip
  const Topology topology = Topology::build(fillet);
  const Numbers corners = sharp_edges(fillet, topology, 2);
  // Every edge inside the arc; where it meets the panels a chord turns by half a step.
  ASSERT_EQ(corners.size(), 24u * 29);
  for (const std::uint32_t c : corners) {
    EXPECT_FALSE(smoothed_edge_angle({.threshold_angle = 2}, fillet, topology.opposite, c, 4));
    // It is the near ball that rejects them: the fold is spread over the ball.
    EXPECT_TRUE(smoothed_edge_angle({.threshold_angle = 2, .near_share = 0}, fillet,
                                    topology.opposite, c, 4));
  }
  EXPECT_TRUE(group_sharp_edges({.threshold_angle = 2}, fillet, topology, 4).empty());

  const TriMesh fold = rounded_strip(0.01, 1);
  const Topology fold_topology = Topology::build(fold);
  const std::vector<MeasuredEdge> kept = group_sharp_edges({}, fold, fold_topology, 1);
  // Both edges of the narrow chamfer measure nearly the whole turn of 90 degrees.
  EXPECT_EQ(kept.size(), 48u);
  for (const MeasuredEdge& e : kept) EXPECT_GT(e.angle, 80.0);
}

TEST(SharpEdgesTest, EdgesThatGiveNoAngle) {
  // Flat and border edges are never sharp.
  const TriMesh flat = testing::grid(3);
  EXPECT_TRUE(sharp_edges(flat, Topology::build(flat), 1).empty());
  EXPECT_THROW(smoothed_edge_angle({}, flat, Topology::build(flat).opposite, 0, 1),
               InvariantBroken);

  // Two triangles folded flat onto each other: their centroids lie on the same side.
  const TriMesh folded{{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 1, 0}}, {{0, 1, 2}, {1, 0, 3}}};
  const Topology folded_topology = Topology::build(folded);
  EXPECT_EQ(sharp_edges(folded, folded_topology, 30), (Numbers{0}));
  EXPECT_FALSE(smoothed_edge_angle({}, folded, folded_topology.opposite, 0, 1));

  // An edge of zero length has no direction.
  const TriMesh point_edge{{{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 3}}, {{0, 1, 2}, {1, 0, 3}}};
  EXPECT_FALSE(smoothed_edge_angle({}, point_edge, Topology::build(point_edge).opposite, 0, 1));
  EXPECT_FALSE(centroid_direction_in_plane(point_edge, 0, {0, 0.5, 0}, {0, 1, 0}));
  EXPECT_EQ(centroid_direction_in_plane(point_edge, 1, {0, 0, 0}, {1, 0, 0}), (Vector3{0, 0, 1}));
}

TEST(SharpEdgesTest, FeatureLinesJoinWithinTheJoinDistanceAndNeedTheirExtent) {
  // With x = 1: lines join when their ends lie within 0.25 and are kept from a box diagonal
  // of 2 (the fold strips' ends lie on the x axis, so the diagonal is their span along x).
  const struct {
    const char* name;
    std::vector<std::array<double, 2>> pieces;  // (start, length) of each fold strip
    std::size_t kept;
  } cases[] = {
      {"one long line", {{0, 4}}, 4},
      {"one short line", {{0, 1.5}}, 0},
      {"short lines close together", {{0, 1.5}, {1.7, 1.5}}, 8},
      {"short lines just joining", {{0, 1.5}, {1.75, 1.5}}, 8},
      {"short lines apart", {{0, 1.5}, {1.8, 1.5}}, 0},
      {"a long and a short line apart", {{0, 1.5}, {1.8, 4}}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriMesh mesh;
    for (const auto& [start, length] : c.pieces) append(mesh, fold_strip(start, length, 4));
    const Topology topology = Topology::build(mesh);
    EXPECT_EQ(sharp_edges(mesh, topology, 30).size(), 4 * c.pieces.size());
    const std::vector<MeasuredEdge> kept = group_sharp_edges({}, mesh, topology, 1);
    EXPECT_EQ(kept.size(), c.kept);
    for (const MeasuredEdge& e : kept) EXPECT_NEAR(e.angle, 90, 1e-9);
  }
}

TEST(SharpEdgesTest, RealMeshesKeepTheirFeatureLines) {
  const struct {
    const char* name;
    std::size_t least_kept;
  } cases[] = {{"fandisk.obj", 700}, {"rocker-arm.obj", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TriMesh mesh = testing::load_mesh(c.name);
    const Topology topology = Topology::build(mesh);
    double area = 0;
    for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) area += norm(mesh.area_vector(t));
    const double x = std::sqrt(area / 2000);  // the edge length of 2000 quads
    const SharpEdgeOptions options;

    const auto [single, all] = [&] {
      auto one = [&] {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        return group_sharp_edges(options, mesh, topology, x);
      }();
      return std::pair{one, group_sharp_edges(options, mesh, topology, x)};
    }();
    EXPECT_EQ(single, all);
    EXPECT_GE(all.size(), c.least_kept);

    // Every kept edge is a sharp edge, and folds by more than the threshold angle there.
    const Numbers corners = sharp_edges(mesh, topology, options.threshold_angle);
    std::size_t at = 0;
    for (const MeasuredEdge& e : all) {
      while (at < corners.size() &&
             VertexPair{mesh.corner_vertex(corners[at]),
                        mesh.corner_vertex(next_corner(corners[at]))} != e.edge)
        ++at;
      ASSERT_LT(at, corners.size());
      EXPECT_GT(fold_angle(mesh, topology, corners[at]), options.threshold_angle);
      EXPECT_GT(e.angle, options.threshold_angle);
    }
  }
}

TEST(SharpEdgesTest, ASmoothSphereHasNone) {
  const TriMesh sphere = testing::uv_sphere(10, 60, 120);  // 3 degrees between rings
  const Topology topology = Topology::build(sphere);
  EXPECT_TRUE(sharp_edges(sphere, topology, 30).empty());
  EXPECT_FALSE(sharp_edges(sphere, topology, 2).empty());
  EXPECT_TRUE(group_sharp_edges({.threshold_angle = 2}, sphere, topology, 4).empty());
}

}  // namespace
}  // namespace tessivar
