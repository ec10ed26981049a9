// Turning triangles so that neighbours agree on which side is the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/mesh/tri_mesh.h"

namespace tessivar {

// Turns triangles (reversing their corner order) so that two triangles that alone share an
// edge run it once each way. The triangles joined through such edges form a patch; a patch
// whose triangles already agree is left as it is. Otherwise the walk from its first triangle
// decides which triangles turn, and the patch then faces the way that encloses a positive
// volume when it is closed (no edge of one triangle), else the way most of its area faced.
// An edge of three triangles or more joins nothing, and a patch that cannot agree (a Moebius
// strip) keeps what the walk gives it. Returns the number of triangles turned.
// REQUIRES: every triangle names an existing vertex.
std::size_t orient_consistently(TriMesh& mesh);

// Whether some patch (triangles joined as orient_consistently joins them) cannot agree: a loop
// of its triangles comes back turned over, as round a Moebius strip or a Klein bottle.
// REQUIRES: every triangle names an existing vertex.
bool one_sided(const TriMesh& mesh);

// The triangles of the first patch (in triangle order) that cannot agree, as one_sided finds
// it; empty when every patch can.
// REQUIRES: every triangle names an existing vertex.
std::vector<std::uint32_t> one_sided_patch(const TriMesh& mesh);

// Whether the triangles enclose a negative volume (a closed surface turned inside out), each
// connected part summed about the centre of its own box so that a part far from the origin or
// from another keeps its sign.
// REQUIRES: every triangle names an existing vertex.
bool encloses_negative_volume(const TriMesh& mesh);

// Three times the signed volume the triangles enclose, so summed; 0 for no vertex.
// REQUIRES: every triangle names an existing vertex.
double thrice_enclosed_volume(const TriMesh& mesh);

}  // namespace tessivar
