// Emitters: the stages' data turned into inspection items, built only when the recorder
// wants them.
#pragma once

#include <string_view>

#include "src/crossfield/cross_field.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess/work_surface.h"
#include "src/recorder.h"

namespace tessivar {

// "work/surface", the hard edges under "work", "curvature/bend" and the hard edges under
// "curvature".
void record_work_surface(Recorder& recorder, const WorkSurface& surface);

// "sizing/edge-length" (the surface with its per-vertex relative sizes) and the hard edges
// under "sizing".
void record_sizing(Recorder& recorder, const WorkSurface& surface);

// "{prefix}/surface"; "{prefix}/crosses", two grey segments per face across its centroid (left
// out when the mesh makes no work mesh); then the vertices of index +1, -1 and any other
// nonzero index as "{prefix}/valence-3", "{prefix}/valence-5" and "{prefix}/valence-other",
// each only when it has points.
// REQUIRES: the field belongs to the mesh.
void record_cross_field(Recorder& recorder, std::string_view prefix, const TriMesh& mesh,
                        const CrossField& field);

// "{prefix}/hard-edges" as orange polylines; nothing when the surface has no hard edges. Called
// only by emitters that have already asked Recorder::wants.
void record_hard_edges(Recorder& recorder, std::string_view prefix, const WorkSurface& surface);

}  // namespace tessivar
