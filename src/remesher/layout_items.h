// Inspection items of the layout and quantization stages of the quad-layout chain, built only
// when the recorder wants them.
#pragma once

#include "src/mesh/tri_mesh.h"
#include "src/quantization/quantizer.h"
#include "src/recorder.h"
#include "src/tmesh/layout_maker.h"

namespace tessivar {

// The work mesh cut along the layout's traces ("layout/surface", "layout/cuts",
// "layout/borders", "layout/hard-edges"), then its singularity, corner and junction nodes as
// "layout/singularities", "layout/corners" and "layout/junctions"; items without points or
// lines are left out.
// REQUIRES: `mesh` is the mesh the layout was traced on.
void record_layout(Recorder& recorder, const TriMesh& mesh, const Layout& layout);

// The work mesh cut along the layout's traces under "quantization", then "quantization/lengths":
// the midpoint of every arc labelled with its whole length, only when there is one length per
// arc and at least one.
// REQUIRES: `mesh` is the mesh the layout was traced on.
void record_quantization(Recorder& recorder, const TriMesh& mesh, const Layout& layout,
                         const QuantizationResult& result);

}  // namespace tessivar
