// The instant-meshes run with no piece of the input lost: a piece too thin for the run's lattice
// is stood in for by its box or meshed again on its own at a finer length.
#pragma once

#include <span>
#include <vector>

#include "src/error.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/remesher/instant_meshes.h"
#include "src/remesher/totals.h"

namespace tessivar {

// Per piece, the area of the result's faces that lie on it over its own area, at most 1 (1 for
// a piece without area). A face lies on the piece of the triangle nearest the mean of its
// corners; a piece's area counts each set of three vertices once, so that a sheet modelled back
// to back is covered by one layer of faces.
// REQUIRES: every face corner below result.vertex_count().
std::vector<double> covered_shares(std::span<const MappedMesh> pieces, const PolyMesh& result);

// The instant-meshes method's run: run_instant_meshes with every connected piece of the mesh
// kept; the pieces are those of the mesh as the run cleans it (sealed_without_degenerate_
// triangles) with vertices at equal positions taken as one, in split_into_pieces order. With the run's edge length h, a piece is lost when less than half
// of it is covered (covered_shares), and every piece is when the run came out with no face.
// Without a lost piece, and for a mesh of one piece whose run gave faces, the result is the
// run's, untouched.
//
// Otherwise the connected parts of the result lying mostly (by area) on lost pieces are taken
// out, and each lost piece is appended in piece order: its box (box_mesh) when its bounding-box
// diagonal is below h or its area below 6 h² (fewer quads than the box has), else the first run
// of run_instant_meshes on the piece alone at an edge length h / sqrt(2^k), k = 1 ... 8 (down
// to h/16, and while the piece asks for at most four times the run's quads, area / h², there)
// that covers half of it with no edge of three faces or used twice one way. The totals are the
// run's with the pieces' runs joined in; pieces = the number of pieces, pieces_boxed = the
// boxes, thin_pieces = the pieces meshed again, quads_for_thin_pieces = their faces beyond
// their share of the quads (piece area / h²). The same mesh and inputs give the same result for
// any thread count.
//
// Errors: those of run_instant_meshes but its "came out with no face"; Error::InvalidParameters
// when a piece is not kept: "{n} of {N} pieces would be lost at {Q} quads: {4Q} quads keep
// them" when the run at 4Q quads would keep every such piece, else "{n} of {N} pieces would be
// lost at {Q} quads, and still at {4Q} quads"; for the other size targets "... at edge length
// {h}: edge length {h/2} keeps them" and "... at edge length {h}, and still at edge length
// {h/2}"; "the mesh" and "it" for a mesh of one piece.
Result<PieceResult> run_instant_meshes_keeping_pieces(const TriMesh& mesh,
                                                      const InstantMeshesInputs& inputs);

}  // namespace tessivar
