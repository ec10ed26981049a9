#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/config.h"
#include "src/geometry.h"
#include "src/judgement.h"
#include "src/mesh/orient.h"
#include "src/metrics/turned_over.h"
#include "src/remesher/method.h"
#include "src/remesher/result_checks.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

std::vector<std::string> labels(const StageTimes& times) {
  std::vector<std::string> out;
  for (const StageTime& t : times.entries) out.emplace_back(t.label);
  return out;
}

// The method with a small work-mesh budget, so that the tests stay quick.
std::unique_ptr<IntegerGridMethod> small_method() {
  auto method = std::make_unique<IntegerGridMethod>();
  method->least_work_triangles = 3000;
  method->most_work_triangles = 8000;
  return method;
}

RemeshSettings integer_grid(std::uint64_t quads) {
  RemeshSettings s = default_settings();
  s.method = MethodKind::IntegerGrid;
  s.size_target = QuadCountTarget{quads};
  return s;
}

TEST(IntegerGridMethod, MeshesASphereAndIgnoresGuides) {
  const TriMesh sphere = testing::uv_sphere(1.0, 24, 48);
  const auto method = small_method();
  testing::ListRecorder recorder(true);
  const auto result = method->run(sphere, RemeshGuides{}, integer_grid(600), recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  const PolyMeshStatistics& s = result->totals.statistics;
  EXPECT_EQ(s, result->mesh.statistics());
  EXPECT_GT(static_cast<double>(s.quads), 0.95 * static_cast<double>(s.faces));
  EXPECT_NEAR(static_cast<double>(s.faces), 600.0, 200.0);
  EXPECT_EQ(s.non_manifold_edges, 0u);
  const std::vector<std::string> stages = labels(result->totals.stage_times);
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(stages.end() - 3, stages.end())),
            (std::vector<std::string>{"parametrization", "extraction", "relaxation"}));
  const auto has = [&](const char* key) {
    return std::find(recorder.keys.begin(), recorder.keys.end(), key) != recorder.keys.end();
  };
  EXPECT_TRUE(has("extraction/quads"));
  EXPECT_TRUE(has("relaxation/quads"));
  for (const Vector3& p : result->mesh.positions) EXPECT_NEAR(norm(p), 1.0, 0.01);

  RemeshGuides guides;
  guides.poles.push_back({Vector3{0, 0, 1}, 3});
  guides.hard_edge_segments.push_back({Vector3{-1, 0, 0}, Vector3{1, 0, 0}});
  testing::ListRecorder quiet(false);
  const auto guided = method->run(sphere, guides, integer_grid(600), quiet);
  ASSERT_TRUE(guided.has_value());
  EXPECT_EQ(guided->mesh.positions, result->mesh.positions);
  EXPECT_EQ(guided->mesh.faces, result->mesh.faces);
}

TEST(IntegerGridMethod, AStopRequestEndsTheRun) {
  const TriMesh sphere = testing::uv_sphere(1.0, 12, 24);
  for (const char* refused : {"parametrization"}) {
    testing::ListRecorder recorder(false, refused);
    const auto result = small_method()->run(sphere, RemeshGuides{}, integer_grid(300), recorder);
    ASSERT_FALSE(result.has_value()) << refused;
    EXPECT_EQ(result.error().message(), "stopped on request");
  }
}

TEST(IntegerGridMethod, CountsTheFacesTheExtractionDrops) {
  // The walk round the border of an open mesh is a loop of far more than eight sides.
  const TriMesh sheet = testing::grid(12);
  testing::ListRecorder quiet(false);
  const auto result = small_method()->run(sheet, RemeshGuides{}, integer_grid(300), quiet);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_GE(result->totals.dropped_faces, 1u);
}

// A closed slab about one grid step thick: the loops round its rim run longer than eight sides,
// and none of them may become a hole. The chain alone, as the default method's last resort runs
// it: the method's own judgement refuses a face turned across so thin a wall.
TEST(IntegerGridMethod, ThinClosedPartsComeBackClosed) {
  const TriMesh slab = testing::box({1, 1, 0.04}, 1.0 / 12);
  for (const std::uint64_t quads : {200u, 400u}) {
    testing::ListRecorder quiet(false);
    const auto result = small_method()->run_chain(slab, integer_grid(quads), quiet);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const Result<void> sound = check_result_sound(result->mesh, slab);
    EXPECT_TRUE(sound.has_value()) << quads << " quads: " << sound.error().message();
    EXPECT_EQ(result->totals.statistics.border_edges, 0u) << quads << " quads";
  }
}

// Closed plates far thinner than the quads: the grid lines cross the wall and the quads reach
// from one side to the other. The run is refused with the wall named, or keeps three quarters
// of the plate facing its way and counts the faces turned against it. (The entry's refusal
// names a method that meshes it: see MethodTableTest.)
TEST(IntegerGridMethod, ThinPlatesAreMeshedOrRefusedWithTheirWall) {
  const std::vector<std::pair<Vector3, std::uint64_t>> rows = {
      {{40, 2, 0.002}, 200},
      {{20, 20, 0.01}, 60},
  };
  for (const auto& [size, quads] : rows) {
    const TriMesh plate = testing::box(size, 100);
    testing::ListRecorder quiet(false);
    const auto result = small_method()->run(plate, RemeshGuides{}, integer_grid(quads), quiet);
    const std::string name = fmt::format("{} x {} x {} at {}", size.x, size.y, size.z, quads);
    if (!result) {
      const std::string message = result.error().message();
      EXPECT_NE(message.find("thick where half of it is as thin"), std::string::npos)
          << name << ": " << message;
      EXPECT_NE(message.find("the mesh would be lost at"), std::string::npos)
          << name << ": " << message;
      continue;
    }
    const Bvh index = Bvh::from_mesh(plate);
    double facing = 0.0;
    std::uint64_t turned = 0;
    for (const FaceOnReference& f : faces_on_reference(index, result->mesh)) {
      if (f.turned) {
        ++turned;
      } else {
        facing += f.area;
      }
    }
    EXPECT_GE(facing, 0.75 * surface_area(plate)) << name;
    EXPECT_EQ(result->totals.turned_over, turned) << name;
  }
}

// A box beam whose sides are about as wide as the quads: the map's rounding may close a side
// to nothing, and the quads then cut the beam's corners and twist along it. Such a run is
// refused, naming what it keeps; a result kept encloses the beam's volume with no face turned.
TEST(IntegerGridMethod, ABeamIsMeshedAlongItsEdgesOrRefused) {
  const TriMesh beam = testing::box({1000, 10, 10}, 1000);
  const auto enclosed = [](const PolyMesh& m) {
    return thrice_enclosed_volume(m.triangulate()) / 3.0;
  };
  for (const std::uint64_t quads : {300u, 500u}) {
    testing::ListRecorder quiet(false);
    const auto result = small_method()->run(beam, RemeshGuides{}, integer_grid(quads), quiet);
    if (!result) {
      EXPECT_NE(result.error().message().find(" of its volume"), std::string::npos)
          << quads << " quads: " << result.error().message();
      continue;
    }
    EXPECT_NEAR(enclosed(result->mesh), 1e5, 2e4) << quads << " quads";
    EXPECT_EQ(result->totals.turned_over, 0u) << quads << " quads";
  }
}

// Squares far smaller than the grid's steps close no face of it: the report counts each one the
// result leaves out, judged by the faces near it.
TEST(IntegerGridMethod, CountsThePiecesItLeavesOut) {
  TriMesh mesh = testing::uv_sphere(1.0, 12, 24);
  std::vector<Vector3> centres;
  for (int i = 0; i < 20; ++i) {
    const Vector3 low{2.0 + 0.3 * (i % 5), 0.3 * (i / 5), 0.0};
    const auto o = static_cast<std::uint32_t>(mesh.positions.size());
    for (const Vector3& d :
         {Vector3{0, 0, 0}, Vector3{0.05, 0, 0}, Vector3{0.05, 0.05, 0}, Vector3{0, 0.05, 0}})
      mesh.positions.push_back(low + d);
    mesh.triangles.push_back({o, o + 1, o + 2});
    mesh.triangles.push_back({o, o + 2, o + 3});
    centres.push_back(low + Vector3{0.025, 0.025, 0});
  }
  testing::ListRecorder quiet(false);
  const auto result = small_method()->run(mesh, RemeshGuides{}, integer_grid(300), quiet);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  std::uint64_t bare = 0;
  for (const Vector3& c : centres) {
    bool near = false;
    for (const auto& face : result->mesh.faces) {
      for (const std::uint32_t v : face)
        near = near || distance(result->mesh.positions[v], c) < 0.15;
    }
    bare += !near;
  }
  EXPECT_GT(bare, 0u);
  EXPECT_EQ(result->totals.pieces, 21u);
  EXPECT_EQ(result->totals.pieces_failed, bare);
}

// A small sphere beside a large one gets a few quads of the count, which cut its corners off:
// it is mapped again alone with more, not lost.
TEST(IntegerGridMethod, MapsAPieceItsRunLosesAgainWithMoreQuads) {
  TriMesh mesh = testing::uv_sphere(1.0, 12, 24);
  TriMesh small = testing::uv_sphere(0.15, 8, 16);
  const auto o = static_cast<std::uint32_t>(mesh.positions.size());
  for (const Vector3& p : small.positions) mesh.positions.push_back(p + Vector3{3.0, 0.0, 0.0});
  for (const Triangle& t : small.triangles) mesh.triangles.push_back({t[0] + o, t[1] + o, t[2] + o});
  testing::ListRecorder quiet(false);
  const auto result = small_method()->run(mesh, RemeshGuides{}, integer_grid(300), quiet);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->totals.pieces_failed, 0u);
  EXPECT_GT(result->totals.thin_pieces, 0u);
  const std::vector<MappedMesh> pieces = mesh.split_into_pieces();
  const RunJudgement judged = judge_run(pieces, result->mesh);
  EXPECT_FALSE(judged.any_failed());
}

// Every face has at least three corners naming existing vertices; positions are finite.
void expect_sound(const PolyMesh& mesh) {
  EXPECT_GT(mesh.face_count(), 0u);
  for (const auto& face : mesh.faces) {
    EXPECT_GE(face.size(), 3u);
    for (const std::uint32_t v : face) ASSERT_LT(v, mesh.vertex_count());
  }
  for (const Vector3& p : mesh.positions) EXPECT_TRUE(is_finite(p));
  EXPECT_EQ(mesh.statistics().non_manifold_edges, 0u);
}

// Grid lines farther apart than a surface is wide close no face on it: the size is at fault,
// and the refusal names a size that meshes it, which it then does.
TEST(IntegerGridMethod, ASurfaceNarrowerThanItsQuadsIsRefusedWithASizeThatMeshesIt) {
  TriMesh strip;
  strip.positions = {{0, 0, 0}, {100, 0, 0}, {100, 2, 0}, {0, 2, 0}};
  strip.triangles = {{0, 1, 2}, {0, 2, 3}};
  TriMesh triangle;
  triangle.positions = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
  triangle.triangles = {{0, 1, 2}};
  const struct {
    const char* name;
    TriMesh mesh;
    SizeTarget asked;
    std::string message;
    SizeTarget meshing;
  } cases[] = {
      {"strip 2 wide, quads of 2", strip, QuadCountTarget{50},
       "invalid parameters: came out with no face at 50 quads: quads of 2 are too large for the "
       "surface; 100 quads mesh it",
       QuadCountTarget{100}},
      {"strip 2 wide, edge length 3", strip, EdgeLengthTarget{3.0},
       "invalid parameters: came out with no face at edge length 3: quads of 3 are too large for "
       "the surface; edge length 1.5 mesh it",
       EdgeLengthTarget{1.5}},
      {"one triangle, 3 quads", triangle, QuadCountTarget{3},
       "invalid parameters: came out with no face at 3 quads: quads of 4.08 are too large for the "
       "surface; 6 quads mesh it",
       QuadCountTarget{6}},
  };
  for (const auto& c : cases) {
    testing::ListRecorder quiet(false);
    RemeshSettings settings = integer_grid(1);
    settings.size_target = c.asked;
    const auto refused = small_method()->run(c.mesh, RemeshGuides{}, settings, quiet);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error().message(), c.message) << c.name;
    settings.size_target = c.meshing;
    const auto meshed = small_method()->run(c.mesh, RemeshGuides{}, settings, quiet);
    ASSERT_TRUE(meshed.has_value()) << c.name << ": " << meshed.error().message();
    expect_sound(meshed->mesh);
  }
}

// A spike whose map folds flat closes no face: a quarter of it is fewer than four quads round,
// and the refusal says so after that one map instead of making maps at up to 64 times the
// quads, each on a larger work mesh, for a minute or more.
TEST(IntegerGridMethod, ASpikeThatClosesNoFaceIsRefusedByItsMeasureAfterOneMap) {
  // On 8000 work triangles the map folds the needle flat (on 3000 it keeps a little of it).
  IntegerGridMethod method;
  method.least_work_triangles = 8000;
  method.most_work_triangles = 8000;
  testing::ListRecorder notes(false);
  const auto refused =
      method.run(testing::pulled_octahedron(100.0), RemeshGuides{}, integer_grid(300), notes);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "invalid parameters: came out with no face at 300 quads: a quarter of the surface is "
            "2.91 round or thinner: fewer than 4 quads of 0.977 go round it; 4 round take quads "
            "of 0.727 or less");
  EXPECT_EQ(std::count(notes.notes.begin(), notes.notes.end(), "parametrization"), 1);
}

// A file whose triangles disagree about their side, or meet three at an edge, is taken apart and
// turned before the map, instead of failing on the work mesh made from it.
TEST(IntegerGridMethod, MeshesAFileWithFlippedTrianglesAndAFin) {
  TriMesh flipped = testing::uv_sphere(1.0, 12, 24);
  for (std::size_t t = 0; t < 10; ++t) std::swap(flipped.triangles[t][1], flipped.triangles[t][2]);
  TriMesh fin = testing::uv_sphere(1.0, 12, 24);
  const Triangle& first = fin.triangles[40];
  const auto tip = static_cast<std::uint32_t>(fin.positions.size());
  fin.positions.push_back(Vector3{0.0, 0.0, 0.0});  // inside, on an edge of three triangles
  fin.triangles.push_back({first[0], first[1], tip});
  const struct {
    const char* name;
    TriMesh mesh;
  } cases[] = {{"ten triangles flipped", flipped}, {"a fin inside", fin}};
  for (const auto& c : cases) {
    testing::ListRecorder quiet(false);
    const auto result = small_method()->run(c.mesh, RemeshGuides{}, integer_grid(300), quiet);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    expect_sound(result->mesh);
  }
}

class IntegerGridOnSmallMeshes : public ::testing::TestWithParam<const char*> {};

// Broken inputs end in a sound mesh or a clear error, never a crash.
TEST_P(IntegerGridOnSmallMeshes, GiveASoundMeshOrAClearError) {
  const TriMesh mesh = testing::load_mesh(GetParam());
  testing::ListRecorder recorder(false);
  const auto result = small_method()->run(mesh, RemeshGuides{}, integer_grid(300), recorder);
  if (result) {
    expect_sound(result->mesh);
    EXPECT_EQ(result->totals.statistics, result->mesh.statistics());
  } else {
    EXPECT_FALSE(result.error().message().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, IntegerGridOnSmallMeshes,
                         ::testing::Values("hourglass_ico.obj", "thingi10k-138207.stl",
                                           "thingi10k-42722.stl", "thingi10k-68254.stl",
                                           "thingi10k-1004825.stl"));

}  // namespace
}  // namespace tessivar
