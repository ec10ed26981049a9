#include "tests/support/tmesh_layouts.h"

#include "src/mesh/tri_mesh.h"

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
  const std::vector<std::uint32_t> boundaries[2] = {{0, 12, 8, 10}, {2, 4, 6, 13}};
  for (std::uint32_t p = 0; p < 2; ++p) {
    TMeshPatch patch;
    patch.shape = PatchShape::Rectangle;
    patch.boundary = boundaries[p];
    patch.turns.assign(4, 1);
    for (const std::uint32_t h : patch.boundary) tmesh.arcs[h / 2].patches[h % 2] = p;
    patch.sides = patch_sides(patch, tmesh.arcs);
    tmesh.patches.push_back(std::move(patch));
  }
  TMeshTrace wall;
  wall.feature = 1;
  wall.border = 1;
  tmesh.traces = {wall, TMeshTrace{}};
  tmesh.surface_euler = 1;
  measure_tmesh(tmesh, 2.0);
  return tmesh;
}

}  // namespace tessivar
