/*
 * Runs remesh_ngons on the twelve-triangle cube, with an echoing callback in place of the quad
 * remesh, so that each expected value can be worked out by hand. The triangle counts the callback
 * collects show which way a call went: none when flat regions cover the whole cube, 2 when a
 * single side is left over, 12 when the whole input is handed on. The remaining checks follow
 * groups, weights, poles and errors through the cutting out, the callback and the putting back.
 */
#include "src/ngons/road.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tests/support/fields.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// A stand-in for the quad remesh: hands back the mesh's triangles as faces with a pole on the
// last triangle, or a failure, and keeps what it was given.
struct EchoRemesh {
  // One entry for each call, added before the failure check, so that failed calls count too and
  // the size is the number of calls so far.
  std::vector<std::size_t> triangle_counts;
  std::vector<RemeshGuides> guides;
  std::vector<Error> failures;  // the first calls fail with these, in order

  // The returned function holds a pointer to this object, which must therefore outlive it and stay
  // in place. Its lists grow across calls, so each run that is checked starts from a fresh
  // EchoRemesh.
  QuadRemesh function() {
    return [this](const RemeshSettings& s, const TriMesh& mesh,
                  const RemeshGuides& g) -> Result<PieceResult> {
      // The caller asked for n-gons, but the inner remesh has to be asked for quads.
      EXPECT_EQ(s.faces, FaceKind::Quads);
      triangle_counts.push_back(mesh.triangle_count());
      guides.push_back(g);
      // The count of this call is already in the list, so call n reads failures[n - 1]. With one
      // failure listed, call 1 fails and call 2 goes through.
      if (triangle_counts.size() <= failures.size()) {
        return std::unexpected(failures[triangle_counts.size() - 1]);
      }
      PieceResult r;
      r.mesh.positions = mesh.positions;
      for (const Triangle& t : mesh.triangles) r.mesh.faces.push_back({t[0], t[1], t[2]});
      // The triangle index is in the numbering of the mesh handed in: a two-triangle part gives 1,
      // which remesh_ngons has to translate back to the input's numbering.
      r.totals.poles.push_back(ResultPole{std::nullopt,
                                          {1, 0, 0},
                                          mesh.positions[0],
                                          static_cast<std::uint32_t>(mesh.triangle_count() - 1),
                                          5});
      // Faces are made one per triangle in the same order, so the triangle groups serve as face
      // groups unchanged.
      if (g.triangle_groups) r.totals.face_groups = *g.triangle_groups;
      r.totals.statistics = r.mesh.statistics();
      return r;
    };
  }
};

Result<PieceResult> run(const RemeshSettings& settings, const TriMesh& mesh,
                        const RemeshGuides& guides, EchoRemesh& echo,
                        testing::ListRecorder* recorder = nullptr) {
  testing::ListRecorder quiet(false);
  return remesh_ngons(settings, mesh, guides, recorder ? *recorder : quiet, echo.function());
}

RemeshSettings ngons() {
  RemeshSettings s = default_settings();
  s.faces = FaceKind::Ngons;
  return s;
}

TEST(FlatRegionAngle, TakesTheSmallerAngleThatIsSet) {
  RemeshSettings s = default_settings();
  s.crease_angle = std::nullopt;
  s.edge_angle = 30.0;
  EXPECT_EQ(flat_region_angle(s), 30.0);
  s.crease_angle = 20.0;
  EXPECT_EQ(flat_region_angle(s), 20.0);
  // An infinite angle counts as set but is never the smaller one, so 20 still wins; with the
  // crease angle unset as well, infinity itself comes back.
  s.edge_angle = std::numeric_limits<double>::infinity();
  EXPECT_EQ(flat_region_angle(s), 20.0);
  s.crease_angle = std::nullopt;
  EXPECT_EQ(flat_region_angle(s), std::numeric_limits<double>::infinity());
}

TEST(RemeshNgons, TheCubeComesBackFromItsRegionsAlone) {
  EchoRemesh echo;
  testing::ListRecorder recorder(true);
  const auto result = run(ngons(), testing::cube(), {}, echo, &recorder);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(echo.triangle_counts.empty());  // nothing was left to remesh
  EXPECT_EQ(result->mesh.positions.size(), 8u);
  // The two triangles of each side become one four-cornered face, so 12 triangles give 6 quads.
  // The diagonals vanish and the 12 edges of the cube remain as hard edges.
  EXPECT_EQ(result->totals.statistics.quads, 6u);
  EXPECT_EQ(result->totals.hard_edges.size(), 12u);
  ASSERT_EQ(result->totals.creases.size(), 12u);
  for (const Crease& c : result->totals.creases) EXPECT_EQ(c.weight, 1.0);
  EXPECT_EQ(result->totals.merged_faces, 6u);
  EXPECT_TRUE(result->totals.face_groups.empty());
  EXPECT_EQ(recorder.keys, (std::vector<std::string>{"result/ngons"}));
}

TEST(RemeshNgons, AnEmptyStartKeepsTheCallersGroups) {
  EchoRemesh echo;
  RemeshGuides guides;
  // Each side is two consecutive triangles with one shared group, so the twelve entries shrink to
  // one per restored face, in the order of the sides.
  guides.triangle_groups = std::vector<std::uint32_t>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
  const auto result = run(ngons(), testing::cube(), guides, echo);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->totals.face_groups, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(RemeshNgons, TheWholeInputIsRemeshedWithoutAFiniteAngleOrWithGuides) {
  RemeshSettings no_angle = ngons();
  no_angle.crease_angle = std::nullopt;
  no_angle.edge_angle = std::nullopt;
  RemeshSettings axis = ngons();
  axis.symmetry = Axis::X;
  RemeshGuides curve;
  curve.curves.push_back({{{0, 0, 0}, {1, 0, 0}}, 0, 2, 0});  // a chained guide edge
  RemeshGuides pole;
  pole.poles.push_back({{0, 0, 0}, 3});
  RemeshGuides segment;
  segment.hard_edge_segments.push_back({Vector3{0, 0, 0}, Vector3{1, 0, 0}});
  // Each row departs from the plain settings and empty guides in one respect, so a failing name
  // points at the condition that no longer sends all 12 triangles to the callback.
  const struct {
    const char* name;
    RemeshSettings settings;
    RemeshGuides guides;
  } cases[] = {
      {"both angles none", no_angle, {}},      {"symmetry axis", axis, {}},
      {"guide edge", ngons(), curve},          {"pole", ngons(), pole},
      {"hard-edge segment", ngons(), segment},
  };
  for (const auto& c : cases) {
    EchoRemesh echo;
    const auto result = run(c.settings, testing::cube(), c.guides, echo);
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(echo.triangle_counts, std::vector<std::size_t>{12}) << c.name;
    EXPECT_EQ(echo.guides[0].curves, c.guides.curves) << c.name;
    EXPECT_EQ(echo.guides[0].poles, c.guides.poles) << c.name;
    // Twelve triangles in one curved region (no hard creases given back): nothing merges.
    EXPECT_EQ(result->mesh.faces.size(), 12u) << c.name;
    EXPECT_EQ(result->totals.merged_faces, 0u) << c.name;
  }
}

// The cube with its third side (triangles 4 and 5) in mixed groups: only it is remeshed.
RemeshGuides third_side_mixed() {
  RemeshGuides guides;
  guides.triangle_groups = std::vector<std::uint32_t>{1, 1, 2, 2, 3, 9, 4, 4, 5, 5, 6, 6};
  // Each weight equals its vertex index, so the weights that reach the callback tell which
  // vertices were kept.
  guides.painted_weights = std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7};
  return guides;
}

TEST(RemeshNgons, TheSimplifiedInputCarriesGroupsWeightsAndPolesMapBack) {
  EchoRemesh echo;
  const auto result = run(ngons(), testing::cube(), third_side_mixed(), echo);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(echo.triangle_counts, std::vector<std::size_t>{2});
  // Groups are picked by triangle (4 and 5) and weights by vertex: 0, 1, 4, 5 are the corners of
  // the third side, still in input order.
  EXPECT_EQ(*echo.guides[0].triangle_groups, (std::vector<std::uint32_t>{3, 9}));
  EXPECT_EQ(*echo.guides[0].painted_weights, (std::vector<double>{0, 1, 4, 5}));
  // The echo's pole names simplified triangle 1, which is input triangle 5.
  ASSERT_EQ(result->totals.poles.size(), 1u);
  EXPECT_EQ(result->totals.poles[0].triangle, 5u);
  // Five restored sides and the two echoed triangles; the triangles are one flat region
  // without a hard crease between them, but carry different groups: they stay apart.
  EXPECT_EQ(result->mesh.faces.size(), 7u);
  // The remeshed faces come first with groups 3 and 9, then the restored sides in input order,
  // without the third.
  EXPECT_EQ(result->totals.face_groups, (std::vector<std::uint32_t>{3, 9, 1, 2, 4, 5, 6}));
  EXPECT_EQ(result->totals.merged_faces, 5u);
}

TEST(RemeshNgons, AStopEndsTheCallOtherFailuresFallBack) {
  EchoRemesh stopped;
  stopped.failures = {Error::stopped()};
  const auto stop = run(ngons(), testing::cube(), third_side_mixed(), stopped);
  ASSERT_FALSE(stop.has_value());
  EXPECT_EQ(stop.error().kind(), Error::Stopped);
  // A single call: a stop must not set off the second attempt on the whole input.
  EXPECT_EQ(stopped.triangle_counts, std::vector<std::size_t>{2});

  EchoRemesh failed;
  failed.failures = {Error::numerical_failure("no")};
  const auto fallback = run(ngons(), testing::cube(), third_side_mixed(), failed);
  ASSERT_TRUE(fallback.has_value());
  // The part of 2 triangles fails, then all 12 are tried. That result has no restored sides, hence
  // no merged faces.
  EXPECT_EQ(failed.triangle_counts, (std::vector<std::size_t>{2, 12}));
  EXPECT_EQ(fallback->totals.merged_faces, 0u);

  EchoRemesh both;
  both.failures = {Error::numerical_failure("first"), Error::invalid_mesh("second")};
  const auto error = run(ngons(), testing::cube(), third_side_mixed(), both);
  ASSERT_FALSE(error.has_value());
  // When both attempts fail, the error of the whole input is reported and the first one is
  // dropped.
  EXPECT_EQ(error.error().message(), "invalid mesh: second");
}

TEST(RemeshNgons, AFailedRestoreRemeshesTheWholeInput) {
  // The simplified input's stand-in is moved away, so no corner finds a border vertex.
  EchoRemesh echo;
  const QuadRemesh inner = echo.function();
  const QuadRemesh moved = [&](const RemeshSettings& s, const TriMesh& mesh,
                               const RemeshGuides& g) {
    auto r = inner(s, mesh, g);
    // Only the two-triangle part is moved. The later call with 12 triangles has to stay untouched,
    // or the fallback could not succeed either.
    if (r && mesh.triangle_count() == 2) {
      for (Vector3& p : r->mesh.positions) p.x += 5;
    }
    return r;
  };
  testing::ListRecorder quiet(false);
  const auto result = remesh_ngons(ngons(), testing::cube(), third_side_mixed(), quiet, moved);
  ASSERT_TRUE(result.has_value());
  // Neither call returned an error, so the second one comes from the failed restore alone.
  EXPECT_EQ(echo.triangle_counts, (std::vector<std::size_t>{2, 12}));
  // An invalid input never reaches the flat-region search: its remesh reports it.
  TriMesh broken = testing::cube();
  broken.triangles[0][0] = 99;
  EchoRemesh whole;
  // The echo does not check indices itself, so the error is scripted; it is returned before the
  // echo reads the broken triangle.
  whole.failures = {Error::invalid_mesh("triangle 0 references a missing vertex")};
  const auto refused = run(ngons(), broken, {}, whole);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid mesh: triangle 0 references a missing vertex");
  // One call only: the whole input was already what failed, so it is not tried again.
  EXPECT_EQ(whole.triangle_counts, std::vector<std::size_t>{12});
}

}  // namespace
}  // namespace tessivar
