/*
 * Traces walls and free traces over small maps whose outcome can be worked out by hand, and checks
 * the nodes, lengths, directions and loss counters that come back. A setup function builds mesh,
 * topology, map and walker in that order and marks the border as cut; a test then adds walls,
 * singular vertices or seeds and calls trace(). A test that changes the map must build the walker
 * again before tracing. Directions at a node are counted in quarter turns from a reference arm,
 * and a node's keys record which of them are occupied.
 */
#include "src/tmesh/tracing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "src/mesh/topology.h"
#include "tests/support/meshes.h"
#include "tests/support/tmesh_layouts.h"

namespace tessivar {
namespace {

// A flat n × n grid with the map (u, v) = (x, y), and the inputs of the wall tracing.
struct Setup {
  TriMesh mesh;
  Topology topology;
  SeamlessMap map;
  MapWalker walker;
  // singular has one entry for each vertex. cut and curve have one for each corner c, standing for
  // the edge from c to next_corner(c), so an inner edge has two entries.
  std::vector<std::uint8_t> singular, cut, curve;
  int n = 0;

  // Rows hold n + 1 vertices: on a grid of 4, (2, 2) is 2 · 5 + 2 = 12, the number the debug text
  // test expects.
  std::uint32_t vertex(int i, int j) const { return static_cast<std::uint32_t>(j * (n + 1) + i); }

  // Marks the edges between consecutive grid points as hard, on both sides.
  void cut_along(const std::vector<std::pair<int, int>>& points) {
    // Writing k + 1 < size() keeps an empty list from wrapping round below zero. Neighbouring
    // points must share a mesh edge, or nothing is marked for them.
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      const std::uint32_t a = vertex(points[k].first, points[k].second);
      const std::uint32_t b = vertex(points[k + 1].first, points[k + 1].second);
      for (std::uint32_t c = 0; c < cut.size(); ++c) {
        const std::uint32_t x = mesh.corner_vertex(c), y = mesh.corner_vertex(next_corner(c));
        // The two triangles at an edge run along it in opposite directions, so both orders of the
        // end points have to match.
        if ((x == a && y == b) || (x == b && y == a)) cut[c] = 1;
      }
    }
  }

  WallTracing trace(double budget = 100.0, std::vector<std::uint32_t> seeds = {}) const {
    return trace_walls(walker, singular, cut, curve, budget, seeds);
  }
};

// The Setup lives on the heap, so its mesh, topology and map keep their addresses when the owner
// is returned.
std::unique_ptr<Setup> grid_setup(int n) {
  auto s = std::make_unique<Setup>();
  s->n = n;
  s->mesh = testing::grid(n);
  s->topology = Topology::build(s->mesh);
  s->map = flat_map(s->mesh);
  s->walker = vertex_corner_map(s->mesh, s->topology, s->map);
  s->singular.assign(s->mesh.vertex_count(), 0);
  s->cut.assign(3 * s->mesh.triangle_count(), 0);
  // A corner without an opposite lies on the border, so the outline of the grid acts as a wall in
  // every test.
  for (std::uint32_t c = 0; c < s->cut.size(); ++c) s->cut[c] = s->topology.opposite[c] == kNoIndex;
  s->curve.assign(s->cut.size(), 0);
  return s;
}

// Returns every match, so that callers can tell a doubled node from a single one. Exact comparison
// works because the grid points have whole coordinates.
std::vector<std::uint32_t> nodes_at(const WallTracing& result, const Vector3& at) {
  std::vector<std::uint32_t> found;
  for (std::uint32_t n = 0; n < result.nodes.size(); ++n)
    if (result.nodes[n].position == at) found.push_back(n);
  return found;
}

TEST(WallTracing, BorderCornersGetNodesOfPeriodThreeAndStraightBordersNone) {
  const auto s = grid_setup(3);
  const WallTracing result = s->trace();
  ASSERT_EQ(result.nodes.size(), 4u);
  for (const WallNode& node : result.nodes) {
    // The values fit the quarter turns inside the surface plus 2 for the open side: 1 + 2 = 3
    // here, and 2 + 2 = 4 at a junction on a straight border.
    EXPECT_EQ(node.period, 3.0);
    EXPECT_EQ(node.corner_mark, 1);
    EXPECT_EQ(node.vertex_mark, 0u);
  }
  ASSERT_EQ(result.traces.size(), 4u);  // the four walls; no corner launches a trace
  for (const Trace& wall : result.traces) {
    EXPECT_EQ(wall.feature, 1);
    EXPECT_EQ(wall.border, 1);
    EXPECT_EQ(wall.ended, 1u);
    EXPECT_DOUBLE_EQ(wall.length, 3.0);
    EXPECT_EQ(wall.start_direction, 0.0);
    // The next wall leaves the corner at direction 0, and the arriving one lies a quarter turn
    // further, across the surface.
    EXPECT_EQ(wall.end_direction, 1.0);
  }
  EXPECT_EQ(result.walls_off_grid, 0u);
  EXPECT_EQ(result.unfinished, 0u);
  EXPECT_EQ(result.overlaps, 0u);
}

TEST(WallTracing, ARightAngleWallCornerLaunchesTwoTraces) {
  auto s = grid_setup(4);
  // The wall bends at (2, 2) and splits the full turn there into sectors of one and three
  // quarters. Only the larger has room for traces, one to the left and one downwards, each 2 long.
  s->cut_along({{4, 2}, {3, 2}, {2, 2}, {2, 3}, {2, 4}});
  const WallTracing result = s->trace();
  const auto corner = nodes_at(result, {2, 2, 0});
  ASSERT_EQ(corner.size(), 1u);
  const WallNode& node = result.nodes[corner[0]];
  EXPECT_EQ(node.period, 4.0);
  EXPECT_EQ(node.corner_mark, 1);
  std::vector<double> launched;
  for (const Trace& trace : result.traces)
    if (!trace.feature && trace.start_node == corner[0]) launched.push_back(trace.start_direction);
  ASSERT_EQ(launched.size(), 2u);
  // c is the quarter turns before the sector of three: 1 when the right angle comes first.
  const double c = launched[0] - 1.0;
  EXPECT_TRUE(c == 0.0 || c == 1.0);
  // With c = 0 the walls are at 0 and 3 and the traces at 1 and 2; with c = 1 the walls are at 0
  // and 1 and the traces at 2 and 3.
  EXPECT_EQ(launched[1], 2.0 + c);
  EXPECT_EQ(result.unfinished, 0u);
  EXPECT_EQ(result.overlaps, 0u);

  // Both traces stop perpendicularly on a border wall: a junction with keys 0 and 2 for the
  // wall and the trace's own arrival key.
  for (const Trace& trace : result.traces) {
    if (trace.feature) continue;
    ASSERT_EQ(trace.ended, 1u);
    EXPECT_DOUBLE_EQ(trace.length, 2.0);
    const WallNode& junction = result.nodes[trace.end_node];
    EXPECT_EQ(junction.period, 4.0);
    EXPECT_EQ(junction.keys[0] + junction.keys[2], 2);
    EXPECT_EQ(junction.keys[static_cast<int>(trace.end_direction)], 1);
    EXPECT_EQ(trace.end_direction, 1.0);  // arriving at a right angle from the left of the wall
  }
}

TEST(WallTracing, TracesCrossingAndMeetingHeadOn) {
  const auto s = grid_setup(4);
  // Seed (1, 1)'s +u trace reaches (3, 1) after the −v trace of seed (3, 2) passed there.
  const WallTracing crossing = s->trace(100.0, {s->vertex(1, 1), s->vertex(3, 2)});
  EXPECT_EQ(crossing.overlaps, 0u);
  EXPECT_EQ(crossing.unfinished, 0u);
  const auto at = nodes_at(crossing, {3, 1, 0});
  ASSERT_EQ(at.size(), 1u);
  // Counted from the passing −v trace, key 0 is −v, 2 is +v and 3 is the side the +u trace came
  // from. Key 1 stays empty because that trace stops here.
  EXPECT_EQ(crossing.nodes[at[0]].keys, (std::array<std::uint8_t, 4>{1, 0, 1, 1}));

  // Seeds two apart on one line: their traces meet in the middle, both ending there.
  const WallTracing head_on = s->trace(100.0, {s->vertex(1, 2), s->vertex(3, 2)});
  const auto middle = nodes_at(head_on, {2, 2, 0});
  ASSERT_EQ(middle.size(), 1u);
  std::size_t ends = 0;
  // Checks ended first, so that only a finished trace's end_node is counted.
  for (const Trace& trace : head_on.traces) ends += trace.ended && trace.end_node == middle[0];
  EXPECT_EQ(ends, 2u);
  EXPECT_EQ(head_on.overlaps, 0u);
  EXPECT_EQ(head_on.unfinished, 0u);
}

TEST(WallTracing, TwoHalvesOfOneSeparatrixMerge) {
  auto s = grid_setup(4);
  // The two singular vertices are neighbours on one grid line, so each sends a spoke along the
  // same edge towards the other.
  s->singular[s->vertex(2, 2)] = s->singular[s->vertex(3, 2)] = 1;
  const WallTracing result = s->trace();
  std::size_t merged = 0;
  for (std::uint32_t t = 0; t < result.traces.size(); ++t) {
    const Trace& trace = result.traces[t];
    if (!trace.merged) continue;
    ++merged;
    // merged_into is read only once merged is set. The surviving trace must end exactly where the
    // dropped one began, with that one's start direction as its arrival direction.
    const Trace& into = result.traces[trace.merged_into];
    EXPECT_EQ(into.ended, 1u);
    EXPECT_EQ(into.end_node, trace.start_node);
    EXPECT_EQ(into.end_direction, trace.start_direction);
    EXPECT_DOUBLE_EQ(into.length, 1.0);
  }
  EXPECT_EQ(merged, 1u);
  EXPECT_EQ(result.unfinished, 0u);
}

TEST(WallTracing, WallsOffTheGridLinesAreCounted) {
  // The limit for being off the grid lies between the two lifts. The larger one tilts both border
  // edges that meet at the lifted vertex, hence 2.
  for (const auto& [lift, expected] : {std::pair{2e-6, 2u}, std::pair{5e-7, 0u}}) {
    auto s = grid_setup(2);
    s->map = flat_map(s->mesh, 1e-3);
    // Vertex (1, 0) sits on the lower border between two border edges.
    for (std::uint32_t c = 0; c < s->map.uv.size(); ++c)
      if (s->mesh.corner_vertex(c) == s->vertex(1, 0)) s->map.uv[c][1] += lift;
    // grid_setup built the walker from the earlier map, so it is built again from the replaced
    // one.
    s->walker = vertex_corner_map(s->mesh, s->topology, s->map);
    EXPECT_EQ(s->trace().walls_off_grid, expected) << lift;
  }
}

// A tube of m × k cells: u runs round it (a seam where it closes), v along it.
std::unique_ptr<Setup> tube_setup(int m, int k) {
  auto s = std::make_unique<Setup>();
  // Rows hold m vertices here, not m + 1, so n = m − 1 keeps vertex() right.
  s->n = m - 1;
  for (int j = 0; j <= k; ++j)
    for (int i = 0; i < m; ++i) {
      const double a = 2.0 * std::numbers::pi * i / m;
      s->mesh.positions.push_back({std::cos(a), std::sin(a), static_cast<double>(j)});
    }
  // Column m wraps to column 0, which closes the tube.
  const auto at = [m](int i, int j) { return static_cast<std::uint32_t>(j * m + (i % m)); };
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < m; ++i) {
      // These indices stay unwrapped for the map: in the last column u reaches m, although the
      // vertex there is that of column 0.
      const std::array<std::array<int, 2>, 6> corners{
          {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j}, {i + 1, j + 1}, {i, j + 1}}};
      s->mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      s->mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      for (const auto& [u, v] : corners)
        s->map.uv.push_back({static_cast<double>(u), static_cast<double>(v)});
    }
  const std::size_t corners = s->map.uv.size();
  s->topology = Topology::build(s->mesh);
  s->map.seam_flags.assign(corners, 0);
  s->map.corner_rotations.assign(corners, 0);
  for (std::uint32_t c = 0; c < corners; ++c) {
    const std::uint32_t o = s->topology.opposite[c];
    // Opposite corners run along their edge in reverse, so next_corner(c) and o sit on the same
    // vertex. For m = 6 the closing edge has u = 6 on one side and 0 on the other and is flagged.
    // The test for kNoIndex must come first, as it is no valid index.
    if (o != kNoIndex && s->map.uv[next_corner(c)] != s->map.uv[o]) s->map.seam_flags[c] = 1;
  }
  s->walker = vertex_corner_map(s->mesh, s->topology, s->map);
  s->singular.assign(s->mesh.vertex_count(), 0);
  s->cut.assign(corners, 0);
  for (std::uint32_t c = 0; c < corners; ++c) s->cut[c] = s->topology.opposite[c] == kNoIndex;
  s->curve.assign(corners, 0);
  return s;
}

TEST(WallTracing, ALoopWithoutTurnsGetsOneNode) {
  auto s = tube_setup(6, 4);
  // The ring half way along is a closed hard-edge loop.
  for (std::uint32_t c = 0; c < s->cut.size(); ++c) {
    const Vector3 a = s->mesh.positions[s->mesh.corner_vertex(c)];
    const Vector3 b = s->mesh.positions[s->mesh.corner_vertex(next_corner(c))];
    // z is copied from whole row numbers, so comparing it exactly is sound. Upright and diagonal
    // edges change z, which leaves just the ring's own edges.
    if (a.z == 2.0 && b.z == 2.0) s->cut[c] = 1;
  }
  const WallTracing result = s->trace();
  ASSERT_GE(result.nodes.size(), 3u);  // the loop nodes first, then junctions
  std::size_t loop_nodes = 0;
  // There are three closed walls: the borders at z = 0 and z = 4 and the ring at z = 2. Having no
  // corner to start from, each gets one node, where its wall both starts and ends after six edges
  // of length 1.
  for (std::uint32_t n = 0; n < 3; ++n) {
    EXPECT_EQ(result.nodes[n].corner_mark, 0);
    EXPECT_EQ(result.nodes[n].period, 4.0);
    loop_nodes += result.nodes[n].position.z == 2.0;
  }
  EXPECT_EQ(loop_nodes, 1u);
  std::size_t walls = 0;
  for (const Trace& trace : result.traces) {
    if (!trace.feature) continue;
    ++walls;
    EXPECT_EQ(trace.start_node, trace.end_node);
    EXPECT_DOUBLE_EQ(trace.length, 6.0);
    EXPECT_EQ(trace.border, trace.points.front().z == 2.0 ? 0 : 1);
  }
  EXPECT_EQ(walls, 3u);
  EXPECT_EQ(result.unfinished, 0u);
}

TEST(WallTracing, EveryTraceEndsWithinItsBudget) {
  for (const double bad : {std::nan(""), 1e300}) {
    auto s = grid_setup(3);
    // A step of 4 against three corners per triangle moves the damage through first, second and
    // third corners: 0, 4 and 8 lie in triangles 0, 1 and 2.
    for (std::size_t c = 0; c < s->map.uv.size(); c += 4) s->map.uv[c] = {bad, -bad};
    s->walker = vertex_corner_map(s->mesh, s->topology, s->map);
    const WallTracing result = s->trace(20.0, {s->vertex(1, 1)});
    // Which counter reports the broken map is left open; the test asks that the tracing returns
    // and that the damage does not go unreported.
    EXPECT_GT(result.unfinished + result.overlaps + result.walls_off_grid, 0u) << bad;
  }
  // A budget below the first step loses every free trace as too long.
  const auto s = grid_setup(4);
  const WallTracing result = s->trace(0.5, {s->vertex(2, 2)});
  // All four spokes of the seed are lost. The length is compared only after a step, so a trace can
  // pass the budget: the debug test sees length 1.0 under a budget of 0.5.
  EXPECT_EQ(result.unfinished, 4u);
  for (const Trace& trace : result.traces)
    if (!trace.feature) {
      EXPECT_LE(trace.steps, 2u);
    }
}

TEST(WallTracing, DebugLinesDescribeLostTracesAndOverlaps) {
  const auto s = grid_setup(4);
  ::setenv("TESSIVAR_DEBUG_LOST", "", 1);
  ::testing::internal::CaptureStderr();
  // The tracing has to run while the variable is set and stderr is captured, so both are undone
  // only afterwards.
  const WallTracing result = s->trace(0.5, {s->vertex(2, 2)});
  const std::string text = ::testing::internal::GetCapturedStderr();
  ::unsetenv("TESSIVAR_DEBUG_LOST");
  ASSERT_EQ(result.traces.size(), 8u);  // four walls, four spokes of the seed
  // The four walls come first in the list, which makes index 4 the seed's first spoke and the
  // number expected in the text.
  const Trace& first = result.traces[4];
  const Vector3 at = first.points.back();
  const std::string where = fmt::format("({:.3f}, {:.3f}, {:.3f})", at.x, at.y, at.z);
  EXPECT_NE(text.find("lost trace 4: too long, length 1.0, 2 steps, at " + where + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("no end: trace 4, running false, wall false, length 1.0, 2 steps, at " +
                      where + "\n"),
            std::string::npos)
      << text;

  // A seed's trace that runs into a singular vertex whose own spoke has ended there.
  auto singular = grid_setup(4);
  singular->singular[singular->vertex(2, 2)] = 1;
  ::setenv("TESSIVAR_DEBUG_LOST", "1", 1);
  ::testing::internal::CaptureStderr();
  const WallTracing met = singular->trace(100.0, {singular->vertex(3, 2)});
  const std::string overlap = ::testing::internal::GetCapturedStderr();
  ::unsetenv("TESSIVAR_DEBUG_LOST");
  EXPECT_GE(met.overlaps, 1u);
  // The expected text stops at the opening bracket, so the rank's value is not fixed by this test.
  EXPECT_NE(overlap.find("overlap A: a trace runs into singularity 12 at (2.0000, 2.0000, "
                         "0.0000), rank Some("),
            std::string::npos)
      << overlap;

  // Without the variable, nothing is written.
  ::testing::internal::CaptureStderr();
  // Both tracings wrote lines earlier in this process, so silence now also shows that the variable
  // is looked up again and not remembered.
  s->trace(0.5, {s->vertex(2, 2)});
  singular->trace(100.0, {singular->vertex(3, 2)});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tessivar
