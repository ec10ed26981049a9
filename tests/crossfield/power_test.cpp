/*
 * Checks the cross fields that PowerFieldSolver computes on flat patches, spheres and loaded
 * models, and the smaller operators that work on one complex number per face. A field test builds
 * a WorkSurface, solves, and rebuilds the face frames, because the field's angles mean nothing
 * without them. It then compares angles modulo a quarter turn, or sums the singularity indices.
 * Trace tests go through traced_solve, which captures standard error around a single solve, while
 * ScopedEnv holds TESSIVAR_TRACE set. The operator tests bypass the solver and compare with values
 * worked out by hand.
 */
#include "src/crossfield/power.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/crossfield/field_mesh.h"
#include "src/mesh/edge_set.h"
#include "src/mesh/topology.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/surface_fixtures.h"

namespace tessivar {
namespace {

// A cross looks the same after a quarter turn, so angle differences in these tests count modulo
// this value.
constexpr double kQuarter = std::numbers::pi / 2;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the pointer, not a copy, so the name must outlive the object, as a string literal does.
  // The destructor unsets the variable, whatever it held before the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// The trace lines written to standard error while solving.
std::vector<std::string> traced_solve(const WorkSurface& surface, double alignment,
                                      CrossField* out = nullptr) {
  ::testing::internal::CaptureStderr();
  // Runs between the start and the end of the capture, so the text holds what was written to
  // standard error during this solve.
  auto field = PowerFieldSolver().solve(surface, {.alignment = alignment});
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(field.has_value());
  // The EXPECT above records a failed solve without leaving the function, so the result has to be
  // tested before it is copied out.
  if (field && out) *out = *field;
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// How far the crosses of two neighbouring faces are from agreeing through the transport, in
// radians: 0 for a field that is parallel across the edge.
double mismatch(const CrossField& field, const FaceFrames& frames, std::uint32_t c) {
  // Corners count three to a face: c = 7 is side 1 of face 2, as 7 / 3 = 2. The side must have a
  // neighbour because g indexes the angles; the caller skips kNoIndex.
  const std::uint32_t g = frames.across[c];
  const double turn = field.angles[g] - field.angles[c / 3] -
                      (frames.transport[c] + frames.transport_adjustment[c]);
  // The remainder folds the turn into -45 to 45 degrees: 100 degrees becomes 10 and 90 becomes 0.
  return std::fabs(std::remainder(turn, kQuarter));
}

TEST(PowerFieldTest, PlanarPatchEndsWithParallelCrosses) {
  const WorkSurface surface = build_work_surface(testing::grid(8), {}, std::nullopt);
  CrossField field;
  // The lambda ends the variable's scope together with the solve and still lets the lines be
  // const.
  const std::vector<std::string> lines = [&] {
    ScopedEnv trace("TESSIVAR_TRACE", "");
    return traced_solve(surface, 0.0, &field);
  }();
  // Angles are relative to the frames of the surface's own mesh, so the frames are built from that
  // mesh.
  const FaceFrames frames = WorkMesh::build(surface.mesh).value().frames;
  for (std::uint32_t c = 0; c < frames.across.size(); ++c) {
    if (frames.across[c] != kNoIndex) {
      EXPECT_LT(mismatch(field, frames, c), 1e-6);
    }
  }
  for (const std::int8_t index : field.indices) EXPECT_EQ(index, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), 200u);
  // A search backwards from position 0 can match at the front alone, which makes this a prefix
  // test.
  EXPECT_EQ(lines[0].rfind("round 0: energy ", 0), 0u) << lines[0];
  // Fixed point, nine decimals; the energy of parallel crosses is the 1e-12 term alone.
  const std::string& last = lines.back();
  const std::string number = last.substr(last.find("energy ") + 7);
  // For 0.000000000 the size is 11 and the point sits at 1, which gives 11 - 1 - 1 = 9 decimals.
  EXPECT_EQ(number.size() - number.find('.') - 1, 9u) << last;
  EXPECT_EQ(number, "0.000000000");
}

TEST(PowerFieldTest, TraceIsReadAtEveryRoundAndSilentWithoutTheVariable) {
  const WorkSurface surface = build_work_surface(testing::uv_sphere(1.0, 8, 12), {}, 1.0);
  // The quiet solve comes first in the same process: a solver that read the variable once and kept
  // the answer would stay silent in the second half and fail there.
  const std::vector<std::string> quiet = traced_solve(surface, 0.0);
  EXPECT_TRUE(quiet.empty());
  ScopedEnv trace("TESSIVAR_TRACE", "1");
  const std::vector<std::string> lines = traced_solve(surface, 0.0);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), 200u);
  // Line i must carry round number i, so a skipped, repeated or reordered round fails.
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("round " + std::to_string(i) + ": energy ", 0), 0u) << lines[i];
}

TEST(PowerFieldTest, HardEdgeTakesTheWeightedRegimeWithoutTrace) {
  // One hard edge on a plane: the faces along it follow it, and no power round is traced.
  const TriMesh mesh = testing::grid(6);
  const WorkSurface surface = build_work_surface(mesh, {{8, 9}}, std::nullopt);
  ScopedEnv trace("TESSIVAR_TRACE", "1");
  CrossField field;
  EXPECT_TRUE(traced_solve(surface, 0.0, &field).empty());
  // These frames come from the input mesh yet are compared with the field face by face, which
  // relies on the work surface keeping the faces and their order.
  const FaceFrames frames = WorkMesh::build(mesh).value().frames;
  const Vector3 along = mesh.positions[9] - mesh.positions[8];
  for (std::uint32_t f = 0; f < mesh.triangle_count(); ++f) {
    // The edge's components along the two axes of the face give its angle in that face's frame,
    // the same measure the field uses.
    const double edge = std::atan2(dot(along, frames.y_axes[f]), dot(along, frames.x_axes[f]));
    EXPECT_NEAR(std::remainder(field.angles[f] - edge, kQuarter), 0.0, 1e-3) << f;
  }
}

TEST(PowerFieldTest, ConjugateGradientSolvesAndStopsAsTold) {
  const TriMesh mesh = testing::uv_sphere(1.0, 6, 8);
  const WorkMesh work = WorkMesh::build(mesh).value();
  const std::size_t n = mesh.triangle_count();
  const std::vector<double> weights(n, 0.5);
  // The operator holds a pointer to the frames, so work has to outlive op.
  const FieldOperator op{corner_rotations(work.frames),
                         field_operator_diagonal(work.frames, weights), &work.frames};
  std::vector<Complex> b(n);
  for (std::size_t f = 0; f < n; ++f) b[f] = {std::cos(double(f)), std::sin(3.0 * double(f))};
  const std::vector<double> mass(n, 0.25);
  const std::vector<Complex> start(n);
  // Starts from zero. The mass is part of the system being solved, so the check below must apply
  // the operator with the same mass.
  const std::vector<Complex> x = solve_field_cg(op, b, mass, 1e-12, start, 1000);
  std::vector<Complex> ax(n);
  apply_field_operator(op, x, mass, ax);
  for (std::size_t f = 0; f < n; ++f) EXPECT_LT(std::abs(ax[f] - b[f]), 1e-9);
  // No iteration at all: the start comes back.
  EXPECT_EQ(solve_field_cg(op, b, mass, 1e-12, b, 0), b);
  // The operator is Hermitian: ⟨u, A v⟩ = conj⟨v, A u⟩ in the real inner product.
  std::vector<Complex> au(n);
  apply_field_operator(op, b, {}, au);
  apply_field_operator(op, x, {}, ax);
  double uav = 0.0;
  double vau = 0.0;
  for (std::size_t f = 0; f < n; ++f) {
    // The real part of conj(a) * b is the dot product of the two numbers as plane vectors: 1 + 2i
    // and 3 + 4i give 3 + 8 = 11.
    uav += (std::conj(b[f]) * ax[f]).real();
    vau += (std::conj(x[f]) * au[f]).real();
  }
  EXPECT_NEAR(uav, vau, 1e-9 * std::fabs(uav));
}

TEST(PowerFieldTest, SmallOperatorsAsWritten) {
  const FaceFrames frames = WorkMesh::build(testing::cube()).value().frames;
  const std::vector<Complex> z = axis_initial_field(frames);
  for (std::size_t f = 0; f < z.size(); ++f) {
    const Vector3& n = frames.normals[f];
    // Faces facing x take the y axis; the others (ties included) take x unless they face y.
    const Vector3 axis = std::fabs(n.x) > 0.5   ? Vector3{0, 1, 0}
                         : std::fabs(n.y) > 0.5 ? Vector3{1, 0, 0}
                                                : Vector3{0, 1, 0};
    // On a face towards z, the x and y axes lie a quarter turn apart. Four times 90 degrees is a
    // full turn, so either axis gives the same complex number and the choice of y above agrees
    // with x.
    const double alpha = std::atan2(dot(axis, frames.y_axes[f]), dot(axis, frames.x_axes[f]));
    EXPECT_NEAR(std::abs(z[f] - Complex(std::cos(4 * alpha), std::sin(4 * alpha))), 0.0, 1e-12);
  }
  const std::vector<Complex> b{{1, 0}, {0, 1}};
  const std::vector<double> mass{2, 3};
  // The first entry adds mass times the direction of the current value: 3 + 4i has length 5, so 2
  // * (0.6 + 0.8i) = 1.2 + 1.6i goes on top of 1.
  const std::vector<Complex> rhs =
      constraint_round_rhs(b, mass, std::vector<Complex>{{3, 4}, {0, 0}});
  EXPECT_NEAR(std::abs(rhs[0] - Complex(1 + 1.2, 1.6)), 0.0, 1e-15);
  // A zero value has no direction, so its mass of 3 adds nothing and b comes back exactly.
  EXPECT_EQ(rhs[1], Complex(0, 1));
  const std::vector<Complex> rotations = corner_rotations(frames);
  for (std::size_t c = 0; c < rotations.size(); ++c)
    EXPECT_NEAR(std::arg(rotations[c] * std::polar(1.0, 4 * frames.transport[c])), 0.0, 1e-12);
}

TEST(PowerFieldTest, FieldMeshErrorsAreReturned) {
  const WorkSurface empty = build_work_surface(TriMesh{}, {}, std::nullopt);
  // An empty mesh gets through build_work_surface; the failure shows up here as an error value,
  // not as an exception.
  auto field = PowerFieldSolver().solve(empty, {});
  ASSERT_FALSE(field.has_value());
  EXPECT_EQ(field.error().message(), "invalid mesh: work mesh has no triangles");
}

TEST(PowerFieldTest, SpotIndicesSumToFourTimesEuler) {
  const TriMesh mesh = testing::load_mesh("spot.obj");
  const WorkSurface surface = build_work_surface(mesh, {}, std::nullopt);
  // Vertices minus edges plus faces. A closed triangle mesh has 3F / 2 edges, since two faces
  // share each one; a cube of 8 vertices and 12 triangles gives 8 - 18 + 12 = 2. The signed casts
  // keep the difference from wrapping below zero.
  const std::int64_t euler = std::int64_t(mesh.vertex_count()) -
                             std::int64_t(3 * mesh.triangle_count() / 2) +
                             std::int64_t(mesh.triangle_count());
  // Indices count quarter turns, hence the factor 4 on the Euler number. The total is fixed by the
  // shape, so it must be the same with and without curvature alignment.
  for (const double alignment : {0.05, 0.0}) {
    const CrossField field = PowerFieldSolver().solve(surface, {.alignment = alignment}).value();
    std::int64_t sum = 0;
    std::int64_t singular = 0;
    for (const std::int8_t index : field.indices) {
      sum += index;
      singular += index != 0;
    }
    EXPECT_EQ(sum, 4 * euler) << alignment;
    EXPECT_GT(singular, 0);
  }
}

TEST(PowerFieldTest, FandiskFieldFollowsItsHardEdges) {
  const testing::PreparedSurface prepared = testing::prepare_surface("fandisk.obj", 40);
  const WorkSurface surface = build_work_surface(prepared.mesh, prepared.hard_edges, std::nullopt);
  const CrossField field = PowerFieldSolver().solve(surface, {}).value();
  const FaceFrames frames = WorkMesh::build(surface.mesh).value().frames;
  EdgeSet hard;
  for (const auto& [a, b] : surface.hard_edges) hard.insert(a, b);
  double sum = 0.0;
  std::size_t count = 0;
  for (std::uint32_t f = 0; f < surface.mesh.triangle_count(); ++f) {
    const Triangle& t = surface.mesh.triangles[f];
    for (int k = 0; k < 3; ++k) {
      // Works by face side, so a hard edge is looked up from each face that has it and may count
      // more than once.
      if (!hard.contains(t[k], t[(k + 1) % 3])) continue;
      const Vector3 d = surface.mesh.positions[t[(k + 1) % 3]] - surface.mesh.positions[t[k]];
      const double edge = std::atan2(dot(d, frames.y_axes[f]), dot(d, frames.x_axes[f]));
      sum += std::fabs(std::remainder(field.angles[f] - edge, kQuarter));
      ++count;
    }
  }
  // Stops before the division below, which would be 0 / 0 without hard edges.
  ASSERT_GT(count, 0u);
  const double mean_degrees = sum / double(count) * 180.0 / std::numbers::pi;
  RecordProperty("mean_hard_edge_angle_degrees", std::to_string(mean_degrees));
  std::printf("fandisk: %zu face sides on hard edges, mean angle to the field %.4f degrees\n",
              count, mean_degrees);
  // A side can be off by 45 degrees at most, and a field unrelated to the edges would average
  // about 22.5. The limit is on the mean, so single sides may deviate more, as where hard edges
  // meet at an odd angle.
  EXPECT_LT(mean_degrees, 2.0);
}

}  // namespace
}  // namespace tessivar
