// Writes the CAD-like test shapes (long facets, fanned caps, many parts) as OBJ files:
//   build/bench/cad_shapes DIR
// so that they can be remeshed with scripts/remesh and measured with build/bench/coverage.
#include <cstdio>
#include <string>
#include <vector>

#include "examples/mesh_files.h"
#include "tests/support/cad_meshes.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cad_shapes DIR\n");
    return 2;
  }
  for (const auto& [name, mesh] : tessivar::testing::cad_shapes()) {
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
    std::printf("%s: %zu triangles\n", path.c_str(), mesh.triangles.size());
  }
  return 0;
}
