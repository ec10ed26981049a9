/*
 * Checks what build_work_surface fills in for a mesh, its hard edges and an optional length scale.
 * The expected curvature is rebuilt step by step with a chosen number of smoothing rounds and
 * compared exactly, so the tests pin down the round count itself and not just rough curvature
 * values. The later cases cover the limits on that count, then a mesh without vertices, vertices
 * without triangles and a triangle that names a missing vertex.
 */
#include "src/preprocess/work_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "src/geometry.h"
#include "src/mesh/topology.h"
#include "tests/support/curved_meshes.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// The curvature of a mesh smoothed over exactly `rounds` rounds.
CurvatureField curvature_after(const TriMesh& mesh, std::uint64_t rounds) {
  const std::vector<Vector3> normals = vertex_normals(mesh);
  const std::vector<double> areas = vertex_areas(mesh);
  // Tensors are smoothed before they are split into k1, k2, d1 and d2: a principal direction has
  // no defined sign, so averaging directions of neighbours could cancel them.
  return principal_curvatures(
      smooth_curvature_tensors(curvature_tensors(mesh, normals, areas),
                               Topology::build(mesh).neighbours, normals, areas, rounds),
      normals);
}

// Exact equality, with no tolerance: both fields must come from the same operations in the same
// order. A NaN in k1 or k2 makes the fields differ, even from themselves.
bool same_field(const CurvatureField& a, const CurvatureField& b) {
  return a.k1 == b.k1 && a.k2 == b.k2 && a.d1 == b.d1 && a.d2 == b.d2;
}

// Diagonal of the axis-aligned bounding box. It starts from the first position, so the mesh must
// have a vertex.
double diagonal(const TriMesh& mesh) {
  Vector3 low = mesh.positions[0], high = mesh.positions[0];
  for (const Vector3& p : mesh.positions) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  return norm(high - low);
}

TEST(WorkSurfaceTest, HoldsTheMeshGeometryAndEmptyLaterLists) {
  const TriMesh mesh = testing::cylinder(1.0, 2.0, 6, 12);
  // Border edges, reversed pairs and a repeat are all stored exactly as given.
  const std::vector<VertexPair> hard{{1, 0}, {0, 1}, {5, 4}, {13, 12}, {5, 4}};
  const WorkSurface s = build_work_surface(mesh, hard, std::nullopt);
  const std::size_t n = mesh.vertex_count();

  EXPECT_EQ(s.mesh.positions, mesh.positions);
  EXPECT_EQ(s.mesh.triangles, mesh.triangles);
  EXPECT_EQ(s.normals, vertex_normals(mesh));
  for (const Vector3& v : s.normals) EXPECT_NEAR(norm(v), 1.0, 1e-12);
  EXPECT_EQ(s.areas, vertex_areas(mesh));
  EXPECT_EQ(s.hard_edges, hard);
  EXPECT_TRUE(s.line_segments.empty());
  EXPECT_TRUE(s.segment_lines.empty());
  EXPECT_TRUE(s.inner_hard_edges.empty());
  EXPECT_TRUE(s.marked_line_edges.empty());
  EXPECT_TRUE(s.line_edges.empty());
  EXPECT_TRUE(s.locked_line_edges.empty());
  EXPECT_TRUE(s.angle_edges.empty());
  EXPECT_TRUE(s.imposed_poles.empty());
  EXPECT_EQ(s.guide_gaps, 0u);
  EXPECT_EQ(s.tip_edges_let_go, 0u);
  EXPECT_EQ(s.weights, std::vector<double>(n, 1.0));

  // Without a length scale the curvature is not smoothed.
  EXPECT_TRUE(same_field(s.curvature, curvature_after(mesh, 0)));
  // The range from 0 to size() covers every vertex.
  EXPECT_EQ(s.anisotropy,
            curvature_anisotropy(s.curvature, 2.0 / diagonal(mesh), 0, s.curvature.size()));
  for (std::size_t v = 0; v < n; ++v) EXPECT_NEAR(s.curvature.k1[v], 1.0, 0.1);  // coarse
}

TEST(WorkSurfaceTest, LengthScaleSetsTheSmoothingRounds) {
  SplitMix64 random{7};
  TriMesh mesh = testing::cylinder(1.0, 6.0, 49, 48);
  for (Vector3& p : mesh.positions)  // uneven curvature, so every round changes something
    p += Vector3{random.next_unit(), random.next_unit(), random.next_unit()} * 0.02;
  const double mean = mesh.edge_length_stats().mean;
  const double tenth = 0.1 * diagonal(mesh);
  ASSERT_LT(std::pow(tenth / mean, 2), 400.0);
  // The round count is the squared ratio of length to mean edge, rounded: smoothing over
  // neighbours spreads with the square root of the rounds.
  const std::uint64_t tenth_rounds = std::llround(std::pow(tenth / mean, 2));
  // At least 13 rounds means a ratio of at least 3.53, so the case of three mean edges is not cut
  // and gives 3 * 3 = 9.
  ASSERT_GT(tenth_rounds, 12u);  // so three mean edges stay below the tenth

  // The NaN case depends on the order of a comparison: std::min(tenth, NaN) gives the tenth, but
  // std::min(NaN, tenth) gives NaN.
  const struct {
    const char* name;
    std::optional<double> length_scale;
    std::uint64_t rounds;
  } cases[] = {
      {"none", std::nullopt, 0},
      {"zero", 0.0, 0},
      {"three mean edges", 3 * mean, 9},
      {"beyond a tenth of the diagonal", 1e9, tenth_rounds},
      {"infinite", std::numeric_limits<double>::infinity(), tenth_rounds},
      {"not a number", std::nan(""), tenth_rounds},
  };
  for (const auto& c : cases) {
    const WorkSurface s = build_work_surface(mesh, {}, c.length_scale);
    EXPECT_TRUE(same_field(s.curvature, curvature_after(mesh, c.rounds))) << c.name;
  }
  // One round more or less must show, or the matches above would not prove the count.
  EXPECT_FALSE(same_field(curvature_after(mesh, 9), curvature_after(mesh, 8)));
}

TEST(WorkSurfaceTest, SmoothingStopsAtFourHundredRounds) {
  SplitMix64 random{3};
  TriMesh mesh = testing::cylinder(0.2, 80.0, 267, 6);  // a tenth of it is ~25 mean edges
  for (Vector3& p : mesh.positions)
    p += Vector3{random.next_unit(), random.next_unit(), random.next_unit()} * 0.02;
  // Without this the limit of 400 would not be reached: about 25 mean edges ask for some 625
  // rounds.
  ASSERT_GT(std::pow(0.1 * diagonal(mesh) / mesh.edge_length_stats().mean, 2), 400.0);
  const WorkSurface s = build_work_surface(mesh, {}, 1e9);
  EXPECT_TRUE(same_field(s.curvature, curvature_after(mesh, 400)));
  EXPECT_FALSE(same_field(s.curvature, curvature_after(mesh, 399)));
}

TEST(WorkSurfaceTest, MeshWithoutVertices) {
  const WorkSurface s = build_work_surface(TriMesh{}, {}, 1.0);
  EXPECT_TRUE(s.normals.empty());
  EXPECT_TRUE(s.areas.empty());
  EXPECT_EQ(s.curvature.size(), 0u);
  EXPECT_TRUE(s.anisotropy.empty());
  EXPECT_TRUE(s.weights.empty());
}

TEST(WorkSurfaceTest, VerticesWithoutTrianglesGetZeroCurvatureAndWeightOne) {
  TriMesh points;
  points.positions = {{0, 0, 0}, {1, 2, 3}};
  // A length scale is given although there are no edges to take a mean of; the results must still
  // be exact zeros.
  const WorkSurface s = build_work_surface(points, {}, 0.5);
  EXPECT_EQ(s.normals, std::vector<Vector3>(2));
  EXPECT_EQ(s.areas, std::vector<double>(2, 0.0));
  EXPECT_EQ(s.curvature.k1, std::vector<double>(2, 0.0));
  EXPECT_EQ(s.anisotropy, std::vector<double>(2, 0.0));
  EXPECT_EQ(s.weights, std::vector<double>(2, 1.0));
}

TEST(WorkSurfaceTest, MissingVertexIsABrokenInvariant) {
  TriMesh mesh = testing::tetrahedron();
  // The tetrahedron's vertices are 0 to 3, so 4 is the first index past the end.
  mesh.triangles[1][0] = 4;
  EXPECT_THROW(build_work_surface(mesh, {}, 1.0), InvariantBroken);
}

}  // namespace
}  // namespace tessivar
