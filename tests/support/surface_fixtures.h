// A real mesh prepared as the input of surface edits (hard edges, spatial indexes, normals),
// and distance measures between a result and its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/math.h"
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

// Loads a shared test mesh and marks the edges whose dihedral angle exceeds angle_degrees.
PreparedSurface prepare_surface(const std::string& name, double angle_degrees);

// The largest distance from `count` points spread uniformly over `from` to the surface indexed
// by `to`. REQUIRES: from has triangles of positive total area.
double largest_sampled_distance(const TriMesh& from, const Bvh& to, std::size_t count,
                                std::uint64_t seed);

}  // namespace tessivar::testing
