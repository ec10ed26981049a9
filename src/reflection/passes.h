// The move passes of the reflection repair: proposals for the folded, narrow and not flat
// faces are tried on the working analysis, judged by a local re-check, and the best is kept.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "src/reflection.h"
#include "src/reflection/proposals.h"

namespace tessivar {

// Selected faces and their corners, one byte each.
struct RepairSelection {
  std::vector<std::uint8_t> faces;
  std::vector<std::uint8_t> vertices;
};

// Tallies of the faults found on a region, compared field by field in this order.
struct RegionScore {
  std::uint64_t degenerate_count = 0;
  std::uint64_t folded_count = 0;
  double bend_sum = 0.0;    // values of CurvedNonQuad and CurvedPole faults
  double unflat_sum = 0.0;  // values of NonPlanarFace faults
  std::uint64_t narrow_count = 0;
  double narrow_shortfall = 0.0;  // sum of max(corner_share − value, 0)

  std::array<double, 6> fields() const;
};

// True when a is lower than b: the first field whose difference exceeds its tolerance (0.5,
// 0.5, 1e-6, 1e-6, 0.5, 1e-9) decides by total order. Scores and score differences alike.
bool lower(const std::array<double, 6>& a, const std::array<double, 6>& b);

RegionScore region_score(const ReflectionAnalysis& analysis, std::span<const std::uint32_t> faces,
                         std::span<const std::uint32_t> vertices,
                         const ReflectionTolerances& tolerances, double angle);

// Two rings of faces around the moved vertices: the faces of the corners of their faces.
struct Region {
  std::vector<std::uint32_t> faces;
  std::vector<std::uint32_t> vertices;
};
Region move_region(const ReflectionAnalysis& analysis, const MoveProposal& proposal);

// Writes the moves, recomputes the normals of the faces around them and returns the
// proposal that undoes the step.
// REQUIRES: the analysis owns its positions.
MoveProposal apply_moves(ReflectionAnalysis& analysis, const MoveProposal& proposal);

// The moves that change the vertex's position (a NaN coordinate counts as a change).
MoveProposal drop_unmoved(const ReflectionAnalysis& analysis, const MoveProposal& proposal);

struct MovePassResult {
  std::uint64_t repairs = 0;
  std::uint64_t passes_run = 0;
  // Why the last attempt for a (face, kind) failed.
  std::map<std::pair<std::uint32_t, FaultKind>, LeftReason> failed_candidates;
};

// angle in radians; first: the faults of the analysis as it stands, which the first pass
// works through. REQUIRES: the analysis owns its positions.
MovePassResult run_move_passes(ReflectionAnalysis& analysis, std::span<const Vector3> input,
                               const RepairSelection& selection, std::span<const double> move_limit,
                               const RepairParameters& parameters, double angle,
                               ReflectionCheck first);

}  // namespace tessivar
