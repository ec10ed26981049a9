// A piece of the quad-layout method with its settings variants and reruns on work meshes of
// other sizes, the grading that keeps the best result, and the locked-curve verdict.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "src/config.h"
#include "src/error.h"
#include "src/guides.h"
#include "src/mesh/tri_mesh.h"
#include "src/recorder.h"
#include "src/remesher/layout_chain.h"
#include "src/remesher/method.h"
#include "src/remesher/preamble.h"
#include "src/remesher/totals.h"

namespace tessivar {

// The indices, ascending, of the curves without the `unlocked` flag.
std::vector<std::uint64_t> locked_curves(std::span<const GuideCurve> curves);

// The locked curves a result does not hold, in the locked list's order: all of them for a
// numerical failure, for a result of the integer-grid chain and for one whose lines were
// dropped or came out without an edge; none for another error; else those in its
// lines_let_go.
std::vector<std::uint64_t> curves_not_held(std::span<const std::uint64_t> locked,
                                           const Result<PieceResult>& result);

// Whether the candidate replaces the best: fewer curves not held, then a lower grade (error 5,
// integer-grid chain 4, a hard edge let go 3, guides let go 2, quads turned over 1, else 0),
// then more curve edges. On a tie the best stays.
bool is_better_result(std::span<const std::uint64_t> locked, const Result<PieceResult>& candidate,
                      const Result<PieceResult>& best);

// The retries of one piece, as run_layout_retries.
using LayoutRetriesRun = std::function<Result<PieceResult>(
    const QuadLayoutMethod&, const TriMesh&, const PieceGuides&, const RemeshSettings&,
    std::uint64_t least_triangles, LineMode, Recorder&)>;

// The piece's result: the layout retries, then, for a piece with locked curves or hard-edge
// segments whose result is not clean, settings variants that let hard edges found by their
// angle give way to locked curves, each rerun on work meshes of 1.15, 0.87 and 1.32 times the
// triangles; notes go under "notes/lines". The result's stage times end with "other runs and
// work". Errors: Error::LockedCurves when the best result does not hold every locked curve;
// an error of a run other than Error::NumericalFailure, unchanged; else the best run's error.
Result<PieceResult> run_piece_with_fallbacks(const QuadLayoutMethod& method, const TriMesh& mesh,
                                             const PieceGuides& guides,
                                             const RemeshSettings& settings,
                                             std::uint64_t least_triangles, Recorder& recorder,
                                             const LayoutRetriesRun& retries);
Result<PieceResult> run_piece_with_fallbacks(const QuadLayoutMethod& method, const TriMesh& mesh,
                                             const PieceGuides& guides,
                                             const RemeshSettings& settings,
                                             std::uint64_t least_triangles, Recorder& recorder);

}  // namespace tessivar
