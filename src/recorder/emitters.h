// Emitters: the stages' data turned into inspection items, built only when the recorder
// wants them.
#pragma once

#include <string_view>

#include "src/preprocess/work_surface.h"
#include "src/recorder.h"

namespace tessivar {

// "work/surface", the hard edges under "work", "curvature/bend" and the hard edges under
// "curvature".
void record_work_surface(Recorder& recorder, const WorkSurface& surface);

// "{prefix}/hard-edges" as orange polylines; nothing when the surface has no hard edges. Called
// only by emitters that have already asked Recorder::wants.
void record_hard_edges(Recorder& recorder, std::string_view prefix, const WorkSurface& surface);

}  // namespace tessivar
