/*
 * Runs carry_features on small hand-made meshes and checks which hard edges come out as inner,
 * angle, line, locked or marked edges and which are dropped. Each test fills a CarryCase, varies
 * it row by row, and hands it with a Knobs to carry, which assembles the arguments of the real
 * call and returns the resulting WorkSurface. The meshes are folded plates and a flat grid, so
 * vertex numbers, angles and distances can be worked out by hand. A guide line must agree in three
 * places: the mesh's hard edges, the imprinted segments and the list of curves.
 */
#include "src/preprocess/carry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/curved_meshes.h"
#include "tests/support/meshes.h"
#include "tests/support/work_surface_checks.h"

namespace tessivar {
namespace {

using Pairs = std::vector<VertexPair>;
using testing::work_surface_sound;

constexpr double kDegree = std::numbers::pi / 180.0;

// Angles are in degrees, while folded_plate takes radians. The tests fill this with designated
// initializers, which must follow the order of declaration, so moving a field breaks the calls
// that name it.
struct Knobs {
  std::optional<double> crease_angle = std::nullopt;
  std::optional<double> length_scale = std::nullopt;
  std::optional<double> edge_angle = std::nullopt;
  double give_way_radius = 0.0;
  bool let_go_round_tips = false;
};

// Leaves the guide lines out; carry adds them from the case.
PreprocessOptions options_with(const Knobs& k) {
  PreprocessOptions options;
  options.crease_angle = k.crease_angle;
  options.length_scale = k.length_scale;
  options.edge_angle = k.edge_angle;
  options.give_way_radius = k.give_way_radius;
  options.let_go_round_tips = k.let_go_round_tips;
  return options;
}

// The hand-made outcome of a full run before the carry: a work mesh with its hard edges, the
// input's hard edges as segments and the imprinted segments.
struct CarryCase {
  TriMesh mesh;
  Pairs hard;
  std::vector<Segment> input_hard;
  ImprintResult imprint;
  // Indexed by imprint.line_indices, so it needs an entry for every line number an imprinted
  // segment uses.
  std::vector<GuideCurve> lines;
};

WorkSurface carry(const CarryCase& c, const Knobs& knobs) {
  PreprocessOptions options = options_with(knobs);
  options.lines = c.lines;
  std::vector<TriangleCorners> segments;
  // A segment is stored as a triangle with its second end repeated. Input hard edges have to go in
  // first, because the call passes only their count to tell the two kinds apart: with one input
  // edge and two imprinted segments, entry 0 is the input edge and entries 1 and 2 are imprinted
  // segments 0 and 1.
  for (const auto& [a, b] : c.input_hard) segments.push_back({a, b, b});
  for (const auto& [a, b] : c.imprint.segments) segments.push_back({a, b, b});
  std::optional<Bvh> features;
  // With no segments at all there is no tree and the call gets a null pointer. The tree is local
  // to this function, so that pointer is good only for the duration of the call.
  if (!segments.empty()) features = Bvh::build(std::move(segments));
  WorkSurface surface = build_work_surface(c.mesh, c.hard, options.length_scale);
  return carry_features(std::move(surface), options,
                        {.features = features ? &*features : nullptr,
                         .input_hard_edges = c.input_hard.size(),
                         .length = 1.0,
                         .imprint = c.imprint});
}

// The three lists run in parallel, so they must grow together; entry i of each describes the same
// segment.
void add_segment(ImprintResult& imprint, const Vector3& a, const Vector3& b, std::uint32_t line,
                 std::uint8_t mark = 0) {
  imprint.segments.push_back({a, b});
  imprint.marks.push_back(mark);
  imprint.line_indices.push_back(line);
}

// folded_plate(1, 2, fold): the fold runs along vertices 1, 4, 7; 0–1 is a border edge.
CarryCase fold_case(double fold_degrees) {
  CarryCase c;
  c.mesh = testing::folded_plate(1, 2, fold_degrees * kDegree);
  c.hard = {{1, 4}, {4, 7}, {0, 1}};
  // One default curve makes line number 0 valid for tests that imprint a segment on the fold.
  c.lines = {GuideCurve{}};
  return c;
}

const Pairs kFold{{1, 4}, {4, 7}};
// The fold lies on x = 0, so this segment covers both of its edges, from y = 0 to y = 2.
const Segment kFoldSegment{Vector3{0, 0, 0}, Vector3{0, 2, 0}};

TEST(CarryFeaturesTest, InnerEdgesLeaveOutBordersAndEdgesSharperThanTheCrease) {
  struct Row {
    double fold;
    std::optional<double> crease;
    Pairs inner, angle;
  };
  // The crease is an upper bound for inner edges and the edge angle of 30 a lower bound for angle
  // edges. A fold of 60 passes 30 but is dropped from both lists by a crease of 40; a fold of 20
  // is inner either way but never an angle edge.
  for (const Row& row : {Row{60, std::nullopt, kFold, kFold}, Row{60, 40.0, {}, {}},
                         Row{20, 40.0, kFold, {}}, Row{20, std::nullopt, kFold, {}}}) {
    SCOPED_TRACE(row.fold);
    CarryCase c = fold_case(row.fold);
    c.input_hard = {kFoldSegment};
    const WorkSurface s = carry(c, {.crease_angle = row.crease, .edge_angle = 30.0});
    EXPECT_TRUE(work_surface_sound(s));
    // Being left out of the inner list does not remove an edge here: the border edge and the sharp
    // fold stay hard.
    EXPECT_EQ(s.hard_edges, c.hard);
    EXPECT_EQ(s.inner_hard_edges, row.inner);
    EXPECT_EQ(s.angle_edges, row.angle);
    EXPECT_TRUE(s.line_edges.empty());
  }
}

TEST(CarryFeaturesTest, AGuideAlongAnInputHardEdgeMakesAnAngleEdgeNotALineEdge) {
  struct Row {
    std::string name;
    bool along_input_edge;
    std::uint8_t mark, unlocked;
    Pairs angle, line, locked, marked;
  };
  // In the first three rows the fold of 60 exceeds the edge angle of 30, yet gives no angle edges,
  // because no input hard edge lies along it. In the last row one does, and it wins over the
  // guide, so the mark and the lock have no effect either.
  const std::vector<Row> rows{
      {"guide alone, locked", false, 0, 0, {}, kFold, kFold, {}},
      {"guide alone, marked", false, 1, 0, {}, kFold, kFold, kFold},
      {"guide alone, unlocked", false, 0, 1, {}, kFold, {}, {}},
      {"guide on an input hard edge", true, 1, 0, kFold, {}, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CarryCase c = fold_case(60);
    if (row.along_input_edge) c.input_hard = {kFoldSegment};
    add_segment(c.imprint, kFoldSegment[0], kFoldSegment[1], 0, row.mark);
    c.lines[0].mark = row.mark;
    c.lines[0].unlocked = row.unlocked;
    const WorkSurface s = carry(c, {.edge_angle = 30.0});
    EXPECT_TRUE(work_surface_sound(s));
    EXPECT_EQ(s.inner_hard_edges, kFold);
    EXPECT_EQ(s.angle_edges, row.angle);
    Pairs line;
    for (const LineEdge& e : s.line_edges) {
      EXPECT_EQ(e.line, 0u);
      line.push_back(e.edge);
    }
    EXPECT_EQ(line, row.line);
    EXPECT_EQ(s.locked_line_edges, row.locked);
    EXPECT_EQ(s.marked_line_edges, row.marked);
    // The imprinted segments are kept whole even when none of their edges became line edges.
    EXPECT_EQ(s.line_segments, c.imprint.segments);
    EXPECT_EQ(s.segment_lines, c.imprint.line_indices);
  }
}

TEST(CarryFeaturesTest, AngleEdgesGiveWayOnlyNearLockedLines) {
  // folded_plate(2, 2, 60°): the fold runs along 2, 7, 12; a guide line follows 5–6, whose end
  // 6 lies 1 from the fold vertex 7.
  struct Row {
    double radius;
    std::uint8_t unlocked;
    bool gives_way;
  };
  // The radius is inclusive: 1.0 reaches vertex 7 and 0.999 does not. Both fold edges meet at 7,
  // so they go together. An unlocked line, a zero radius and a NaN radius all leave the fold in
  // place.
  for (const Row& row : {Row{1.0, 0, true}, Row{0.999, 0, false}, Row{1.0, 1, false},
                         Row{0.0, 0, false}, Row{std::nan(""), 0, false}}) {
    SCOPED_TRACE(row.radius);
    CarryCase c;
    c.mesh = testing::folded_plate(2, 2, 60 * kDegree);
    c.hard = {{2, 7}, {7, 12}, {5, 6}};
    c.input_hard = {kFoldSegment};
    add_segment(c.imprint, {-2, 1, 0}, {-1, 1, 0}, 0);
    c.lines = {GuideCurve{{}, 0, 0, row.unlocked}};
    const WorkSurface s = carry(c, {.edge_angle = 30.0, .give_way_radius = row.radius});
    EXPECT_TRUE(work_surface_sound(s));
    const Pairs fold{{2, 7}, {7, 12}};
    EXPECT_EQ(s.line_edges, (std::vector<LineEdge>{{{5, 6}, 0}}));
    EXPECT_EQ(s.angle_edges, row.gives_way ? Pairs{} : fold);
    // An edge that gives way leaves the hard and inner lists as well as the angle list.
    EXPECT_EQ(s.hard_edges, (row.gives_way ? Pairs{{{5, 6}}} : c.hard));
    EXPECT_EQ(s.inner_hard_edges, (row.gives_way ? Pairs{{{5, 6}}} : c.hard));
  }
}

// Vertex (i, j) of testing::grid(6).
std::uint32_t at(int i, int j) { return static_cast<std::uint32_t>(7 * j + i); }
Vector3 point(int i, int j) { return {double(i), double(j), 0.0}; }
VertexPair edge(int i0, int j0, int i1, int j1) { return {at(i0, j0), at(i1, j1)}; }

TEST(CarryFeaturesTest, HardEdgesRoundAnAcuteTipAreLetGo) {
  // Without guide lines every inner hard edge is firm. From (3, 3) one chain runs along the row
  // and one along the diagonal, 45 degrees apart (or up the column, 90 degrees apart); 0,1–1,1
  // lies far off.
  const Pairs row_chain{edge(3, 3, 4, 3), edge(4, 3, 5, 3)};
  const Pairs diagonal{edge(3, 3, 4, 4), edge(4, 4, 5, 5)};
  const Pairs column{edge(3, 3, 3, 4), edge(3, 4, 3, 5)};
  const VertexPair far = edge(0, 1, 1, 1);
  struct Row {
    std::string name;
    Pairs second_chain;
    std::optional<double> length_scale;
    std::uint64_t let_go;
  };
  // The reach is 1.5 times the length scale, and an edge goes when its nearer end is within it. At
  // 1.5 all four chain edges go, since the second ones start at 1 and √2 from the tip. At 1.35 the
  // second diagonal edge stays, which leaves 3.
  const std::vector<Row> rows{
      {"45 degrees, reach 1.5", diagonal, 1.0, 4},
      {"45 degrees, reach 1.35", diagonal, 0.9, 3},  // (4, 4) lies √2 from the tip
      {"90 degrees", column, 1.0, 0},
      {"no length scale", diagonal, std::nullopt, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CarryCase c;
    c.mesh = testing::grid(6);
    c.hard = row_chain;
    c.hard.insert(c.hard.end(), row.second_chain.begin(), row.second_chain.end());
    c.hard.push_back(far);
    // The edge angle is needed for the inner list to be filled; with neither it nor guide segments
    // that list stays empty, as the last test shows.
    const WorkSurface s = carry(c, {.length_scale = row.length_scale, .edge_angle = 30.0});
    EXPECT_TRUE(work_surface_sound(s));
    EXPECT_EQ(s.tip_edges_let_go, row.let_go);
    EXPECT_EQ(s.hard_edges.size(), c.hard.size() - row.let_go);
    EXPECT_EQ(s.hard_edges.back(), far);
    EXPECT_EQ(s.inner_hard_edges, s.hard_edges);
  }
}

TEST(CarryFeaturesTest, GuideEdgesAtAcuteCornersAreLetGoOrGetACentroidSplit) {
  // The tip at the grid corner (0, 0) is between the border 0,0–1,0 (hard, firm) and a guide line
  // on the diagonal (soft); the tip at (3, 3) between two guide lines (both soft).
  const Pairs border{edge(0, 0, 1, 0)};
  struct Row {
    std::string name;
    std::vector<Segment> guides;  // each a line of its own, along grid edges
    std::optional<double> length_scale;
    bool let_go_round_tips;
    std::uint64_t let_go;
    std::size_t splits;
  };
  // A split happens only where the border and the guide both remain. Letting the guide go removes
  // the need for it, and a corner between two guides is not split even when both stay.
  const std::vector<Row> rows{
      {"mixed tip keeps its edges, corner split", {{point(0, 0), point(1, 1)}}, 1.0, false, 0, 1},
      {"mixed tip, no length scale", {{point(0, 0), point(1, 1)}}, std::nullopt, false, 0, 1},
      {"mixed tip lets the guide go", {{point(0, 0), point(1, 1)}}, 1.0, true, 1, 0},
      {"two guides at 45 degrees",
       {{point(3, 3), point(4, 3)}, {point(3, 3), point(4, 4)}},
       1.0,
       false,
       2,
       0},
      {"two guides, no length scale",
       {{point(3, 3), point(4, 3)}, {point(3, 3), point(4, 4)}},
       std::nullopt,
       false,
       0,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CarryCase c;
    c.mesh = testing::grid(6);
    c.hard = border;
    for (std::uint32_t line = 0; line < row.guides.size(); ++line) {
      const auto& [a, b] = row.guides[line];
      c.hard.push_back({at(int(a.x), int(a.y)), at(int(b.x), int(b.y))});
      add_segment(c.imprint, a, b, line);
      // One curve per guide keeps the line numbers given to add_segment valid.
      c.lines.push_back({});
    }
    c.imprint.gaps = 2;
    const WorkSurface s =
        carry(c, {.length_scale = row.length_scale, .let_go_round_tips = row.let_go_round_tips});
    EXPECT_TRUE(work_surface_sound(s));
    EXPECT_EQ(s.tip_edges_let_go, row.let_go);
    EXPECT_EQ(s.line_edges.size(), row.guides.size() - row.let_go);
    EXPECT_EQ(s.guide_gaps, 2u);
    // A split replaces one triangle by three and adds one vertex, hence two more triangles each.
    EXPECT_EQ(s.mesh.triangle_count(), c.mesh.triangle_count() + 2 * row.splits);
    EXPECT_EQ(s.mesh.vertex_count(), c.mesh.vertex_count() + row.splits);
    if (row.splits == 1) {
      // The triangle 0,0 1,0 1,1 becomes three round its centroid; the rest keep their slots.
      EXPECT_EQ(s.mesh.triangles[0], (Triangle{at(0, 0), at(1, 0), 49}));
      // The grid has 7 × 7 = 49 vertices, so the new one gets index 49. Its position is the mean
      // of (0, 0), (1, 0) and (1, 1), and the weights grow to 50 to cover it.
      EXPECT_EQ(s.mesh.positions[49], (Vector3{2.0 / 3.0, 1.0 / 3.0, 0.0}));
      EXPECT_EQ(s.hard_edges, c.hard);
      EXPECT_EQ(s.weights.size(), 50u);
    }
  }
}

TEST(CarryFeaturesTest, WithoutLinesOrAnglesOnlyTheImprintCountsAreStored) {
  CarryCase c = fold_case(60);
  c.imprint.gaps = 3;
  // A length scale alone lets no tip edges go and fills no lists, although the fold is 60 degrees.
  const WorkSurface s = carry(c, {.length_scale = 1.0});
  EXPECT_TRUE(work_surface_sound(s));
  EXPECT_EQ(s.hard_edges, c.hard);
  EXPECT_TRUE(s.inner_hard_edges.empty());
  EXPECT_TRUE(s.angle_edges.empty());
  EXPECT_EQ(s.guide_gaps, 3u);
  EXPECT_EQ(s.tip_edges_let_go, 0u);
}

}  // namespace
}  // namespace tessivar
