// Acute corners of drawn curves: where a curve meets another hard edge at an angle of at most
// π and the cross field makes no quarter turn between them, one turn is forced on an inner
// edge of that corner.
#pragma once

#include <cstdint>

#include "src/crossfield/cross_field.h"
#include "src/error.h"
#include "src/mesh/face_frames.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

struct AcuteCornerLocks {
  CrossField cross_field;
  // Corners between a curve edge and another hard edge, at most π wide, without a quarter
  // turn, whether or not one could be forced.
  std::uint64_t corners_without_turn = 0;
  std::uint64_t corners_given_turn = 0;
};

// Without imprinted lines or without hard edges, a copy of the field and (0, 0), without
// building a work mesh. Otherwise every closed fan of at most 64 corners is walked; a turn is
// forced on the free inner edge nearest the middle of each qualifying sector, and the angle
// field is solved again on every face. Errors: those of build_field_mesh, unchanged.
// REQUIRES: the field belongs to the surface's mesh.
Result<AcuteCornerLocks> lock_acute_corners(const WorkSurface& surface, const CrossField& field,
                                            double alignment);

// round_half_away((angle of p(u) − p(v) in face f − angles[f]) / (π/2)), saturated.
// REQUIRES: f, u and v exist.
std::int32_t quarter_turns_to_edge(const FaceFrames& frames, const TriMesh& mesh, std::uint32_t v,
                                   const CrossField& field, std::uint32_t f, std::uint32_t u);

}  // namespace tessivar
