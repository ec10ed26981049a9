// The cross each face of the work mesh would like to have, and how strongly: the first
// principal curvature directions, or the directions of the hard edges along the face.
#pragma once

#include <complex>
#include <vector>

#include "src/mesh/face_frames.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

using Complex = std::complex<double>;

// The weight of a hard-edge target; curvature targets weigh far less.
inline constexpr double kHardEdgeTargetWeight = 1000000.0;

// One entry per face. A target is (cos 4β, sin 4β) for a direction at angle β in the face
// frame, the same number for all four directions of a cross.
struct FieldTargets {
  // 0 where the face has no target; (|S| / 3) × alignment × area / mean area for a curvature
  // target (S the anisotropy-weighted sum of the corners' targets); exactly
  // kHardEdgeTargetWeight for a hard-edge target.
  std::vector<double> weights;
  // The unit target where one was set, 0 elsewhere.
  std::vector<Complex> targets;
};

// Curvature targets only when alignment > 0, on faces whose area is not 0. Hard-edge targets
// on faces of positive area where the summed targets of their hard edges (either direction
// of travel) have a length above 0.5; they replace the curvature target. Two hard edges at 45
// degrees, or three at 60, cancel.
// REQUIRES: frames are those of surface.mesh; the curvature and anisotropy have one entry per
// vertex; hard edges name existing vertices.
FieldTargets field_targets(const WorkSurface& surface, const FaceFrames& frames, double alignment);

}  // namespace tessivar
