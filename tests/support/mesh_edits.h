// Meshes made from other meshes, for tests that check results under renumbering and
// composition.
#pragma once

#include <cstdint>
#include <vector>

#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

// a followed by b moved by offset (b's vertex numbers shifted past a's).
TriMesh joined(const TriMesh& a, const TriMesh& b, const Vector3& offset);

// The same mesh with vertex v renumbered as new_number[v], a random permutation drawn from
// seed; triangles keep their order and corner order.
struct RenumberedMesh {
  TriMesh mesh;
  std::vector<std::uint32_t> new_number;
};
RenumberedMesh with_vertices_renumbered(const TriMesh& mesh, std::uint64_t seed);

}  // namespace tessivar::testing
