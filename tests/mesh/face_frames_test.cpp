/*
 * Checks the per-face tangent frames and the angles that carry directions from one face to its
 * neighbour. A loaded closed mesh tests the general relations between frames, transport and edge
 * weights, and small flat meshes give values that can be worked out by hand. Per-corner arrays are
 * indexed by 3 * face + corner, where a corner stands for the edge from its vertex to the next
 * one.
 */
#include "src/mesh/face_frames.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "src/mesh/topology.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

FaceFrames frames_of(const TriMesh& m) { return FaceFrames::build(m, Topology::build(m)); }

// Measures the angle from the face's x axis towards its y axis, between -π and π. Any part of v
// along the normal drops out of both dot products.
double angle_in(const FaceFrames& f, std::uint32_t face, const Vector3& v) {
  return std::atan2(dot(v, f.y_axes[face]), dot(v, f.x_axes[face]));
}

TEST(FaceFramesTest, FramesAreUnitOrthogonalAndTransportCarriesEdgeDirections) {
  const TriMesh m = testing::load_mesh("spot.obj");
  const Topology topology = Topology::build(m);
  const FaceFrames f = FaceFrames::build(m, topology);
  ASSERT_EQ(f.x_axes.size(), m.triangle_count());
  ASSERT_EQ(f.transport.size(), 3 * m.triangle_count());
  for (std::uint32_t t = 0; t < m.triangle_count(); ++t) {
    // Faces without area have zero axes, so the unit-length checks cannot hold for them.
    if (f.areas[t] == 0.0) continue;
    EXPECT_NEAR(norm(f.x_axes[t]), 1.0, 1e-12);
    EXPECT_NEAR(norm(f.y_axes[t]), 1.0, 1e-12);
    EXPECT_NEAR(norm(f.normals[t]), 1.0, 1e-12);
    EXPECT_NEAR(dot(f.x_axes[t], f.y_axes[t]), 0.0, 1e-12);
    EXPECT_NEAR(dot(f.x_axes[t], f.normals[t]), 0.0, 1e-12);
    EXPECT_GT(dot(cross(f.x_axes[t], f.y_axes[t]), f.normals[t]), 0.999);  // right-handed
    // A tolerance of 0 asks for exact equality: the area is the length of the area vector, with no
    // further factor of one half.
    EXPECT_NEAR(f.areas[t], norm(m.area_vector(t)), 0.0);
  }
  for (std::uint32_t c = 0; c < f.transport.size(); ++c) {
    const std::uint32_t o = topology.opposite[c];
    ASSERT_NE(o, kNoIndex);  // spot is closed
    EXPECT_EQ(f.across[c], o / 3);
    EXPECT_EQ(f.transport[c], -f.transport[o]);
    EXPECT_EQ(f.edge_weights[c], f.edge_weights[o]);
    EXPECT_EQ(f.transport_adjustment[c], 0.0);
    EXPECT_LE(std::fabs(f.transport[c]), std::numbers::pi);
    // The shared edge's angle in this face plus the transport is its angle across.
    const Vector3 d = m.positions[m.corner_vertex(next_corner(c))] - m.positions[m.corner_vertex(c)];
    const double turned = angle_in(f, c / 3, d) + f.transport[c] - angle_in(f, o / 3, d);
    // Angles that differ by a full turn mean the same direction, so the difference is reduced
    // modulo 2π before comparing.
    EXPECT_NEAR(std::remainder(turned, 2 * std::numbers::pi), 0.0, 1e-9);
    const double expected_weight = 3 * squared_norm(d) / (f.areas[c / 3] + f.areas[o / 3]);
    EXPECT_DOUBLE_EQ(f.edge_weights[c], expected_weight);
  }
}

TEST(FaceFramesTest, TransportBetweenFlatNeighbours) {
  const std::vector<Vector3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {1, 1, 0}};
  // Both faces start with an edge along +x: the same frame, no turn across edge 1-2.
  const FaceFrames same = frames_of({positions, {{0, 1, 2}, {1, 3, 2}}});
  EXPECT_EQ(same.x_axes[0], (Vector3{1, 0, 0}));
  EXPECT_EQ(same.y_axes[0], (Vector3{0, 1, 0}));
  EXPECT_EQ(same.normals[0], (Vector3{0, 0, 1}));
  EXPECT_EQ(same.areas[0], 0.5);
  ASSERT_EQ(same.across[1], 1u);
  EXPECT_EQ(same.transport[1], 0.0);
  // Corner 5 is the same edge seen from face 1, running from vertex 2 back to vertex 1.
  EXPECT_EQ(same.transport[5], 0.0);

  // Face 1 starts along edge 2 -> 1, turned by -π/4: +x of face 0 lies at π/4 in face 1.
  const FaceFrames turned = frames_of({positions, {{0, 1, 2}, {2, 1, 4}}});
  ASSERT_EQ(turned.across[1], 1u);
  // Edge 1 -> 2 points at 3π/4 in face 0 and at π in face 1, whose x axis runs the opposite way
  // along it; the difference is π/4.
  EXPECT_NEAR(turned.transport[1], std::numbers::pi / 4, 1e-15);
  EXPECT_EQ(turned.transport[3], -turned.transport[1]);
  EXPECT_NEAR(angle_in(turned, 1, {1, 0, 0}), turned.transport[1], 1e-15);
  EXPECT_DOUBLE_EQ(turned.edge_weights[1], 3.0 * 2.0 / (0.5 + 0.5));
  EXPECT_EQ(turned.edge_weights[3], turned.edge_weights[1]);
}

TEST(FaceFramesTest, DegenerateFacesAndBorders) {
  // Face 1 is flat along the edge 1-2: zero frame, zero weights on both sides of its edges.
  const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0.5, 0}}, {{0, 1, 2}, {2, 1, 3}}};
  const FaceFrames f = frames_of(m);
  EXPECT_EQ(f.x_axes[1], Vector3{});
  EXPECT_EQ(f.y_axes[1], Vector3{});
  EXPECT_EQ(f.normals[1], Vector3{});
  EXPECT_EQ(f.areas[1], 0.0);
  EXPECT_EQ(f.across[1], 1u);
  EXPECT_EQ(f.across[3], 0u);
  // The neighbour's area alone would give 3 * 2 / 0.5 = 12, so a zero-area face on either side has
  // to force the weight to zero.
  EXPECT_EQ(f.edge_weights[1], 0.0);
  EXPECT_EQ(f.edge_weights[3], 0.0);
  // Border corners.
  for (const std::uint32_t c : {0u, 2u, 4u, 5u}) {
    EXPECT_EQ(f.across[c], kNoIndex);
    EXPECT_EQ(f.transport[c], 0.0);
    EXPECT_EQ(f.edge_weights[c], 0.0);
  }
}

}  // namespace
}  // namespace tessivar
