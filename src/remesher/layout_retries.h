// The retries of a piece's quad-layout attempt with fewer constraints when its lines get in
// the way, and the integer-grid chain as the last resort.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "src/config.h"
#include "src/error.h"
#include "src/mesh/tri_mesh.h"
#include "src/recorder.h"
#include "src/remesher/layout_chain.h"
#include "src/remesher/method.h"
#include "src/remesher/preamble.h"
#include "src/remesher/totals.h"

namespace tessivar {

// Line words of a result that gave lines up.
inline constexpr const char* kHardEdgeLetGoWord = "a hard edge is let go of or broken";
inline constexpr const char* kFoldsWithHardEdgesWord =
    "the map folds over with them, and with the hard edges near them";

// The work-mesh sizes a piece is done again on, as factors of its triangles, in this order.
inline constexpr std::array<double, 3> kRerunFactors{1.15, 0.87, 1.32};

// Sets `to` to the method parameters `from` with another release distance and, for a k other
// than 1, the work-mesh budget scaled by k.
void scale_parameters(const QuadLayoutMethod& from, double k, double release_distance,
                      QuadLayoutMethod& to);

// The runs the retries call: one attempt of the chain (run_layout_chain's arguments), and the
// integer-grid method on the piece.
struct RetryRunners {
  std::function<ChainOutcome(const QuadLayoutMethod&, const TriMesh&, const PieceGuides&,
                             const RemeshSettings&, std::uint64_t least_triangles,
                             bool cancel_across_lines, AcuteCornerMode, LineMode, Recorder&)>
      chain;
  std::function<Result<PieceResult>(const IntegerGridMethod&, const TriMesh&, const RemeshSettings&,
                                    Recorder&)>
      integer_grid;
};

// The library's own runs, made once.
const RetryRunners& real_retry_runners();

// The piece's result from the chain, run first with every constraint and then, while its
// lines get in the way, with acute corners freed, curves let go round them, no singularity
// cancelled across the lines, and last without the lines; each retry leaves its note under
// "notes/lines". A layout that stays unusable after the lines were given up is meshed by the
// integer-grid method ("notes/fallback"). Its result must lie on the piece once and cover nine
// tenths of it (facing its way): on a piece at least three quads across (its box diagonal over
// its size target's edge length), one that has no face, folds over or covers less (a closed
// piece only with a wall thinner than the edge length, wall_thickness facing by kWallFacing: a
// surface rough at its triangles stays so on any work mesh) is replaced by the first of the
// retries on work meshes of kRerunFactors times the triangles (each noted under
// "notes/fallback", the integer grid's triangles per quad scaled too) that is a layout or an
// integer-grid result that holds, and kept when none is. Errors: Error::Stopped at once from
// any attempt; a chain error that no retry replaces, unchanged; Error::NumericalFailure "the map
// lets go of a line that must be held", or the failure word itself when the line mode keeps the
// lines.
Result<PieceResult> run_layout_retries(const QuadLayoutMethod& method, const TriMesh& mesh,
                                       const PieceGuides& guides, const RemeshSettings& settings,
                                       std::uint64_t least_triangles, LineMode line_mode,
                                       Recorder& recorder,
                                       const RetryRunners& runners = real_retry_runners());

}  // namespace tessivar
