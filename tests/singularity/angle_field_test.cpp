/*
 * Builds an AngleField from a cross field on small meshes, changes it in place and compares the
 * outcome with the starting field or with energies worked out by hand. The fixture supplies the
 * surface, topology and frames; whole_jumps and shifts are stored per corner, angles and free
 * flags per face. Tests that solve or evaluate a set of faces first mark those faces free and
 * clear the marks afterwards. Where a result has to be untouched, the comparison is on bits, so
 * even a rounding error in the last place fails.
 */
#include "src/singularity/angle_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "src/singularity/pairs.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

using testing::constant_field;
using testing::field_fixture;
using testing::solved_field;

// Stricter than ==: 0.0 and -0.0 differ here. The sizes are compared first, so memcmp never reads
// past the shorter vector.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

std::vector<std::uint32_t> all_faces(const TriMesh& mesh) {
  std::vector<std::uint32_t> faces(mesh.triangle_count());
  std::iota(faces.begin(), faces.end(), 0u);
  return faces;
}

// Build may pick another representative of a jump, as long as it differs by a multiple of 4: a
// jump of 3 may become -1. The two corners of an edge must then hold exactly opposite values.
TEST(AngleFieldTest, BuildRecoversWholeJumps) {
  const auto fx = field_fixture(testing::uv_sphere(1.0, 10, 16));
  const CrossField field = solved_field(*fx);
  AngleField angles =
      AngleField::build(fx->surface, fx->work.topology, fx->work.frames, field, 0.05);
  const std::vector<std::uint32_t>& opposite = fx->work.topology.opposite;
  for (std::uint32_t c = 0; c < opposite.size(); ++c) {
    // The sphere is closed, so each corner has an opposite. This has to be an assertion, because
    // the lines below use the value as an index.
    ASSERT_NE(opposite[c], kNoIndex);
    EXPECT_EQ((angles.whole_jumps[c] - field.jumps[c]) % 4, 0) << c;
    EXPECT_EQ(angles.whole_jumps[c] + angles.whole_jumps[opposite[c]], 0) << c;
    EXPECT_EQ(angles.shifts[c], -angles.shifts[opposite[c]]);
  }
  // The indices the whole jumps imply are the field's own, and they add up to 4χ.
  const SingularityGraph graph =
      SingularityGraph::build(fx->surface, fx->work.topology, fx->work.frames);
  std::int64_t sum = 0;
  for (std::uint32_t v = 0; v < fx->surface.mesh.vertex_count(); ++v) {
    EXPECT_EQ(vertex_index(graph, angles, v), field.indices[v]) << v;
    sum += vertex_index(graph, angles, v);
  }
  // A sphere has χ = 2, which gives 4 · 2 = 8.
  EXPECT_EQ(sum, 8);
}

// The conversion consumes the AngleField, hence the move. The jumps must come back equal, not
// merely equal modulo 4.
TEST(AngleFieldTest, ToCrossFieldGivesTheFieldBack) {
  const auto fx = field_fixture(testing::uv_sphere(1.0, 8, 12));
  const CrossField field = solved_field(*fx);
  AngleField angles =
      AngleField::build(fx->surface, fx->work.topology, fx->work.frames, field, 0.05);
  const CrossField back = std::move(angles).to_cross_field();
  EXPECT_EQ(back.jumps, field.jumps);
  EXPECT_EQ(back.indices, field.indices);
  EXPECT_TRUE(same_bits(back.angles, field.angles));
}

TEST(AngleFieldTest, MoveUnitAndItsReverseRestoreEveryBit) {
  const auto fx = field_fixture(testing::grid(5));
  AngleField angles = AngleField::build(fx->surface, fx->work.topology, fx->work.frames,
                                        constant_field(*fx, {1, 0.3, 0}), 0.05);
  const SingularityGraph graph =
      SingularityGraph::build(fx->surface, fx->work.topology, fx->work.frames);
  // Copies, since move_unit changes both arrays in place.
  const std::vector<std::int32_t> jumps = angles.whole_jumps;
  const std::vector<double> shifts = angles.shifts;
  // Vertices 14 and 15 of the 6 × 6 grid are inner, joined by an inner edge.
  const std::uint32_t c = graph.corner_of_edge(14, 15);
  ASSERT_NE(c, kNoIndex);
  // Both vertices start at index 0 in the constant field. One unit goes from 14 to 15, giving -1
  // and 1, so the sum stays 0.
  angles.move_unit(c);
  EXPECT_EQ(vertex_index(graph, angles, 14), -1);
  EXPECT_EQ(vertex_index(graph, angles, 15), 1);
  EXPECT_FALSE(same_bits(angles.shifts, shifts));
  // Adding a number to a double and subtracting it again can leave a rounding error, so the bit
  // comparison below asks for more than a plain reverse sum promises.
  angles.unmove_unit(c);
  EXPECT_EQ(angles.whole_jumps, jumps);
  EXPECT_TRUE(same_bits(angles.shifts, shifts));
}

TEST(AngleFieldTest, SolveOfNoFacesOrOfAnOptimumChangesNothing) {
  const auto fx = field_fixture(testing::grid(4));
  // A constant direction on a flat grid has no smoothness energy, and no face has a target.
  AngleField angles = AngleField::build(fx->surface, fx->work.topology, fx->work.frames,
                                        constant_field(*fx, {1, 0.3, 0}), 0.0);
  const std::vector<double> before = angles.angles;
  angles.solve({});
  EXPECT_TRUE(same_bits(angles.angles, before));
  const std::vector<std::uint32_t> faces = all_faces(fx->surface.mesh);
  angles.set_free(faces, true);
  angles.solve(faces);
  angles.set_free(faces, false);
  EXPECT_TRUE(same_bits(angles.angles, before));
}

TEST(AngleFieldTest, SolveLowersTheEnergyOfTheFreeFaces) {
  const auto fx = field_fixture(testing::uv_sphere(1.0, 8, 12));
  AngleField angles =
      AngleField::build(fx->surface, fx->work.topology, fx->work.frames, solved_field(*fx), 0.05);
  std::vector<std::uint32_t> region = {3, 4, 5, 17, 18};
  // Pushes five faces off the solved angles, so that the solve has energy to remove.
  for (const std::uint32_t f : region) angles.angles[f] += 0.3;
  angles.set_free(region, true);
  const auto [s0, a0] = angles.evaluate(region);
  angles.solve(region);
  const auto [s1, a1] = angles.evaluate(region);
  angles.set_free(region, false);
  // Only the sum of the two terms has to fall; either one alone may rise.
  EXPECT_LT(s1 + a1, s0 + a0);
  for (const std::uint8_t flag : angles.free) EXPECT_EQ(flag, 0);
}

TEST(AngleFieldTest, EvaluateCountsEveryEdgeOnce) {
  const auto fx = field_fixture(testing::grid(3));
  AngleField angles = AngleField::build(fx->surface, fx->work.topology, fx->work.frames,
                                        constant_field(*fx, {1, 0, 0}), 0.0);
  // Disturb every face so that every inner edge carries energy.
  for (std::size_t f = 0; f < angles.angles.size(); ++f) angles.angles[f] += 0.01 * double(f);
  const FaceFrames& frames = fx->work.frames;
  // Corner c belongs to face c / 3. Seen from the other side of the edge, the angle difference and
  // the shift both change sign, so the square is the same. Between faces 8 and 9 the disturbance
  // makes d about 0.01 in size.
  const auto edge_energy = [&](std::uint32_t c) {
    const double d = angles.angles[frames.across[c]] - angles.angles[c / 3] - angles.shifts[c];
    return frames.edge_weights[c] * d * d;
  };
  // Face 8 (the middle square's first triangle) has three inner edges.
  const std::uint32_t one[] = {8};
  angles.set_free(one, true);
  double expected = 0.0;
  // Face 8 owns the corners 3 · 8 = 24 to 26.
  for (std::uint32_t c = 24; c < 27; ++c) expected += edge_energy(c);
  EXPECT_DOUBLE_EQ(angles.evaluate(one).first, expected);
  // With its neighbour 9 free too, their common edge counts once.
  const std::uint32_t two[] = {8, 9};
  angles.set_free(two, true);
  double pair = 0.0;
  // Corners 24 to 29 belong to faces 8 and 9, so this sum holds their common edge twice; one copy
  // is taken off below.
  for (std::uint32_t c = 24; c < 30; ++c) pair += edge_energy(c);
  // Falls through to corner 26 without a check, which relies on 8 and 9 being neighbours.
  const std::uint32_t shared = frames.across[24] == 9 ? 24 : (frames.across[25] == 9 ? 25 : 26);
  pair -= edge_energy(shared);
  EXPECT_DOUBLE_EQ(angles.evaluate(two).first, pair);
  angles.set_free(two, false);
}

}  // namespace
}  // namespace tessivar
