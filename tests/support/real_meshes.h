// The meshes of the shared test data, read into triangle meshes.
#pragma once

#include <string>
#include <vector>

#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

// The path of a file of the shared test data.
std::string mesh_path(const std::string& name);

// Reads a mesh of the shared test data by file name (e.g. "fandisk.obj"); fails the calling
// test (with a fatal gtest failure) when it cannot be read, and returns an empty mesh then.
TriMesh load_mesh(const std::string& name);

// Every file name of the shared test data, sorted.
std::vector<std::string> all_mesh_names();

}  // namespace tessivar::testing
