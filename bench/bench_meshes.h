// Inputs shared by the benchmarks: the shared test meshes read from disk, and large surfaces
// made from them with their hard edges and spatial indexes.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "examples/mesh_files.h"
#include "src/mesh/subdivide.h"
#include "src/mesh/tri_mesh.h"
#include "src/spatial/bvh.h"
#include "tests/support/surface_fixtures.h"

namespace tessivar::bench {

// Reads a mesh of the shared test data; ends the program when it cannot.
inline TriMesh read_mesh(const std::string& name) {
  mesh_files::TriangleArrays arrays;
  std::string error;
  if (!mesh_files::read_triangle_mesh(std::string(TESSIVAR_MESH_DIR) + "/" + name, arrays, error)) {
    std::fprintf(stderr, "cannot read %s: %s\n", name.c_str(), error.c_str());
    std::abort();
  }
  TriMesh mesh;
  for (std::size_t i = 0; i + 2 < arrays.positions.size(); i += 3) {
    mesh.positions.push_back({arrays.positions[i], arrays.positions[i + 1], arrays.positions[i + 2]});
  }
  for (std::size_t i = 0; i + 2 < arrays.triangles.size(); i += 3) {
    mesh.triangles.push_back({arrays.triangles[i], arrays.triangles[i + 1], arrays.triangles[i + 2]});
  }
  return mesh;
}

// Every triangle cut into four at its edges' midpoints, `times` over; midpoints are shared.
inline TriMesh midpoint_subdivided(TriMesh mesh, int times) {
  for (int round = 0; round < times; ++round) {
    std::unordered_map<std::uint64_t, std::uint32_t> middles;
    middles.reserve(3 * mesh.triangle_count());
    auto middle = [&](std::uint32_t a, std::uint32_t b) {
      const std::uint64_t key = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
      const auto [it, added] =
          middles.try_emplace(key, static_cast<std::uint32_t>(mesh.positions.size()));
      if (added) mesh.positions.push_back((mesh.positions[a] + mesh.positions[b]) * 0.5);
      return it->second;
    };
    std::vector<Triangle> cut;
    cut.reserve(4 * mesh.triangle_count());
    for (const auto& [a, b, c] : mesh.triangles) {
      const std::uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
      cut.insert(cut.end(), {{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}});
    }
    mesh.triangles = std::move(cut);
  }
  return mesh;
}

// The mesh with its long edges split until it has about (at most) the wanted triangle count.
inline TriMesh refine_to_count(const TriMesh& input, std::size_t wanted_triangles) {
  // The split length that gives the count: the count goes with 1 / length², so start from
  // the input's mean edge length scaled by that and bisect on its logarithm.
  const double guess = input.edge_length_stats().mean *
                       std::sqrt(double(input.triangle_count()) / double(wanted_triangles));
  double low = std::log(0.7 * guess);
  double high = std::log(1.4 * guess);
  TriMesh refined;
  for (int step = 0; step < 6; ++step) {
    const double middle = 0.5 * (low + high);
    refined = subdivide_long_edges(input, std::exp(middle));
    (refined.triangle_count() > wanted_triangles ? low : high) = middle;
  }
  return refined;
}

// A shared test mesh refined to about a wanted triangle count, with the edges sharper than an
// angle (and its borders) as hard edges, and what isotropic remeshing projects onto.
struct LargeSurface {
  testing::PreparedSurface prepared;
  double area = 0.0;
};

inline LargeSurface large_surface(const std::string& name, std::size_t wanted_triangles,
                                  double angle_degrees) {
  const TriMesh input = read_mesh(name);
  double area = 0.0;
  for (std::uint32_t t = 0; t < input.triangle_count(); ++t) area += norm(input.area_vector(t));
  return {testing::prepare_mesh(refine_to_count(input, wanted_triangles), angle_degrees), area};
}

// The two benchmark surfaces of about 500k triangles, made once: 0 the bunny (its borders
// hard), 1 fandisk (edges sharper than 40 degrees hard).
inline const LargeSurface& benchmark_surface(int which) {
  static const LargeSurface bunny = large_surface("stanford-bunny.obj", 500000, 180);
  static const LargeSurface fandisk = large_surface("fandisk.obj", 500000, 40);
  return which == 0 ? bunny : fandisk;
}

}  // namespace tessivar::bench
