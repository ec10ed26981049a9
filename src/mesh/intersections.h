// Triangles of a mesh that pass through other triangles of the same mesh.
#pragma once

#include <cstdint>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// The number of triangles that properly cross at least one other triangle. Pairs that share
// a vertex number, that only touch, or that lie in one plane do not count.
// REQUIRES: every triangle names existing vertices.
std::uint64_t find_self_intersections(const TriMesh& mesh);

// Whether the open segment p–q passes through the inside of triangle (a, b, c), with a
// relative tolerance of 1e-9; a segment parallel to the plane (within it) never does.
bool segment_hits_triangle(const Vector3& p, const Vector3& q, const Vector3& a, const Vector3& b,
                           const Vector3& c);

}  // namespace tessivar
