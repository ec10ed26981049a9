// The n-gon road of the remeshing entry: a quad remesh, where the input allows it with its
// flat regions cut out first and put back as single faces, then the n-gon merge.
#pragma once

#include <functional>

#include "src/config.h"
#include "src/guides.h"
#include "src/mesh/tri_mesh.h"
#include "src/recorder.h"
#include "src/remesher/totals.h"

namespace tessivar {

// A quad remesh of a mesh with the given settings and guides: the entry itself.
using QuadRemesh =
    std::function<Result<PieceResult>(const RemeshSettings&, const TriMesh&, const RemeshGuides&)>;

// The smaller of crease_angle and edge_angle among those set below infinity; +inf when none.
double flat_region_angle(const RemeshSettings& settings);

// Remeshes with quad faces through remesh_quads (settings copied with faces = quads) and
// merges the result into n-gons, recording it under "result/ngons". The flat regions are cut
// out first when the call has no curves, hard-edge segments or poles, no symmetry axis and a
// finite flat_region_angle; when that road gives nothing, or its quad remesh fails, the whole
// input is remeshed instead, except that a stop request (Error::Stopped) ends the call.
// Errors of the whole-input remesh come back unchanged.
Result<PieceResult> remesh_ngons(const RemeshSettings& settings, const TriMesh& mesh,
                                 const RemeshGuides& guides, Recorder& recorder,
                                 const QuadRemesh& remesh_quads);

}  // namespace tessivar
