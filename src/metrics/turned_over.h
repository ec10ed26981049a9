// Faces of a polygon mesh that have collapsed or turned over against a reference surface.
#pragma once

#include <cstdint>
#include <vector>

#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// The faces, ascending, whose vector area is shorter than 1e-12 × length² (collapsed), or that
// face away from the reference: no reference triangle within the face's radius round its
// centre faces its way, or, with none that near, the nearest one faces away. An empty
// reference turns no face over. length is the reference's size, typically its bounding-box
// diagonal.
// REQUIRES: reference_index built over reference's triangles in order; every face corner
// below faces.vertex_count().
std::vector<std::uint32_t> find_turned_over_faces(const TriMesh& reference,
                                                  const Bvh& reference_index, const PolyMesh& faces,
                                                  double length);

}  // namespace tessivar
