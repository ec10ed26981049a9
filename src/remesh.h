// The one entry through which every remeshing goes.
#pragma once

#include <functional>
#include <memory>

#include "src/config.h"
#include "src/guides.h"
#include "src/mesh/tri_mesh.h"
#include "src/recorder.h"
#include "src/remesher/method.h"

namespace tessivar {

// Builds the method a run asks for; make_method in the library, another maker in tests.
using MethodMaker = std::function<std::unique_ptr<Method>(MethodKind)>;

// Takes the n-gon road when n-gon faces are asked for, else the symmetric road when an axis is
// set, else the plain road: records "input/surface", runs the settings' method and records
// "result/quads". Errors of the method come back unchanged; a result that is not a sound mesh
// (see check_result_sound) fails with Error::NumericalFailure.
Result<PieceResult> remesh(const RemeshSettings& settings, const TriMesh& mesh,
                           const RemeshGuides& guides, Recorder& recorder,
                           const MethodMaker& maker = make_method);

}  // namespace tessivar
