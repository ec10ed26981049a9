/*
 * Tests the reflection repair from its parts up to whole runs: the directions a vertex may move
 * in, the proposals that flatten a face or spread its corners, the score comparison, the creases,
 * the statistics and finally repair_reflection itself. A repair moves vertices first and then adds
 * creases, and its result holds statistics from before, after the moves and after the creases,
 * along with the faults left and a reason for each. Small meshes with known faults let the counts
 * be worked out by hand, and the last test adds loaded and broken ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "src/reflection.h"
#include "src/reflection/creases.h"
#include "src/reflection/passes.h"
#include "src/reflection/proposals.h"
#include "tests/support/poly_meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/reflection_meshes.h"

namespace tessivar {
namespace {

using testing::dart_quad;
using testing::pentagon;

// Gives for each side the signed area of its triangle with the mean of the corners, divided by the
// average of these areas. A square gives 1 four times, and the values add up to the number of
// corners. The points must be in order round the face, and the total area must not be zero.
std::vector<double> fan_shares(const std::vector<Vector3>& p, const Vector3& normal) {
  Vector3 c;
  for (const auto& q : p) c += q;
  c *= 1.0 / double(p.size());
  std::vector<double> fans;
  double total = 0.0;
  for (std::size_t k = 0; k < p.size(); ++k) {
    fans.push_back(0.5 * dot(normal, cross(p[k] - c, p[(k + 1) % p.size()] - c)));
    total += fans.back();
  }
  for (double& f : fans) f /= total / double(p.size());
  return fans;
}

std::vector<LeftReason> reasons_of(const ReflectionRepair& repair) {
  std::vector<LeftReason> out;
  for (const auto& l : repair.left) out.push_back(l.reason);
  return out;
}

// Puts several meshes side by side as one, far apart.
PolyMesh side_by_side(const std::vector<PolyMesh>& parts) {
  PolyMesh out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Read before this part's positions are added, since it is the offset for its faces. After a
    // triangle with three vertices, vertex 0 of the next part becomes 3.
    const auto base = static_cast<std::uint32_t>(out.positions.size());
    for (const Vector3& p : parts[i].positions)
      out.positions.push_back(p + Vector3{10.0 * i, 0, 0});
    // The face is copied, because its indices are shifted while the parts stay unchanged.
    for (auto face : parts[i].faces) {
      for (auto& v : face) v += base;
      out.faces.push_back(face);
    }
  }
  return out;
}

TEST(ReflectionProposals, ComplementBasis) {
  const Vector3 z{0, 0, 1};
  // Each independent normal takes away one direction: none leaves three, one leaves two, two leave
  // one and three leave nothing.
  EXPECT_EQ(complement_basis({}).size(), 3u);
  const auto one = complement_basis({z});
  ASSERT_EQ(one.size(), 2u);
  EXPECT_NEAR(dot(one[0], z), 0.0, 1e-15);
  EXPECT_NEAR(dot(one[1], z), 0.0, 1e-15);
  EXPECT_NEAR(dot(one[0], one[1]), 0.0, 1e-15);
  EXPECT_NEAR(norm(one[0]), 1.0, 1e-15);
  EXPECT_EQ(complement_basis({z, z}).size(), 2u);         // the same plane twice is one constraint
  // The angle is atan(0.01), about 0.57 degrees, so the two normals count as one constraint and
  // two directions remain.
  const Vector3 close = normalized(Vector3{0.01, 0, 1});  // within a degree of z
  EXPECT_EQ(complement_basis({z, close}).size(), 2u);
  const auto line = complement_basis({z, {1, 0, 0}});
  ASSERT_EQ(line.size(), 1u);
  // Only the y axis is left. Its sign is open, hence the absolute value.
  EXPECT_NEAR(std::abs(line[0].y), 1.0, 1e-15);
  EXPECT_TRUE(complement_basis({z, {1, 0, 0}, {0, 1, 0}}).empty());
  const auto down = complement_basis({{0, 0, -1}});
  ASSERT_EQ(down.size(), 2u);
  EXPECT_NEAR(dot(down[0], {0, 0, -1}), 0.0, 1e-15);
  // The second direction is the normal crossed with the first, so the first, the second and the
  // normal form a right-handed frame even when the normal points down. A dot product of 1 also
  // shows unit length.
  EXPECT_NEAR(dot(down[1], cross({0, 0, -1}, down[0])), 1.0, 1e-15);
}

TEST(ReflectionProposals, LiftedCornerGoesOntoThePlaneOfTheOthers) {
  const PolyMesh mesh = pentagon(0.1);
  const ReflectionAnalysis a = analyse_reflection(mesh.positions, mesh.faces, {}, 0.999);
  const auto proposals = flatten_proposals(a, 0, {});
  // Entry 0 moves all five corners together. Entries 1 to 5 each move a single corner onto the
  // plane of the other four, entry 1 being for vertex 0.
  ASSERT_EQ(proposals.size(), 6u);
  ASSERT_TRUE(proposals[0].has_value());
  EXPECT_EQ(proposals[0]->size(), 5u);
  ASSERT_TRUE(proposals[1].has_value());
  ASSERT_EQ(proposals[1]->size(), 1u);
  EXPECT_EQ((*proposals[1])[0].vertex, 0u);
  const Vector3 moved = (*proposals[1])[0].position;
  // The corner drops along z and keeps its x, so the move runs along the normal of the plane and
  // not sideways.
  EXPECT_EQ(moved.z, 0.0);
  EXPECT_EQ(moved.x, 1.0);
  // Removing another corner leaves the lifted one among four corners that are not flat.
  for (int i = 2; i <= 5; ++i) EXPECT_FALSE(proposals[i].has_value());

  // Five points on a line span no area and so give no normal; without one there is nothing to
  // flatten or spread.
  const PolyMesh line = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
                         {{0, 1, 2, 3, 4}}};
  const ReflectionAnalysis b = analyse_reflection(line.positions, line.faces, {}, 0.999);
  EXPECT_TRUE(flatten_proposals(b, 0, {}).empty());
  EXPECT_FALSE(spread_corners(b, 0, 0.165, {}).has_value());
}

// Three faces meet at the origin like the corner of a box: a dart quad in the plane y = 0 and
// two flat pentagons in the planes z = 0 and x = 0.
PolyMesh box_corner(double t) {
  // Vertex 3 lies beside the diagonal from vertex 0 to vertex 2, on the same side as vertex 1, so
  // a t between 0 and 2 dents the quad there. Vertex 0 is on all three faces, vertices 1, 2 and 6
  // are on two each, and vertex 3 is on the quad only; this decides how far each may move.
  return {{{0, 0, 0},
           {4, 0, 0},
           {0, 0, 4},
           {t, 0, 2},
           {4, 3, 0},
           {2, 4, 0},
           {0, 3, 0},
           {0, 4, 2},
           {0, 3, 4}},
          {{0, 3, 2, 1}, {0, 1, 4, 5, 6}, {0, 6, 7, 8, 2}}};
}

TEST(ReflectionProposals, SpreadingWidensEveryFanAndKeepsPinnedCorners) {
  // This comes to 0.165, and fan_shares measures each fan against it.
  const double share = 1.1 * 0.15;
  {
    const PolyMesh mesh = dart_quad(0.95);
    const ReflectionAnalysis a = analyse_reflection(mesh.positions, mesh.faces, {}, 0.999);
    const auto proposal = spread_corners(a, 0, share, {});
    ASSERT_TRUE(proposal.has_value());
    std::vector<Vector3> p;
    // The proposal lists every corner in face order, pinned ones included, which fan_shares needs
    // to rebuild the polygon.
    for (const auto& m : *proposal) p.push_back(m.position);
    for (const double f : fan_shares(p, {0, 0, 1})) EXPECT_GE(f, share);
    for (const auto& q : p) EXPECT_EQ(q.z, 0.0);
  }
  {
    const PolyMesh mesh = box_corner(0.95);
    const ReflectionAnalysis a = analyse_reflection(mesh.positions, mesh.faces, {}, 0.999);
    // Vertex 0 is held by the planes of all three faces and has no direction left. Vertex 1 is
    // held by y = 0 and z = 0, which leaves the x axis.
    EXPECT_TRUE(free_directions(a, 0, 0, *a.face_normals[0], {}).empty());
    ASSERT_EQ(free_directions(a, 1, 0, *a.face_normals[0], {}).size(), 1u);
    const auto proposal = spread_corners(a, 0, share, {});
    ASSERT_TRUE(proposal.has_value());
    EXPECT_EQ((*proposal)[0].position, mesh.positions[0]);  // pinned
    // Corner 1 (vertex 3) stays in the quad's plane, corner 3 (vertex 1) slides on the x axis.
    EXPECT_EQ((*proposal)[1].position.y, 0.0);
    EXPECT_NEAR((*proposal)[3].position.y, 0.0, 1e-15);
    EXPECT_NEAR((*proposal)[3].position.z, 0.0, 1e-15);
    std::vector<Vector3> p;
    for (const auto& m : *proposal) p.push_back(m.position);
    for (const double f : fan_shares(p, *a.face_normals[0])) EXPECT_GE(f, share);
  }
  {
    // A wide quad comes back unmoved.
    const PolyMesh mesh = testing::quad_grid(1);
    const ReflectionAnalysis a = analyse_reflection(mesh.positions, mesh.faces, {}, 0.999);
    const auto proposal = spread_corners(a, 0, share, {});
    ASSERT_TRUE(proposal.has_value());
    // The proposal exists but lists the corners where they already are; drop_unmoved is what
    // empties it.
    EXPECT_TRUE(drop_unmoved(a, *proposal).empty());
  }
}

TEST(ReflectionProposals, MoveOntoPlaneWithinFreeDirections) {
  const PolyMesh mesh = box_corner(1.5);
  const ReflectionAnalysis a = analyse_reflection(mesh.positions, mesh.faces, {}, 0.999);
  // Vertex 6 lies on both pentagons: it can only slide along their common line, the y axis,
  // which the plane y = 1 crosses.
  const auto slid = move_onto_plane(a, 6, kNoIndex, {0, 1, 0}, {0, 1, 0}, {});
  ASSERT_TRUE(slid.has_value());
  EXPECT_EQ(*slid, (Vector3{0, 1, 0}));
  // It cannot reach the plane x = 1, but stays when it already lies on x = 0.
  EXPECT_FALSE(move_onto_plane(a, 6, kNoIndex, {1, 0, 0}, {1, 0, 0}, {}).has_value());
  // With no direction towards the plane, success depends on the vertex lying on it already, and
  // the position comes back as it was.
  EXPECT_EQ(move_onto_plane(a, 6, kNoIndex, {0, 0, 0}, {1, 0, 0}, {}), mesh.positions[6]);
  // Excluding one of them frees it to follow the other's plane.
  EXPECT_TRUE(move_onto_plane(a, 6, 2, {0, 0, 1}, {0, 0, 1}, {}).has_value() == false);
  // Face 2 is the pentagon in x = 0 and face 1 the one in z = 0. Without face 2 the vertex is
  // still held in z = 0 and cannot reach z = 1; without face 1 it can rise within x = 0.
  EXPECT_TRUE(move_onto_plane(a, 6, 1, {0, 0, 1}, {0, 0, 1}, {}).has_value());
}

TEST(ReflectionPasses, ScoreComparison) {
  using F = std::array<double, 6>;
  // Entries are compared in order and the first real difference decides, so 1000 in the third
  // place does not outweigh 1 in the second.
  EXPECT_TRUE(lower(F{0, 0, 1000, 0, 0, 0}, F{0, 1, 0, 0, 0, 0}));  // one fold decides
  EXPECT_FALSE(lower(F{0, 0, 1e-7, 0, 0, 0}, F{0, 0, 0, 0, 0, 0}));
  // A difference of 1e-7 in the third entry counts as equal in both directions, while 1e-8 in the
  // last entry below already decides: the tolerance depends on the entry.
  EXPECT_FALSE(lower(F{0, 0, 0, 0, 0, 0}, F{0, 0, 1e-7, 0, 0, 0}));
  EXPECT_TRUE(lower(F{0, 0, 0, 0, 0, 0}, F{0, 0, 0, 0, 0, 1e-8}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An entry with NaN decides nothing and the comparison moves on. With equal entries after it the
  // answer is false; with -1 against 0 in the third it is true.
  EXPECT_FALSE(lower(F{nan, 0, 0, 0, 0, 0}, F{0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(lower(F{nan, 0, -1, 0, 0, 0}, F{0, 0, 0, 0, 0, 0}));
}

TEST(ReflectionRepair, FaultFreeMeshComesBackUnchanged) {
  const PolyMesh mesh = testing::quad_grid(3);
  const ReflectionRepair r = repair_reflection(mesh, {}, std::nullopt, {});
  EXPECT_EQ(r.positions, mesh.positions);
  // Even with nothing to mend, one pass runs and is counted.
  EXPECT_EQ(r.passes_run, 1u);
  EXPECT_EQ(r.repairs, 0u);
  EXPECT_EQ(r.moved_count, 0u);
  EXPECT_EQ(r.largest_displacement, 0.0);
  EXPECT_EQ(r.largest_relative_displacement, 0.0);
  EXPECT_TRUE(r.left.empty());
  EXPECT_TRUE(r.added_creases.empty());
}

TEST(ReflectionRepair, MovesMendNonPlanarAndNarrowFaces) {
  const PolyMesh mesh = side_by_side({pentagon(0.1), dart_quad(0.95)});
  const ReflectionRepair r = repair_reflection(mesh, {}, std::nullopt, {.move_share = 0.5});
  // Slot 5 holds narrow corners, here the dart quad's, and slot 2 holds the bent pentagon.
  EXPECT_EQ(r.before.kinds[2].count, 1u);
  EXPECT_EQ(r.before.kinds[5].count, 1u);
  EXPECT_EQ(r.after_moves.kinds[2].count, 0u);
  EXPECT_EQ(r.after_moves.kinds[5].count, 0u);
  EXPECT_TRUE(r.left.empty());
  EXPECT_EQ(r.repairs, 2u);
  EXPECT_EQ(r.passes_run, 2u);
  EXPECT_GT(r.moved_count, 1u);
  // The factor just above 1 leaves room for rounding in the division behind the relative
  // displacement.
  EXPECT_LE(r.largest_relative_displacement, 0.5 * 1.000000001);
  // A fresh check of the moved positions has to agree with the statistics kept during the repair.
  EXPECT_EQ(check_reflection({r.positions, mesh.faces}, {}, {}).faults.size(), 0u);
}

TEST(ReflectionRepair, SelectionShareAndLeftReasons) {
  // All three corners coincide, so the triangle has no area, and its fault is reported as one that
  // moving vertices cannot mend.
  const PolyMesh degenerate = {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}}};
  // Face 0 is the triangle with vertices 0 to 2, face 1 the quad with vertices 3 to 6, and face 2
  // the quad with vertices 7 to 10. The faults left are expected in this order.
  const PolyMesh mesh = side_by_side({degenerate, dart_quad(0.95), dart_quad(1.5)});
  {
    // No move allowed: faults with an effective proposal are too far.
    const ReflectionRepair r = repair_reflection(mesh, {}, std::nullopt, {.move_share = 0.0});
    EXPECT_EQ(r.moved_count, 0u);
    EXPECT_EQ(r.positions, mesh.positions);
    ASSERT_EQ(r.left.size(), 3u);
    EXPECT_EQ(reasons_of(r), (std::vector<LeftReason>{LeftReason::NeedsTopology, LeftReason::TooFar,
                                                      LeftReason::TooFar}));
  }
  {
    // A list of no faces selects none; every fault is outside it.
    const ReflectionRepair r =
        repair_reflection(mesh, {}, std::vector<std::uint32_t>{}, {.move_share = 1.0});
    // An empty list differs from std::nullopt: nullopt selects the whole mesh, an empty list
    // nothing.
    EXPECT_EQ(r.positions, mesh.positions);
    EXPECT_EQ(reasons_of(r), std::vector<LeftReason>(3, LeftReason::OutsideSelection));
  }
  {
    // Only the narrow quad is named: it is mended, the rest is outside.
    const ReflectionRepair r =
        repair_reflection(mesh, {}, std::vector<std::uint32_t>{1}, {.move_share = 1.0});
    EXPECT_EQ(reasons_of(r), (std::vector<LeftReason>{LeftReason::OutsideSelection,
                                                      LeftReason::OutsideSelection}));
    EXPECT_EQ(r.left[1].fault.element.index, 2u);
    EXPECT_EQ(r.repairs, 1u);
    // From vertex 7 on everything belongs to the quad that was not named, so it must not move at
    // all.
    for (std::uint32_t v = 7; v < mesh.vertex_count(); ++v)
      EXPECT_EQ(r.positions[v], mesh.positions[v]);
  }
  {
    // Without passes nothing is tried.
    const ReflectionRepair r = repair_reflection(mesh, {}, std::nullopt, {.passes = 0});
    EXPECT_EQ(r.passes_run, 0u);
    // The triangle keeps its own reason even without passes; only faults that a move might mend
    // are reported as not tried.
    EXPECT_EQ(reasons_of(r), (std::vector<LeftReason>{LeftReason::NeedsTopology,
                                                      LeftReason::NotTried, LeftReason::NotTried}));
  }
}

TEST(ReflectionRepair, CreasesAroundACurvedTriangle) {
  // The grid folds by 60 degrees along the line x = 1, creased by the caller except along the
  // side of the triangle that lies on it.
  PolyMesh mesh = testing::bent_grid_with_triangles(4, 1, 1, 0.0);
  // Beyond x = 1 the height grows by the square root of 3 for each unit of x, which is the tangent
  // of 60 degrees.
  for (Vector3& p : mesh.positions) {
    if (p.x > 1.0) p.z = (p.x - 1.0) * std::sqrt(3.0);
  }
  // The line x = 1 runs through vertices 1, 6, 11, 16 and 21. The missing piece, 6 to 11, is the
  // single crease the repair is expected to add.
  const std::vector<Crease> creases = {{1, 6, 1.0}, {11, 16, 1.0}, {16, 21, 1.0}};
  const ReflectionRepair r = repair_reflection(mesh, creases, std::nullopt, {});
  EXPECT_EQ(r.before.kinds[3].count, 2u);
  ASSERT_EQ(r.added_creases.size(), 1u);
  const AddedCrease& added = r.added_creases[0];
  EXPECT_EQ(added.edge, (std::array<std::uint32_t, 2>{6, 11}));
  EXPECT_NEAR(added.bend, 60.0, 1e-9);
  EXPECT_EQ(added.kind, FaultKind::CurvedNonQuad);
  EXPECT_EQ(added.resolved, 1);
  EXPECT_EQ(r.after_creases.kinds[3].count, 0u);
  // The new crease must not turn its end vertices into pole faults in exchange.
  EXPECT_EQ(r.after_creases.kinds[4].count, 0u);
  ASSERT_FALSE(r.left.empty());
  // The list shows the state after the moves, before any crease is added. Faults a crease has
  // mended therefore stay in it and are told apart by their reason.
  for (const LeftFault& l : r.left) EXPECT_EQ(l.reason, LeftReason::MendedByCrease);

  // With a larger bend threshold no edge qualifies and the triangles need other faces.
  const ReflectionRepair none =
      repair_reflection(mesh, creases, std::nullopt, {.crease_bend = 61.0});
  // The fold is 60 degrees, just under the threshold of 61, so no crease is added and the count of
  // curved triangles stays as the moves left it.
  EXPECT_TRUE(none.added_creases.empty());
  for (const LeftFault& l : none.left) EXPECT_NE(l.reason, LeftReason::MendedByCrease);
  EXPECT_EQ(none.after_creases.kinds[3].count, none.after_moves.kinds[3].count);
  // A crease around a fault outside the selection is not added.
  EXPECT_TRUE(
      repair_reflection(mesh, creases, std::vector<std::uint32_t>{0}, {}).added_creases.empty());
}

TEST(ReflectionRepair, RefusedCreaseTrialChangesNothing) {
  // A made-up pole fault on a flat fan: sharp edges there lower nothing.
  const PolyMesh mesh = testing::pole_fan(0.0);
  ReflectionAnalysis a = analyse_reflection(mesh.positions, mesh.faces, {}, 0.999);
  ReflectionFault pole;
  pole.kind = FaultKind::CurvedPole;
  pole.element = {FaultElement::kVertex, 0};
  // One flag for each face and each vertex, all set, so the selection cannot be what refuses the
  // crease.
  RepairSelection all{std::vector<std::uint8_t>(mesh.face_count(), 1),
                      std::vector<std::uint8_t>(mesh.vertex_count(), 1)};
  // Copies taken before the trial, because add_repair_creases works on the analysis itself and has
  // to put back whatever it tried.
  const auto sharp = a.edge_sharp;
  const auto hard = a.hard_creases;
  const std::vector<ReflectionFault> faults = {pole};
  // A bend threshold of 0 lets even the flat spokes qualify, so the refusal has to come from the
  // missing improvement.
  EXPECT_TRUE(add_repair_creases(faults, a, all, {.crease_bend = 0.0}, 0.0174).empty());
  EXPECT_EQ(a.edge_sharp, sharp);
  EXPECT_EQ(a.hard_creases, hard);
  ASSERT_TRUE(edge_bend(a, a.edge_index(0, 1)).has_value());
  // Edge 0 to 1 has a face on both sides in one plane, so its bend is 0. A border edge has a
  // single face, and with nothing to measure against it gives no value, which is not the same as
  // 0.
  EXPECT_EQ(*edge_bend(a, a.edge_index(0, 1)), 0.0);
  EXPECT_FALSE(edge_bend(a, a.edge_index(1, 2)).has_value());  // a border edge
}

TEST(ReflectionRepair, CategoryStatistics) {
  auto fault = [](FaultKind kind, double value) {
    ReflectionFault f;
    f.kind = kind;
    f.value = value;
    return f;
  };
  const std::vector<ReflectionFault> faults = {
      fault(FaultKind::CurvedPole, 8),     fault(FaultKind::CurvedPole, 1),
      fault(FaultKind::CurvedPole, 4),     fault(FaultKind::CurvedPole, 2),
      fault(FaultKind::NarrowCorner, 0.1), fault(FaultKind::NarrowCorner, 0.05),
      fault(FaultKind::NarrowCorner, 0.12)};
  const FaultStatistics s = reflection_category_statistics(faults, 7);
  // The number of poles is passed in and handed through; it is not counted from the four pole
  // faults.
  EXPECT_EQ(s.pole_count, 7u);
  EXPECT_EQ(s.kinds[4].count, 4u);
  // Sorted, the values are 1, 2, 4 and 8. An even count takes the mean of the middle two, (2 + 4)
  // / 2 = 3.
  EXPECT_EQ(s.kinds[4].median, 3.0);
  EXPECT_EQ(s.kinds[4].extreme, 8.0);
  EXPECT_EQ(s.kinds[5].median, 0.1);
  // The extreme is the worst value, and which end that is depends on the kind: the largest for
  // curved poles, the smallest for narrow corners.
  EXPECT_EQ(s.kinds[5].extreme, 0.05);
  EXPECT_EQ(s.kinds[0].count, 0u);
  // A kind without faults has no extreme and no median, so neither can be mistaken for a measured
  // 0.
  EXPECT_FALSE(s.kinds[0].extreme.has_value());
  EXPECT_FALSE(s.kinds[0].median.has_value());
}

TEST(ReflectionRepair, RealAndBrokenMeshes) {
  auto polygons = [](const TriMesh& mesh) {
    PolyMesh out;
    out.positions = mesh.positions;
    for (const auto& t : mesh.triangles) out.faces.push_back({t[0], t[1], t[2]});
    return out;
  };
  const PolyMesh spot = polygons(testing::load_mesh("spot.obj")).split_into_quads();
  const ReflectionRepair r = repair_reflection(spot, {}, std::nullopt, {});
  // No options are given, so this tests the default limit on moves.
  EXPECT_LE(r.largest_relative_displacement, 0.1 * 1.000000001);
  EXPECT_EQ(r.positions.size(), spot.vertex_count());
  const ReflectionCheck after = check_reflection({r.positions, spot.faces}, {}, {});
  std::uint64_t unmended_moves = 0;
  for (const auto& f : after.faults) {
    unmended_moves += f.kind == FaultKind::FoldedCorner || f.kind == FaultKind::NarrowCorner;
  }
  // Mending some corners may not cost more folded or narrow corners than the mesh had at the
  // start.
  EXPECT_LE(unmended_moves, r.before.kinds[1].count + r.before.kinds[5].count);

  // The statistics after the moves and after the creases are those of fresh checks.
  PolyMesh paired = polygons(testing::load_mesh("spot.obj"));
  paired.pair_odd_faces();
  const ReflectionRepair p = repair_reflection(paired, {}, std::nullopt, {});
  EXPECT_GT(p.repairs, 0u);
  EXPECT_FALSE(p.added_creases.empty());
  const PolyMesh moved{p.positions, paired.faces};
  std::vector<Crease> added;
  // Sharpness 1.0 is what the caller's creases in the bent grid test use as well.
  for (const AddedCrease& c : p.added_creases) added.push_back({c.edge[0], c.edge[1], 1.0});
  // The first check sees the moved positions alone, the second also the added creases, matching
  // the two stages whose statistics are compared below.
  const ReflectionCheck fresh_moves = check_reflection(moved, {}, {});
  const ReflectionCheck fresh_final = check_reflection(moved, added, {});
  const auto same = [](const FaultStatistics& a, const ReflectionCheck& check) {
    const FaultStatistics b = reflection_category_statistics(check.faults, check.pole_count);
    EXPECT_EQ(a.pole_count, b.pole_count);
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(a.kinds[k].count, b.kinds[k].count);
      EXPECT_EQ(a.kinds[k].median, b.kinds[k].median);
    }
  };
  same(p.after_moves, fresh_moves);
  same(p.after_creases, fresh_final);
  // The faults left correspond one to one, and in the same order, to a check made after the moves
  // without the added creases.
  ASSERT_EQ(p.left.size(), fresh_moves.faults.size());
  for (std::size_t i = 0; i < p.left.size(); ++i) EXPECT_EQ(p.left[i].fault, fresh_moves.faults[i]);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  PolyMesh broken = side_by_side({testing::dart_quad(0.95), testing::quad_grid(2)});
  // The quad takes up the first four vertices, so this is vertex 4 of the grid.
  broken.positions[4 + 4] = {nan, nan, 0};
  // Faces with no corner, one corner and two corners have no area; the repair has to get past them
  // and still return every position.
  broken.faces.push_back({});
  broken.faces.push_back({1});
  broken.faces.push_back({1, 2});
  const ReflectionRepair b = repair_reflection(broken, {}, std::nullopt, {});
  EXPECT_EQ(b.positions.size(), broken.vertex_count());
  // The NaN must come back in place and not be replaced by some made-up position.
  EXPECT_TRUE(std::isnan(b.positions[8].x));

  for (const std::string name : {"hourglass_ico.obj", "thingi10k-138207.stl", "thingi10k-42722.stl",
                                 "thingi10k-68254.stl", "truck.obj", "elephant-with-holes.off"}) {
    SCOPED_TRACE(name);
    const PolyMesh mesh = polygons(testing::load_mesh(name));
    const ReflectionRepair m = repair_reflection(mesh, {}, std::nullopt, {});
    // A NaN displacement would fail here too, since comparing it with the limit gives false.
    EXPECT_LE(m.largest_relative_displacement, 0.1 * 1.000000001);
  }
}

}  // namespace
}  // namespace tessivar
