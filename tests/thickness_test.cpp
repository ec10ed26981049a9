#include "src/thickness.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "src/geometry.h"
#include "tests/support/curved_meshes.h"
#include "tests/support/mesh_edits.h"
#include "tests/support/meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = std::numbers::pi;

// Radius 1, from z = 0 to 20, closed.
TriMesh rod() { return testing::tube(1.0, 20.0, 48, 40, true); }

TEST(ThicknessTest, RoundRodMeasuresItsDiameterAndGirth) {
  const TriMesh mesh = rod();
  const ThicknessProfile profile = measure_thickness(mesh, vertex_normals(mesh), 10.0);
  ASSERT_EQ(profile.thickness.size(), mesh.vertex_count());
  int probed = 0;
  for (std::size_t v = 0; v < mesh.vertex_count(); ++v) {
    const double z = mesh.positions[v].z;
    if (z < 4.0 || z > 16.0) continue;  // away from the caps
    ++probed;
    // Rays tilted round the rod meet it sooner than across, those tilted along it later.
    EXPECT_NEAR(profile.thickness[v], 2.0, 0.1) << v;
    EXPECT_NEAR(profile.width[v], 2.0, 0.02) << v;
    EXPECT_NEAR(profile.girth[v], 2 * kPi, 0.2) << v;
  }
  EXPECT_GT(probed, 400);
}

TEST(ThicknessTest, ARodBeyondTheReachIsNotThin) {
  const TriMesh mesh = rod();
  const ThicknessProfile profile = measure_thickness(mesh, vertex_normals(mesh), 1.5);
  for (std::size_t v = 0; v < mesh.vertex_count(); ++v) {
    if (mesh.positions[v].z < 4.0 || mesh.positions[v].z > 16.0) continue;
    EXPECT_EQ(profile.thickness[v], kInf);
    EXPECT_EQ(profile.width[v], kInf);
    EXPECT_EQ(profile.girth[v], kInf);
  }
}

TEST(ThicknessTest, FlatSlabIsThinButFarWiderThanThick) {
  const TriMesh mesh = testing::box({10, 10, 0.2}, 0.5);
  const ThicknessProfile profile = measure_thickness(mesh, vertex_normals(mesh), 6.0);
  int probed = 0;
  for (std::size_t v = 0; v < mesh.vertex_count(); ++v) {
    const Vector3 p = mesh.positions[v];
    if (p.z != 0.2 || p.x < 1 || p.x > 9 || p.y < 1 || p.y > 9) continue;
    ++probed;
    // Six of the seven rays are tilted by 20 degrees.
    EXPECT_NEAR(profile.thickness[v], 0.2 / std::cos(20 * kPi / 180), 1e-5) << v;
    EXPECT_GT(profile.width[v], 10 * profile.thickness[v]) << v;
  }
  EXPECT_GT(probed, 100);
}

// A part whose triangles face into it is as thin as the same part facing out; beside an
// outward part, each is measured as it faces.
TEST(ThicknessTest, APartFacingInwardMeasuresAsItsOutwardTwin) {
  struct Row {
    std::string name;
    TriMesh mesh;
    std::size_t reversed_from;  // the triangles from here on are turned to face inward
    double reach;
  };
  const TriMesh slab = testing::box({10, 10, 0.2}, 0.5);
  const std::vector<Row> rows = {
      {"rod", rod(), 0, 10.0},
      {"slab", slab, 0, 6.0},
      {"rod beside one facing inward", testing::joined(rod(), rod(), {5, 0, 0}),
       rod().triangle_count(), 10.0},
  };
  for (const Row& row : rows) {
    TriMesh turned = row.mesh;
    for (std::size_t t = row.reversed_from; t < turned.triangle_count(); ++t)
      std::swap(turned.triangles[t][1], turned.triangles[t][2]);
    const ThicknessProfile outward =
        measure_thickness(row.mesh, vertex_normals(row.mesh), row.reach);
    const ThicknessProfile inward = measure_thickness(turned, vertex_normals(turned), row.reach);
    std::size_t finite = 0;
    for (std::size_t v = 0; v < row.mesh.vertex_count(); ++v) {
      finite += std::isfinite(outward.girth[v]) ? 1 : 0;
      const auto near = [](double a, double b) {
        return a == b || (std::isfinite(a) && std::isfinite(b) && std::abs(a - b) <= 1e-9 * b);
      };
      ASSERT_TRUE(near(inward.thickness[v], outward.thickness[v])) << row.name << " " << v;
      ASSERT_TRUE(near(inward.width[v], outward.width[v])) << row.name << " " << v;
      ASSERT_TRUE(near(inward.girth[v], outward.girth[v])) << row.name << " " << v;
    }
    EXPECT_GT(finite, row.mesh.vertex_count() / 2) << row.name;
  }
}

TEST(ThicknessTest, ZeroNormalProbesNothingButItsRingMedianMayBeFinite) {
  const TriMesh mesh = rod();
  std::vector<Vector3> normals = vertex_normals(mesh);
  const std::uint32_t v = 48 * 20;  // a ring vertex halfway along
  const Bvh bvh = Bvh::from_mesh(mesh);
  EXPECT_EQ(inward_ray_thickness(bvh, mesh.positions[v], {}, 10.0), kInf);
  normals[v] = {};
  const ThicknessProfile profile = measure_thickness(mesh, normals, 10.0);
  EXPECT_NEAR(profile.thickness[v], 2.0, 0.1);
  EXPECT_EQ(profile.width[v], kInf);  // no tangent directions to cast across
}

TEST(ThicknessTest, NonsenseReachFindsNoWall) {
  const TriMesh mesh = rod();
  const std::vector<Vector3> normals = vertex_normals(mesh);
  for (const double reach : {0.0, -3.0, kNaN}) {
    const ThicknessProfile profile = measure_thickness(mesh, normals, reach);
    for (std::size_t v = 0; v < mesh.vertex_count(); ++v)
      ASSERT_EQ(profile.thickness[v], kInf) << reach;
  }
}

TEST(ThicknessTest, RingMedianTakesTheUpperMiddleInTotalOrder) {
  struct Row {
    std::string name;
    std::vector<double> values;
    std::vector<std::uint32_t> neighbours;
    double expected;
  };
  // The vertex is always 0; its value goes last into the ring.
  const std::vector<Row> rows = {
      {"no neighbours keeps its own", {7.0}, {}, 7.0},
      {"odd count", {5.0, 1.0, 9.0}, {1, 2}, 5.0},
      {"even count takes the upper", {4.0, 1.0, 2.0, 3.0}, {1, 2, 3}, 3.0},
      {"misses sort last", {kInf, 1.0, 2.0}, {1, 2}, 2.0},
      {"mostly misses", {kInf, kInf, 2.0}, {1, 2}, kInf},
      {"NaN after +inf", {kNaN, kInf, 1.0}, {1, 2}, kInf},
  };
  for (const Row& row : rows)
    EXPECT_EQ(ring_median(row.values, row.neighbours, 0), row.expected) << row.name;
}

TEST(ThicknessTest, ResultsDoNotDependOnTheThreadCount) {
  const TriMesh mesh = rod();
  const std::vector<Vector3> normals = vertex_normals(mesh);
  const ThicknessProfile parallel = measure_thickness(mesh, normals, 10.0);
  ThicknessProfile serial;
  {
    tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    serial = measure_thickness(mesh, normals, 10.0);
  }
  const auto bits = [](const std::vector<double>& values) {
    std::vector<std::uint64_t> out;
    for (const double x : values) out.push_back(std::bit_cast<std::uint64_t>(x));
    return out;
  };
  EXPECT_EQ(bits(parallel.thickness), bits(serial.thickness));
  EXPECT_EQ(bits(parallel.width), bits(serial.width));
  EXPECT_EQ(bits(parallel.girth), bits(serial.girth));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(thin_piece_girth(mesh, 10.0)),
            std::bit_cast<std::uint64_t>([&] {
              tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
              return thin_piece_girth(mesh, 10.0);
            }()));
}

// The way round a part, from its surface alone: long slivers, fans and far-out corners measure
// as their shape does, closed or open, at any scale.
TEST(ThinPieceGirthTest, MeasuresTheWayRoundAnyPart) {
  struct Row {
    std::string name;
    TriMesh mesh;
    double reach;
    double girth;
    double tolerance;  // share of the girth
  };
  const double octagon = 16 * 0.01 * std::sin(kPi / 16);  // half the 16-gon's perimeter
  const std::vector<Row> rows = {
      {"rod of radius 1", rod(), 10.0, 2 * kPi, 0.03},
      {"rod of radius 0.05", testing::tube(0.05, 60.0, 48, 60, true), 10.0, 0.1 * kPi, 0.03},
      {"pipe of 4 long facets a side", testing::tube(0.05, 100.0, 32, 1, true), 1.0, 0.1 * kPi,
       0.03},
      {"open tube", testing::tube(0.01, 10.0, 16, 1, false), 1.0, 2 * octagon, 0.03},
      // Twice the width round: a plate of 8 corners is not thinner than its width.
      {"plate 100 × 2 × 0.001", testing::box({100, 2, 0.001}, 1000), 4.0, 4.0, 0.02},
      {"plate 100 × 3 × 0.01", testing::box({100, 3, 0.01}, 1000), 8.0, 6.0, 0.02},
      // Square and oblong sections measure their perimeter, not the circle within.
      {"rod of 12 triangles", testing::box({150, 0.01, 0.01}, 1000), 1.0, 0.04, 0.03},
      {"box beam 1000 × 10 × 10", testing::box({1000, 10, 10}, 2000), 100.0, 40.0, 0.03},
      {"box beam 10 × 1000 × 10", testing::box({10, 1000, 10}, 2000), 100.0, 40.0, 0.03},
      {"box beam 100 × 10 × 3", testing::box({100, 10, 3}, 200), 40.0, 26.0, 0.03},
      {"box beam turned", testing::turned(testing::box({1000, 10, 10}, 2000), 0.5), 100.0, 40.0,
       0.1},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(thin_piece_girth(row.mesh, row.reach), row.girth, row.tolerance * row.girth)
        << row.name;
  }
  // A needle measures alike however far its point is pulled: the rays start on the surface.
  for (const double top : {1e6, 1e15, 1e30}) {
    const double girth = thin_piece_girth(testing::pulled_octahedron(top), top);
    EXPECT_GT(girth, 2.0) << top;
    EXPECT_LT(girth, 6.0) << top;
  }
  const double spike = thin_piece_girth(testing::spiked_sphere(4e6), 1e6);
  EXPECT_GT(spike, 0.5);
  EXPECT_LT(spike, 6.0);
}

// The mesh with every point p moved to (p.z, p.x, p.y): z becomes x.
TriMesh cycled(TriMesh mesh) {
  for (Vector3& p : mesh.positions) p = {p.z, p.x, p.y};
  return mesh;
}

// The mesh moved by p → -p, its triangles reversed to stay outward, or not.
TriMesh mirrored(TriMesh mesh, bool mirror) {
  if (!mirror) return mesh;
  for (Vector3& p : mesh.positions) p = -p;
  for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
  return mesh;
}

// Each triangle's corners turned by shift places: the same surface.
TriMesh corners_turned(TriMesh mesh, int shift) {
  for (auto& t : mesh.triangles) std::rotate(t.begin(), t.begin() + shift, t.end());
  return mesh;
}

// A corner pulled out far measures as a needle whatever its direction, the order of the
// corners and the scale, up to the largest double.
TEST(ThinPieceGirthTest, FarSpikesMeasureAlikeInEveryDirection) {
  struct Row {
    std::string name;
    double far;
    int cycles;    // of the axes, z to x to y: 0 pulls along z, 1 along x, 2 along y
    double angle;  // then about (1, 1, 1)
    bool mirror;
  };
  const std::vector<Row> rows = {
      {"1e15 along z", 1e15, 0, 0.0, false},      {"1e15 along x", 1e15, 1, 0.0, false},
      {"1e15 along y", 1e15, 2, 0.0, false},      {"1e30 along x", 1e30, 1, 0.0, false},
      {"1e30 along -x", 1e30, 1, 0.0, true},      {"1e30 along -z", 1e30, 0, 0.0, true},
      {"1e15 turned", 1e15, 1, 0.7, false},       {"1e12 turned", 1e12, 2, 2.0, true},
      {"1e300 along x", 1e300, 1, 0.0, false},    {"1e300 along -z", 1e300, 0, 0.0, true},
      {"3e38 along -y", 3e38, 2, 0.0, true},
  };
  for (const Row& row : rows) {
    TriMesh needle = testing::pulled_octahedron(row.far);
    for (int k = 0; k < row.cycles; ++k) needle = cycled(needle);
    if (row.angle != 0.0) needle = testing::turned(needle, row.angle);
    needle = mirrored(needle, row.mirror);
    for (int shift = 0; shift < 3; ++shift) {
      const double girth = thin_piece_girth(corners_turned(needle, shift), row.far);
      EXPECT_GT(girth, 3.0) << row.name << ", corners turned " << shift;
      EXPECT_LT(girth, 5.0) << row.name << ", corners turned " << shift;
    }
  }
  // A cube with one corner pulled out far is a needle too.
  for (const double far : {1e20, 3e38}) {
    for (int axis = 0; axis < 3; ++axis) {
      TriMesh spike = testing::cube();
      Vector3& corner = spike.positions[7];
      (axis == 0 ? corner.x : axis == 1 ? corner.y : corner.z) = far;
      for (int shift = 0; shift < 3; ++shift) {
        const double girth = thin_piece_girth(corners_turned(spike, shift), far);
        EXPECT_GT(girth, 1.0) << far << " on axis " << axis << ", corners turned " << shift;
        EXPECT_LT(girth, 5.0) << far << " on axis " << axis << ", corners turned " << shift;
      }
    }
  }
}

// A spike narrows toward its tip: the girth a quarter of its area is as thin as is the section
// where a quarter of its area lies above, 4√2 × 0.5 round an octahedron pulled along z; half of
// its area measures as thin_piece_girth does, and a rod measures alike at any share.
TEST(ThinPieceGirthTest, ASmallerShareOfTheAreaMeasuresTowardASpikesTip) {
  struct Row {
    std::string name;
    TriMesh mesh;
    double reach;
    double half;     // the girth half of the area is as thin as
    double quarter;  // and a quarter
  };
  const double side = 4.0 * std::numbers::sqrt2;
  const std::vector<Row> rows = {
      {"needle to 100", testing::pulled_octahedron(100.0), 4.0, side * std::sqrt(0.5), side * 0.5},
      {"needle to 100, turned", testing::turned(testing::pulled_octahedron(100.0), 0.7), 4.0,
       side * std::sqrt(0.5), side * 0.5},
      {"needle to 1e30", testing::pulled_octahedron(1e30), 1e30, side * std::sqrt(0.5), side * 0.5},
      {"rod", rod(), 10.0, 2.0 * kPi, 2.0 * kPi},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(thin_piece_girth(row.mesh, row.reach, 0.5), thin_piece_girth(row.mesh, row.reach))
        << row.name;
    EXPECT_NEAR(thin_piece_girth(row.mesh, row.reach, 0.5), row.half, 0.05 * row.half) << row.name;
    EXPECT_NEAR(thin_piece_girth(row.mesh, row.reach, 0.25), row.quarter, 0.05 * row.quarter)
        << row.name;
  }
  const TriMesh needle = testing::pulled_octahedron(100.0);
  // Thinner toward the tip as the share shrinks, down to the sample nearest it.
  EXPECT_LT(thin_piece_girth(needle, 4.0, 1.0 / 1024), thin_piece_girth(needle, 4.0, 1.0 / 8));
  EXPECT_LT(thin_piece_girth(needle, 4.0, 1.0 / 8), thin_piece_girth(needle, 4.0, 0.25));
  EXPECT_GE(thin_piece_girth(needle, 4.0, 1.0), thin_piece_girth(needle, 4.0, 0.5));
  EXPECT_EQ(
      thin_piece_girth(TriMesh{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 1, 2}}}, 100.0, 0.25),
      kInf);
  for (const double share : {0.0, -0.5, 1.5, kNaN}) {
    EXPECT_THROW(thin_piece_girth(needle, 4.0, share), InvariantBroken) << share;
  }
}

TEST(ThinPieceGirthTest, WideShortAndSingleSheetsHaveNoGirth) {
  struct Row {
    std::string name;
    TriMesh mesh;
    double reach;
  };
  TriMesh triangle{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 1, 2}}};
  const std::vector<Row> rows = {
      {"single triangle", triangle, 100.0},
      {"cube: short", testing::cube(), 10.0},
      {"rod beyond the reach", rod(), 1.5},
      {"no vertices", TriMesh{}, 10.0},
      {"zero-area triangles only", TriMesh{{{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1}}}, 10.0},
      {"NaN reach", rod(), kNaN},
  };
  for (const Row& row : rows) EXPECT_EQ(thin_piece_girth(row.mesh, row.reach), kInf) << row.name;
}

}  // namespace
}  // namespace tessivar
