// The quad-layout method end to end on shared meshes, on small work meshes so that the runs
// stay quick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/config.h"
#include "src/remesher/method.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

// Sets one environment variable for a scope and restores it afterwards.
class Variable {
 public:
  Variable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value, 1);
  }
  ~Variable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

void make_small(QuadLayoutMethod& method) {
  method.least_work_triangles = 3000;
  method.most_work_triangles = 4000;
}

RemeshSettings quick_settings(std::uint64_t quads) {
  RemeshSettings settings = default_settings();
  settings.size_target = QuadCountTarget{quads};
  settings.closing_work = 100000;
  settings.close_loops = false;
  return settings;
}

// Finite positions, every vertex used, faces of three corners or more without a repeated
// vertex, and no face twice.
void expect_sound(const PolyMesh& mesh, const std::string& name) {
  std::vector<std::uint8_t> used(mesh.vertex_count(), 0);
  std::set<std::vector<std::uint32_t>> seen;
  for (const auto& face : mesh.faces) {
    ASSERT_GE(face.size(), 3u) << name;
    std::vector<std::uint32_t> sorted = face;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << name;
    EXPECT_TRUE(seen.insert(sorted).second) << name;
    for (const std::uint32_t v : face) {
      ASSERT_LT(v, mesh.vertex_count()) << name;
      used[v] = 1;
    }
  }
  EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0) << name;
  for (const Vector3& p : mesh.positions) {
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << name;
  }
}

TEST(QuadLayoutReal, ClosedShapesComeOutAsQuadsNearTheAskedCount) {
  const Variable draws("TESSIVAR_EXTRA_DRAWS", "0");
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

// The quick ones of the small shared meshes, most of them broken (two bodies on one vertex,
// repeated and collapsed triangles, ten overlapping inside-out bodies), end in a sound mesh or
// a clear error.
TEST(QuadLayoutReal, SmallMeshesGiveASoundMeshOrAClearError) {
  const Variable draws("TESSIVAR_EXTRA_DRAWS", "0");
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

}  // namespace
}  // namespace tessivar
