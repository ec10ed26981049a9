/*
 * Checks how field_targets turns hard edges and curvature into one complex target and one weight
 * per face. A direction at angle a is stored as the unit number at angle 4a, so the four arms of a
 * cross share one value; weight 0 means the face has no target. The tests build a WorkSurface,
 * take the frames of its mesh and compare the targets with directions measured in those frames.
 */
#include "src/crossfield/targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "src/mesh/topology.h"
#include "tests/support/curved_meshes.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// The frames are taken from the surface's own mesh, because targets are angles against them.
FieldTargets targets_of(const WorkSurface& surface, double alignment) {
  const WorkMesh work = WorkMesh::build(surface.mesh).value();
  return field_targets(surface, work.frames, alignment);
}

TEST(FieldTargetsTest, HardEdgesOfOneFaceCancelOrGiveATarget) {
  // Right triangle: sides at 0°, 135° (the hypotenuse) and 270°.
  const TriMesh right{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  const double s = std::sqrt(3.0) / 2;
  const TriMesh equilateral{{{0, 0, 0}, {1, 0, 0}, {0.5, s, 0}}, {{0, 1, 2}}};
  // Quadrupled angles explain the table. Sides at 0 and 270 degrees become 0 and 1080, the same
  // direction, so they agree. Sides at 0 and 135 become 0 and 540, which are opposite and cancel.
  // The equilateral sides at 0, 120 and 240 spread evenly again and sum to zero. Reversing an edge
  // adds 4 * 180 degrees, two full turns.
  const struct {
    const char* name;
    const TriMesh* mesh;
    std::vector<VertexPair> hard;
    bool target;
    double angle;  // of the target's direction against the face's x axis (side 0 → 1)
  } cases[] = {
      {"one edge", &right, {{1, 2}}, true, 3 * std::numbers::pi / 4},
      {"two at 90 degrees", &right, {{0, 1}, {2, 0}}, true, 0.0},
      {"two at 45 degrees", &right, {{0, 1}, {1, 2}}, false, 0.0},
      {"reversed edges at 90 degrees", &right, {{1, 0}, {0, 2}}, true, 0.0},
      {"three at 60 degrees", &equilateral, {{0, 1}, {1, 2}, {2, 0}}, false, 0.0},
  };
  for (const auto& c : cases) {
    const WorkSurface surface = build_work_surface(*c.mesh, c.hard, std::nullopt);
    const FieldTargets t = targets_of(surface, 0.0);
    if (!c.target) {
      // Exact zeros: the rounding residue of a cancelled sum must not survive as a tiny target
      // with an arbitrary direction.
      EXPECT_EQ(t.weights[0], 0.0) << c.name;
      EXPECT_EQ(t.targets[0], Complex(0.0, 0.0)) << c.name;
      continue;
    }
    // The weight is the same for one edge as for two that agree, and the target has length 1 in
    // both cases.
    EXPECT_EQ(t.weights[0], kHardEdgeTargetWeight) << c.name;
    EXPECT_NEAR(std::abs(t.targets[0]), 1.0, 1e-15) << c.name;
    EXPECT_NEAR(std::abs(t.targets[0] - std::polar(1.0, 4 * c.angle)), 0.0, 1e-12) << c.name;
  }
}

TEST(FieldTargetsTest, ReversingEdgesChangesNothing) {
  const TriMesh plate = testing::folded_plate(3, 4, 0.6);
  const Topology topology = Topology::build(plate);
  std::vector<VertexPair> hard = edges_sharper_than(plate, topology.opposite, true, true, 0.3);
  // Without hard edges the comparison below would not test the reversal at all.
  ASSERT_FALSE(hard.empty());
  const FieldTargets forward = targets_of(build_work_surface(plate, hard, 1.0), 0.05);
  // Swaps in place, so the forward targets have to be computed before this.
  for (auto& [a, b] : hard) std::swap(a, b);
  const FieldTargets backward = targets_of(build_work_surface(plate, hard, 1.0), 0.05);
  EXPECT_EQ(forward.weights, backward.weights);
  for (std::size_t f = 0; f < forward.targets.size(); ++f)
    EXPECT_NEAR(std::abs(forward.targets[f] - backward.targets[f]), 0.0, 1e-12);
}

TEST(FieldTargetsTest, CurvatureTargetsFollowTheAlignment) {
  // A cylinder bends one way only: its faces get curvature targets along the ring directions,
  // weighted by the alignment; none without alignment.
  const WorkSurface surface =
      build_work_surface(testing::cylinder(1.0, 2.0, 6, 16), {}, std::nullopt);
  const WorkMesh work = WorkMesh::build(surface.mesh).value();
  for (const double alignment : {0.0, -1.0}) {
    const FieldTargets none = field_targets(surface, work.frames, alignment);
    for (std::size_t f = 0; f < none.weights.size(); ++f) {
      EXPECT_EQ(none.weights[f], 0.0);
      EXPECT_EQ(none.targets[f], Complex(0.0, 0.0));
    }
  }
  const FieldTargets low = field_targets(surface, work.frames, 0.05);
  const FieldTargets high = field_targets(surface, work.frames, 0.1);
  std::size_t with_target = 0;
  for (std::size_t f = 0; f < low.weights.size(); ++f) {
    if (low.weights[f] == 0.0) continue;
    ++with_target;
    EXPECT_LT(low.weights[f], 1.0);
    // Doubling the alignment from 0.05 to 0.1 doubles the weight, so it enters as a plain factor.
    EXPECT_NEAR(high.weights[f], 2 * low.weights[f], 1e-15);
    EXPECT_NEAR(std::abs(low.targets[f]), 1.0, 1e-12);
    // The cross lines up with the axis (0, 0, 1), a quarter turn from the ring direction.
    const Vector3 axis{0, 0, 1};
    const double beta =
        std::atan2(dot(axis, work.frames.y_axes[f]), dot(axis, work.frames.x_axes[f]));
    // The tolerance is on the quadrupled angle: 0.05 allows the cross about 0.0125 radians, or 0.7
    // degrees.
    EXPECT_NEAR(std::abs(low.targets[f] - std::polar(1.0, 4 * beta)), 0.0, 0.05) << f;
  }
  // Faces without a target were skipped above, so this makes sure that the loop checked more than
  // half of them.
  EXPECT_GT(with_target, low.weights.size() / 2);
}

TEST(FieldTargetsTest, ZeroAreaFacesAndFlatFacesGetNoTarget) {
  // A flat grid has anisotropy 0 everywhere; a degenerate face on a hard edge gets nothing.
  const WorkSurface flat = build_work_surface(testing::grid(3), {}, std::nullopt);
  for (const double w : targets_of(flat, 0.05).weights) EXPECT_EQ(w, 0.0);
  const TriMesh sliver{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}};
  // Offers both sources of a target, a hard edge and a positive alignment. The three corners lie
  // on one line, so the face has no plane in which to measure a direction.
  const FieldTargets t = targets_of(build_work_surface(sliver, {{0, 1}}, std::nullopt), 0.05);
  EXPECT_EQ(t.weights[0], 0.0);
}

}  // namespace
}  // namespace tessivar
