// Checks of a piece's finished quads against the work surface's hard edges and curves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// The welded input's border: its loops and its edges (those that one triangle side alone
// runs along once vertices at equal positions are taken as one).
// With it, when found, the area a result may cover (surface_area_once).
struct InputBorders {
  std::uint64_t loops = 0;
  std::vector<Segment> edges;
  std::optional<double> area;
};

// The input's area with a triangle that repeats another's vertices in the same cyclic order
// counted once: the surface a method meshes once its clean-up drops such repeats. Vertices at
// equal positions are one where they lie on a border of the triangles as given (a side that
// one triangle alone has), as the clean-up welds open seams and soups; a closed part keeps its
// vertices, so a closed copy on vertices of its own counts again, as a layer the methods mesh.
// A reversed copy stays, as a closed sheet of no thickness has two sides.
// REQUIRES: every triangle corner below input.vertex_count().
double surface_area_once(const TriMesh& input);

// Whether the result covers the input once: Error::NumericalFailure "the result folds onto
// itself: its faces cover {} times the area of the input" (rounded to hundredths) when the
// area of its faces (fanned from their first corner) less stand_in_area, that of the faces
// standing in for pieces (their boxes, which cover no input), is above 1.25 times input_area.
// Faces lying back to back over the input, or a surface wrapped round it twice, add their area
// again.
Result<void> check_covers_once(const PolyMesh& result, double input_area,
                               double stand_in_area = 0.0);

// The input's pieces (its triangles of non-zero area joined through vertices at equal
// positions) and how many of them no face of the result lies on: a face lies on the piece of
// the input triangle nearest the mean of its corners. One piece and none left out for an input
// of one piece or none.
// REQUIRES: every face corner below result.vertex_count(), every triangle corner below
// input.vertex_count().
struct PiecesLeftOut {
  std::uint64_t pieces = 0;
  std::uint64_t left_out = 0;
};
PiecesLeftOut count_pieces_left_out(const PolyMesh& result, const TriMesh& input);

// The faults of a finished result that make it a mesh a host cannot use: edges used by three
// faces or more, edges used twice in one direction, and borders the input does not have: loops
// beyond the input's, and loops with an edge away from the input's borders (its midpoint
// farther than the larger of its own length and six times the result's mean edge length from
// them). A fault the input brought is kept apart: an edge lying along an edge of the input
// (welded where positions are equal, or as its repair leaves it) that is used twice in one
// direction or by three triangles or more, and borders along and up to those of the repaired
// input, whose crowded edges are taken apart, or of the mesh that
// sealed_without_degenerate_triangles makes of the input (what the instant-meshes method
// meshes). Those are only looked for when the result has a fault at all.
struct ResultFaults {
  struct Counts {
    std::uint64_t crowded = 0;
    std::uint64_t same_direction = 0;
    std::uint64_t borders = 0;
  };
  std::uint64_t crowded = 0;         // the method's own
  std::uint64_t same_direction = 0;  // the method's own
  std::uint64_t borders = 0;         // the method's own
  Counts kept;                       // what the result keeps of the input's faults
};

// input_borders_of gives the input's welded borders (welded_borders), with their edges only
// when asked for them (true: the result has a border); it is asked after the result's faces
// are checked (so a broken result is reported first). input_loops_of gives the loop count
// alone, the edges then being found here when needed.
// REQUIRES: every face corner below result.vertex_count(), every triangle corner below
// input.vertex_count().
ResultFaults count_result_faults(const PolyMesh& result, const TriMesh& input,
                                 const std::function<InputBorders(bool)>& input_borders_of);
ResultFaults count_result_faults(const PolyMesh& result, const TriMesh& input,
                                 const std::function<std::uint64_t()>& input_loops_of);

// Whether a finished result is a mesh a host can use: no fault of the method's own (see
// count_result_faults), then covering the input once (check_covers_once against the borders'
// area, else surface_area_once, with the faces of stand_in_area left out).
// Error::NumericalFailure "the result is not a sound mesh: …" counting each fault, else the
// error of check_covers_once.
// REQUIRES: as count_result_faults.
Result<void> check_result_sound(const PolyMesh& result, const TriMesh& input);
Result<void> check_result_sound(const PolyMesh& result, const TriMesh& input,
                                const std::function<InputBorders(bool)>& input_borders_of,
                                double stand_in_area = 0.0);
Result<void> check_result_sound(const PolyMesh& result, const TriMesh& input,
                                const std::function<std::uint64_t()>& input_loops_of);

// The border loops of the input's triangles over vertices welded where their positions are bit
// for bit equal, and with_edges, the border edges and the area (surface_area_once): the
// input's share of check_result_sound.
// REQUIRES: every triangle corner below input.vertex_count().
InputBorders welded_borders(const TriMesh& input, bool with_edges = true);
std::uint64_t welded_border_loops(const TriMesh& input);

}  // namespace tessivar
