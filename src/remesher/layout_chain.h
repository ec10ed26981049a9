// One attempt of the quad-layout method on one piece: opening stages, layout over the seamless
// map, quantization, patch meshing, closing stages, loop closing and the checks of the result.
#pragma once

#include <cstdint>
#include <functional>
#include <variant>

#include "src/config.h"
#include "src/crossfield/cross_field.h"
#include "src/error.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/meshing/patch_grid.h"
#include "src/preprocess/work_surface.h"
#include "src/quantization/quantizer.h"
#include "src/recorder.h"
#include "src/relax/targets.h"
#include "src/remesher/method.h"
#include "src/remesher/preamble.h"
#include "src/remesher/stage_tail.h"
#include "src/remesher/totals.h"
#include "src/spatial/bvh.h"
#include "src/tmesh/layout_maker.h"

namespace tessivar {

// How strictly an attempt must keep the piece's lines (its curves and hard-edge segments).
enum class LineMode : std::uint8_t {
  Free = 0,         // no lines check; a broken hard edge fails only with acute corners held
  Locked = 1,       // broken when the map lets go of a locked curve
  LockedAgain = 2,  // as Locked; the retries then only free the corners
  Strict = 3,       // broken when the map lets go of any hard edge or folds over with the lines
};

// The failure words of an attempt.
inline constexpr const char* kNothingToCutWord =
    "nothing to cut the surface from (no singularity, border or hard edge)";
inline constexpr const char* kMapFoldsWord = "the map folds over";
inline constexpr const char* kOffGridWord =
    "a border or hard edge is off the grid lines of the map";
inline constexpr const char* kTraceLostWord = "a trace got lost";
inline constexpr const char* kNotRectanglesWord = "the layout is not made of rectangles";
inline constexpr const char* kTooManyRectanglesWord =
    "the layout has more rectangles than quads asked for";
inline constexpr const char* kNoWholeLengthsWord = "no sound whole lengths for the layout";
inline constexpr const char* kCornerHardEdgeWord =
    "a hard edge is broken round an acute corner held";

// Line words of a result.
inline constexpr const char* kFoldsWithLinesWholeWord = "the map folds over with them, whole";
inline constexpr const char* kFoldsNearLinesWord = "the map folds over near part of them";
inline constexpr const char* kCurveWithoutEdgeWord = "a curve came out with no edge along it";

// The outcome of one attempt.
struct ChainOutcome {
  // The layout or its quantization is unusable; `word` (a static text) says why.
  // too_many_rectangles: more than 1000 rectangle patches and more than the quads aimed at.
  struct Failed {
    const char* word = "";
    bool too_many_rectangles = false;
  };
  // The map let lines go in a way the line mode forbids; nothing was meshed.
  struct LinesBroken {
    RemeshTotals totals;
    std::uint64_t hard_edges_let_go = 0;
  };
  // A quad mesh. hard_edges_let_go is at least 1 when the result breaks a hard edge.
  struct Done {
    PieceResult result;
    std::uint64_t hard_edges_let_go = 0;
  };

  // Error: a stage failed or the host asked to stop.
  std::variant<Error, Failed, LinesBroken, Done> form;
};

// The stages an attempt calls, exchangeable so that every outcome can be brought about on
// purpose; real_chain_stages() gives the library's own, made once.
struct ChainStages {
  std::function<Result<PreambleResult>(const TriMesh&, const RemeshSettings&, const WorkMeshBudget&,
                                       const PieceGuides&, bool, double, AcuteCornerMode,
                                       RemeshTotals&, StageClock::time_point&, Recorder&)>
      preamble;
  std::function<Result<Layout>(const WorkSurface&, const CrossField&, double edge_length)>
      make_layout;
  std::function<Result<QuantizationResult>(const TMesh&, const QuantizationRequest&,
                                           QuantizerProgress&)>
      quantize;
  std::function<Result<PatchGridMesh>(const WorkSurface&, const Layout&, const QuantizationResult&)>
      mesh_patches;
  // run_stage_tail's shape.
  std::function<Result<StageTail>(PolyMesh&, const TriMesh&, const WorkSurface&,
                                  std::optional<RelaxVertexLists>, const RelaxOperation&, double,
                                  double, FitterKind, Recorder&)>
      finish;
  // Quads turned over against the piece mesh.
  std::function<std::uint64_t(const TriMesh&, const Bvh&, const PolyMesh&)> count_folds;
};

const ChainStages& real_chain_stages();

// One attempt with every stage made anew. cancel_across_lines and corner_mode go to the
// opening stages; line_mode decides which let-go lines end the attempt. Notes "layout",
// "quantization" and "meshing" (a refused one ends as Error::Stopped), marks their stage
// times, and records its findings under "notes/lines" and "notes/loops".
ChainOutcome run_layout_chain(const QuadLayoutMethod& method, const TriMesh& mesh,
                              const PieceGuides& guides, const RemeshSettings& settings,
                              std::uint64_t least_triangles, bool cancel_across_lines,
                              AcuteCornerMode corner_mode, LineMode line_mode, Recorder& recorder,
                              const ChainStages& stages = real_chain_stages());

// The slow-quality search limits of the settings: the work limit when above 0, the time limit
// rounded to whole nanoseconds (beyond the duration range: the largest duration), the
// settings' selector shared.
SlowQuality slow_quantization(const RemeshSettings& settings);

}  // namespace tessivar
