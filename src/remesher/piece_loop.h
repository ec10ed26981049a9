// The quad-layout method's piece loop: the input cut into connected pieces, each remeshed on
// its own (in the calling thread or on worker threads) and the results joined into one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "src/config.h"
#include "src/error.h"
#include "src/guides.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/recorder.h"
#include "src/remesher/lost_pieces.h"
#include "src/remesher/method.h"
#include "src/remesher/preamble.h"
#include "src/remesher/totals.h"

namespace tessivar {

// The curves of one piece, each with the run's number of the curve it comes from (counted
// from 0 over the run's curves).
struct PieceCurveList {
  std::vector<GuideCurve> curves;
  std::vector<std::uint32_t> numbers;  // one per curve
};

// One entry per piece, in piece order.
using PieceCurves = std::vector<PieceCurveList>;

// Gives every curve to the piece nearest its points. A curve whose points all lie nearest one
// piece goes there whole; any other is cut into open curves, one per run of consecutive
// points of one piece (a closed curve is walked once round from a point where the piece
// changes, so no run wraps), and runs of a single point are dropped. Equal distances keep
// the earlier piece; a point no piece answers goes to piece 0.
PieceCurves split_into_pieces(std::span<const MappedMesh> pieces,
                              std::span<const GuideCurve> curves);

// An Error::LockedCurves naming the piece's curves becomes one naming the run's, sorted and
// without repeats, reason unchanged; anything else passes through.
// REQUIRES: the error's curve numbers are below entry.curves.size().
Result<PieceResult> map_locked_curves(const PieceCurveList& entry, Result<PieceResult> result);

// A piece's share of the method's work-mesh triangles by its area, at least 1500.
std::uint64_t piece_work_triangles(const QuadLayoutMethod& method, const TriMesh& piece,
                                   double total_area);

// Runs one piece (mesh, guides, settings, least work-mesh triangles, recorder). Called from
// worker threads at once, so it must be safe to call concurrently.
using PieceRunner = std::function<Result<PieceResult>(
    const QuadLayoutMethod& method, const TriMesh& mesh, const PieceGuides& guides,
    const RemeshSettings& settings, std::uint64_t least_triangles, Recorder& recorder)>;

// run_piece_with_fallbacks as a runner.
PieceRunner real_piece_runner();

// Remeshes the repaired input piece by piece with `runner`. One piece runs as the whole mesh
// under the caller's own recorder and settings. Several are sized with check_sizes, skipped
// pieces left out, and each kept piece run with its share of the quads and of the work-mesh
// triangles (at least 1500), named "piece K of N" in its notes; a piece that comes out with
// more than 1.5 times its quads is run again on 4 times the work mesh (up to the method's
// least_work_triangles) while that helps. The pieces run on min(kept, thread_count()) worker
// threads unless that is below 2 or the recorder wants items; the result is the same either
// way. A piece whose quads turn over on it (piece_turns_over) fails; a failed piece smaller
// than the run's edge length is stood in for by its box, a failed larger one leaves a hole.
// Errors: those of check_sizes; lost_layout_pieces_error when the holes cover more than half
// of the mesh's area and some are pieces turned over on; Error::Stopped when a note is refused; a
// piece's Error::LockedCurves with the run's curve numbers; when nothing has a face, the first
// piece's error, else "every piece was skipped (skip_pieces_under = {})"
// (Error::InvalidParameters) when no piece was kept, else Error::NumericalFailure "came out
// with no face".
Result<PieceResult> run_pieces(const QuadLayoutMethod& method, const TriMesh& mesh,
                               const PieceGuides& guides, const RemeshSettings& settings,
                               Recorder& recorder, const PieceRunner& runner = real_piece_runner());

}  // namespace tessivar
