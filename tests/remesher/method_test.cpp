#include "src/remesher/method.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "src/method_kind.h"
#include "src/recorder.h"
#include "src/remesh.h"
#include "src/geometry.h"
#include "src/judgement.h"
#include "src/remesher/result_checks.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/hard_shapes.h"
#include "tests/support/mesh_edits.h"
#include "tests/support/meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

TEST(MethodTableTest, MakesEachKindWithItsDefaults) {
  for (const MethodKind kind : {MethodKind::InstantMeshes, MethodKind::IntegerGrid,
                                MethodKind::QuadLayout, MethodKind::Triangles}) {
    EXPECT_EQ(make_method(kind)->id(), kind);
  }
  const auto quad = make_method(MethodKind::QuadLayout);
  const auto& q = dynamic_cast<const QuadLayoutMethod&>(*quad);
  EXPECT_EQ(q.work_triangles_per_quad, 10.0);
  EXPECT_EQ(q.least_work_triangles, 20000u);
  EXPECT_EQ(q.most_work_triangles, 120000u);
  EXPECT_EQ(q.quantization_tolerance, 0.02);
  EXPECT_EQ(q.relaxation_rounds, 60u);
  EXPECT_EQ(q.relaxation_factors, (std::array<double, 4>{0.5, 0.25, 0.6, 0.3}));
  EXPECT_EQ(q.release_distance, 0.0);
  const auto tri = make_method(MethodKind::Triangles);
  const auto& t = dynamic_cast<const TrianglesMethod&>(*tri);
  EXPECT_EQ(t.least_triangles, 100u);
  EXPECT_EQ(t.most_triangles, 2000000u);
  EXPECT_EQ(t.growth_limit, 3.0);
}

TEST(MethodTableTest, RunsCheckTheirInputFirst) {
  const TriMesh mesh = testing::tetrahedron();
  RemeshSettings settings = default_settings();
  for (const MethodKind kind : {MethodKind::QuadLayout, MethodKind::Triangles}) {
    EXPECT_EQ(make_method(kind)->run_plain(TriMesh{}, settings).error().message(),
              "invalid mesh: mesh has no triangles");
  }
  // Four vertices at one point: every method names what is missing the same way.
  const TriMesh collapsed{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}, {0, 2, 3}}};
  for (const MethodKind kind : {MethodKind::InstantMeshes, MethodKind::IntegerGrid,
                                MethodKind::QuadLayout, MethodKind::Triangles}) {
    EXPECT_EQ(make_method(kind)->run_plain(collapsed, settings).error().message(),
              "invalid mesh: mesh has no non-degenerate triangle")
        << static_cast<int>(kind);
  }
  settings.alignment = -1.0;
  for (const MethodKind kind : {MethodKind::QuadLayout, MethodKind::Triangles}) {
    EXPECT_EQ(make_method(kind)->run_plain(mesh, settings).error().kind(),
              Error::InvalidParameters);
  }
}

// Wires and spikes far thinner than the quads asked: both quad-grid methods refuse them at once,
// with the reason, instead of working for minutes toward no face.
TEST(MethodTableTest, ThinPartsAreRefusedBeforeAnyStage) {
  struct Row {
    const char* name;
    TriMesh mesh;
    std::uint64_t quads;
  };
  const std::vector<Row> rows{
      {"pipe", testing::tube(0.05, 100.0, 32, 1, true), 1000},
      {"rod", testing::box({150.0, 0.01, 0.01}, 1000.0), 1000},
      {"needle", testing::pulled_octahedron(10000.0), 100},
      {"needle to 1e30", testing::pulled_octahedron(1e30), 100},
      {"open tube", testing::tube(0.01, 10.0, 16, 1, false), 500},
  };
  for (const MethodKind kind : {MethodKind::QuadLayout, MethodKind::IntegerGrid}) {
    for (const Row& row : rows) {
      RemeshSettings settings = default_settings();
      settings.size_target = QuadCountTarget{row.quads};
      const auto result = make_method(kind)->run_plain(row.mesh, settings);
      ASSERT_FALSE(result.has_value()) << row.name;
      EXPECT_TRUE(
          result.error().message().starts_with("invalid parameters: the surface is thin all along"))
          << row.name << ": " << result.error().message();
    }
  }
}

// A refusal names a method only where that method meshes the input, and promises no count:
// each refusal below is followed at the count asked, and the method it names keeps the input
// whole. A wire far thinner than any raise of a triangles run is kept by its few long triangles
// along its flat sides, and its refusal names that method too.
TEST(MethodTableTest, TheMethodARefusalNamesMeshesIt) {
  const TriMesh pipe = testing::tube(0.05, 10.0, 32, 1, true);
  TriMesh pipes = pipe;
  for (int k = 1; k < 4; ++k) pipes = testing::joined(pipes, pipe, {0.0, 2.0 * k, 0.0});
  const struct {
    const char* name;
    TriMesh mesh;
    MethodKind kind;
    std::uint64_t quads;
    const char* named;  // the method the refusal names, or none
  } rows[] = {
      {"pipe, default", pipe, MethodKind::QuadLayout, 25, "triangles"},
      {"pipe, integer-grid", pipe, MethodKind::IntegerGrid, 25, "triangles"},
      {"four pipes, default", pipes, MethodKind::QuadLayout, 100, "triangles"},
      {"plate 40 × 2 × 0.002, integer-grid", testing::box({40, 2, 0.002}, 100),
       MethodKind::IntegerGrid, 200, "triangles"},
      {"wire 150 × 0.01 × 0.01, default", testing::box({150, 0.01, 0.01}, 1000),
       MethodKind::QuadLayout, 1000, "triangles"},
  };
  const MethodMaker small = [](MethodKind kind) {
    std::unique_ptr<Method> method = make_method(kind);
    if (auto* grid = dynamic_cast<IntegerGridMethod*>(method.get())) {
      grid->least_work_triangles = 3000;
    }
    return method;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RemeshSettings settings = default_settings();
    settings.method = row.kind;
    settings.size_target = QuadCountTarget{row.quads};
    SilentRecorder recorder;
    const auto refused = remesh(settings, row.mesh, RemeshGuides{}, recorder, small);
    ASSERT_FALSE(refused.has_value());
    const std::string message = refused.error().message();
    EXPECT_EQ(message.find("quads or more"), std::string::npos) << message;
    const std::size_t at = message.find("method=");
    if (row.named == nullptr) {
      EXPECT_EQ(at, std::string::npos) << message;
      continue;
    }
    const std::string advice = fmt::format("method={} meshes it", row.named);
    ASSERT_EQ(message.find(advice), at) << message;
    EXPECT_EQ(message.find("method=", at + 1), std::string::npos) << message;
    const Result<MethodKind> named = parse_method(row.named);
    ASSERT_TRUE(named.has_value());
    settings.method = *named;
    const auto followed = remesh(settings, row.mesh, RemeshGuides{}, recorder, small);
    ASSERT_TRUE(followed.has_value()) << followed.error().message();
    const PieceVerdict kept = judge_piece(row.mesh, followed->mesh).verdict;
    EXPECT_GE(kept.kept, 0.9);
    EXPECT_LE(kept.turned, 0.02);
    ASSERT_TRUE(kept.volume.has_value());
    EXPECT_GE(*kept.volume, 0.8);
    EXPECT_LE(*kept.volume, 1.25);
  }
}

// A piece of a many-piece mesh still thin at its share fails at once; the others are meshed.
TEST(MethodTableTest, AThinPieceFailsAloneAtOnce) {
  const std::array<Vector3, 1> one{{{10, 10, 10}}};
  const TriMesh mesh = testing::joined(testing::boxes_in_a_row(one, 0, 2.0),
                                       testing::tube(0.05, 100.0, 32, 1, true), {20, 0, 0});
  RemeshSettings settings = default_settings();
  settings.size_target = QuadCountTarget{200};
  const auto result = make_method(MethodKind::QuadLayout)->run_plain(mesh, settings);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->totals.pieces, 2u);
  EXPECT_EQ(result->totals.pieces_failed, 1u);
  EXPECT_GT(result->mesh.face_count(), 50u);
}

// The area of the faces that face +z and of those that face -z, each face by its Newell normal.
std::array<double, 2> area_facing_up_and_down(const PolyMesh& mesh) {
  std::array<double, 2> area{0.0, 0.0};
  for (const auto& face : mesh.faces) {
    double z = 0.0;
    for (std::size_t k = 0; k < face.size(); ++k) {
      const Vector3 a = mesh.positions[face[k]], b = mesh.positions[face[(k + 1) % face.size()]];
      z += 0.5 * (a.x * b.y - b.x * a.y);
    }
    area[z > 0.0 ? 0 : 1] += std::abs(z);
  }
  return area;
}

// A closed sheet of no thickness, its two sides back to back on one set of vertices: every
// method meshes each side with faces that face its way, instead of failing on the surface
// turned onto itself along the sides' shared edges.
TEST(MethodTableTest, ASheetOfNoThicknessIsMeshedOnEachSide) {
  const MethodMaker small = [](MethodKind kind) {
    std::unique_ptr<Method> method = make_method(kind);
    if (auto* grid = dynamic_cast<IntegerGridMethod*>(method.get())) {
      grid->least_work_triangles = 3000;
    }
    if (auto* layout = dynamic_cast<QuadLayoutMethod*>(method.get())) {
      layout->least_work_triangles = 3000;
    }
    return method;
  };
  const struct {
    const char* name;
    TriMesh mesh;
  } sheets[] = {
      {"2 triangles a side", testing::two_sided_sheet(20, 2, 1, 1)},
      {"8 triangles a side", testing::two_sided_sheet(20, 2, 4, 1)},
  };
  for (const MethodKind kind : {MethodKind::InstantMeshes, MethodKind::IntegerGrid,
                                MethodKind::QuadLayout, MethodKind::Triangles}) {
    for (const auto& sheet : sheets) {
      RemeshSettings settings = default_settings();
      settings.method = kind;
      settings.size_target = QuadCountTarget{100};
      SilentRecorder recorder;
      const auto result = remesh(settings, sheet.mesh, RemeshGuides{}, recorder, small);
      const std::string name =
          std::string(sheet.name) + ", method " + std::to_string(static_cast<int>(kind));
      ASSERT_TRUE(result.has_value()) << name << ": " << result.error().message();
      for (const double side : area_facing_up_and_down(result->mesh)) {
        EXPECT_GT(side, 0.85 * 40.0) << name;
        EXPECT_LT(side, 1.01 * 40.0) << name;
      }
    }
  }
}

// A one-sided surface has no side for quads to face: the default and integer-grid methods name
// that fault of the input and what the surface is, not their work mesh's edges, and advise only
// the method that meshes it. Instant-meshes meshes it where its quads do not fold (a long
// narrow band), else refuses naming the fold.
TEST(MethodTableTest, AOneSidedSurfaceIsNamedWithTheMethodThatMeshesIt) {
  const struct {
    const char* name;
    TriMesh mesh;
    std::uint64_t quads;
    const char* named;
  } surfaces[] = {
      {"Moebius band", testing::twisted_band(64, 1, 1), 1000, "(a Moebius band)"},
      {"Klein bottle", testing::klein_bottle(16), 300, "(a Klein bottle)"},
      // Its neck is thin at this count: the triangles method makes it finer.
      {"Klein bottle thin at the count", testing::klein_bottle(32), 300, "(a Klein bottle)"},
      {"narrow band of three half-twists", testing::moebius_band(5.0, 0.2, 160, 2, 3), 300,
       nullptr},
  };
  const MethodMaker small = [](MethodKind kind) {
    std::unique_ptr<Method> method = make_method(kind);
    if (auto* layout = dynamic_cast<QuadLayoutMethod*>(method.get())) {
      layout->least_work_triangles = 3000;
    }
    return method;
  };
  for (const MethodKind kind : {MethodKind::InstantMeshes, MethodKind::IntegerGrid,
                                MethodKind::QuadLayout, MethodKind::Triangles}) {
    for (const auto& surface : surfaces) {
      RemeshSettings settings = default_settings();
      settings.method = kind;
      settings.size_target = QuadCountTarget{surface.quads};
      SilentRecorder recorder;
      const auto result = remesh(settings, surface.mesh, RemeshGuides{}, recorder, small);
      const std::string name =
          std::string(surface.name) + ", method " + std::to_string(static_cast<int>(kind));
      const bool lattice = kind == MethodKind::InstantMeshes;
      if (kind == MethodKind::Triangles || (lattice && surface.named == nullptr)) {
        ASSERT_TRUE(result.has_value()) << name << ": " << result.error().message();
        EXPECT_GT(result->mesh.face_count(), surface.quads / 2) << name;
        const PieceVerdict kept = judge_piece(surface.mesh, result->mesh).verdict;
        EXPECT_TRUE(kept.one_sided) << name;
        EXPECT_FALSE(kept.folds()) << name;
        EXPECT_GT(kept.kept, 0.75) << name;
        continue;
      }
      if (surface.named == nullptr) continue;
      ASSERT_FALSE(result.has_value()) << name;
      const std::string message = result.error().message();
      EXPECT_TRUE(message.ends_with("; method=triangles meshes it")) << name << ": " << message;
      if (lattice) {
        EXPECT_NE(message.find(" of theirs folded"), std::string::npos) << name << ": " << message;
        continue;
      }
      EXPECT_EQ(message, std::string("invalid mesh: the surface is one-sided: a loop of its "
                                     "triangles comes back turned over ") +
                             surface.named +
                             ", so they cannot be turned to agree; method=triangles meshes it")
          << name;
    }
  }
}

TEST(WorkMeshBudgetTest, ClampsAndGuardsItsBounds) {
  const WorkMeshBudget budget;
  EXPECT_EQ(budget.triangles_for(100), 20000u);
  EXPECT_EQ(budget.triangles_for(5000), 50000u);
  EXPECT_EQ(budget.triangles_for(1e9), 120000u);
  EXPECT_EQ(budget.triangles_for(0.0), 20000u);
  EXPECT_EQ(budget.triangles_for(std::nan("")), 20000u);
  EXPECT_EQ(budget.triangles_for(-5.0), 20000u);
  EXPECT_EQ(budget.triangles_for(std::numeric_limits<double>::infinity()), 120000u);
  const WorkMeshBudget broken{10.0, 7, 5};
  try {
    broken.triangles_for(1);
    FAIL() << "no invariant broken";
  } catch (const InvariantBroken& e) {
    EXPECT_STREQ(e.what(), "min > max. min = 7, max = 5");
  }
}

}  // namespace
}  // namespace tessivar
