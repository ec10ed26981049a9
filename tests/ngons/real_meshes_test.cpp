// N-gon output on shared meshes through the remeshing entry, with both built methods.
#include "tests/support/real_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "src/config.h"
#include "src/geometry.h"
#include "src/remesh.h"
#include "src/remesher/method.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// The methods with small work meshes, so that the tests stay quick.
std::unique_ptr<Method> small_method(MethodKind kind) {
  if (kind == MethodKind::IntegerGrid) {
    auto method = std::make_unique<IntegerGridMethod>();
    method->least_work_triangles = 3000;
    method->most_work_triangles = 8000;
    return method;
  }
  return make_method(kind);
}

RemeshSettings ngon_settings(MethodKind method, std::uint64_t quads) {
  RemeshSettings s = default_settings();
  s.method = method;
  s.faces = FaceKind::Ngons;
  s.size_target = QuadCountTarget{quads};
  return s;
}

// Every face has three corners or more and every vertex is used; with `flat`, every face of
// five or more corners (none of which the methods make on these meshes) lies within ten
// flatness tolerances of its own plane.
void expect_sound_ngons(const PolyMesh& mesh, const std::string& name, bool flat) {
  std::vector<std::uint8_t> used(mesh.vertex_count(), 0);
  const double tolerance = 10 * 0.0001 * bounding_box_diagonal(mesh.positions);
  for (const auto& face : mesh.faces) {
    ASSERT_GE(face.size(), 3u) << name;
    Vector3 area, mean;
    for (std::size_t k = 0; k < face.size(); ++k) {
      ASSERT_LT(face[k], mesh.vertex_count()) << name;
      used[face[k]] = 1;
      area += cross(mesh.positions[face[k]], mesh.positions[face[(k + 1) % face.size()]]);
      mean += mesh.positions[face[k]];
    }
    if (!flat || face.size() < 5) continue;
    const Vector3 n = normalized(area);
    mean *= 1.0 / static_cast<double>(face.size());
    for (const std::uint32_t v : face) {
      EXPECT_LE(std::abs(dot(mesh.positions[v] - mean, n)), tolerance) << name;
    }
  }
  for (std::size_t v = 0; v < used.size(); ++v) ASSERT_TRUE(used[v]) << name << " vertex " << v;
}

// Keeps the triangle count of every surface the runs start from.
class InputRecorder final : public Recorder {
 public:
  bool wants() const override { return false; }
  void record(std::string_view key, const RecordItem& item) override {
    if (key == "input/surface")
      inputs.push_back(std::get<SurfaceItem>(item).mesh->triangle_count());
  }
  Result<void> note(std::string_view) override { return {}; }

  std::vector<std::size_t> inputs;
};

TEST(NgonRoad, ACappedCylinderHasItsCapsCutOutAndPutBack) {
  const TriMesh cylinder = testing::capped_cylinder(1.0, 2.0, 24, 6);
  for (const MethodKind kind : {MethodKind::Triangles, MethodKind::IntegerGrid}) {
    InputRecorder recorder;
    const auto result = remesh(ngon_settings(kind, 300), cylinder, {}, recorder, small_method);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // One run, on the side alone (the caps' 2 × 24 triangles cut out), and both caps back.
    EXPECT_EQ(recorder.inputs, std::vector<std::size_t>{cylinder.triangle_count() - 48});
    EXPECT_EQ(result->totals.merged_faces, 2u);
    expect_sound_ngons(result->mesh, "cylinder", true);
    EXPECT_EQ(result->totals.statistics.border_edges, 0u);
  }
}

using Case = std::tuple<const char*, MethodKind>;

class NgonsOnCadMeshes : public ::testing::TestWithParam<Case> {};

TEST_P(NgonsOnCadMeshes, GiveSoundFlatFaces) {
  const auto [name, kind] = GetParam();
  const TriMesh mesh = testing::load_mesh(name);
  testing::ListRecorder recorder(false);
  const auto result = remesh(ngon_settings(kind, 1000), mesh, {}, recorder, small_method);
  ASSERT_TRUE(result.has_value()) << name << ": " << result.error().message();
  expect_sound_ngons(result->mesh, name, true);
  EXPECT_EQ(result->totals.statistics, result->mesh.statistics());
  if (!result->totals.face_groups.empty()) {
    EXPECT_EQ(result->totals.face_groups.size(), result->mesh.face_count());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shared, NgonsOnCadMeshes,
    ::testing::Combine(::testing::Values("fandisk.obj", "couplingdown.off", "rocker-arm.obj"),
                       ::testing::Values(MethodKind::Triangles, MethodKind::IntegerGrid)));

class NgonsOnBadMeshes : public ::testing::TestWithParam<Case> {};

// Broken inputs end in a sound mesh or a clear error, never a crash.
TEST_P(NgonsOnBadMeshes, GiveASoundMeshOrAClearError) {
  const auto [name, kind] = GetParam();
  const TriMesh mesh = testing::load_mesh(name);
  testing::ListRecorder recorder(false);
  const auto result = remesh(ngon_settings(kind, 200), mesh, {}, recorder, small_method);
  if (result) {
    expect_sound_ngons(result->mesh, name, false);
    EXPECT_EQ(result->totals.statistics, result->mesh.statistics());
  } else {
    EXPECT_FALSE(result.error().message().empty());
  }
}

// The small ones with both methods, the larger ones with the cheaper triangles method: the
// flat-region search runs on the raw input whichever method follows.
INSTANTIATE_TEST_SUITE_P(
    Small, NgonsOnBadMeshes,
    ::testing::Combine(::testing::Values("hourglass_ico.obj", "thingi10k-138207.stl",
                                         "thingi10k-42722.stl", "thingi10k-68254.stl",
                                         "thingi10k-1004825.stl"),
                       ::testing::Values(MethodKind::Triangles, MethodKind::IntegerGrid)));
INSTANTIATE_TEST_SUITE_P(Larger, NgonsOnBadMeshes,
                         ::testing::Combine(::testing::Values("elephant-with-holes.off",
                                                              "truck.obj", "teapot.obj"),
                                            ::testing::Values(MethodKind::Triangles)));

}  // namespace
}  // namespace tessivar
