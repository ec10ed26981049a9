// Small operations of the remeshing pipeline: result checks, refinement targets, the
// thin-piece rule, guide-line and set tests, and edges as segments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/config.h"
#include "src/error.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess.h"
#include "src/preprocess/work_surface.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// The quad edge length a size target asks for on a surface of the given area; NaN for a target
// that is not valid.
double asked_edge_length(const SizeTarget& target, double area);

// The faces of result that are turned over against the input near them, ascending.
std::vector<std::uint32_t> check_turned_over_faces(const TriMesh& input, const Bvh& input_index,
                                                   const PolyMesh& result);
std::uint64_t count_turned_over_faces(const TriMesh& input, const Bvh& input_index,
                                      const PolyMesh& result);

// The relative target sizes that refine the surface toward per-vertex target lengths, with
// small sizes raised to a floor so that about `wanted` triangles at size 1 grow to at most
// `most`; nothing when no refinement is needed or the budget leaves none.
std::optional<TargetSizes> make_target_sizes(const WorkSurface& surface,
                                             std::span<const double> target_lengths, double wanted,
                                             double most);

struct ThinPieceNeed {
  std::uint64_t piece = 0;
  std::uint64_t quads_wanted = 0;
  std::uint64_t quads_needed = 0;

  bool operator==(const ThinPieceNeed&) const = default;
};

// A piece too thin for the quads it was given: the count its girth needs, when above the
// count wanted. Nothing for a piece without a positive count.
std::optional<ThinPieceNeed> thin_piece_quads(std::uint64_t piece, const TriMesh& piece_mesh,
                                              std::optional<std::uint64_t> quads_wanted,
                                              double reference_length,
                                              const RemeshSettings& settings);

// Error::InvalidParameters when the mesh is thin all along (thin_piece_girth, rays reaching
// four times length) and fewer than three quads of that edge length would go round it: quads
// cannot close round such a part, and the work mesh of the quad-grid methods grows to its
// triangle budget long before they find that out. The message names the way round, the edge
// length and the edge length that puts four quads round it (a measure, not a count that meshes
// it). Success otherwise, also for a length that is not positive and finite.
// REQUIRES: every triangle names an existing vertex.
Result<void> check_thick_enough(const TriMesh& mesh, double length);

// check_thick_enough for quads cut from cells of side cell, larger than length (a lattice at
// twice the edge length, each cell split into four): the advice counts cells, four of them round
// taking quads of girth / 4 × length / cell or less.
Result<void> check_thick_enough(const TriMesh& mesh, double length, double cell);

// What a run that came out with no face is told of a surface a quarter of which is thinner than
// four quads of length round (thin_piece_girth at that share, rays reaching four times length):
// that girth, length, and the length that puts four quads round it. Empty otherwise, also for a
// length that is not positive and finite.
// REQUIRES: every triangle names an existing vertex.
std::string thin_quarter_words(const TriMesh& mesh, double length);

// Error::InvalidParameters for a mesh that a method's quads hold only at the finer edge length
// held, where its run made `made` quads, more than the `most` allowed: check_thick_enough's
// girth and length (left out where that passes the mesh at length), then the length that held
// it, the quads made and the most allowed.
Error held_only_finer(const TriMesh& mesh, double length, double held, std::uint64_t made,
                      std::uint64_t most);

// Whether the error is check_thick_enough's refusal.
bool thin_surface_refusal(const Error& error);

// Whether the error refuses the input for its shape rather than its settings: a part too thin
// for the quads (check_thick_enough, held_only_finer, thin_quarter_words), a result that would
// lose it (a judgement's refusal), a one-sided surface (check_two_sided), or a layout that could
// not be made where a wall is thinner than the quads. Another method may mesh such an input.
bool shape_refusal(const Error& error);

// What a one-sided surface is told, none for a two-sided one: why its triangles cannot be
// turned to agree, naming it a Moebius band, a Klein bottle or a closed surface where it is one
// (by its border and Euler characteristic). A quad method's work mesh needs a front and a back;
// the triangles method needs neither.
std::optional<std::string> one_sided_words(const TriMesh& mesh);

// Error::InvalidMesh, with one_sided_words and method=triangles, when the mesh is one_sided.
Result<void> check_two_sided(const TriMesh& mesh);

// check_thick_enough at the quad edge length the size target asks for on the mesh's area; a
// size target that is not valid passes (its own check reports it).
Result<void> check_not_too_thin(const TriMesh& mesh, const RemeshSettings& settings);

// Error::InvalidMesh when the result cannot be held in float positions: pieces with most of
// their area on faces narrower than 12 float steps of their coordinates across (the height over
// the longest side, against the steps of the coordinates along that height; a narrow face of a
// piece whose far points lie wider apart across it, a facet of a fine can, is held) hold more
// than a tenth of the area. Quads placed there round across the part, and along a needle pulled
// far along a diagonal the rays that measure its girth miss (an axis keeps its cross section in
// small coordinates). The message names the share of the area, the narrowest face's width, reach
// and float step, and advises centring the mesh on the origin when it would pass there. Success
// for a mesh that fails TriMesh::validate.
Result<void> check_held_by_floats(const TriMesh& mesh);

// True when no face side of result has both ends within the reach of the line's segments.
bool line_missed_by_mesh(std::span<const Segment> line, const PolyMesh& result,
                         double squared_reach);

// True for every key when first is empty; else a key of first passes only when second has it.
bool passes_set_filter(std::span<const std::uint32_t> first, std::span<const std::uint32_t> second,
                       std::uint32_t key);

// (position of a, position of b) for every pair, in order.
// REQUIRES: every index below positions.size().
std::vector<Segment> segments_of_edges(std::span<const VertexPair> edges,
                                       std::span<const Vector3> positions);

}  // namespace tessivar
