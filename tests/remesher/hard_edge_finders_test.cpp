/*
 * Checks find_hard_edges() for each remeshing method, both for the edges it keeps and for what it
 * leaves in the HardEdgeFinderState passed in. That state carries prepared work from one call to
 * the next, so many tests call twice with the same state and compare addresses or entry counts to
 * tell reuse from rebuilding. The quad-layout tests at the end add meshes of several pieces, where
 * each piece has a state of its own and the edges must come back in the caller's vertex numbers.
 */
#include "src/remesher/hard_edge_finders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "src/remesher/method.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// Both angles are always overwritten, so an empty one switches that angle off rather than leaving
// the default in place.
RemeshSettings with(MethodKind method, std::optional<double> crease_angle,
                    std::optional<double> edge_angle) {
  RemeshSettings s = default_settings();
  s.method = method;
  s.crease_angle = crease_angle;
  s.edge_angle = edge_angle;
  return s;
}

std::size_t kept_count(const TriMesh& mesh, const RemeshSettings& settings) {
  // A new state for each call, so no case can profit from the preparation of an earlier one.
  HardEdgeFinderState state;
  const auto found = find_hard_edges(mesh, state, {}, settings);
  EXPECT_TRUE(found.has_value()) << found.error().message();
  // The 0 for a failed find cannot pass as "no edges kept", because the check above has already
  // failed the test.
  return found ? found->kept.size() : 0;
}

TEST(HardEdgeFindersTest, EachMethodReadsItsOwnAngles) {
  // The cube's twelve edges fold by 90 degrees.
  const TriMesh cube = testing::cube();
  const struct {
    MethodKind method;
    std::optional<double> crease, edge;
    std::size_t kept;
  } cases[] = {
      // The instant-meshes finder reads only the crease angle.
      {MethodKind::InstantMeshes, std::nullopt, 30.0, 0},
      {MethodKind::InstantMeshes, 60.0, 30.0, 12},
      {MethodKind::InstantMeshes, 100.0, 30.0, 0},
      // The others group the edges sharper than the edge angle into lines as well.
      {MethodKind::IntegerGrid, std::nullopt, 30.0, 12},
      {MethodKind::IntegerGrid, std::nullopt, 120.0, 0},
      {MethodKind::IntegerGrid, 60.0, std::nullopt, 12},
      {MethodKind::Triangles, std::nullopt, 30.0, 12},
      {MethodKind::Triangles, std::nullopt, 120.0, 0},
      {MethodKind::Triangles, std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kept_count(cube, with(c.method, c.crease, c.edge)), c.kept)
        << static_cast<int>(c.method) << " " << c.crease.value_or(-1) << " " << c.edge.value_or(-1);
  }
}

TEST(HardEdgeFindersTest, OnePreparationServesEveryAngle) {
  const TriMesh cube = testing::cube();
  HardEdgeFinderState state;
  const auto sharp = find_hard_edges(cube, state, {}, with(MethodKind::InstantMeshes, 60.0, {}));
  ASSERT_TRUE(sharp.has_value());
  ASSERT_TRUE(state.search.has_value());
  // The address of the prepared positions serves as the identity of the preparation: if a later
  // find prepared the mesh again, the buffer would normally move.
  const Vector3* prepared = state.search->mesh.mesh.positions.data();
  const auto blunt = find_hard_edges(cube, state, {}, with(MethodKind::InstantMeshes, 100.0, {}));
  ASSERT_TRUE(blunt.has_value());
  EXPECT_EQ(state.search->mesh.mesh.positions.data(), prepared);
  EXPECT_EQ(sharp->kept.size(), 12u);
  EXPECT_EQ(blunt->kept.size(), 0u);
  // The integer-grid finder measures once per size request and keeps the length.
  const auto grid = find_hard_edges(cube, state, {}, with(MethodKind::IntegerGrid, {}, 30.0));
  ASSERT_TRUE(grid.has_value());
  EXPECT_EQ(state.search->mesh.mesh.positions.data(), prepared);
  // One entry after three finds: the two instant-meshes calls added none.
  EXPECT_EQ(state.edge_lengths.size(), 1u);
}

TEST(HardEdgeFindersTest, AFailedPreparationIsTriedAgain) {
  TriMesh line = testing::grid(1);
  for (Vector3& p : line.positions) p.y = 0.0;  // both triangles lose their area
  HardEdgeFinderState state;
  const RemeshSettings settings = with(MethodKind::InstantMeshes, 60.0, {});
  const auto failed = find_hard_edges(line, state, {}, settings);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "invalid mesh: mesh has no non-degenerate triangle");
  // A failure must leave nothing behind. The next call uses the same state with a different mesh,
  // and works only because it prepares from scratch.
  EXPECT_FALSE(state.search.has_value());
  const auto found = find_hard_edges(testing::cube(), state, {}, settings);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->kept.size(), 12u);
}

TEST(HardEdgeFindersTest, Refusals) {
  RemeshSettings bad_alignment = with(MethodKind::InstantMeshes, {}, 30.0);
  bad_alignment.alignment = -1.0;
  RemeshSettings no_quads = with(MethodKind::IntegerGrid, {}, 30.0);
  no_quads.size_target = QuadCountTarget{0};
  // Copied after the zero count is set, so both methods refuse the same target, each with its own
  // wording.
  RemeshSettings no_triangles = no_quads;
  no_triangles.method = MethodKind::Triangles;
  const TriMesh cube = testing::cube();
  const TriMesh empty;
  const struct {
    const char* name;
    const TriMesh* mesh;
    RemeshSettings settings;
    std::string message;
  } cases[] = {
      {"quad layout without triangles", &empty, with(MethodKind::QuadLayout, {}, 30.0),
       "invalid mesh: mesh has no triangles"},
      {"settings", &cube, bad_alignment, ""},
      {"integer-grid without triangles", &empty, with(MethodKind::IntegerGrid, {}, 30.0),
       "invalid mesh: mesh has no triangles"},
      {"triangles without triangles", &empty, with(MethodKind::Triangles, {}, 30.0),
       "invalid mesh: mesh has no triangles"},
      {"instant-meshes without triangles", &empty, with(MethodKind::InstantMeshes, {}, 30.0),
       "invalid mesh: mesh has no triangles"},
      {"no quads", &cube, no_quads, "invalid parameters: target quad count is zero"},
      {"no triangles", &cube, no_triangles, "invalid parameters: target count is zero"},
  };
  for (const auto& c : cases) {
    HardEdgeFinderState state;
    const auto found = find_hard_edges(*c.mesh, state, {}, c.settings);
    ASSERT_FALSE(found.has_value()) << c.name;
    // The settings case carries no text of its own and is held to whatever validate_settings()
    // reports, so rewording that message does not break this test.
    const std::string expected =
        c.message.empty() ? validate_settings(c.settings).error().message() : c.message;
    EXPECT_EQ(found.error().message(), expected) << c.name;
    // Every refusal here comes before a prepared search is stored.
    EXPECT_FALSE(state.search.has_value()) << c.name;
  }
}

// The second mesh's vertices follow the first's, so with two cubes its corner 0 becomes vertex 8.
// A shift of 3 leaves a gap of 2 between unit cubes, which keeps them separate pieces.
TriMesh beside(const TriMesh& a, const TriMesh& b, double dx) {
  TriMesh out = a;
  const auto base = static_cast<std::uint32_t>(a.positions.size());
  for (Vector3 p : b.positions) out.positions.push_back(p + Vector3{dx, 0.0, 0.0});
  for (const Triangle& t : b.triangles)
    out.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  return out;
}

// Every pair is a side of the unit cube (the first at x = 0, further ones shifted along x).
bool cube_sides(const TriMesh& mesh, const std::vector<VertexPair>& edges) {
  for (const VertexPair& e : edges) {
    // Guards the lookups below. The length test then rejects wrongly numbered pairs: a face
    // diagonal measures about 1.414, and corners of different cubes lie at least 2 apart.
    if (e[0] >= mesh.vertex_count() || e[1] >= mesh.vertex_count()) return false;
    if (std::abs(norm(mesh.positions[e[0]] - mesh.positions[e[1]]) - 1.0) > 1e-12) return false;
  }
  return true;
}

TEST(QuadLayoutFinderTest, FindsPieceByPieceInTheCallersNumbering) {
  const RemeshSettings settings = with(MethodKind::QuadLayout, {}, 30.0);
  // One corner of the cube doubled on a seam: the repair welds it back.
  TriMesh seamed = testing::cube();
  seamed.positions.push_back(seamed.positions[0]);
  // Only every second triangle moves to the copy, so corner 0 and vertex 8 share a position while
  // the faces around them are no longer joined.
  for (std::size_t t = 0; t < seamed.triangles.size(); t += 2) {
    for (std::uint32_t& v : seamed.triangles[t]) {
      if (v == 0) v = 8;
    }
  }
  ASSERT_TRUE(seamed.repair().has_value());
  const struct {
    const char* name;
    TriMesh mesh;
    std::size_t kept;
  } cases[] = {
      {"one piece", testing::cube(), 12},
      {"one repaired piece", seamed, 12},
      {"two pieces", beside(testing::cube(), testing::cube(), 3.0), 24},
      {"two pieces, one repaired", beside(testing::cube(), seamed, 3.0), 24},
  };
  for (const auto& c : cases) {
    HardEdgeFinderState state;
    const auto found = find_hard_edges(c.mesh, state, {}, settings);
    ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error().message();
    EXPECT_EQ(found->kept.size(), c.kept) << c.name;
    EXPECT_TRUE(cube_sides(c.mesh, found->kept)) << c.name;
    // The finder's repair and pieces are made once and kept.
    ASSERT_NE(state.pieces, nullptr);
    const FinderPieces* pieces = state.pieces.get();
    // The second find uses the same state and must leave the pieces object where it was.
    ASSERT_TRUE(find_hard_edges(c.mesh, state, {}, settings).has_value());
    EXPECT_EQ(state.pieces.get(), pieces) << c.name;
  }
}

TEST(QuadLayoutFinderTest, SkippedPiecesGiveNoEdges) {
  const TriMesh small = [] {
    TriMesh m = testing::cube();
    // A quarter of the side gives a sixteenth of the area, so the small cube holds 1/17 of the
    // total. Its share of about 118 falls under the limit of 200, while the large cube's share of
    // about 1882 stays above it.
    for (Vector3& p : m.positions) p = p * 0.25;
    return m;
  }();
  RemeshSettings settings = with(MethodKind::QuadLayout, {}, 30.0);
  settings.skip_pieces_under = 200.0;  // the small cube's share is 2000 / 17
  HardEdgeFinderState state;
  const auto found = find_hard_edges(beside(testing::cube(), small, 3.0), state, {}, settings);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->kept.size(), 12u);
  // The large cube comes first in the mesh, so its vertices are 0 to 7.
  for (const VertexPair& e : found->kept) EXPECT_LT(e[0], 8u);
  // With every piece skipped the find fails rather than finding nothing.
  settings.skip_pieces_under = 1e9;
  const auto none = find_hard_edges(beside(testing::cube(), small, 3.0), state, {}, settings);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "invalid parameters: every piece was skipped (skip_pieces_under = 1000000000)");
}

TEST(QuadLayoutFinderTest, NewWeightsMakeTheSizesStale) {
  const TriMesh mesh = beside(testing::cube(), testing::cube(), 3.0);
  const RemeshSettings settings = with(MethodKind::QuadLayout, {}, 30.0);
  HardEdgeFinderState state;
  const auto find = [&](std::optional<std::vector<double>> weights) {
    RemeshGuides guides;
    guides.painted_weights = std::move(weights);
    return find_hard_edges(mesh, state, guides, settings);
  };
  // Adds up the measured lengths over the states of all pieces; with two cubes and one size
  // request that makes two.
  const auto lengths = [&] {
    std::size_t n = 0;
    for (const HardEdgeFinderState& piece : state.pieces->states) n += piece.edge_lengths.size();
    return n;
  };
  std::vector<double> weights(16, 0.5);
  ASSERT_TRUE(find(weights).has_value());
  ASSERT_TRUE(find(weights).has_value());
  EXPECT_EQ(lengths(), 2u);  // one per piece, reused
  // Kept to show that new weights discard only the measured lengths and not the costlier prepared
  // search.
  const HardEdgeSearch* prepared = &*state.pieces->states[0].search;
  weights[3] = 0.7;
  ASSERT_TRUE(find(weights).has_value());
  EXPECT_EQ(lengths(), 2u);  // cleared, then measured again
  EXPECT_EQ(&*state.pieces->states[0].search, prepared);
  ASSERT_TRUE(find(std::nullopt).has_value());
  EXPECT_EQ(lengths(), 2u);
  // The state remembers the weights of the last find in order to notice a change, and going back
  // to none counts as one.
  EXPECT_FALSE(state.painted_weights.has_value());
  ASSERT_TRUE(find(std::nullopt).has_value());
  EXPECT_EQ(lengths(), 2u);
  // Without clearing, the lengths of the last key would have stayed beside the new ones.
  state.pieces->states[0].edge_lengths.push_back({{1, 2, 3}, 1.0});
  // The weights are unchanged, so nothing is cleared and the planted entry survives: 2 + 1 = 3.
  // The next find brings weights again, which drops all three before measuring two. A count of 2
  // alone could not tell clearing from reuse.
  ASSERT_TRUE(find(std::nullopt).has_value());
  EXPECT_EQ(lengths(), 3u);
  ASSERT_TRUE(find(std::vector<double>(16, 0.5)).has_value());
  EXPECT_EQ(lengths(), 2u);

  // A short weight list fails before any piece is made.
  HardEdgeFinderState fresh;
  RemeshGuides short_list;
  // Unlike analyse(), which passes over a list of the wrong length, the quad-layout finder refuses
  // it.
  short_list.painted_weights = std::vector<double>(15, 0.5);
  const auto refused = find_hard_edges(mesh, fresh, short_list, settings);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid parameters: 15 weights painted for 16 vertices");
  EXPECT_EQ(fresh.pieces, nullptr);
}

}  // namespace
}  // namespace tessivar
