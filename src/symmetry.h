// The symmetric road of remeshing: check the model against its mirror, cut it along the plane,
// remesh the cut model, keep the non-negative half of the result and mirror it.
#pragma once

#include "src/config.h"
#include "src/guides.h"
#include "src/mesh/tri_mesh.h"
#include "src/recorder.h"
#include "src/remesh.h"
#include "src/remesher/totals.h"
#include "src/symmetry/check.h"
#include "src/symmetry/cut.h"
#include "src/symmetry/mirror.h"

namespace tessivar {

// The result is exactly symmetric across the axis' plane: the mirror of every vertex is a
// vertex and the reversed mirror of every face a face. The cut model is remeshed through
// remesh with the symmetry switched off and its plane edges added to the guides' hard-edge
// and plane segments; the edge lists, creases and face groups follow the kept half onto both
// halves; the quad-layout method's poles are found again on the whole against the caller's
// mesh and poles. Errors: the mesh's (TriMesh::validate), the symmetry check's, the cut run's
// unchanged, and Error::NumericalFailure "came out with no face" when nothing is left.
Result<PieceResult> remesh_symmetric(const RemeshSettings& settings, const TriMesh& mesh,
                                     const RemeshGuides& guides, Axis axis, Recorder& recorder,
                                     const MethodMaker& maker = make_method);

}  // namespace tessivar
