// The closing stages of the quad chains: relaxation, fitting and the sorting of the finished
// mesh's edges into hard edges, creases and the guides' edge lists.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "src/error.h"
#include "src/fitting.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess/work_surface.h"
#include "src/recorder.h"
#include "src/relax/targets.h"
#include "src/remesher/totals.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// A chain's relaxation with its own parameters bound: (quad mesh, input index, target).
using RelaxOperation = std::function<void(PolyMesh&, const Bvh&, const HardEdgeTarget*)>;

struct QuadCleanUp {
  std::vector<VertexPair> hard_edges;  // edge keys that stay hard
  std::vector<Crease> creases;
  std::vector<VertexPair> guide_edges;        // along a guide edge of the surface, not hard
  std::vector<VertexPair> sharp_curve_edges;  // along a sharp curve; also in hard_edges
  std::vector<CurveEdge> curve_edges;         // along a curve, with its number
};

struct StageTail {
  QuadCleanUp clean_up;
  std::optional<HardEdgeTarget> target;  // none when the surface has no hard edges
};

// Builds the hard-edge target, relaxes the quads with `relax`, fits them to the input when
// fit_scale > 0 (recording "relaxation/quads" first) and cleans them up. Notes "relaxation"
// and "fitting"; a refused note ends the tail with Error::Stopped (the mesh may already be
// relaxed). Marks no stage time.
// REQUIRES: every face corner below quads.vertex_count(); the surface's hard edges name its
// vertices.
Result<StageTail> run_stage_tail(PolyMesh& quads, const TriMesh& input, const WorkSurface& surface,
                                 std::optional<RelaxVertexLists> lists, const RelaxOperation& relax,
                                 double edge_length, double fit_scale, FitterKind fitter,
                                 Recorder& recorder);

// Moves the five lists into the totals' hard_edges, creases, guide_edges, sharp_curve_edges
// and curve_edges, replacing what they held.
void take_closing_features(QuadCleanUp& clean_up, RemeshTotals& totals);

// Sorts the quad edges that lie on the target's creases by the surface edge nearest their
// midpoints, and finds the creases. input_index is built over input.
QuadCleanUp clean_up_quads(const PolyMesh& quads, const TriMesh& input, const WorkSurface& surface,
                           const Bvh& input_index, const HardEdgeTarget* target);

// Relaxes a copy round the turned-over faces and keeps it only when it has fewer of them and
// keeps every edge that lay on the creases. Whether the mesh was replaced.
bool run_relaxation_stage(PolyMesh& quads, const TriMesh& input, const Bvh& input_index,
                          const HardEdgeTarget* target);

}  // namespace tessivar
