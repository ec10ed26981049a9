/*
 * Runs the stage preamble on small meshes and compares the three things it leaves behind: the
 * returned result or error, the totals it fills through a reference, and the notes and keys the
 * recorder collects. A shared helper makes the call with a small budget, and each test then
 * changes one input: guides, reach, a refused note, or bad settings. Placing poles is also tested
 * by itself on a flat grid, where the expected vertex can be worked out by hand.
 */
#include "src/remesher/preamble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/remesher/field_stages.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

using testing::ListRecorder;

std::vector<std::string> labels(const StageTimes& times) {
  std::vector<std::string> out;
  for (const StageTime& t : times.entries) out.emplace_back(t.label);
  return out;
}

// rfind with position 0 can match only at the very start, so this is a prefix test that does not
// search the rest of the key.
bool has_key_starting(const std::vector<std::string>& keys, const std::string& start) {
  return std::any_of(keys.begin(), keys.end(),
                     [&](const std::string& k) { return k.rfind(start, 0) == 0; });
}

// A small work mesh keeps these runs fast.
constexpr WorkMeshBudget kSmall{10.0, 400, 800};

// The totals sit beside the result rather than inside it, so they remain readable when the result
// holds an error.
struct PreambleRun {
  Result<PreambleResult> result;
  RemeshTotals totals;
};

PreambleRun run(const TriMesh& mesh, const RemeshSettings& settings, Recorder& recorder,
                const std::optional<PieceGuides>& guides = std::nullopt,
                AcuteCornerMode mode = AcuteCornerMode::CornersFree) {
  // The result must hold something before the call, so it starts as an error; the assignment below
  // replaces it, and a stop seen by a test therefore comes from the preamble.
  PreambleRun out{std::unexpected(Error::stopped()), {}};
  StageClock::time_point clock = StageClock::now();
  out.result = run_stage_preamble(mesh, settings, kSmall, guides, true, 0.0, mode, out.totals,
                                  clock, recorder);
  return out;
}

TEST(StagePreambleTest, WithoutGuides) {
  ListRecorder recorder;
  const TriMesh sphere = testing::uv_sphere(1.0, 16, 24);
  const PreambleRun r = run(sphere, default_settings(), recorder);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message();
  EXPECT_EQ(recorder.notes,
            (std::vector<std::string>{"preprocessing", "cross field", "singularities"}));
  // The time labels are a separate list from the notes and differ in wording: "preprocess" here,
  // "preprocessing" there.
  EXPECT_EQ(labels(r.totals.stage_times),
            (std::vector<std::string>{"preprocess", "cross field", "singularities"}));
  EXPECT_FALSE(has_key_starting(recorder.keys, "sizing/"));
  EXPECT_TRUE(has_key_starting(recorder.keys, "cross-field/"));
  EXPECT_TRUE(has_key_starting(recorder.keys, "singularities/"));

  const PreambleResult& p = *r.result;
  EXPECT_EQ(p.quads, 2000.0);
  EXPECT_EQ(r.totals.reference_length, p.edge_length);
  EXPECT_EQ(r.totals.work_vertices, p.surface.mesh.vertex_count());
  EXPECT_LE(p.surface.mesh.triangle_count(), 2 * kSmall.most);
  EXPECT_TRUE(p.surface.imposed_poles.empty());
  EXPECT_TRUE(std::all_of(p.surface.weights.begin(), p.surface.weights.end(),
                          [](double w) { return w == 1.0; }));
  // Counting again from the returned field ties the totals to the field that is handed on, not to
  // an earlier state of it.
  const SingularCounts counts = count_singular_vertices(p.cross_field);
  EXPECT_EQ(r.totals.valence3_singularities, counts.valence3);
  EXPECT_EQ(r.totals.valence5_singularities, counts.valence5);
  // Indices count quarter turns, so on a closed surface they sum to four times the Euler
  // characteristic: 4 * 2 = 8 for a sphere, as with the eight valence-3 corners of a cube.
  EXPECT_EQ(testing::index_sum(p.cross_field), 8);
}

TEST(StagePreambleTest, NoReachSkipsPlacementButStillMarksItsLabel) {
  ListRecorder recorder;
  RemeshSettings settings = default_settings();
  settings.singularity_reach = 0.0;
  const PreambleRun r = run(testing::uv_sphere(1.0, 12, 16), settings, recorder);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message();
  EXPECT_EQ(recorder.notes, (std::vector<std::string>{"preprocessing", "cross field"}));
  // The stage sends no note when it has nothing to move, yet its time entry still closes the list.
  EXPECT_EQ(labels(r.totals.stage_times).back(), "singularities");
  EXPECT_TRUE(has_key_starting(recorder.keys, "singularities/"));
}

TEST(StagePreambleTest, WithGuidesSizesAndPlacesPoles) {
  ListRecorder recorder;
  const TriMesh sphere = testing::uv_sphere(1.0, 16, 24);
  const std::vector<PoleRequest> poles = {{{0, 0, 1}, 5}, {{0, 0, 1.01}, 3}, {{0, 0, 50}, 3}};
  PieceGuides guides;
  guides.poles = poles;
  const PreambleRun r =
      run(sphere, default_settings(), recorder, guides, AcuteCornerMode::CornersHeld);
  ASSERT_TRUE(r.result.has_value()) << r.result.error().message();
  std::vector<std::string> l = labels(r.totals.stage_times);
  // A refinement entry may or may not appear, so it is taken out before the order of the other
  // stages is compared; erasing an absent label changes nothing.
  std::erase(l, std::string("refinement"));
  EXPECT_EQ(l, (std::vector<std::string>{"preprocess", "sizing", "cross field", "singularities"}));
  EXPECT_EQ(recorder.notes[1], "sizing");
  EXPECT_TRUE(has_key_starting(recorder.keys, "sizing/"));
  // The first pole lands on the top vertex; the second finds it taken, the third is too far.
  ASSERT_EQ(r.result->surface.imposed_poles.size(), 1u);
  // The index is 4 minus the valence, so the request for valence 5 gives 4 - 5 = -1.
  EXPECT_EQ(r.result->surface.imposed_poles[0].index, -1);
  EXPECT_EQ(r.totals.poles_imposed, 1u);
  // No drawn curve: nothing to hold, no note.
  EXPECT_EQ(r.totals.acute_corners_free + r.totals.acute_corners_held, 0u);
  EXPECT_TRUE(recorder.texts.empty());
}

TEST(StagePreambleTest, StopRequestEndsTheRun) {
  // Sizing is not in the list because these runs have no guides and never send that note.
  for (const char* refused : {"preprocessing", "cross field", "singularities"}) {
    ListRecorder recorder(false, refused);
    const PreambleRun r = run(testing::uv_sphere(1.0, 12, 16), default_settings(), recorder);
    ASSERT_FALSE(r.result.has_value()) << refused;
    EXPECT_EQ(r.result.error().message(), "stopped on request") << refused;
    // The refused note is itself recorded, and being last shows that no later stage announced
    // itself.
    EXPECT_EQ(recorder.notes.back(), refused);
  }
}

TEST(StagePreambleTest, BadSettingsMeshAndBudget) {
  ListRecorder recorder;
  RemeshSettings settings = default_settings();
  settings.alignment = -1.0;
  EXPECT_EQ(run(testing::tetrahedron(), settings, recorder).result.error().kind(),
            Error::InvalidParameters);
  EXPECT_EQ(run(TriMesh{}, default_settings(), recorder).result.error().message(),
            "invalid mesh: mesh has no triangles");
  RemeshTotals totals;
  StageClock::time_point clock = StageClock::now();
  // Bad settings and an empty mesh come back as errors, but a budget whose second figure exceeds
  // its third, 9 over 3, throws. The call is made directly because the helper always passes
  // kSmall.
  EXPECT_THROW(
      run_stage_preamble(testing::tetrahedron(), default_settings(), {10.0, 9, 3}, std::nullopt,
                         true, 0.0, AcuteCornerMode::CornersFree, totals, clock, recorder),
      InvariantBroken);
}

TEST(PlacePolesTest, NearestFreeInnerVertexWithinTheReach) {
  // A 2 × 2 grid: vertex 4 at (1, 1) is its only inner vertex.
  const TriMesh mesh = testing::grid(2);
  struct Case {
    const char* name;
    std::vector<PoleRequest> poles;
    std::vector<ImposedPole> placed;
  };
  // With a reach of 2, a request at height 2 above vertex 4 is still placed, so the limit is
  // inclusive. When two requests compete for that vertex, the earlier one wins: valence 5 leaves
  // index -1 and the valence-3 request gets nothing. In the border case the nearest vertex is a
  // corner 0.1 away, which can take no pole; both requests ask for valence 3, so one pole of index
  // 1 on vertex 4 is all that can result.
  const Case cases[] = {
      {"exactly at the reach", {{{1, 1, 2}, 3}}, {{4, 3 - 2}}},
      {"beyond the reach", {{{1, 1, 2.0000001}, 3}}, {}},
      {"second pole on the same vertex", {{{1, 1, 0}, 5}, {{1.1, 1, 0}, 3}}, {{4, -1}}},
      {"nearest a border vertex", {{{0.1, 0, 0}, 3}, {{1, 1, 0}, 3}}, {{4, 1}}},
      {"no poles", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(place_poles(mesh, c.poles, 2.0), c.placed) << c.name;
  // The request is one that succeeds on the grid, so the empty answer is due to the mesh having no
  // vertices.
  EXPECT_TRUE(place_poles(TriMesh{}, cases[0].poles, 2.0).empty());
}

// Every small shared mesh, the broken ones included, ends in a field or a clear error.
TEST(StagePreambleTest, SmallSharedMeshesGiveAFieldOrAnError) {
  for (const char* name : {"hourglass_ico.obj", "thingi10k-138207.stl", "thingi10k-42722.stl",
                           "thingi10k-68254.stl", "thingi10k-1004825.stl", "knot.ply"}) {
    ListRecorder recorder(false);
    const TriMesh mesh = testing::load_mesh(name);
    // An empty PieceGuides is still a present optional, unlike the default nullopt.
    const PreambleRun r = run(mesh, default_settings(), recorder, PieceGuides{});
    if (r.result) {
      // The field stores one angle per triangle of the work mesh, not of the mesh that was loaded.
      EXPECT_EQ(r.result->cross_field.angles.size(), r.result->surface.mesh.triangle_count())
          << name;
    } else {
      EXPECT_FALSE(r.result.error().message().empty()) << name;
    }
  }
}

}  // namespace
}  // namespace tessivar
