#include "src/crossfield/field_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

void expect_same_frames(const FaceFrames& a, const FaceFrames& b) {
  EXPECT_EQ(a.x_axes, b.x_axes);
  EXPECT_EQ(a.y_axes, b.y_axes);
  EXPECT_EQ(a.normals, b.normals);
  EXPECT_EQ(a.areas, b.areas);
  EXPECT_EQ(a.across, b.across);
  EXPECT_EQ(a.transport, b.transport);
  EXPECT_EQ(a.edge_weights, b.edge_weights);
  EXPECT_EQ(a.transport_adjustment, b.transport_adjustment);
}

TEST(FieldMeshTest, UnitSizesAndNoPolesGiveThePlainWorkMesh) {
  const WorkSurface surface = build_work_surface(testing::uv_sphere(1.0, 6, 9), {}, std::nullopt);
  const WorkMesh plain = WorkMesh::build(surface.mesh).value();
  const WorkMesh field = build_field_mesh(surface).value();
  EXPECT_EQ(field.topology.opposite, plain.topology.opposite);
  expect_same_frames(field.frames, plain.frames);
  for (const double a : field.frames.transport_adjustment) EXPECT_EQ(a, 0.0);
}

TEST(FieldMeshTest, SizeRatiosAdjustTheTransportOfEachEdge) {
  // Two triangles sharing 1-2; sizes 2 at vertex 1 and 1 elsewhere.
  WorkSurface surface = build_work_surface(
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}}, {}, std::nullopt);
  surface.weights = {1.0, 2.0, 1.0, 1.0};
  const WorkMesh work = build_field_mesh(surface).value();
  const FaceFrames& f = work.frames;
  const std::uint32_t c = 1;     // 1 → 2
  const std::uint32_t twin = 3;  // 2 → 1
  const double w = f.edge_weights[c];
  ASSERT_GT(w, 0.0);
  EXPECT_DOUBLE_EQ(f.transport_adjustment[c], 2 * std::log(2.0) / w);
  EXPECT_DOUBLE_EQ(f.transport_adjustment[twin], -2 * std::log(2.0) / w);
  // Border corners keep 0 although their ends differ in size.
  for (const std::uint32_t border : {0u, 2u, 4u, 5u})
    EXPECT_EQ(f.transport_adjustment[border], 0.0);
  // Equal sizes at both ends give 0 even when the sizes are not 1.
  surface.weights = {3.0, 3.0, 3.0, 3.0};
  const WorkMesh even = build_field_mesh(surface).value();
  for (const double a : even.frames.transport_adjustment) EXPECT_EQ(a, 0.0);
}

TEST(FieldMeshTest, APoleLeavesItsResidualAndSpreadsTheRestByArea) {
  // Round a vertex, the adjustments of the corners leaving it add up to the residual curvature
  // there (up to the tiny regularising diagonal): index × (−π/2) + defect at the pole, and the
  // opposite of that spread by area elsewhere.
  WorkSurface surface = build_work_surface(testing::uv_sphere(1.0, 7, 10), {}, std::nullopt);
  const std::uint32_t pole = 12;
  surface.imposed_poles = {{pole, 1}};
  const WorkMesh work = build_field_mesh(surface).value();
  const TriMesh& mesh = surface.mesh;
  const std::vector<double> defects = vertex_angle_defects(mesh, work.frames).defects;
  std::vector<double> areas(mesh.vertex_count(), 0.0);
  for (std::size_t f = 0; f < mesh.triangle_count(); ++f)
    for (const std::uint32_t v : mesh.triangles[f]) areas[v] += work.frames.areas[f] / 3.0;
  std::vector<double> leaving(mesh.vertex_count(), 0.0);
  for (std::uint32_t c = 0; c < 3 * mesh.triangle_count(); ++c)
    leaving[mesh.corner_vertex(c)] += work.frames.transport_adjustment[c];
  const double residual = -std::numbers::pi / 2 + defects[pole];
  double rest_area = 0.0;
  for (std::size_t v = 0; v < areas.size(); ++v)
    if (v != pole) rest_area += areas[v];
  EXPECT_NEAR(leaving[pole], residual, 1e-6);
  for (std::size_t v = 0; v < areas.size(); ++v) {
    if (v == pole) continue;
    EXPECT_NEAR(leaving[v], -residual * areas[v] / rest_area, 1e-6) << v;
  }
  // The adjustment stays antisymmetric between twins.
  for (std::uint32_t c = 0; c < 3 * mesh.triangle_count(); ++c) {
    const std::uint32_t o = work.topology.opposite[c];
    EXPECT_NEAR(work.frames.transport_adjustment[c], -work.frames.transport_adjustment[o], 1e-12);
  }
}

TEST(FieldMeshTest, MeshErrorsAreReturned) {
  const WorkSurface empty = build_work_surface(TriMesh{}, {}, std::nullopt);
  auto work = build_field_mesh(empty);
  ASSERT_FALSE(work.has_value());
  EXPECT_EQ(work.error().message(), "invalid mesh: work mesh has no triangles");
  // Two triangles running the same directed edge.
  const WorkSurface twisted = build_work_surface(
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 2, 3}}}, {}, std::nullopt);
  EXPECT_EQ(build_field_mesh(twisted).error().message(),
            "invalid mesh: work mesh has 1 non-manifold or inconsistently oriented edges");
}

}  // namespace
}  // namespace tessivar
