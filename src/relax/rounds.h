// The plain relaxation of the integer-grid and instant-meshes methods: halfway smoothing
// rounds over the input surface and along its hard edges.
#pragma once

#include <cstdint>
#include <span>

#include "src/mesh/poly_mesh.h"
#include "src/relax/targets.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// The position of vertex v after one round: free vertices halfway to their neighbours' mean,
// put back on the index; vertices on a hard edge halfway to the mean of their neighbours that
// are not free (when there are two or more), put back on the creases; held vertices stay.
// REQUIRES: v below positions.size() and roles' vertex count.
Vector3 smooth_vertex(std::span<const Vector3> positions, const SmoothingRoles& roles,
                      const Bvh& index, const HardEdgeTarget* target, std::uint32_t v);

// Moves every free vertex to its nearest point of the index (on the shared pool).
void project_free_vertices(std::span<Vector3> positions, const SmoothingRoles& roles,
                           const Bvh& index);

// Snaps the vertices onto the target, runs `rounds` smoothing rounds (each computed on the
// shared pool from the positions before it) and projects the free vertices once more. The
// result does not depend on the thread count.
// REQUIRES: every face corner below mesh.vertex_count(); index built over the input surface.
void relax_rounds(PolyMesh& mesh, const Bvh& index, const HardEdgeTarget* target,
                  std::uint64_t rounds);

}  // namespace tessivar
