// Wall tracing: the skeleton of a quad layout over the seamless map of a piece. Borders and
// kept hard edges become walls; nodes sit where walls turn, at singular vertices and at seeds;
// a trace leaves every node along every free direction, and all traces run across the map at
// once, shortest first, each stopping where it meets a wall already laid (a motorcycle graph).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/tmesh/tmesh.h"
#include "src/tmesh/walk.h"

namespace tessivar {

struct WallNode {
  // 1 when the node stands on a mesh vertex that carries a singularity.
  std::uint32_t vertex_mark = 0;
  std::uint32_t vertex = 0;  // read only with the vertex mark
  Vector3 position;
  // Quarter turns round the node; direction numbers there are taken modulo it.
  double period = 4.0;
  // 1 where quarter-turn direction 0 … 3 is taken by a trace that ended or was crossed here.
  std::array<std::uint8_t, 4> keys{};
  std::uint8_t corner_mark = 0;  // 1 for a node at a turn of the walls

  bool operator==(const WallNode&) const = default;
};

// A junction made on a trace by another trace stopping on it.
struct TraceCrossing {
  double position = 0.0;  // along the crossed trace
  std::uint32_t node = 0;
  std::uint8_t direction = 0;  // at the node, of the crossed trace's own forward direction

  bool operator==(const TraceCrossing&) const = default;
};

struct Trace {
  std::uint64_t ended = 0;  // reached an end node
  std::uint32_t end_node = 0;
  double end_direction = 0.0;  // at the end node, of the direction pointing back along it
  std::vector<TraceCrossing> crossings;
  std::vector<Vector3> points;  // the path in space
  std::vector<TraceSegment> segments;
  // 1 when another trace continues it (the two halves of one separatrix); it makes no arcs.
  std::uint32_t merged = 0;
  std::uint32_t merged_into = 0;
  std::uint32_t start_node = 0;
  double start_direction = 0.0;
  double length = 0.0;  // map length covered
  std::uint64_t triangle = 0;
  MapPoint point{};  // current map point, in the triangle's frame
  std::uint64_t steps = 0;
  std::uint8_t feature = 0;  // a wall along borders or kept hard edges
  std::uint8_t border = 0;   // a wall along border edges only
  std::uint8_t line = 0;     // a wall whose every edge is a curve corner on a side
  std::uint8_t running = 0;
  std::uint8_t direction = 0;  // current direction in the frame of its triangle

  bool operator==(const Trace&) const = default;
};

struct WallTracing {
  // Singular nodes, fan nodes, loop nodes, seed nodes, then junctions made while tracing.
  std::vector<WallNode> nodes;
  // Singular spokes, walls, spokes of wall nodes, seed spokes.
  std::vector<Trace> traces;
  std::uint64_t walls_off_grid = 0;  // wall edge sides whose map vector is off the axes
  std::uint64_t unfinished = 0;      // traces that neither ended nor merged
  std::uint64_t overlaps = 0;        // arrivals at a singularity or on a taken key

  bool operator==(const WallTracing&) const = default;
};

// Inputs per vertex (singular) and per corner (cut: the corner's edge is a border or a kept
// hard edge; curve: a cut corner along a kept curve edge); W bounds every trace (length above
// W, or more than 64 W + 1024 steps, is lost; a W that is no finite number allows 64 steps a
// triangle and 1024); one seed vertex in every part of the surface
// without singular vertex and wall. Defects of the map are counted, never reported; with
// TESSIVAR_DEBUG_LOST set, lost traces and overlaps are described on standard error.
// REQUIRES: the lists cover the walker's mesh; seeds name vertices of triangles.
WallTracing trace_walls(const MapWalker& walker, std::span<const std::uint8_t> singular,
                        std::span<const std::uint8_t> cut_corners,
                        std::span<const std::uint8_t> curve_corners, double budget,
                        std::span<const std::uint32_t> seeds);

}  // namespace tessivar
