/*
 * Turns bare file names into paths under TESSIVAR_MESH_DIR and reads those files into TriMesh
 * values. The names all_mesh_names returns carry no directory, so each can go straight to
 * load_mesh, which adds it again through mesh_path.
 */
#include "tests/support/real_meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "examples/mesh_files.h"

namespace tessivar::testing {

std::string mesh_path(const std::string& name) {
  std::string path(TESSIVAR_MESH_DIR);
  path += '/';
  path += name;
  return path;
}

TriMesh load_mesh(const std::string& name) {
  mesh_files::TriangleArrays arrays;
  std::string error;
  const std::string path = mesh_path(name);
  if (!mesh_files::read_triangle_mesh(path, arrays, error)) {
    ADD_FAILURE() << "cannot read " << path << ": " << error;
    return {};
  }
  TriMesh mesh;
  // The array holds x, y, z in turn. Testing i + 2 against the size, not i against size - 2, keeps
  // an empty array from wrapping the unsigned bound.
  for (std::size_t i = 0; i + 2 < arrays.positions.size(); i += 3) {
    mesh.positions.push_back(
        {arrays.positions[i], arrays.positions[i + 1], arrays.positions[i + 2]});
  }
  for (std::size_t i = 0; i + 2 < arrays.triangles.size(); i += 3) {
    mesh.triangles.push_back(
        {arrays.triangles[i], arrays.triangles[i + 1], arrays.triangles[i + 2]});
  }
  return mesh;
}

std::vector<std::string> all_mesh_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TESSIVAR_MESH_DIR)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".md") names.push_back(name);
  }
  // directory_iterator gives no fixed order, so sorting makes runs comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tessivar::testing
