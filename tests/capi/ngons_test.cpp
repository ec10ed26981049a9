// N-gon output through the public remeshing call.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tessivar.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// Plain copies of a remeshing result, so a test can look at them after the handle is freed.
// Positions are flat, three floats per vertex, and hard_edges holds two vertex indices per edge.
// Each crease has one weight, without its vertices.
struct Output {
  std::string error;
  std::string report;
  std::vector<float> positions;
  std::vector<std::vector<std::uint32_t>> faces;
  std::vector<std::uint32_t> hard_edges;
  std::vector<float> crease_weights;
  std::vector<std::uint32_t> groups;  // empty when the result has none
};

// Flattens the mesh into the arrays of the C call, runs it with n-gon faces and copies the result
// out. The groups argument holds one number per input triangle; an empty list is passed as a null
// pointer. Nothing is asserted here, so callers check error before they trust the rest.
Output remesh_ngons(const TriMesh& mesh, const std::string& settings,
                    const std::vector<std::uint32_t>& groups = {}) {
  std::vector<float> positions;
  for (const Vector3& p : mesh.positions) {
    positions.insert(positions.end(), {float(p.x), float(p.y), float(p.z)});
  }
  std::vector<std::uint32_t> triangles;
  for (const Triangle& t : mesh.triangles) triangles.insert(triangles.end(), t.begin(), t.end());
  // The settings are lines of text, so the caller's lines can simply follow the first one.
  const std::string text = "faces = ngons\n" + settings;
  RemeshResult* r = tessivar_remesh(
      positions.data(), mesh.vertex_count(), triangles.data(), mesh.triangle_count(), nullptr, 0,
      nullptr, groups.empty() ? nullptr : groups.data(), nullptr, 0, nullptr, nullptr, nullptr, 0,
      nullptr, nullptr, 0, nullptr, text.c_str(), nullptr, nullptr);
  Output out;
  out.error = tessivar_result_error(r);
  out.report = tessivar_result_report(r);
  out.positions.resize(3 * tessivar_result_vertex_count(r));
  tessivar_result_copy_positions(r, out.positions.data());
  std::vector<std::uint32_t> counts(tessivar_result_face_count(r));
  std::vector<std::uint32_t> indices(tessivar_result_corner_count(r));
  tessivar_result_copy_faces(r, counts.data(), indices.data());
  // The faces arrive as corner counts plus one flat corner list, and next marks where the current
  // face starts. Counts of 4 and 3 give corners 0 to 3 and then 4 to 6.
  std::size_t next = 0;
  for (const std::uint32_t n : counts) {
    out.faces.emplace_back(indices.begin() + next, indices.begin() + next + n);
    next += n;
  }
  out.hard_edges.resize(2 * tessivar_result_hard_edge_count(r));
  tessivar_result_copy_hard_edges(r, out.hard_edges.data());
  std::vector<std::uint32_t> pairs(2 * tessivar_result_crease_count(r));
  out.crease_weights.resize(tessivar_result_crease_count(r));
  tessivar_result_copy_creases(r, pairs.data(), out.crease_weights.data());
  // The buffer must have one slot per face before the copy. A return of 0 means the result has no
  // groups; clearing the list then keeps the zeros from looking like a real group 0.
  out.groups.resize(out.faces.size());
  if (!tessivar_result_copy_face_groups(r, out.groups.data())) out.groups.clear();
  tessivar_result_free(r);
  return out;
}

// The size test must come first: the sizes are unsigned, so a tail longer than the text would make
// the subtraction wrap round.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The twelve input triangles carry one group per pair, so each side of the cube has its own
// number. Merging must leave the cube's 8 vertices, 6 faces and 12 edges, with full weight on
// every edge and the groups still in side order.
TEST(NgonOutput, TheCubeIsSixQuadsWithFullCreases) {
  const Output out = remesh_ngons(testing::cube(), "method = triangles\nquads = 200",
                                  {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5});
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.positions.size(), 3u * 8u);
  ASSERT_EQ(out.faces.size(), 6u);
  for (const auto& face : out.faces) EXPECT_EQ(face.size(), 4u);
  EXPECT_EQ(out.hard_edges.size(), 2u * 12u);
  EXPECT_EQ(out.crease_weights, std::vector<float>(12, 1.0f));
  EXPECT_TRUE(ends_with(out.report, "\nmerged_faces = 6\n")) << out.report;
  EXPECT_EQ(out.groups, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

// No two neighbouring faces of an icosahedron share a plane, so nothing may merge. No groups go
// in, and none may come out.
TEST(NgonOutput, TheIcosahedronKeepsItsTwentyTriangles) {
  const Output out = remesh_ngons(testing::icosahedron(), "method = integer-grid\nquads = 200");
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(out.faces.size(), 20u);
  for (const auto& face : out.faces) EXPECT_EQ(face.size(), 3u);
  EXPECT_TRUE(ends_with(out.report, "\nmerged_faces = 20\n")) << out.report;
  EXPECT_TRUE(out.groups.empty());
}

TEST(NgonOutput, EachCapOfACylinderIsOneFace) {
  // The caps lie at z = 0 and z = 2, the two heights tested below.
  const TriMesh cylinder = testing::capped_cylinder(1.0, 2.0, 24, 6);
  for (const char* method : {"triangles", "integer-grid"}) {
    const Output out = remesh_ngons(cylinder, std::string("method = ") + method + "\nquads = 300");
    ASSERT_EQ(out.error, "") << method;
    // Faces whose corners all lie in a cap's plane.
    for (const float height : {0.0f, 2.0f}) {
      std::size_t caps = 0;
      for (const auto& face : out.faces) {
        // A face counts as a cap when all its corners are at this height. A side face has corners
        // elsewhere too and drops out, while a cap left in several pieces would count more than
        // once.
        bool on = face.size() >= 3;
        for (const std::uint32_t v : face)
          on = on && std::abs(out.positions[3 * v + 2] - height) < 1e-4f;
        caps += on;
      }
      EXPECT_EQ(caps, 1u) << method << " at " << height;
    }
    for (const auto& face : out.faces) EXPECT_GE(face.size(), 3u) << method;
  }
}

}  // namespace
}  // namespace tessivar
