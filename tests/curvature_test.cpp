/*
 * Checks the curvature estimate from mesh to result: normals and areas per vertex, a curvature
 * tensor per vertex, smoothing over the neighbours, then principal curvatures with their
 * directions, and anisotropy. Shapes of known curvature test the whole chain, while hand-made
 * tensors and neighbour lists test single stages. Further tests cover empty and degenerate input,
 * arrays whose sizes disagree, hard edges that keep smoothing on one side, and equal bits for
 * different thread counts. The stages share one set of normals and areas, which must match the
 * mesh's vertices in number and order.
 */
#include "src/curvature.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "src/geometry.h"
#include "src/mesh/topology.h"
#include "tests/support/curved_meshes.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

// Tensors, smoothed over `rounds`, and their principal curvatures.
struct Estimate {
  // Kept beside the results because the tests check the directions against the same normals the
  // estimate used.
  std::vector<Vector3> normals;
  std::vector<CurvatureTensor> tensors;
  CurvatureField field;
};

Estimate estimate(const TriMesh& mesh, std::uint64_t rounds) {
  Estimate e;
  e.normals = vertex_normals(mesh);
  const std::vector<double> areas = vertex_areas(mesh);
  // Tensors are fitted first and smoothed afterwards; with 0 rounds the fitted ones come through
  // unchanged.
  e.tensors = smooth_curvature_tensors(curvature_tensors(mesh, e.normals, areas),
                                       Topology::build(mesh).neighbours, e.normals, areas, rounds);
  e.field = principal_curvatures(e.tensors, e.normals);
  return e;
}

// Works on its own copy. Swapping two corners reverses the winding, which turns the normals round
// and so changes the sign of the curvature.
TriMesh flipped(TriMesh mesh) {
  for (Triangle& t : mesh.triangles) std::swap(t[1], t[2]);
  return mesh;
}

bool is_unit(const Vector3& v) { return std::abs(norm(v) - 1.0) < 1e-12; }

TEST(CurvatureTest, SphereHasBothCurvaturesOneOverRadius) {
  const double radius = 2.0;
  for (const bool inward : {false, true}) {
    for (const std::uint64_t rounds : {0u, 3u}) {
      SCOPED_TRACE(::testing::Message() << "inward " << inward << ", rounds " << rounds);
      const TriMesh sphere = testing::uv_sphere(radius, 30, 60);
      const Estimate e = estimate(inward ? flipped(sphere) : sphere, rounds);
      // With radius 2 the expected value is 0.5 for outward normals and -0.5 for inward ones,
      // within 0.03 / 2 = 0.015.
      const double expected = (inward ? -1.0 : 1.0) / radius;
      const std::vector<double> anisotropy =
          curvature_anisotropy(e.field, 2.0 / (4 * radius), 0, e.field.size());
      for (std::size_t v = 0; v < e.field.size(); ++v) {
        ASSERT_NEAR(e.field.k1[v], expected, 0.03 / radius) << v;
        ASSERT_NEAR(e.field.k2[v], expected, 0.03 / radius) << v;
        // k1 is the curvature of larger magnitude, not the larger signed value.
        ASSERT_GE(std::abs(e.field.k1[v]), std::abs(e.field.k2[v]));
        ASSERT_TRUE(is_unit(e.field.d1[v]) && is_unit(e.field.d2[v]));
        ASSERT_NEAR(dot(e.field.d1[v], e.normals[v]), 0.0, 1e-12);
        // Exact, not approximate: d2 must be this very cross product, so that d1, d2 and the
        // normal form a right-handed frame.
        ASSERT_EQ(e.field.d2[v], cross(e.normals[v], e.field.d1[v]));
        ASSERT_LT(anisotropy[v], 0.05) << v;
      }
    }
  }
}

// The same cylinder along z and turned into a general orientation: the directions must follow.
TEST(CurvatureTest, CylinderIsCurvedRoundTheAxisOnly) {
  const double radius = 0.5;
  const TriMesh upright = testing::cylinder(radius, 2.0, 21, 48);
  for (const double angle : {0.0, 0.7}) {
    SCOPED_TRACE(angle);
    // Turning the mesh shows that the directions do not depend on the coordinate axes.
    const TriMesh mesh = angle == 0.0 ? upright : testing::turned(upright, angle);
    // The axis direction of the turned mesh: where (0, 0, 1) went.
    const Vector3 axis = normalized(mesh.positions[20 * 48] - mesh.positions[0]);
    for (const std::uint64_t rounds : {0u, 2u}) {
      const Estimate e = estimate(mesh, rounds);
      const std::vector<double> anisotropy = curvature_anisotropy(e.field, 1e-3, 0, e.field.size());
      for (std::size_t v = 0; v < e.field.size(); ++v) {
        // Radius 0.5 gives 2 round the axis, with a tolerance of 0.02 / 0.5 = 0.04.
        ASSERT_NEAR(e.field.k1[v], 1.0 / radius, 0.02 / radius) << v;
        ASSERT_NEAR(e.field.k2[v], 0.0, 0.02 / radius) << v;
        // A principal direction has no preferred sign, so the absolute value is compared.
        ASSERT_NEAR(std::abs(dot(e.field.d1[v], axis)), 0.0, 0.02) << v;  // round the axis
        ASSERT_NEAR(std::abs(dot(e.field.d2[v], axis)), 1.0, 0.02) << v;  // along it
        // Even at the edge of the tolerances, with k1 = 1.96 and k2 = 0.04, the ratio is 1.92 / 2
        // = 0.96, and (0.96 - 0.1) / 0.9 is still about 0.955.
        ASSERT_GT(anisotropy[v], 0.95) << v;
      }
    }
  }
}

TEST(CurvatureTest, PlaneIsFlat) {
  // Smoothing averages zero tensors here, so the results must be exactly zero after two rounds as
  // well.
  const Estimate e = estimate(testing::grid(6), 2);
  for (std::size_t v = 0; v < e.field.size(); ++v) {
    EXPECT_EQ(e.field.k1[v], 0.0);
    EXPECT_EQ(e.field.k2[v], 0.0);
  }
  for (const double a : curvature_anisotropy(e.field, 0.1, 0, e.field.size())) EXPECT_EQ(a, 0.0);
}

TEST(CurvatureTest, EmptyAndTriangleFreeMeshesGiveZeros) {
  const Estimate empty = estimate(TriMesh{}, 5);
  EXPECT_TRUE(empty.tensors.empty());
  EXPECT_EQ(empty.field.size(), 0u);
  EXPECT_EQ(empty.field.d2.size(), 0u);
  // An empty range on an empty field is valid and returns an empty list.
  EXPECT_TRUE(curvature_anisotropy(empty.field, 0.0, 0, 0).empty());

  // Vertices without triangles have no area and no normal to work from. They must yield zeros, not
  // the NaN that a division by the area or the normal's length would give.
  TriMesh points;
  points.positions = {{0, 0, 0}, {1, 0, 0}, {0, 2, 1}};
  const Estimate e = estimate(points, 5);
  ASSERT_EQ(e.field.size(), 3u);
  for (std::size_t v = 0; v < 3; ++v) {
    EXPECT_EQ(e.tensors[v], CurvatureTensor{});
    EXPECT_EQ(e.field.k1[v], 0.0);
    EXPECT_EQ(e.field.d1[v], Vector3{});
    EXPECT_EQ(e.field.d2[v], Vector3{});
  }
  // With epsilon 0 and both curvatures 0 the ratio is 0 / 0, which has to come out as 0.
  EXPECT_EQ(curvature_anisotropy(e.field, 0.0, 0, 3), std::vector<double>(3, 0.0));
}

TEST(CurvatureTest, DegenerateTrianglesFitNothing) {
  // Normals that differ, so any fit would give a non-zero tensor.
  const std::vector<Vector3> normals{{0, 0, 1}, normalized({1, 0, 1}), normalized({0, 1, 1})};
  const std::vector<double> areas{1.0, 1.0, 1.0};
  const struct {
    const char* name;
    std::vector<Vector3> positions;
  } cases[] = {
      {"second and third corners coincide", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
      {"corners on one line", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}},
  };
  // The normals are passed in by hand because a degenerate triangle could not supply useful ones
  // itself.
  for (const auto& c : cases) {
    const TriMesh mesh{c.positions, {{0, 1, 2}}};
    EXPECT_EQ(curvature_tensors(mesh, normals, areas), std::vector<CurvatureTensor>(3)) << c.name;
  }
  const TriMesh good{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  // The control case: the same normals on a proper triangle give a tensor, so the zeros above come
  // from the triangle's shape.
  EXPECT_NE(curvature_tensors(good, normals, areas)[0], CurvatureTensor{});
}

TEST(CurvatureTest, ZeroRoundsCopyAndSmoothingSpreadsTheCurvature) {
  const TriMesh mesh = testing::folded_plate(4, 4, 0.5);
  const std::vector<Vector3> normals = vertex_normals(mesh);
  const std::vector<double> areas = vertex_areas(mesh);
  const VertexLists neighbours = Topology::build(mesh).neighbours;
  const std::vector<CurvatureTensor> raw = curvature_tensors(mesh, normals, areas);
  EXPECT_EQ(smooth_curvature_tensors(raw, neighbours, normals, areas, 0), raw);
  // Column 1 is three columns from the fold: untouched before smoothing, reached after two rounds.
  const std::uint32_t far = 2 * 9 + 1;
  // Four columns on either side of the fold make 9 vertices a row, so this is vertex 19, in row 2
  // and column 1, with the fold at column 4. The triangles at the fold put curvature into column
  // 3. One round carries it to column 2, and a second to column 1.
  EXPECT_EQ(raw[far], CurvatureTensor{});
  EXPECT_EQ(smooth_curvature_tensors(raw, neighbours, normals, areas, 1)[far], CurvatureTensor{});
  EXPECT_NE(smooth_curvature_tensors(raw, neighbours, normals, areas, 2)[far], CurvatureTensor{});
}

// Two vertices related through custom neighbour lists, without triangles.
struct Pair {
  // The first list holds offsets into the second: vertex 0 owns entries 0 to 1, which is {1}, and
  // vertex 1 owns entries 1 to 2, which is {0}.
  VertexLists neighbours{{0, 1, 2}, {1, 0}};
  std::vector<double> areas{1.0, 1.0};
};

TEST(CurvatureTest, OppositeNormalsAreRelatedByAHalfTurn) {
  const Pair pair;
  // Between opposite normals the turning axis is not determined, so the code has to pick one; this
  // test pins down which.
  const std::vector<Vector3> normals{{0, 0, 1}, {0, 0, -1}};
  CurvatureTensor t;
  t.entries = {1, 0.5, 0, 0.5, 2, 0, 0, 0, 0};
  const std::vector<CurvatureTensor> smoothed =
      smooth_curvature_tensors({CurvatureTensor{}, t}, pair.neighbours, normals, pair.areas, 1);
  // The half turn about orthogonal_unit_vector(-z) = -y flips the xy entries.
  const double expected[9] = {1, -0.5, 0, -0.5, 2, 0, 0, 0, 0};
  // Halved because vertex 0 averages its own zero tensor with the turned neighbour at equal areas:
  // the first entry is (0 + 1) / 2 = 0.5.
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(smoothed[0].entries[e], expected[e] / 2, 1e-15) << e;
}

TEST(CurvatureTest, ZeroNormalGivesZeroEntriesAndIdentityRotations) {
  const Pair pair;
  // The second normal is zero, so there is no rotation from or to it, and no tangent plane at that
  // vertex.
  const std::vector<Vector3> normals{{0, 0, 1}, {}};
  CurvatureTensor t;
  t.entries = {1, 0.5, 0, 0.5, 2, 0, 0, 0, 0};
  const std::vector<CurvatureTensor> tensors{t, t};
  const std::vector<CurvatureTensor> smoothed =
      smooth_curvature_tensors(tensors, pair.neighbours, normals, pair.areas, 3);
  EXPECT_EQ(smoothed, tensors);  // nothing rotated, so the mean of equal tensors stays
  const CurvatureField field = principal_curvatures(smoothed, normals);
  EXPECT_EQ(field.k1[1], 0.0);
  EXPECT_EQ(field.k2[1], 0.0);
  EXPECT_EQ(field.d1[1], Vector3{});
  EXPECT_EQ(field.d2[1], Vector3{});
  // Only the vertex without a normal loses its curvature. Vertex 0 keeps the block 1, 0.5, 0.5, 2,
  // whose larger eigenvalue is about 2.21.
  EXPECT_NE(field.k1[0], 0.0);
}

TEST(CurvatureTest, PrincipalCurvaturesOfGivenTensors) {
  const Vector3 z{0, 0, 1};
  // With the normal along z, the upper left 2 by 2 block alone decides the result. In the third
  // row that block is 0 and 2 on the diagonal, so the entries 7 and 9 must not matter. In the last
  // row a block of four ones has eigenvalues 2 and 0, with 2 along the diagonal (1, 1).
  const struct {
    const char* name;
    std::array<double, 9> entries;
    double k1, k2;
    Vector3 d1;  // up to sign
  } cases[] = {
      {"equal magnitudes keep the larger", {1, 0, 0, 0, -1, 0, 0, 0, 0}, 1, -1, {1, 0, 0}},
      {"negative dominates", {0.5, 0, 0, 0, -3, 0, 0, 0, 0}, -3, 0.5, {0, 1, 0}},
      {"normal part ignored", {0, 0, 7, 0, 2, 7, 7, 7, 9}, 2, 0, {0, 1, 0}},
      {"off-diagonal", {1, 1, 0, 1, 1, 0, 0, 0, 0}, 2, 0, normalized({1, 1, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CurvatureField f = principal_curvatures({CurvatureTensor{c.entries}}, {z});
    EXPECT_NEAR(f.k1[0], c.k1, 1e-14);
    EXPECT_NEAR(f.k2[0], c.k2, 1e-14);
    // Accepts either sign of d1; d2 then has to follow the sign chosen, as the next check shows.
    EXPECT_NEAR(std::abs(dot(f.d1[0], c.d1)), 1.0, 1e-14);
    EXPECT_EQ(f.d2[0], cross(z, f.d1[0]));
  }
}

TEST(CurvatureTest, AnisotropyTable) {
  // The expected values follow from the difference of the curvatures over the sum of their
  // magnitudes, with the range 0.1 to 1 stretched to 0 to 1 and lower values cut to 0. For 1 and
  // 0.5 that is 0.5 / 1.5, then minus 0.1, divided by 0.9, about 0.26. For 1 and 0.95 the ratio is
  // about 0.026, below the cut. A NaN must end as 0 and not spread.
  const struct {
    double k1, k2, epsilon, expected;
  } cases[] = {
      {1, 1, 0, 0},   // umbilic
      {0, 0, 0, 0},   // flat: 0 / 0 counts as 0
      {1, 0, 0, 1},   // curved one way only
      {-1, 1, 0, 1},  // saddle
      {1, 0.5, 0, (0.5 / 1.5 - 0.1) / 0.9},
      {1, 0.95, 0, 0},     // below the 0.1 threshold
      {1e-6, 0, 2e-4, 0},  // nearly flat: epsilon dominates
      {std::nan(""), 0, 0, 0},
  };
  CurvatureField field;
  for (const auto& c : cases) {
    field.k1.push_back(c.k1);
    field.k2.push_back(c.k2);
    // The directions play no part in anisotropy, but the arrays of the field have to stay equally
    // long.
    field.d1.emplace_back();
    field.d2.emplace_back();
  }
  const std::vector<double> all = curvature_anisotropy(field, 0.0, 0, field.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // One row at a time, since epsilon holds for a whole call and differs between rows.
    const std::vector<double> one = curvature_anisotropy(field, cases[i].epsilon, i, i + 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0], cases[i].expected, 1e-15) << i;
  }
  // The range is half open and the result starts at its first vertex: 2 to 5 returns the values of
  // rows 2, 3 and 4.
  EXPECT_EQ(curvature_anisotropy(field, 0.0, 2, 5),
            std::vector<double>(all.begin() + 2, all.begin() + 5));
  EXPECT_THROW(curvature_anisotropy(field, 0.0, 3, field.size() + 1), InvariantBroken);
}

TEST(CurvatureTest, OrthogonalUnitVector) {
  const double s = 1 / std::sqrt(3.0);
  // Includes both poles, where a formula that divides by 1 + z or 1 - z would fail, and x with
  // either sign of zero in z.
  for (const Vector3 n :
       {Vector3{0, 0, 1}, Vector3{0, 0, -1}, Vector3{1, 0, 0}, Vector3{1, 0, -0.0},
        Vector3{0, 1, 0}, Vector3{s, -s, s}, Vector3{-s, s, -s}}) {
    const Vector3 t = orthogonal_unit_vector(n);
    EXPECT_TRUE(is_unit(t)) << n.x << " " << n.y << " " << n.z;
    EXPECT_NEAR(dot(t, n), 0.0, 1e-15);
  }
  // The sign of zero picks the branch.
  EXPECT_EQ(orthogonal_unit_vector({1, 0, 0}), (Vector3{0, 1, 0}));
  // Zero and negative zero compare equal, so the y component, 1 against -1, is what tells the two
  // branches apart.
  EXPECT_EQ(orthogonal_unit_vector({1, 0, -0.0}), (Vector3{-0.0, -1, -0.0}));
}

TEST(CurvatureTest, InconsistentArraysAreBrokenInvariants) {
  const TriMesh mesh = testing::tetrahedron();
  const std::vector<Vector3> normals = vertex_normals(mesh);
  const std::vector<double> areas = vertex_areas(mesh);
  const VertexLists neighbours = Topology::build(mesh).neighbours;
  EXPECT_THROW(curvature_tensors(mesh, {}, areas), InvariantBroken);
  // One area for a mesh with more vertices: sizes are checked before any vertex is read.
  EXPECT_THROW(curvature_tensors(mesh, normals, {1.0}), InvariantBroken);
  TriMesh missing = mesh;
  // Index 99 is beyond the mesh's positions, so the triangle itself is at fault while the arrays
  // agree in size.
  missing.triangles[0][2] = 99;
  EXPECT_THROW(curvature_tensors(missing, normals, areas), InvariantBroken);
  EXPECT_THROW(
      smooth_curvature_tensors(std::vector<CurvatureTensor>(3), neighbours, normals, areas, 1),
      InvariantBroken);
  EXPECT_THROW(principal_curvatures(std::vector<CurvatureTensor>(3), normals), InvariantBroken);
  // A hard edge that names a vertex outside the mesh is refused too.
  EXPECT_THROW(estimate_curvature(mesh, normals, areas, neighbours, {{0, 99}}, 1), InvariantBroken);
}

// The fold of a plate is hard: split apart, each side is flat.
TEST(EstimateCurvatureTest, HardEdgeKeepsTheSidesApart) {
  // Three columns on either side of the fold make rows of 7 vertices, with the fold at column 3.
  const int columns = 3, rows = 4, width = 2 * columns + 1;
  TriMesh mesh = testing::folded_plate(columns, rows, 1.0);
  // A stray degenerate triangle: its vertices have no area and must keep zero tensors.
  const auto stray = static_cast<std::uint32_t>(mesh.vertex_count());
  // Appended at the end, so the plate's vertex indices stay valid and the stray ones are stray to
  // stray + 2.
  mesh.positions.insert(mesh.positions.end(), {{9, 9, 9}, {10, 9, 9}, {11, 9, 9}});
  mesh.triangles.push_back({stray, stray + 1, stray + 2});
  // Lists the fold from row to row, upper vertex first: {10, 3}, {17, 10}, {24, 17} and {31, 24}.
  std::vector<VertexPair> fold;
  for (int j = 0; j < rows; ++j)
    fold.push_back({static_cast<std::uint32_t>((j + 1) * width + columns),
                    static_cast<std::uint32_t>(j * width + columns)});

  const std::vector<Vector3> normals = vertex_normals(mesh);
  const std::vector<double> areas = vertex_areas(mesh);
  const VertexLists neighbours = Topology::build(mesh).neighbours;
  // Round 0 tests the fit alone; two rounds test that smoothing does not carry curvature across
  // the fold either.
  for (const std::uint64_t rounds : {0u, 2u}) {
    SCOPED_TRACE(rounds);
    const CurvatureField plain = principal_curvatures(
        estimate_curvature(mesh, normals, areas, neighbours, {}, rounds), normals);
    const std::vector<CurvatureTensor> split =
        estimate_curvature(mesh, normals, areas, neighbours, fold, rounds);
    // The split estimate returns one tensor per original vertex, so it can be paired with the
    // unsplit normals.
    const CurvatureField apart = principal_curvatures(split, normals);
    // The control: without hard edges the fold is clearly curved, so the zeros below are due to
    // the split. Taking the first vertex of each pair covers rows 1 to 4.
    for (const VertexPair& e : fold) EXPECT_GT(std::abs(plain.k1[e[0]]), 0.1);
    for (std::size_t v = 0; v < stray; ++v) {
      EXPECT_NEAR(apart.k1[v], 0.0, 1e-9) << v;
      EXPECT_NEAR(apart.k2[v], 0.0, 1e-9) << v;
    }
    // Exact zeros, since nothing may be fitted to a triangle without area or smoothed into its
    // corners.
    for (std::uint32_t v = stray; v < stray + 3; ++v) EXPECT_EQ(split[v], CurvatureTensor{});
  }
}

TEST(EstimateCurvatureTest, WithoutHardEdgesItIsThePlainEstimate) {
  const TriMesh mesh = testing::uv_sphere(1.0, 8, 12);
  const Estimate e = estimate(mesh, 3);
  const VertexLists neighbours = Topology::build(mesh).neighbours;
  // An empty list of hard edges must give the very same numbers as the separate steps, not merely
  // close ones.
  EXPECT_EQ(estimate_curvature(mesh, e.normals, vertex_areas(mesh), neighbours, {}, 3), e.tensors);
  // Hard edges that separate nothing give the same curvature up to rounding.
  const std::vector<CurvatureTensor> with_edge =
      estimate_curvature(mesh, e.normals, vertex_areas(mesh), neighbours, {{0, 1}}, 3);
  // Cutting along one edge of a closed surface leaves the faces round its two ends connected the
  // other way, so no vertex falls apart. The tolerance allows for sums taken in a different order.
  for (std::size_t v = 0; v < mesh.vertex_count(); ++v)
    for (int k = 0; k < 9; ++k)
      ASSERT_NEAR(with_edge[v].entries[k], e.tensors[v].entries[k], 1e-12);
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // Required by bit_cast. Padding bytes would be compared as well, so a type with padding could
  // differ without a difference in value.
  static_assert(std::is_trivially_copyable_v<T>);
  // The sizes must be compared first, because this form of equal reads as many elements from b as
  // a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const T& x, const T& y) {
           // Comparing bytes is stricter than ==, which calls 0.0 and -0.0 equal, and it lets
           // identical NaNs match.
           return std::bit_cast<std::array<unsigned char, sizeof(T)>>(x) ==
                  std::bit_cast<std::array<unsigned char, sizeof(T)>>(y);
         });
}

// Holds the output of the stages that are compared between runs; field belongs to smoothed, not to
// split.
struct CurvatureRun {
  std::vector<CurvatureTensor> smoothed, split;
  CurvatureField field;
};

// Recomputes normals, areas and neighbours too, so a dependence on the thread count in those steps
// would also show in the results.
CurvatureRun run(const TriMesh& mesh, const std::vector<VertexPair>& hard) {
  const std::vector<Vector3> normals = vertex_normals(mesh);
  const std::vector<double> areas = vertex_areas(mesh);
  const VertexLists neighbours = Topology::build(mesh).neighbours;
  CurvatureRun r;
  r.smoothed = smooth_curvature_tensors(curvature_tensors(mesh, normals, areas), neighbours,
                                        normals, areas, 6);
  r.split = estimate_curvature(mesh, normals, areas, neighbours, hard, 6);
  r.field = principal_curvatures(r.smoothed, normals);
  return r;
}

TEST(CurvatureTest, TheSameBitsForAnyThreadCount) {
  const TriMesh mesh = testing::load_mesh("fandisk.obj");
  // Asks for a mesh large enough that the work can really be divided between threads.
  ASSERT_GT(mesh.vertex_count(), 1000u);
  const std::vector<VertexPair> hard = edges_sharper_than(
      mesh, Topology::build(mesh).opposite, true, true, 40.0 * std::numbers::pi / 180.0);
  ASSERT_FALSE(hard.empty());
  const CurvatureRun parallel = run(mesh, hard);
  CurvatureRun serial;
  {
    // The limit holds while this object lives, so the block confines it to the serial run; the
    // parallel run has already finished.
    tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    serial = run(mesh, hard);
  }
  // Floating-point sums depend on the order of addition. Equal bits therefore show that the order
  // does not change with the number of threads.
  EXPECT_TRUE(same_bits(parallel.smoothed, serial.smoothed));
  EXPECT_TRUE(same_bits(parallel.split, serial.split));
  EXPECT_TRUE(same_bits(parallel.field.k1, serial.field.k1));
  EXPECT_TRUE(same_bits(parallel.field.k2, serial.field.k2));
  EXPECT_TRUE(same_bits(parallel.field.d1, serial.field.d1));
  EXPECT_TRUE(same_bits(parallel.field.d2, serial.field.d2));
}

}  // namespace
}  // namespace tessivar
