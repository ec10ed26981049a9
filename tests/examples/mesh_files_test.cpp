#include "examples/mesh_files.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// A part far from the origin, tiny and huge numbers: each coordinate must read back bit for bit.
TEST(MeshFilesTest, ObjCoordinatesReadBackExactly) {
  const std::vector<float> positions = {1234.5678f, 2345.6789f, 3456.7891f,
                                        1235.5678f, 2345.6789f, 3456.7891f,
                                        1e-30f,     -3.4e38f,   0.1f,
                                        std::numeric_limits<float>::denorm_min(), 7.0f, -0.0f};
  const std::vector<std::uint32_t> counts = {4};
  const std::vector<std::uint32_t> corners = {0, 1, 2, 3};
  const std::string path =
      (std::filesystem::temp_directory_path() / "tessivar_mesh_files_test.obj").string();
  std::string error;
  ASSERT_TRUE(mesh_files::write_obj(path, positions, counts, corners, error)) << error;
  // A quad is read back as two triangles on the same four vertices.
  mesh_files::TriangleArrays read;
  ASSERT_TRUE(mesh_files::read_triangle_mesh(path, read, error)) << error;
  std::remove(path.c_str());
  ASSERT_EQ(read.positions.size(), positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read.positions[i]),
              std::bit_cast<std::uint32_t>(positions[i]))
        << "coordinate " << i << ": " << read.positions[i] << " for " << positions[i];
  }
}

}  // namespace
