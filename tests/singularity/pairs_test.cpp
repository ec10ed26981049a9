/*
 * Checks the search for pairs of opposite singularities, the curvature and region helpers beside
 * it, and the index report written to standard error. The search tests set a singular map by hand
 * on a flat grid, apart from the field's own indices, and look at the costs and vertex paths that
 * come back. The report tests run the diagnostics with an environment variable that can ask for a
 * patch file, then read the captured text and the file. Both fixtures build the surface first,
 * then the graph and the field from it.
 */
#include "src/singularity/pairs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>

#include "src/error.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

using testing::constant_field;
using testing::field_fixture;

// A flat 6 × 6 grid of unit squares (vertex (i, j) is 7j + i) with a constant field and a
// singular map chosen by each test.
class PairSearchTest : public ::testing::Test {
 protected:
  // A test that needs hard edges or poles calls make again. It has to do so before it fills the
  // singular map, because make sets the map back to zero.
  void SetUp() override { make({}); }

  void make(std::vector<VertexPair> hard_edges, std::vector<ImposedPole> poles = {}) {
    fx = field_fixture(testing::grid(6), std::move(hard_edges));
    // The poles go on the surface before the graph is built from it: pair_starts later receives
    // just the map and the graph, and still has to leave the poles out.
    fx->surface.imposed_poles = std::move(poles);
    graph = SingularityGraph::build(fx->surface, fx->work.topology, fx->work.frames);
    field = std::make_unique<AngleField>(AngleField::build(
        fx->surface, fx->work.topology, fx->work.frames, constant_field(*fx, {1, 0, 0}), 0.0));
    // One entry for each of the 7 · 7 = 49 vertices.
    singular.index.assign(49, 0);
  }
  // For example at(1, 3) is 22 and at(3, 3), the middle of the grid, is 24.
  static std::uint32_t at(std::uint32_t i, std::uint32_t j) { return 7 * j + i; }

  std::vector<CancellationCandidate> search(std::uint32_t start, double reach, bool avoid = false) {
    return search_pairs_from(graph, *field, start, singular, avoid, reach, rejected);
  }

  std::unique_ptr<testing::FieldFixture> fx;
  SingularityGraph graph;
  std::unique_ptr<AngleField> field;
  // Index per vertex, read by the search in place of the field's own indices, which stay 0 inside
  // the grid.
  SingularMap singular;
  // Not cleared by make; it is empty unless the test inserts a pair.
  RejectedPairs rejected;
};

// The reach is a strict bound: a cost of 2 fails against 2.0 and passes against 2.0000001.
TEST_F(PairSearchTest, TargetExactlyAtTheReachIsNotPaired) {
  singular.index[at(1, 3)] = 1;
  singular.index[at(3, 3)] = -1;  // two unit edges away
  EXPECT_TRUE(search(at(1, 3), 2.0).empty());
  const auto found = search(at(1, 3), 2.0000001);
  ASSERT_EQ(found.size(), 1u);
  // Exact comparison is fine, since 1 + 1 has no rounding error.
  EXPECT_EQ(found[0].cost, 2.0);
  EXPECT_EQ(found[0].path, (std::vector<std::uint32_t>{at(1, 3), at(2, 3), at(3, 3)}));
}

// Unlike the pair search, the ball includes its boundary: the curved vertex is exactly 2 away and
// counts at reach 2.0, but not at 1.9999999. Positive curvature supports index 1 and not -1.
TEST_F(PairSearchTest, CurvatureBallHoldsAVertexExactlyAtTheReach) {
  // Border vertices of a flat grid have defects of their own, so all are cleared to leave a single
  // source of curvature.
  std::fill(graph.defects.begin(), graph.defects.end(), 0.0);
  graph.defects[at(3, 3)] = std::numbers::pi / 4.0;
  EXPECT_TRUE(curvature_supports_singularity(graph, at(1, 3), 1, 2.0));
  EXPECT_FALSE(curvature_supports_singularity(graph, at(1, 3), -1, 2.0));
  EXPECT_FALSE(curvature_supports_singularity(graph, at(1, 3), 1, 1.9999999));
  // A reach of 0 measures the vertex alone.
  EXPECT_FALSE(curvature_supports_singularity(graph, at(1, 3), 1, 0.0));
  EXPECT_TRUE(curvature_supports_singularity(graph, at(3, 3), 1, 0.0));
}

// The targets are 17, 23, 25 and 31. All cost 1, so the vertex number decides the order, and 31 is
// dropped because a start yields three candidates here.
TEST_F(PairSearchTest, EqualDistancesComeOutInVertexOrder) {
  const std::uint32_t start = at(3, 3);
  singular.index[start] = 1;
  // Four targets one edge away; only the three smallest vertex numbers come out.
  for (const std::uint32_t v : {at(4, 3), at(2, 3), at(3, 4), at(3, 2)}) singular.index[v] = -1;
  const auto found = search(start, 10.0);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].path.back(), at(3, 2));
  EXPECT_EQ(found[1].path.back(), at(2, 3));
  EXPECT_EQ(found[2].path.back(), at(4, 3));
}

TEST_F(PairSearchTest, ImposedPolesAreNeitherStartsNorTargets) {
  // One pole of each sign: (3, 3) would be a nearer target than (5, 5), and (1, 1) would be a
  // second start.
  make({}, {{at(3, 3), -1}, {at(1, 1), 1}});
  singular.index[at(1, 3)] = 1;
  singular.index[at(1, 1)] = 1;
  singular.index[at(3, 3)] = -1;
  singular.index[at(5, 5)] = -1;
  const auto found = search(at(1, 3), 100.0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path.back(), at(5, 5));
  // The start list holds neither the pole of index 1 nor the vertices of index -1.
  EXPECT_EQ(pair_starts(singular, graph), (std::vector<std::uint32_t>{at(1, 3)}));
}

TEST_F(PairSearchTest, PathsKeepOffBordersOtherSingularitiesAndHardEdges) {
  // A hard edge along the column i = 3, from row 1 to row 5; the target sits on it.
  std::vector<VertexPair> hard;
  // Four edges, from (3, 1)–(3, 2) to (3, 4)–(3, 5). Both ends of the line stop one row short of
  // the border.
  for (std::uint32_t j = 1; j < 5; ++j) hard.push_back({at(3, j), at(3, j + 1)});
  make(hard);
  singular.index[at(1, 3)] = 1;
  singular.index[at(5, 3)] = -1;
  singular.index[at(3, 3)] = -1;  // on the hard edge, in the way
  singular.index[at(4, 3)] = 2;   // another singularity, in the way
  const auto free_paths = search(at(1, 3), 100.0);
  ASSERT_FALSE(free_paths.empty());
  EXPECT_EQ(free_paths[0].path.back(), at(3, 3));
  const auto avoiding = search(at(1, 3), 100.0, true);
  for (const auto& c : free_paths) {
    // The two ends of a path are skipped, as they are singular themselves. Writing i + 1 < size,
    // not i < size - 1, keeps the unsigned arithmetic from wrapping on an empty path.
    for (std::size_t i = 1; i + 1 < c.path.size(); ++i) {
      EXPECT_EQ(singular.index[c.path[i]], 0);
      EXPECT_FALSE(field->on_border[c.path[i]]);
    }
  }
  for (const auto& c : avoiding) {
    for (std::size_t i = 1; i + 1 < c.path.size(); ++i) EXPECT_FALSE(graph.on_hard_edge[c.path[i]]);
  }
  // With the hard edge avoided, (5, 3) can only be reached round row 0 or 6, which are border.
  ASSERT_EQ(avoiding.size(), 1u);
  // A target on the hard edge is still allowed when hard edges are avoided; the rule binds only
  // the vertices between the ends.
  EXPECT_EQ(avoiding[0].path.back(), at(3, 3));
}

TEST_F(PairSearchTest, RejectedPairsAreNotOfferedAgain) {
  singular.index[at(1, 3)] = 1;
  singular.index[at(2, 3)] = -1;
  singular.index[at(5, 3)] = -1;
  // This is the nearest pair, one edge long, so without the rejection it would be offered. The
  // target at (5, 3) remains.
  rejected.insert(at(1, 3), at(2, 3));
  const std::uint32_t starts[] = {at(1, 3)};
  const auto found =
      collect_pair_candidates(graph, *field, starts, singular, false, 100.0, rejected);
  // Without a candidate the loop below would pass without checking anything.
  ASSERT_FALSE(found.empty());
  for (const auto& c : found) EXPECT_NE(c.path.back(), at(2, 3));
}

TEST_F(PairSearchTest, CandidatesSortByCostThenPath) {
  singular.index[at(1, 1)] = 1;
  singular.index[at(1, 4)] = 1;
  singular.index[at(2, 1)] = -1;
  singular.index[at(1, 5)] = -1;
  const std::uint32_t starts[] = {at(1, 1), at(1, 4)};
  const auto found =
      collect_pair_candidates(graph, *field, starts, singular, false, 100.0, rejected);
  ASSERT_GE(found.size(), 2u);
  // Asks that no candidate sorts before its predecessor, which also allows equal neighbours.
  for (std::size_t i = 1; i < found.size(); ++i)
    EXPECT_FALSE(candidate_before(found[i], found[i - 1]));
  // Both nearest pairs are one edge long: the smaller path comes first.
  EXPECT_EQ(found[0].path, (std::vector<std::uint32_t>{at(1, 1), at(2, 1)}));
  // The costs are both 1, and the path {8, 9} sorts before {29, 36}.
  EXPECT_EQ(found[1].path, (std::vector<std::uint32_t>{at(1, 4), at(1, 5)}));
}

TEST(FaceRegionTest, GrowsSixStepsWithoutRingsAndNeverAcrossABorder) {
  // Two separate grids: the second starts at vertex 36 and face 50.
  TriMesh mesh = testing::grid(5);
  const TriMesh second = testing::grid(5);
  for (const Vector3& p : second.positions) mesh.positions.push_back(p + Vector3{10, 0, 0});
  // Each grid has 6 · 6 = 36 vertices, so the second one's triangles are shifted by 36 and share
  // no vertex with the first.
  for (const Triangle& t : second.triangles)
    mesh.triangles.push_back({t[0] + 36, t[1] + 36, t[2] + 36});
  const auto fx = field_fixture(mesh);
  const SingularityGraph graph =
      SingularityGraph::build(fx->surface, fx->work.topology, fx->work.frames);
  const std::uint32_t corner[] = {0};
  // Even with no extra rings the region grows by its fixed steps from the faces at the corner.
  const auto zero = face_region(graph, corner, 0, fx->work.frames.across);
  const auto one = face_region(graph, corner, 1, fx->work.frames.across);
  EXPECT_GT(one.size(), zero.size());
  EXPECT_EQ(zero.front(), 0u);  // the seeds, then the rings in order
  // Six steps from the corner face reach the whole first grid but nothing of the second.
  const auto all = face_region(graph, corner, 100, fx->work.frames.across);
  EXPECT_EQ(all.size(), 50u);
  for (const std::uint32_t f : all) EXPECT_LT(f, 50u);
  // The marks live in the graph and outlast the call, so they have to be back at zero when it
  // returns.
  for (const std::uint8_t in : graph.scratch.in_region) EXPECT_EQ(in, 0);
}

// The corner's defect amounts to three quarter turns, yet a border vertex must report 0 whatever
// its defect and jumps are.
TEST(VertexIndexTest, BorderVertexHasIndexZero) {
  const auto fx = field_fixture(testing::grid(3));
  AngleField field = AngleField::build(fx->surface, fx->work.topology, fx->work.frames,
                                       constant_field(*fx, {1, 0, 0}), 0.0);
  const SingularityGraph graph =
      SingularityGraph::build(fx->surface, fx->work.topology, fx->work.frames);
  // Corner vertex 0 has a defect of 3π/2; no jump makes it singular.
  for (std::int32_t& j : field.whole_jumps) j *= 5;
  EXPECT_EQ(vertex_index(graph, field, 0), 0);
  EXPECT_TRUE(singular_vertices(graph, field, 0, 1).empty());
}

// Standard error of one report, with TESSIVAR_DEBUG_INDEX_PATCH set to `patch` (or unset).
class IndexDiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx = field_fixture(testing::grid(6));
    // Kept in the fixture because the report compares its stored indices with those of the field;
    // a test can alter one after the build to force a disagreement.
    cross = constant_field(*fx, {1, 0, 0});
    graph = SingularityGraph::build(fx->surface, fx->work.topology, fx->work.frames);
    field = std::make_unique<AngleField>(
        AngleField::build(fx->surface, fx->work.topology, fx->work.frames, cross, 0.0));
    // The test's name is part of the path, so tests running at the same time do not write into one
    // another's directory.
    dir = std::filesystem::temp_directory_path() /
          ("tessivar-index-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The environment belongs to the whole process; a setting left behind would reach the tests
    // that follow.
    unsetenv("TESSIVAR_DEBUG_INDEX_PATCH");
    std::filesystem::remove_all(dir);
  }

  // The variable is set or removed before each call, so no setting carries over from an earlier
  // report. If the diagnostics throw, the capture is left open, so a test that expects a fault
  // must do its own capturing.
  std::string report(const char* label, const std::string& patch = {}) {
    if (patch.empty()) {
      unsetenv("TESSIVAR_DEBUG_INDEX_PATCH");
    } else {
      setenv("TESSIVAR_DEBUG_INDEX_PATCH", patch.c_str(), 1);
    }
    ::testing::internal::CaptureStderr();
    report_index_diagnostics(graph, *field, fx->work.frames, cross, label);
    return ::testing::internal::GetCapturedStderr();
  }
  static std::size_t count_lines(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    std::size_t n = 0;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test; the resulting bool adds 0 or 1.
    for (std::string line; std::getline(in, line);) n += line.rfind(start, 0) == 0;
    return n;
  }

  std::unique_ptr<testing::FieldFixture> fx;
  CrossField cross;
  SingularityGraph graph;
  std::unique_ptr<AngleField> field;
  std::filesystem::path dir;
};

TEST_F(IndexDiagnosticsTest, AgreementPrintsOnlyTheSummary) {
  EXPECT_EQ(report("entry"),
            "index entry: 0 disagreements, 0 singular for the map, 0 of index 2 or more\n");
}

TEST_F(IndexDiagnosticsTest, BorderVertexWithAStoredIndexDisagrees) {
  // Vertex 0 is on the border, where the field's index is 0. A stored 2 therefore disagrees, is
  // singular and is at least 2, which puts 1 in all three counts.
  cross.indices[0] = 2;
  EXPECT_EQ(report("exit"),
            "index exit: vertex 0 at (0.0000, 0.0000, 0.0000): optimizer 0, map 2, drift 0.000\n"
            "index exit: 1 disagreements, 1 singular for the map, 1 of index 2 or more\n");
}

// The setting reads vertex, steps, path. The first six steps need no rings, so 10 steps give 10 -
// 6 = 4 rings, while 3 steps still give the region of 0 rings.
TEST_F(IndexDiagnosticsTest, PatchSettingsAndGrowth) {
  const std::string path = (dir / "p.txt").string();
  const auto faces_in = [&](const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return count_lines(text.str(), "f ");
  };
  const std::uint32_t centre[] = {24};
  // These two are face counts of the regions for six and ten steps, not the numbers 6 and 10.
  const std::size_t six = face_region(graph, centre, 0, fx->work.frames.across).size();
  const std::size_t ten = face_region(graph, centre, 4, fx->work.frames.across).size();

  std::string err = report("entry", "24:3:" + path);
  EXPECT_EQ(faces_in(path), six);
  EXPECT_NE(err.find("index: patch of " + std::to_string(six) +
                     " faces round vertex 24 written to " + path),
            std::string::npos);
  // Writes to the same path again. The count below matches only if the new patch replaces the old
  // file and is not appended to it.
  report("entry", "24:10:" + path);
  EXPECT_EQ(faces_in(path), ten);

  // Malformed settings and the exit report write nothing.
  std::filesystem::remove(path);
  // In turn: no path, a vertex that is not a number, a negative step count, and vertex 99 where
  // the grid ends at 48.
  for (const std::string& bad :
       {std::string("24:10"), "x:10:" + path, "24:-1:" + path, "99:10:" + path}) {
    report("entry", bad);
    EXPECT_FALSE(std::filesystem::exists(path)) << bad;
  }
  report("exit", "24:10:" + path);
  EXPECT_FALSE(std::filesystem::exists(path));

  // A path with a colon in it is taken whole.
  const std::string colon = (dir / "c:p.txt").string();
  // Only the first two colons separate fields. A plus sign before the vertex number is accepted
  // too.
  report("entry", "+24:10:" + colon);
  EXPECT_TRUE(std::filesystem::exists(colon));
}

TEST_F(IndexDiagnosticsTest, PatchFileFormat) {
  const std::string path = (dir / "p.txt").string();
  report("entry", "0:0:" + path);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  EXPECT_EQ(s.rfind("v 0.000000000 0.000000000 0.000000000\n", 0), 0u);
  EXPECT_NE(s.find("# sizing 1.000000000\n"), std::string::npos);
  // Vertices are numbered from 1 in the file, so the first face reads 1 2 3 and its angle follows
  // on the next line.
  EXPECT_NE(s.find("f 1 2 3\n# angle "), std::string::npos);
  // The expected last line is 11 characters long with its newline, and names vertex 0 as 1.
  EXPECT_EQ(s.substr(s.size() - 11), "# centre 1\n");
}

TEST_F(IndexDiagnosticsTest, UnwritablePatchIsABrokenInvariant) {
  // The directory "missing" is never created, so the file cannot be opened for writing.
  const std::string path = (dir / "missing" / "p.txt").string();
  setenv("TESSIVAR_DEBUG_INDEX_PATCH", ("24:6:" + path).c_str(), 1);
  ::testing::internal::CaptureStderr();
  // The fault is caught here so that the capture can be closed after it; GoogleTest allows just
  // one open capture of standard error at a time.
  try {
    report_index_diagnostics(graph, *field, fx->work.frames, cross, "entry");
    ADD_FAILURE() << "no fault";
  } catch (const InvariantBroken& fault) {
    EXPECT_EQ(std::string(fault.what()).rfind("patch written", 0), 0u) << fault.what();
  }
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace tessivar
