// Checks of a piece's finished quads against the work surface's hard edges and curves.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/guides.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

// True when the quads break a hard edge to keep (every hard edge but the guide edges that are
// not sharp): two hard quad edges leave a vertex within 10 degrees of each other, or the
// midpoint of a kept edge lies farther than 0.25 L from every hard quad edge. A hard quad edge
// is an inner edge on the kept edges, or a border edge, whose ends lie within 1e-4 L of them.
// REQUIRES: every face corner below quads.vertex_count().
bool hard_edge_broken(const PolyMesh& quads, const WorkSurface& surface, double edge_length);

// The curve numbers, ascending, that have no face side of the quads with both ends within
// 0.1 L of the curve's segments.
std::vector<std::uint32_t> lines_without_edges(const PolyMesh& quads, const WorkSurface& surface,
                                               double edge_length);

// The faces of the quads turned over against the piece mesh that have a corner within 2 L of
// a curve segment; 0 without segments.
std::uint64_t count_turned_over_near_lines(const PolyMesh& quads, const TriMesh& piece_mesh,
                                           std::span<const Segment> curve_segments,
                                           double edge_length);

}  // namespace tessivar
