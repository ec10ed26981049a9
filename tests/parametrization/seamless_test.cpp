#include "src/parametrization/seamless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "src/crossfield/power.h"
#include "src/recorder/items.h"
#include "src/remesher/preamble.h"
#include "tests/support/fields.h"
#include "tests/support/map_fixtures.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

// The most solves the order of attempts allows: the first, five per pass and two passes,
// the held lines, eight single-line tests and three candidates, the last resort.
constexpr std::size_t kMostSolves = 1 + 10 + 1 + 8 + 3 + 1;

struct Traced {
  SeamlessMap map;
  std::vector<MapAttempt> attempts;
};

Traced parametrize(const WorkSurface& surface, const CrossField& field, double edge_length = 1.0) {
  Traced traced;
  Result<SeamlessMap> map =
      SeamlessParametrizer{}.parametrize_traced(surface, field, edge_length, 40, &traced.attempts);
  if (!map) throw std::runtime_error(map.error().message());
  traced.map = std::move(*map);
  EXPECT_LE(traced.attempts.size(), kMostSolves);
  EXPECT_EQ(traced.map.report.some_lines_let_go, traced.map.lines_let_go.empty() ? 0 : 1);
  EXPECT_EQ(traced.map.report.first_round_folded, traced.map.report.folded_at_first_solve);
  return traced;
}

std::vector<VertexPair> sorted(std::vector<VertexPair> edges) {
  std::sort(edges.begin(), edges.end());
  return edges;
}

bool mentions(const std::vector<VertexPair>& edges, const VertexPair& e) {
  return std::any_of(edges.begin(), edges.end(), [&](const VertexPair& f) {
    return (f[0] == e[0] && f[1] == e[1]) || (f[0] == e[1] && f[1] == e[0]);
  });
}

TEST(SeamlessParametrizer, AnswersTheStageInterface) {
  const SeamlessParametrizer parametrizer;
  EXPECT_FALSE(static_cast<const Parametrizer&>(parametrizer).flag());
  EXPECT_EQ(parametrizer.parameters.penalty_factor, 1e4);
  EXPECT_EQ(parametrizer.parameters.iteration_limit, 400u);
}

TEST(SeamlessParametrizer, PassesBuildErrorsOn) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(2), {}, false);
  const auto map = SeamlessParametrizer{}.parametrize(
      surface, testing::constant_field(surface.mesh, {1, 0, 0}), 0.0, 40);
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error().message(), "invalid parameters: edge length 0 is not positive");
}

// A first solve without folds gives the map; only the guide edges that end off its grid
// lines (here the diagonal one) are let go.
TEST(SeamlessParametrizer, FirstMapListsOnlyGuideEdgesOffTheGrid) {
  const TriMesh mesh = testing::grid(4);
  // (6, 7) runs along x, (6, 12) is a cell diagonal.
  const std::vector<VertexPair> guides{{6, 7}, {12, 6}};
  const Traced traced = parametrize(testing::surface_with_lines(mesh, guides, true),
                                    testing::constant_field(mesh, {1, 0, 0}));
  const SeamlessMap& map = traced.map;
  EXPECT_EQ(traced.attempts.size(), 1u);
  EXPECT_EQ(map.lines_let_go, (std::vector<VertexPair>{{12, 6}}));
  EXPECT_TRUE(map.folded_with_lines.empty());
  EXPECT_EQ(map.report.folded_at_end, 0u);
  EXPECT_EQ(map.report.without_lines, 0);
  EXPECT_EQ(map.report.seam_edges, 0u);
  EXPECT_EQ(map.report.report_slots, map.slot_count);
  EXPECT_EQ(std::count(map.seam_flags.begin(), map.seam_flags.end(), 1), 0);
  EXPECT_EQ(map.uv.size(), 3 * mesh.triangle_count());
  EXPECT_EQ(map.set_aside.size(), mesh.triangle_count());
}

// The diamond of guide edges folds its inside while held; the pass near the folds lets them
// go.
TEST(SeamlessParametrizer, LetsGoGuideEdgesNearTheFolds) {
  const TriMesh mesh = testing::diamond_grid();
  const std::vector<VertexPair> loop = testing::diamond_loop();
  const Traced traced = parametrize(testing::surface_with_lines(mesh, loop, true),
                                    testing::constant_field(mesh, {1, 0, 0}));
  const SeamlessMap& map = traced.map;
  ASSERT_GE(traced.attempts.size(), 2u);
  EXPECT_FALSE(traced.attempts[0].gave_map);
  EXPECT_TRUE(traced.attempts[0].let_go.empty());
  EXPECT_TRUE(traced.attempts.back().gave_map);
  EXPECT_TRUE(traced.attempts.back().hold_lines);
  EXPECT_FALSE(map.folded_with_lines.empty());
  EXPECT_TRUE(std::is_sorted(map.folded_with_lines.begin(), map.folded_with_lines.end()));
  EXPECT_EQ(map.report.folded_at_first_solve, traced.attempts.back().folded);
  EXPECT_EQ(map.report.folded_at_end, 0u);
  EXPECT_EQ(map.report.without_lines, 0);
  EXPECT_EQ(map.lines_let_go, sorted(loop));
}

// A parametrizer called again on a copy that lost guide edges (as the layout's retries do)
// gives the maps of a fresh parametrizer.
TEST(SeamlessParametrizer, LaterCallsGiveTheMapsOfFreshOnes) {
  const TriMesh mesh = testing::diamond_grid();
  const std::vector<VertexPair> loop = testing::diamond_loop();
  const WorkSurface surface = testing::surface_with_lines(mesh, loop, true);
  const CrossField field = testing::constant_field(mesh, {1, 0, 0});
  const WorkSurface copy =
      surface_letting_go(surface, std::span(loop).first(loop.size() / 2)).first;
  const SeamlessParametrizer kept;
  for (const WorkSurface* s : {&surface, &copy, &surface}) {
    const Result<SeamlessMap> again = kept.parametrize(*s, field, 1.0, 40);
    ASSERT_TRUE(again.has_value());
    const SeamlessMap fresh = parametrize(*s, field).map;
    EXPECT_EQ(again->uv, fresh.uv);
    EXPECT_EQ(again->lines_let_go, fresh.lines_let_go);
    EXPECT_EQ(again->report.folded_at_first_solve, fresh.report.folded_at_first_solve);
  }
}

// Held edges are never let go before the last resort, which lists every guide edge in the
// surface's order.
TEST(SeamlessParametrizer, HeldEdgesGoOnlyInTheLastResort) {
  const TriMesh mesh = testing::diamond_grid();
  const std::vector<VertexPair> loop = testing::diamond_loop();
  WorkSurface surface = testing::surface_with_lines(mesh, loop, true);
  surface.locked_line_edges = loop;
  const Traced traced = parametrize(surface, testing::constant_field(mesh, {1, 0, 0}));
  const SeamlessMap& map = traced.map;
  ASSERT_EQ(traced.attempts.size(), 3u);  // first, held lines only, last resort
  for (std::size_t i = 0; i + 1 < traced.attempts.size(); ++i) {
    EXPECT_TRUE(traced.attempts[i].hold_lines);
    for (const VertexPair& e : loop) EXPECT_FALSE(mentions(traced.attempts[i].let_go, e));
  }
  // Holding only the held lines lets nothing go: the first solve already answered it.
  EXPECT_TRUE(traced.attempts[0].solved);
  EXPECT_FALSE(traced.attempts[1].solved);
  EXPECT_EQ(traced.attempts[1].folded, traced.attempts[0].folded);
  EXPECT_FALSE(traced.attempts.back().hold_lines);
  EXPECT_EQ(map.report.without_lines, 1);
  EXPECT_EQ(map.lines_let_go, loop);
  EXPECT_EQ(map.report.some_lines_let_go, 1);
}

// With every guide edge preferred there is one pass, in mode 0, and it may let them go.
// With other guide edges too, the first pass leaves the preferred ones alone.
TEST(SeamlessParametrizer, PreferredEdgesGoAfterTheOthers) {
  const TriMesh mesh = testing::diamond_grid();
  const std::vector<VertexPair> loop = testing::diamond_loop();
  {
    WorkSurface surface = testing::surface_with_lines(mesh, loop, true);
    surface.angle_edges = loop;
    const Traced traced = parametrize(surface, testing::constant_field(mesh, {1, 0, 0}));
    EXPECT_EQ(traced.map.lines_let_go, sorted(loop));
    EXPECT_EQ(traced.map.report.without_lines, 0);
  }
  {
    // A guide edge along x at the lower left, far from the diamond.
    std::vector<VertexPair> guides = loop;
    guides.push_back({0, 1});
    WorkSurface surface = testing::surface_with_lines(mesh, guides, true);
    surface.angle_edges = loop;
    const Traced traced = parametrize(surface, testing::constant_field(mesh, {1, 0, 0}));
    bool seen_preferred = false;
    for (std::size_t i = 1; i < traced.attempts.size(); ++i) {
      const bool any = std::any_of(loop.begin(), loop.end(), [&](const VertexPair& e) {
        return mentions(traced.attempts[i].let_go, e);
      });
      // Once a preferred edge has been let go (the second pass), the first pass is over.
      if (seen_preferred) {
        EXPECT_TRUE(any);
      }
      seen_preferred |= any;
    }
    EXPECT_TRUE(seen_preferred);
    EXPECT_EQ(traced.map.report.without_lines, 0);
    for (const VertexPair& e : loop) EXPECT_TRUE(mentions(traced.map.lines_let_go, e));
  }
}

// The vortex folds the map whatever lines it holds: every step is tried and the last resort
// gives the map.
TEST(SeamlessParametrizer, TriesLineByLineThenSolvesWithoutLines) {
  const TriMesh mesh = testing::grid(10);  // vertex (i, j) is 11 j + i
  const struct {
    const char* name;
    std::vector<std::vector<VertexPair>> lines;
    bool single_line_tests;  // from 2 to 8 lines
  } cases[] = {
      {"three lines", {{{0, 1}, {1, 2}}, {{30, 31}}, {{100, 101}}}, true},
      {"one line", {{{0, 1}, {1, 2}, {2, 3}}}, false},
      {"nine lines",
       {{{0, 1}},
        {{3, 4}},
        {{6, 7}},
        {{22, 23}},
        {{25, 26}},
        {{28, 29}},
        {{44, 45}},
        {{47, 48}},
        {{50, 51}}},
       false},
  };
  const CrossField field = testing::vortex_field(mesh);
  for (const auto& c : cases) {
    std::vector<VertexPair> guides;
    for (const auto& line : c.lines) guides.insert(guides.end(), line.begin(), line.end());
    const Traced traced = parametrize(testing::surface_with_lines(mesh, guides, true), field);
    const std::vector<MapAttempt>& attempts = traced.attempts;
    ASSERT_GE(attempts.size(), 3u) << c.name;
    // The last resort comes after candidate (c), which lets every line go.
    EXPECT_FALSE(attempts.back().hold_lines) << c.name;
    EXPECT_EQ(sorted(attempts[attempts.size() - 2].let_go), sorted(guides)) << c.name;
    // A single-line test lets go every line but one, in line order.
    std::size_t next_test = 0;
    for (const MapAttempt& a : attempts) {
      if (a.hold_lines) {
        EXPECT_FALSE(a.gave_map) << c.name;
      }
      std::vector<VertexPair> others;
      for (std::size_t i = 0; i < c.lines.size(); ++i)
        if (i != next_test) others.insert(others.end(), c.lines[i].begin(), c.lines[i].end());
      if (next_test < c.lines.size() && !others.empty() && a.let_go == others) ++next_test;
    }
    EXPECT_EQ(next_test, c.single_line_tests ? c.lines.size() : 0) << c.name;
    const SeamlessMap& map = traced.map;
    EXPECT_EQ(map.report.without_lines, 1);
    EXPECT_GT(map.report.folded_at_end, 0u);
    EXPECT_EQ(map.lines_let_go, guides);
    EXPECT_EQ(map.folded_with_lines.size(), attempts[0].folded) << c.name;
  }
}

// One line far from the vortex: the pass near the folds ends up letting all of it go and
// still folds, so letting every line go is the same surface again. It is answered by the
// earlier solve, with the fold count a fresh solve of that surface gives.
TEST(SeamlessParametrizer, ARepeatedSolveIsAnsweredByTheEarlierOne) {
  const TriMesh mesh = testing::grid(10);
  const std::vector<VertexPair> line{{0, 1}, {1, 2}, {2, 3}};
  const CrossField field = testing::vortex_field(mesh);
  const WorkSurface surface = testing::surface_with_lines(mesh, line, true);
  const Traced traced = parametrize(surface, field);
  std::vector<const MapAttempt*> whole_line;
  for (const MapAttempt& a : traced.attempts)
    if (a.hold_lines && sorted(a.let_go) == sorted(line)) whole_line.push_back(&a);
  ASSERT_GE(whole_line.size(), 2u);
  EXPECT_TRUE(whole_line[0]->solved);
  for (const MapAttempt* a : whole_line) {
    EXPECT_FALSE(a->gave_map);
    EXPECT_EQ(a->folded, whole_line[0]->folded);
  }
  EXPECT_FALSE(whole_line.back()->solved);
  for (const MapAttempt& a : traced.attempts) EXPECT_TRUE(a.solved || a.hold_lines);

  const Traced fresh = parametrize(surface_letting_go(surface, line).first, field);
  ASSERT_FALSE(fresh.attempts.empty());
  EXPECT_TRUE(fresh.attempts[0].solved);
  EXPECT_FALSE(fresh.attempts[0].gave_map);
  EXPECT_EQ(fresh.attempts[0].folded, whole_line[0]->folded);
  EXPECT_EQ(traced.map.report.without_lines, 1);
  EXPECT_EQ(traced.map.lines_let_go, line);
}

// A closed surface with the singularities of a smooth field: the seams join them and the map
// jumps across every seam by the stored quarter turns and one translation per edge.
TEST(SeamlessParametrizer, SphereMapIsSeamless) {
  const WorkSurface surface =
      testing::surface_with_lines(testing::uv_sphere(1.0, 12, 16), {}, false);
  const auto field = PowerFieldSolver{}.solve(surface, {});
  ASSERT_TRUE(field.has_value()) << field.error().message();
  const auto singular = std::count_if(field->indices.begin(), field->indices.end(),
                                      [](std::int8_t i) { return i != 0; });
  ASSERT_GT(singular, 0);
  const Traced traced = parametrize(surface, *field);
  const SeamlessMap& map = traced.map;
  EXPECT_GT(map.report.seam_edges, 0u);
  EXPECT_EQ(std::count(map.seam_flags.begin(), map.seam_flags.end(), 1),
            2 * std::ptrdiff_t(map.report.seam_edges));
  EXPECT_LT(testing::largest_seam_gap(map, surface.mesh), 1e-6);
  EXPECT_TRUE(map.lines_let_go.empty());
  EXPECT_EQ(map.report.folded_at_end, 0u);
  EXPECT_EQ(traced.attempts.size(), 1u);
}

// Spot through the opening stages on a small work mesh: across every seam edge the two sides
// differ by the stored quarter turns and one translation, and the map holds its figures.
TEST(SeamlessParametrizer, SpotMapIsSeamlessAcrossItsCut) {
  testing::ListRecorder recorder(false);
  RemeshTotals totals;
  StageClock::time_point clock = StageClock::now();
  const auto opening = run_stage_preamble(testing::load_mesh("spot.obj"), default_settings(),
                                          WorkMeshBudget{10.0, 3000, 3000}, std::nullopt, true, 0.0,
                                          AcuteCornerMode::CornersHeld, totals, clock, recorder);
  ASSERT_TRUE(opening.has_value()) << opening.error().message();
  const WorkSurface& surface = opening->surface;
  const Traced traced = parametrize(surface, opening->cross_field, opening->edge_length);
  const SeamlessMap& map = traced.map;
  EXPECT_GT(map.report.seam_edges, 0u);
  EXPECT_LT(testing::largest_seam_gap(map, surface.mesh), 1e-6);
  EXPECT_EQ(map.report.folded_at_end, 0u);
  EXPECT_EQ(map.report.without_lines, 0);
  EXPECT_GE(map.report.largest_stretch, 1.0);
  EXPECT_TRUE(std::isfinite(map.report.mean_distortion));
  for (std::size_t c = 0; c < map.uv.size(); ++c) {
    EXPECT_LT(map.corner_slots[c], map.slot_count);
    EXPECT_LE(map.corner_rotations[c], 3);
  }
  // The let-go list holds every guide edge off the grid lines, and only those or edges let go
  // on purpose.
  const std::vector<VertexPair> held =
      collect_edges_not_in_set(surface.inner_hard_edges, map.lines_let_go);
  EXPECT_TRUE(find_edges_off_grid_lines(map, surface, held).empty());
}

// Fandisk's hard edges all stay on grid lines: none is let go.
TEST(SeamlessParametrizer, FandiskHoldsItsHardEdges) {
  testing::ListRecorder recorder(false);
  RemeshTotals totals;
  StageClock::time_point clock = StageClock::now();
  const auto opening = run_stage_preamble(testing::load_mesh("fandisk.obj"), default_settings(),
                                          WorkMeshBudget{10.0, 3000, 3000}, std::nullopt, true, 0.0,
                                          AcuteCornerMode::CornersHeld, totals, clock, recorder);
  ASSERT_TRUE(opening.has_value()) << opening.error().message();
  const WorkSurface& surface = opening->surface;
  ASSERT_FALSE(surface.inner_hard_edges.empty());
  const Traced traced = parametrize(surface, opening->cross_field, opening->edge_length);
  EXPECT_TRUE(traced.map.lines_let_go.empty());
  EXPECT_EQ(traced.map.report.without_lines, 0);
  EXPECT_TRUE(find_edges_off_grid_lines(traced.map, surface, surface.hard_edges).empty());
}

TEST(SeamlessParametrizer, SurfaceLettingGoAndNearGuideEdges) {
  WorkSurface surface =
      testing::surface_with_lines(testing::grid(2), {{0, 1}, {1, 2}, {4, 5}}, true);
  const auto [copy, listed] = surface_letting_go(surface, std::vector<VertexPair>{{2, 1}});
  EXPECT_EQ(copy.hard_edges, (std::vector<VertexPair>{{0, 1}, {4, 5}}));
  EXPECT_EQ(copy.inner_hard_edges, (std::vector<VertexPair>{{0, 1}, {4, 5}}));
  EXPECT_EQ(listed, (std::vector<VertexPair>{{2, 1}}));

  std::vector<std::uint8_t> region(9, 0);
  region[1] = 1;
  EdgeSet held, preferred;
  preferred.insert(0, 1);
  EXPECT_EQ(near_guide_edges(surface.inner_hard_edges, region, 0, held, preferred),
            (std::vector<VertexPair>{{0, 1}, {1, 2}}));
  EXPECT_EQ(near_guide_edges(surface.inner_hard_edges, region, 1, held, preferred),
            (std::vector<VertexPair>{{1, 2}}));
  held.insert(2, 1);
  EXPECT_TRUE(near_guide_edges(surface.inner_hard_edges, region, 1, held, preferred).empty());
}

}  // namespace
}  // namespace tessivar
