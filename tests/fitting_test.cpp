/*
 * Runs both fitters through the same fit call, which moves the vertices of a polygon mesh in place
 * toward a triangle surface searched through its Bvh. The tests build a mesh and a surface with
 * known geometry, call fit, and compare the positions with those before the call or with a known
 * distance. Whenever a test changes the surface, it builds a new index from it before fitting. The
 * last test looks at the samples, step limits and probes directly.
 */
#include "src/fitting.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>

#include "tests/support/meshes.h"
#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

TEST(FittingTest, FitterNamesAreExact) {
  EXPECT_EQ(parse_fitter_name("least-squares"), FitterKind::LeastSquares);
  EXPECT_EQ(parse_fitter_name("limit-surface"), FitterKind::LimitSurface);
  // Matching is exact: a trailing blank, other capitals and the empty name are all refused, and
  // the message quotes the name unchanged so that a stray blank shows.
  for (const char* name : {"limit-surface ", "Least-Squares", ""}) {
    const Result<FitterKind> fitter = parse_fitter_name(name);
    ASSERT_FALSE(fitter.has_value()) << name;
    EXPECT_EQ(fitter.error().message(), std::string("invalid parameters: unknown fitter '") + name +
                                            "' (known: least-squares, limit-surface)");
  }
}

// A 2 × 2 grid of 4-unit quads under a plane 3 units above it; only the middle vertex is free.
struct RaisedPlane {
  PolyMesh quads;
  TriMesh plane;
  Bvh index;
};

RaisedPlane raised_plane() {
  RaisedPlane r;
  r.quads = testing::quad_grid(2);
  for (Vector3& p : r.quads.positions) p *= 4.0;
  r.plane = testing::grid(4);
  // The plane spans -4 to 12 while the quads span 0 to 8, so it reaches 4 units past them on each
  // side and the nearest point above a quad is never on the plane's rim.
  for (Vector3& p : r.plane.positions) p = Vector3{p.x * 4.0 - 4.0, p.y * 4.0 - 4.0, 3.0};
  r.index = Bvh::from_mesh(r.plane);
  return r;
}

TEST(Fit, MovesAreBoundedByTheStepLimitAndScaledByVolumeFit) {
  for (const FitterKind kind : {FitterKind::LeastSquares, FitterKind::LimitSurface}) {
    RaisedPlane r = raised_plane();
    // Vertex 4 is the centre of the 3 by 3 vertices, at (4, 4, 0).
    const Vector3 start = r.quads.positions[4];
    // The shortest edge is 4; the limit 0.25 of it is 1, a third of the way to the plane.
    make_fitter({.kind = kind})->fit(r.quads, r.plane, r.index, nullptr, 1.0);
    EXPECT_NEAR(distance(r.quads.positions[4], start), 1.0, 1e-12);
    EXPECT_NEAR(r.quads.positions[4].x, 4.0, 1e-12);
    for (std::uint32_t v : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u}) {
      // A freshly built copy supplies the starting positions, and the comparison is exact because
      // held vertices must not move at all.
      EXPECT_EQ(r.quads.positions[v], raised_plane().quads.positions[v]);  // held border
    }
    // The scale applies to the move after the limit. Half of the raw distance 3 would be 1.5,
    // which the limit would cut to 1 again; the expected 0.5 is half of the limited move.
    RaisedPlane half = raised_plane();
    make_fitter({.kind = kind})->fit(half.quads, half.plane, half.index, nullptr, 0.5);
    EXPECT_NEAR(distance(half.quads.positions[4], start), 0.5, 1e-12);
  }
}

TEST(Fit, NothingHappensWithoutAScaleOrFaces) {
  RaisedPlane r = raised_plane();
  // A target that would snap every vertex: unchanged positions show that no role was set.
  const HardEdgeTarget target{
      .creases = Bvh::build({{Vector3{0, 0, 0}, Vector3{8, 8, 0}, Vector3{8, 8, 0}}}),
      .corners = Bvh::build({}),
      .vertex_lists = std::nullopt,
      .snap_distance = 100.0};
  const PolyMesh before = r.quads;
  // NaN is listed apart from zero and the negative value because each ordered comparison with it
  // is false, so a plain test for scale <= 0 would let it through.
  for (const double scale : {0.0, -1.0, std::nan("")}) {
    make_fitter({})->fit(r.quads, r.plane, r.index, &target, scale);
    EXPECT_EQ(r.quads.positions, before.positions) << scale;
  }
  // The positions stay and the scale is valid here, so the missing faces alone must stop the fit.
  PolyMesh no_faces = before;
  no_faces.faces.clear();
  make_fitter({})->fit(no_faces, r.plane, r.index, &target, 1.0);
  EXPECT_EQ(no_faces.positions, before.positions);
}

TEST(Fit, AFarSurfaceOrAnotherFacingPullsNobody) {
  RaisedPlane r = raised_plane();
  TriMesh far = r.plane;
  for (Vector3& p : far.positions) p.z = 7.0;  // beyond the longer diagonal, 5.66
  const Bvh far_index = Bvh::from_mesh(far);
  PolyMesh quads = r.quads;
  make_fitter({})->fit(quads, far, far_index, nullptr, 1.0);
  EXPECT_EQ(quads.positions, r.quads.positions);
  TriMesh flipped = r.plane;
  // Swapping two corners reverses the winding, so the surface faces down while the quads face up.
  // It is only 3 units away and well within reach, which leaves the facing as the sole reason to
  // ignore it.
  for (auto& t : flipped.triangles) std::swap(t[1], t[2]);
  const Bvh flipped_index = Bvh::from_mesh(flipped);
  make_fitter({})->fit(quads, flipped, flipped_index, nullptr, 1.0);
  EXPECT_EQ(quads.positions, r.quads.positions);
}

TEST(Fit, BothFittersDrawAShrunkSphereOntoTheSurface) {
  const TriMesh sphere = testing::uv_sphere(1.0, 16, 32);
  const Bvh index = Bvh::from_mesh(sphere);
  PolyMesh tris;
  tris.positions = sphere.positions;
  for (const auto& t : sphere.triangles) tris.faces.push_back({t[0], t[1], t[2]});
  // How far the quads' centres lie from the sphere, on average.
  const auto mean_gap = [&](const PolyMesh& m) {
    double sum = 0.0;
    for (const auto& f : m.faces) {
      Vector3 c;
      // A weight of 0.25 gives the centre only for faces of four corners, so this may be called on
      // split meshes but not on the triangles they came from.
      for (const std::uint32_t v : f) c += m.positions[v] * 0.25;
      sum += std::abs(norm(c) - 1.0);
    }
    return sum / static_cast<double>(m.face_count());
  };
  PolyMesh shrunk = tris.split_into_quads();
  for (Vector3& p : shrunk.positions) p *= 0.99;
  std::vector<std::vector<Vector3>> fitted;
  for (const FitterKind kind : {FitterKind::LeastSquares, FitterKind::LimitSurface}) {
    PolyMesh quads = shrunk;
    make_fitter({.kind = kind})->fit(quads, sphere, index, nullptr, 1.0);
    // One fit has to close more than half of the average gap that the shrinking and the flat faces
    // leave.
    EXPECT_LT(mean_gap(quads), 0.5 * mean_gap(shrunk)) << static_cast<int>(kind);
    fitted.push_back(quads.positions);
  }
  // Equal results would mean that the kind has no effect.
  EXPECT_NE(fitted[0], fitted[1]);
  // A mesh of triangles only has no samples: it stays.
  PolyMesh only_triangles = tris;
  for (Vector3& p : only_triangles.positions) p *= 0.97;
  const PolyMesh kept = only_triangles;
  make_fitter({})->fit(only_triangles, sphere, index, nullptr, 1.0);
  EXPECT_EQ(only_triangles.positions, kept.positions);
}

// The surface queries run on the pool: every width gives the same positions, bit for bit, also
// where half of the surface faces away so that some samples find nothing.
TEST(Fit, TheSameOnAnyPool) {
  TriMesh sphere = testing::uv_sphere(1.0, 8, 16);
  // Every second triangle is turned inside out.
  for (std::size_t t = 0; t < sphere.triangles.size(); t += 2)
    std::swap(sphere.triangles[t][1], sphere.triangles[t][2]);
  const Bvh index = Bvh::from_mesh(sphere);
  PolyMesh tris;
  tris.positions = sphere.positions;
  for (const auto& t : sphere.triangles) tris.faces.push_back({t[0], t[1], t[2]});
  PolyMesh shrunk = tris.split_into_quads();
  for (Vector3& p : shrunk.positions) p *= 0.98;
  for (const FitterKind kind : {FitterKind::LeastSquares, FitterKind::LimitSurface}) {
    std::vector<std::vector<Vector3>> fitted;
    for (const int width : {1, 2, 4}) {
      PolyMesh quads = shrunk;
      // The arena caps how many threads may work on the parallel loops started inside execute, so
      // the same fit runs at widths 1, 2 and 4.
      tbb::task_arena(width).execute(
          [&] { make_fitter({.kind = kind})->fit(quads, sphere, index, nullptr, 1.0); });
      fitted.push_back(quads.positions);
    }
    // Without this check, a fit that moved nothing would pass the comparison below at every width.
    EXPECT_NE(fitted[0], shrunk.positions) << static_cast<int>(kind);
    for (std::size_t k = 1; k < fitted.size(); ++k) {
      // Comparing bytes is stricter than ==, which treats 0.0 and -0.0 as equal.
      EXPECT_EQ(std::memcmp(fitted[k].data(), fitted[0].data(), fitted[0].size() * sizeof(Vector3)),
                0)
          << static_cast<int>(kind) << ", width " << k;
    }
  }
}

TEST(Fit, SamplesAndStepLimits) {
  const PolyMesh quad = testing::quad_grid(1);
  const std::vector<FitSample> samples = bilinear_samples(quad, std::vector<double>{0.25, 0.75});
  // Two parameters in each direction give 2 × 2 samples, with the inner one running fastest. The
  // four weights of sample 1 are 0.1875, 0.0625, 0.1875 and 0.5625, which add up to 1, and they
  // follow the face's corner order 0, 1, 3, 2.
  ASSERT_EQ(samples.size(), 4u);
  // Outer parameter e = 0.25, inner d = 0.75.
  EXPECT_EQ(samples[1].stencil,
            (Stencil{{0, 0.25 * 0.75}, {1, 0.25 * 0.25}, {3, 0.75 * 0.25}, {2, 0.75 * 0.75}}));
  PolyMesh lone = quad;
  // This vertex belongs to no face, so it has no edge to measure and its limit is 0. The other
  // four get 0.25 of their shortest edge, which is 1.
  lone.positions.push_back({9, 9, 9});
  const SmoothingRoles roles = classify_relax_vertices(lone, nullptr);
  const std::vector<double> limits = step_limits(lone.positions, roles, 0.25);
  EXPECT_EQ(limits, (std::vector<double>{0.25, 0.25, 0.25, 0.25, 0.0}));
  const std::vector<QuadProbe> probes = quad_probes(quad);
  // The direction is not a unit vector: its length is twice the area of the unit quad, as the
  // cross product of the diagonals gives. The search radius is the length of a diagonal.
  EXPECT_EQ(probes[0].direction, (Vector3{0, 0, 2}));
  EXPECT_DOUBLE_EQ(probes[0].search_radius, std::sqrt(2.0));
}

}  // namespace
}  // namespace tessivar
