#include "src/remesher/instant_meshes.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "src/config.h"
#include "src/geometry.h"
#include "src/remesher/method.h"
#include "src/remesher/result_checks.h"
#include "tessivar.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/thin_parts.h"
#include "tests/support/uneven_meshes.h"

namespace tessivar {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> labels(const StageTimes& times) {
  std::vector<std::string> out;
  for (const StageTime& t : times.entries) out.emplace_back(t.label);
  return out;
}

const std::vector<std::string> kStages{"preprocess",     "hierarchy",  "orientation field",
                                       "position field", "extraction", "relaxation"};

// One remeshing call through the C interface, with a callback that counts its calls.
struct RemeshCall {
  std::vector<float> positions;
  std::vector<std::uint32_t> triangles;
  int calls = 0;

  std::string error(const std::string& settings) {
    RemeshResult* r = tessivar_remesh(
        positions.data(), positions.size() / 3, triangles.data(), triangles.size() / 3, nullptr, 0,
        nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr,
        ("method = instant-meshes\n" + settings).c_str(),
        [](const char*, void* user) -> std::int32_t {
          ++*static_cast<int*>(user);
          return 1;  // would stop the run, were it ever asked
        },
        &calls);
    std::string text = tessivar_result_error(r);
    tessivar_result_free(r);
    return text;
  }
};

RemeshCall cube_call() {
  const TriMesh cube = testing::cube();
  RemeshCall call;
  for (const Vector3& p : cube.positions) {
    call.positions.insert(call.positions.end(), {float(p.x), float(p.y), float(p.z)});
  }
  for (const Triangle& t : cube.triangles)
    call.triangles.insert(call.triangles.end(), t.begin(), t.end());
  return call;
}

TEST(InstantMeshesRunTest, ErrorsComeInTheirOrderAndTheCallbackIsNeverCalled) {
  RemeshCall cube = cube_call();
  EXPECT_EQ(cube.error("quads = 0"), "invalid parameters: target quad count is zero");
  EXPECT_EQ(cube.error("edge_length = 0"), "invalid parameters: edge length 0 is not positive");
  EXPECT_EQ(cube.error("quads = 10000000000"),
            "invalid parameters: edge length 0.00002449489742783178 needs more than 16000000 "
            "work-mesh triangles");
  EXPECT_EQ(cube.error("quads = 200"), "");

  RemeshCall flat = cube_call();
  for (std::size_t i = 0; i < flat.positions.size(); ++i) flat.positions[i] = 0.5f;
  // Settings validation first, then the mesh's own.
  EXPECT_EQ(flat.error("quads = 0\nalignment = -1"),
            "invalid parameters: alignment must be a non-negative number, not -1");
  EXPECT_EQ(flat.error("quads = 0"), "invalid mesh: mesh has no non-degenerate triangle");
  EXPECT_EQ(cube.calls + flat.calls, 0);
}

TEST(InstantMeshesRunTest, EdgeLengthsThatAreNotPositive) {
  const TriMesh cube = testing::cube();
  const struct {
    SizeTarget target;
    const char* error;
  } cases[] = {
      {EdgeLengthTarget{-1.0}, "invalid parameters: edge length -1 is not positive"},
      {EdgeLengthTarget{kNaN}, "invalid parameters: edge length NaN is not positive"},
      {QuadSizeTarget{-0.5, 0.1}, "invalid parameters: edge length NaN is not positive"},
  };
  for (const auto& c : cases) {
    const auto result = run_instant_meshes(cube, {.size_target = c.target});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
  }
  TriMesh nan = cube;
  nan.positions[3].y = kNaN;
  EXPECT_EQ(run_instant_meshes(nan, {}).error().message(), "invalid mesh: vertex 3 is not finite");
}

TEST(InstantMeshesRunTest, TheQuadCountComesBeforeAnyArea) {
  // This surface's area is infinite.
  TriMesh huge = testing::cube();
  for (Vector3& p : huge.positions) p *= 1e200;
  EXPECT_EQ(run_instant_meshes(huge, {.size_target = QuadCountTarget{0}}).error().message(),
            "invalid parameters: target quad count is zero");
  EXPECT_EQ(run_instant_meshes(huge, {.size_target = QuadCountTarget{10}}).error().message(),
            "invalid parameters: edge length inf is not positive");
  EXPECT_EQ(most_instant_meshes_triangles(10), 16000000u);
  EXPECT_EQ(most_instant_meshes_triangles(5000000), 20000000u);
}

struct RealCase {
  const char* name;
  std::uint64_t quads;
  std::optional<double> crease_angle;
  bool repeat;  // run again, and on one thread, to compare
};

TEST(InstantMeshesRunTest, RealMeshesComeOutAsQuadsTheSameEveryTime) {
  for (const RealCase& c :
       {RealCase{"spot.obj", 1500, std::nullopt, true}, RealCase{"fandisk.obj", 1500, 40.0, true},
        RealCase{"rocker-arm.obj", 1000, std::nullopt, false},
        RealCase{"stanford-bunny.obj", 1000, std::nullopt, false}}) {
    const TriMesh mesh = testing::load_mesh(c.name);
    const InstantMeshesInputs inputs{.crease_angle = c.crease_angle,
                                     .size_target = QuadCountTarget{c.quads}};
    const auto result = run_instant_meshes(mesh, inputs);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    const RemeshTotals& totals = result->totals;
    const PolyMeshStatistics& s = totals.statistics;
    EXPECT_EQ(s, result->mesh.statistics()) << c.name;
    EXPECT_EQ(s.quads, s.faces) << c.name;
    EXPECT_EQ(s.non_manifold_edges, 0u) << c.name;
    EXPECT_NEAR(double(s.faces), double(c.quads), 0.25 * double(c.quads)) << c.name;
    EXPECT_EQ(labels(totals.stage_times), kStages) << c.name;
    EXPECT_GT(totals.hierarchy_levels, 5u) << c.name;
    EXPECT_GE(totals.work_vertices, mesh.vertex_count() / 2) << c.name;
    EXPECT_GT(totals.reference_length, 0.0) << c.name;
    EXPECT_EQ(totals.valence3_singularities >= 8, true) << c.name;
    for (const Vector3& p : result->mesh.positions) EXPECT_TRUE(is_finite(p)) << c.name;
    // Regular inner vertices dominate.
    std::uint64_t inner = 0;
    for (const auto& [valence, count] : s.valence_histogram) inner += count;
    EXPECT_GT(double(s.valence_histogram.at(4)), 0.85 * double(inner)) << c.name;

    if (!c.repeat) continue;
    const auto again = run_instant_meshes(mesh, inputs);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->mesh.positions, result->mesh.positions) << c.name;
    EXPECT_EQ(again->mesh.faces, result->mesh.faces) << c.name;
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const auto single = run_instant_meshes(mesh, inputs);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->mesh.positions, result->mesh.positions) << c.name;
    EXPECT_EQ(single->mesh.faces, result->mesh.faces) << c.name;
  }
}

TEST(InstantMeshesRunTest, CreasesGiveATargetAndNoAngleGivesNone) {
  const TriMesh cube = testing::cube();
  const auto plain = run_instant_meshes(cube, {.size_target = QuadCountTarget{150}});
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_EQ(plain->totals.work_hard_edges, 0u);
  const auto sharp =
      run_instant_meshes(cube, {.crease_angle = 40.0, .size_target = QuadCountTarget{150}});
  ASSERT_TRUE(sharp.has_value()) << sharp.error().message();
  EXPECT_GT(sharp->totals.work_hard_edges, 0u);
  // Held on its creases: many vertices sit exactly on the cube's edges.
  const auto on_edges = [](const PolyMesh& quads) {
    int count = 0;
    for (const Vector3& p : quads.positions) {
      int sides = 0;
      for (const double x : {p.x, p.y, p.z})
        sides += std::abs(x) < 1e-12 || std::abs(x - 1) < 1e-12;
      count += sides >= 2;
    }
    return count;
  };
  EXPECT_GT(on_edges(sharp->mesh), 40);
  EXPECT_LT(on_edges(plain->mesh), 10);
  // Without splitting, faces may be of three to eight sides.
  const auto unsplit = run_instant_meshes(
      cube, {.size_target = QuadCountTarget{150}, .split_faces_into_quads = false});
  ASSERT_TRUE(unsplit.has_value());
  EXPECT_GT(unsplit->totals.statistics.faces, 0u);
}

TEST(InstantMeshesRunTest, TheMethodIgnoresGuidesAndNeverNotes) {
  const TriMesh sphere = testing::uv_sphere(1.0, 16, 32);
  RemeshSettings settings = default_settings();
  settings.method = MethodKind::InstantMeshes;
  settings.size_target = QuadCountTarget{300};
  const auto method = make_method(MethodKind::InstantMeshes);
  const auto plain = method->run_plain(sphere, settings);
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  RemeshGuides guides;
  guides.poles.push_back({Vector3{0, 0, 1}, 3});
  const auto quiet = method->run_quiet(sphere, guides, settings);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->mesh.positions, plain->mesh.positions);
  EXPECT_EQ(quiet->mesh.faces, plain->mesh.faces);
  settings.alignment = -1.0;
  EXPECT_EQ(method->run_plain(sphere, settings).error().kind(), Error::InvalidParameters);
}

// Closed meshes with most triangles on a small part of the surface and a few huge ones on the
// rest: the lattice points over the coarse part gather few samples, but they stand for as
// much surface as those over the fine part and must not be dropped as strays.
TEST(InstantMeshesRunTest, UnevenTessellationKeepsTheSurface) {
  const auto area_share = [](const PieceResult& result, const TriMesh& input) {
    return surface_area(result.mesh.triangulate()) / surface_area(input);
  };
  // Without creases the result cuts the cube's edges and corners, so even an evenly
  // tessellated cube keeps only about 89 % of its area at 300 quads: the uneven one must keep
  // about as much.
  const TriMesh box = testing::grid_topped_box(60);
  const TriMesh even_box = testing::box({10, 10, 10}, 1.0);
  const std::uint64_t box_quads = 300;
  const auto result = run_instant_meshes(box, {.size_target = QuadCountTarget{box_quads}});
  const auto even = run_instant_meshes(even_box, {.size_target = QuadCountTarget{box_quads}});
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_TRUE(even.has_value()) << even.error().message();
  EXPECT_GE(area_share(*result, box), area_share(*even, even_box) - 0.02);
  const PolyMeshStatistics& s = result->totals.statistics;
  EXPECT_GE(double(s.faces), 0.8 * double(box_quads));
  EXPECT_LE(double(s.faces), 1.25 * double(box_quads));
  EXPECT_EQ(s.border_edges, 0u);

  // The block with one rounded edge at its share of 1000 quads over all the blocks.
  const std::vector<TriMesh> blocks = testing::building_blocks();
  double total = 0.0;
  for (const TriMesh& block : blocks) total += surface_area(block);
  const TriMesh& block = blocks.front();
  const auto quads = static_cast<std::uint64_t>(1000.0 * surface_area(block) / total);
  const auto kept = run_instant_meshes(block, {.size_target = QuadCountTarget{quads}});
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_GE(area_share(*kept, block), 0.8) << quads << " quads";
}

// A slab about one lattice step thick: the lattice wraps round its rim, where the loops of the
// face graph run longer than a face may be. A closed input must still come back closed, while
// the outer loop of an open one is never made a face.
TEST(InstantMeshesRunTest, ClosedInputsComeBackClosed) {
  struct Case {
    Vector3 size;
    std::uint64_t quads;
  };
  for (const Case& c :
       {Case{{1, 1, 0.04}, 200}, Case{{1, 1, 0.06}, 100}, Case{{1, 1, 0.04}, 400}}) {
    const TriMesh slab = testing::box(c.size, 1.0 / 12);
    const auto result = run_instant_meshes(slab, {.size_target = QuadCountTarget{c.quads}});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const PolyMeshStatistics& s = result->totals.statistics;
    EXPECT_EQ(s.border_edges, 0u) << c.size.z << " thick, " << c.quads << " quads";
    EXPECT_EQ(s.non_manifold_edges, 0u) << c.size.z << " thick, " << c.quads << " quads";
    EXPECT_EQ(s.quads, s.faces);
  }
  const auto open = run_instant_meshes(testing::grid(6), {.size_target = QuadCountTarget{40}});
  ASSERT_TRUE(open.has_value()) << open.error().message();
  EXPECT_GT(open->totals.statistics.border_edges, 0u);
}

// The same slab open along one narrow side: the long loops round the far rim lie away from the
// border and are faces like the rest, so no hole opens there.
TEST(InstantMeshesRunTest, OpenInputsGainNoBorders) {
  const Vector3 size{1, 1, 0.04};
  TriMesh slab = testing::box(size, 1.0 / 12);
  std::erase_if(slab.triangles, [&](const Triangle& t) {
    return slab.positions[t[0]].x == size.x && slab.positions[t[1]].x == size.x &&
           slab.positions[t[2]].x == size.x;
  });
  for (const std::uint64_t quads : {100u, 200u, 400u}) {
    const auto result = run_instant_meshes(slab, {.size_target = QuadCountTarget{quads}});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    const Result<void> sound = check_result_sound(result->mesh, slab);
    EXPECT_TRUE(sound.has_value()) << quads << " quads: " << sound.error().message();
    EXPECT_EQ(result->totals.statistics.quads, result->totals.statistics.faces);
  }
}

// Inputs whose flaws tore the result: slits where flat triangles are dropped (the loops round
// them passed for the outer loop of a border), an unwelded seam (the two sides were meshed
// apart), and solids that touch at a vertex.
TEST(InstantMeshesRunTest, FlawedInputsComeBackWhole) {
  const struct {
    const char* name;
    TriMesh mesh;
    std::uint64_t quads;
    bool closed;
  } cases[] = {
      {"box with flat triangles", testing::box_with_flat_triangles({2, 1, 1}), 1000, true},
      {"strip with flat triangles", testing::strip_with_flat_triangles(), 100, false},
      {"box with an unwelded side", testing::box_with_unwelded_side({1, 1, 1}, 0.5), 200, true},
      {"boxes sharing a vertex", testing::boxes_sharing_a_vertex(0.25), 200, true},
  };
  for (const auto& c : cases) {
    const auto result = run_instant_meshes(c.mesh, {.size_target = QuadCountTarget{c.quads}});
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    const Result<void> sound = check_result_sound(result->mesh, c.mesh);
    EXPECT_TRUE(sound.has_value()) << c.name << ": " << sound.error().message();
    const PolyMeshStatistics& s = result->totals.statistics;
    EXPECT_EQ(s.quads, s.faces) << c.name;
    EXPECT_EQ(s.non_manifold_edges, 0u) << c.name;
    if (c.closed) {
      EXPECT_EQ(s.border_edges, 0u) << c.name;
    }
    EXPECT_NEAR(double(s.faces), double(c.quads), 0.3 * double(c.quads)) << c.name;
  }
}

// A gridded cube with every second triangle turned over: the summed normals cancel, and the
// faces used to be read off both ways, two closed layers over the cube. Now one layer, with
// the faces the count asks for.
TEST(InstantMeshesRunTest, TurnedOverTrianglesGiveOneLayer) {
  TriMesh cube = testing::grid_box({1, 1, 1}, 1.0 / 6);
  for (std::size_t t = 0; t < cube.triangle_count(); t += 2)
    std::swap(cube.triangles[t][1], cube.triangles[t][2]);
  for (const std::uint64_t quads : {500u, 1000u}) {
    RemeshSettings settings = default_settings();
    settings.size_target = QuadCountTarget{quads};
    const auto result = make_method(MethodKind::InstantMeshes)->run_plain(cube, settings);
    ASSERT_TRUE(result.has_value()) << quads << ": " << result.error().message();
    const Result<void> sound = check_result_sound(result->mesh, cube);
    EXPECT_TRUE(sound.has_value()) << quads << ": " << sound.error().message();
    const double share = surface_area(result->mesh.triangulate()) / 6.0;
    EXPECT_GT(share, 0.85) << quads;
    EXPECT_LT(share, 1.0) << quads;
    const PolyMeshStatistics& s = result->totals.statistics;
    EXPECT_EQ(s.border_edges, 0u) << quads;
    EXPECT_EQ(s.non_manifold_edges, 0u) << quads;
    EXPECT_NEAR(double(s.faces), double(quads), 0.2 * double(quads));
  }
}

TEST(InstantMeshesRunTest, BadMeshesGiveSoundQuadsOrAClearError) {
  for (const char* name : {"teapot.obj", "elephant-with-holes.off", "hourglass_ico.obj",
                           "truck.obj", "thingi10k-138207.stl", "thingi10k-42722.stl",
                           "thingi10k-68254.stl", "thingi10k-1004825.stl"}) {
    const auto result =
        run_instant_meshes(testing::load_mesh(name), {.size_target = QuadCountTarget{600}});
    if (!result) {
      EXPECT_FALSE(result.error().message().empty()) << name;
      continue;
    }
    const PolyMeshStatistics& s = result->totals.statistics;
    EXPECT_GT(s.faces, 0u) << name;
    EXPECT_EQ(s.quads, s.faces) << name;
    for (const Vector3& p : result->mesh.positions) EXPECT_TRUE(is_finite(p)) << name;
    const Result<void> sound = check_result_sound(result->mesh, testing::load_mesh(name));
    EXPECT_TRUE(sound.has_value()) << name << ": " << sound.error().message();
  }
}

// Meshes on which the method tore holes or crowded edges: zero-area triangles dropped from
// closed pieces (thingi10k-68254), doublets dissolved between faces whose other corners an
// edge already joined (thingi10k-68254 at 600 quads, elephant-with-holes at 2000), a slit left
// open where a dropped triangle's edge is one of three (thingi10k-42722: a hole along it).
TEST(InstantMeshesRunTest, RealMeshesThatToreComeBackSound) {
  for (const auto& [name, quads] :
       {std::pair{"thingi10k-68254.stl", 1000u}, std::pair{"thingi10k-68254.stl", 600u},
        std::pair{"elephant-with-holes.off", 2000u}, std::pair{"thingi10k-42722.stl", 1000u}}) {
    const TriMesh mesh = testing::load_mesh(name);
    const auto result = run_instant_meshes(mesh, {.size_target = QuadCountTarget{quads}});
    ASSERT_TRUE(result.has_value()) << name << ": " << result.error().message();
    const Result<void> sound = check_result_sound(result->mesh, mesh);
    EXPECT_TRUE(sound.has_value()) << name << " at " << quads << ": " << sound.error().message();
  }
}

}  // namespace
}  // namespace tessivar
