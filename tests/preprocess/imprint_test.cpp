/*
 * Draws guide lines into a mesh and checks that they become chains of hard edges. The imprint
 * helper builds an editable DynamicMesh from the input and passes it to imprint_lines with a Bvh
 * and unit normals taken from the untouched input. The tests then look at both outcomes: the
 * edited mesh, through its hard edges, corners and positions, and the ImprintResult, whose
 * segments, marks and line indices run in parallel and whose gaps count the places where a line
 * could not be joined. Most inputs are grids with unit spacing, where vertex (i, j) of grid(8) has
 * index 9j + i, so expected indices can be worked out by hand.
 */
#include "src/preprocess/imprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "src/geometry.h"
#include "tests/support/dynamic_mesh_checks.h"
#include "tests/support/mesh_edits.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

using testing::oriented_manifold;
using Pairs = std::vector<VertexPair>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = std::numbers::pi;

// The tests unpack this with structured bindings, so the order of the members matters: mesh first,
// then result.
struct Imprinted {
  DynamicMesh mesh;
  ImprintResult result;
};

// The pairs in hard are hard before any line is drawn, which lets a test see how imprinting treats
// edges that were already there.
Imprinted imprint(const TriMesh& input, const std::vector<GuideCurve>& lines,
                  const Pairs& hard = {}) {
  Imprinted out{DynamicMesh::from_tri_mesh(input, hard), {}};
  // The index and the normals describe the input, while imprint_lines changes out.mesh; the input
  // itself stays as it was, so tests can compare against it afterwards.
  const Bvh bvh = Bvh::from_mesh(input);
  const auto count = static_cast<std::uint32_t>(input.triangle_count());
  out.result = imprint_lines(out.mesh, bvh, triangle_unit_normals(input, 0, count), lines);
  return out;
}

// The braces fill the points, the closed flag, the mark and a last flag that stays 0 here.
GuideCurve open_line(std::vector<Vector3> points, std::uint8_t mark = 0) {
  return {std::move(points), 0, mark, 0};
}

// The last point joins back to the first by the closed flag, so the first point is not repeated at
// the end of the list.
GuideCurve closed_line(std::vector<Vector3> points) { return {std::move(points), 1, 0, 0}; }

// n points on the circle of radius r round centre in the xy plane.
std::vector<Vector3> circle(const Vector3& centre, double r, int n) {
  // The loop stops before i = n, which would give the starting point a second time.
  std::vector<Vector3> points;
  for (int i = 0; i < n; ++i)
    points.push_back(centre +
                     Vector3{r * std::cos(2 * kPi * i / n), r * std::sin(2 * kPi * i / n), 0});
  return points;
}

// Sorted, so that comparisons do not depend on the order in which the set walks its edges.
Pairs hard_edges(const DynamicMesh& mesh) {
  Pairs pairs;
  mesh.hard_edges.for_each([&](std::uint32_t a, std::uint32_t b) { pairs.push_back({a, b}); });
  std::ranges::sort(pairs);
  return pairs;
}

// The hard edges form one chain, open or closed, along mesh edges; the middle vertices are no
// corners and the ends of an open chain are.
::testing::AssertionResult one_chain(const DynamicMesh& mesh, bool closed) {
  const Pairs pairs = hard_edges(mesh);
  if (pairs.empty()) return ::testing::AssertionFailure() << "no hard edges";
  // Each hard edge is entered from both of its ends, so the length of a vertex's list is the
  // number of hard edges that meet there.
  std::map<std::uint32_t, std::vector<std::uint32_t>> links;
  for (const auto& [a, b] : pairs) {
    // A hard pair that no triangle contains would be a leftover from an edge that splitting has
    // replaced.
    if (mesh.triangles_with(a, b).empty())
      return ::testing::AssertionFailure() << a << "-" << b << " is no mesh edge";
    links[a].push_back(b);
    links[b].push_back(a);
  }
  std::size_t ends = 0;
  for (const auto& [v, around] : links) {
    if (around.size() > 2) return ::testing::AssertionFailure() << v << " branches";
    if (around.size() == 1) {
      ++ends;
      if (mesh.corners[v] != 1) return ::testing::AssertionFailure() << "end " << v;
    } else if (mesh.corners[v] != 0) {
      return ::testing::AssertionFailure() << "middle " << v << " is a corner";
    }
  }
  // Counting ends is not enough by itself: two separate loops also have none, and an open chain
  // with a loop elsewhere still has two. The walk below rules these out.
  if (ends != (closed ? 0u : 2u)) return ::testing::AssertionFailure() << ends << " ends";
  // Connected: walk from one vertex.
  std::set<std::uint32_t> seen;
  std::vector<std::uint32_t> stack = {links.begin()->first};
  while (!stack.empty()) {
    const std::uint32_t v = stack.back();
    stack.pop_back();
    // A vertex can be pushed from both neighbours, and a closed chain leads back to its start;
    // skipping visited vertices makes the walk end.
    if (!seen.insert(v).second) continue;
    for (const std::uint32_t x : links[v]) stack.push_back(x);
  }
  if (seen.size() != links.size()) return ::testing::AssertionFailure() << "not connected";
  return ::testing::AssertionSuccess();
}

// Every segment starts where the one before it ends.
void expect_continuous(const ImprintResult& r) {
  // Suits the result of a single line, since the step from one line to the next is a jump. The
  // join from the last segment back to the first is not covered; the closed line test checks it
  // separately.
  for (std::size_t i = 1; i < r.segments.size(); ++i)
    EXPECT_LT(distance(r.segments[i - 1][1], r.segments[i][0]), 1e-9) << i;
}

// A middle vertex belongs to two hard edges; the set lists it once, and the result comes out in
// ascending order.
std::vector<std::uint32_t> chain_vertices(const DynamicMesh& mesh) {
  std::set<std::uint32_t> vertices;
  for (const auto& [a, b] : hard_edges(mesh)) vertices.insert({a, b});
  return {vertices.begin(), vertices.end()};
}

TEST(ImprintTest, OpenLineAcrossAGridBecomesAHardChain) {
  const TriMesh grid = testing::grid(8);
  const Vector3 from{0.5, 1.3, 0};
  const Vector3 to{7.5, 6.1, 0};
  const auto [mesh, result] = imprint(grid, {open_line({from, to}, 1)});
  EXPECT_TRUE(oriented_manifold(mesh));
  EXPECT_TRUE(one_chain(mesh, false));
  EXPECT_EQ(result.gaps, 0u);
  // Between x = 0.5 and x = 7.5 the line crosses the seven grid lines x = 1 to 7, so it cannot
  // come out in fewer pieces than this.
  ASSERT_GE(result.segments.size(), 7u);
  EXPECT_EQ(result.marks, std::vector<std::uint8_t>(result.segments.size(), 1));
  EXPECT_EQ(result.line_indices, std::vector<std::uint32_t>(result.segments.size(), 0));
  expect_continuous(result);
  EXPECT_LT(distance(result.segments.front()[0], from), 1e-9);
  EXPECT_LT(distance(result.segments.back()[1], to), 1e-9);
  // The chain runs on the drawn line, from near one end to near the other.
  const Vector3 u = normalized(to - from);
  for (const std::uint32_t v : chain_vertices(mesh)) {
    const Vector3 d = mesh.positions[v] - from;
    // Taking away the part of d along the unit vector u leaves the offset across the line, whose
    // length is the vertex's distance from it.
    EXPECT_LT(norm(d - dot(d, u) * u), 1e-9) << v;
  }
}

TEST(ImprintTest, LineAlongMeshEdgesOnlyMakesThemHard) {
  const TriMesh grid = testing::grid(8);
  const auto [mesh, result] = imprint(grid, {open_line({{0.5, 3, 0}, {7.5, 3, 0}})});
  EXPECT_EQ(mesh.vertex_count(), grid.vertex_count());
  EXPECT_EQ(mesh.positions, grid.positions);
  Pairs row;  // (i, 3)-(i + 1, 3) for the vertices the line passes strictly inside its ends
  // Vertex (i, 3) has index 27 + i, so the row runs from 28-29 to 33-34. The half edges from x =
  // 0.5 to 1 and from 7 to 7.5 are only partly covered by the line and stay soft.
  for (std::uint32_t i = 1; i < 7; ++i) row.push_back({27 + i, 28 + i});
  EXPECT_EQ(hard_edges(mesh), row);
  EXPECT_EQ(result.gaps, 0u);
}

TEST(ImprintTest, CrossingsSplitEdgesOrMoveNearVertices) {
  struct Row {
    std::string name;
    double x;           // the line runs along this x
    Pairs hard;         // hard edges before imprinting
    std::size_t added;  // new vertices
  };
  Pairs row4;  // the hard row y = 4
  // Row y = 4 starts at index 4 * 9 = 36, and its eight edges run from 36-37 to 43-44.
  for (std::uint32_t i = 0; i < 8; ++i) row4.push_back({36 + i, 37 + i});
  const std::vector<Row> rows = {
      // Mid-edge: the 7 horizontal and 8 diagonal edges crossed are split.
      {"middle", 2.5, {}, 15},
      // Within a fifth of a vertex: the vertices (2, j) move onto the line (j = 0 too: its
      // diagonal is crossed within the line's first piece).
      {"near a vertex", 2.1, {}, 0},
      // The vertex (2, 4) holds hard edges: the edges beside it are split instead.
      {"near a hard vertex", 2.1, row4, 2},
  };
  for (const Row& row : rows) {
    const TriMesh grid = testing::grid(8);
    const auto [mesh, result] =
        imprint(grid, {open_line({{row.x, 0.5, 0}, {row.x, 7.5, 0}})}, row.hard);
    EXPECT_TRUE(oriented_manifold(mesh)) << row.name;
    EXPECT_EQ(mesh.vertex_count() - grid.vertex_count(), row.added) << row.name;
    EXPECT_EQ(result.gaps, 0u) << row.name;
    for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) {
      const bool on_line = std::abs(mesh.positions[v].x - row.x) < 1e-12;
      if (v < grid.vertex_count()) {
        // Index 38 is 4 * 9 + 2, the vertex (2, 4) on the hard row. It must stay in place, since
        // moving it would bend that row.
        const bool hard = !row.hard.empty() && v == 38;
        // Column x = 2 holds the indices with v % 9 == 2. Its rows 0 to 7 move, but (2, 8) does
        // not, because the line ends at y = 7.5.
        const bool moves = row.x == 2.1 && v % 9 == 2 && v / 9 <= 7 && !hard;
        // Checked in both directions: the vertices expected to move lie on the line and no other
        // input vertex does. At x = 2.5 none can, as grid vertices have whole coordinates.
        EXPECT_EQ(on_line, moves) << row.name << " " << v;
        if (!moves) {
          EXPECT_EQ(mesh.positions[v], grid.positions[v]) << row.name << " " << v;
        }
      } else {
        // Indices from the input's vertex count upwards are vertices made by splitting, and a
        // split must fall where the line crosses the edge.
        EXPECT_TRUE(on_line) << row.name << " " << v;
      }
    }
  }
}

TEST(ImprintTest, ClosedLineIsJoinedAllRound) {
  const TriMesh grid = testing::grid(8);
  const auto [mesh, result] = imprint(grid, {closed_line(circle({4, 4, 0}, 2.6, 24))});
  EXPECT_TRUE(oriented_manifold(mesh));
  EXPECT_TRUE(one_chain(mesh, true));
  EXPECT_EQ(result.gaps, 0u);
  expect_continuous(result);
  // The wrap-around joint, which expect_continuous leaves out.
  EXPECT_LT(distance(result.segments.back()[1], result.segments.front()[0]), 1e-9);
  // The 24 points are 15 degrees apart, so the straight pieces between them dip inside the circle
  // by at most 2.6 * (1 - cos 7.5°), about 0.02. The rest of the tolerance leaves room for the
  // chain to stray a little from the drawn line.
  for (const std::uint32_t v : chain_vertices(mesh))
    EXPECT_NEAR(distance(mesh.positions[v], {4, 4, 0}), 2.6, 0.15) << v;
}

// The line turns by 90 degrees at (6.4, 1.3) and by about 129 degrees at (6.4, 6.5). one_chain
// fails if a vertex at such a bend is marked as a corner; only the two ends may be.
TEST(ImprintTest, MiddleVerticesOfASharplyTurningLineAreNoCorners) {
  const TriMesh grid = testing::grid(8);
  const auto [mesh, result] =
      imprint(grid, {open_line({{1.5, 1.3, 0}, {6.4, 1.3, 0}, {6.4, 6.5, 0}, {2.2, 3.1, 0}})});
  EXPECT_TRUE(oriented_manifold(mesh));
  EXPECT_TRUE(one_chain(mesh, false));
  EXPECT_EQ(result.gaps, 0u);
}

TEST(ImprintTest, LinesOnACurvedSurface) {
  const TriMesh sphere = testing::uv_sphere(1.0, 24, 48);
  // A great circle tilted by 30 degrees about the x axis, and half of it as an open line.
  std::vector<Vector3> great;
  for (int i = 0; i < 40; ++i) {
    const double a = 2 * kPi * i / 40;
    great.push_back(
        {std::cos(a), std::sin(a) * std::cos(kPi / 6), std::sin(a) * std::sin(kPi / 6)});
  }
  // Perpendicular to the tilted circle: the dot product with a circle point is sin a * (-cos 30°
  // sin 30° + sin 30° cos 30°) = 0. A chain vertex's dot product with it is thus its distance from
  // the circle's plane.
  const Vector3 plane_normal{0, -std::sin(kPi / 6), std::cos(kPi / 6)};
  for (const bool closed : {true, false}) {
    std::vector<Vector3> points = great;
    // Points 0 to 20 cover the angles 0 to pi in steps of 9 degrees, so the open line runs from
    // (1, 0, 0) to (-1, 0, 0).
    if (!closed) points.resize(21);
    const auto [mesh, result] = imprint(sphere, {closed ? closed_line(points) : open_line(points)});
    EXPECT_TRUE(oriented_manifold(mesh)) << closed;
    EXPECT_TRUE(one_chain(mesh, closed)) << closed;
    EXPECT_EQ(result.gaps, 0u) << closed;
    expect_continuous(result);
    // The flat triangles lie slightly inside the unit sphere. An arc of 7.5 degrees, the spacing
    // of the mesh, dips by 1 - cos 3.75°, about 0.002, so 0.01 still means on the surface.
    for (const Segment& s : result.segments) EXPECT_NEAR(norm(s[0]), 1.0, 0.01);
    for (const std::uint32_t v : chain_vertices(mesh)) {
      EXPECT_NEAR(norm(mesh.positions[v]), 1.0, 0.01) << v;
      EXPECT_LT(std::abs(dot(mesh.positions[v], plane_normal)), 0.02) << v;
    }
  }
}

TEST(ImprintTest, LineLeavingTheSurfaceLeavesOneGap) {
  // Two 4 × 4 grids side by side with a strip of empty space between them; the mean edge h is
  // about 1.13, so a gap of 2 is within 3h (no path joins) and one of 5 is not.
  for (const double gap : {2.0, 5.0}) {
    const TriMesh two = testing::joined(testing::grid(4), testing::grid(4), {4 + gap, 0, 0});
    // The second grid spans x from 4 + gap to 8 + gap, so the line ends half a cell inside its far
    // border, just as it starts half a cell inside the first grid.
    const double end = 8 + gap - 0.5;
    const auto [mesh, result] = imprint(two, {open_line({{0.5, 2.3, 0}, {end, 2.3, 0}})});
    EXPECT_TRUE(oriented_manifold(mesh)) << gap;
    EXPECT_EQ(result.gaps, 1u) << gap;
    // A chain on each grid, none across.
    std::size_t left = 0;
    std::size_t right = 0;
    for (const auto& [a, b] : hard_edges(mesh)) {
      const bool a_left = mesh.positions[a].x <= 4;
      // Both ends of a hard edge must lie on the same grid; a pair with one on each side would
      // bridge the empty strip.
      EXPECT_EQ(a_left, mesh.positions[b].x <= 4) << gap;
      ++(a_left ? left : right);
    }
    EXPECT_GE(left, 3u) << gap;
    EXPECT_GE(right, 3u) << gap;
  }
}

// The lower sheet is closer to the line than one edge length, so distance alone hardly tells the
// two sheets apart; swapping two corners of its triangles makes it face the other way.
TEST(ImprintTest, FarSheetOfAThinPartIsLeftAlone) {
  TriMesh under = testing::grid(8);  // facing down, 0.2 below
  for (Vector3& p : under.positions) p.z = -0.2;
  for (Triangle& t : under.triangles) std::swap(t[1], t[2]);
  const TriMesh both = testing::joined(testing::grid(8), under, {});
  const auto [mesh, result] = imprint(both, {open_line({{0.5, 1.3, 0}, {7.5, 6.1, 0}})});
  EXPECT_TRUE(one_chain(mesh, false));
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) {
    // The top grid has vertices 0 to 80 and the lower one 81 to 161; from 162 on they are new. The
    // lower ones must keep their exact positions.
    if (v >= 81 && v < 162) {
      EXPECT_EQ(mesh.positions[v], both.positions[v]) << v;
    } else if (v >= 162) {
      EXPECT_EQ(mesh.positions[v].z, 0.0) << v;  // splits only on the top
    }
  }
  for (const auto& [a, b] : hard_edges(mesh)) EXPECT_FALSE(a >= 81 && a < 162) << a;
}

TEST(ImprintTest, MarksAndLineIndicesFollowTheInputList) {
  const auto [mesh, result] =
      imprint(testing::grid(8), {open_line({{0.5, 1.3, 0}, {7.5, 1.3, 0}}, 1),
                                 open_line({{3, 3, 0}}),  // one point: skipped
                                 open_line({{0.5, 5.7, 0}, {7.5, 5.7, 0}}, 0)});
  ASSERT_EQ(result.marks.size(), result.segments.size());
  ASSERT_EQ(result.line_indices.size(), result.segments.size());
  std::set<std::uint32_t> lines;
  for (std::size_t i = 0; i < result.segments.size(); ++i) {
    lines.insert(result.line_indices[i]);
    EXPECT_EQ(result.marks[i], result.line_indices[i] == 0 ? 1 : 0);
    EXPECT_NEAR(result.segments[i][0].y, result.line_indices[i] == 0 ? 1.3 : 5.7, 1e-12);
  }
  EXPECT_EQ(lines, (std::set<std::uint32_t>{0, 2}));
  // Segments come line by line in the order of the input list.
  EXPECT_TRUE(std::ranges::is_sorted(result.line_indices));
}

// Each row must leave the positions exactly equal to the input's, make no edge hard and report no
// gap: a line that is dropped as a whole is not a broken one.
TEST(ImprintTest, NothingToImprintLeavesTheMeshAlone) {
  struct Row {
    std::string name;
    TriMesh mesh;
    std::vector<GuideCurve> lines;
  };
  TriMesh collapsed = testing::grid(2);
  // With all vertices in one point every edge has length zero, so the mesh offers no length to
  // measure the line against.
  for (Vector3& p : collapsed.positions) p = {1, 1, 1};
  // The three points lie within about 0.14 of each other, far less than half of a grid edge, which
  // is at least 1 long.
  const std::vector<Vector3> tiny = {{3, 3, 0}, {3.1, 3, 0}, {3.1, 3.1, 0}};
  const GuideCurve across = open_line({{0.5, 1.3, 0}, {7.5, 1.3, 0}});
  const std::vector<Row> rows = {
      {"no lines", testing::grid(8), {}},
      {"only single points", testing::grid(8), {open_line({{1, 1, 0}}), open_line({})}},
      {"closed line within half an edge", testing::grid(8), {closed_line(tiny)}},
      {"only NaN points", testing::grid(8), {open_line({{kNaN, 0, 0}, {0, kNaN, 0}})}},
      {"mesh of zero size", collapsed, {across}},
  };
  for (const Row& row : rows) {
    const auto [mesh, result] = imprint(row.mesh, row.lines);
    EXPECT_TRUE(result.segments.empty()) << row.name;
    EXPECT_EQ(result.gaps, 0u) << row.name;
    EXPECT_EQ(mesh.positions, row.mesh.positions) << row.name;
    EXPECT_TRUE(mesh.hard_edges.empty()) << row.name;
  }
  // The same tiny points as an open line keep their first and last point: one short piece.
  const auto [mesh, result] = imprint(testing::grid(8), {open_line(tiny)});
  // One segment for three points shows that the middle one was dropped, while the end still lands
  // on the last point given.
  ASSERT_EQ(result.segments.size(), 1u);
  EXPECT_LT(distance(result.segments[0][1], tiny.back()), 1e-12);
}

TEST(ImprintTest, BadPointsAreIgnoredAndFarPointsDoNotHang) {
  const TriMesh grid = testing::grid(8);
  const Imprinted clean = imprint(grid, {open_line({{0.5, 1.3, 0}, {7.5, 6.1, 0}})});
  const Imprinted noisy =
      imprint(grid, {open_line({{kNaN, 0, 0},
                                {0.5, 1.3, 0},
                                {kNaN, kNaN, kNaN},
                                {7.5, 6.1, 0},
                                {std::numeric_limits<double>::infinity(), 0, 0}})});
  // Without the points that are not finite the two lines are the same, so the results must match
  // exactly, not just within a tolerance.
  EXPECT_EQ(noisy.mesh.positions, clean.mesh.positions);
  EXPECT_EQ(hard_edges(noisy.mesh), hard_edges(clean.mesh));
  EXPECT_EQ(noisy.result.segments, clean.result.segments);

  // This end point is finite, so it is not ignored as a bad point. Walking towards it in steps of
  // an edge length would take some 1e38 steps, so the test finishes only if the work on the part
  // far off the mesh is bounded. The part on the grid must still give segments.
  const Imprinted far = imprint(grid, {open_line({{0.5, 1.3, 0}, {3e38, 1.3, 0}})});
  EXPECT_TRUE(oriented_manifold(far.mesh));
  EXPECT_FALSE(far.result.segments.empty());
}

}  // namespace
}  // namespace tessivar
