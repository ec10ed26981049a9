/*
 * Builds small T-meshes and flat maps, and checks how the parts of a T-mesh refer to each other.
 * Half-arc 2a leaves the first node of arc a and 2a + 1 leaves the second, so h / 2 finds the arc
 * and h % 2 the direction throughout. The hand-made layouts add nodes, then arcs, then patches, as
 * each step indexes the one before, and call measure_tmesh last. flat_layout gets its T-mesh from
 * build_tmesh over flat_map instead.
 */
#include "tests/support/tmesh_layouts.h"

#include <gtest/gtest.h>

#include "src/mesh/tri_mesh.h"
#include "src/tmesh/construction.h"

namespace tessivar {

TMesh two_square_layout() {
  TMesh tmesh;
  const Vector3 at[6] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}};
  for (std::uint32_t n = 0; n < 6; ++n) {
    TMeshNode node;
    node.kind = n == 1 || n == 4 ? NodeKind::Junction : NodeKind::Corner;
    node.at = at[n];
    tmesh.nodes.push_back(node);
  }
  const std::array<std::uint32_t, 2> ends[7] = {{0, 1}, {1, 2}, {2, 3}, {3, 4},
                                                {4, 5}, {5, 0}, {1, 4}};
  for (std::uint32_t a = 0; a < 7; ++a) {
    TMeshArc arc;
    const bool wall = a < 6;
    // The six wall arcs follow one another along trace 0, so arc 3 spans 3 to 4; the middle arc is
    // alone on trace 1 and starts again at 0.
    arc.span = wall ? std::array<double, 2>{a * 1.0, a + 1.0} : std::array<double, 2>{0.0, 1.0};
    arc.nodes = ends[a];
    arc.length = 1.0;
    arc.trace = wall ? 0 : 1;
    arc.border = wall;
    arc.feature = wall;
    tmesh.arcs.push_back(arc);
    // Forward half-arcs leave their first node, backward ones the second.
    tmesh.nodes[ends[a][0]].halves.push_back(2 * a);
    tmesh.nodes[ends[a][1]].halves.push_back(2 * a + 1);
  }
  // Both loops run counter-clockwise. In the first, 0, 12, 8, 10 walk the nodes 0→1→4→5→0. The
  // middle arc 6 serves both patches, forward as 12 in the first and backward as 13 in the second.
  const std::vector<std::uint32_t> boundaries[2] = {{0, 12, 8, 10}, {2, 4, 6, 13}};
  for (std::uint32_t p = 0; p < 2; ++p) {
    TMeshPatch patch;
    patch.shape = PatchShape::Rectangle;
    patch.boundary = boundaries[p];
    patch.turns.assign(4, 1);
    // Each half-arc names the patch it bounds. The outer halves of the walls, such as 1, bound
    // none and keep their initial value.
    for (const std::uint32_t h : patch.boundary) tmesh.arcs[h / 2].patches[h % 2] = p;
    patch.sides = patch_sides(patch, tmesh.arcs);
    tmesh.patches.push_back(std::move(patch));
  }
  TMeshTrace wall;
  wall.feature = 1;
  wall.border = 1;
  // The order must match arc.trace: the wall is trace 0 and the free arc's trace is 1.
  tmesh.traces = {wall, TMeshTrace{}};
  // A disc has Euler number 1, which the layout matches: 6 nodes - 7 arcs + 2 patches.
  tmesh.surface_euler = 1;
  measure_tmesh(tmesh, 2.0);
  return tmesh;
}

SeamlessMap flat_map(const TriMesh& mesh, double scale) {
  SeamlessMap map;
  const std::size_t corners = 3 * mesh.triangle_count();
  map.seam_flags.assign(corners, 0);
  map.corner_rotations.assign(corners, 0);
  map.face_turns.assign(mesh.triangle_count(), 0);
  map.set_aside.assign(mesh.triangle_count(), 0);
  map.slot_count = corners;
  for (std::uint32_t c = 0; c < corners; ++c) {
    const Vector3& p = mesh.positions[mesh.corner_vertex(c)];
    // Every corner has a slot of its own, so slot and corner numbers agree and uv must be filled
    // in corner order. Corners at the same vertex still get equal values.
    map.corner_slots.push_back(c);
    map.uv.push_back({scale * p.x, scale * p.y});
  }
  return map;
}

Layout flat_layout(const WorkSurface& surface) {
  CrossField field;
  // A zero index at every vertex means that the field has no singularity.
  field.indices.assign(surface.mesh.vertex_count(), 0);
  Layout layout;
  layout.map = flat_map(surface.mesh);
  // The map must be in place first, since the tracing reads it.
  layout.tmesh = build_tmesh(surface, field, layout.map, 100.0);
  return layout;
}

TMesh grid_layout(std::uint32_t m, std::uint32_t n) {
  TMesh tmesh;
  const auto node = [m](std::uint32_t i, std::uint32_t j) { return j * (m + 1) + i; };
  for (std::uint32_t j = 0; j <= n; ++j) {
    for (std::uint32_t i = 0; i <= m; ++i) {
      TMeshNode made;
      const bool outer = i == 0 || j == 0 || i == m || j == n;
      made.kind = outer ? NodeKind::Corner : NodeKind::Junction;
      made.at = {static_cast<double>(i), static_cast<double>(j), 0.0};
      tmesh.nodes.push_back(made);
    }
  }
  const auto add_arc = [&](std::uint32_t from, std::uint32_t to, bool border) {
    // Taken before the push, so a is the new arc's index. One trace is added per arc, so the same
    // number names its trace too.
    const auto a = static_cast<std::uint32_t>(tmesh.arcs.size());
    TMeshArc arc;
    arc.span = {0.0, 1.0};
    arc.nodes = {from, to};
    arc.length = 1.0;
    arc.trace = a;
    arc.border = border;
    arc.feature = border;
    tmesh.arcs.push_back(arc);
    tmesh.nodes[from].halves.push_back(2 * a);
    tmesh.nodes[to].halves.push_back(2 * a + 1);
    TMeshTrace trace;
    trace.feature = border;
    trace.border = border;
    tmesh.traces.push_back(trace);
  };
  for (std::uint32_t j = 0; j <= n; ++j)
    for (std::uint32_t i = 0; i < m; ++i) add_arc(node(i, j), node(i + 1, j), j == 0 || j == n);
  // The arcs along u come first, m in each of n + 1 rows. For m = 3 and n = 2 the arcs along v
  // start at 9.
  const std::uint32_t first_v = m * (n + 1);
  for (std::uint32_t j = 0; j < n; ++j)
    for (std::uint32_t i = 0; i <= m; ++i) add_arc(node(i, j), node(i, j + 1), i == 0 || i == m);
  for (std::uint32_t j = 0; j < n; ++j) {
    for (std::uint32_t i = 0; i < m; ++i) {
      TMeshPatch patch;
      patch.shape = PatchShape::Rectangle;
      const std::uint32_t below = j * m + i, above = (j + 1) * m + i;
      const std::uint32_t left = first_v + j * (m + 1) + i;
      // Lower and right sides run forward, upper and left backward, which closes the loop
      // counter-clockwise. For m = 3, n = 2 and patch (1, 0), below is 1, above 4 and left 10,
      // giving 2, 22, 9, 21.
      patch.boundary = {2 * below, 2 * (left + 1), 2 * above + 1, 2 * left + 1};
      patch.turns.assign(4, 1);
      const auto p = static_cast<std::uint32_t>(tmesh.patches.size());
      for (const std::uint32_t h : patch.boundary) tmesh.arcs[h / 2].patches[h % 2] = p;
      patch.sides = patch_sides(patch, tmesh.arcs);
      tmesh.patches.push_back(std::move(patch));
    }
  }
  tmesh.surface_euler = 1;
  // Unit patches make the area m × n; the cast comes first so that the product is not formed in 32
  // bits.
  measure_tmesh(tmesh, static_cast<double>(m) * n);
  return tmesh;
}

// The invariants every reader of a T-mesh relies on.
void expect_tmesh_invariants(const TMesh& tmesh) {
  std::vector<int> listed(2 * tmesh.arcs.size(), 0);
  for (std::uint32_t n = 0; n < tmesh.nodes.size(); ++n)
    for (const std::uint32_t h : tmesh.nodes[n].halves) {
      // A fatal check, as h indexes listed and the arcs right after it.
      ASSERT_LT(h, listed.size());
      ++listed[h];
      const TMeshArc& arc = tmesh.arcs[h / 2];
      EXPECT_EQ(arc.nodes[h % 2], n) << "half-arc " << h << " leaves another node";
    }
  // Exactly one: zero would be a half-arc missing from its node, two a duplicate entry.
  for (const int count : listed) EXPECT_EQ(count, 1);
  std::vector<int> bounded(2 * tmesh.arcs.size(), 0);
  for (std::uint32_t p = 0; p < tmesh.patches.size(); ++p) {
    const TMeshPatch& patch = tmesh.patches[p];
    EXPECT_EQ(patch.boundary.size(), patch.turns.size());
    EXPECT_GE(patch.boundary.size(), 1u);
    for (std::size_t k = 0; k < patch.boundary.size(); ++k) {
      const std::uint32_t h = patch.boundary[k];
      ++bounded[h];
      EXPECT_EQ(tmesh.arcs[h / 2].patches[h % 2], p);
      // The index wraps, so the last half-arc must end where the first begins; a loop of one must
      // end at its own start.
      const std::uint32_t next = patch.boundary[(k + 1) % patch.boundary.size()];
      EXPECT_EQ(half_arc_end(tmesh, h), tmesh.arcs[next / 2].nodes[next % 2]);
    }
  }
  for (std::uint32_t h = 0; h < bounded.size(); ++h) {
    EXPECT_LE(bounded[h], 1);
    // A half-arc outside every loop must not name a patch, so a stale reference shows up here.
    if (bounded[h] == 0) {
      EXPECT_EQ(tmesh.arcs[h / 2].patches[h % 2], kNoIndex);
    }
  }
  EXPECT_GE(tmesh.patch_count, tmesh.rectangle_count);
  // The sizes are cast to signed first because nodes minus arcs can be negative, as in 6 - 7.
  EXPECT_EQ(tmesh.layout_euler, static_cast<std::int64_t>(tmesh.nodes.size()) -
                                    static_cast<std::int64_t>(tmesh.arcs.size()) +
                                    static_cast<std::int64_t>(tmesh.patches.size()));
}

}  // namespace tessivar
