/*
 * Stretches the uniform grid layout to given column widths and row heights. Running sums place the
 * nodes, the arc-number helpers find the arcs to resize, and the patch sides and measures are
 * derived last because they follow from the arcs.
 */
#include "tests/support/grid_layouts.h"

#include <vector>

#include "tests/support/tmesh_layouts.h"

namespace tessivar::testing {

TMesh grid_layout(std::span<const double> widths, std::span<const double> heights) {
  const auto columns = static_cast<std::uint32_t>(widths.size());
  const auto rows = static_cast<std::uint32_t>(heights.size());
  TMesh tmesh = tessivar::grid_layout(columns, rows);
  std::vector<double> x(columns + 1, 0.0);
  std::vector<double> y(rows + 1, 0.0);
  // Each grid line stands at the sum of the sizes before it: widths {1, 3} give x = {0, 1, 4}, so
  // x.back() is the full width used for the area.
  for (std::uint32_t i = 0; i < columns; ++i) x[i + 1] = x[i] + widths[i];
  for (std::uint32_t j = 0; j < rows; ++j) y[j + 1] = y[j] + heights[j];

  for (std::uint32_t j = 0; j <= rows; ++j)
    for (std::uint32_t i = 0; i <= columns; ++i)
      tmesh.nodes[j * (columns + 1) + i].at = {x[i], y[j], 0.0};
  const auto size = [&](TMeshArc& arc, double length) {
    arc.length = length;
    arc.span = {0.0, length};
  };
  for (std::uint32_t j = 0; j <= rows; ++j)
    for (std::uint32_t i = 0; i < columns; ++i)
      size(tmesh.arcs[horizontal_arc(columns, i, j)], widths[i]);
  for (std::uint32_t j = 0; j < rows; ++j)
    for (std::uint32_t i = 0; i <= columns; ++i)
      size(tmesh.arcs[vertical_arc(columns, rows, i, j)], heights[j]);
  // The sides are built from the arcs, so this has to come after the last arc is resized.
  for (TMeshPatch& patch : tmesh.patches) patch.sides = patch_sides(patch, tmesh.arcs);
  measure_tmesh(tmesh, x.back() * y.back());
  return tmesh;
}

std::vector<double> arc_lengths(const TMesh& layout) {
  std::vector<double> lengths;
  lengths.reserve(layout.arcs.size());
  for (const TMeshArc& arc : layout.arcs) lengths.push_back(arc.length);
  return lengths;
}

}  // namespace tessivar::testing
