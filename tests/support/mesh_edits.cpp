/*
 * Makes new meshes from given ones, by appending one to another or by shuffling vertex numbers,
 * and leaves the inputs unchanged.
 */
#include "tests/support/mesh_edits.h"

#include <numeric>

namespace tessivar::testing {

TriMesh joined(const TriMesh& a, const TriMesh& b, const Vector3& offset) {
  TriMesh m = a;
  // Read before b's vertices are appended: if a has 4, b's triangle {0, 1, 2} becomes {4, 5, 6}.
  const auto base = static_cast<std::uint32_t>(m.positions.size());
  for (const Vector3& p : b.positions) m.positions.push_back(p + offset);
  for (const Triangle& t : b.triangles) {
    m.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  }
  return m;
}

RenumberedMesh with_vertices_renumbered(const TriMesh& mesh, std::uint64_t seed) {
  RenumberedMesh out;
  out.new_number.resize(mesh.vertex_count());
  std::iota(out.new_number.begin(), out.new_number.end(), 0u);
  SplitMix64 generator{seed};
  // Shuffling 0, 1, 2, ... keeps each number once, so every new position is filled exactly once
  // below.
  generator.shuffle(out.new_number);
  out.mesh.positions.resize(mesh.vertex_count());
  for (std::size_t v = 0; v < mesh.vertex_count(); ++v) {
    out.mesh.positions[out.new_number[v]] = mesh.positions[v];
  }
  for (const Triangle& t : mesh.triangles) {
    out.mesh.triangles.push_back(
        {out.new_number[t[0]], out.new_number[t[1]], out.new_number[t[2]]});
  }
  return out;
}

}  // namespace tessivar::testing
