#include "src/crossfield/cross_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "src/mesh/topology.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

constexpr double kPi = std::numbers::pi;

FaceFrames frames_of(const TriMesh& mesh) { return WorkMesh::build(mesh).value().frames; }

TriMesh one_triangle() { return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}}; }

// Two triangles sharing the edge 1-2; corner 1 of face 0 runs 1 → 2.
TriMesh two_triangles() {
  return {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}};
}

TEST(CrossFieldTest, AnglesAreReducedByHalvesAwayFromZero) {
  const TriMesh mesh = one_triangle();
  const FaceFrames frames = frames_of(mesh);
  const double below_half = 0.49999999999999994 * (kPi / 2);
  const struct {
    double angle;
    double reduced;
  } cases[] = {
      {kPi / 4, -kPi / 4},
      {-kPi / 4, kPi / 4},
      {3 * kPi / 4, -kPi / 4},
      {below_half, below_half},
      {-below_half, -below_half},
      {kPi, 0.0},
      {0.1, 0.1},
  };
  for (const auto& c : cases) {
    const CrossField field = CrossField::from_angles(mesh, frames, {c.angle});
    EXPECT_NEAR(field.angles[0], c.reduced, 1e-15) << c.angle;
  }
  EXPECT_EQ(CrossField::from_angles(mesh, frames, {below_half}).angles[0], below_half);
}

TEST(CrossFieldTest, JumpsAreWholeTurnsReducedIntoMinusOneToTwo) {
  const TriMesh mesh = two_triangles();
  const FaceFrames frames = frames_of(mesh);
  const std::uint32_t c = 1;     // 1 → 2 in face 0
  const std::uint32_t twin = 3;  // 2 → 1 in face 1
  ASSERT_EQ(frames.across[c], 1u);
  ASSERT_EQ(frames.across[twin], 0u);
  // Without given jumps: angles that differ from the transport by w quarter turns (plus a
  // little) give w reduced; the face angles stay within the reduced range.
  const double t = frames.transport[c];
  for (const int w : {-1, 0, 1, 2}) {
    const double a0 = 0.1;
    const double a1 = a0 + t + w * (kPi / 2) + 0.05;
    const CrossField field = CrossField::from_angles(mesh, frames, {a0, a1});
    const double reduced_a1 = field.angles[1];
    const int expected =
        static_cast<int>(std::lround((reduced_a1 - field.angles[0] - t) / (kPi / 2)));
    EXPECT_EQ(field.jumps[c], ((expected + 1) & 3) - 1);
    EXPECT_EQ(((field.jumps[c] + field.jumps[twin]) % 4 + 4) % 4, 0);  // twins agree mod 4
    for (const std::uint32_t border : {0u, 2u, 4u, 5u}) EXPECT_EQ(field.jumps[border], 0);
  }
  // Given whole jumps: w = Kf + J − Kg, then reduced.
  const struct {
    std::int32_t given;
    std::int32_t stored;
  } given[] = {{3, -1}, {-2, 2}, {4, 0}, {-1, -1}, {1, 1}, {2, 2}, {-5, -1}};
  for (const auto& g : given) {
    std::vector<std::int32_t> whole(6, 0);
    whole[c] = g.given;
    whole[twin] = -g.given;
    const CrossField field = CrossField::from_angles(mesh, frames, {0.2, -0.3}, whole);
    EXPECT_EQ(field.jumps[c], g.stored) << g.given;
  }
  // K of each face enters: a face angle one quarter turn up lowers the jump into it by one.
  std::vector<std::int32_t> whole(6, 0);
  whole[c] = 1;
  whole[twin] = -1;
  const CrossField turned = CrossField::from_angles(mesh, frames, {0.2, 0.2 + kPi / 2}, whole);
  EXPECT_EQ(turned.jumps[c], 0);
  EXPECT_EQ(turned.jumps[twin], 0);
}

TEST(CrossFieldTest, ConstantDirectionOnAPlaneHasNoSingularities) {
  const TriMesh mesh = testing::grid(6);
  const FaceFrames frames = frames_of(mesh);
  // A field along the world x axis in every face, whatever each face's own frame.
  std::vector<double> angles;
  for (std::size_t f = 0; f < mesh.triangle_count(); ++f)
    angles.push_back(std::atan2(frames.y_axes[f].x, frames.x_axes[f].x));
  const CrossField field = CrossField::from_angles(mesh, frames, angles);
  for (const std::int8_t index : field.indices) EXPECT_EQ(index, 0);
}

TEST(CrossFieldTest, BorderVerticesHaveIndexZero) {
  // A cone tip: a fan of five triangles round vertex 0, closed by nothing; its rim is a border
  // and the rim vertices must read 0 whatever the field does there.
  TriMesh fan;
  fan.positions.push_back({0, 0, 1});
  for (int i = 0; i < 5; ++i)
    fan.positions.push_back({std::cos(2 * kPi * i / 5), std::sin(2 * kPi * i / 5), 0});
  for (std::uint32_t i = 0; i < 5; ++i) fan.triangles.push_back({0, 1 + i, 1 + (i + 1) % 5});
  const FaceFrames frames = frames_of(fan);
  const CrossField field = CrossField::from_angles(fan, frames, {0.3, -0.7, 0.1, 0.5, 1.2});
  for (std::size_t v = 1; v < 6; ++v) EXPECT_EQ(field.indices[v], 0);
  const AngleDefects defects = vertex_angle_defects(fan, frames);
  EXPECT_EQ(defects.on_border[0], 0);
  for (std::size_t v = 1; v < 6; ++v) EXPECT_EQ(defects.on_border[v], 1);
}

TEST(CrossFieldTest, AngleDefectsOfAClosedMeshSumToTwoPiTimesEuler) {
  const TriMesh cube = testing::cube();
  const AngleDefects d = vertex_angle_defects(cube, frames_of(cube));
  double sum = 0.0;
  for (const double defect : d.defects) sum += defect;
  EXPECT_NEAR(sum, 4 * kPi, 1e-12);
  for (const double defect : d.defects) EXPECT_NEAR(defect, kPi / 2, 1e-12);
  for (const std::uint8_t b : d.on_border) EXPECT_EQ(b, 0);
}

TEST(CrossFieldTest, CornerTurnSumAddsJumpsAndTransportInOrder) {
  const TriMesh mesh = two_triangles();
  const FaceFrames frames = frames_of(mesh);
  const std::vector<std::int32_t> jumps{0, 2, 0, -1, 0, 0};
  const std::vector<std::uint32_t> corners{1, 3};
  EXPECT_DOUBLE_EQ(corner_turn_sum(corners, jumps, frames, -0.0),
                   2 * (kPi / 2) + frames.transport[1] + -1 * (kPi / 2) + frames.transport[3]);
  EXPECT_EQ(corner_turn_sum({}, jumps, frames, 1.5), 1.5);
}

TEST(CrossFieldTest, FaceAnglesFromVertexDirections) {
  const TriMesh mesh = two_triangles();
  const FaceFrames frames = frames_of(mesh);
  const std::vector<Vector3> normals(4, {0, 0, 1});
  // Quarter turns and reversals of one direction agree as crosses.
  const Vector3 d = normalized({1, 0.5, 0});
  const Vector3 q = cross(Vector3{0, 0, 1}, d);
  const std::vector<Vector3> directions{d, q, d * -1.0, q * -1.0};
  const std::vector<double> angles =
      face_angles_from_directions(0, mesh.triangles, normals, directions, frames);
  ASSERT_EQ(angles.size(), 2u);
  for (std::uint32_t f = 0; f < 2; ++f) {
    const double expected = std::atan2(dot(d, frames.y_axes[f]), dot(d, frames.x_axes[f]));
    EXPECT_NEAR(std::remainder(angles[f] - expected, kPi / 2), 0.0, 1e-12);
  }
  // A range starting at face 1 reads face 1's frame.
  const std::vector<Triangle> second{mesh.triangles[1]};
  EXPECT_EQ(face_angles_from_directions(1, second, normals, directions, frames)[0], angles[1]);
  // Zero directions, and a face of zero area, give 0.
  const std::vector<Vector3> none(4);
  EXPECT_EQ(face_angles_from_directions(0, mesh.triangles, normals, none, frames)[0], 0.0);
  TriMesh flat = mesh;
  flat.positions[0] = {2, 2, 0};
  flat.positions[3] = flat.positions[1];  // face 1 has no area
  const FaceFrames flat_frames = frames_of(flat);
  ASSERT_EQ(flat_frames.areas[1], 0.0);
  EXPECT_EQ(face_angles_from_directions(0, flat.triangles, normals, directions, flat_frames)[1],
            0.0);
}

}  // namespace
}  // namespace tessivar
