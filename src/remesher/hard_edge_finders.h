// The hard-edge calls' entry: the finder of the method the settings name, on a mesh with the
// state prepared for it.
#pragma once

#include "src/config.h"
#include "src/error.h"
#include "src/guides.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess.h"
#include "src/preprocess/hard_edges.h"
#include "src/remesher/sizing_plan.h"

namespace tessivar {

// Method::find_hard_edges of the method the settings name; the method lives for the call only.
// One state serves one find at a time.
Result<HardEdgeLists> find_hard_edges(const TriMesh& mesh, HardEdgeFinderState& state,
                                      const RemeshGuides& guides, const RemeshSettings& settings);

// search_hard_edges under the options, on the search the state holds; the first call prepares
// it from the mesh. A failed preparation is returned and nothing is kept, so the next call
// prepares again.
Result<HardEdgeLists> search_prepared_hard_edges(HardEdgeFinderState& state, const TriMesh& mesh,
                                                 const PreprocessOptions& options);

}  // namespace tessivar
