// Folds of a polygon mesh: edges where its surface turns back on itself, measured without any
// side to face, so that they mean the same on a one-sided surface (a Moebius band, a Klein
// bottle) as on a two-sided one.
#pragma once

#include <cstdint>

#include "src/mesh/poly_mesh.h"

namespace tessivar {

struct FoldParams {
  double angle_degrees = 120.0;  // an edge folds where its faces' normals part by more than this
};

struct Folds {
  std::uint64_t edges = 0;   // fold edges
  double folded_area = 0.0;  // the area of the faces on either side of a fold edge, each once
  double area = 0.0;         // the area of all faces (lengths of their area vectors)
  double share = 0.0;        // folded_area / area; 0 for a mesh of no area
};

// The folds of the mesh. Across an edge used by exactly two faces (two sides of one face count
// as none), the second face is taken consistently with the first: as it is where they run the
// edge opposite ways, reversed where they run it the same way. The edge folds where their area
// vectors (the sums of their fans' cross products) so taken part by more than
// params.angle_degrees. The test is that edge's alone, so it needs no walk over the faces and
// no orientation of the whole: it does not depend on face or vertex numbers, nor on any face's
// winding, and a one-sided surface, round which any walk comes back reversed, shows no seam.
// A face of no area (its area vector within rounding of zero next to its sides) folds at no
// edge. A face's area is the length of its area vector: its area where it is flat, and less
// where it bends or crosses itself, whichever corner it starts from. A sheet modelled back to
// back folds all round its rim, and a solid's edge sharper than 180 - angle_degrees folds too.
// REQUIRES: every corner below mesh.vertex_count(); fewer than 2^31 faces.
Folds measure_folds(const PolyMesh& mesh, const FoldParams& params = {});

}  // namespace tessivar
