#include "src/preprocess/decimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <queue>
#include <vector>

#include "src/preprocess/isotropic.h"
#include "tests/support/dynamic_mesh_checks.h"
#include "tests/support/meshes.h"
#include "tests/support/surface_fixtures.h"

namespace tessivar {
namespace {

using testing::euler_characteristic;
using testing::largest_sampled_distance;
using testing::oriented_manifold;
using testing::prepare_surface;
using testing::PreparedSurface;
using Pairs = std::vector<VertexPair>;

bool same_mesh(const DynamicMesh& a, const DynamicMesh& b) {
  return a.live_triangles == b.live_triangles && a.triangles == b.triangles &&
         a.positions == b.positions && a.edges() == b.edges();
}

// Counts asked in any order, going down, back up and down again past earlier stops, give what
// one decimation straight to each count gives.
TEST(Decimation, EveryCountAsOneRunStraightToItGives) {
  const PreparedSurface s = prepare_surface("fandisk.obj", 40.0);
  Decimation decimation(s.mesh, s.hard_edges);
  const std::uint64_t n = s.mesh.triangle_count();
  for (const std::uint64_t count :
       {n / 4, n / 8, n / 3, n / 8, n / 8 + 1, n / 16, n / 8, 2 * n, n / 6, n / 16 + 1}) {
    DynamicMesh straight = DynamicMesh::from_tri_mesh(s.mesh, s.hard_edges);
    decimate_to_count(straight, count);
    EXPECT_TRUE(same_mesh(decimation.mesh_at(count), live_part(straight))) << count;
  }
}

// The hook before the collapses runs exactly when a count needs collapses the decimation has
// not made yet: not for counts the input or an earlier stop already meets, nor for a replay.
TEST(Decimation, CallsTheHookOnlyBeforeNewCollapses) {
  const TriMesh grid = testing::grid(6);  // 72 triangles
  Decimation decimation(grid, {});
  const struct {
    std::uint64_t count;
    int calls;
  } steps[] = {{100, 0}, {40, 1}, {40, 0}, {60, 0}, {20, 1}, {72, 0}};
  for (const auto& step : steps) {
    int calls = 0;
    const DynamicMesh mesh = decimation.mesh_at(step.count, [&] { ++calls; });
    EXPECT_EQ(calls, step.calls) << step.count;
    EXPECT_LE(mesh.live_triangles, step.count) << step.count;
  }
}

// The live part of a decimated mesh drops the removed slots and keeps the order of the rest:
// remeshing it, with hard lines and a size factor, gives the same mesh as remeshing the
// decimated mesh with its removed slots. Decimated to a third, most vertices stay; to a
// twentieth, few do, and their new numbers are found another way.
TEST(Decimation, LivePartRemeshesAsTheWholeMeshDoes) {
  const PreparedSurface s = prepare_surface("fandisk.obj", 40.0);
  for (const std::uint64_t divisor : {3u, 20u}) {
    DynamicMesh whole = DynamicMesh::from_tri_mesh(s.mesh, s.hard_edges);
    decimate_to_count(whole, s.mesh.triangle_count() / divisor);
    DynamicMesh live = live_part(whole);
    ASSERT_LT(live.vertex_count(), whole.vertex_count());
    EXPECT_EQ(live.live_triangles, live.triangles.size());

    const ProjectionTarget target{s.triangles, s.normals, &s.features};
    const SizeFactor factor = [&](const Vector3& p) { return p.x > 0.0 ? 0.6 : 1.0; };
    const double length = 0.02 * s.diagonal;
    for (DynamicMesh* mesh : {&whole, &live}) {
      isotropic_remesh(*mesh, target, 3, 32 * mesh->live_triangles, factor, length);
      flip_along_hard_edges(*mesh);
    }
    const CompactedMesh a = std::move(whole).to_tri_mesh();
    const CompactedMesh b = std::move(live).to_tri_mesh();
    EXPECT_GT(a.hard_edges.size(), 50u) << divisor;
    EXPECT_EQ(a.mesh.positions, b.mesh.positions) << divisor;
    EXPECT_EQ(a.mesh.triangles, b.mesh.triangles) << divisor;
    EXPECT_EQ(a.hard_edges, b.hard_edges) << divisor;
  }
}

TEST(DecimateToCount, ReducesFandiskKeepingHardLinesAndTheSurface) {
  const PreparedSurface s = prepare_surface("fandisk.obj", 40.0);
  DynamicMesh mesh = DynamicMesh::from_tri_mesh(s.mesh, s.hard_edges);
  std::vector<std::uint8_t> on_line(mesh.vertex_count());
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v)
    on_line[v] = mesh.has_hard_neighbour(v) ? 1 : 0;
  const std::vector<Vector3> before = mesh.positions;
  const std::uint64_t wanted = s.mesh.triangle_count() / 10;

  decimate_to_count(mesh, wanted);
  // A collapse removes two triangles on a closed mesh.
  EXPECT_LE(mesh.live_triangles, wanted);
  EXPECT_GE(mesh.live_triangles + 2, wanted);
  ASSERT_TRUE(oriented_manifold(mesh));
  EXPECT_EQ(euler_characteristic(mesh), 2);

  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) {
    if (mesh.vertex_triangles[v].empty()) continue;
    if (on_line[v]) {
      EXPECT_EQ(mesh.positions[v], before[v]) << v;
    }
  }
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v)
    if (mesh.corners[v]) {
      EXPECT_FALSE(mesh.vertex_triangles[v].empty()) << v;
    }
  for (const auto& [a, b] : mesh.edges())
    if (mesh.hard_edges.contains(a, b)) {
      const Vector3 middle = (mesh.positions[a] + mesh.positions[b]) * 0.5;
      EXPECT_LE(std::sqrt(s.features.closest_point(middle).squared_distance), 0.01 * s.diagonal);
    }

  const TriMesh result = std::move(mesh).to_tri_mesh().mesh;
  const double off = largest_sampled_distance(result, s.triangles, 4000, 3) / s.diagonal;
  const double uncovered =
      largest_sampled_distance(s.mesh, Bvh::from_mesh(result), 4000, 4) / s.diagonal;
  std::printf("fandisk decimated to %zu triangles: %.4f %% off the input, %.4f %% from it\n",
              result.triangle_count(), 100.0 * off, 100.0 * uncovered);
  EXPECT_LT(off, 0.005);
  EXPECT_LT(uncovered, 0.01);
}

TEST(DecimateToCount, StopsWhereNothingIsToDoOrAllowed) {
  // Already small enough: untouched.
  DynamicMesh grid = DynamicMesh::from_tri_mesh(testing::grid(3), {});
  const DynamicMesh copy = grid;
  decimate_to_count(grid, grid.live_triangles);
  EXPECT_EQ(grid.positions, copy.positions);
  EXPECT_EQ(grid.triangles, copy.triangles);

  // Every collapse of a tetrahedron is refused: the queue runs dry above the count.
  DynamicMesh tetrahedron = DynamicMesh::from_tri_mesh(testing::tetrahedron(), {});
  decimate_to_count(tetrahedron, 1);
  EXPECT_EQ(tetrahedron.live_triangles, 4u);

  // A flat patch goes down to its count with its outline kept.
  DynamicMesh flat = DynamicMesh::from_tri_mesh(testing::grid(6), {});
  decimate_to_count(flat, 20);
  EXPECT_LE(flat.live_triangles, 20u);
  EXPECT_TRUE(oriented_manifold(flat));
  for (const Vector3& p : flat.positions) EXPECT_EQ(p.z, 0.0);
}

TEST(DecimateToCount, EqualCostsGoBySmallerRemovedThenKeptVertex) {
  // On a flat grid every collapse costs 0: the first is vertex 0 into 1 (of 0–1, 0–7, 0–8),
  // placed at vertex 0's position, the first of the candidate points.
  DynamicMesh flat = DynamicMesh::from_tri_mesh(testing::grid(6), {});
  decimate_to_count(flat, flat.live_triangles - 1);
  EXPECT_EQ(flat.live_triangles, 71u);
  EXPECT_TRUE(flat.vertex_triangles[0].empty());
  EXPECT_EQ(flat.positions[1], (Vector3{0, 0, 0}));
}

// Decimation as its rule is written: every entry in one plain heap, each stale one skipped when
// it comes out, the position taken from the entry.
void decimate_plainly(DynamicMesh& mesh, std::uint64_t count) {
  std::vector<Quadric> quadrics(mesh.vertex_count());
  for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
    if (mesh.is_removed(t)) continue;
    const Triangle tri = mesh.triangles[t];
    const Vector3 area_vector = mesh.area_vector(tri[0], tri[1], tri[2]);
    const double area = norm(area_vector);
    if (!(std::isfinite(1.0 / area) && 1.0 / area > 0.0)) continue;
    const Vector3 normal{area_vector.x / area, area_vector.y / area, area_vector.z / area};
    const Quadric face = Quadric::plane(normal, mesh.positions[tri[0]], area);
    for (const std::uint32_t x : tri) quadrics[x] += face;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t from = tri[k], to = tri[(k + 1) % 3];
      if (!mesh.hard_edges.contains(from, to)) continue;
      const Vector3 m = normalized(cross(mesh.positions[to] - mesh.positions[from], normal));
      if (m == Vector3{}) continue;
      const Quadric edge = Quadric::plane(m, mesh.positions[from], 1000.0 * area);
      quadrics[from] += edge;
      quadrics[to] += edge;
    }
  }
  std::vector<std::uint32_t> versions(mesh.vertex_count(), 0);
  const auto after = [](const CollapseCandidate& x, const CollapseCandidate& y) {
    const std::int64_t kx = total_order_key(x.cost), ky = total_order_key(y.cost);
    if (kx != ky) return kx > ky;
    return x.removed != y.removed ? x.removed > y.removed : x.kept > y.kept;
  };
  std::priority_queue<CollapseCandidate, std::vector<CollapseCandidate>, decltype(after)> queue(
      after);
  for (const auto& [a, b] : mesh.edges())
    if (const auto entry = collapse_candidate(mesh, quadrics, versions, a, b)) queue.push(*entry);
  while (mesh.live_triangles > count && !queue.empty()) {
    const CollapseCandidate top = queue.top();
    queue.pop();
    if (versions[top.removed] != top.removed_version || versions[top.kept] != top.kept_version ||
        !mesh.has_edge(top.removed, top.kept) ||
        !mesh.can_collapse(top.removed, top.kept, top.position, false))
      continue;
    mesh.collapse(top.removed, top.kept, top.position);
    quadrics[top.kept] += quadrics[top.removed];
    ++versions[top.kept];
    for (const std::uint32_t x : mesh.neighbours(top.kept))
      if (const auto entry = collapse_candidate(mesh, quadrics, versions, top.kept, x))
        queue.push(*entry);
  }
}

// The library's queue (a sorted first run, a heap, a pile above a bound, later entries waiting
// uncosted) makes the collapses of one plain heap, in the same order: on hard lines, on a flat
// patch where every cost ties at zero, on a sphere cut finely, and on spheres so large that
// costs are made at once, from the start or from the first collapse that leaves the range.
TEST(DecimateToCount, MakesTheCollapsesOfOnePlainHeap) {
  const PreparedSurface fandisk = prepare_surface("fandisk.obj", 40.0);
  // A hard line across a flat grid, row 20 of 41 vertices: the collapses next to it wait in
  // the buckets of the vertices off the line, whatever vertex's edges made them.
  std::vector<VertexPair> row;
  for (std::uint32_t i = 0; i < 40; ++i) row.push_back({20 * 41 + i, 20 * 41 + i + 1});
  struct Case {
    const char* name;
    TriMesh mesh;
    std::vector<VertexPair> hard;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"fandisk", fandisk.mesh, fandisk.hard_edges, fandisk.mesh.triangle_count() / 12},
      {"flat grid", testing::grid(40), {}, 200},
      {"flat grid with a hard line", testing::grid(40), row, 300},
      {"sphere", testing::uv_sphere(1.0, 60, 80), {}, 600},
      {"sphere beyond 1e30", testing::uv_sphere(std::ldexp(1.0, 100), 60, 80), {}, 600},
      {"sphere at 1e30", testing::uv_sphere(0.9999e30, 60, 80), {}, 600},
  };
  for (const Case& c : cases) {
    DynamicMesh library = DynamicMesh::from_tri_mesh(c.mesh, c.hard);
    DynamicMesh plain = library;
    decimate_to_count(library, c.count);
    decimate_plainly(plain, c.count);
    EXPECT_LE(library.live_triangles, c.count + 2) << c.name;
    EXPECT_TRUE(same_mesh(library, plain)) << c.name;
  }
}

TEST(Quadric, MeasuresWeightedSquaredDistanceToPlanes) {
  const Quadric q = Quadric::plane({0, 0, 1}, {5, 7, 2}, 3.0);
  EXPECT_DOUBLE_EQ(q.error({1, 1, 2}), 0.0);
  EXPECT_DOUBLE_EQ(q.error({-4, 0, 4}), 12.0);
  const Quadric two = q + Quadric::plane({1, 0, 0}, {1, 0, 0}, 1.0);
  EXPECT_DOUBLE_EQ(two.error({3, 0, 3}), 3.0 + 4.0);

  // Strictly better points only: ties keep the first.
  const std::vector<Vector3> further = {{9, 9, 2}, {0, 0, 1}, {0, 0, 3}};
  EXPECT_EQ(best_collapse_point({1, 1, 2}, further, q), (Vector3{1, 1, 2}));
  EXPECT_EQ(best_collapse_point({1, 1, 5}, further, q), (Vector3{9, 9, 2}));
}

TEST(CollapseCandidate, KeepsHardLinesAndPicksThePointOfLeastError) {
  // A 4 × 4 grid (vertices 5 × 5, vertex (i, j) is 5j + i), with quadrics of its own planes.
  const TriMesh input = testing::grid(4);
  const std::vector<std::uint32_t> versions(input.vertex_count(), 0);
  std::vector<Quadric> flat(input.vertex_count());
  for (const Triangle& t : input.triangles)
    for (const std::uint32_t x : t) flat[x] += Quadric::plane({0, 0, 1}, {0, 0, 0}, 0.5);

  struct Case {
    const char* name;
    Pairs hard;
    std::uint32_t b, c;
    bool found;
    std::uint32_t removed, kept;
  };
  // Hard line 10–11–12–13–14 along y = 2 (10 and 14 end it) and a second line 6–7 above it.
  const Pairs line = {{10, 11}, {11, 12}, {12, 13}, {13, 14}, {6, 7}};
  const std::vector<Case> cases = {
      {"no hard edges: b into c", {}, 11, 12, true, 11, 12},
      {"only c on a line stays", line, 16, 11, true, 16, 11},
      {"only b on a line stays", line, 11, 16, true, 16, 11},
      {"along the line, b not a corner", line, 12, 11, true, 12, 11},
      {"along the line, b a corner", line, 10, 11, true, 11, 10},
      {"two lines, no hard edge between", line, 6, 11, false, 0, 0},
  };
  for (const Case& c : cases) {
    const DynamicMesh mesh = DynamicMesh::from_tri_mesh(input, c.hard);
    const auto candidate = collapse_candidate(mesh, flat, versions, c.b, c.c);
    ASSERT_EQ(candidate.has_value(), c.found) << c.name;
    if (!candidate) continue;
    EXPECT_EQ(candidate->removed, c.removed) << c.name;
    EXPECT_EQ(candidate->kept, c.kept) << c.name;
    // A flat patch has a singular quadric: the first of the ends and the middle, cost 0.
    const std::uint32_t at = c.hard.empty() ? c.b : c.kept;
    EXPECT_EQ(candidate->position, mesh.positions[at]) << c.name;
    EXPECT_EQ(candidate->cost, 0.0) << c.name;
  }
}

TEST(CollapseCandidate, UsesTheQuadricMinimumOnlyNearTheEdge) {
  // Three planes meeting at m: the minimum is m when it lies within one edge length of the
  // middle of b–c, else the best of b, c and the middle.
  const TriMesh input{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  const DynamicMesh mesh = DynamicMesh::from_tri_mesh(input, {});
  const std::vector<std::uint32_t> versions = {4, 5, 6};
  struct Case {
    Vector3 m;
    Vector3 expected;
  };
  for (const Case& c : {Case{{0.5, 0.2, 0.1}, {0.5, 0.2, 0.1}}, Case{{0.5, 3, 0}, {0.5, 0, 0}}}) {
    std::vector<Quadric> quadrics(3);
    for (const Vector3& n : {Vector3{1, 0, 0}, Vector3{0, 1, 0}, Vector3{0, 0, 1}})
      quadrics[0] += Quadric::plane(n, c.m, 1.0);
    const auto candidate = collapse_candidate(mesh, quadrics, versions, 0, 1);
    ASSERT_TRUE(candidate.has_value());
    EXPECT_NEAR(candidate->position.x, c.expected.x, 1e-12);
    EXPECT_NEAR(candidate->position.y, c.expected.y, 1e-12);
    EXPECT_NEAR(candidate->position.z, c.expected.z, 1e-12);
    EXPECT_GE(candidate->cost, 0.0);
    EXPECT_EQ(candidate->removed_version, 4u);
    EXPECT_EQ(candidate->kept_version, 5u);
  }
}

}  // namespace
}  // namespace tessivar
