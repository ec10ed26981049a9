#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "src/geometry.h"
#include "src/remesh.h"
#include "src/judgement.h"
#include "tests/support/cad_meshes.h"
#include "tests/support/mesh_edits.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

// Keeps the notes and the item keys.
class ListRecorder final : public Recorder {
 public:
  bool wants() const override { return true; }
  void record(std::string_view key, const RecordItem&) override { keys.emplace_back(key); }
  Result<void> note(std::string_view text) override {
    notes.emplace_back(text);
    return {};
  }
  std::vector<std::string> notes;
  std::vector<std::string> keys;
};

std::vector<std::string> labels(const StageTimes& times) {
  std::vector<std::string> out;
  for (const StageTime& t : times.entries) out.emplace_back(t.label);
  return out;
}

RemeshSettings triangles(std::uint64_t count) {
  RemeshSettings s = default_settings();
  s.method = MethodKind::Triangles;
  s.size_target = QuadCountTarget{count};
  return s;
}

TEST(TrianglesMethodTest, UniformRunPreprocessesOnce) {
  RemeshSettings settings = triangles(1500);
  settings.adaptivity = 0.0;
  settings.quads_around = 0.0;
  const TriMesh mesh = testing::load_mesh("fandisk.obj");
  ListRecorder recorder;
  const auto result = remesh(settings, mesh, RemeshGuides{}, recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(recorder.notes, (std::vector<std::string>{"preprocessing"}));
  EXPECT_EQ(labels(result->totals.stage_times),
            (std::vector<std::string>{"preprocess", "intersections"}));
  const PolyMeshStatistics& s = result->totals.statistics;
  EXPECT_EQ(s.faces, s.triangles);
  EXPECT_NEAR(static_cast<double>(s.faces), 1500.0, 300.0);
  EXPECT_EQ(s.border_edges, 0u);
  EXPECT_EQ(s.non_manifold_edges, 0u);
  // fandisk's feature lines come out as hard edges, and its sharpest ones as creases.
  EXPECT_GT(result->totals.hard_edges.size(), 100u);
  EXPECT_FALSE(result->totals.creases.empty());
  EXPECT_TRUE(result->totals.face_groups.empty());
  EXPECT_NE(std::find(recorder.keys.begin(), recorder.keys.end(), "result/triangles"),
            recorder.keys.end());
  EXPECT_NE(std::find(recorder.keys.begin(), recorder.keys.end(), "work/surface"),
            recorder.keys.end());
}

TEST(TrianglesMethodTest, GradedRunSizesAndCarriesGroups) {
  const TriMesh mesh = testing::load_mesh("spot.obj");
  RemeshGuides guides;
  guides.triangle_groups = std::vector<std::uint32_t>(mesh.triangle_count());
  for (std::size_t t = 0; t < mesh.triangle_count(); ++t) {
    (*guides.triangle_groups)[t] = mesh.positions[mesh.triangles[t][0]].x > 0 ? 1 : 2;
  }
  ListRecorder recorder;
  const auto result = remesh(triangles(2000), mesh, guides, recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(recorder.notes, (std::vector<std::string>{"preprocessing", "sizing"}));
  EXPECT_EQ(labels(result->totals.stage_times),
            (std::vector<std::string>{"sizing", "preprocess", "intersections"}));
  const auto& groups = result->totals.face_groups;
  ASSERT_EQ(groups.size(), result->mesh.face_count());
  EXPECT_NE(std::count(groups.begin(), groups.end(), 1u), 0);
  EXPECT_NE(std::count(groups.begin(), groups.end(), 2u), 0);
  EXPECT_EQ(std::count(groups.begin(), groups.end(), 0u), 0);
  EXPECT_NEAR(static_cast<double>(result->mesh.face_count()), 2000.0, 2000.0 * 0.25);
}

TEST(TrianglesMethodTest, RefusalsComeBackUnchanged) {
  ListRecorder recorder;
  EXPECT_EQ(
      remesh(triangles(0), testing::tetrahedron(), RemeshGuides{}, recorder).error().message(),
      "invalid parameters: target count is zero");
  EXPECT_EQ(remesh(triangles(100), TriMesh{}, RemeshGuides{}, recorder).error().message(),
            "invalid mesh: mesh has no triangles");
}

// A closed sheet of no thickness: its rim, where the surface folds back onto itself, is held,
// so both sides come back whole instead of shrinking from the rim.
TEST(TrianglesMethodTest, AClosedSheetKeepsBothSidesWhole) {
  const TriMesh square = testing::closed_square({0, 0, 0}, 1);
  for (const std::uint64_t count : {300u, 1000u}) {
    ListRecorder recorder;
    const Result<PieceResult> result = remesh(triangles(count), square, RemeshGuides{}, recorder);
    ASSERT_TRUE(result.has_value()) << count << ": " << result.error().message();
    EXPECT_NEAR(surface_area(result->mesh.triangulate()), 2.0, 1e-9) << count;
    const PolyMeshStatistics& s = result->totals.statistics;
    EXPECT_EQ(s.border_edges, 0u) << count;
    EXPECT_EQ(s.non_manifold_edges, 0u) << count;
  }
}

// The volume a closed surface encloses, from its faces fanned into triangles.
double enclosed_volume(const TriMesh& mesh) {
  double six = 0.0;
  for (const Triangle& t : mesh.triangles) {
    six += dot(mesh.positions[t[0]], cross(mesh.positions[t[1]], mesh.positions[t[2]]));
  }
  return six / 6.0;
}

// Many thin parts at a count that gives each only a few triangles: evened out at that length
// they flatten (a third of their area kept, a tenth turned); each is made again finer instead.
TriMesh cans_side_by_side(int count) {
  TriMesh cans;
  for (int i = 0; i < count; ++i) {
    const TriMesh can = testing::faceted_tower(2.0 * i, 0.0, 0.5, 8.0, 16);
    const auto offset = static_cast<std::uint32_t>(cans.vertex_count());
    cans.positions.insert(cans.positions.end(), can.positions.begin(), can.positions.end());
    for (const Triangle& t : can.triangles) {
      cans.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    }
  }
  return cans;
}

TEST(TrianglesMethodTest, ThinPartsOfAnAssemblyAreKeptWhole) {
  const TriMesh cans = cans_side_by_side(8);
  struct Case {
    const char* name;
    TriMesh mesh;
    std::uint64_t count;
  };
  const Case cases[] = {{"eight cans side by side", cans, 120},
                        {"a city of blocks and towers", testing::faceted_city(), 300}};
  for (const Case& c : cases) {
    ListRecorder recorder;
    const Result<PieceResult> result = remesh(triangles(c.count), c.mesh, RemeshGuides{}, recorder);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    const std::vector<MappedMesh> pieces = c.mesh.split_into_pieces();
    const std::vector<double> shares = kept_shares(pieces, result->mesh);
    for (std::size_t p = 0; p < pieces.size(); ++p) EXPECT_GE(shares[p], 0.9) << c.name << " " << p;
    const TriMesh made = result->mesh.triangulate();
    EXPECT_GE(enclosed_volume(made), 0.8 * enclosed_volume(c.mesh)) << c.name;
    EXPECT_GT(result->totals.thin_pieces, 0u) << c.name;
  }
}

// A graded run a little off its count is run again at a corrected count; on a thin rod that
// second run's splits ran on to 14 times the count, folding its faces. The first run stands.
TEST(TrianglesMethodTest, ACorrectionThatRunsAwayIsNotKept) {
  const TriMesh rod = testing::tube(0.01, 10.0, 16, 1, true);
  SilentRecorder recorder;
  const Result<PieceResult> result = remesh(triangles(4000), rod, RemeshGuides{}, recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_LE(result->mesh.face_count(), 3u * 4000u);
  EXPECT_EQ(result->totals.turned_over, 0u);
  EXPECT_GE(kept_shares(rod.split_into_pieces(), result->mesh)[0], 0.9);
}

// A can fifty times longer than round, its wall long facets and its caps fanned from a rim
// vertex, read from a file (coordinates rounded to floats). The splits of its facets once left
// a facet's long side whole while the sides beside it were split again and again, into slivers
// whose corners met on its line; their normals were noise, the smoothing carried vertices round
// to the far side and the result folded (1.36 times the area). Along every axis it is meshed
// near the count, whole and unturned.
TEST(TrianglesMethodTest, ALongCanFannedFromItsRimIsMeshedAlongEveryAxis) {
  const TriMesh can = testing::rim_fanned_can(1.0, 50.0, 16);
  for (int axis = 0; axis < 3; ++axis) {
    TriMesh turned = can;
    for (Vector3& p : turned.positions) {
      const std::array<double, 3> c{p.x, p.y, p.z};
      const auto at = [&](int k) {
        return static_cast<double>(static_cast<float>(c[(k + axis) % 3]));
      };
      p = {at(0), at(1), at(2)};
    }
    SilentRecorder recorder;
    const Result<PieceResult> result = remesh(triangles(1000), turned, RemeshGuides{}, recorder);
    ASSERT_TRUE(result.has_value()) << "axis " << axis << ": " << result.error().message();
    EXPECT_LE(result->mesh.face_count(), 1300u) << "axis " << axis;
    EXPECT_EQ(result->totals.turned_over, 0u) << "axis " << axis;
    EXPECT_GE(kept_shares(turned.split_into_pieces(), result->mesh)[0], 0.95) << "axis " << axis;
  }
}

// A torus of radius 1 round a tube of radius r, 48 × 8 facets, at counts that put triangle sides
// about as long as its way round. Made at the count, each came back flat or folded, reported as
// success: r 0.02 at 300 with 0.46 of its volume; r 0.01 at 200 covered, yet with 0.71 of its
// volume and 2.5 % of the faces' area turned. Each is meshed again finer, whole, or, thinner
// than any count a run may be raised to, refused with the side that keeps it.
TEST(TrianglesMethodTest, AThinPartOnItsOwnIsMeshedFinerOrRefused) {
  const auto torus = [](double r) {
    constexpr int kAround = 48, kRound = 8;
    TriMesh m;
    for (int i = 0; i < kAround; ++i) {
      for (int j = 0; j < kRound; ++j) {
        const double u = 2.0 * 3.141592653589793 * i / kAround;
        const double v = 2.0 * 3.141592653589793 * j / kRound;
        m.positions.push_back({(1.0 + r * std::cos(v)) * std::cos(u),
                               (1.0 + r * std::cos(v)) * std::sin(u), r * std::sin(v)});
      }
    }
    for (int i = 0; i < kAround; ++i) {
      for (int j = 0; j < kRound; ++j) {
        const auto at = [&](int a, int b) {
          return static_cast<std::uint32_t>((a % kAround) * kRound + b % kRound);
        };
        m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
    return m;
  };
  const struct Case {
    double r;
    std::uint64_t quads;
    bool kept;
  } cases[] = {{0.02, 300, true}, {0.01, 200, true}, {0.00002, 300, false}};
  SilentRecorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "r " << c.r << " at " << c.quads);
    const TriMesh thin = torus(c.r);
    const Result<PieceResult> result = remesh(triangles(c.quads), thin, RemeshGuides{}, recorder);
    if (!c.kept) {
      ASSERT_FALSE(result.has_value());
      EXPECT_NE(result.error().message().find(
                    "the mesh would be lost at 300 quads: it is thin all along"),
                std::string::npos)
          << result.error().message();
      // The side that puts six triangles round it, a measure: the run that large is not made.
      EXPECT_TRUE(
          result.error().message().ends_with("; 6 round take triangles of side 0.0000206 "
                                             "or less"))
          << result.error().message();
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->totals.thin_pieces, 1u);
    EXPECT_EQ(result->totals.turned_over, 0u);
    const PieceVerdict measure = judge_piece(thin, result->mesh).verdict;
    EXPECT_GE(measure.kept, 0.9);
    EXPECT_LE(measure.turned, 0.02);
    ASSERT_TRUE(measure.volume.has_value());
    EXPECT_GE(*measure.volume, 0.8);
    EXPECT_LE(*measure.volume, 1.25);
  }
}

// A part too coarse for its shape, not thin all along, was handed back folded: fertility at 300
// quads kept 0.53 of its volume with 12 % of its triangles' area turned. It is meshed finer.
TEST(TrianglesMethodTest, AFoldedRunOfOnePartIsMadeFiner) {
  const TriMesh mesh = testing::load_mesh("fertility.off");
  SilentRecorder recorder;
  const Result<PieceResult> result = remesh(triangles(300), mesh, RemeshGuides{}, recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_GT(result->mesh.face_count(), 600u);
  EXPECT_EQ(result->totals.thin_pieces, 1u);  // made again, once
  const PieceVerdict measure = judge_piece(mesh, result->mesh).verdict;
  EXPECT_LE(measure.turned, 0.02);
  ASSERT_TRUE(measure.volume.has_value());
  EXPECT_GE(*measure.volume, 0.8);
}

// A sphere hollowed by a copy of itself facing in: where the wall is thin beside the triangles,
// the remeshing puts points of one shell onto the other and faces cross the wall (a 3 % wall at
// 300 quads crossed with 30 % of its area turned). The body is made again finer, or refused
// naming the wall and the count tried last. The same in either corner order, and with the
// inner shell written facing out.
TEST(TrianglesMethodTest, AHollowBodyIsMadeFinerOrRefusedWhereItsWallIsCrossed) {
  enum Sides { kAsWritten, kReversed, kInnerOut };
  const auto hollow = [](double wall, Sides sides) {
    TriMesh inner = testing::uv_sphere(1.0 - wall, 16, 32);
    if (sides != kInnerOut)
      for (Triangle& t : inner.triangles) std::swap(t[1], t[2]);
    TriMesh both = testing::joined(testing::uv_sphere(1.0, 16, 32), inner, {0, 0, 0});
    if (sides == kReversed)
      for (Triangle& t : both.triangles) std::swap(t[1], t[2]);
    return both;
  };
  SilentRecorder recorder;
  for (const Sides sides : {kAsWritten, kReversed, kInnerOut}) {
    SCOPED_TRACE(::testing::Message() << "sides " << sides);
    for (const auto& [wall, least] : {std::pair{0.03, 500u}, std::pair{0.01, 1000u}}) {
      const Result<PieceResult> finer =
          remesh(triangles(300), hollow(wall, sides), RemeshGuides{}, recorder);
      ASSERT_TRUE(finer.has_value()) << finer.error().message();
      EXPECT_GT(finer->mesh.face_count(), least);
      // A wall of 1 % still lets a face or two of a shell graze the other.
      EXPECT_LT(50 * finer->totals.crossing_faces, finer->mesh.face_count());
    }
    const Result<PieceResult> lost =
        remesh(triangles(300), hollow(0.001, sides), RemeshGuides{}, recorder);
    ASSERT_FALSE(lost.has_value());
    EXPECT_NE(
        lost.error().message().find("its triangles turn over across its wall, 0.000991 thick"),
        std::string::npos)
        << lost.error().message();
    EXPECT_TRUE(lost.error().message().ends_with("and at quads=4800 they still do"))
        << lost.error().message();
  }
}

// Each piece gets triangles enough to keep it: cans too thin for their share of the count are
// made again alone, finer. Where keeping a piece would take more triangles than a run may be
// raised to (a pin among the parts of a file), it is left out and counted; a run losing most of
// the mesh so is refused.
TEST(TrianglesMethodTest, ThinPartsBeyondTheRaiseAreLeftOut) {
  SilentRecorder recorder;
  const TriMesh cans = cans_side_by_side(8);
  TrianglesMethod method;
  method.least_triangles = 10;
  const Result<PieceResult> raised = method.run(cans, RemeshGuides{}, triangles(60), recorder);
  ASSERT_TRUE(raised.has_value()) << raised.error().message();
  EXPECT_EQ(raised->totals.thin_pieces, 8u);
  const std::vector<double> shares = kept_shares(cans.split_into_pieces(), raised->mesh);
  EXPECT_GE(*std::min_element(shares.begin(), shares.end()), 0.9);

  const TriMesh pin = testing::tube(0.0005, 5.0, 16, 8, true);
  const TriMesh box_and_pin = testing::joined(testing::box({10, 10, 10}, 1.0), pin, {20, 0, 0});
  const Result<PieceResult> without =
      method.run(box_and_pin, RemeshGuides{}, triangles(300), recorder);
  ASSERT_TRUE(without.has_value()) << without.error().message();
  EXPECT_EQ(without->totals.pieces, 2u);
  EXPECT_EQ(without->totals.pieces_failed, 1u);
  const std::vector<double> kept = kept_shares(box_and_pin.split_into_pieces(), without->mesh);
  EXPECT_GE(kept[0], 0.95);
  EXPECT_EQ(kept[1], 0.0);

  method.most_raise = 1.0;
  method.most_raised_triangles = 10;
  const Result<PieceResult> capped = method.run(cans, RemeshGuides{}, triangles(60), recorder);
  ASSERT_FALSE(capped.has_value());
  EXPECT_NE(capped.error().message().find("8 of 8 pieces would be lost at 60 quads, 1 of the "
                                          "mesh's area; the largest: it is thin all along"),
            std::string::npos)
      << capped.error().message();
}

}  // namespace
}  // namespace tessivar
