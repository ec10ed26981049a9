// The instant-meshes run with the pieces its lattice misses or twists made again on their own at
// finer lengths; what the judgement (src/judgement.h) still fails follows the rule of
// src/remesher/lost_pieces.h.
#pragma once

#include <cstdint>
#include <span>

#include "src/error.h"
#include "src/mesh/tri_mesh.h"
#include "src/remesher/instant_meshes.h"
#include "src/remesher/totals.h"

namespace tessivar {

// Whether the mesh's non-degenerate triangles, with vertices at equal positions (`same`) taken
// as one, form more than one piece: a quick look before the pieces themselves are made. The
// sealing of a run only joins what lies within one such piece.
bool more_than_one_piece(const TriMesh& mesh, std::span<const std::uint32_t> same);

// The instant-meshes method's run: run_instant_meshes with every piece of the mesh judged
// (judge_run) and made again where it fails. The pieces are those of the mesh as the run cleans
// it (sealed_without_degenerate_triangles), vertices at equal positions taken as one, in
// split_into_pieces order; a wall standing on a closed surface (an edge of three triangles or
// more) is parted from it as repair() parts it.
//
// A mesh of one piece is kept as the run makes it where the judgement passes it with three
// quarters of it under faces facing its way, no more than a tenth of those faces' area turned
// against it under their centre, and, with fewer than four lattice cells round it
// (thin_piece_girth against four cells of 2h when faces are split, else h), no face so turned.
// In a mesh of more pieces, a piece of diagonal h or more thin all along at h
// (check_thick_enough) is left out of the run, and the rest meshed together; a piece is made
// again where the judgement fails it, or, with fewer than four cells round it, where a face on
// it turns against most of the faces on it or they cover less than three quarters of it. A
// result that covers the mesh twice over (check_covers_once) has every piece made again.
//
// A piece made again (with the rest of its group, and the shells of a hollow body together: see
// settle_run) is meshed alone at h / sqrt(2^k), k = 1 ... 8 (from 0 for a piece dragged along
// by its group), while it asks for at most 4 × the whole run's quads, its work mesh capped at
// max(2000000, 4 × the piece's triangles); one that failed and is smaller than its box
// (stands_in_box) gets the box at once. The run taken is the first sound one (check_result_sound)
// the judgement passes; for a mesh of one piece the first that keeps three quarters, else the
// best of the first that keeps half and the two after it; for a piece thin at h, or a mesh of
// one piece with fewer than four cells round it, only one that keeps three quarters with no
// face turned under its centre (a turned face reaches across its wall); for a thin piece of
// many, one so untwisted where a step gives one, else as for a mesh of one piece.
//
// Totals: the run's with the remade pieces' joined in (settle_run's counts). The same mesh and
// inputs give the same result for any thread count.
//
// Errors: those of run_instant_meshes but "came out with no face" and its thin refusal;
// LostPieces::refusal, the reason of a piece the ladder did not keep naming how far it went
// ("meshed alone with up to {4Q} quads", or the error that stopped it), what its last run lost,
// and for a mesh of one piece with fewer than four cells round it its girth.
Result<PieceResult> run_instant_meshes_keeping_pieces(const TriMesh& mesh,
                                                      const InstantMeshesInputs& inputs);

}  // namespace tessivar
