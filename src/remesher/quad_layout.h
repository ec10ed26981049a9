// The quad-layout method's run around its piece loop: input checks and repair before it, the
// result's poles and face groups after it.
#pragma once

#include "src/config.h"
#include "src/error.h"
#include "src/guides.h"
#include "src/mesh/tri_mesh.h"
#include "src/recorder.h"
#include "src/remesher/method.h"
#include "src/remesher/piece_loop.h"

namespace tessivar {

// QuadLayoutMethod::run with its pieces run by `runner`. Checks the settings, the mesh and
// the lengths of the painted weights and face groups (Error::InvalidParameters "{} weights
// painted for {} vertices", "{} groups for {} triangles"), repairs the mesh when it must
// (weights and groups follow the repair's source maps; Error::InvalidMesh "mesh has no
// non-degenerate triangle" when the repaired mesh has no area), makes the group borders guide
// segments and runs the piece loop. The result's poles are its inner vertices of a valence
// other than 4, each on the caller's own triangles and matched to the nearest requested pole
// of its valence within twice the run's edge length; with face groups every result face
// takes the group under its centroid and counts in faces_across_groups when a point near
// one of its corners lies over another group. Errors: those of the checks and the loop; where
// the loop came out with no face, size_at_fault's when it has one; another numerical failure
// with thin_wall_advice's words added at the size target's edge length.
Result<PieceResult> run_quad_layout(const QuadLayoutMethod& method, const TriMesh& mesh,
                                    const RemeshGuides& guides, const RemeshSettings& settings,
                                    Recorder& recorder, const PieceRunner& runner);

}  // namespace tessivar
