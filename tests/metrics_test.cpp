/*
 * Checks the mesh measures mainly on meshes small enough to work out by hand, and on larger ones
 * by demanding that two routes to one result agree, such as one thread against the whole pool.
 * Many tests follow the order in which the measures feed each other: a topology's table of
 * opposite corners goes into the sharp corner search, and half-edges go into a directed edge map,
 * then twins, then the fan check. These tables share one numbering, so each must be built from the
 * same mesh as the others used with it.
 */
#include "src/metrics.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "src/mesh/topology.h"
#include "tests/support/meshes.h"
#include "tests/support/poly_meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

using Numbers = std::vector<std::uint32_t>;
using Flags = std::vector<std::uint8_t>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs f once on a single thread and once on the whole pool.
template <class F>
auto one_thread_and_all(F f) {
  // The limit on threads lasts as long as the control object, so it is held inside this lambda and
  // has ended before f runs again below. f runs twice and must give the same result each time for
  // the two to be comparable.
  auto single = [&] {
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    return f();
  }();
  return std::pair{single, f()};
}

TEST(MetricsTest, DistinctEdgeLengthsAndSpread) {
  // A 3-4-5 triangle beside a unit square sharing the side (1, 2): 6 distinct edges.
  const PolyMesh mesh{{{0, 0, 0}, {3, 0, 0}, {3, 4, 0}, {4, 0, 0}, {4, 4, 0}},
                      {{0, 1, 2}, {1, 3, 4, 2}}};
  // The lengths are sorted first, so that the test does not depend on the order in which edges are
  // found.
  std::vector<double> lengths = distinct_edge_lengths(mesh);
  std::sort(lengths.begin(), lengths.end());
  EXPECT_EQ(lengths, (std::vector<double>{1, 1, 3, 4, 4, 5}));
  // With six lengths the two middle ones are 3 and 4, and the upper one is the median. The longest
  // edge gives 5 / 4 = 1.25, and nothing exceeds four times the median, 16.
  EXPECT_EQ(edge_length_spread(mesh), (EdgeLengthSpread{0, 4, 1.25}));

  // One edge more than four times the median.
  const PolyMesh spike{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {9, 0, 0}},
                       {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}};
  const EdgeLengthSpread s = edge_length_spread(spike);
  // The limit is 4√2, about 5.66, so both 9 and √82 (about 9.06) count as long.
  EXPECT_EQ(s.long_edges, 2u);  // 0-4 (9) and 3-4 (√82) of 1, 1, 1, √2, √2, 9, √82
  EXPECT_EQ(s.median, std::sqrt(2.0));
  EXPECT_EQ(s.longest_ratio, std::sqrt(82.0) / std::sqrt(2.0));

  EXPECT_EQ(edge_length_spread(testing::quad_grid(3)), (EdgeLengthSpread{0, 1, 1}));
  EXPECT_EQ(edge_length_spread(PolyMesh{}), (EdgeLengthSpread{0, 0, 0}));
  // A face of two corners at one point has only an edge of length zero. The ratio is then defined
  // as infinite, where dividing 0 by 0 would give NaN.
  const EdgeLengthSpread flat = edge_length_spread(PolyMesh{{{1, 1, 1}, {1, 1, 1}}, {{0, 1}}});
  EXPECT_EQ(flat.median, 0.0);
  EXPECT_EQ(flat.longest_ratio, kInf);
}

TEST(MetricsTest, SharpCornersOfAFold) {
  // Triangle 0 faces +z, triangle 1 faces +y: their normals meet at 90 degrees along 0-1.
  TriMesh fold{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}}};
  const auto opposite = Topology::build(fold).opposite;
  // The shared edge is corner 0 in one triangle and corner 3 in the other; it is reported once, by
  // the lower corner.
  EXPECT_EQ(sharp_corners(fold, opposite, 30), (Numbers{0}));
  EXPECT_EQ(sharp_corners(fold, opposite, 89.9), (Numbers{0}));
  EXPECT_EQ(sharp_corners(fold, opposite, 120), Numbers{});

  // A zero-area triangle across the fold's other edges: never sharp, whatever the angle.
  fold.positions.push_back({0.5, 0.5, 0});  // on the line 1-2
  // The new triangle joins triangle 0 along the edge 1-2 but has no normal to measure an angle
  // with, so even a limit of 0 must not report that edge. The opposite table has an entry per
  // corner and has to be built again after this.
  fold.triangles.push_back({2, 1, 4});
  const auto with_sliver = Topology::build(fold).opposite;
  EXPECT_EQ(sharp_corners(fold, with_sliver, 1), (Numbers{0}));
  EXPECT_EQ(sharp_corners(fold, with_sliver, 0), (Numbers{0}));
}

TEST(MetricsTest, SharpCornersMatchEdgesSharperThanOnARealMesh) {
  const TriMesh mesh = testing::load_mesh("fandisk.obj");
  const Topology topology = Topology::build(mesh);
  const Numbers corners = sharp_corners(mesh, topology.opposite, 30);
  // This function takes its angle in radians, hence the conversion of the same 30 degrees. Both
  // results must agree in order as well as in content, since they are compared index by index.
  const std::vector<VertexPair> pairs =
      edges_sharper_than(mesh, topology.opposite, true, false, 30 * 0.017453292519943295);
  ASSERT_EQ(corners.size(), pairs.size());
  // Without this check, two empty results would pass the test.
  ASSERT_FALSE(corners.empty());
  for (std::size_t i = 0; i < corners.size(); ++i)
    EXPECT_EQ(pairs[i], (VertexPair{mesh.corner_vertex(corners[i]),
                                    mesh.corner_vertex(next_corner(corners[i]))}));
}

TEST(MetricsTest, CumulativeAreasAndFanFaces) {
  // Right triangles with legs (1, 2), (2, 2), (2, 3): areas 1, 2, 3.
  const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {2, 0, 0}, {0, 3, 0}},
                     {{0, 1, 2}, {0, 3, 2}, {0, 3, 4}}};
  EXPECT_EQ(cumulative_areas(mesh, 0, 3, 0), (std::vector<double>{1, 3, 6}));
  // The last argument is the sum to start from: beginning at triangle 1 with 10 gives 10 + 2 = 12,
  // then 12 + 3 = 15. This lets a range of triangles continue the sum of those before it.
  EXPECT_EQ(cumulative_areas(mesh, 1, 3, 10), (std::vector<double>{12, 15}));
  EXPECT_TRUE(cumulative_areas(mesh, 2, 2, 0).empty());

  PolyMesh faces;
  faces.positions.resize(5);
  // A face of n corners is fanned into n - 2 triangles: the quad gives two, the triangle one, the
  // pentagon three and the pair of corners none. The numbering has to keep step with
  // triangulate(), because it is used to turn a triangle index back into a face.
  faces.faces = {{0, 1, 2, 3}, {0, 1, 2}, {0, 1, 2, 3, 4}, {0, 1}};
  EXPECT_EQ(face_of_fan_triangle(faces), (Numbers{0, 0, 1, 2, 2, 2}));
  EXPECT_EQ(face_of_fan_triangle(faces).size(), faces.triangulate().triangle_count());
}

TEST(MetricsTest, SurfaceSamples) {
  const TriMesh mesh = testing::grid(4);
  const std::vector<Vector3> points = sample_surface_points(mesh, 200, 7);
  ASSERT_EQ(points.size(), 200u);
  for (const Vector3& p : points) {
    EXPECT_EQ(p.z, 0.0);
    EXPECT_TRUE(p.x >= 0 && p.x <= 4 && p.y >= 0 && p.y <= 4);
  }
  EXPECT_EQ(sample_surface_points(mesh, 200, 7), points);
  EXPECT_NE(sample_surface_points(mesh, 200, 8), points);

  // The first point by hand: 16 area units, the draw picks a triangle by its running sum.
  SplitMix64 g{7};
  // The draws must be made in this order, area first, then s, then r; declarators in one statement
  // are initialised from left to right. The square root spreads the points evenly over the
  // triangle instead of crowding them near its first corner.
  const double u = g.next_unit() * 16.0, s = std::sqrt(g.next_unit()), r = g.next_unit();
  // Each triangle has area 0.5, so the running sum can be inverted by division: u = 5.3 falls in
  // triangle 10, which covers 5.0 to 5.5.
  const auto t = static_cast<std::uint32_t>(std::floor(u / 0.5));
  const auto [a, b, c] = mesh.triangle_corners(t);
  EXPECT_EQ(points[0], a * (1 - s) + b * (s * (1 - r)) + c * (s * r));

  EXPECT_TRUE(sample_surface_points(mesh, 0, 7).empty());
  // Three points on one line enclose no area, so there is nothing to draw from and no points come
  // back, although ten were asked for.
  const TriMesh flat{{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 2}}};
  EXPECT_TRUE(sample_surface_points(flat, 10, 7).empty());
  EXPECT_TRUE(sample_surface_points(TriMesh{}, 10, 7).empty());
}

TEST(MetricsTest, SampleDistances) {
  // Two unit quads side by side in z = 0, fanned into four triangles.
  const PolyMesh quads = testing::quad_grid(2);
  const TriMesh triangles = quads.triangulate();
  const Bvh index = Bvh::from_mesh(triangles);
  const Numbers faces = face_of_fan_triangle(quads);
  // The last argument of the call below multiplies the distances: 2 above face 0 becomes 20. The
  // side does not matter, so 1 below face 1 gives 10, as does the point 1 beyond the edge at x =
  // 2. The last point lies on face 2, in the second row.
  const std::vector<Vector3> points{{0.5, 0.5, 2}, {1.5, 0.5, -1}, {3, 0.5, 0}, {0.5, 1.5, 0}};
  const std::vector<DistanceSample> samples = sample_distances(points, index, faces, 10);
  const std::vector<DistanceSample> expected{{20, 0}, {10, 1}, {10, 1}, {0, 2}};
  ASSERT_EQ(samples.size(), expected.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_NEAR(samples[i].distance, expected[i].distance, 1e-12);
    EXPECT_EQ(samples[i].face, expected[i].face);
  }
  // With nothing to measure against, the result is empty rather than one sample per point.
  EXPECT_TRUE(sample_distances(points, Bvh::build({}), {}, 10).empty());
}

TEST(MetricsTest, PoolMeasuresEqualASequentialRun) {
  const TriMesh mesh = testing::load_mesh("rocker-arm.obj");
  const TriMesh sphere = testing::uv_sphere(40, 24, 48);
  const Bvh index = Bvh::from_mesh(sphere);
  const Numbers faces(sphere.triangle_count(), 3);
  const std::vector<Vector3> points = sample_surface_points(mesh, 5000, 11);
  const auto [single, all] =
      one_thread_and_all([&] { return sample_distances(points, index, faces, 0.5); });
  EXPECT_EQ(single.size(), points.size());
  EXPECT_EQ(single, all);

  Numbers corners(3 * mesh.triangle_count());
  for (std::uint32_t c = 0; c < corners.size(); ++c) corners[c] = c;
  // Drops edges by the parity of their scaled length, which scatters the gaps irregularly. Parts
  // of the work then yield different numbers of pairs, and joining them in the wrong order would
  // show against the single thread run.
  const EdgeAngleMeasure odd_lengths = [&](std::uint32_t c) -> std::optional<double> {
    const double l = distance(mesh.positions[mesh.corner_vertex(c)],
                              mesh.positions[mesh.corner_vertex(next_corner(c))]);
    if (static_cast<std::uint64_t>(l * 1e6) % 2 == 0) return std::nullopt;
    return l;
  };
  const auto [single_pairs, all_pairs] =
      one_thread_and_all([&] { return edge_angle_pairs(mesh, corners, odd_lengths); });
  // The bounds make sure that the measure both kept and dropped a fair number of edges.
  EXPECT_GT(single_pairs.size(), corners.size() / 4);
  EXPECT_LT(single_pairs.size(), corners.size());
  EXPECT_EQ(single_pairs, all_pairs);
}

TEST(MetricsTest, EdgeAnglePairsPackEdgesInCornerOrder) {
  const TriMesh mesh = testing::tetrahedron();  // triangle 1 is (0, 3, 1)
  // Corners 3, 4 and 5 start the edges 0-3, 3-1 and 1-0. The output follows this list, not the
  // corner numbers; corner 4 is left out for having no value, while corner 0 stays with an angle
  // of zero.
  const Numbers corners{5, 3, 4, 0};
  const auto pairs = edge_angle_pairs(mesh, corners, [](std::uint32_t c) -> std::optional<double> {
    if (c == 4) return std::nullopt;
    return c * 10.0;
  });
  EXPECT_EQ(pairs, (std::vector<EdgeAngle>{
                       {pack_edge(1, 0), 50}, {pack_edge(0, 3), 30}, {pack_edge(0, 1), 0}}));
  EXPECT_EQ(pack_edge(1, 0), 1u);  // the first vertex in the low bits
  EXPECT_EQ(pack_edge(0, 1), 0x0000000100000000ull);
  EXPECT_EQ(unpack_edge(pack_edge(7, 9)), (VertexPair{7, 9}));
}

TEST(MetricsTest, GroupIsLongFollowsParentsToTheRootBox) {
  // Groups {0, 1, 2} (root 0, through 1) and {3} (root 3), {4} (root 4).
  const Numbers parents{0, 0, 1, 3, 4};
  std::vector<AxisBox> boxes(5, AxisBox{{9, 9, 9}, {9, 9, 9}});  // non-roots are not read
  boxes[0] = {{0, 0, 0}, {3, 4, 0}};                             // diagonal 5
  boxes[3] = {{0, 0, 0}, {1, 0, 0}};
  boxes[4] = {{0, 0, 0}, {0, 0, 6}};
  // The limit is the product of the last two arguments, 2 × 2.5 = 5, which group 0 just meets.
  // With 2.6 it is 5.2, and only the diagonal of 6 passes.
  EXPECT_EQ(group_is_long(parents, boxes, 2, 2.5), (Flags{1, 1, 1, 0, 1}));  // at least 5
  EXPECT_EQ(group_is_long(parents, boxes, 2, 2.6), (Flags{0, 0, 0, 0, 1}));
  // Each of the two names the other as its parent, so neither leads to a root.
  EXPECT_THROW(group_is_long(Numbers{1, 0}, std::vector<AxisBox>(2), 1, 1), InvariantBroken);
}

TEST(MetricsTest, RingClosure) {
  // A slot holds a match or is empty. The second number of a match is the slot that its stretch
  // runs to, and the stretch passes only if no slot on it is empty. In the cases that pass, the
  // result carries the smallest first number among the passing matches; in those that fail, it
  // carries the ring's size.
  const auto m = [](std::uint64_t t, std::uint32_t u) { return RingSlot{RingMatch{t, u}}; };
  const RingSlot none;
  const struct {
    const char* name;
    SlotRing ring;
    RingClosure expected;
  } cases[] = {
      {"all matched", {true, {m(7, 2), m(9, 1), m(9, 2), m(9, 3)}}, {true, 7}},
      {"gap on the way", {true, {m(7, 2), none, m(9, 2), m(9, 3)}}, {true, 9}},
      {"gap, no other match", {true, {m(7, 2), none, none, none}}, {false, 4}},
      // 0 -> 3 on a closed ring of 4 goes back over 3, 0, not forward over 1 and 2.
      {"the short way round", {true, {m(5, 3), none, none, m(8, 3)}}, {true, 5}},
      {"open: no way round", {false, {m(5, 3), none, none, m(8, 3)}}, {true, 8}},
      // d = 2 = ⌊4/2⌋: from 2 to 0 the stretch runs forward over the empty 3, not back over 1.
      {"a tie goes forward", {true, {m(9, 2), m(20, 1), m(6, 0), none}}, {true, 9}},
      // From 0 to 2 forward over the empty 1 fails; from 2 to 0 over 3 passes.
      {"tie, forward blocked", {true, {m(4, 2), none, m(6, 0), m(9, 3)}}, {true, 6}},
      {"empty ring", {true, {}}, {false, 0}},
  };
  std::vector<SlotRing> rings;
  std::vector<RingClosure> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ring_closure(std::span(&c.ring, 1)), std::vector<RingClosure>{c.expected});
    rings.push_back(c.ring);
    expected.push_back(c.expected);
  }
  // Measured together, the rings must give what each gave alone.
  EXPECT_EQ(ring_closure(rings), expected);

  const std::vector<std::size_t> counts{3, 0, 2};
  const auto slots = empty_slots(counts);
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0].size(), 3u);
  EXPECT_TRUE(slots[1].empty());
  EXPECT_TRUE(std::none_of(slots[2].begin(), slots[2].end(), [](const RingSlot& s) { return s; }));
  // The match points to slot 5 of a ring with a single slot.
  EXPECT_THROW(ring_closure(std::vector<SlotRing>{{false, {m(1, 5)}}}), InvariantBroken);
}

// Per vertex the last outgoing half-edge and the outgoing count, as a census would give them.
struct Fans {
  Numbers outgoing;
  Numbers count;
};
Fans fans_of(const HalfEdges& h, std::size_t vertices) {
  Fans fans{Numbers(vertices, kNoIndex), Numbers(vertices, 0)};
  for (std::uint32_t e = 0; e < h.origin.size(); ++e) {
    // Later edges overwrite earlier ones. Which one stays does not matter for a closed fan, as a
    // walk round it can start anywhere.
    fans.outgoing[h.origin[e]] = e;
    ++fans.count[h.origin[e]];
  }
  return fans;
}

TEST(MetricsTest, TwinsAndFansOfAClosedQuadMesh) {
  const PolyMesh cube = testing::quad_cube();
  const HalfEdges h = half_edges(cube);
  ASSERT_EQ(h.origin.size(), 24u);
  // The last edge of a face leads back to its first.
  EXPECT_EQ(h.next[3], 0u);
  EXPECT_EQ(h.face[5], 1u);
  const Numbers twin = twin_half_edges(h, DirectedEdgeMap(h));
  for (std::uint32_t e = 0; e < twin.size(); ++e) {
    ASSERT_NE(twin[e], kNoIndex);
    EXPECT_EQ(twin[twin[e]], e);
    // A twin runs the other way, so it starts where e ends.
    EXPECT_EQ(h.origin[twin[e]], h.origin[h.next[e]]);
  }
  const Fans fans = fans_of(h, 8);
  EXPECT_EQ(fan_is_broken(fans.outgoing, Flags(8, 0), fans.count, twin, h.next), Flags(8, 0));

  // An inner vertex of a flat grid: four outgoing edges in one closed fan. The border vertices
  // are skipped, as a census would mark them.
  const PolyMesh grid = testing::quad_grid(2);
  const HalfEdges g = half_edges(grid);
  const Numbers grid_twin = twin_half_edges(g, DirectedEdgeMap(g));
  const Fans grid_fans = fans_of(g, 9);
  Flags skip(9, 1);
  // Vertex 4 is the middle of the 3 × 3 vertices. Edges on the border have no twin, so a fan there
  // cannot be followed all the way round.
  skip[4] = 0;
  EXPECT_EQ(grid_fans.count[4], 4u);
  EXPECT_EQ(fan_is_broken(grid_fans.outgoing, skip, grid_fans.count, grid_twin, g.next),
            Flags(9, 0));
}

TEST(MetricsTest, TwoClosedFansMeetingAtOneVertexAreBroken) {
  // Two tetrahedra as triangle faces, sharing only vertex 0.
  const TriMesh t = testing::tetrahedron();
  PolyMesh mesh;
  mesh.positions = t.positions;
  // Mirrors the second tetrahedron through (1, 1, 1). Its copy of vertex 0 gets index 4, which no
  // face uses because the faces below take the shared vertex 0 instead.
  for (const Vector3& p : t.positions) mesh.positions.push_back(p * -1.0 + Vector3{2, 2, 2});
  for (const Triangle& tri : t.triangles) mesh.faces.push_back({tri[0], tri[1], tri[2]});
  for (const Triangle& tri : t.triangles) {
    auto shift = [](std::uint32_t v) { return v == 0 ? 0u : v + 4; };
    mesh.faces.push_back({shift(tri[0]), shift(tri[1]), shift(tri[2])});
  }
  const HalfEdges h = half_edges(mesh);
  const Numbers twin = twin_half_edges(h, DirectedEdgeMap(h));
  // Twins alone do not reveal the fault, since every edge has one.
  EXPECT_EQ(std::count(twin.begin(), twin.end(), kNoIndex), 0);
  const Fans fans = fans_of(h, 8);
  EXPECT_EQ(fans.count[0], 6u);
  const Flags broken = fan_is_broken(fans.outgoing, Flags(8, 0), fans.count, twin, h.next);
  // Going round from one edge of vertex 0 returns after three of its six edges, which marks it as
  // broken. Vertex 4 has no edges at all and is not broken, though it is not skipped either.
  EXPECT_EQ(broken, (Flags{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(MetricsTest, DirectedEdgeMapCountsUses) {
  // Faces 0 and 1 both run 1 -> 2; face 2 runs 2 -> 1.
  PolyMesh mesh;
  mesh.positions.resize(5);
  mesh.faces = {{0, 1, 2}, {3, 1, 2}, {2, 1, 4}};
  const HalfEdges h = half_edges(mesh);
  const DirectedEdgeMap edges(h);
  EXPECT_EQ(edges.find(1, 2).first, 1u);
  EXPECT_EQ(edges.find(1, 2).count, 2u);
  EXPECT_EQ(edges.find(2, 1).first, 6u);
  EXPECT_EQ(edges.find(2, 1).count, 1u);
  EXPECT_EQ(edges.find(4, 3).first, kNoIndex);
  EXPECT_EQ(edges.find(4, 3).count, 0u);
  // Half-edges 1 and 4 both run 1 -> 2 and both get 6 as their twin, while 6 gets only the first
  // of them, 1. Where a direction is used more than once, the twin of a twin need not be the edge
  // itself.
  EXPECT_EQ(twin_half_edges(h, edges),
            (Numbers{kNoIndex, 6, kNoIndex, kNoIndex, 6, kNoIndex, 1, kNoIndex, kNoIndex}));
}

}  // namespace
}  // namespace tessivar
