// N-gon merging of a finished remesh result: the merge pass plus the result's lists.
#pragma once

#include "src/mesh/poly_mesh.h"
#include "src/remesher/totals.h"

namespace tessivar {

// Merges the flat convex groups of quads (grow_ngon_regions with the default NgonLimits; the
// result's hard, guide, sharp-curve and curve edges are kept edges) and carries the totals
// over to the merged mesh: edge lists, curve edges and creases are renumbered (pairs losing an
// end are dropped), poles whose nearest quad vertex is gone are dropped, sides of merged faces
// between two faces become creases of weight 1, face groups follow their faces, the merged
// faces are counted into merged_faces and the statistics are taken anew. Returns the merged
// mesh, which takes the place of `quads`.
// REQUIRES: every index in the totals' lists below quads.vertex_count(); face_groups empty or
// one per face.
PolyMesh merge_quads_into_ngons(const PolyMesh& quads, RemeshTotals& totals);

}  // namespace tessivar
