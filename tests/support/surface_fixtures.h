// A real mesh prepared as the input of surface edits (hard edges, spatial indexes, normals),
// and distance measures between a result and its input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "src/geometry.h"
#include "src/math.h"
#include "src/mesh/topology.h"
#include "src/mesh/tri_mesh.h"
#include "src/spatial/bvh.h"

namespace tessivar::testing {

struct PreparedSurface {
  TriMesh mesh;
  std::vector<VertexPair> hard_edges;  // edges sharper than the given angle, and borders
  Bvh triangles;                       // over mesh
  std::vector<Vector3> normals;        // unit normal per triangle
  Bvh features;                        // hard edges as segments (a, b, b)
  double diagonal = 0.0;               // of the bounding box
};

// The mesh with the edges whose dihedral angle exceeds angle_degrees (and its borders) as hard
// edges. Header-only, so that the benchmarks can use it too.
inline PreparedSurface prepare_mesh(TriMesh mesh, double angle_degrees) {
  PreparedSurface s;
  s.mesh = std::move(mesh);
  const Topology topology = Topology::build(s.mesh);
  s.hard_edges = edges_sharper_than(s.mesh, topology.opposite, true, true,
                                    angle_degrees * std::numbers::pi / 180.0);
  s.triangles = Bvh::from_mesh(s.mesh);
  s.normals = triangle_unit_normals(s.mesh, 0, static_cast<std::uint32_t>(s.mesh.triangle_count()));
  std::vector<TriangleCorners> segments;
  for (const auto& [a, b] : s.hard_edges)
    segments.push_back({s.mesh.positions[a], s.mesh.positions[b], s.mesh.positions[b]});
  s.features = Bvh::build(std::move(segments));
  Vector3 low = s.mesh.positions.at(0);
  Vector3 high = low;
  for (const Vector3& p : s.mesh.positions) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  s.diagonal = distance(low, high);
  return s;
}

// Loads a shared test mesh and prepares it as above.
PreparedSurface prepare_surface(const std::string& name, double angle_degrees);

// The largest distance from `count` points spread uniformly over `from` to the surface indexed
// by `to`. REQUIRES: from has triangles of positive total area.
double largest_sampled_distance(const TriMesh& from, const Bvh& to, std::size_t count,
                                std::uint64_t seed);

}  // namespace tessivar::testing
