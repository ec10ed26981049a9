/*
 * Exercises the end of a remeshing run, from relaxation through fitting to sorting the hard edges,
 * and the checks made on the finished quads. The first tests build a work surface from the unit
 * cube and pass it with a fine quad cube to run_stage_tail, which moves the quads in place and
 * returns the target and the clean-up. The later tests call the single steps on flat grids, where
 * vertices are numbered row by row and the expected edges can be read off. A mesh changed by one
 * run is not used for the next, because its positions are no longer the starting ones.
 */
#include "src/remesher/stage_tail.h"

#include <gtest/gtest.h>

#include <cmath>

#include "src/metrics/turned_over.h"
#include "src/relax/rounds.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/result_checks.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"
#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

// The relaxation is handed to run_stage_tail as a callable. It moves the mesh in place and passes
// the target pointer straight on to relax_rounds.
const RelaxOperation two_rounds = [](PolyMesh& mesh, const Bvh& index,
                                     const HardEdgeTarget* target) {
  relax_rounds(mesh, index, target, 2);
};

// Finds the cube's edges by length: vertices exactly 1 apart share an edge, while the diagonals of
// faces and body are longer and drop out. Starting b after a gives each pair once, smaller number
// first. The exact comparison relies on the sides being exactly 1.
std::vector<VertexPair> cube_edges() {
  std::vector<VertexPair> edges;
  const TriMesh cube = testing::cube();
  for (std::uint32_t a = 0; a < cube.positions.size(); ++a) {
    for (std::uint32_t b = a + 1; b < cube.positions.size(); ++b) {
      if (distance(cube.positions[a], cube.positions[b]) == 1.0) edges.push_back({a, b});
    }
  }
  return edges;
}

// The cube's quads split twice: 16 quads a side, a vertex every quarter along each edge.
PolyMesh fine_cube() { return testing::quad_cube().split_into_quads().split_into_quads(); }

TEST(StageTail, KeepsTheCubesEdgesHard) {
  const TriMesh input = testing::cube();
  const WorkSurface surface = build_work_surface(input, cube_edges(), std::nullopt);
  PolyMesh quads = fine_cube();
  testing::ListRecorder recorder;
  // The last number, 1.0, is the scale that lets the fitting run; the next test passes 0.0 there
  // to skip it.
  const auto tail = run_stage_tail(quads, input, surface, std::nullopt, two_rounds, 0.25, 1.0,
                                   FitterKind::LeastSquares, recorder);
  ASSERT_TRUE(tail.has_value());
  EXPECT_TRUE(tail->target.has_value());
  EXPECT_EQ(recorder.notes, (std::vector<std::string>{"relaxation", "fitting"}));
  EXPECT_EQ(recorder.keys, (std::vector<std::string>{"relaxation/quads"}));
  // Twelve cube edges, each cut into four by the two splits, give 48, and each of them is also a
  // crease.
  EXPECT_EQ(tail->clean_up.hard_edges.size(), 48u);
  EXPECT_EQ(tail->clean_up.creases.size(), 48u);
  EXPECT_TRUE(tail->clean_up.guide_edges.empty());
  for (const Vector3& p : quads.positions) {
    // The largest offset from the centre along an axis is 0.5 anywhere on the unit cube's surface
    // and smaller inside it, so one number covers all six sides.
    const double far = std::max({std::abs(p.x - 0.5), std::abs(p.y - 0.5), std::abs(p.z - 0.5)});
    EXPECT_NEAR(far, 0.5, 1e-9);  // every vertex still on the cube's surface
  }
}

TEST(StageTail, NoFitWithoutAScaleAndStopsAtARefusedNote) {
  const TriMesh input = testing::cube();
  const WorkSurface surface = build_work_surface(input, cube_edges(), std::nullopt);
  PolyMesh quads = fine_cube();
  testing::ListRecorder recorder;
  // A scale of zero is not an error: the run succeeds but ends after relaxation, without the
  // fitting note and without the recorded quads.
  ASSERT_TRUE(run_stage_tail(quads, input, surface, std::nullopt, two_rounds, 0.25, 0.0,
                             FitterKind::LeastSquares, recorder));
  EXPECT_EQ(recorder.notes, (std::vector<std::string>{"relaxation"}));
  EXPECT_TRUE(recorder.keys.empty());
  // Refusing either note must end the run with an error. The second pass shows that a stop is
  // still honoured once relaxation is done.
  for (const char* refused : {"relaxation", "fitting"}) {
    PolyMesh again = fine_cube();
    testing::ListRecorder stopping(true, refused);
    const auto tail = run_stage_tail(again, input, surface, std::nullopt, two_rounds, 0.25, 1.0,
                                     FitterKind::LimitSurface, stopping);
    ASSERT_FALSE(tail.has_value());
    EXPECT_EQ(tail.error().message(), "stopped on request");
  }
}

TEST(StageTail, WithoutHardEdgesThereIsNoTargetAndNoHardEdge) {
  const TriMesh input = testing::cube();
  const WorkSurface surface = build_work_surface(input, {}, std::nullopt);
  PolyMesh quads = fine_cube();
  testing::ListRecorder recorder;
  // Vertex lists alone do not make a target: even with one vertex on creases and one held, a
  // surface without hard edges leaves it empty.
  const auto tail =
      run_stage_tail(quads, input, surface, RelaxVertexLists{.on_creases = {0}, .held = {1}},
                     two_rounds, 0.25, 1.0, FitterKind::LeastSquares, recorder);
  ASSERT_TRUE(tail.has_value());
  EXPECT_FALSE(tail->target.has_value());
  EXPECT_TRUE(tail->clean_up.hard_edges.empty());
}

// A 2 × 2 grid whose middle row and column are hard: the row's left half a sharp curve
// (curve 0) and its right half a guide line (curve 1); the column's lower half an angle edge.
WorkSurface crossed_grid() {
  // The nine vertices run row by row with 4 in the centre, so the middle row is 3-4-5 and the
  // middle column 1-4-7.
  WorkSurface surface =
      build_work_surface(testing::grid(2), {{3, 4}, {4, 5}, {1, 4}, {4, 7}}, std::nullopt);
  // Listing each hard edge here makes it a candidate for a guide edge; the next two assignments
  // name the halves that stay hard.
  surface.inner_hard_edges = surface.hard_edges;
  surface.marked_line_edges = {{3, 4}};
  surface.angle_edges = {{1, 4}};
  // The second edge is written 5-4 on purpose: matching has to work whichever way round a line
  // edge is stored.
  surface.line_edges = {{{3, 4}, 0}, {{5, 4}, 1}};
  return surface;
}

TEST(CleanUpQuads, SortsEdgesByTheSurfaceEdgeNearestThem) {
  const WorkSurface surface = crossed_grid();
  // The quad grid has the same vertices as the surface, so each quad edge lies exactly on the
  // surface edge of the same numbers.
  const PolyMesh quads = testing::quad_grid(2);
  const Bvh index = Bvh::from_mesh(surface.mesh);
  const auto target = build_hard_edge_target(surface, 1.0, std::nullopt);
  const QuadCleanUp out = clean_up_quads(quads, surface.mesh, surface, index, &*target);
  // The marked half 3-4 and the angle half 1-4 stay hard; the other two halves, 4-5 and 4-7,
  // become guide edges.
  EXPECT_EQ(out.hard_edges, (std::vector<VertexPair>{{1, 4}, {3, 4}}));
  EXPECT_EQ(out.guide_edges, (std::vector<VertexPair>{{4, 5}, {4, 7}}));
  // Edge 1-4 is hard through its angle and lies on no curve, so it is missing here.
  EXPECT_EQ(out.sharp_curve_edges, (std::vector<VertexPair>{{3, 4}}));
  // Curve edges include both hard and guide edges of a line: 3-4 carries curve 0, and 4-5 curve 1
  // with its ends in ascending order.
  EXPECT_EQ(out.curve_edges, (std::vector<CurveEdge>{{3, 4, 0}, {4, 5, 1}}));
  // Without guide edges every candidate stays hard.
  WorkSurface plain = surface;
  // Only this list is emptied. The line edges are still set, yet no curve edges come out, so they
  // depend on it too.
  plain.inner_hard_edges.clear();
  const QuadCleanUp all = clean_up_quads(quads, plain.mesh, plain, index, &*target);
  EXPECT_EQ(all.hard_edges.size(), 4u);
  EXPECT_TRUE(all.curve_edges.empty());
}

TEST(RelaxationStage, KeepsTheRelaxedCopyOnlyWhenItIsBetter) {
  const TriMesh input = testing::grid(3);
  const Bvh index = Bvh::from_mesh(input);
  PolyMesh sound = testing::quad_grid(3);
  // Nothing is turned over in a flat grid, so no relaxed copy can be better and the stage reports
  // false.
  EXPECT_FALSE(run_relaxation_stage(sound, input, index, nullptr));
  PolyMesh folded = testing::quad_grid(3);
  // Vertex 5 sits at (1, 1); moving it past (2, 2), the far corner of one of its quads, folds the
  // faces around it.
  folded.positions[5] = {2.2, 2.2, 0.0};
  const std::size_t before = check_turned_over_faces(input, index, folded).size();
  ASSERT_GT(before, 0u);
  EXPECT_TRUE(run_relaxation_stage(folded, input, index, nullptr));
  EXPECT_LT(check_turned_over_faces(input, index, folded).size(), before);
  // A held fold cannot be relaxed: the copy is no better and the mesh stays as it was.
  PolyMesh held = testing::quad_grid(3);
  held.positions[5] = {2.2, 2.2, 0.0};
  // The crease tree holds a single point at (9, 9), well off the grid and beyond the snap
  // distance, so holding vertex 5 is what matters here.
  const HardEdgeTarget target{
      .creases = Bvh::build({{Vector3{9, 9, 0}, Vector3{9, 9, 0}, Vector3{9, 9, 0}}}),
      .corners = Bvh::build({}),
      .vertex_lists = RelaxVertexLists{.on_creases = {}, .held = {5}},
      .snap_distance = 0.1};
  const PolyMesh kept = held;
  EXPECT_FALSE(run_relaxation_stage(held, input, index, &target));
  EXPECT_EQ(held.positions, kept.positions);
}

TEST(ResultChecks, HardEdgeBroken) {
  WorkSurface surface = crossed_grid();
  PolyMesh quads = testing::quad_grid(2);
  EXPECT_FALSE(hard_edge_broken(quads, surface, 1.0));
  // The row moved up along the column: the quad edge 1-4 now ends on the column's soft upper
  // half and still runs along the kept lower half.
  PolyMesh raised = quads;
  // The row also leaves the marked edge 3-4 by 0.3 without counting as broken.
  for (std::uint32_t v : {3u, 4u, 5u}) raised.positions[v].y += 0.3;
  EXPECT_FALSE(hard_edge_broken(raised, surface, 1.0));
  PolyMesh shifted = quads;
  // The column slides sideways, so no quad edge runs along the angle edge 1-4 at x = 1 any more.
  for (std::uint32_t v : {1u, 4u, 7u}) shifted.positions[v].x += 0.3;
  EXPECT_TRUE(hard_edge_broken(shifted, surface, 1.0));
  surface.angle_edges.clear();  // every hard edge is now a soft guide edge: nothing to keep
  EXPECT_FALSE(hard_edge_broken(shifted, surface, 1.0));
  // Two border edges along kept hard edges that leave a vertex 9 degrees apart break it;
  // 11 degrees apart they do not.
  for (const auto& [degrees, broken] : {std::pair{9.0, true}, std::pair{11.0, false}}) {
    const double a = degrees * M_PI / 180.0;
    // This surface has no inner hard edges, so neither of its two hard edges is soft and both must
    // be kept.
    WorkSurface v;
    v.mesh.positions = {{0, 0, 0}, {10, 0, 0}, {10 * std::cos(a), 10 * std::sin(a), 0}};
    v.hard_edges = {{0, 1}, {0, 2}};
    PolyMesh wedge;
    // The quad's sides 0-1 and 3-0 lie exactly on the hard edges, leaving the angle between them
    // as the only thing that varies.
    wedge.positions = {v.mesh.positions[0], v.mesh.positions[1], {12, 3, 0}, v.mesh.positions[2]};
    wedge.faces = {{0, 1, 2, 3}};
    EXPECT_EQ(hard_edge_broken(wedge, v, 1.0), broken) << degrees;
  }
}

TEST(ResultChecks, LinesWithoutEdgesAndTurnedQuadsNearThem) {
  WorkSurface surface = crossed_grid();
  // The first segment follows the middle row of quad edges; the second runs midway between two
  // rows, and the third slants between two others.
  surface.line_segments = {{Vector3{0, 1, 0}, Vector3{2, 1, 0}},
                           {Vector3{0, 0.5, 0}, Vector3{2, 0.5, 0}},
                           {Vector3{0, 1.5, 0}, Vector3{1, 1.6, 0}}};
  surface.segment_lines = {0, 1, 1};
  const PolyMesh quads = testing::quad_grid(2);
  EXPECT_EQ(lines_without_edges(quads, surface, 1.0), (std::vector<std::uint32_t>{1}));
  surface.segment_lines.pop_back();  // the shorter list bounds the segments taken
  EXPECT_EQ(lines_without_edges(quads, surface, 1.0), (std::vector<std::uint32_t>{1}));

  const TriMesh input = testing::grid(3);
  PolyMesh folded = testing::quad_grid(3);
  folded.positions[5] = {2.2, 2.2, 0.0};
  const std::vector<Segment> near{{Vector3{0, 0, 0}, Vector3{3, 0, 0}}};
  const std::vector<Segment> far{{Vector3{0, 9, 0}, Vector3{3, 9, 0}}};
  // With no lines there is nothing to be near, so the count is zero although the mesh does have
  // turned faces.
  EXPECT_EQ(count_turned_over_near_lines(folded, input, {}, 1.0), 0u);
  EXPECT_EQ(count_turned_over_near_lines(folded, input, far, 1.0), 0u);
  EXPECT_GT(count_turned_over_near_lines(folded, input, near, 1.0), 0u);
}

}  // namespace
}  // namespace tessivar
