/*
 * Checks how flat parts of a triangle mesh are split off before remeshing and put back afterwards.
 * The first half runs find_flat_regions on small meshes and looks at both halves of its result:
 * the flat regions with their outlines and neighbours, and the leftover triangles with maps back
 * to the input. The second half hands such a result to restore_flat_regions together with a
 * PieceResult standing for the remeshed leftovers, and checks that the joined polygon mesh is
 * closed and its totals add up. Both functions return an optional, so each test settles whether
 * there is a value before reading it.
 */
#include "src/ngons/flat_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// Runs the search with default limits. Leaving groups empty means the mesh has none, and regions
// then report group 0, as the cube test expects.
std::optional<FlatRegions> find(const TriMesh& mesh, double angle = 30.0,
                                std::vector<std::uint32_t> groups = {}) {
  return find_flat_regions(NgonLimits{}, mesh, groups, angle);
}

// Sums the signed volumes of the tetrahedra spanned by the origin and each triangle. For a closed
// mesh the origin's position cancels out, and the sum is positive when triangles wind
// counter-clockwise seen from outside.
double signed_volume(const TriMesh& mesh) {
  double v = 0.0;
  for (const Triangle& t : mesh.triangles) {
    v += dot(mesh.positions[t[0]], cross(mesh.positions[t[1]], mesh.positions[t[2]])) / 6.0;
  }
  return v;
}

TEST(FindFlatRegions, TheCubesSidesAreSixSquaresAndNothingIsLeft) {
  const auto flat = find(testing::cube());
  ASSERT_TRUE(flat.has_value());
  EXPECT_TRUE(flat->mesh.triangles.empty());
  EXPECT_TRUE(flat->triangle_sources.empty());
  ASSERT_EQ(flat->regions.size(), 6u);
  // The tolerance scales with the mesh: 0.0001 times √3, the diagonal of a unit cube, is about
  // 1.73e-4. The corner cases of the restore test further down are chosen around ten times this
  // value.
  EXPECT_NEAR(flat->plane_tolerance, 0.0001 * std::sqrt(3.0), 1e-15);
  for (const FlatRegion& r : flat->regions) {
    EXPECT_EQ(r.outline.size(), 4u);
    EXPECT_EQ(r.outline_points.size(), 4u);
    // The set drops repeats, so a size of 4 means each outline side borders a different region.
    std::set<std::uint64_t> across(r.neighbours.begin(), r.neighbours.end());
    EXPECT_EQ(across.size(), 4u);
    EXPECT_FALSE(across.contains(kNoRegion));
    EXPECT_EQ(r.group, 0u);
    // The outline runs counter-clockwise about the region's outward normal.
    const Vector3 n = r.plane.normal;
    // The outline is a convex square, so the turn at one corner gives the direction of the whole
    // loop.
    const Vector3 a = r.outline_points[1] - r.outline_points[0];
    const Vector3 b = r.outline_points[2] - r.outline_points[1];
    EXPECT_GT(dot(cross(a, b), n), 0.0);
  }
}

TEST(FindFlatRegions, CurvedMeshesAndOpenOrHoledRegionsGiveNone) {
  // Fine sphere: one region, not flat. Open grid: its region reaches the border.
  EXPECT_FALSE(find(testing::uv_sphere(1.0, 24, 48)).has_value());
  EXPECT_FALSE(find(testing::grid(3)).has_value());
  // A flat 3 × 3 frame round a square well, closed underneath by a pyramid: the frame's
  // border pairs form two loops, so it is no region; the well's floor is one.
  TriMesh frame;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) frame.positions.push_back({double(i), double(j), 0});
  // Matches the row-by-row order in which the positions were pushed: at(2, 1) is 1 * 4 + 2 = 6.
  const auto at = [](int i, int j) { return static_cast<std::uint32_t>(j * 4 + i); };
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      // Leaving out the middle cell gives 8 cells of two triangles each. They must be pushed
      // first, because the check on triangle_sources below relies on the frame being triangles 0
      // to 15.
      if (i == 1 && j == 1) continue;
      frame.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      frame.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  // The well's bottom corners start at index 16 and follow the same order as hole, so base + k
  // lies straight below hole[k].
  const auto base = static_cast<std::uint32_t>(frame.positions.size());
  for (const auto& [i, j] : {std::pair{1, 1}, {2, 1}, {2, 2}, {1, 2}})
    frame.positions.push_back({double(i), double(j), -0.5});
  const std::uint32_t hole[] = {at(1, 1), at(2, 1), at(2, 2), at(1, 2)};
  for (std::uint32_t k = 0; k < 4; ++k) {
    // The modulo closes the ring: for k = 3, b is hole[0] again and c is base itself.
    const std::uint32_t a = hole[k], b = hole[(k + 1) % 4];
    const std::uint32_t c = base + (k + 1) % 4, d = base + k;
    frame.triangles.push_back({b, a, d});
    frame.triangles.push_back({b, d, c});
  }
  frame.triangles.push_back({base, base + 2, base + 1});
  frame.triangles.push_back({base, base + 3, base + 2});
  const auto centre = static_cast<std::uint32_t>(frame.positions.size());
  frame.positions.push_back({1.5, 1.5, -1});
  // The twelve outer border vertices in order round the frame; each neighbouring pair forms one
  // pyramid triangle with centre.
  const std::uint32_t rim[] = {at(0, 0), at(1, 0), at(2, 0), at(3, 0), at(3, 1), at(3, 2),
                               at(3, 3), at(2, 3), at(1, 3), at(0, 3), at(0, 2), at(0, 1)};
  for (std::uint32_t k = 0; k < 12; ++k) {
    frame.triangles.push_back({centre, rim[(k + 1) % 12], rim[k]});
  }
  EXPECT_GT(signed_volume(frame), 0.0);
  const auto holed = find(frame, 10.0);
  ASSERT_TRUE(holed.has_value());
  ASSERT_GE(holed->triangle_sources.size(), 16u);
  // The frame's triangles all stay among the leftovers, and they come first because leftovers keep
  // their input order.
  for (std::uint32_t t = 0; t < 16; ++t) EXPECT_EQ(holed->triangle_sources[t], t);
  const bool floor = std::any_of(holed->regions.begin(), holed->regions.end(), [](const auto& r) {
    // Only the well's floor has all its corners at this height, and -0.5 is exact in binary, so
    // comparing with == works here.
    return std::all_of(r.outline_points.begin(), r.outline_points.end(),
                       [](const Vector3& p) { return p.z == -0.5; });
  });
  EXPECT_TRUE(floor);
}

TEST(FindFlatRegions, GroupsMustAgreeAndAreCarried) {
  // One entry per triangle, two triangles per cube side. Regions come in the order of their
  // triangles, so the first carries group 4 and the last group 9.
  std::vector<std::uint32_t> groups = {4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9};
  const auto uniform = find(testing::cube(), 30.0, groups);
  ASSERT_TRUE(uniform.has_value());
  ASSERT_EQ(uniform->regions.size(), 6u);
  EXPECT_EQ(uniform->regions[0].group, 4u);
  EXPECT_EQ(uniform->regions[5].group, 9u);
  groups[1] = 3;  // the first side's two triangles now differ
  const auto mixed = find(testing::cube(), 30.0, groups);
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->regions.size(), 5u);
  EXPECT_EQ(mixed->triangle_sources, (std::vector<std::uint32_t>{0, 1}));
  // Leftover vertices are numbered by first use, and entry i names the input vertex behind new
  // vertex i. The triangle {2, 1, 3} below is therefore (1, 2, 3) in the input.
  EXPECT_EQ(mixed->vertex_sources, (std::vector<std::uint32_t>{0, 2, 1, 3}));
  EXPECT_EQ(mixed->mesh.triangles, (std::vector<Triangle>{{0, 1, 2}, {2, 1, 3}}));
  std::size_t touching = 0;
  for (const FlatRegion& r : mixed->regions) {
    touching += std::count(r.neighbours.begin(), r.neighbours.end(), kNoRegion);
  }
  EXPECT_EQ(touching, 4u);  // the four sides round the missing one, one stretch each
}

TEST(FindFlatRegions, OfTwoRegionsBorderingOnlyEachOtherTheFirstIsDropped) {
  // Two triangles back to back: each region's outline borders only the other.
  TriMesh pillow{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}}};
  const auto flat = find(pillow);
  ASSERT_TRUE(flat.has_value());
  ASSERT_EQ(flat->regions.size(), 1u);
  // With the first region handed back as a leftover, all three sides of the remaining one border
  // no region.
  EXPECT_EQ(flat->regions[0].neighbours, std::vector<std::uint64_t>(3, kNoRegion));
  EXPECT_EQ(flat->triangle_sources, (std::vector<std::uint32_t>{0}));
}

TEST(FindFlatRegions, AnIcosahedronAtThirtyDegreesIsTwentyRegions) {
  const TriMesh ico = testing::icosahedron();
  EXPECT_GT(signed_volume(ico), 0.0);
  // Normals of adjacent icosahedron faces differ by about 41.8 degrees, so a limit of 30 separates
  // every face while the 45 used below does not.
  const auto flat = find(ico);
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->regions.size(), 20u);
  EXPECT_TRUE(flat->mesh.triangles.empty());
  // At 45 degrees neighbouring faces join into one curved region: none.
  EXPECT_FALSE(find(ico, 45.0).has_value());
}

// Every side of every face of the mesh, as undirected keys with their use counts.
std::size_t non_manifold(const PolyMesh& mesh) { return mesh.statistics().non_manifold_edges; }

TEST(RestoreFlatRegions, RegionsAloneMakeTheCubeAndTheIcosahedron) {
  const struct {
    TriMesh mesh;
    std::size_t corners;
  } cases[] = {{testing::cube(), 4}, {testing::icosahedron(), 3}};
  for (const auto& c : cases) {
    const auto flat = find(c.mesh);
    ASSERT_TRUE(flat.has_value());
    PieceResult empty;
    // Starts at 1 rather than 0 to show that restoring adds to the count: 1 + 6 = 7 for the cube
    // and 1 + 20 = 21 for the icosahedron.
    empty.totals.merged_faces = 1;
    const auto restored = restore_flat_regions(*flat, std::move(empty), false);
    ASSERT_TRUE(restored.has_value());
    const PolyMesh& m = restored->mesh;
    // Regions share corners, so each input vertex must appear once, not once per region: 8 for the
    // cube, 12 for the icosahedron.
    EXPECT_EQ(m.positions.size(), c.mesh.positions.size());
    EXPECT_EQ(m.faces.size(), flat->regions.size());
    for (const auto& face : m.faces) EXPECT_EQ(face.size(), c.corners);
    const std::size_t edges = m.statistics().edges;
    // Every edge here lies between two regions, so each one is listed both as a hard edge and as a
    // full crease.
    EXPECT_EQ(restored->totals.hard_edges.size(), edges);
    ASSERT_EQ(restored->totals.creases.size(), edges);
    for (const Crease& crease : restored->totals.creases) EXPECT_EQ(crease.weight, 1.0);
    EXPECT_EQ(restored->totals.merged_faces, 1 + flat->regions.size());
    EXPECT_EQ(restored->totals.statistics, m.statistics());
    EXPECT_EQ(restored->totals.statistics.border_edges, 0u);
    EXPECT_TRUE(restored->totals.face_groups.empty());
  }
}

// The cube with its first side left to remesh, and that side's remeshed stand-in: the square
// (0, 2, 3, 1) of the input with an optional extra vertex on its side from 0 to 1.
struct OneSideLeft {
  FlatRegions flat;
  PieceResult quads;
};

OneSideLeft one_side_left(Vector3 corner_shift, std::optional<Vector3> side_vertex) {
  // The first two triangles form one side; their differing groups 3 and 2 keep it from being a
  // region, while the other five sides carry group 1.
  std::vector<std::uint32_t> groups = {3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  auto flat = find(testing::cube(), 30.0, groups);
  // The ASSERT macros only work in functions returning void, so this helper checks its
  // precondition in another way.
  TESSIVAR_CHECK(flat.has_value() && flat->regions.size() == 5, "five sides kept");
  PieceResult quads;
  quads.mesh.positions = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  // Moves the corner at (1, 1, 0), which three sides of the cube share.
  quads.mesh.positions[2] += corner_shift;
  quads.mesh.faces = {{0, 1, 2, 3}};
  if (side_vertex) {
    quads.mesh.positions.push_back(*side_vertex);
    // Appending puts the extra vertex between corner 3 at (1, 0, 0) and corner 0 at the origin, so
    // it must lie on that side to keep the outline in order.
    quads.mesh.faces[0].push_back(4);
  }
  quads.totals.face_groups = {7};
  return {std::move(*flat), std::move(quads)};
}

TEST(RestoreFlatRegions, CornersArePinnedToTheRemeshedBorderAndTheBorderIsWalked) {
  // Ten plane tolerances are about 1.73e-3 here, so a shift of 1e-3 is accepted and 3e-3 is not.
  // The extra vertex must stay in the plane y = 0 of the neighbouring side, and 0.01 is too far
  // from it.
  const struct {
    const char* name;
    Vector3 shift;
    std::optional<Vector3> side_vertex;
    bool restored;
  } cases[] = {
      {"exact", {}, std::nullopt, true},
      {"corner within ten plane tolerances", {0, 0, 1e-3}, std::nullopt, true},
      {"corner beyond them", {0, 0, 3e-3}, std::nullopt, false},
      {"border vertex in the plane", {}, Vector3{0.5, 0, 0}, true},
      {"border vertex off the plane", {}, Vector3{0.5, 0.01, 0}, false},
  };
  for (const auto& c : cases) {
    auto [flat, quads] = one_side_left(c.shift, c.side_vertex);
    const auto restored = restore_flat_regions(flat, std::move(quads), true);
    ASSERT_EQ(restored.has_value(), c.restored) << c.name;
    if (!restored) continue;
    const PolyMesh& m = restored->mesh;
    EXPECT_EQ(m.faces.size(), 6u) << c.name;
    EXPECT_EQ(non_manifold(m), 0u) << c.name;
    EXPECT_EQ(m.statistics().border_edges, 0u) << c.name;
    // The remeshed face comes first with its own group 7, followed by the five regions with
    // theirs.
    EXPECT_EQ(restored->totals.face_groups, (std::vector<std::uint32_t>{7, 1, 1, 1, 1, 1}));
    EXPECT_EQ(restored->totals.merged_faces, 5u);
    // The four corners of the remeshed side are its own vertices, the other four new.
    EXPECT_EQ(m.positions.size(), (c.side_vertex ? 5u : 4u) + 4u) << c.name;
    if (c.side_vertex) {
      // The neighbouring side must take up the extra vertex as well; if it kept a straight edge
      // from corner to corner, the two faces would no longer share edges and the mesh would be
      // open there.
      const auto with_five = std::count_if(m.faces.begin(), m.faces.end(),
                                           [](const auto& f) { return f.size() == 5; });
      EXPECT_EQ(with_five, 2) << c.name;  // the stand-in and the side that borders it there
    }
  }
}

}  // namespace
}  // namespace tessivar
