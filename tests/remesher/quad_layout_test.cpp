#include "src/remesher/quad_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/remesher/stage_ops.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

using testing::ListRecorder;

// A runner that hands back `result` and keeps what it was given.
struct Echo {
  PieceResult result;
  std::vector<TriMesh> meshes;
  std::vector<std::vector<double>> weights;
  std::vector<std::size_t> segments;

  PieceRunner runner() {
    return [this](const QuadLayoutMethod&, const TriMesh& mesh, const PieceGuides& guides,
                  const RemeshSettings&, std::uint64_t, Recorder&) -> Result<PieceResult> {
      meshes.push_back(mesh);
      weights.emplace_back();
      if (guides.painted_weights) {
        weights.back().assign(guides.painted_weights->begin(), guides.painted_weights->end());
      }
      segments.push_back(guides.hard_edge_segments.size());
      return result;
    };
  }
};

PieceResult as_faces(const TriMesh& mesh, double reference_length) {
  PieceResult out;
  out.mesh.positions = mesh.positions;
  for (const Triangle& t : mesh.triangles) out.mesh.faces.push_back({t[0], t[1], t[2]});
  out.totals.reference_length = reference_length;
  return out;
}

TEST(QuadLayoutRunTest, ChecksWeightsBeforeGroups) {
  const TriMesh cube = testing::cube();
  const struct {
    std::size_t weights, groups;
    std::string message;
  } cases[] = {
      {7, 11, "invalid parameters: 7 weights painted for 8 vertices"},
      {8, 11, "invalid parameters: 11 groups for 12 triangles"},
  };
  for (const auto& c : cases) {
    RemeshGuides guides;
    guides.painted_weights = std::vector<double>(c.weights, 1.0);
    guides.triangle_groups = std::vector<std::uint32_t>(c.groups, 0);
    Echo echo;
    echo.result = as_faces(cube, 0.1);
    ListRecorder recorder;
    const auto result = run_quad_layout(QuadLayoutMethod{}, cube, guides, default_settings(),
                                        recorder, echo.runner());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_TRUE(echo.meshes.empty());
  }
  Echo echo;
  echo.result = as_faces(cube, 0.1);
  ListRecorder recorder;
  EXPECT_EQ(run_quad_layout(QuadLayoutMethod{}, TriMesh{}, {}, default_settings(), recorder,
                            echo.runner())
                .error()
                .message(),
            "invalid mesh: mesh has no triangles");
}

TEST(QuadLayoutRunTest, PolesAnswerRequestsOnTheCallersTriangles) {
  // A collapsed triangle first: the repair drops it, so every later triangle moves down one.
  TriMesh input = testing::cube();
  input.triangles.insert(input.triangles.begin(), Triangle{0, 0, 1});
  const std::vector<double> weights = {0, 1, 2, 3, 4, 5, 6, 7};
  const double length = 0.1;
  const TriMesh repaired = input.repair()->mesh.mesh;
  Echo echo;
  echo.result = as_faces(repaired, length);
  const ResultValences valences = result_valences(echo.result.mesh);
  // A vertex of some valence other than 4, and requests about it: one of another valence
  // nearer, two of its valence at 1.5 lengths (the earlier wins), one beyond reach.
  std::uint32_t v = 0;
  while (valences.edge_counts[v] == 4) ++v;
  const std::uint8_t valence = valences.edge_counts[v];
  const Vector3 at = repaired.positions[v];
  RemeshGuides guides;
  guides.painted_weights = weights;
  guides.poles = {{at + Vector3{0.01, 0, 0}, static_cast<std::uint8_t>(valence == 3 ? 5 : 3)},
                  {at + Vector3{0, 0, 3.0 * length}, valence},
                  {at + Vector3{0, 0.15, 0}, valence},
                  {at + Vector3{0.15, 0, 0}, valence}};
  ListRecorder recorder;
  const auto result = run_quad_layout(QuadLayoutMethod{}, input, guides, default_settings(),
                                      recorder, echo.runner());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_EQ(echo.meshes.size(), 1u);
  EXPECT_EQ(echo.meshes[0].triangle_count(), 12u);
  ASSERT_EQ(echo.weights[0].size(), repaired.vertex_count());
  for (std::size_t i = 0; i < repaired.vertex_count(); ++i) {
    EXPECT_EQ(echo.weights[0][i], weights[input.repair()->mesh.source_vertices[i]]);
  }
  std::size_t irregular = 0;
  for (std::size_t k = 0; k < valences.edge_counts.size(); ++k) {
    irregular += valences.edge_counts[k] != 4;
  }
  ASSERT_EQ(result->totals.poles.size(), irregular);
  for (const ResultPole& pole : result->totals.poles) {
    ASSERT_GE(pole.triangle, 1u);  // never the dropped triangle
    const Triangle& t = input.triangles[pole.triangle];
    const Vector3 back = input.positions[t[0]] * pole.barycentric[0] +
                         input.positions[t[1]] * pole.barycentric[1] +
                         input.positions[t[2]] * pole.barycentric[2];
    EXPECT_LT(norm(back - pole.position), 1e-12);
  }
  std::size_t k = 0;  // the place of v's pole among the irregular vertices
  for (std::uint32_t u = 0; u < v; ++u) k += valences.edge_counts[u] != 4;
  const ResultPole& matched = result->totals.poles[k];
  EXPECT_EQ(matched.valence, valence);
  EXPECT_EQ(matched.request, std::optional<std::uint32_t>(2));
}

TEST(QuadLayoutRunTest, FacesTakeTheGroupUnderThem) {
  const TriMesh cube = testing::cube();
  // The top side's two triangles in two groups, every other triangle in group 0.
  std::vector<std::uint32_t> groups(cube.triangle_count(), 0);
  std::vector<std::uint32_t> top;
  for (std::uint32_t t = 0; t < cube.triangle_count(); ++t) {
    const Triangle& tri = cube.triangles[t];
    if (cube.positions[tri[0]].z == 1.0 && cube.positions[tri[1]].z == 1.0 &&
        cube.positions[tri[2]].z == 1.0) {
      top.push_back(t);
    }
  }
  ASSERT_EQ(top.size(), 2u);
  groups[top[0]] = 1;
  groups[top[1]] = 2;
  RemeshGuides guides;
  guides.triangle_groups = groups;
  // The result: the cube's six sides as quads.
  Echo echo;
  echo.result.mesh = box_mesh(cube);
  echo.result.totals.reference_length = 0.5;
  ListRecorder recorder;
  const auto result = run_quad_layout(QuadLayoutMethod{}, cube, guides, default_settings(),
                                      recorder, echo.runner());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The group borders round the top and across it are guide segments.
  EXPECT_EQ(echo.segments, (std::vector<std::size_t>{5}));
  ASSERT_EQ(result->totals.face_groups.size(), 6u);
  EXPECT_EQ(result->totals.faces_across_groups, 1u);
  for (std::size_t f = 0; f < 6; ++f) {
    const bool is_top = echo.result.mesh.positions[echo.result.mesh.faces[f][0]].z == 1.0 &&
                        echo.result.mesh.positions[echo.result.mesh.faces[f][2]].z == 1.0;
    if (is_top) {
      EXPECT_NE(result->totals.face_groups[f], 0u);
    } else {
      EXPECT_EQ(result->totals.face_groups[f], 0u);
    }
  }
  // Without groups there is no list.
  Echo plain;
  plain.result = echo.result;
  const auto ungrouped =
      run_quad_layout(QuadLayoutMethod{}, cube, {}, default_settings(), recorder, plain.runner());
  ASSERT_TRUE(ungrouped.has_value());
  EXPECT_TRUE(ungrouped->totals.face_groups.empty());
  EXPECT_EQ(ungrouped->totals.faces_across_groups, 0u);
}

// A layout too coarse for the surface comes out with no face: the refusal names the first count
// tried after it that meshes; when none does, the failure stands; a spike is told its measure.
TEST(QuadLayoutRunTest, TooFewQuadsAreRefusedWithACountThatMeshes) {
  TriMesh triangle;
  triangle.positions = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
  triangle.triangles = {{0, 1, 2}};
  std::vector<std::uint64_t> asked;
  const PieceRunner runner = [&](const QuadLayoutMethod&, const TriMesh& mesh, const PieceGuides&,
                                 const RemeshSettings& run, std::uint64_t,
                                 Recorder&) -> Result<PieceResult> {
    const std::uint64_t quads = std::get<QuadCountTarget>(run.size_target).quads;
    asked.push_back(quads);
    if (quads < 7) return std::unexpected(Error::numerical_failure("came out with no face"));
    return as_faces(mesh, 1.0);
  };
  RemeshSettings settings = default_settings();
  settings.size_target = QuadCountTarget{2};
  ListRecorder recorder(true);
  const auto result = run_quad_layout(QuadLayoutMethod{}, triangle, {}, settings, recorder, runner);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "invalid parameters: came out with no face at 2 quads: quads of 5 are too large for "
            "the surface; 8 quads mesh it");
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{2, 4, 8}));

  settings.size_target = QuadCountTarget{1};
  asked.clear();
  const PieceRunner never = [&](const QuadLayoutMethod&, const TriMesh&, const PieceGuides&,
                                const RemeshSettings& run, std::uint64_t,
                                Recorder&) -> Result<PieceResult> {
    asked.push_back(std::get<QuadCountTarget>(run.size_target).quads);
    return std::unexpected(Error::numerical_failure("came out with no face"));
  };
  const auto lost = run_quad_layout(QuadLayoutMethod{}, triangle, {}, settings, recorder, never);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().message(), "numerical failure: came out with no face");
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{1, 2, 4, 16, 64}));

  // A spike a quarter of which fewer than four quads go round is refused by that measure after
  // the one run: runs at more quads would each grow a work mesh round it for a minute.
  settings.size_target = QuadCountTarget{300};
  asked.clear();
  const auto spike = run_quad_layout(QuadLayoutMethod{}, testing::pulled_octahedron(100.0), {},
                                     settings, recorder, never);
  ASSERT_FALSE(spike.has_value());
  EXPECT_EQ(spike.error().message(),
            "invalid parameters: came out with no face at 300 quads: a quarter of the surface is "
            "2.91 round or thinner: fewer than 4 quads of 0.977 go round it; 4 round take quads "
            "of 0.727 or less");
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{300}));
}

// The solver's words name no part of the input: a layout that cannot be made adds the wall
// thinner than the quads (the entry then names a method that meshes it, where one does).
TEST(QuadLayoutRunTest, ALayoutThatCannotBeMadeNamesAWallThinnerThanTheQuads) {
  const std::string solver =
      "conditions cannot all be met (mismatch stuck at 0.000 after 15 iterations)";
  const PieceRunner fails = [&](const QuadLayoutMethod&, const TriMesh&, const PieceGuides&,
                                const RemeshSettings&, std::uint64_t,
                                Recorder&) -> Result<PieceResult> {
    return std::unexpected(Error::numerical_failure(solver));
  };
  RemeshSettings settings = default_settings();
  settings.size_target = QuadCountTarget{100};
  const struct {
    const char* name;
    TriMesh mesh;
    std::string words;
  } cases[] = {
      {"a slab 0.01 thick", testing::box({1.0, 1.0, 0.01}, 0.25),
       "; its wall is 0.01 thick where half of it is as thin (quads of 0.143)"},
      {"a cube", testing::cube(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListRecorder recorder;
    const auto result = run_quad_layout(QuadLayoutMethod{}, c.mesh, {}, settings, recorder, fails);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Error::NumericalFailure);
    EXPECT_EQ(result.error().message(), "numerical failure: " + solver + c.words);
  }
}

}  // namespace
}  // namespace tessivar
