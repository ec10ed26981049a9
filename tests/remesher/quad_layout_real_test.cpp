// The quad-layout method end to end on shared meshes, on small work meshes so that the runs
// stay quick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/config.h"
#include "src/recorder.h"
#include "src/remesher/method.h"
#include "tests/support/mesh_checks.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/scoped_variable.h"

namespace tessivar {
namespace {

using testing::ScopedVariable;

void make_small(QuadLayoutMethod& method) {
  method.least_work_triangles = 3000;
  method.most_work_triangles = 4000;
}

RemeshSettings quick_settings(std::uint64_t quads) {
  RemeshSettings settings = default_settings();
  settings.size_target = QuadCountTarget{quads};
  settings.closing_work = 100000;
  return settings;
}

void expect_sound(const PolyMesh& mesh, const std::string& name) {
  EXPECT_TRUE(testing::mesh_sound(mesh)) << name;
}

TEST(QuadLayoutReal, ClosedShapesComeOutAsQuadsNearTheAskedCount) {
  const ScopedVariable draws("TESSIVAR_EXTRA_DRAWS", "0");
  QuadLayoutMethod method;
  make_small(method);
  for (const char* name : {"spot.obj", "fandisk.obj", "rocker-arm.obj"}) {
    const TriMesh mesh = testing::load_mesh(name);
    const Result<PieceResult> run = method.run_plain(mesh, quick_settings(300));
    ASSERT_TRUE(run.has_value()) << name << ": " << run.error().message();
    expect_sound(run->mesh, name);
    const RemeshTotals& totals = run->totals;
    EXPECT_EQ(totals.statistics.quads, run->mesh.face_count()) << name;
    EXPECT_EQ(totals.statistics.border_edges, 0u) << name;
    EXPECT_GT(run->mesh.face_count(), 150u) << name;
    EXPECT_LT(run->mesh.face_count(), 600u) << name;
    EXPECT_EQ(totals.pieces, 1u) << name;
    EXPECT_EQ(totals.poles.size(), totals.statistics.irregular_vertices) << name;
  }
}

// A file with flipped triangles (a scan's, a patch written inside out) is meshed as the surface
// they belong to: the work mesh refused them, naming its own edges.
TEST(QuadLayoutReal, FlippedTrianglesOfAFileAreTurnedFirst) {
  const ScopedVariable draws("TESSIVAR_EXTRA_DRAWS", "0");
  QuadLayoutMethod method;
  make_small(method);
  for (const std::size_t flipped : {1, 10}) {
    TriMesh mesh = testing::uv_sphere(1.0, 12, 24);
    for (std::size_t t = 0; t < flipped; ++t) {
      std::swap(mesh.triangles[7 * t][1], mesh.triangles[7 * t][2]);
    }
    const Result<PieceResult> run = method.run_plain(mesh, quick_settings(300));
    const std::string name = std::to_string(flipped) + " flipped";
    ASSERT_TRUE(run.has_value()) << name << ": " << run.error().message();
    expect_sound(run->mesh, name);
    EXPECT_EQ(run->totals.statistics.border_edges, 0u) << name;
    EXPECT_GT(run->mesh.face_count(), 150u) << name;
    EXPECT_LT(run->mesh.face_count(), 600u) << name;
  }
}

// The quick ones of the small shared meshes, most of them broken (two bodies on one vertex,
// repeated and collapsed triangles, ten overlapping inside-out bodies), end in a sound mesh or
// a clear error.
TEST(QuadLayoutReal, SmallMeshesGiveASoundMeshOrAClearError) {
  const ScopedVariable draws("TESSIVAR_EXTRA_DRAWS", "0");
  QuadLayoutMethod method;
  make_small(method);
  for (const std::string name :
       {"featuretype.STL", "hourglass_ico.obj", "knot.ply", "thingi10k-1004825.stl",
        "thingi10k-138207.stl", "thingi10k-42722.stl", "thingi10k-68254.stl"}) {
    const TriMesh mesh = testing::load_mesh(name);
    const Result<PieceResult> run = method.run_plain(mesh, quick_settings(200));
    if (!run) {
      EXPECT_FALSE(run.error().message().empty()) << name;
      continue;
    }
    expect_sound(run->mesh, name);
    EXPECT_GT(run->mesh.face_count(), 0u) << name;
  }
}

// Two spheres, each a piece: the same mesh, bit for bit, with one worker thread and with four;
// the notes reach the host's callback (which checks its thread) named by piece.
TEST(QuadLayoutReal, PiecesGiveTheSameMeshOnAnyNumberOfThreads) {
  const ScopedVariable draws("TESSIVAR_EXTRA_DRAWS", "0");
  QuadLayoutMethod method;
  make_small(method);
  TriMesh mesh = testing::uv_sphere(1.0, 12, 16);
  const TriMesh second = testing::uv_sphere(0.8, 10, 14);
  const auto base = static_cast<std::uint32_t>(mesh.positions.size());
  for (const Vector3& p : second.positions) mesh.positions.push_back(p + Vector3{3.0, 0.0, 0.0});
  for (const Triangle& t : second.triangles) {
    mesh.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  std::vector<PolyMesh> results;
  for (const char* threads : {"1", "4"}) {
    const ScopedVariable workers("TESSIVAR_THREADS", threads);
    std::vector<std::string> notes;
    CallbackRecorder recorder(
        [](const char* text, void* user) -> std::int32_t {
          static_cast<std::vector<std::string>*>(user)->emplace_back(text);
          return 0;
        },
        &notes);
    const Result<PieceResult> run = method.run(mesh, {}, quick_settings(200), recorder);
    ASSERT_TRUE(run.has_value()) << run.error().message();
    expect_sound(run->mesh, threads);
    EXPECT_EQ(run->totals.pieces, 2u);
    for (const char* prefix : {"piece 1 of 2: ", "piece 2 of 2: "}) {
      EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& n) {
        return n.starts_with(prefix);
      })) << prefix;
    }
    results.push_back(run->mesh);
  }
  EXPECT_EQ(results[0].faces, results[1].faces);
  ASSERT_EQ(results[0].positions.size(), results[1].positions.size());
  EXPECT_EQ(std::memcmp(results[0].positions.data(), results[1].positions.data(),
                        results[0].positions.size() * sizeof(Vector3)),
            0);
}

}  // namespace
}  // namespace tessivar
