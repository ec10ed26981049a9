#include "src/tmesh/construction.h"

#include <gtest/gtest.h>

#include <cmath>

#include "src/mesh/topology.h"
#include "tests/support/meshes.h"
#include "tests/support/tmesh_layouts.h"

namespace tessivar {
namespace {

WorkSurface surface_of(TriMesh mesh, std::vector<VertexPair> hard_edges = {}) {
  WorkSurface surface;
  surface.mesh = std::move(mesh);
  surface.hard_edges = std::move(hard_edges);
  return surface;
}

CrossField regular_field(const TriMesh& mesh) {
  CrossField field;
  field.indices.assign(mesh.vertex_count(), 0);
  return field;
}

TMesh build(const WorkSurface& surface, const SeamlessMap& map, double budget = 100.0) {
  const TMesh tmesh = build_tmesh(surface, regular_field(surface.mesh), map, budget);
  expect_tmesh_invariants(tmesh);
  return tmesh;
}

TEST(TMeshConstruction, AFlatSquareIsOneRectangle) {
  const WorkSurface surface = surface_of(testing::grid(3));
  const TMesh tmesh = build(surface, flat_map(surface.mesh));
  EXPECT_EQ(tmesh.node_count, 4u);
  EXPECT_EQ(tmesh.arc_count, 4u);
  // The loop round the outside of the border is no patch.
  EXPECT_EQ(tmesh.patch_count, 1u);
  EXPECT_EQ(tmesh.rectangle_count, 1u);
  EXPECT_EQ(tmesh.patches[0].sides, (std::array<double, 4>{3, 3, 3, 3}));
  for (const TMeshArc& arc : tmesh.arcs) {
    EXPECT_EQ(arc.patches[1], kNoIndex);
    EXPECT_EQ(arc.border, 1);
  }
  EXPECT_EQ(tmesh.surface_euler, 1);
  EXPECT_EQ(tmesh.layout_euler, 1);
  EXPECT_EQ(tmesh.uncut_triangles, 0u);
  EXPECT_DOUBLE_EQ(tmesh.area_excess, 0.0);
  EXPECT_DOUBLE_EQ(tmesh.longest_trace, 3.0);
  EXPECT_TRUE(layout_is_sound(tmesh));
}

TEST(TMeshConstruction, HardEdgesCutUnlessTheMapLetThemGo) {
  // A hard line across the middle of a 4 × 4 grid at y = 2.
  const TriMesh mesh = testing::grid(4);
  std::vector<VertexPair> line;
  for (std::uint32_t i = 0; i < 4; ++i) line.push_back({10 + i, 11 + i});
  const WorkSurface plain = surface_of(mesh);
  const WorkSurface hard = surface_of(mesh, line);
  SeamlessMap map = flat_map(mesh);

  const TMesh cut = build(hard, map);
  EXPECT_EQ(cut.patch_count, 2u);
  EXPECT_EQ(cut.rectangle_count, 2u);
  EXPECT_TRUE(layout_is_sound(cut));

  map.lines_let_go = line;
  EXPECT_EQ(build(hard, map), build(plain, flat_map(mesh)));
}

TEST(TMeshConstruction, AClosedSurfaceWithoutSeedsGetsOneAndIsFullyCut) {
  // A closed surface without singularities: the flood finds nothing, one seed is made.
  const WorkSurface surface = surface_of(testing::cube());
  const TMesh tmesh = build(surface, flat_map(surface.mesh), 5.0);
  ASSERT_GE(tmesh.nodes.size(), 1u);
  EXPECT_EQ(tmesh.nodes[0].at, surface.mesh.positions[surface.mesh.triangles[0][0]]);
  EXPECT_EQ(tmesh.nodes[0].kind, NodeKind::Junction);
  EXPECT_EQ(tmesh.uncut_triangles, 0u);
  EXPECT_EQ(tmesh.surface_euler, 2);
}

TEST(TMeshConstruction, TheFloodReachesPartsWithAFlaggedVertex) {
  // Two separate triangles; only the second has a flagged vertex.
  const TriMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
                     {{0, 1, 2}, {3, 4, 5}}};
  const Topology topology = Topology::build(mesh);
  const std::vector<std::uint8_t> flags{0, 0, 0, 0, 1, 0};
  EXPECT_EQ(flood_patch_regions(topology.opposite, mesh.triangles, flags),
            (std::vector<std::uint8_t>{0, 1}));
}

TEST(TMeshConstruction, BadMapsGiveUnsoundLayouts) {
  const WorkSurface surface = surface_of(testing::grid(4));
  SeamlessMap nan_map = flat_map(surface.mesh);
  nan_map.uv[7] = {std::nan(""), std::nan("")};
  EXPECT_FALSE(layout_is_sound(build(surface, nan_map)));

  SeamlessMap folded = flat_map(surface.mesh);
  for (std::uint32_t c = 0; c < folded.uv.size(); ++c)
    if (surface.mesh.corner_vertex(c) == 12) folded.uv[c] = {3.5, 3.5};  // over its neighbours
  const TMesh tmesh = build(surface, folded);
  EXPECT_GT(tmesh.folded_triangles, 0u);
}

// A strip of separate triangles with given normals, crossed by one trace.
struct FoldStrip {
  TriMesh mesh;
  std::vector<TraceSegment> segments;

  std::uint32_t triangle(const Vector3& normal) {
    // A triangle whose area vector points along the given axis-aligned unit normal.
    const Vector3 a{0, 0, 0};
    Vector3 b{1, 0, 0}, c{0, 1, 0};
    if (normal.x != 0) b = {0, 1, 0}, c = {0, 0, 1};
    if (normal.y != 0) b = {0, 0, 1}, c = {1, 0, 0};
    const auto base = static_cast<std::uint32_t>(mesh.positions.size());
    mesh.positions.insert(mesh.positions.end(), {a, b, c});
    mesh.triangles.push_back({base, base + 1, base + 2});
    return static_cast<std::uint32_t>(mesh.triangles.size() - 1);
  }
  void run(std::uint32_t t, double from, double length, int pieces) {
    for (int k = 0; k < pieces; ++k)
      segments.push_back({{0, 0}, length / pieces, from + k * length / pieces, t, 0});
  }
};

TEST(TMeshConstruction, FoldCrossingsMergeWithinAQuarter) {
  for (const auto& [gap, folds] : {std::pair{0.25, 1u}, std::pair{0.26, 2u}}) {
    FoldStrip strip;
    const std::uint32_t flat = strip.triangle({0, 0, 1});
    const std::uint32_t wall = strip.triangle({1, 0, 0});
    const std::uint32_t side = strip.triangle({0, 1, 0});
    strip.run(flat, 0.0, 0.5, 4);
    strip.run(wall, 0.5, gap, 1);
    strip.run(side, 0.5 + gap, 0.5, 4);
    const std::vector<Fold> found = trace_folds(strip.mesh, strip.segments);
    ASSERT_EQ(found.size(), folds) << gap;
    EXPECT_NEAR(found[0].angle, 90.0, 1e-9);
    if (folds == 1) {
      EXPECT_NEAR(found[0].position, 0.5 + gap / 2, 1e-12);
    }
  }
  // Two segments on one side within half a unit are too few.
  FoldStrip strip;
  const std::uint32_t flat = strip.triangle({0, 0, 1});
  const std::uint32_t wall = strip.triangle({1, 0, 0});
  strip.run(flat, 0.0, 0.5, 2);
  strip.run(wall, 0.5, 0.5, 4);
  EXPECT_TRUE(trace_folds(strip.mesh, strip.segments).empty());
}

}  // namespace
// A small rectangle whose opposite sides round apart (a piece far from the origin) still covers
// its map; a missing tenth of the map does not, nor does a map area that is not a number.
TEST(TMeshConstruction, RectanglesCoverTheMapWithinWhatTheirSidesExplain) {
  const auto measured = [](std::array<double, 4> sides, double map_area) {
    TMesh tmesh;
    TMeshPatch& patch = tmesh.patches.emplace_back();
    patch.shape = PatchShape::Rectangle;
    patch.sides = sides;
    measure_tmesh(tmesh, map_area);
    return tmesh;
  };
  EXPECT_TRUE(area_within(measured({1.0, 1.0, 1.0, 1.0}, 1.0)));
  const TMesh rounded = measured({1.0, 1.0, 1.0 + 2e-5, 1.0}, 1.0);
  EXPECT_GT(std::abs(rounded.area_excess), 1e-6);
  EXPECT_TRUE(area_within(rounded));
  EXPECT_FALSE(area_within(measured({1.0, 1.0, 1.0 + 2e-5, 1.0}, 1.1)));
  EXPECT_FALSE(area_within(measured({1.0, 1.0, 1.0, 1.0}, std::nan(""))));
}

}  // namespace tessivar
