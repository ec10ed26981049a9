// The work mesh on which the cross field, the singularity placement and the acute-corner locks
// run: the work surface's WorkMesh, with size-ratio and pole corrections written into
// FaceFrames::transport_adjustment. Every caller builds it from the same surface and so sees
// the same adjusted transport.
#pragma once

#include <span>

#include "src/error.h"
#include "src/mesh/face_frames.h"
#include "src/mesh/topology.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

// WorkMesh::build of surface.mesh, then:
// - when some weight (relative size) is not exactly 1.0, per inner edge of positive weight w
//   from a to b: transport_adjustment += 2 ln(weights[a] / weights[b]) / w (its twin gets the
//   negation);
// - when poles are imposed, adjust_transport_for_poles.
// Errors: those of WorkMesh::build ("work mesh has no triangles", "work mesh has {}
// non-manifold or inconsistently oriented edges") and the numerical failures of the pole
// correction's factorisation, unchanged.
// REQUIRES: weights has one entry per vertex; poles name existing vertices.
Result<WorkMesh> build_field_mesh(const WorkSurface& surface);

// Adds to transport_adjustment the difference across every inner edge of positive weight w of
// a potential φ: + 2 (φ[a] − φ[b]) / w. φ solves a Laplacian (coupling 2 / w per edge, plus a
// tiny area-proportional diagonal) against the residual curvature: at each pole, its angle
// defect less index × π/2; elsewhere the opposite of their sum, spread by vertex area. So the
// adjustments leaving a vertex add up to its residual. A vertex listed twice keeps its last
// entry's residual.
// Error::NumericalFailure of the sparse factorisation, unchanged.
// REQUIRES: frames belong to the mesh; poles name existing vertices.
Result<void> adjust_transport_for_poles(FaceFrames& frames, const TriMesh& mesh,
                                        std::span<const ImposedPole> poles);

}  // namespace tessivar
