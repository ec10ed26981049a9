// Writes the hard test shapes (hollow bodies, books, a plate, one-sided surfaces, Moebius bands,
// spikes, alone and among easy pieces; see tests/support/hard_shapes.h) as OBJ files:
//   build/bench/hard_shapes DIR
// and prints per shape its name, triangles, pieces, area and the share of it on hard pieces.
// scripts/shape-sweep remeshes them with every method.
#include <cstdio>
#include <string>
#include <vector>

#include "examples/mesh_files.h"
#include "src/geometry.h"
#include "tests/support/hard_shapes.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hard_shapes DIR\n");
    return 2;
  }
  for (const auto& [name, mesh, hard_area] : tessivar::testing::hard_shapes()) {
    std::vector<float> positions;
    for (const auto& p : mesh.positions) {
      positions.insert(positions.end(), {static_cast<float>(p.x), static_cast<float>(p.y),
                                         static_cast<float>(p.z)});
    }
    std::vector<std::uint32_t> counts(mesh.triangles.size(), 3);
    std::vector<std::uint32_t> corners;
    for (const auto& t : mesh.triangles) corners.insert(corners.end(), t.begin(), t.end());
    const std::string path = std::string(argv[1]) + "/" + name + ".obj";
    std::string error;
    if (!mesh_files::write_obj(path, positions, counts, corners, error)) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    const double area = tessivar::surface_area(mesh);
    std::printf("%-46s triangles %6zu pieces %3zu area %10.4f hard_share %.4f\n", name.c_str(),
                mesh.triangles.size(), mesh.split_into_pieces().size(), area, hard_area / area);
  }
  return 0;
}
