/*
 * Tests the corner measures first, then the passes that move vertices: unfolding bad faces,
 * pulling quads toward squares, and rounds of smoothing. These passes change the mesh in place, so
 * the tests keep a copy to compare with. The Bvh index holds the surface the vertices belong on,
 * and an optional HardEdgeTarget adds crease lines that vertices must stay on. Grids have unit
 * spacing and number their vertices row by row, so vertex 5 of quad_grid(3) is at (1, 1).
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>

#include "src/relax/onto_surface.h"
#include "src/relax/rounds.h"
#include "src/relax/squares.h"
#include "tests/support/meshes.h"
#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

// Measures against +z, so it suits only meshes lying flat and facing that way. A negative result
// means that some corner is reflex or folded, and a mesh with no faces gives INFINITY.
double sharpest_corner(const PolyMesh& mesh) {
  double s = INFINITY;
  for (std::uint32_t f = 0; f < mesh.face_count(); ++f) {
    s = std::min(s, min_corner_sine(mesh, f, Vector3{0, 0, 1}));
  }
  return s;
}

TEST(FaceMeasures, AreaAndCornerSines) {
  const PolyMesh grid = testing::quad_grid(1);
  EXPECT_EQ(face_area_vector(grid, 0), (Vector3{0, 0, 1}));
  EXPECT_DOUBLE_EQ(min_corner_sine(grid, 0, {0, 0, 1}), 1.0);
  EXPECT_DOUBLE_EQ(min_corner_sine(grid, 0, {0, 0, -1}), -1.0);
  PolyMesh line = grid;
  // The two failing shapes go to opposite ends: a zero-length side gives -1, the worst sine, while
  // an empty face gives INFINITY and so can never be the minimum.
  line.faces = {{0, 1}, {0, 0, 1}, {}};
  EXPECT_EQ(face_area_vector(line, 0), Vector3{});
  EXPECT_EQ(min_corner_sine(line, 1, {0, 0, 1}), -1.0);  // a zero-length side
  EXPECT_EQ(min_corner_sine(line, 2, {0, 0, 1}), INFINITY);
}

TEST(RelaxOntoSurface, LeavesSoundRegionsAndEmptyListsAlone) {
  const TriMesh surface = testing::grid(4);
  const Bvh index = Bvh::from_mesh(surface);
  PolyMesh mesh = testing::quad_grid(4);
  // The smallest corner sine only falls from 1 to 1 / sqrt(1.01), about 0.995.
  mesh.positions[6].x += 0.1;  // still well shaped: every corner sine above 0.35
  const PolyMesh before = mesh;
  relax_onto_surface(mesh, index, nullptr, {});
  EXPECT_EQ(mesh.positions, before.positions);
  const std::vector<std::uint32_t> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  relax_onto_surface(mesh, index, nullptr, all);
  EXPECT_EQ(mesh.positions, before.positions);
}

TEST(RelaxOntoSurface, UnfoldsAReflexQuadAndHoldsTheBorder) {
  const TriMesh surface = testing::grid(3);
  const Bvh index = Bvh::from_mesh(surface);
  PolyMesh mesh = testing::quad_grid(3);
  // In face 4 the diagonal from vertex 6 to 9 is the line x + y = 3. The moved vertex has x + y =
  // 3.8, past that line, which turns its corner reflex.
  mesh.positions[5] = {1.9, 1.9, 0.0};  // inside the quad across: a reflex corner
  const PolyMesh before = mesh;
  ASSERT_LT(sharpest_corner(mesh), 0.0);
  relax_onto_surface(mesh, index, nullptr, std::vector<std::uint32_t>{4});
  EXPECT_GT(sharpest_corner(mesh), 0.35);
  // These are the 12 border vertices of the 4 by 4 grid; only 5, 6, 9 and 10 are free to move.
  for (std::uint32_t v : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 11u, 12u, 13u, 14u, 15u}) {
    EXPECT_EQ(mesh.positions[v], before.positions[v]) << v;
  }
  for (const Vector3& p : mesh.positions) EXPECT_EQ(p.z, 0.0);
}

TEST(RelaxOntoSurface, AMoveMayNotTakeAnEdgeOffTheHardEdges) {
  // Row y = 1 is a hard edge; the reflex corner sits on it, so its search may slide only
  // along the row, and the row's edges must stay on it.
  const TriMesh surface = testing::grid(3);
  const Bvh index = Bvh::from_mesh(surface);
  PolyMesh mesh = testing::quad_grid(3);
  mesh.positions[5] = {2.3, 1.0, 0.0};  // past its neighbour on the row: two faces fold
  // A crease segment is stored as a triangle whose last two corners coincide. The vertex lists
  // name the row 4 to 7 outright, and the row must come through with its three edges still on the
  // crease.
  const HardEdgeTarget target{
      .creases = Bvh::build({{Vector3{0, 1, 0}, Vector3{3, 1, 0}, Vector3{3, 1, 0}}}),
      .corners = Bvh::build({}),
      .vertex_lists = RelaxVertexLists{.on_creases = {4, 5, 6, 7}, .held = {}},
      .snap_distance = 0.3};
  relax_onto_surface(mesh, index, &target, std::vector<std::uint32_t>{4, 5});
  EXPECT_EQ(mesh.positions[5].y, 1.0);
  EXPECT_NE(mesh.positions[5].x, 2.3);
  const std::vector<EdgeKey> kept = edges_on_surface(target, mesh);
  EXPECT_EQ(kept, (std::vector<EdgeKey>{{4, 5}, {5, 6}, {6, 7}}));
}

TEST(SquareRelaxation, SineFloorTable) {
  struct Row {
    double before;
    double after;
    bool kept;
  };
  // A move is kept when the new sine reaches the floor of 0.3, or when it is no worse than an old
  // sine already below it: 0.1 to 0.2 passes, 0.1 to 0.09 does not. With a NaN old sine only the
  // floor decides.
  for (const Row& row :
       {Row{0.5, 0.35, true}, Row{0.5, 0.29, false}, Row{0.5, 0.3, true}, Row{0.1, 0.1, true},
        Row{0.1, 0.09, false}, Row{0.1, 0.2, true}, Row{NAN, 0.31, true}, Row{NAN, 0.29, false}}) {
    EXPECT_EQ(keeps_sine_floor(row.before, row.after, 0.3), row.kept)
        << row.before << " -> " << row.after;
  }
}

TEST(SquareRelaxation, RectangleTargetsOfSquaresAndRhombi) {
  const TriMesh surface = testing::grid(4);
  const Bvh index = Bvh::from_mesh(surface);
  PolyMesh squares = testing::quad_grid(4);
  relax_toward_squares(squares, index, nullptr, {});
  const PolyMesh start = testing::quad_grid(4);
  for (std::size_t v = 0; v < start.vertex_count(); ++v) {
    EXPECT_NEAR(distance(squares.positions[v], start.positions[v]), 0.0, 1e-12) << v;
  }
  // Shear the inner vertices: the quads grow squarer, the border stays held.
  PolyMesh sheared = testing::quad_grid(4);
  for (Vector3& p : sheared.positions) {
    // The shift grows with the distance from the middle row: -0.3 at y = 1, none at y = 2 and 0.3
    // at y = 3.
    if (p.x > 0 && p.x < 4 && p.y > 0 && p.y < 4) p.x += 0.3 * (p.y - 2.0);
  }
  const double before = sharpest_corner(sheared);
  relax_toward_squares(sheared, index, nullptr, {});
  EXPECT_GT(sharpest_corner(sheared), before);
  EXPECT_EQ(sheared.positions[0], start.positions[0]);
  // A triangle mesh has no rectangle targets: nothing moves.
  PolyMesh triangles;
  triangles.positions = surface.positions;
  triangles.positions[6].x += 0.2;
  for (const auto& t : surface.triangles) triangles.faces.push_back({t[0], t[1], t[2]});
  const PolyMesh kept = triangles;
  relax_toward_squares(triangles, index, nullptr, {});
  EXPECT_EQ(triangles.positions, kept.positions);
}

TEST(RelaxRounds, ZeroRoundsOnlySnapAndProject) {
  const TriMesh surface = testing::grid(3);
  const Bvh index = Bvh::from_mesh(surface);
  PolyMesh mesh = testing::quad_grid(3);
  for (Vector3& p : mesh.positions) p.z = 0.25;
  mesh.positions[5].x = 1.1;
  // No vertex lists are given here, so the crease vertices have to be found by position. Row y = 2
  // lies on the crease, while vertex 5 is 1 away, beyond the snap distance of 0.3. The crease sits
  // at z = 0.25, off the surface at z = 0, which tells snapping from projecting.
  const HardEdgeTarget target{
      .creases = Bvh::build({{Vector3{0, 2, 0.25}, Vector3{3, 2, 0.25}, Vector3{3, 2, 0.25}}}),
      .corners = Bvh::build({}),
      .vertex_lists = std::nullopt,
      .snap_distance = 0.3};
  const PolyMesh before = mesh;
  relax_rounds(mesh, index, &target, 0);
  EXPECT_EQ(mesh.positions[5], (Vector3{1.1, 1, 0}));   // free: projected only
  EXPECT_EQ(mesh.positions[9], (Vector3{1, 2, 0.25}));  // on the crease: snapped, not projected
  EXPECT_EQ(mesh.positions[0], before.positions[0]);    // held border
  relax_rounds(mesh, index, &target, 2);
  EXPECT_EQ(mesh.positions[0], before.positions[0]);
  EXPECT_NEAR(mesh.positions[5].x, 1.0, 0.05);
  EXPECT_EQ(mesh.positions[9].y, 2.0);
}

TEST(RelaxRounds, ACreaseEndThatIsNotHeldStays) {
  const TriMesh surface = testing::grid(6);
  const Bvh index = Bvh::from_mesh(surface);
  PolyMesh mesh = testing::quad_grid(6);
  // The crease runs over the inner vertices 16, 17, 18; 16 has one neighbour on it.
  const HardEdgeTarget target{
      .creases = Bvh::build({{Vector3{2, 2, 0}, Vector3{4, 2, 0}, Vector3{4, 2, 0}}}),
      .corners = Bvh::build({}),
      .vertex_lists = RelaxVertexLists{.on_creases = {16, 17, 18}, .held = {}},
      .snap_distance = 0.3};
  // Vertex 16 is not in the held list, so it can stay at 2.2 only because it ends the crease. Its
  // neighbour 17 then lies between 2.2 and 4, whose midpoint is 3.1, so smoothing cannot leave it
  // at 3.
  mesh.positions[16].x = 2.2;
  relax_rounds(mesh, index, &target, 3);
  EXPECT_EQ(mesh.positions[16], (Vector3{2.2, 2, 0}));
  EXPECT_NE(mesh.positions[17], (Vector3{3, 2, 0}));  // pulled toward 16
}

// A closed quad mesh round a sphere, its vertices pushed off the surface.
PolyMesh rough_sphere_quads(const TriMesh& sphere) {
  PolyMesh tris;
  tris.positions = sphere.positions;
  for (const auto& t : sphere.triangles) tris.faces.push_back({t[0], t[1], t[2]});
  PolyMesh quads = tris.split_into_quads();
  // The fixed seed gives the same rough mesh on each run.
  SplitMix64 random{7};
  for (Vector3& p : quads.positions) p *= 0.97 + 0.06 * random.next_unit();
  return quads;
}

TEST(Relaxation, SameResultForOneAndAllThreads) {
  const TriMesh sphere = testing::uv_sphere(1.0, 24, 48);
  const Bvh index = Bvh::from_mesh(sphere);
  const PolyMesh start = rough_sphere_quads(sphere);
  const auto run = [&](bool one_thread) {
    // The optional lets the cap last until the lambda returns, over both passes, and stay unset
    // for the run on all threads.
    std::optional<tbb::global_control> limit;
    if (one_thread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
    PolyMesh squares = start;
    relax_toward_squares(squares, index, nullptr, {.round_count = 5});
    PolyMesh rounds = start;
    relax_rounds(rounds, index, nullptr, 2);
    return std::pair{squares.positions, rounds.positions};
  };
  const auto one = run(true);
  const auto all = run(false);
  // Compares exactly, without a tolerance, so even a different order of summing would show up.
  EXPECT_EQ(one.first, all.first);
  EXPECT_EQ(one.second, all.second);
  // Guards against a pass that moves nothing, which would make the two runs equal for free.
  EXPECT_NE(one.first, start.positions);
}

}  // namespace
}  // namespace tessivar
