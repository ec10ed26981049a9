/*
 * Checks the editable triangle mesh that remeshing works on: its per-vertex records, geometry
 * queries, and the flip, split and collapse edits. Small grids, fans and a tetrahedron, whose
 * vertex numbers can be worked out by hand, pin down exact triangles and list orders. The edits
 * pair a question (flip_candidate, can_collapse) with an action (flip, collapse), and the tests
 * ask before they act unless they want the refusal itself. Compaction ends a mesh's life, since
 * to_tri_mesh consumes it. The last test mixes the edits at random on a real closed mesh and
 * watches orientation, Euler characteristic and hard edges.
 */
#include "src/preprocess/dynamic_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/dynamic_mesh_checks.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

using testing::oriented_manifold;
using List = std::vector<std::uint32_t>;
using Pairs = std::vector<VertexPair>;

constexpr double kPi = std::numbers::pi;

// A centre vertex at the origin with n triangles (0, i, i + 1) round it, ccw in the xy plane;
// closed joins the last ring vertex back to the first.
TriMesh fan(int n, bool closed) {
  TriMesh m;
  m.positions.push_back({0, 0, 0});
  for (int i = 0; i < n; ++i)
    m.positions.push_back({std::cos(2 * kPi * i / n), std::sin(2 * kPi * i / n), 0});
  // With n = 6, the last triangle of the closed fan is i = 5, (0, 6, 1), where the modulo wraps
  // back to vertex 1. The open fan stops at (0, 5, 6), so a gap between 6 and 1 leaves the centre
  // on the border.
  const int count = closed ? n : n - 1;
  for (int i = 0; i < count; ++i)
    m.triangles.push_back(
        {0, static_cast<std::uint32_t>(1 + i), static_cast<std::uint32_t>(1 + (i + 1) % n)});
  return m;
}

DynamicMesh dynamic(const TriMesh& mesh, const Pairs& hard = {}) {
  return DynamicMesh::from_tri_mesh(mesh, hard);
}

// testing::grid(n) with a vertex moved.
TriMesh grid_moved(int n, std::uint32_t v, Vector3 p) {
  TriMesh m = testing::grid(n);
  m.positions[v] = p;
  return m;
}

// ---- The record ----

TEST(DynamicMeshTest, FromTriMeshListsTrianglesInIndexOrder) {
  // In grid(2), vertex 4 is the middle one and belongs to six of the eight triangles, all but 2 =
  // (1, 2, 5) and 5 = (3, 7, 6). The order of its neighbours follows from its triangle list:
  // triangle 0 gives 0 and 1, triangle 1 adds 3, then 3 adds 5, 4 adds 7 and 6 adds 8.
  const DynamicMesh m = dynamic(testing::grid(2), {{4, 1}, {1, 4}, {7, 4}});
  EXPECT_TRUE(oriented_manifold(m));
  EXPECT_EQ(m.live_triangles, 8u);
  EXPECT_EQ(m.hard_edges.size(), 2u);  // duplicates merged
  EXPECT_TRUE(m.hard_edges.contains(1, 4));
  const auto list = m.vertex_triangles[4];
  EXPECT_EQ(List(list.begin(), list.end()), (List{0, 1, 3, 4, 6, 7}));
  EXPECT_EQ(m.neighbours(4), (List{0, 1, 3, 5, 7, 8}));  // by first appearance
  EXPECT_EQ(m.hard_neighbours(4), (List{1, 7}));
  EXPECT_FALSE(m.corners[4]);  // straight line 1-4-7
  EXPECT_TRUE(m.corners[1]);   // its ends
  EXPECT_TRUE(m.corners[7]);
}

// The cube bends at right angles along its sides, yet has no corner: without hard edges the shape
// of the surface alone does not set the flag.
TEST(DynamicMeshTest, WithoutHardEdgesNothingIsACorner) {
  const DynamicMesh m = dynamic(testing::cube());
  for (std::uint32_t v = 0; v < m.vertex_count(); ++v) {
    EXPECT_FALSE(m.corners[v]);
    EXPECT_TRUE(m.hard_neighbours(v).empty());
  }
}

TEST(DynamicMeshTest, CornerFlags) {
  // A horizontal hard line through the middle row of a 4 × 4 grid, vertices 10 … 14.
  const Pairs line = {{10, 11}, {11, 12}, {12, 13}, {13, 14}};
  auto with = [&](Pairs extra) {
    Pairs all = line;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // Vertex (i, j) is 5j + i, so 12 is at (2, 2), 17 straight above it and 18 diagonally up. Two
  // hard neighbours make a corner only when the line turns enough: 45 degrees passes, while 18
  // moved to (3, 3.19) turns it by atan(1.19), just under 50 degrees, and does not. A side of zero
  // length has no direction to measure, and the vertex then counts as a corner.
  const struct {
    const char* name;
    Pairs hard;
    std::optional<std::pair<std::uint32_t, Vector3>> move;
    std::uint32_t vertex;
    bool corner;
  } cases[] = {
      {"inside a straight line", line, {}, 12, false},
      {"end of a line", line, {}, 10, true},
      {"junction of three", with({{12, 7}}), {}, 12, true},
      {"turn by 90 degrees", {{11, 12}, {12, 17}}, {}, 12, true},
      {"turn by 45 degrees", {{11, 12}, {12, 18}}, {}, 12, false},
      {"turn by 50 degrees", {{11, 12}, {12, 18}}, std::pair{18u, Vector3{3, 3.19, 0}}, 12, true},
      {"side of zero length", line, std::pair{13u, Vector3{2, 2, 0}}, 12, true},
      {"off the line", line, {}, 7, false},
  };
  for (const auto& c : cases) {
    TriMesh mesh = testing::grid(4);
    // The move comes before the build because from_tri_mesh sets the corner flags from the
    // positions it is given.
    if (c.move) mesh.positions[c.move->first] = c.move->second;
    const DynamicMesh m = dynamic(mesh, c.hard);
    EXPECT_EQ(bool(m.corners[c.vertex]), c.corner) << c.name;
  }
}

// Writing to positions does not touch the flags, so whoever moves a vertex on a hard line must
// call update_corner for the vertices whose turn changes. Here 13 goes from (3, 2) to (2, 3),
// which bends 11–12–13 by 90 degrees at 12. Vertex 25 is the first index past the 25 vertices of
// grid(4).
TEST(DynamicMeshTest, UpdateCornerFollowsMovedVertices) {
  DynamicMesh m = dynamic(testing::grid(4), {{11, 12}, {12, 13}});
  EXPECT_FALSE(m.corners[12]);
  m.positions[13] = {2, 3, 0};
  m.update_corner(12);
  EXPECT_TRUE(m.corners[12]);
  EXPECT_THROW(m.update_corner(25), InvariantBroken);
}

// Round an interior vertex the triangles close into a ring, so it has as many neighbours as
// triangles, 6 and 6 at the closed centre. A border vertex has one neighbour more than triangles:
// 1 triangle and 2 neighbours in the single triangle, 5 and 6 at the open centre.
TEST(DynamicMeshTest, InteriorAndBorderVertices) {
  const DynamicMesh single = dynamic({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
  EXPECT_FALSE(single.is_interior(0));
  EXPECT_EQ(single.neighbours(0).size(), 2u);
  const DynamicMesh closed = dynamic(fan(6, true));
  EXPECT_TRUE(closed.is_interior(0));
  EXPECT_EQ(closed.neighbours(0).size(), 6u);
  EXPECT_FALSE(closed.is_interior(1));
  EXPECT_FALSE(dynamic(fan(6, false)).is_interior(0));
}

TEST(DynamicMeshTest, EdgesListsEachEdgeOnceSorted) {
  EXPECT_EQ(dynamic(testing::tetrahedron()).edges(),
            (Pairs{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
  // 12 triangles with 3 sides each, every side shared by two: 12 · 3 / 2 = 18, the cube's own 12
  // edges and a diagonal on each of its 6 faces.
  EXPECT_EQ(dynamic(testing::cube()).edges().size(), 18u);
}

TEST(DynamicMeshTest, GeometryQueries) {
  // Triangle (0, 1, 2) is right-angled with legs of 2, so its smallest angle is 45 degrees; (0, 1,
  // 3) is equilateral. Vertex 4 belongs to no triangle and stands for the empty case.
  TriMesh mesh{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, std::sqrt(3.0), 0}, {5, 5, 5}},
               {{0, 1, 2}, {0, 1, 3}}};
  const DynamicMesh m = dynamic(mesh);
  // The length of the area vector is the area itself, 2 · 2 / 2 = 2, not the cross product's 4.
  EXPECT_EQ(m.area_vector(0, 1, 2), (Vector3{0, 0, 2}));
  EXPECT_NEAR(m.min_angle(0, 1, 2), kPi / 4, 1e-15);
  EXPECT_NEAR(m.min_angle(0, 1, 3), kPi / 3, 1e-15);
  EXPECT_EQ(m.min_angle(4, 4, 4), kPi / 2);  // coinciding corners
  EXPECT_NEAR(distance(m.vertex_normal(0), {0, 0, 1}), 0.0, 1e-15);
  EXPECT_EQ(m.vertex_normal(4), Vector3{});  // no triangles
  EXPECT_EQ(m.triangles_with(0, 1), (List{0, 1}));
  EXPECT_EQ(m.triangles_with(0, 3), (List{1}));
  // π / 3.5 is about 51 degrees, between the two smallest angles of 45 and 60, so one triangle is
  // thin; π / 5 is 36 degrees, below both.
  EXPECT_EQ(m.thin_triangles(kPi / 3.5), (std::vector<Triangle>{{0, 1, 2}}));
  EXPECT_TRUE(m.thin_triangles(kPi / 5).empty());
  // There are five vertices, so 5 is the first index out of range. Queries, hard pairs and
  // triangles that name such a vertex all throw.
  EXPECT_THROW(m.area_vector(0, 1, 5), InvariantBroken);
  EXPECT_THROW(m.neighbours(5), InvariantBroken);
  EXPECT_THROW(dynamic(mesh, {{0, 5}}), InvariantBroken);
  mesh.triangles.push_back({0, 1, 9});
  EXPECT_THROW(dynamic(mesh), InvariantBroken);
}

// ---- Flips ----

TEST(DynamicMeshFlipTest, CandidateRefusals) {
  // In grid(3), 5–10 is an inner diagonal between vertices of valence 6: flippable.
  TriMesh joined = testing::grid(3);
  joined.positions.push_back({3, 3, 1});
  joined.triangles.push_back({6, 16, 9});  // joins 6 and 9, the corners across 5–10
  // A third triangle on 5–10 leaves no single pair of triangles to turn the edge in.
  TriMesh three = testing::grid(3);
  three.positions.push_back({1.5, 1.5, 1});
  three.triangles.push_back({5, 10, 16});
  // A flip takes one triangle away from each end of the edge. In the tetrahedron that would leave
  // vertices 0 and 1 with two triangles each, and in grid(1) vertex 0 with one, so both are
  // refused. Where 6 and 9 are already joined, the flip would make a second edge between them.
  const struct {
    const char* name;
    TriMesh mesh;
    Pairs hard;
    std::uint32_t a, b;
    bool flippable;
  } cases[] = {
      {"inner edge", testing::grid(3), {}, 5, 10, true},
      {"hard edge", testing::grid(3), {{10, 5}}, 5, 10, false},
      {"border edge", testing::grid(3), {}, 0, 1, false},
      {"three triangles", three, {}, 5, 10, false},
      {"opposite vertices joined", joined, {}, 5, 10, false},
      {"interior vertex of valence 3", testing::tetrahedron(), {}, 0, 1, false},
      {"border vertex left with one triangle", testing::grid(1), {}, 0, 3, false},
      {"a vertex with itself", testing::grid(3), {}, 5, 5, false},
      {"not an edge", testing::grid(3), {}, 5, 15, false},
  };
  for (const auto& c : cases) {
    const DynamicMesh m = dynamic(c.mesh, c.hard);
    EXPECT_EQ(m.flip_candidate(c.a, c.b).has_value(), c.flippable) << c.name;
    EXPECT_EQ(m.flip_candidate(c.b, c.a).has_value(), c.flippable) << c.name;
  }
  const DynamicMesh m = dynamic(testing::grid(3));
  // Triangles 8 = (5, 6, 10) and 9 = (5, 10, 9) of square (1, 1).
  EXPECT_EQ(m.flip_candidate(5, 10), (FlipCandidate{8, 9, 6, 9}));
  // The result names triangle 8, triangle 9, then the vertex of each that lies across the edge: 6
  // in triangle 8 and 9 in triangle 9. Asking from the other end does not swap the two.
  EXPECT_EQ(m.flip_candidate(10, 5), (FlipCandidate{8, 9, 6, 9}));
}

TEST(DynamicMeshFlipTest, FlipKeepsOrientationAndMovesListEntries) {
  for (const auto [a, b] : {VertexPair{5, 10}, VertexPair{10, 5}}) {
    DynamicMesh m = dynamic(testing::grid(3), {{5, 6}});
    m.flip(a, b);
    EXPECT_EQ(m.triangles[8], (Triangle{10, 9, 6}));
    EXPECT_EQ(m.triangles[9], (Triangle{9, 5, 6}));
    EXPECT_TRUE(oriented_manifold(m));
    EXPECT_EQ(m.live_triangles, 18u);
    EXPECT_EQ(m.hard_edges.size(), 1u);
    // 6 and 9 are corners of both triangles before and after: both move to the end.
    const auto six = m.vertex_triangles[6];
    // Vertex 6 began with 2, 3, 5, 8, 10, 11. The flip takes 8 out and appends 8 and 9, so after
    // an edit a list is no longer in index order; neighbours() goes by these lists, so its order
    // changes too.
    EXPECT_EQ(List(six.begin(), six.end()), (List{2, 3, 5, 10, 11, 8, 9}));
    EXPECT_TRUE(m.triangles_with(5, 10).empty());
    EXPECT_EQ(m.triangles_with(6, 9), (List{8, 9}));
    for (const Triangle& t : m.triangles) EXPECT_GT(m.area_vector(t[0], t[1], t[2]).z, 0.0);
  }
  DynamicMesh border = dynamic(testing::grid(3));
  // flip_candidate answers a border edge with nothing, but flip itself throws, so a caller must
  // ask first.
  EXPECT_THROW(border.flip(0, 1), InvariantBroken);
}

TEST(DynamicMeshFlipTest, FlipImproves) {
  // Pulling 5 and 10 apart makes 5–10 the long diagonal of its square.
  TriMesh stretched = grid_moved(3, 5, {0.6, 0.6, 0});
  // With 5 at (0.6, 0.6) and 10 at (2.4, 2.4), the smallest angle of the two triangles is about 29
  // degrees; across 6–9 it would be about 58.
  stretched.positions[10] = {2.4, 2.4, 0};
  // After a flip, triangle (10, 9, 6) would have signed area −0.1 in the plane, while (5, 6, 10)
  // now has +0.15.
  TriMesh concave = grid_moved(3, 6, {2.5, 2.2, 0});  // the square's corner 6 pushed past 10
  // Equal angles must not count as a gain, or the same edge could be flipped back and forth
  // without end. Of the new triangles, (9, 5, 6) takes the sides 5–6 and 5–9 and (10, 9, 6) takes
  // 10–9 and 10–6. Hard edges 5–6 and 5–9 would therefore meet in one triangle, while 5–6 and 10–9
  // end up in different ones.
  const struct {
    const char* name;
    TriMesh mesh;
    Pairs hard;
    bool improves;
  } cases[] = {
      {"long diagonal", stretched, {}, true},
      {"equal angles either way", testing::grid(3), {}, false},
      {"new triangles fold over", concave, {}, false},
      {"a new triangle with two hard edges", stretched, {{5, 6}, {5, 9}}, false},
      {"one hard edge in each", stretched, {{5, 6}, {10, 9}}, true},
      {"hard diagonal", stretched, {{5, 10}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dynamic(c.mesh, c.hard).flip_improves(5, 10), c.improves) << c.name;
}

TEST(DynamicMeshFlipTest, FlipKeepsSurface) {
  TriMesh concave = grid_moved(3, 6, {2.5, 2.2, 0});
  // Unlike flip_improves, this asks nothing of the angles: the plain square, which gains nothing,
  // is accepted, and the result is the edge a flip would make. Lifting 6 by h folds the square
  // along 5–10 by atan(h√2), about 35 degrees for 0.5 and 59 for 1.2. At (1.5, 1.5), vertex 6 lies
  // on 5–10 and its triangle has no area, hence no normal to compare.
  const struct {
    const char* name;
    TriMesh mesh;
    std::optional<VertexPair> result;
  } cases[] = {
      {"flat square", testing::grid(3), VertexPair{6, 9}},
      {"a slight fold", grid_moved(3, 6, {2, 1, 0.5}), VertexPair{6, 9}},
      {"folded steeply", grid_moved(3, 6, {2, 1, 1.2}), std::nullopt},
      {"new triangles fold over", concave, std::nullopt},
      {"a degenerate side", grid_moved(3, 6, {1.5, 1.5, 0}), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dynamic(c.mesh).flip_keeps_surface(5, 10), c.result) << c.name;
}

TEST(DynamicMeshFlipTest, FlipAlongHardEdges) {
  // The hard line 4–5–9 turns at 5 inside triangle (4, 5, 9): 4–9 is flipped to 5–8.
  DynamicMesh m = dynamic(testing::grid(3), {{4, 5}, {5, 9}});
  flip_along_hard_edges(m);
  EXPECT_TRUE(oriented_manifold(m));
  EXPECT_TRUE(m.triangles_with(4, 9).empty());
  EXPECT_EQ(m.triangles_with(5, 8).size(), 2u);
  // The flip shares the two hard edges out: 4–5 goes to the triangle with 8 and 4, 5–9 to the one
  // with 8 and 9, so no triangle has two.
  for (const Triangle& t : m.triangles) {
    int hard = 0;
    for (int k = 0; k < 3; ++k) hard += m.hard_edges.contains(t[k], t[(k + 1) % 3]);
    EXPECT_LE(hard, 1);
  }
  DynamicMesh plain = dynamic(testing::grid(3));
  flip_along_hard_edges(plain);
  EXPECT_EQ(plain.triangles, testing::grid(3).triangles);
  DynamicMesh empty = dynamic(TriMesh{});
  flip_along_hard_edges(empty);
  EXPECT_EQ(empty.vertex_count(), 0u);
}

// ---- Splits ----

TEST(DynamicMeshSplitTest, InnerEdge) {
  // Each triangle on the edge is cut in two. The half at 5 keeps the old slot with 10 replaced by
  // 16, and the half at 10 is appended with 5 replaced by 16; replacing a corner in place keeps
  // the winding. The new vertex lists the halves of one old triangle together: 8 and 18, then 9
  // and 19.
  DynamicMesh m = dynamic(testing::grid(3));
  const std::uint32_t r = m.split(5, 10, {1.5, 1.5, 0});
  EXPECT_EQ(r, 16u);
  EXPECT_EQ(m.positions[r], (Vector3{1.5, 1.5, 0}));
  EXPECT_FALSE(m.corners[r]);
  EXPECT_EQ(m.live_triangles, 20u);
  EXPECT_EQ(m.triangles[8], (Triangle{5, 6, 16}));
  EXPECT_EQ(m.triangles[9], (Triangle{5, 16, 9}));
  EXPECT_EQ(m.triangles[18], (Triangle{16, 6, 10}));
  EXPECT_EQ(m.triangles[19], (Triangle{16, 10, 9}));
  const auto list = m.vertex_triangles[r];
  EXPECT_EQ(List(list.begin(), list.end()), (List{8, 18, 9, 19}));
  EXPECT_TRUE(oriented_manifold(m));
  EXPECT_TRUE(m.hard_edges.empty());
  for (const Triangle& t : m.triangles) EXPECT_GT(m.area_vector(t[0], t[1], t[2]).z, 0.0);
}

TEST(DynamicMeshSplitTest, BorderEdgeSplitsOneTriangle) {
  DynamicMesh m = dynamic(testing::grid(3));
  // Only one triangle lies on the border edge, so the count rises by one, from 18 to 19.
  m.split(1, 0, {0.5, 0, 0});
  EXPECT_EQ(m.live_triangles, 19u);
  EXPECT_TRUE(oriented_manifold(m));
  EXPECT_THROW(m.split(3, 3, {}), InvariantBroken);
}

TEST(DynamicMeshSplitTest, HardEdgeBecomesTwo) {
  DynamicMesh m = dynamic(testing::grid(3), {{10, 5}, {5, 6}});
  const std::uint32_t r = m.split(5, 10, {1.5, 1.5, 0});
  EXPECT_FALSE(m.hard_edges.contains(5, 10));
  EXPECT_TRUE(m.hard_edges.contains(5, r));
  EXPECT_TRUE(m.hard_edges.contains(r, 10));
  // The two halves of 5–10 and the untouched 5–6.
  EXPECT_EQ(m.hard_edges.size(), 3u);
  EXPECT_EQ(m.hard_neighbours(r), (List{5, 10}));
}

// ---- Collapses ----

// grid(3) with triangle (5, 6, 10) split into three round a new vertex 16 of valence 3.
TriMesh grid_with_centre() {
  TriMesh m = testing::grid(3);
  // The centroid of vertices 5, 6 and 10. Collapsing 5 into 6 removes (5, 6, 16) and leaves 16
  // with (6, 10, 16) and (10, 6, 16), two faces back to back, which can_collapse has to refuse.
  m.positions.push_back({5.0 / 3, 4.0 / 3, 0});
  m.triangles[8] = {5, 6, 16};
  m.triangles.push_back({6, 10, 16});
  m.triangles.push_back({10, 5, 16});
  return m;
}

TEST(DynamicMeshCollapseTest, CanCollapse) {
  // grid(3): the middle row is 4, 5, 6, 7; 5 and 6 are interior; 9 and 10 lie above them.
  const Pairs straight = {{4, 5}, {5, 6}, {6, 7}};
  TriMesh shared_neighbour = testing::grid(3);  // 5 and 6 also meet at 16 outside a triangle
  // 5 and 6 share 1 and 10 through the two triangles on their edge, but 16 through none. Merging
  // them would glue 5–16 to 6–16 and pinch the surface there.
  shared_neighbour.positions.push_back({1.5, -1, 0});
  shared_neighbour.triangles.push_back({5, 4, 16});
  shared_neighbour.triangles.push_back({6, 16, 7});
  const Vector3 p6{2, 1, 0};
  const Vector3 p10{2, 2, 0};
  const TriMesh g = testing::grid(3);
  const Pairs across = {{4, 5}, {5, 6}, {10, 4}, {10, 6}};  // 10 hard-joined to 5's line
  // kAllowLine is passed on to can_collapse. kCornerCleared clears the corner flag of u first, so
  // that the count of hard neighbours has to refuse the collapse by itself.
  enum : int { kPlain = 0, kAllowLine = 1, kCornerCleared = 2 };
  // Bends are measured against the line that would remain: 4 to 6 has length 2, so u at height
  // 1.09 is 0.09 / 2 = 4.5 % off and at 1.3 it is 15 % off. Moving 2 into 7 removes (2, 3, 7), the
  // only triangle of 3. The point (3.5, 1) lies past vertex 7 at x = 3 and turns (6, 7, 11) over,
  // a triangle of the kept vertex, so the test must cover both ends' triangles.
  const struct {
    const char* name;
    TriMesh mesh;
    Pairs hard;
    std::uint32_t u, v;
    Vector3 p;
    int options;
    bool allowed;
  } cases[] = {
      {"inner edge", g, {}, 5, 6, p6, kPlain, true},
      {"to the midpoint", g, {}, 5, 6, {1.5, 1, 0}, kPlain, true},
      {"border edge", g, {}, 1, 2, {2, 0, 0}, kPlain, true},
      {"not an edge", g, {}, 5, 7, {3, 1, 0}, kPlain, false},
      {"a vertex with itself", g, {}, 5, 5, p6, kPlain, false},
      {"link condition", shared_neighbour, {}, 5, 6, p6, kPlain, false},
      {"interior vertex left with two triangles", grid_with_centre(), {}, 5, 6, p6, kPlain, false},
      {"border vertex left without triangle", g, {}, 2, 7, {3, 1, 0}, kPlain, false},
      {"inside a straight hard line", g, straight, 5, 6, p6, kPlain, true},
      {"hard line, point off the line", g, straight, 5, 6, {2, 1.5, 0}, kPlain, false},
      {"hard line bent at u", grid_moved(3, 5, {1, 1.3, 0}), straight, 5, 6, p6, kPlain, false},
      {"hard line bent within 5 %", grid_moved(3, 5, {1, 1.09, 0}), straight, 5, 6, p6, kPlain,
       true},
      {"onto the far end of the line", g, straight, 5, 6, {0, 1, 0}, kPlain, false},
      {"a corner", g, {{5, 6}}, 5, 9, {1, 2, 0}, kPlain, false},
      {"into a corner", g, {{5, 6}}, 9, 5, {1, 1, 0}, kPlain, true},
      {"one hard neighbour", g, {{5, 6}}, 5, 9, {1, 2, 0}, kCornerCleared, false},
      {"junction of three", g, {{4, 5}, {5, 6}, {5, 1}}, 5, 9, {1, 2, 0}, kCornerCleared, false},
      {"across a line, not allowed", g, across, 5, 10, p10, kPlain, false},
      {"across a line, allowed", g, across, 5, 10, p10, kAllowLine, true},
      {"across a line, half hard", g, {{4, 5}, {5, 6}, {10, 4}}, 5, 10, p10, kAllowLine, false},
      {"normal turned over", g, {}, 5, 6, {3.5, 1, 0}, kPlain, false},
      {"normal turned over at v", g, {}, 6, 5, {-0.5, 1, 0}, kPlain, false},
      {"steep lift", g, {}, 5, 6, {2, 1, 6}, kPlain, false},
      {"border vertex into an interior one", g, {}, 1, 5, {1, 1, 0}, kPlain, true},
      {"tetrahedron", testing::tetrahedron(), {}, 0, 1, {0, 0, 0}, kPlain, false},
      {"ring vertex into a centre of 40", fan(40, true), {}, 1, 0, {0, 0, 0}, kPlain, true},
      {"centre of 40 into a ring vertex", fan(40, true), {}, 0, 1, {1, 0, 0}, kPlain, true},
  };
  for (const auto& c : cases) {
    DynamicMesh m = dynamic(c.mesh, c.hard);
    if (c.options & kCornerCleared) m.corners[c.u] = 0;
    EXPECT_EQ(m.can_collapse(c.u, c.v, c.p, c.options & kAllowLine), c.allowed) << c.name;
    // The same answers from neighbour lists the caller gathered.
    const std::vector<std::uint32_t> around_u = m.neighbours(c.u);
    const std::vector<std::uint32_t> around_v = m.neighbours(c.v);
    EXPECT_EQ(m.can_collapse(c.u, c.v, c.p, c.options & kAllowLine, around_u, around_v), c.allowed)
        << c.name << ", neighbours given";
    // collapse_if_allowed takes no argument for allowing a line, so there is nothing to compare in
    // these cases.
    if (c.options & kAllowLine) continue;
    // The single-pass test and edit: the same answer, the same record as collapse makes, and
    // the kept vertex's neighbours in the order neighbours() gives.
    DynamicMesh merged = m;
    // The 99 shows that an allowed collapse replaces what the vector held instead of appending to
    // it.
    std::vector<std::uint32_t> after = {99};
    EXPECT_EQ(merged.collapse_if_allowed(c.u, c.v, c.p, after), c.allowed) << c.name;
    if (c.allowed) {
      m.collapse(c.u, c.v, c.p);
      EXPECT_EQ(after, m.neighbours(c.v)) << c.name;
    }
    // When the collapse is refused, m was not edited either, so these comparisons also show that a
    // refusal leaves the mesh untouched.
    EXPECT_EQ(merged.triangles, m.triangles) << c.name;
    EXPECT_EQ(merged.positions, m.positions) << c.name;
    EXPECT_EQ(merged.live_triangles, m.live_triangles) << c.name;
    EXPECT_EQ(merged.hard_edges.size(), m.hard_edges.size()) << c.name;
    m.hard_edges.for_each([&](std::uint32_t a, std::uint32_t b) {
      EXPECT_TRUE(merged.hard_edges.contains(a, b)) << c.name;
    });
    // The lists are compared in order, not as sets, because neighbours() and later edits depend on
    // that order.
    for (std::uint32_t x = 0; x < m.vertex_count(); ++x) {
      const auto want = m.vertex_triangles[x];
      const auto got = merged.vertex_triangles[x];
      EXPECT_EQ(List(got.begin(), got.end()), List(want.begin(), want.end()))
          << c.name << ", vertex " << x;
    }
  }
}

TEST(DynamicMeshCollapseTest, NormalsHold) {
  // Turning vertex 2 of the triangle about the x axis turns its normal by the same angle.
  auto turned = [](double degrees) {
    const double a = degrees * kPi / 180;
    return Vector3{0, std::cos(a), std::sin(a)};
  };
  const DynamicMesh m = dynamic({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {7, 7, 7}},
                                 {{0, 1, 2}, {0, 3, 1}}});  // the second is degenerate
  // The limit on the turn lies between 70 and 80 degrees. A triangle with the vertex given as
  // third argument is left out, as one that a collapse would remove. Losing all area counts as
  // failing, but a triangle without area beforehand has no normal to keep and is ignored.
  EXPECT_TRUE(m.normals_hold(2, turned(70), kNoIndex));
  EXPECT_FALSE(m.normals_hold(2, turned(80), kNoIndex));
  EXPECT_TRUE(m.normals_hold(2, turned(80), 1));           // the triangle is skipped
  EXPECT_FALSE(m.normals_hold(2, {0.5, 0, 0}, kNoIndex));  // made degenerate
  EXPECT_TRUE(m.normals_hold(3, {5, 5, 5}, kNoIndex));     // degenerate before
  EXPECT_TRUE(m.normals_hold(4, {0, 0, 0}, kNoIndex));     // no triangles
}

TEST(DynamicMeshCollapseTest, NormalsHoldAfterEarlierMoves) {
  // grid(3): 4, 5, 6 at (0, 1), (1, 1), (2, 1). Vertex 5 moves almost onto 6, and 9 up.
  const DynamicMesh m = dynamic(testing::grid(3));
  // moved_to[j] counts only where moves[j] is set, and only for vertices numbered below the one
  // asked about.
  std::vector<Vector3> moved_to(m.vertex_count());
  std::vector<std::uint8_t> moves(m.vertex_count(), 0);
  moved_to[5] = {1.9, 1, 0};
  moved_to[9] = {1, 2, 0.5};
  moves[5] = moves[9] = 1;
  const struct {
    std::uint32_t x;
    Vector3 p;
  } cases[] = {
      {6, {1.5, 1, 0}},   // folds over 5 only once 5 has moved
      {6, {2.2, 1, 0}},   // holds either way
      {4, {0.5, 1, 0}},   // 5 and 9 come later, so their moves do not count
      {10, {2, 2, 1.5}},  // a lift that 9's move makes steeper
      {7, {3, 1, 0}},     // no move at all
  };
  for (const auto& c : cases) {
    // The reference answer: carry out the earlier moves on a copy, then ask the plain question.
    // The normals to hold are thus those after the earlier moves, not those of m.
    DynamicMesh after = m;
    for (std::uint32_t j = 0; j < c.x; ++j)
      if (moves[j]) after.positions[j] = moved_to[j];
    EXPECT_EQ(m.normals_hold_after(c.x, c.p, moved_to, moves),
              after.normals_hold(c.x, c.p, kNoIndex))
        << c.x;
  }
  // In triangle (5, 6, 10), vertex 6 at x = 1.5 is still right of 5 at x = 1, but left of it once
  // 5 has moved to 1.9, which turns the triangle over.
  EXPECT_TRUE(m.normals_hold(6, {1.5, 1, 0}, kNoIndex));
  EXPECT_FALSE(m.normals_hold_after(6, {1.5, 1, 0}, moved_to, moves));
}

TEST(DynamicMeshCollapseTest, CollapseMovesTrianglesAndHardEdges) {
  // Of the three hard edges at 5, the one to 6 vanishes with the collapse and the other two are
  // handed to 6. Vertex 5 keeps its index and old position and only loses its triangles, so the
  // numbers of the other vertices stay valid.
  DynamicMesh m = dynamic(testing::grid(3), {{4, 5}, {5, 6}, {5, 1}});
  m.collapse(5, 6, {1.5, 1, 0});
  EXPECT_TRUE(oriented_manifold(m));
  EXPECT_EQ(m.live_triangles, 16u);
  EXPECT_TRUE(m.vertex_triangles[5].empty());
  EXPECT_EQ(m.positions[5], (Vector3{1, 1, 0}));
  EXPECT_EQ(m.positions[6], (Vector3{1.5, 1, 0}));
  EXPECT_TRUE(m.is_removed(3));  // (1, 6, 5)
  EXPECT_TRUE(m.is_removed(8));  // (5, 6, 10)
  EXPECT_EQ(m.hard_edges.size(), 2u);
  EXPECT_TRUE(m.hard_edges.contains(4, 6));
  EXPECT_TRUE(m.hard_edges.contains(1, 6));
  EXPECT_FALSE(m.hard_edges.contains(5, 6));
  for (const Triangle& t : m.triangles)
    if (t[0] != kNoIndex) {
      EXPECT_GT(m.area_vector(t[0], t[1], t[2]).z, 0.0);
    }
  EXPECT_THROW(m.collapse(6, 6, {}), InvariantBroken);
  // Removed triangles keep their slots: 16 are live, but there are still 18 slots, so 18 is the
  // first index out of range.
  EXPECT_THROW(m.is_removed(18), InvariantBroken);
}

// ---- Compaction ----

TEST(DynamicMeshTest, ToTriMeshRenumbersByFirstUse) {
  // (2, 3) and (1, 8) are not edges; hard pairs need not be.
  DynamicMesh m = dynamic(testing::grid(2), {{5, 2}, {4, 1}, {0, 1}, {2, 3}, {1, 8}});
  m.collapse(1, 4, {1, 1, 0});       // removes (0, 1, 4) and (1, 5, 4); (0, 1) becomes (0, 4)
  m.positions.push_back({9, 9, 9});  // a vertex of no triangle
  // A vertex added by hand needs an entry in positions, vertex_triangles and corners alike, since
  // all three are indexed by vertex.
  m.vertex_triangles.add_vertex();
  m.corners.push_back(0);
  std::vector<Triangle> live;
  for (const Triangle& t : m.triangles)
    if (t[0] != kNoIndex) live.push_back(t);
  // The map's size is read before the insertion, so new vertices get 0, 1, 2 and so on. The first
  // live triangle, (0, 4, 3), numbers its vertices 0, 1, 2; then 2 and 5 get 3 and 4. A vertex
  // that is met again keeps its number.
  std::map<std::uint32_t, std::uint32_t> first_use;
  for (const Triangle& t : live)
    for (const std::uint32_t x : t)
      first_use.try_emplace(x, static_cast<std::uint32_t>(first_use.size()));
  ASSERT_EQ(first_use.size(), 8u);  // 1 and the new vertex are gone
  // Read now, because to_tri_mesh consumes m.
  const Vector3 p5 = m.positions[5];
  const CompactedMesh out = std::move(m).to_tri_mesh();
  ASSERT_EQ(out.mesh.triangle_count(), live.size());
  EXPECT_EQ(out.mesh.vertex_count(), 8u);
  for (std::size_t t = 0; t < live.size(); ++t)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out.mesh.triangles[t][k], first_use[live[t][k]]);
  EXPECT_EQ(out.mesh.positions[first_use[5]], p5);
  // Each pair starts at its smaller old number, so (2, 3) comes out with 3's new number
  // second although it is the smaller one; (1, 8) went with vertex 1.
  EXPECT_LT(first_use[3], first_use[2]);
  Pairs expected = {
      {first_use[0], first_use[4]}, {first_use[2], first_use[5]}, {first_use[2], first_use[3]}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(out.hard_edges, expected);
  EXPECT_TRUE(out.mesh.validate());
}

// ---- Random edits on a real mesh ----

// The edges of a closed mesh whose two triangles' unit normals part by more than the angle.
Pairs sharp_edges(const TriMesh& mesh, double degrees) {
  // In a consistently oriented mesh each directed edge belongs to one triangle, and the triangle
  // on its other side runs along it in reverse. Looking up the reversed pair therefore finds the
  // neighbour.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> by_directed_edge;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t)
    for (int k = 0; k < 3; ++k)
      by_directed_edge[{mesh.triangles[t][k], mesh.triangles[t][(k + 1) % 3]}] = t;
  Pairs sharp;
  const double limit = std::cos(degrees * kPi / 180);
  for (const auto& [edge, t] : by_directed_edge) {
    // Every inner edge is in the map in both directions; keeping the one from the smaller index
    // lists it once.
    if (edge.first > edge.second) continue;
    const auto other = by_directed_edge.find({edge.second, edge.first});
    if (other == by_directed_edge.end()) continue;
    // The cosine falls as the angle grows, so a dot product below the limit means a larger angle:
    // below about 0.866 for 30 degrees.
    if (dot(normalized(mesh.area_vector(t)), normalized(mesh.area_vector(other->second))) < limit)
      sharp.push_back({edge.first, edge.second});
  }
  return sharp;
}

::testing::AssertionResult hard_edges_on_mesh(const DynamicMesh& m) {
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  m.hard_edges.for_each([&](std::uint32_t a, std::uint32_t b) {
    // Once a failure is stored the test of result stops further lookups, so the message names the
    // first stray edge.
    if (result && m.triangles_with(a, b).empty())
      result = ::testing::AssertionFailure() << "hard edge " << a << "-" << b << " left the mesh";
  });
  return result;
}

TEST(DynamicMeshRandomEditsTest, KeepAClosedMeshOrientedAndOfOneGenus) {
  const TriMesh input = testing::load_mesh("fandisk.obj");
  ASSERT_GT(input.triangle_count(), 0u);
  const Pairs hard = sharp_edges(input, 30);
  ASSERT_GT(hard.size(), 100u);
  DynamicMesh m = DynamicMesh::from_tri_mesh(input, hard);
  ASSERT_TRUE(oriented_manifold(m));
  // No edit may change this on a closed mesh: a flip keeps all counts, a split adds 1 vertex, 3
  // edges and 2 triangles, and a collapse takes the same numbers away.
  const long euler = testing::euler_characteristic(m);
  // Copied before the edits. Splits append vertices, so an index past this copy's end is a new
  // vertex, which the checks below leave out.
  const std::vector<std::uint8_t> corners = m.corners;

  SplitMix64 random{0x5eed};
  int flips = 0, splits = 0, collapses = 0;
  constexpr int kEdits = 3000;
  for (int edit = 0; edit < kEdits; ++edit) {
    std::uint32_t t;
    // Slots of collapsed triangles stay in the array, so the draw repeats until it hits a live
    // one.
    do {
      t = static_cast<std::uint32_t>(random.next_below(m.triangles.size()));
    } while (m.is_removed(t));
    const int k = static_cast<int>(random.next_below(3));
    const std::uint32_t a = m.triangles[t][k];
    const std::uint32_t b = m.triangles[t][(k + 1) % 3];
    const Vector3 middle = 0.5 * (m.positions[a] + m.positions[b]);
    // The third entry repeats b unless a split puts its new vertex there.
    std::uint32_t touched[3] = {a, b, b};
    switch (random.next_below(3)) {
      case 0:
        if (m.flip_candidate(a, b)) {
          m.flip(a, b);
          ++flips;
        }
        break;
      case 1:
        touched[2] = m.split(a, b, middle);
        ++splits;
        break;
      default: {
        const Vector3 p = random.next_below(2) ? m.positions[b] : middle;
        if (m.can_collapse(a, b, p, random.next_below(2) == 1)) {
          // An original corner must stay whichever point was drawn and whether or not moving
          // across a line was allowed.
          ASSERT_FALSE(a < corners.size() && corners[a]) << "a corner was collapsed away";
          m.collapse(a, b, p);
          ++collapses;
        }
      }
    }
    // Every triangle an edit changes has a, b or the new vertex as a corner.
    ASSERT_TRUE(testing::oriented_manifold_around(m, touched)) << "after edit " << edit;
    // The checks of the whole mesh run after edits 99, 199 and so on up to 2999, the last one.
    if (edit % 100 == 99) {
      ASSERT_TRUE(oriented_manifold(m)) << "after edit " << edit;
      ASSERT_EQ(testing::euler_characteristic(m), euler) << "after edit " << edit;
      ASSERT_TRUE(hard_edges_on_mesh(m)) << "after edit " << edit;
    }
  }
  // Refused flips and collapses use up an edit without being counted. These bounds of 300, 600 and
  // 300 make sure that the run really exercised each kind; splits are never refused, so about 1000
  // are expected.
  EXPECT_GT(flips, kEdits / 10);
  EXPECT_GT(splits, kEdits / 5);
  EXPECT_GT(collapses, kEdits / 10);
  EXPECT_EQ(testing::euler_characteristic(m), euler);
  EXPECT_TRUE(hard_edges_on_mesh(m));
  for (std::uint32_t v = 0; v < corners.size(); ++v)
    if (corners[v]) {
      EXPECT_FALSE(m.vertex_triangles[v].empty()) << "corner " << v;
    }

  // Both counts are read before the move below consumes m. Since each hard edge is still an edge
  // of the mesh, compaction must keep them all, and its result must build an equally sound mesh
  // again.
  const std::uint64_t live = m.live_triangles;
  const std::size_t hard_count = m.hard_edges.size();
  const CompactedMesh out = std::move(m).to_tri_mesh();
  EXPECT_EQ(out.mesh.triangle_count(), live);
  EXPECT_EQ(out.hard_edges.size(), hard_count);
  ASSERT_TRUE(out.mesh.validate());
  const DynamicMesh again = DynamicMesh::from_tri_mesh(out.mesh, out.hard_edges);
  EXPECT_TRUE(oriented_manifold(again));
  EXPECT_TRUE(hard_edges_on_mesh(again));
  EXPECT_EQ(testing::euler_characteristic(again), euler);
}

}  // namespace
}  // namespace tessivar
