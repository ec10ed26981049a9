// The instant-meshes run with no piece of the input lost: a piece too thin for the run's lattice
// is stood in for by its box or meshed again on its own at a finer length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/config.h"
#include "src/error.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/remesher/instant_meshes.h"
#include "src/remesher/totals.h"

namespace tessivar {

// Per piece, the area of the result's faces that lie on it over its own area, at most 1 (1 for
// a piece without area). A face lies on the piece of the triangle nearest the mean of its
// corners; for a mesh of one piece only faces that face its way there count (faces_on_reference:
// a face turned over covers nothing). A piece's area counts each set of three vertices once, so
// that a sheet modelled back to back is covered by one layer of faces.
// REQUIRES: every face corner below result.vertex_count().
std::vector<double> covered_shares(std::span<const MappedMesh> pieces, const PolyMesh& result);

// Whether the mesh's non-degenerate triangles, with vertices at equal positions (`same`) taken
// as one, form more than one piece: a quick look before the pieces themselves are made. The
// sealing of a run only joins what lies within one such piece.
bool more_than_one_piece(const TriMesh& mesh, std::span<const std::uint32_t> same);

// The instant-meshes method's run: run_instant_meshes with every connected piece of the mesh
// kept; the pieces are those of the mesh as the run cleans it (sealed_without_degenerate_
// triangles) with vertices at equal positions taken as one, in split_into_pieces order. With
// the run's edge length h, a piece is lost when less than half of it is covered
// (covered_shares), and every piece is when the run came out with no face or folded onto
// itself (its faces cover more than 1.25 times the area of the mesh's triangles,
// check_covers_once). A mesh of one piece is lost when less than three quarters of it is
// covered, or when more than a tenth of the area of the faces turns against it (a lattice
// twisted across a wall thinner than its quads); its turns are judged against the surface
// turned to agree with itself (orient_consistently). One whose result is kept by that measure
// against its triangles, and covers no more than that bound, is kept without finding its
// pieces; one refused as thin all along at h (check_thick_enough) is lost. A mesh of one piece
// round which the lattice has fewer than four cells (thin_piece_girth against four of the
// cells' side, 2h when faces are split, else h) is lost when any face of the run turns against
// it, and its runs on the ladder are kept as those of a piece refused as thin at h. In a mesh
// of more pieces, each piece whose bounding-box diagonal is h or more is measured with
// check_thick_enough at h first: a thin one is lost, and the run meshes the other pieces joined
// (the mesh itself when none is thin) without measuring them again; one that passes but has
// fewer than four cells round it is lost when a face on it turns against most of the faces on
// it, or those cover less than three quarters of it (whichever way the piece faces), and is
// kept on the ladder only as a mesh of one piece with so few cells is. A mesh with an edge of
// three distinct triangles or more (a wall standing on a closed surface) is parted as repair()
// parts it, and its pieces are those parts when there are several. Closed pieces inside one
// another (a nest: at a few vertices spread along it, the other's winding number is above a
// half) are lost together when more than 2 % of the faces on one of them turn against the most
// of them, or the faces on the nest close round less than 0.8 or more than 1.25 times the
// volume its pieces enclose as written; they are meshed again each alone, judged by side.
// Without a lost piece the result is the run's, untouched.
//
// Otherwise the pieces to mesh again are the lost ones and those that a connected part of the
// result joins to one (through any chain of pieces); every face on them is taken out (whole
// connected parts, so nothing is there twice and what stays gains no border), and each is
// appended in piece order. A lost piece gets its box (box_mesh; a flat box of a closed piece
// as two quads back to back) when its bounding-box diagonal is below h or its area below 6 h²
// (fewer quads than the box has); else, one piece after another, a run of run_instant_meshes
// on the piece alone that is sound against it (check_result_sound, its border loops not
// counted: no edge of three faces or used twice one way, no border away from the piece's, no
// fold) at an edge length h / sqrt(2^k), k = 1 ... 8 (k = 0 ... 8 for a piece that was kept):
// the first that covers half of the piece (and, for a mesh of one piece, with at most a tenth
// turned); for a mesh of one piece, the first that covers three quarters, else, of the first
// that covers half and the two lengths after it (those the ladder reaches), the one that covers
// most; for a piece refused as thin at h, the first of those lengths that covers three quarters
// with no face turned (a face turned there reaches across its wall), else none, while the
// piece asks for at most four
// times the whole run's quads (4 × the mesh's area / h²) there, each with its work mesh capped
// at max(2000000, 4 × the piece's triangles). A length refused as thin goes on to the next; one
// refused for its work mesh ends the piece's runs. The totals are the run's with the pieces'
// runs joined in; pieces = the number of pieces, pieces_boxed = the boxes, thin_pieces = the pieces
// meshed again, quads_for_thin_pieces = their faces beyond their share of the quads (piece
// area / h²); turned_over = the faces of the result turned against the surface under them
// (faces_on_reference, over the pieces). The same mesh and inputs give the same result for any
// thread count.
//
// Errors: those of run_instant_meshes but its "came out with no face" and its thin refusal;
// Error::InvalidParameters when a piece is not kept: "{n} of {N} pieces would be lost at {Q}
// quads: meshed alone, {the error of the length that ended the runs, else of the last length
// refused as thin, else for a piece refused as thin at h check_thick_enough's at h}" when there
// is one, else "{n} of {N} pieces would be lost at {Q} quads, and
// still when meshed alone with up to {4Q} quads"; for the other size targets "at edge length
// {h}" and "down to edge length {h/2}"; "the mesh" for a mesh of one piece. When a run turned
// over on a piece left out, "; its quads turn over across its wall, {t} thick where half of it
// is as thin (quads of {h}); method=quad-layout meshes it" follows, with the wall's thickness t
// from inward rays (or "; its quads turn over on it; method=quad-layout meshes it" when the
// wall is not thinner than h); without the method for a piece refused as thin at h. For a mesh
// of one piece with fewer than four cells round it and a wall not thinner than h, instead of
// those words, "; its quads turn over on it" when a run
// turned over on it, then "; {g} round, fewer than 4 cells of its lattice ({c}) go round it; 4
// round take quads of {g/4 × h/c} or less ({n} quads or more), or method=quad-layout meshes it".
// When, so joined, more than 2 % of the area of the halves of the quads on a nest turns against
// the most of each piece's: "{n} of {N} pieces would be lost at {Q} quads: meshed alone, the
// quads of one cross another", then the words for quads turned over with the wall between them.
// For a one-sided piece (one_sided) left out, instead of all those words, "; its quads turn over
// on it" when a run turned over on it, then "; it is one-sided: {kOneSidedWords}; method=
// triangles meshes it".
Result<PieceResult> run_instant_meshes_keeping_pieces(const TriMesh& mesh,
                                                      const InstantMeshesInputs& inputs);

// A run's result over the whole mesh, at the size target (quad edge length h), judged as
// run_instant_meshes_keeping_pieces judges the run on a mesh of one piece: the number of its
// faces turned against the mesh under them (faces_on_reference), against the mesh turned to
// agree with itself (orient_consistently) when one_piece is set. The area counts triangles on
// the same three vertices once. For a mesh of one piece whose result has more than a tenth of
// the faces' area turned against it, or more than a fiftieth where its wall is thinner than h, or
// covers less than three quarters of its area facing its way where its wall is thinner than h
// (elsewhere such a result is kept, as the map's own loss, not one of thinness), or, closed,
// encloses less than 0.8 or more than 1.25 times the volume of the mesh (closed, its triangles
// on the same three vertices counted once): Error::InvalidParameters "the mesh would be lost at
// {Q} quads: its quads cover {share} of its area facing its way" ("at edge length {h}" for the
// other targets; then " and keep {v} of its volume" for the volume), followed by the refusal's
// words for quads turned over on it ("; its quads turn over across its wall, {t} thick where
// half of it is as thin (quads of {h}); method=quad-layout meshes it", or "; its quads turn over
// on it; method=quad-layout meshes it"), or, without them, "; its wall is {t} thick where half
// of it is as thin (quads of {h}); method=quad-layout meshes it" when that wall is thinner than
// h, else "; method=quad-layout meshes it" for the volume. A mesh of more pieces is refused so,
// with its words, only where the result covers less than half of it facing its way, each closed
// piece turned to enclose its volume.
Result<std::uint64_t> judge_whole_run(const TriMesh& mesh, const PolyMesh& result,
                                      const SizeTarget& target, double h, bool one_piece);

// How a quad-layout result lies on its piece (the whole mesh, or a piece of many on its own),
// the piece turned to agree with itself (orient_consistently): its faces turned against the
// piece under them (faces_on_reference), their area and that of all its faces, the share of
// the piece's area under faces facing its way, and, both closed, the share of the piece's
// volume the result encloses (judge_whole_run's measure; none where either is open).
struct LayoutMeasure {
  std::uint64_t turned = 0;
  double turned_area = 0.0;
  double faces_area = 0.0;
  std::optional<double> share;
  std::optional<double> volume;
};
// REQUIRES: every face corner below result.vertex_count().
LayoutMeasure measure_layout_result(const TriMesh& piece, const PolyMesh& result);

// Why a quad-layout result of the mesh (h its quads' edge length) is not kept, or none: with
// by_turned, more than 2 % of its faces' area turned against the mesh; a volume outside
// 0.8 ... 1.25 times the mesh's. Error::InvalidParameters "the mesh would be lost at {Q} quads:
// its quads cover {share} of its area facing its way, {t} of theirs turned against it" ("{t} of
// its quads' area turned against it" without a share; "at edge length {h}" for the other
// targets), then " and keep {v} of its volume" for the volume, then for turned faces "; its
// quads turn over across its wall, {w} thick where half of it is as thin (quads of {h})" (or
// "; its quads turn over on it" where the wall is not thinner than h), else "; its wall is {w}
// thick …" where it is, and last "; method=triangles meshes it".
std::optional<Error> layout_result_lost(const TriMesh& mesh, const LayoutMeasure& measure,
                                        const SizeTarget& target, double h, bool by_turned);

}  // namespace tessivar
