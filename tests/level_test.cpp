#include "src/level.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "src/geometry.h"
#include "src/level/report.h"
#include "src/relax/polygon_normals.h"
#include "tests/support/levels.h"
#include "tests/support/meshes.h"
#include "tests/support/poly_meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

using Statuses = std::vector<VertexStatus>;

// The 2 × 2 grid of unit quads lifted by height: eight border vertices round vertex 4.
PolyMesh lifted_level(double height) {
  PolyMesh level = testing::quad_grid(2);
  for (Vector3& p : level.positions) p.z = height;
  return level;
}

// A plane facing +z under the level, wide enough that every ray finds it.
TriMesh plane() {
  return {{{-5, -5, 0}, {7, -5, 0}, {7, 7, 0}, {-5, 7, 0}}, {{0, 1, 2}, {0, 2, 3}}};
}

LevelSettings unmeasured() { return {.samples = 0}; }

ProjectedLevel project(const PolyMesh& level, const TriMesh& source, const LevelSettings& settings,
                       std::span<const Crease> creases = {},
                       const std::optional<CageFaces>& cage = std::nullopt) {
  Result<ProjectedLevel> projected = project_level(level, creases, source, settings, cage);
  EXPECT_TRUE(projected.has_value()) << projected.error().message();
  return projected ? *projected : ProjectedLevel{};
}

TEST(LevelTest, InputChecksInOrder) {
  PolyMesh bad_face = lifted_level(0.1);
  bad_face.faces[1][2] = 9;
  const PolyMesh good = lifted_level(0.1);
  const std::vector<Crease> bad_crease{{0, 1, 1.0}, {3, 12, 0.0}};
  const CageFaces short_cage{{0, 0, 1}, 2, std::nullopt};
  const CageFaces far_cage{{0, 0, 1, 2}, 2, std::nullopt};
  const CageFaces short_below{{0, 0, 1, 1}, 2, std::vector<double>{1.0}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PolyMesh nan_vertex = lifted_level(0.1);
  nan_vertex.positions[7].y = nan;
  PolyMesh lone_infinite = lifted_level(0.1);
  lone_infinite.positions.push_back({0, 0, -std::numeric_limits<double>::infinity()});
  TriMesh nan_source = plane();
  nan_source.positions[3].z = nan;
  struct Case {
    const PolyMesh& level;
    std::vector<Crease> creases;
    TriMesh source;
    std::optional<CageFaces> cage;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {bad_face,
            bad_crease,
            {},
            far_cage,
            "invalid mesh: a face of the level names vertex 9, of 9"},
           {good, bad_crease, {}, far_cage, "invalid mesh: a crease names vertices 3 and 12, of 9"},
           {nan_vertex, {}, {}, far_cage, "invalid mesh: vertex 7 of the level is not finite"},
           {lone_infinite, {}, {}, {}, "invalid mesh: vertex 9 of the level is not finite"},
           {good, {}, {}, far_cage, "invalid mesh: the source has no triangle"},
           {good, {}, nan_source, far_cage, "invalid mesh: vertex 3 of the source is not finite"},
           {good,
            {},
            plane(),
            short_cage,
            "invalid mesh: 3 cage faces named for the 4 faces of the level"},
           {good,
            {},
            plane(),
            far_cage,
            "invalid mesh: a face of the level names cage face 2, of 2"},
           {good,
            {},
            plane(),
            short_below,
            "invalid mesh: the level below is measured over 1 cage faces, not 2"},
       }) {
    const Result<ProjectedLevel> r =
        project_level(c.level, c.creases, c.source, unmeasured(), c.cage);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(LevelTest, ALevelAboveAPlaneMovesItsInnerVertexOntoIt) {
  const ProjectedLevel p = project(lifted_level(0.1), plane(), unmeasured());
  Statuses expected(9, VertexStatus::Held);
  expected[4] = VertexStatus::Moved;
  EXPECT_EQ(p.statuses, expected);
  EXPECT_LT(distance(p.positions[4], {1, 1, 0}), 1e-15);
  EXPECT_EQ(p.positions[0], (Vector3{0, 0, 0.1}));
  EXPECT_FALSE(p.measured);
  EXPECT_EQ(p.advice, LevelAdvice::None);
  EXPECT_FALSE(p.cage_results);

  const std::string report = write_level_report(p);
  const std::string head =
      "vertices = 9\nmoved = 1\non_line = 0\nreached = 0\nnot_found = 0\n"
      "put_back = 0\nheld = 8\nseconds = ";
  EXPECT_EQ(report.substr(0, head.size()), head);
  EXPECT_EQ(report.size(), head.size() + 6);  // "0.000\n" or the like
  EXPECT_EQ(report.back(), '\n');

  // Under the plane the inner vertex goes up; a plane facing away is never hit, and one
  // beyond four times reach is not found at all.
  EXPECT_LT(distance(project(lifted_level(-0.3), plane(), unmeasured()).positions[4], {1, 1, 0}),
            1e-15);
  // Planes at equal distances on both sides: the forward ray wins.
  TriMesh both = plane();
  for (Vector3& q : both.positions) q.z = 0.5;
  for (const Vector3& q : plane().positions) both.positions.push_back({q.x, q.y, -0.5});
  both.triangles.push_back({4, 5, 6});
  both.triangles.push_back({4, 6, 7});
  EXPECT_EQ(project(lifted_level(0.0), both, unmeasured()).positions[4], (Vector3{1, 1, 0.5}));
  TriMesh away = plane();
  for (Triangle& t : away.triangles) std::swap(t[1], t[2]);
  EXPECT_EQ(project(lifted_level(0.1), away, unmeasured()).statuses[4], VertexStatus::NotFound);
  const ProjectedLevel far = project(lifted_level(20.0), plane(), unmeasured());
  EXPECT_EQ(far.statuses[4], VertexStatus::NotFound);
  EXPECT_EQ(far.positions[4], (Vector3{1, 1, 20}));
}

TEST(LevelTest, ANearbyPointBeyondTheRaysIsReached) {
  // A small facing plate beside the inner vertex: no ray meets it, but it lies within four
  // times reach (spacing 1): the vertex moves along its normal by at most reach.
  const TriMesh plate{{{1.5, 0.9, -2.0}, {3.0, 0.9, -2.0}, {3.0, 1.1, -2.0}}, {{0, 1, 2}}};
  const ProjectedLevel p = project(lifted_level(0.0), plate, unmeasured());
  EXPECT_EQ(p.statuses[4], VertexStatus::Reached);
  EXPECT_EQ(p.positions[4], (Vector3{1, 1, -1}));
  // Within reach it goes to the nearest point itself.
  const TriMesh near{{{1.2, 0.9, -0.5}, {3.0, 0.9, -0.5}, {3.0, 1.1, -0.5}}, {{0, 1, 2}}};
  const ProjectedLevel q = project(lifted_level(0.0), near, unmeasured());
  EXPECT_EQ(q.statuses[4], VertexStatus::Moved);
  EXPECT_NEAR(q.positions[4].x, 1.2, 1e-12);
  EXPECT_NEAR(q.positions[4].z, -0.5, 1e-12);
}

// The angle in degrees between the face normals of quad 0 before and after its corner 4
// (its third corner) drops by drop.
double tilt_of(double drop) {
  const PolyMesh given = lifted_level(0.1);
  std::vector<Vector3> moved = given.positions;
  moved[4].z -= drop;
  const Vector3 a = polygon_area_vector(given.positions, given.faces[0]);
  const Vector3 b = polygon_area_vector(moved, given.faces[0]);
  return std::acos(dot(a, b) / (norm(a) * norm(b))) * 180.0 / M_PI;
}

TEST(LevelTest, SpoiledFacesPutTheirVerticesBackHalfwayUntilTheLastPass) {
  // With tilt between the turns of drops 0.025 and 0.05, passes halve the drop of 0.1 twice.
  LevelSettings settings = unmeasured();
  settings.tilt = 0.5 * (tilt_of(0.025) + tilt_of(0.05));
  const ProjectedLevel halved = project(lifted_level(0.1), plane(), settings);
  EXPECT_EQ(halved.statuses[4], VertexStatus::PutBack);
  EXPECT_DOUBLE_EQ(halved.positions[4].z, 0.075);
  // With tilt 0 every turn spoils: twelve passes, the last one fully back.
  settings.tilt = 0.0;
  const ProjectedLevel back = project(lifted_level(0.1), plane(), settings);
  EXPECT_EQ(back.statuses[4], VertexStatus::PutBack);
  EXPECT_EQ(back.positions[4], (Vector3{1, 1, 0.1}));
}

TEST(LevelTest, FaceSpoiledByTurnStretchAndFold) {
  const PolyMesh level = lifted_level(0.0);
  const Bvh source = Bvh::from_mesh(plane());
  const std::vector<std::uint32_t> face = level.faces[0];  // 0, 1, 4, 3
  const auto spoiled = [&](Vector3 corner, const LevelSettings& s) {
    std::vector<Vector3> current = level.positions;
    current[4] = corner;
    return face_spoiled(face, level.positions, current, s, source);
  };
  const LevelSettings defaults;
  EXPECT_FALSE(spoiled({1, 1, 0}, defaults));
  EXPECT_FALSE(spoiled({1.2, 1.3, 0.4}, defaults));  // a turn below a half turn
  EXPECT_TRUE(spoiled({-0.5, -0.5, 0}, defaults));   // folds the corner at vertex 4
  EXPECT_TRUE(spoiled({1, 1, 5}, {.tilt = 30}));
  // Sides stretched beyond four times their length spoil the face when their middle leaves
  // the surface (hug × length), or always with hug 0.
  EXPECT_FALSE(spoiled({1, 6, 0}, defaults));
  EXPECT_TRUE(spoiled({1, 6, 0}, {.hug = 0}));
  EXPECT_TRUE(spoiled({1, 6, 2}, defaults));
  EXPECT_TRUE(spoiled({1, 1.1, 0}, {.stretch = 0, .hug = 0}));
  EXPECT_EQ(moved_corners(face, level.positions, level.positions), std::vector<std::uint32_t>{});
}

TEST(LevelTest, VerticesInsideCreaseLinesSnapOntoHardEdges) {
  // A unit cube as source; the level is its quad cube split into quads, grown by 5 % about
  // the centre, with creases along the cube's edges (corner-midpoint-corner).
  const TriMesh source = testing::cube();
  PolyMesh level = testing::quad_cube().split_into_quads();
  for (Vector3& p : level.positions)
    p = (p - Vector3{0.5, 0.5, 0.5}) * 1.05 + Vector3{0.5, 0.5, 0.5};
  std::vector<Crease> creases;
  const PolyMesh cube = testing::quad_cube();
  for (const auto& [key, uses] : cube.edge_use_counts()) {
    // The midpoint of cube edge (a, b) is the level vertex between them.
    const Vector3 mid = (cube.positions[key[0]] + cube.positions[key[1]]) * 0.5;
    for (std::uint32_t v = 8; v < level.vertex_count(); ++v) {
      const Vector3 m =
          (level.positions[v] - Vector3{0.5, 0.5, 0.5}) * (1 / 1.05) + Vector3{0.5, 0.5, 0.5};
      if (distance(m, mid) < 1e-9) {
        creases.push_back({key[0], v, 1.0});
        creases.push_back({v, key[1], 1.0});
      }
    }
    (void)uses;
  }
  ASSERT_EQ(creases.size(), 24u);
  const ProjectedLevel p = project(level, source, unmeasured(), creases);
  for (std::uint32_t v = 0; v < 8; ++v) EXPECT_EQ(p.statuses[v], VertexStatus::Held) << v;
  std::uint64_t on_line = 0;
  for (std::uint32_t v = 8; v < level.vertex_count(); ++v) {
    if (p.statuses[v] != VertexStatus::OnLine) continue;
    ++on_line;
    // On a cube edge: two coordinates are 0 or 1.
    int on_face = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const double c = p.positions[v][axis];
      on_face += std::abs(c) < 1e-12 || std::abs(c - 1) < 1e-12 ? 1 : 0;
    }
    EXPECT_GE(on_face, 2) << v;
  }
  EXPECT_EQ(on_line, 12u);
}

TEST(LevelTest, VerdictsAndAdvice) {
  const std::vector<std::vector<std::uint32_t>> faces{{0, 1, 2, 3}, {2, 3, 4, 5}};
  Statuses statuses(6, VertexStatus::Moved);
  CageFaces cage{{0, 1}, 2, std::nullopt};
  const LevelSettings s;  // target 0.05, stall 0.25, stuck 0.25
  using V = std::vector<LevelVerdict>;
  const auto W = LevelVerdict::WithinTarget;
  const auto A = LevelVerdict::AboveTarget;
  const auto D = LevelVerdict::Denser;
  EXPECT_EQ(cage_face_verdicts(faces, statuses, cage, std::vector{0.05, 0.2}, 0.1, s), (V{W, A}));
  // Stalled: 0.2 > 0.75 × 0.25 and above the overall 0.1.
  cage.below = std::vector<double>{1.0, 0.25};
  EXPECT_EQ(cage_face_verdicts(faces, statuses, cage, std::vector{0.3, 0.2}, 0.1, s), (V{A, D}));
  EXPECT_EQ(cage_face_verdicts(faces, statuses, cage, std::vector{0.3, 0.2}, 0.2, s), (V{A, A}));
  // Stuck: 2 of the 4 corners of face 0 were put back or not found.
  cage.below.reset();
  statuses[0] = VertexStatus::PutBack;
  statuses[1] = VertexStatus::NotFound;
  EXPECT_EQ(cage_face_verdicts(faces, statuses, cage, std::vector{0.3, 0.2}, 0.1, s), (V{D, A}));
  EXPECT_TRUE(wants_denser_cage(V{D, W}));
  EXPECT_FALSE(wants_denser_cage(V{D, A}));
  EXPECT_FALSE(wants_denser_cage(V{W, W}));
}

TEST(LevelTest, MeasuredLevelsReportTheirMissAndAdvice) {
  // A cube of quads round a sphere: every vertex is inner, so all move onto the sphere.
  const TriMesh sphere = testing::uv_sphere(1.0, 16, 32);
  PolyMesh level = testing::quad_cube().split_into_quads().split_into_quads();
  for (Vector3& p : level.positions) p = (p - Vector3{0.5, 0.5, 0.5}) * 1.6;
  const LevelSettings settings{.samples = 4000};
  const ProjectedLevel plain = project(level, sphere, settings);
  EXPECT_TRUE(plain.measured);
  EXPECT_EQ(plain.statistics.samples, 4000u);
  EXPECT_GT(plain.statistics.p99, settings.target);
  EXPECT_EQ(plain.advice, LevelAdvice::More);
  for (const VertexStatus s : plain.statuses) EXPECT_EQ(s, VertexStatus::Moved);
  std::string report = write_level_report(plain);
  EXPECT_NE(report.find("\nmissing_p99 = "), std::string::npos);
  EXPECT_NE(report.find("\nlongest_over_median = "), std::string::npos);
  EXPECT_NE(report.find("\nadvice = more\nseconds = "), std::string::npos);
  EXPECT_EQ(report.find("denser_faces"), std::string::npos);

  // With cage faces (the six sides): a missing value and a verdict per side.
  CageFaces cage;
  cage.cage_face_count = 6;
  for (std::uint32_t f = 0; f < level.face_count(); ++f) cage.cage_face_of.push_back(f / 16);
  const ProjectedLevel grouped = project(level, sphere, settings, {}, cage);
  ASSERT_TRUE(grouped.cage_results);
  EXPECT_EQ(grouped.cage_results->missing.size(), 6u);
  EXPECT_EQ(grouped.statistics.p99, plain.statistics.p99);
  report = write_level_report(grouped);
  EXPECT_NE(report.find("\ndenser_faces = 0\nabove_target_faces = 6\nseconds = "),
            std::string::npos);

  // The loose target says done.
  const ProjectedLevel done = project(level, sphere, {.samples = 4000, .target = 100});
  EXPECT_EQ(done.advice, LevelAdvice::Done);
}

TEST(LevelTest, OneResultForAnyNumberOfThreads) {
  const TriMesh sphere = testing::uv_sphere(1.0, 16, 32);
  PolyMesh level = testing::quad_cube().split_into_quads().split_into_quads();
  for (Vector3& p : level.positions) p = (p - Vector3{0.5, 0.5, 0.5}) * 1.6;
  const LevelSettings settings{.tilt = 20, .samples = 3000};
  ProjectedLevel single;
  {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    single = project(level, sphere, settings);
  }
  const ProjectedLevel all = project(level, sphere, settings);
  EXPECT_EQ(single.positions, all.positions);
  EXPECT_EQ(single.statuses, all.statuses);
  EXPECT_EQ(single.statistics.p99, all.statistics.p99);
}

TEST(LevelTest, OddLevelsNeitherFailNorHang) {
  // A vertex of no face, a face repeating a vertex, creases of weight 0.
  PolyMesh level = lifted_level(0.1);
  level.positions.push_back({1, 1, 1});
  level.positions.push_back({2, 0, 0.5});
  level.faces.push_back({9, 10, 10, 4});
  const std::vector<Crease> creases{{9, 9, 1.0}, {2, 4, 0.0}, {3, 5, -1.0}};
  const ProjectedLevel p = project(level, plane(), {.samples = 500}, creases);
  EXPECT_EQ(p.statuses.size(), 11u);
  EXPECT_EQ(p.positions[10].y, 0.0);

  // A lone vertex with one crease end is held, with none it is not found.
  PolyMesh lone{{{0, 0, 0}, {1, 0, 0}}, {}};
  const std::vector<Crease> one{{0, 1, 1.0}};
  EXPECT_EQ(project(lone, plane(), unmeasured(), one).statuses,
            (Statuses{VertexStatus::Held, VertexStatus::Held}));
  EXPECT_EQ(project(lone, plane(), unmeasured()).statuses,
            (Statuses{VertexStatus::NotFound, VertexStatus::NotFound}));
}

TEST(LevelTest, ReportNumbersArePlainDecimals) {
  ProjectedLevel level;
  level.measured = true;
  level.statistics.p99 = 0.0000001;
  level.statistics.p50 = std::numeric_limits<double>::quiet_NaN();
  level.statistics.p999 = 12;
  level.statistics.long_edges = 3;
  level.statistics.longest_ratio = std::numeric_limits<double>::infinity();
  level.advice = LevelAdvice::Denser;
  level.cage_results = CageResults{
      {1, 2, 3}, {LevelVerdict::Denser, LevelVerdict::AboveTarget, LevelVerdict::WithinTarget}};
  level.seconds = 1.23456;
  EXPECT_EQ(write_level_report(level),
            "vertices = 0\nmoved = 0\non_line = 0\nreached = 0\nnot_found = 0\nput_back = 0\n"
            "held = 0\nmissing_p99 = 0.0000001\nmissing_p50 = NaN\nmissing_p999 = 12\n"
            "stretched = 3\nlongest_over_median = inf\nadvice = denser\ndenser_faces = 1\n"
            "above_target_faces = 2\nseconds = 1.235\n");
}

TEST(LevelTest, ACatmullClarkLevelOfSpotOntoSpot) {
  // Spot's triangles split into quads are the cage; one Catmull–Clark step of it, which
  // shrinks away from the surface, is the level.
  const TriMesh spot = testing::load_mesh("spot.obj");
  const PolyMesh cage = testing::as_poly_mesh(spot).split_into_quads();
  const testing::SubdividedLevel sub = testing::catmull_clark(cage);
  CageFaces faces;
  faces.cage_face_of = sub.parent;
  faces.cage_face_count = cage.face_count();
  const ProjectedLevel p = project(sub.level, spot, {.samples = 20000}, {}, faces);
  std::cout << write_level_report(p);
  std::uint64_t moved = 0;
  for (const VertexStatus s : p.statuses) moved += s == VertexStatus::Moved ? 1 : 0;
  EXPECT_GT(moved, p.statuses.size() * 99 / 100);
  EXPECT_LT(p.statistics.p99, 0.2);
  ASSERT_TRUE(p.cage_results);
  EXPECT_EQ(p.cage_results->missing.size(), cage.face_count());
}

}  // namespace
}  // namespace tessivar
