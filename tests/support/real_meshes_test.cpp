/*
 * Loads a few named files and compares their sizes with fixed counts, then loads every file the
 * directory lists and asks only that each has a triangle.
 */
#include "tests/support/real_meshes.h"

#include <gtest/gtest.h>

namespace tessivar::testing {
namespace {

// The counts the data's README gives, one file of each format and reading path.
TEST(RealMeshesTest, CountsMatchTheData) {
  const struct {
    const char* name;
    std::size_t vertices;
    std::size_t triangles;
  } cases[] = {
      {"spot.obj", 2930, 5856},
      {"hourglass_ico.obj", 23, 40},
      {"teapot.obj", 3644, 6320},
      {"couplingdown.off", 1841, 3714},
      {"knot.ply", 1440, 2880},
      {"lucy-15k.ply", 7502, 15000},
      {"featuretype.STL", 2010, 3476},
      {"thingi10k-42722.stl", 195, 402},
  };
  for (const auto& c : cases) {
    const TriMesh m = load_mesh(c.name);
    EXPECT_EQ(m.vertex_count(), c.vertices) << c.name;
    EXPECT_EQ(m.triangle_count(), c.triangles) << c.name;
    EXPECT_TRUE(m.validate().has_value()) << c.name;
  }
}

TEST(RealMeshesTest, EveryFileReads) {
  const auto names = all_mesh_names();
  // Without a lower bound the loop below would pass on an empty directory.
  EXPECT_GE(names.size(), 20u);
  for (const std::string& name : names) {
    // An unreadable file comes back as an empty mesh, so it fails here under its own name too.
    EXPECT_GT(load_mesh(name).triangle_count(), 0u) << name;
  }
}

}  // namespace
}  // namespace tessivar::testing
