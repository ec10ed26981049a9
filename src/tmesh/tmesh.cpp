/*
 * Derives the side numbers, side lengths, length conditions and quality measures of a T-mesh from
 * its nodes, arcs, patches and traces. patch_side_numbers() is the base: patch_sides() and
 * rectangle_conditions() both group the boundary by the sides it finds. measure_tmesh() reads the
 * stored sides of each patch, so these must be filled in before it runs. layout_is_sound() and
 * area_within() only compare stored measures and are meaningful after it.
 */
#include "src/tmesh/tmesh.h"

#include <algorithm>
#include <cmath>

#include "src/error.h"

namespace tessivar {

namespace {

// Maxima ignore values that are not a number.
void raise_to(double& most, double value) {
  if (!std::isnan(value)) most = std::max(most, value);
}

}  // namespace

std::uint32_t half_arc_end(const TMesh& tmesh, std::uint32_t h) {
  TESSIVAR_CHECK(h / 2 < tmesh.arcs.size(), "a half-arc names no arc");
  // An even half-arc ends at nodes[1], an odd one at nodes[0]. Half-arc 7 runs arc 3 backwards and
  // ends at its nodes[0].
  return tmesh.arcs[h / 2].nodes[1 - (h & 1u)];
}

bool is_rectangle_loop(const std::vector<std::uint8_t>& turns) {
  std::size_t corners = 0;
  for (const std::uint8_t turn : turns) {
    if (turn != 1 && turn != 2) return false;
    corners += turn == 1;
  }
  return corners == 4;
}

std::optional<std::vector<std::uint8_t>> patch_side_numbers(const TMeshPatch& patch) {
  if (patch.shape != PatchShape::Rectangle) return std::nullopt;
  const auto first = std::find(patch.turns.begin(), patch.turns.end(), std::uint8_t{1});
  if (first == patch.turns.end()) return std::nullopt;
  const std::size_t n = patch.turns.size();
  // The walk starts after the first corner and wraps round, so that a side split over the ends of
  // the list keeps one number. Turns {2, 1, 1, 2, 1, 1} start at entry 2 and give sides {3, 3, 0,
  // 1, 1, 2}.
  std::size_t a = (static_cast<std::size_t>(first - patch.turns.begin()) + 1) % n;
  std::vector<std::uint8_t> sides(n);
  std::uint8_t count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // A rectangle has four corners, so the count stays within 0 … 3 before the last entry.
    sides[a] = count;
    if (patch.turns[a] == 1) ++count;
    a = (a + 1) % n;
  }
  return sides;
}

std::array<double, 4> patch_sides(const TMeshPatch& patch, const std::vector<TMeshArc>& arcs) {
  std::array<double, 4> sides{};
  const auto numbers = patch_side_numbers(patch);
  if (!numbers) return sides;
  // The numbers come one per turn, so this relies on a patch having as many turns as boundary
  // entries.
  for (std::size_t k = 0; k < patch.boundary.size(); ++k) {
    const std::uint32_t arc = patch.boundary[k] / 2;
    TESSIVAR_CHECK(arc < arcs.size(), "a patch boundary names no arc");
    // The mask keeps the index inside the four sides even if a patch marked as a rectangle had
    // more corners.
    sides[(*numbers)[k] & 3u] += arcs[arc].length;
  }
  return sides;
}

std::vector<RectangleCondition> rectangle_conditions(std::span<const TMeshPatch> patches) {
  std::vector<RectangleCondition> conditions;
  for (const TMeshPatch& patch : patches) {
    const auto numbers = patch_side_numbers(patch);
    if (!numbers) continue;
    // Parity 0 gathers sides 0 and 2, parity 1 sides 1 and 3, so each condition states that one
    // pair of opposite sides is equally long.
    for (std::uint8_t parity = 0; parity < 2; ++parity) {
      RectangleCondition condition;
      for (std::size_t k = 0; k < std::min(patch.boundary.size(), numbers->size()); ++k) {
        const std::uint8_t side = (*numbers)[k];
        if (side % 2 != parity) continue;
        condition.terms.emplace_back(patch.boundary[k] / 2, side < 2 ? 1.0 : -1.0);
      }
      conditions.push_back(std::move(condition));
    }
  }
  return conditions;
}

std::vector<RectangleCondition> rectangle_conditions(const TMesh& tmesh) {
  return rectangle_conditions(std::span<const TMeshPatch>(tmesh.patches));
}

void measure_tmesh(TMesh& tmesh, double map_area) {
  tmesh.node_count = tmesh.nodes.size();
  tmesh.arc_count = tmesh.arcs.size();
  tmesh.patch_count = tmesh.patches.size();
  tmesh.singularity_nodes = 0;
  tmesh.t_junctions = 0;
  for (const TMeshNode& node : tmesh.nodes) {
    tmesh.singularity_nodes += node.kind == NodeKind::Singularity;
    tmesh.t_junctions += node.kind == NodeKind::Junction && node.halves.size() == 3;
  }
  tmesh.free_traces = static_cast<std::uint64_t>(std::count_if(
      tmesh.traces.begin(), tmesh.traces.end(), [](const TMeshTrace& t) { return !t.feature; }));
  tmesh.short_arcs = static_cast<std::uint64_t>(std::count_if(
      tmesh.arcs.begin(), tmesh.arcs.end(), [](const TMeshArc& a) { return a.length < 0.5; }));

  tmesh.rectangle_count = 0;
  tmesh.side_mismatch = 0.0;
  tmesh.thin_rectangles = 0;
  double rectangle_area = 0.0;
  double slack = 0.0;
  for (const TMeshPatch& patch : tmesh.patches) {
    if (patch.shape != PatchShape::Rectangle) continue;
    ++tmesh.rectangle_count;
    const auto& s = patch.sides;
    raise_to(tmesh.side_mismatch, std::abs(s[0] - s[2]));
    raise_to(tmesh.side_mismatch, std::abs(s[1] - s[3]));
    tmesh.thin_rectangles += s[0] < 0.5 || s[1] < 0.5;
    // The area is the product of the mean opposite sides, and the slack is what their difference
    // may change. Sides 3, 2, 3.1 and 2 give an area of 3.05 × 2 = 6.1 and a slack of 0.1 × 2 =
    // 0.2.
    rectangle_area += (s[1] + s[3]) / 2.0 * ((s[0] + s[2]) / 2.0);
    slack += std::abs(s[0] - s[2]) * (s[1] + s[3]) / 2.0 + std::abs(s[1] - s[3]) * (s[0] + s[2]) / 2.0;
  }
  // A map area that is not a number gives 0 here, so only area_excess carries it on to the
  // soundness test.
  tmesh.area_slack = map_area > 0.0 ? slack / map_area : 0.0;
  // A map area that is not a number comes from a broken map: the measure stays not a number
  // so that the layout fails the soundness test.
  tmesh.area_excess = map_area > 0.0         ? rectangle_area / map_area - 1.0
                      : std::isnan(map_area) ? map_area
                                             : 0.0;
  // The counts are unsigned and there may be more arcs than nodes, so they are made signed before
  // the subtraction. A lone rectangle with 4 nodes and 4 arcs gives 4 − 4 + 1 = 1.
  tmesh.layout_euler = static_cast<std::int64_t>(tmesh.node_count) -
                       static_cast<std::int64_t>(tmesh.arc_count) +
                       static_cast<std::int64_t>(tmesh.patch_count);
}

bool layout_is_sound(const TMesh& tmesh) {
  // Comparisons written so that a measure that is not a number fails them.
  return tmesh.lost_traces[0] == 0 && tmesh.lost_traces[1] == 0 && tmesh.walls_off_grid == 0 &&
         tmesh.patch_count == tmesh.rectangle_count && tmesh.layout_euler == tmesh.surface_euler &&
         area_within(tmesh) && tmesh.side_mismatch < 1e-4;
}

bool area_within(const TMesh& tmesh) {
  return std::abs(tmesh.area_excess) < 1e-6 + tmesh.area_slack;
}

}  // namespace tessivar
