#include "src/preprocess/isotropic.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "tests/support/cad_meshes.h"
#include "tests/support/dynamic_mesh_checks.h"
#include "tests/support/meshes.h"
#include "tests/support/surface_fixtures.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

using testing::euler_characteristic;
using testing::largest_sampled_distance;
using testing::oriented_manifold;
using testing::prepare_surface;
using testing::PreparedSurface;
using Pairs = std::vector<VertexPair>;

double mean_edge_length(const DynamicMesh& mesh) {
  double sum = 0.0;
  const std::vector<VertexPair> edges = mesh.edges();
  for (const auto& [a, b] : edges) sum += distance(mesh.positions[a], mesh.positions[b]);
  return sum / static_cast<double>(edges.size());
}

struct Remeshed {
  DynamicMesh mesh;
  std::vector<std::uint8_t> corners_before;
  std::vector<Vector3> positions_before;
  double length = 0.0;
};

Remeshed remesh_surface(const PreparedSurface& s, int iterations, const SizeFactor& factor) {
  Remeshed r;
  r.mesh = DynamicMesh::from_tri_mesh(s.mesh, s.hard_edges);
  r.corners_before = r.mesh.corners;
  r.positions_before = r.mesh.positions;
  r.length = mean_edge_length(r.mesh);
  const ProjectionTarget target{s.triangles, s.normals, &s.features};
  isotropic_remesh(r.mesh, target, iterations, 32 * r.mesh.live_triangles, factor, r.length);
  return r;
}

TEST(IsotropicRemesh, EvensOutFandiskKeepingHardLinesAndTheSurface) {
  const PreparedSurface s = prepare_surface("fandisk.obj", 40.0);
  ASSERT_GT(s.hard_edges.size(), 100u);
  Remeshed r = remesh_surface(s, 6, {});
  DynamicMesh& mesh = r.mesh;
  ASSERT_TRUE(oriented_manifold(mesh));
  EXPECT_EQ(euler_characteristic(mesh), 2);

  // Edge lengths: most within 0.8 … 1.25 of the target.
  std::size_t even = 0;
  const std::vector<VertexPair> edges = mesh.edges();
  for (const auto& [a, b] : edges) {
    const double ratio = distance(mesh.positions[a], mesh.positions[b]) / r.length;
    even += (ratio >= 0.8 && ratio <= 1.25) ? 1 : 0;
  }
  const double share = static_cast<double>(even) / static_cast<double>(edges.size());
  std::printf("fandisk: %zu -> %llu triangles, %.1f %% of edges within 0.8-1.25 of the target\n",
              s.mesh.triangle_count(), static_cast<unsigned long long>(mesh.live_triangles),
              100.0 * share);
  RecordProperty("even_edge_share", std::to_string(share));
  EXPECT_GT(share, 0.8);

  // Corners keep their place and stay in the mesh.
  for (std::uint32_t v = 0; v < r.corners_before.size(); ++v)
    if (r.corners_before[v]) {
      EXPECT_FALSE(mesh.vertex_triangles[v].empty()) << v;
      EXPECT_EQ(mesh.positions[v], r.positions_before[v]) << v;
    }

  // Every hard edge still lies on the input's hard lines: its ends on them, its middle close.
  const double tolerance = 1e-9 * s.diagonal;
  std::size_t hard_left = 0;
  for (const auto& [a, b] : edges) {
    if (!mesh.hard_edges.contains(a, b)) continue;
    ++hard_left;
    const Vector3& pa = mesh.positions[a];
    const Vector3& pb = mesh.positions[b];
    EXPECT_LE(std::sqrt(s.features.closest_point(pa).squared_distance), tolerance) << a;
    EXPECT_LE(std::sqrt(s.features.closest_point(pb).squared_distance), tolerance) << b;
    EXPECT_LE(std::sqrt(s.features.closest_point((pa + pb) * 0.5).squared_distance),
              0.002 * s.diagonal);
  }
  EXPECT_GT(hard_left, s.hard_edges.size() / 3);

  // The surface stays on the input and covers it.
  const TriMesh result = std::move(mesh).to_tri_mesh().mesh;
  const double off = largest_sampled_distance(result, s.triangles, 4000, 7) / s.diagonal;
  const double uncovered =
      largest_sampled_distance(s.mesh, Bvh::from_mesh(result), 4000, 8) / s.diagonal;
  std::printf("fandisk: largest distance to the input %.4f %%, from it %.4f %% of the diagonal\n",
              100.0 * off, 100.0 * uncovered);
  EXPECT_LT(off, 0.002);
  EXPECT_LT(uncovered, 0.005);
}

// A mesh to remesh at a length, as the cases of a table.
struct LengthCase {
  const char* name;
  TriMesh mesh;
  double length;
  double off = 0.1;  // of the length: how far the result may lie off the input
};

// The mesh remeshed in six iterations at length, with the budget of 32 times the larger of its
// triangle count and the count of equilateral triangles of that side covering its area.
DynamicMesh remeshed_at(const PreparedSurface& s, double length) {
  DynamicMesh mesh = DynamicMesh::from_tri_mesh(s.mesh, s.hard_edges);
  const double wanted = surface_area(s.mesh) / (std::sqrt(3.0) / 4.0 * length * length);
  const auto budget =
      static_cast<std::uint64_t>(32.0 * std::max(wanted, static_cast<double>(mesh.live_triangles)));
  isotropic_remesh(mesh, {s.triangles, s.normals, &s.features}, 6, budget, {}, length);
  return mesh;
}

// Facets far narrower than the target length and far longer: the split pass alone would fill
// the budget with slivers no collapse can take away. The result keeps to the surface's size
// and shape instead.
TEST(IsotropicRemesh, SliverMeshesComeOutInProportionToTheirArea) {
  const std::vector<LengthCase> cases = {
      {"square of 500 strips", testing::strip_square(500), 0.03},
      {"tower of 300 facets", testing::faceted_tower(0, 0, 1, 10, 300), 0.3},
      // Split in passes, its facets came out as 70000 triangles, near half of them thin after
      // the remeshing; their short sides lie on the hard rims and cannot be collapsed. Chords
      // of a round section 3.3 lengths across lie farther off it than those of the tower.
      {"rod of 16 facets narrower than the target", testing::tube(0.01, 1, 16, 1, true), 0.006,
       0.15},
      // The apex of each cap has 17 triangles round it: the long sides it faces must be split
      // as the others are, not left to the passes that cut them into rows.
      {"the same rod, caps fanned from the rim", testing::rim_fanned_can(0.01, 1, 16), 0.006,
       0.15},
  };
  for (const LengthCase& c : cases) {
    const PreparedSurface s = testing::prepare_mesh(c.mesh, 40.0);
    DynamicMesh mesh = remeshed_at(s, c.length);
    const double wanted = surface_area(s.mesh) / (std::sqrt(3.0) / 4.0 * c.length * c.length);
    ASSERT_TRUE(oriented_manifold(mesh)) << c.name;
    EXPECT_LT(static_cast<double>(mesh.live_triangles), 2.0 * wanted) << c.name;
    EXPECT_GT(static_cast<double>(mesh.live_triangles), 0.5 * wanted) << c.name;

    std::size_t thin = 0;
    for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
      if (mesh.is_removed(t)) continue;
      const Triangle& tri = mesh.triangles[t];
      thin += mesh.min_angle(tri[0], tri[1], tri[2]) < 0.25 ? 1 : 0;  // about 14 degrees
    }
    EXPECT_LT(static_cast<double>(thin), 0.05 * static_cast<double>(mesh.live_triangles))
        << c.name;

    // On the input, and all of it covered: no facet folded across the inside.
    const TriMesh result = std::move(mesh).to_tri_mesh().mesh;
    EXPECT_LT(largest_sampled_distance(result, s.triangles, 2000, 7), c.off * c.length) << c.name;
    EXPECT_LT(largest_sampled_distance(s.mesh, Bvh::from_mesh(result), 2000, 8), 0.2 * c.length)
        << c.name;
  }
}

double enclosed_volume(const TriMesh& mesh) {
  double six_times = 0.0;
  for (const auto& [a, b, c] : mesh.triangles)
    six_times += dot(mesh.positions[a], cross(mesh.positions[b], mesh.positions[c]));
  return six_times / 6.0;
}

// Closed parts thinner than the target length, of facets far narrower than it: collapses that
// each bend the walls a little must not, one after another, lay them across the inside.
TEST(IsotropicRemesh, PartsThinnerThanTheLengthKeepTheirSection) {
  const std::vector<LengthCase> cases = {
      {"can r0.2 x 50 of 100 facets, caps fanned from the rim",
       testing::rim_fanned_can(0.2, 50, 100), 0.27},
      {"can r0.2 x 50 of 100 facets, caps fanned from the centre",
       testing::tube(0.2, 50, 100, 1, true), 0.27},
      {"rod r0.01 x 10 of 16 facets", testing::tube(0.01, 10, 16, 1, true), 0.029},
  };
  for (const LengthCase& c : cases) {
    const PreparedSurface s = testing::prepare_mesh(c.mesh, 180.0);
    DynamicMesh mesh = remeshed_at(s, c.length);
    ASSERT_TRUE(oriented_manifold(mesh)) << c.name;
    const TriMesh result = std::move(mesh).to_tri_mesh().mesh;
    EXPECT_GT(surface_area(result) / surface_area(s.mesh), 0.9) << c.name;
    const double kept = enclosed_volume(result) / enclosed_volume(s.mesh);
    EXPECT_GT(kept, 0.8) << c.name;
    EXPECT_LT(kept, 1.2) << c.name;
  }
}

TEST(IsotropicRemesh, ResultDoesNotDependOnTheThreadCount) {
  const PreparedSurface s = prepare_surface("fandisk.obj", 40.0);
  double low = s.mesh.positions[0].x;
  for (const Vector3& p : s.mesh.positions) low = std::min(low, p.x);
  // Sizes that vary over the model exercise the parallel targets and the weighted centroid.
  const SizeFactor factor = [&](const Vector3& p) { return 0.7 + 0.2 * (p.x - low); };
  auto run = [&](int threads) {
    tbb::task_arena arena(threads);
    CompactedMesh out;
    arena.execute([&] { out = std::move(remesh_surface(s, 2, factor).mesh).to_tri_mesh(); });
    return out;
  };
  const CompactedMesh one = run(1);
  const CompactedMesh four = run(4);
  EXPECT_EQ(one.mesh.positions, four.mesh.positions);
  EXPECT_EQ(one.mesh.triangles, four.mesh.triangles);
  EXPECT_EQ(one.hard_edges, four.hard_edges);
}

TEST(IsotropicRemesh, ZeroIterationsChangeNothing) {
  const TriMesh input = testing::grid(3);
  const Bvh bvh = Bvh::from_mesh(input);
  const std::vector<Vector3> normals(input.triangle_count(), Vector3{0, 0, 1});
  DynamicMesh mesh = DynamicMesh::from_tri_mesh(input, {});
  isotropic_remesh(mesh, {bvh, normals}, 0, 1000, {}, 0.1);
  EXPECT_EQ(mesh.positions, input.positions);
  EXPECT_EQ(mesh.triangles, input.triangles);
}

TEST(SplitLongEdges, SplitsOnlyStrictlyLongEdges) {
  // One triangle whose first side is the only candidate.
  struct Case {
    double side;
    std::uint64_t triangles;
  };
  for (const Case c : {Case{4.0 / 3.0, 1}, Case{std::nextafter(4.0 / 3.0, 2.0), 2}}) {
    const TriMesh input{{{0, 0, 0}, {c.side, 0, 0}, {2.0 / 3.0, 0.3, 0}}, {{0, 1, 2}}};
    DynamicMesh mesh = DynamicMesh::from_tri_mesh(input, {});
    std::vector<double> targets(3, 1.0);
    split_long_edges(mesh, targets, 100);
    EXPECT_EQ(mesh.live_triangles, c.triangles) << c.side;
    EXPECT_EQ(targets.size(), mesh.vertex_count());
  }
}

TEST(SplitLongEdges, StopsAtTheBudgetInTheMiddleOfAPass) {
  DynamicMesh mesh = DynamicMesh::from_tri_mesh(testing::grid(4), {});
  std::vector<double> targets(mesh.vertex_count(), 0.5);
  split_long_edges(mesh, targets, 40);
  // A split adds one or two triangles; every edge was long, so the pass had far more to do.
  EXPECT_GE(mesh.live_triangles, 40u);
  EXPECT_LE(mesh.live_triangles, 41u);
  EXPECT_TRUE(oriented_manifold(mesh));
}

// A split joins the corner facing its edge to the new vertex. Round a zig-zag crown, whose
// centre's spokes are short and whose rim edges are long, each rim split widens the centre's
// fan: up to 256 triangles and no further (on a line of triangles without area along a CAD
// blade's sharp edge, such splits went on to a fan of tens of thousands, walked by every edit
// round it after).
TEST(SplitLongEdges, WidensNoFanPastTheWidest) {
  for (const auto& [sectors, widened] : {std::pair{100u, 200u}, std::pair{200u, 256u}}) {
    TriMesh crown;
    crown.positions.push_back({0, 0, 0});
    for (std::uint32_t s = 0; s < sectors; ++s) {
      const double phi = 2 * std::numbers::pi * s / sectors;
      crown.positions.push_back({std::cos(phi), std::sin(phi), s % 2 == 0 ? 1.0 : -1.0});
      crown.triangles.push_back({0, 1 + s, 1 + (s + 1) % sectors});
    }
    DynamicMesh mesh = DynamicMesh::from_tri_mesh(crown, {});
    // Spokes of 1.41 and rim edges of 2 against a split limit of 1.6.
    std::vector<double> targets(mesh.vertex_count(), 1.2);
    split_long_edges(mesh, targets, 1000000);
    EXPECT_EQ(mesh.vertex_triangles[0].size(), widened) << sectors;
    EXPECT_TRUE(oriented_manifold(mesh)) << sectors;
  }
}

TEST(RefineToLength, MakesEveryEdgeShortEnough) {
  DynamicMesh mesh = DynamicMesh::from_tri_mesh(testing::grid(2), Pairs{{0, 1}, {1, 2}});
  refine_to_length(mesh, 100000, 0.3);
  for (const auto& [a, b] : mesh.edges())
    EXPECT_LE(distance(mesh.positions[a], mesh.positions[b]), 0.4);
  EXPECT_TRUE(oriented_manifold(mesh));
  // The hard border edges are carried into their pieces.
  for (const auto& [a, b] : mesh.edges())
    if (mesh.positions[a].y == 0.0 && mesh.positions[b].y == 0.0) {
      EXPECT_TRUE(mesh.hard_edges.contains(a, b));
    }
}

TEST(RelaxedPosition, FollowsTheVertexKind) {
  // A 3 × 3 grid with the hard line 3–4–5 across it; 3 and 5 end the line (corners).
  TriMesh input = testing::grid(2);
  const Bvh bvh = Bvh::from_mesh(input);
  const std::vector<Vector3> normals(input.triangle_count(), Vector3{0, 0, 1});
  const Bvh line = Bvh::build({{Vector3{0, 1, 0}, Vector3{2, 1, 0}, Vector3{2, 1, 0}}});
  const ProjectionTarget with_line{bvh, normals, &line};
  const ProjectionTarget without_line{bvh, normals};

  DynamicMesh hard = DynamicMesh::from_tri_mesh(input, Pairs{{3, 4}, {4, 5}});
  hard.positions[4] = {1.2, 1.1, 0};
  EXPECT_EQ(relaxed_position(hard, with_line, {}, 1.0, 3), std::nullopt);  // a corner
  EXPECT_EQ(relaxed_position(hard, with_line, {}, 1.0, 4), (Vector3{1.1, 1, 0}));
  EXPECT_EQ(relaxed_position(hard, without_line, {}, 1.0, 4), (Vector3{1.2, 1.1, 0}));
  // Vertex 1 touches the line only through plain edges: it relaxes in the plane.
  ASSERT_TRUE(relaxed_position(hard, with_line, {}, 1.0, 1).has_value());

  DynamicMesh plain = DynamicMesh::from_tri_mesh(input, {});
  plain.positions[4] = {1.3, 0.8, 0.2};
  Vector3 mean;
  for (const std::uint32_t n : plain.neighbours(4)) mean += plain.positions[n];
  mean = mean * (1.0 / static_cast<double>(plain.neighbours(4).size()));
  const std::optional<Vector3> moved = relaxed_position(plain, without_line, {}, 1.0, 4);
  ASSERT_TRUE(moved.has_value());
  EXPECT_NEAR(moved->x, mean.x, 1e-12);
  EXPECT_NEAR(moved->y, mean.y, 1e-12);
  EXPECT_EQ(moved->z, 0.0);  // back on the input plane

  // Weighted by 1 / target: the neighbours with small targets pull harder.
  std::vector<double> targets(plain.vertex_count(), 1.0);
  for (const std::uint32_t n : plain.neighbours(4))
    if (plain.positions[n].x == 2.0) targets[n] = 0.25;
  const std::optional<Vector3> weighted = relaxed_position(plain, without_line, targets, 1.0, 4);
  ASSERT_TRUE(weighted.has_value());
  EXPECT_GT(weighted->x, moved->x);

  plain.collapse(4, 0, plain.positions[0]);
  EXPECT_EQ(relaxed_position(plain, without_line, {}, 1.0, 4), std::nullopt);  // removed
}

TEST(RepairCap, SplitsAndCollapsesUnlessTheCornerIsOnAHardLine) {
  // The cap (L, K, J) on a border edge L–K, with J nearly on it, and two triangles above J.
  const TriMesh input{{{0, 0, 0}, {2, 0, 0}, {1, 0.05, 0}, {1, 1, 0}},
                      {{0, 1, 2}, {0, 2, 3}, {2, 1, 3}}};
  struct Case {
    Pairs hard;
    bool repaired;
    std::uint64_t triangles;
  };
  for (const Case& c : {Case{{}, true, 2}, Case{{{2, 3}}, false, 3}}) {
    DynamicMesh mesh = DynamicMesh::from_tri_mesh(input, c.hard);
    EXPECT_EQ(repair_cap(mesh, 0, 1, 2), c.repaired);
    EXPECT_EQ(mesh.live_triangles, c.triangles);
    ASSERT_TRUE(oriented_manifold(mesh));
    const TriMesh out = std::move(mesh).to_tri_mesh().mesh;
    for (std::uint32_t t = 0; t < out.triangle_count(); ++t) EXPECT_GT(out.area_vector(t).z, 0);
  }
}

}  // namespace
}  // namespace tessivar
