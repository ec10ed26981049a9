#include "tests/support/grid_layouts.h"

#include <vector>

#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

TMesh grid_layout(std::span<const double> widths, std::span<const double> heights) {
  const auto columns = static_cast<std::uint32_t>(widths.size());
  const auto rows = static_cast<std::uint32_t>(heights.size());
  const auto node = [&](std::uint32_t i, std::uint32_t j) { return j * (columns + 1) + i; };
  std::vector<double> x(columns + 1, 0.0);
  std::vector<double> y(rows + 1, 0.0);
  for (std::uint32_t i = 0; i < columns; ++i) x[i + 1] = x[i] + widths[i];
  for (std::uint32_t j = 0; j < rows; ++j) y[j + 1] = y[j] + heights[j];

  TMesh tmesh;
  for (std::uint32_t j = 0; j <= rows; ++j) {
    for (std::uint32_t i = 0; i <= columns; ++i) {
      TMeshNode n;
      const bool border = i == 0 || j == 0 || i == columns || j == rows;
      n.kind = border ? NodeKind::Corner : NodeKind::Junction;
      n.at = {x[i], y[j], 0.0};
      tmesh.nodes.push_back(n);
    }
  }
  TMeshTrace wall;
  wall.feature = 1;
  wall.border = 1;
  tmesh.traces.push_back(wall);
  double border_position = 0.0;
  const auto add_arc = [&](std::uint32_t from, std::uint32_t to, double length, bool border) {
    TMeshArc arc;
    arc.nodes = {from, to};
    arc.length = length;
    if (border) {
      arc.span = {border_position, border_position + length};
      border_position += length;
      arc.trace = 0;
      arc.border = arc.feature = 1;
    } else {
      arc.span = {0.0, length};
      arc.trace = static_cast<std::uint32_t>(tmesh.traces.size());
      tmesh.traces.push_back(TMeshTrace{});
    }
    const auto a = static_cast<std::uint32_t>(tmesh.arcs.size());
    tmesh.arcs.push_back(arc);
    tmesh.nodes[from].halves.push_back(2 * a);
    tmesh.nodes[to].halves.push_back(2 * a + 1);
  };
  for (std::uint32_t j = 0; j <= rows; ++j)
    for (std::uint32_t i = 0; i < columns; ++i)
      add_arc(node(i, j), node(i + 1, j), widths[i], j == 0 || j == rows);
  for (std::uint32_t j = 0; j < rows; ++j)
    for (std::uint32_t i = 0; i <= columns; ++i)
      add_arc(node(i, j), node(i, j + 1), heights[j], i == 0 || i == columns);

  for (std::uint32_t j = 0; j < rows; ++j) {
    for (std::uint32_t i = 0; i < columns; ++i) {
      const auto p = static_cast<std::uint32_t>(tmesh.patches.size());
      TMeshPatch patch;
      patch.shape = PatchShape::Rectangle;
      patch.boundary = {
          2 * horizontal_arc(columns, i, j), 2 * vertical_arc(columns, rows, i + 1, j),
          2 * horizontal_arc(columns, i, j + 1) + 1, 2 * vertical_arc(columns, rows, i, j) + 1};
      patch.turns.assign(4, 1);
      for (const std::uint32_t h : patch.boundary) tmesh.arcs[h / 2].patches[h % 2] = p;
      patch.sides = patch_sides(patch, tmesh.arcs);
      tmesh.patches.push_back(std::move(patch));
    }
  }
  tmesh.surface_euler = 1;
  measure_tmesh(tmesh, x.back() * y.back());
  return tmesh;
}

}  // namespace tessivar::testing
