// Checks of a piece's finished quads against the work surface's hard edges and curves.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "src/error.h"
#include "src/guides.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

// True when the quads break a hard edge to keep (every hard edge but the guide edges that are
// not sharp): two hard quad edges leave a vertex within 10 degrees of each other, or the
// midpoint of a kept edge lies farther than 0.25 L from every hard quad edge. A hard quad edge
// is an inner edge along the hard edges (guide edges included), or a border edge, whose ends
// lie within 1e-4 L of them.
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

// Whether a finished result is a mesh a host can use: no edge used by three faces or more, no
// edge used twice in one direction, and no more border loops than the input has (the input's
// vertices are taken as one where their positions are equal, so unwelded inputs count their
// true borders). Error::NumericalFailure "the result is not a sound mesh: {} edges used by
// three faces or more, {} edges used twice in one direction, {} borders the input does not
// have" otherwise.
// REQUIRES: every face corner below result.vertex_count(), every triangle corner below
// input.vertex_count().
Result<void> check_result_sound(const PolyMesh& result, const TriMesh& input);

// check_result_sound with the input's border loops given by input_loops_of, which is asked
// after the result's faces are checked (so a broken result is reported first).
Result<void> check_result_sound(const PolyMesh& result,
                                const std::function<std::uint64_t()>& input_loops_of);

// The border loops of the input's triangles over vertices welded where their positions are bit
// for bit equal: the input's share of check_result_sound.
// REQUIRES: every triangle corner below input.vertex_count().
std::uint64_t welded_border_loops(const TriMesh& input);

}  // namespace tessivar
