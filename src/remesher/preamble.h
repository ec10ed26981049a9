// The opening stages shared by the quad-layout and integer-grid chains: analysis,
// preprocessing, sizing, refinement, poles, cross field, singularities and acute corners.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/config.h"
#include "src/crossfield/cross_field.h"
#include "src/error.h"
#include "src/guides.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess/work_surface.h"
#include "src/recorder.h"
#include "src/remesher/method.h"
#include "src/remesher/stage_times.h"
#include "src/remesher/totals.h"

namespace tessivar {

// The guides of one piece, lent by the run for the call.
struct PieceGuides {
  std::span<const GuideCurve> curves;
  std::span<const Segment> hard_edge_segments;
  std::span<const Segment> plane_segments;  // not read by the opening stages
  std::span<const PoleRequest> poles;
  std::optional<std::span<const double>> painted_weights;  // one per input vertex
};

// How acute corners of drawn curves are treated.
enum class AcuteCornerMode : std::uint8_t {
  CornersHeld = 0,  // lock_acute_corners holds them
  CornersFree = 1,  // left alone
  CurvesLetGo = 2,  // preprocessing lets the curves go round them
};

struct PreambleResult {
  WorkSurface surface;
  CrossField cross_field;
  double edge_length = 0.0;  // L
  double quads = 0.0;        // the quad count aimed at
};

// Runs the stages in order, noting, timing ("analysis" when measured, "preprocess", "sizing",
// "refinement", "cross field", "singularities") and recording each; the totals and the clock
// are updated as it goes, also when a stage fails. Without guides there is no sizing,
// refinement or pole. Placement runs only when singularity_reach > 0; acute corners are
// locked only in CornersHeld. The errors of validation, of every stage, and Error::Stopped
// for a refused note, unchanged.
// REQUIRES: budget.least <= budget.most ("min > max. min = {}, max = {}").
Result<PreambleResult> run_stage_preamble(const TriMesh& mesh, const RemeshSettings& settings,
                                          const WorkMeshBudget& budget,
                                          const std::optional<PieceGuides>& guides,
                                          bool cancel_across_lines, double release_distance,
                                          AcuteCornerMode corner_mode, RemeshTotals& totals,
                                          StageClock::time_point& clock, Recorder& recorder);

// Each pole on its nearest vertex (the lowest index on a tie) as (vertex, 4 − valence), in
// pole order; dropped when that vertex is farther than the reach (exactly at it is placed),
// is a border vertex (an end of an edge used by one triangle side) or already holds a pole.
std::vector<ImposedPole> place_poles(const TriMesh& mesh, std::span<const PoleRequest> poles,
                                     double reach);

}  // namespace tessivar
