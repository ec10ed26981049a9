/*
 * Runs check_reflection on small built meshes and loaded ones and compares the faults it returns,
 * while other tests call analyse_reflection directly to pin its edge and vertex tables. The
 * helpers cut a ReflectionCheck down to fault kinds, corner positions or one fault. Vertex and
 * face numbers in the expectations follow the numbering of the support meshes, so a change to
 * those builders has to be carried over here.
 */
#include "src/reflection.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/poly_meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/reflection_meshes.h"

namespace tessivar {
namespace {

using testing::bent_grid_with_triangles;
using testing::dart_quad;
using testing::pentagon;
using testing::pole_fan;

// Keeps the order and repeats of the faults, so comparing the result with a list also checks how
// many there are and how they are sorted.
std::vector<FaultKind> kinds_of(const ReflectionCheck& check) {
  std::vector<FaultKind> out;
  for (const auto& f : check.faults) out.push_back(f.kind);
  return out;
}

std::vector<std::uint32_t> corner_parts(const ReflectionFault& fault) {
  std::vector<std::uint32_t> out;
  for (const FaultPart& p : fault.parts) {
    if (p.kind == FaultPart::kCorner) out.push_back(p.position);
  }
  return out;
}

// Returns the first match as a pointer into check.faults, or null when there is none. The check
// must outlive the pointer, so it cannot be a temporary.
const ReflectionFault* find_fault(const ReflectionCheck& check, FaultKind kind,
                                  FaultElement element) {
  for (const auto& f : check.faults) {
    if (f.kind == kind && f.element == element) return &f;
  }
  return nullptr;
}

PolyMesh from_triangles(const TriMesh& mesh) {
  PolyMesh out;
  out.positions = mesh.positions;
  for (const auto& t : mesh.triangles) out.faces.push_back({t[0], t[1], t[2]});
  return out;
}

TEST(ReflectionCheck, OneFaultKindPerFixture) {
  struct Case {
    std::string name;
    PolyMesh mesh;
    std::vector<FaultKind> kinds;
    std::vector<std::uint32_t> corners;  // of the first fault
  };
  // The dart rows step across the fold limit: 0.95 is merely narrow, while 1.0, where the fan
  // triangle is flat, already counts as folded, as does 1.5. The two-corner and empty rows fix
  // that such input yields no fault.
  const std::vector<Case> cases = {
      {"coincident corners",
       {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}}},
       {FaultKind::DegenerateFace},
       {}},
      {"flat convex pentagon", pentagon(), {}, {}},
      {"lifted pentagon corner", pentagon(0.1), {FaultKind::NonPlanarFace}, {}},
      {"flat fan triangle", dart_quad(1.0), {FaultKind::FoldedCorner}, {2, 3}},
      {"turned fan triangle", dart_quad(1.5), {FaultKind::FoldedCorner}, {2, 3}},
      {"narrow fan triangle", dart_quad(0.95), {FaultKind::NarrowCorner}, {2, 3}},
      {"flat quad", testing::quad_grid(1), {}, {}},
      {"single triangle", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}, {}, {}},
      {"two corners", {{{0, 0, 0}, {1, 0, 0}}, {{0, 1}}}, {}, {}},
      {"no faces", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReflectionCheck check = check_reflection(c.mesh, {}, {});
    EXPECT_EQ(kinds_of(check), c.kinds);
    if (!c.corners.empty()) {
      EXPECT_EQ(corner_parts(check.faults[0]), c.corners);
    }
  }
}

TEST(ReflectionCheck, LiftedCornerIsNamedAndDegenerateFaceHasNoFrame) {
  const ReflectionCheck lifted = check_reflection(pentagon(0.1), {}, {});
  ASSERT_EQ(lifted.faults.size(), 1u);
  const auto corners = corner_parts(lifted.faults[0]);
  EXPECT_NE(std::find(corners.begin(), corners.end(), 0u), corners.end());
  EXPECT_EQ(lifted.faults[0].offenders, corners.size());
  EXPECT_GT(lifted.faults[0].value, 0.0);

  // With a flatness limit of zero even rounding error may be reported, so a fault is accepted as
  // long as its value stays below 1e-12.
  const ReflectionCheck flat = check_reflection(pentagon(), {}, {.flatness = 0.0});
  EXPECT_TRUE(flat.faults.empty() || flat.faults[0].value < 1e-12);

  // Five corners at one point span no plane, so the normal stays the zero vector and all five
  // count as offenders.
  const PolyMesh dot = {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2, 3, 4}}};
  const ReflectionCheck degenerate = check_reflection(dot, {}, {});
  ASSERT_EQ(degenerate.faults.size(), 1u);
  EXPECT_EQ(degenerate.faults[0].offenders, 5u);
  EXPECT_EQ(degenerate.faults[0].normal, Vector3{});
}

TEST(ReflectionCheck, TriangleOnABendingSurfaceAndItsCreases) {
  const PolyMesh mesh = bent_grid_with_triangles(4, 1, 1, 0.1);
  // Relies on the second-last face being a triangle; the size check of 3 below would catch a
  // change in that layout.
  const auto triangle = static_cast<std::uint32_t>(mesh.face_count() - 2);
  const ReflectionCheck bent = check_reflection(mesh, {}, {});
  const ReflectionFault* fault =
      find_fault(bent, FaultKind::CurvedNonQuad, {FaultElement::kFace, triangle});
  ASSERT_NE(fault, nullptr);
  EXPECT_GT(fault->value, 1.0);
  EXPECT_EQ(fault->size, 3u);

  const auto& t = mesh.faces[triangle];
  // Hard creases on its three sides cut the triangle off from its neighbours, so the bend across
  // them no longer counts against it.
  const std::vector<Crease> creases = {{t[0], t[1], 1.0}, {t[1], t[2], 1.0}, {t[2], t[0], 1.0}};
  const ReflectionCheck creased = check_reflection(mesh, creases, {});
  EXPECT_EQ(find_fault(creased, FaultKind::CurvedNonQuad, {FaultElement::kFace, triangle}),
            nullptr);

  // The same grid unbent has no fault at all.
  EXPECT_TRUE(check_reflection(bent_grid_with_triangles(4, 1, 1, 0.0), {}, {}).faults.empty());
}

TEST(ReflectionCheck, PolesAndCurvedPoles) {
  struct Case {
    std::string name;
    PolyMesh mesh;
    std::vector<Crease> creases;
    std::uint64_t poles;
    bool curved;
  };
  // Two hard creases at vertex 0 take it out of the pole count, as a border does, but a single one
  // leaves it a pole. A flat pole is counted yet gives no fault, so the count and the fault are
  // checked separately.
  const std::vector<Case> cases = {
      {"flat", pole_fan(0.0), {}, 1, false},
      {"bent", pole_fan(0.3), {}, 1, true},
      {"on a border", pole_fan(0.3, false), {}, 0, false},
      {"on two hard creases", pole_fan(0.3), {{0, 1, 1.0}, {5, 0, 1.0}}, 0, false},
      {"on one hard crease", pole_fan(0.3), {{0, 1, 1.0}}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReflectionCheck check = check_reflection(c.mesh, c.creases, {});
    EXPECT_EQ(check.pole_count, c.poles);
    const ReflectionFault* pole =
        find_fault(check, FaultKind::CurvedPole, {FaultElement::kVertex, 0});
    EXPECT_EQ(pole != nullptr, c.curved);
    if (pole != nullptr) {
      EXPECT_EQ(pole->size, 5u);
      EXPECT_EQ(pole->offenders, 5u);
      EXPECT_DOUBLE_EQ(pole->near, pole->far);
      EXPECT_EQ(pole->centre, c.mesh.positions[0]);
    }
  }
}

TEST(ReflectionCheck, FaultOrder) {
  auto fault = [](FaultKind kind, std::uint32_t tag, std::uint32_t index, double value) {
    ReflectionFault f;
    f.kind = kind;
    f.element = {tag, index};
    f.value = value;
    return f;
  };
  // Curved poles, non-planar faces and curved non-quads share one rank and sort by falling value,
  // so pole 2 with 40 leads those of 30. Narrow corners sort by rising value, 0.001 before 0.01.
  // The three faults of 30 enter as pole 3, face 9, face 1 and must leave as face 1, face 9, pole
  // 3, so the comparison itself has to break ties and cannot lean on the stable sort.
  std::vector<ReflectionFault> faults = {
      fault(FaultKind::NarrowCorner, 0, 0, 0.01),  fault(FaultKind::CurvedPole, 1, 3, 30.0),
      fault(FaultKind::CurvedNonQuad, 0, 9, 30.0), fault(FaultKind::NonPlanarFace, 0, 1, 30.0),
      fault(FaultKind::CurvedPole, 1, 2, 40.0),    fault(FaultKind::FoldedCorner, 0, 4, -0.5),
      fault(FaultKind::FoldedCorner, 0, 3, -0.5),  fault(FaultKind::DegenerateFace, 0, 8, 0.0),
      fault(FaultKind::NarrowCorner, 0, 5, 0.001),
  };
  std::stable_sort(faults.begin(), faults.end(), fault_order_less);
  std::vector<std::pair<FaultKind, std::uint32_t>> order;
  for (const auto& f : faults) order.push_back({f.kind, f.element.index});
  const std::vector<std::pair<FaultKind, std::uint32_t>> expected = {
      {FaultKind::DegenerateFace, 8}, {FaultKind::FoldedCorner, 3},  {FaultKind::FoldedCorner, 4},
      {FaultKind::CurvedPole, 2},     {FaultKind::NonPlanarFace, 1}, {FaultKind::CurvedNonQuad, 9},
      {FaultKind::CurvedPole, 3},     {FaultKind::NarrowCorner, 5},  {FaultKind::NarrowCorner, 0}};
  EXPECT_EQ(order, expected);
}

TEST(ReflectionAnalysis, SharpEdgesCreasesAndOrientation) {
  const PolyMesh grid = testing::quad_grid(2);  // inner edge (1, 4) between faces 0 and 1
  auto sharp = [&](const std::vector<Crease>& creases) {
    const ReflectionAnalysis a = analyse_reflection(grid.positions, grid.faces, creases, 0.999);
    return a.edge_sharp[a.edge_index(4, 1)];
  };
  // When an edge is listed twice the stronger crease counts, in either order. Of the two values
  // only 1.0 reaches the limit of 0.999, so 0.5 alone leaves the edge smooth.
  EXPECT_EQ(sharp({{1, 4, 0.5}, {4, 1, 1.0}}), 1);
  EXPECT_EQ(sharp({{4, 1, 1.0}, {1, 4, 0.5}}), 1);
  EXPECT_EQ(sharp({{1, 4, 0.5}}), 0);
  EXPECT_EQ(sharp({{0, 8, 1.0}}), 0);  // no edge: no effect

  const ReflectionAnalysis a = analyse_reflection(grid.positions, grid.faces, {}, 0.999);
  EXPECT_TRUE(a.oriented);
  EXPECT_EQ(a.edges.size(), 12u);
  EXPECT_EQ(a.edge_sharp[a.edge_index(0, 1)], 1);  // border
  // The begin and end come from two separate calls, so vertex_neighbours has to return a view into
  // a and not a fresh container.
  EXPECT_EQ(
      std::vector<std::uint32_t>(vertex_neighbours(a, 4).begin(), vertex_neighbours(a, 4).end()),
      (std::vector<std::uint32_t>{1, 3, 5, 7}));
  EXPECT_EQ(a.on_border[4], 0);

  PolyMesh fin = grid;
  fin.positions.push_back({0.5, 0.5, 1.0});
  fin.faces.push_back({1, 4, 9});  // a third face on edge (1, 4)
  const ReflectionAnalysis three = analyse_reflection(fin.positions, fin.faces, {}, 0.999);
  EXPECT_FALSE(three.oriented);
  EXPECT_EQ(three.faces_of_edge(three.edge_index(1, 4)).size(), 3u);
  EXPECT_EQ(three.edge_sharp[three.edge_index(1, 4)], 0);

  // A face naming a vertex twice counts once among its faces, but both edge uses are kept.
  const PolyMesh twice = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 0, 3}}};
  const ReflectionAnalysis t = analyse_reflection(twice.positions, twice.faces, {}, 0.999);
  EXPECT_EQ(t.faces_of_vertex(0).size(), 1u);
  EXPECT_EQ(edge_faces(t, 0, 1).size(), 1u);
  // The four vertices contribute one entry each, so the last offset is 4; counting vertex 0 twice
  // would give 5.
  EXPECT_EQ(t.vertex_face_offsets.back(), 4u);
}

TEST(ReflectionCheck, NotOrientedNormalsIgnoreTheirSign) {
  PolyMesh mesh = bent_grid_with_triangles(3, 1, 1, 0.0);
  // Turning two faces over makes neighbours disagree about which side is up. A signed comparison
  // would see a half turn between flat faces, so finding no fault shows that the sign is dropped.
  auto& flipped = mesh.faces[0];
  std::reverse(flipped.begin(), flipped.end());
  mesh.faces.back() = {mesh.faces.back()[0], mesh.faces.back()[2], mesh.faces.back()[1]};
  const ReflectionAnalysis a = analyse_reflection(mesh.positions, mesh.faces, {}, 0.999);
  EXPECT_FALSE(a.oriented);
  EXPECT_TRUE(check_reflection(mesh, {}, {}).faults.empty());
}

TEST(ReflectionCheck, SameFaultsForOneAndManyThreads) {
  const PolyMesh mesh = from_triangles(testing::load_mesh("fandisk.obj")).split_into_quads();
  const ReflectionCheck many = check_reflection(mesh, {}, {});
  ReflectionCheck one;
  {
    // The cap lasts until the block ends, so the second check has to run inside it.
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = check_reflection(mesh, {}, {});
  }
  // Two empty lists would be equal as well, so the mesh must yield a fault for the comparison to
  // mean anything.
  EXPECT_FALSE(many.faults.empty());
  EXPECT_EQ(one.pole_count, many.pole_count);
  EXPECT_TRUE(one.faults == many.faults);
}

TEST(ReflectionCheck, BrokenInputGivesAResult) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  PolyMesh mesh = testing::quad_grid(3);
  mesh.positions[5] = {nan, 0, 0};
  mesh.faces.push_back({});
  mesh.faces.push_back({3});
  mesh.faces.push_back({3, 7});
  // Names vertex 5, the one with the NaN coordinate, at both ends, so the closing side also has no
  // length.
  mesh.faces.push_back({5, 6, 10, 9, 5});
  const ReflectionCheck check = check_reflection(mesh, {}, {});
  for (const auto& f : check.faults) EXPECT_LT(f.element.index, mesh.face_count());

  for (const std::string& name : testing::all_mesh_names()) {
    SCOPED_TRACE(name);
    const PolyMesh real = from_triangles(testing::load_mesh(name));
    const ReflectionCheck c = check_reflection(real, {}, {});
    EXPECT_TRUE(std::is_sorted(c.faults.begin(), c.faults.end(), fault_order_less));
  }
}

TEST(ReflectionQueries, ShortestEdgesAndSharpNeighbours) {
  const PolyMesh mesh = pole_fan(0.0);
  const ReflectionAnalysis a =
      analyse_reflection(mesh.positions, mesh.faces, std::vector<Crease>{{0, 3, 1.0}}, 0.999);
  const auto lengths = shortest_edge_lengths(mesh.positions, a, 0, 2);
  EXPECT_DOUBLE_EQ(lengths[0], 1.0);
  EXPECT_EQ(sharp_neighbours(a, 0), (std::vector<std::uint32_t>{3}));
  // Vertex 1 has no crease of its own, yet 2 and 10 are returned because border edges count as
  // sharp.
  EXPECT_EQ(sharp_neighbours(a, 1), (std::vector<std::uint32_t>{2, 10}));  // its border edges

  PolyMesh lonely = mesh;
  lonely.positions.push_back({5, 5, 5});
  const ReflectionAnalysis b = analyse_reflection(lonely.positions, lonely.faces, {}, 0.999);
  // No face uses the added vertex 11, so it has no edge to measure and its shortest length stays
  // infinite.
  EXPECT_TRUE(std::isinf(shortest_edge_lengths(lonely.positions, b, 11, 12)[0]));
}

}  // namespace
}  // namespace tessivar
