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

// How a result covers one piece: the share of the piece's area under faces that face its way
// (at most 1; 1 for a piece without area), and the share of the faces' area on it that turns
// against it.
struct Cover {
  double share = 1.0;
  double turned = 0.0;
};

// Per piece, covered_shares's share and the share of the faces on it turned against it; in a
// mesh of more pieces, which lie against one another, no face counts as turned.
// REQUIRES: as covered_shares.
std::vector<Cover> piece_covers(std::span<const MappedMesh> pieces, const PolyMesh& result);

// The share of a result's area on a piece (turned to agree with itself first) truly turned
// against it: its quads judged by halves, as a quad bent over an edge turns one half, and the
// halves whose nearest surface is misread (the far side of a wall they lie in, or of one
// thinner than the quads they lie across) left out.
double truly_turned_share(const TriMesh& piece, const PolyMesh& result);

// Whether a result folds or flattens a piece: `turned` (piece_covers) above 2 %, or, both
// closed, an enclosed volume below 0.8 or above 1.25 times the piece's (judge_whole_run's
// measure).
bool folds_or_flattens(const TriMesh& piece, const PolyMesh& result, double turned);

// How thick the piece's wall is where half of its area is as thin or thinner, from rays cast
// straight into the solid at up to 1024 triangles spread along it; +inf when half of them find
// no other side within reach. A far side counts where it faces back against the ray by more
// than `facing` (the cosine of its turn from straight back, over -1): above 0, the two sides of
// a wall, not the next bump of a surface rough at the triangles.
double wall_thickness(const TriMesh& piece, double reach, double facing = 0.0);

// The `facing` of a wall's far side turned from straight back by about 25 degrees at most.
inline constexpr double kWallFacing = 0.9;

// What a failed layout of the mesh adds in the mesh's terms, at the quads' edge length h: its
// wall where it is thinner than the quads (wall_thickness at 4h facing back by kWallFacing, the
// mesh turned to agree with itself), and method=triangles, which meshes such parts; empty where
// no wall is that thin.
std::string thin_wall_advice(const TriMesh& mesh, double h);

// Whether the mesh's non-degenerate triangles, with vertices at equal positions (`same`) taken
// as one, form more than one piece: a quick look before the pieces themselves are made. The
// sealing of a run only joins what lies within one such piece.
bool more_than_one_piece(const TriMesh& mesh, std::span<const std::uint32_t> same);

// The instant-meshes method's run: run_instant_meshes with every connected piece of the mesh
// kept. The pieces are those of the mesh as the run cleans it (sealed_without_degenerate_
// triangles), vertices at equal positions taken as one, in split_into_pieces order; a wall
// standing on a closed surface (an edge of three triangles or more) is parted from it as repair()
// parts it.
//
// With the run's edge length h, a piece is lost when less than half of it is covered
// (covered_shares), and every piece is when the run has no face or folds (check_covers_once).
// A mesh of one piece is judged as judge_whole_run judges it (three quarters covered, at most a
// fiftieth of the faces' area truly turned), on the ladder too, and with fewer than four lattice
// cells round it (thin_piece_girth against four cells of 2h when faces are split, else h) it is
// lost for any face turned. In a mesh of more pieces, a piece of diagonal h or more thin all along
// at h (check_thick_enough) is left out of the run; one with fewer than four cells round it is lost
// when a face on it turns against most of the faces on it or they cover less than three
// quarters of it, and a closed one when the faces on it close round less than 0.8 or more than
// 1.25 times its volume. A one-sided piece of many (one_sided) is lost before the run; a
// one-sided mesh of one piece is refused before it (check_two_sided). Closed pieces
// one inside another (a nest: the other's winding number above a half) are lost together when
// more than 2 % of the faces on one turn against it, or the nest's faces enclose less than 0.8
// or more than 1.25 times its volume; each is then meshed alone, judged by side.
//
// A lost piece, with every piece a connected part of the result joins to it, is taken out of the
// result whole and appended in piece order: as its box (box_mesh) when its diagonal is below h
// or its area below 6 h², else as a sound run (check_result_sound) on it alone at h / sqrt(2^k),
// k = 1 ... 8 (from 0 for a piece that was kept), while it asks for at most 4 × the whole run's
// quads, its work mesh capped at max(2000000, 4 × the piece's triangles). The run taken is the
// first that covers half; for a mesh of one piece the first that covers three quarters, else the
// best of the first that covers half and the two after it; for a piece thin at h, or a mesh of
// one piece with fewer than four cells round it, only one that covers three quarters with no
// face turned (a turned face reaches across its wall); for a closed piece of many, only one
// that encloses 0.8 to 1.25 times its volume. A one-sided piece is not meshed again. Without a
// lost piece the result is the run's, untouched.
//
// Totals: the run's with the pieces' runs joined in; pieces, pieces_boxed, thin_pieces (the
// pieces meshed again), quads_for_thin_pieces (their faces beyond piece area / h²) and
// turned_over (faces_on_reference). The same mesh and inputs give the same result for any
// thread count.
//
// Errors: those of run_instant_meshes but "came out with no face" and its thin refusal;
// Error::InvalidParameters when a piece is not kept, counting the pieces lost at the size asked
// and giving the error that ended the piece's own runs, else saying they went up to 4 × the
// quads. Where its quads turned over, the message adds the wall they cross when thinner than h,
// and method=quad-layout but for a piece thin at h; with too few lattice cells round a mesh of
// one piece, the quads that put four round; for nested pieces, that the quads of one cross
// another; for a closed piece whose runs enclosed too little or too much, the share the last
// enclosed. A one-sided piece bigger than its box refuses the run before any is meshed again,
// naming it (one_sided_words) and method=triangles; a one-sided mesh of one piece gets
// check_two_sided's Error::InvalidMesh.
Result<PieceResult> run_instant_meshes_keeping_pieces(const TriMesh& mesh,
                                                      const InstantMeshesInputs& inputs);

// The judgement of a run's result over the whole mesh at edge length h (instant-meshes and
// integer-grid): returns the faces turned against the mesh under them (faces_on_reference),
// against the mesh turned to agree with itself (orient_consistently) when one_piece. For a mesh
// of one piece, Error::InvalidParameters when more than a tenth of the faces' area turns against
// it, or more than a fiftieth truly does (halves of the quads judged, those the nearest surface
// misreads inside a wall left out), when less than three quarters of it is covered facing its
// way where its wall is thinner than h (elsewhere that is the map's own loss, and kept), or
// when, closed, it encloses less than 0.8 or more than 1.25 times its volume. A mesh of more
// pieces, each closed piece turned to enclose its volume, is refused below half covered, with
// more than a fiftieth of the faces' area truly turned against the piece under each half, or
// with a hollow body twisted (twisted_hollow_body).
// Areas and volumes count triangles on the same three vertices once. The refusal names the
// share kept and truly turned, the wall where it is thinner than h, and the methods that mesh it.
Result<std::uint64_t> judge_whole_run(const TriMesh& mesh, const PolyMesh& result,
                                      const SizeTarget& target, double h, bool one_piece);

// How a result twists a hollow body: closed pieces one inside another, judged as the one
// solid between their shells. `turned` is the share of the area of the faces on its pieces
// truly turned against that solid (truly_turned_share: faces across the wall between the
// shells count), `volume` the share of its volume they enclose where outside 0.8 ... 1.25
// (judged where faces lie on every shell), `wall` its thickness where half of it is as thin
// (up to 4h, else +inf).
struct HollowBodyTwist {
  double turned = 0.0;
  std::optional<double> volume;
  double wall = 0.0;
};

// The first hollow body among the pieces whose faces in the result turn more than 2 % of their
// area against it or enclose less than 0.8 or more than 1.25 times its volume; none when no
// such body is twisted. Each connected part of the result lies on the piece most of its
// vertices lie nearest, its faces taken as facing the way that piece faces as written.
std::optional<HollowBodyTwist> twisted_hollow_body(std::span<const MappedMesh> pieces,
                                                   const PolyMesh& result, double h);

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
// 0.8 ... 1.25 times the mesh's. Error::InvalidParameters naming the shares kept and turned, the
// volume, the wall where it is thinner than h, and method=triangles.
std::optional<Error> layout_result_lost(const TriMesh& mesh, const LayoutMeasure& measure,
                                        const SizeTarget& target, double h, bool by_turned);

// Whether a quad-layout result of one piece of many turns over on it: more than 2 % of its
// faces' area turned against the piece (`turned` faces of `turned_area`), by more than two
// faces, and more than 2 % truly (truly_turned_share). A piece of a few quads is not lost for a
// face or two turned at a sharp spot, which is most of its area.
// REQUIRES: as truly_turned_share.
bool piece_turns_over(const TriMesh& piece, const PolyMesh& result, std::uint64_t turned,
                      double turned_area);

// The refusal of a quad-layout run of many pieces that would lose most of the mesh
// (h its quads' edge length): `lost` of its `pieces` pieces not meshed, `share` of its area,
// on `turned` of which its quads turn over. Error::InvalidParameters naming method=triangles,
// which meshes a piece thinner than the quads finer.
Error lost_layout_pieces_error(std::size_t lost, std::size_t pieces, double share,
                               std::size_t turned, const SizeTarget& target, double h);

}  // namespace tessivar
