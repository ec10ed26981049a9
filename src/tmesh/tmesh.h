// The T-mesh: the quad layout of one piece, a partition of its surface into patches that are
// rectangles in the seamless map, bounded by arcs along traced lines of the map that meet at
// nodes. Built once per layout attempt, then only read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// A piece of a trace inside one triangle. Lengths and positions are map units (grid lines lie
// at whole numbers).
struct TraceSegment {
  std::array<double, 2> start{};  // map point where the segment starts, in the triangle's frame
  double length = 0.0;
  double offset = 0.0;  // position of the start along the trace
  std::uint32_t triangle = 0;
  // The low two bits give the quarter turn along which it runs: 0 +u, 1 +v, 2 −u, 3 −v.
  std::uint32_t direction = 0;

  bool operator==(const TraceSegment&) const = default;
};

// Where a free trace crosses a fold of the surface.
struct Fold {
  double position = 0.0;  // along the trace, map units
  double angle = 0.0;     // degrees

  bool operator==(const Fold&) const = default;
};

enum class NodeKind : std::uint8_t { Singularity = 0, Corner = 1, Junction = 2 };

struct TMeshNode {
  // The half-arcs leaving the node, in increasing order of the direction in which they leave.
  std::vector<std::uint32_t> halves;
  NodeKind kind = NodeKind::Junction;
  std::int8_t index = 0;     // singularity index of `vertex`; read only for Singularity
  std::uint32_t vertex = 0;  // mesh vertex; read only for Singularity
  Vector3 at;                // position in space

  bool operator==(const TMeshNode&) const = default;
};

// Half-arc 2a runs along arc a from nodes[0] to nodes[1]; half-arc 2a + 1 runs back.
struct TMeshArc {
  std::array<double, 2> span{};  // start and end position along its trace
  std::array<std::uint32_t, 2> nodes{};
  double length = 0.0;  // span[1] − span[0]
  // The patch bounded by half-arc 2a, and by 2a + 1; kNoIndex where that side bounds none.
  std::array<std::uint32_t, 2> patches{kNoIndex, kNoIndex};
  std::uint32_t trace = 0;
  std::uint8_t border = 0;   // the trace runs along a border of the piece
  std::uint8_t feature = 0;  // the trace runs along a border or a hard edge
  std::uint8_t line = 0;     // the trace runs along kept curve edges

  bool operator==(const TMeshArc&) const = default;
};

enum class PatchShape : std::uint64_t { Other = 0, Rectangle = 1 };

struct TMeshPatch {
  PatchShape shape = PatchShape::Other;
  // Summed arc lengths of sides 0 … 3; meaningful only for a rectangle.
  std::array<double, 4> sides{};
  // Closed loop of half-arcs, each starting where the one before it ends.
  std::vector<std::uint32_t> boundary;
  // Per boundary entry, the turn at the end node of that half-arc in quarter turns (1 a
  // corner, 2 straight on); 0 where it is not a whole number of quarter turns.
  std::vector<std::uint8_t> turns;

  bool operator==(const TMeshPatch&) const = default;
};

struct TMeshTrace {
  std::vector<Vector3> points;  // the path in space
  std::vector<TraceSegment> segments;
  std::vector<Fold> folds;  // empty for feature traces
  std::uint8_t feature = 0;
  std::uint8_t border = 0;

  bool operator==(const TMeshTrace&) const = default;
};

// Invariants kept by the construction:
// 1. every half-arc leaves exactly one node and is listed once in its halves;
// 2. every half-arc bounds at most one patch, named by arcs[h / 2].patches[h % 2];
// 3. a patch's boundary and turns have equal length, at least 1;
// 4. node, arc, patch and trace indices fit in 32 bits;
// 5. patch_count ≥ rectangle_count, and layout_euler counts every patch.
struct TMesh {
  std::vector<TMeshNode> nodes;
  std::vector<TMeshArc> arcs;
  std::vector<TMeshPatch> patches;
  // Every trace of the wall tracing in its order, dropped ones too (they make no arcs).
  std::vector<TMeshTrace> traces;
  std::uint64_t folded_triangles = 0;  // map triangles that fold over
  std::uint64_t walls_off_grid = 0;    // wall edges off the grid lines of the map
  std::uint64_t uncut_triangles = 0;   // triangles the final flood did not reach
  std::uint64_t singularity_nodes = 0;
  std::uint64_t free_traces = 0;               // traces whose feature flag is clear
  std::array<std::uint64_t, 2> lost_traces{};  // unfinished traces, overlaps
  std::uint64_t node_count = 0;
  std::uint64_t t_junctions = 0;  // junction nodes with exactly three half-arcs
  std::uint64_t arc_count = 0;
  std::uint64_t patch_count = 0;
  std::uint64_t rectangle_count = 0;
  // Largest |side 0 − side 2| or |side 1 − side 3| over the rectangles; 0 without any.
  double side_mismatch = 0.0;
  // Summed rectangle areas over the map area of the reached triangles, minus 1; 0 when that
  // area is not positive, not a number when it is not a number.
  double area_excess = 0.0;
  // The share of the map area the rectangles may gain or lose with their opposite sides apart
  // by side_mismatch: each side pair's mismatch times the mean of the other pair, summed, over
  // the map area; 0 where that area is not positive.
  double area_slack = 0.0;
  std::int64_t layout_euler = 0;      // node_count − arc_count + patch_count
  std::int64_t surface_euler = 0;     // of the piece mesh
  double longest_trace = 0.0;         // longest trace that reached an end; 0 when none did
  std::uint64_t short_arcs = 0;       // arcs shorter than 0.5
  std::uint64_t thin_rectangles = 0;  // rectangles with side 0 or side 1 shorter than 0.5

  bool operator==(const TMesh&) const = default;
};

// The node at which half-arc h ends, and the reverse half-arc.
// REQUIRES: h / 2 < tmesh.arcs.size().
std::uint32_t half_arc_end(const TMesh& tmesh, std::uint32_t h);
constexpr std::uint32_t reverse_half_arc(std::uint32_t h) { return h ^ 1u; }

// Whether exactly four turns are 1 and every turn is 1 or 2.
bool is_rectangle_loop(const std::vector<std::uint8_t>& turns);

// For a rectangle, the side number (0 … 3) of every boundary entry: the entry after the first
// corner opens side 0 and every corner closes its side. None for another shape or without a
// turn of 1.
std::optional<std::vector<std::uint8_t>> patch_side_numbers(const TMeshPatch& patch);

// The summed arc lengths of the four sides of a rectangle patch; zeros for other patches.
// REQUIRES: every boundary half-arc names an arc of `arcs`.
std::array<double, 4> patch_sides(const TMeshPatch& patch, const std::vector<TMeshArc>& arcs);

// One condition on arc lengths: the listed lengths times their coefficients sum to zero.
struct RectangleCondition {
  std::vector<std::pair<std::uint32_t, double>> terms;  // (arc, +1 or −1)

  bool operator==(const RectangleCondition&) const = default;
};

// Per rectangle in patch order, first sides 0 (+1) against 2 (−1), then sides 1 (+1) against
// 3 (−1), arcs in boundary order.
std::vector<RectangleCondition> rectangle_conditions(std::span<const TMeshPatch> patches);
std::vector<RectangleCondition> rectangle_conditions(const TMesh& tmesh);

// Fills the counts and measures that follow from nodes, arcs, patches and traces:
// singularity_nodes, free_traces, t_junctions, node_count, arc_count, patch_count,
// rectangle_count, short_arcs, layout_euler, side_mismatch and thin_rectangles, and, from the
// signed map area of the reached triangles, area_excess.
void measure_tmesh(TMesh& tmesh, double map_area);

// Whether the layout is a sound partition into rectangles: nothing lost, no wall off the grid,
// every patch a rectangle, the Euler numbers equal, area_within and side_mismatch < 1e-4. A
// fold of the map alone does not make it unsound.
bool layout_is_sound(const TMesh& tmesh);

// Whether the rectangles cover the map area: |area_excess| below 1e-6 plus area_slack, the
// area sides apart by the mismatch allowed explain (small layouts far from the origin round
// their sides by more than a millionth of their area). False when a measure is not a number.
bool area_within(const TMesh& tmesh);

}  // namespace tessivar
