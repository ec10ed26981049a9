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

// A face of a polygon mesh over the reference: the reference triangle nearest the mean of its
// corners, whether the face turns against the reference there, and its area.
struct FaceOnReference {
  std::uint32_t triangle = kNoIndex;  // kNoIndex over an empty reference or for a face of no corner
  bool turned = false;
  double area = 0.0;
};

// Per face, in order: the nearest reference triangle, and turned when the face's vector area
// (half the sum of its sides' cross products about the centre) has a negative dot product with that
// triangle's and with that of every other triangle as near (within a billionth of the
// distance): layers lying on each other, as a sheet modelled back to back, or the two sides of
// an edge the centre is nearest to, turn no face that faces one of them. Unlike
// find_turned_over_faces it looks only under the face's centre, so a face that crosses a wall
// thinner than itself is judged by the side it lies on. The same for any number of threads.
// REQUIRES: every face corner below faces.vertex_count().
std::vector<FaceOnReference> faces_on_reference(const Bvh& reference_index, const PolyMesh& faces);

}  // namespace tessivar
