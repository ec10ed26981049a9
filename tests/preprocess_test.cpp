/*
 * Tests mesh cleaning, the lookup of target size factors and the plain preprocessor on small
 * hand-built meshes. Cleaning gives back either an error, whose exact message is compared, or a
 * mesh together with source_vertices, which leads from a cleaned vertex to an input vertex. The
 * factor lookup needs three parts that belong together: a mesh, an index built from that mesh and
 * one factor per vertex. The preprocessor test goes through the same cleaning by way of run, so an
 * empty mesh is refused there with the same message.
 */
#include "src/preprocess.h"

#include <limits>

#include <gtest/gtest.h>

#include "tests/support/meshes.h"

namespace tessivar {
namespace {

TEST(CleanInputMeshTest, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    TriMesh mesh;
    const char* message;
  } cases[] = {
      {"no triangles", {{{0, 0, 0}}, {}}, "invalid mesh: mesh has no triangles"},
      {"not finite", {{{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
       "invalid mesh: vertex 0 is not finite"},
      {"missing vertex", {{{0, 0, 0}}, {{0, 1, 2}}},
       "invalid mesh: triangle 0 references a missing vertex"},
      {"all on a line", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}, {2, 1, 0}}},
       "invalid mesh: mesh has no non-degenerate triangle"},
  };
  for (const auto& c : cases) {
    const auto cleaned = clean_input_mesh(c.mesh);
    ASSERT_FALSE(cleaned.has_value()) << c.name;
    EXPECT_EQ(cleaned.error().message(), c.message) << c.name;
  }
}

TEST(CleanInputMeshTest, DropsUnusedVerticesAndMapsTheRest) {
  // Vertex 0 is used by no triangle; the others are first used in the order 3, 1, 2, 4.
  const TriMesh mesh{{{9, 9, 9}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0}},
                     {{3, 1, 2}, {3, 2, 4}}};
  const auto cleaned = clean_input_mesh(mesh);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().message();
  // New numbers are given at first use: the corners read 3, 1, 2, 3, 2, 4, so input vertex 3
  // becomes 0 and input vertex 4 becomes 3. That turns the triangle {3, 2, 4} into {0, 2, 3}.
  EXPECT_EQ(cleaned->source_vertices, (std::vector<std::uint32_t>{3, 1, 2, 4}));
  EXPECT_EQ(cleaned->mesh.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));
  EXPECT_EQ(cleaned->mesh.positions[0], (Vector3{0, 0, 0}));
}

TEST(CleanInputMeshTest, KeepsDegenerateTrianglesBesideAGoodOne) {
  const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}},
                     {{0, 1, 2}, {0, 1, 3}}};
  const auto cleaned = clean_input_mesh(mesh);
  ASSERT_TRUE(cleaned.has_value());
  // Triangle 0 has no area, since its corners lie at x = 0, 1 and 2 on one line. One good triangle
  // is enough to avoid the refusal, and the flat one is kept so that both remain.
  EXPECT_EQ(cleaned->mesh.triangle_count(), 2u);
}

TEST(CleanInputMeshTest, MapsThroughTheRepair) {
  // Two triangles whose shared border corners were not welded: the repair welds them and the
  // cleaned vertices stand for input vertices.
  const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                     {{0, 1, 2}, {3, 4, 5}}};
  const auto cleaned = clean_input_mesh(mesh);
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_EQ(cleaned->mesh.vertex_count(), 4u);
  for (std::size_t v = 0; v < cleaned->mesh.vertex_count(); ++v) {
    // Positions are compared, not indices, because either of two welded input vertices, such as 1
    // and 3, may stand for the cleaned one.
    EXPECT_EQ(cleaned->mesh.positions[v], mesh.positions[cleaned->source_vertices[v]]);
  }
}

TEST(TargetSizesTest, FactorAtBlendsTheClosestTriangle) {
  TargetSizes sizes;
  sizes.mesh = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  sizes.index = Bvh::from_mesh(sizes.mesh);
  sizes.factors = {1.0, 2.0, 3.0};
  EXPECT_DOUBLE_EQ(sizes.factor_at({0, 0, 5}), 1.0);
  EXPECT_DOUBLE_EQ(sizes.factor_at({1, 0, 0}), 2.0);
  // The closest point is (0.5, 0, 0), halfway between corners 0 and 1, so the factor is 0.5 * 1 +
  // 0.5 * 2. The height above the triangle plays no part.
  EXPECT_DOUBLE_EQ(sizes.factor_at({0.5, 0, 1}), 1.5);
  EXPECT_DOUBLE_EQ(sizes.factor_at({0.25, 0.25, 0}), 0.5 * 1 + 0.25 * 2 + 0.25 * 3);

  TargetSizes degenerate;
  degenerate.mesh = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}};
  degenerate.index = Bvh::from_mesh(degenerate.mesh);
  degenerate.factors = {4.0, 5.0, 6.0};
  // A triangle without area has no usable corner weights, so the first corner's factor is expected
  // instead of a blend of 5 and 6.
  EXPECT_EQ(degenerate.factor_at({1.5, 1, 0}), 4.0);

  TargetSizes empty;
  EXPECT_EQ(empty.factor_at({1, 2, 3}), 1.0);
}

TEST(PlainPreprocessorTest, KeepsTheCleanedTrianglesAndFindsHardEdges) {
  TriMesh cube = testing::cube();
  cube.positions.push_back({7, 7, 7});  // unused: dropped by cleaning
  const auto preprocessor = make_preprocessor(true);
  ASSERT_TRUE(preprocessor->is_plain());
  PreprocessOptions options;
  options.edge_angle = 30.0;
  options.work_triangles = 5;  // read only by the full preprocessor
  const auto surface = preprocessor->run(cube, options);
  ASSERT_TRUE(surface.has_value()) << surface.error().message();
  EXPECT_EQ(surface->mesh.triangle_count(), 12u);
  EXPECT_EQ(surface->mesh.vertex_count(), 8u);
  // The diagonals inside the faces join coplanar triangles and stay below 30 degrees; the cube's
  // own 12 edges turn by 90.
  EXPECT_EQ(surface->hard_edges.size(), 12u);
  EXPECT_EQ(preprocessor->run(TriMesh{}, options).error().message(),
            "invalid mesh: mesh has no triangles");
  EXPECT_FALSE(make_preprocessor(false)->is_plain());
}

}  // namespace
}  // namespace tessivar
