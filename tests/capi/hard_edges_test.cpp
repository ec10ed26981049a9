// The hard-edge family through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "examples/mesh_files.h"
#include "src/mesh/edge_set.h"
#include "src/mesh/topology.h"
#include "src/mesh/tri_mesh.h"
#include "tessivar.h"
#include "tests/support/real_meshes.h"

namespace {

using Pairs = std::vector<std::uint32_t>;

// The count is asked first because the copy takes no length. Each edge fills two entries, so edge
// i sits at 2i and 2i + 1.
Pairs kept(const HardEdgesResult* h) {
  Pairs out(2 * tessivar_hard_edges_kept_count(h));
  tessivar_hard_edges_copy_kept(h, out.data());
  return out;
}

// Matches kept, for the edges the search found and then dropped. An empty result gives an empty
// vector.
Pairs left_out(const HardEdgesResult* h) {
  Pairs out(2 * tessivar_hard_edges_left_out_count(h));
  tessivar_hard_edges_copy_left_out(h, out.data());
  return out;
}

// A unit cube, two triangles a side, outward.
const std::vector<float> kCube = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0,
                                  0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
// The diagonals split flat sides, so of the 18 triangle edges just 12 are hard.
const std::vector<std::uint32_t> kCubeTriangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6,
                                                   0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7,
                                                   0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

// Compares the C interface on a real mesh with a reference computed directly by the library. The
// expected counts belong to this mesh file and change if it does.
TEST(HardEdgesCallTest, FandiskKeepsItsFeatureLines) {
  mesh_files::TriangleArrays arrays;
  std::string error;
  ASSERT_TRUE(
      mesh_files::read_triangle_mesh(tessivar::testing::mesh_path("fandisk.obj"), arrays, error))
      << error;
  const std::uint64_t n = arrays.positions.size() / 3;
  const std::uint64_t m = arrays.triangles.size() / 3;
  // The mesh is rebuilt from the same arrays in the same order, so vertex numbers from the C calls
  // can be looked up in the sets below without translation.
  tessivar::TriMesh mesh;
  for (std::uint64_t v = 0; v < n; ++v) {
    mesh.positions.push_back(
        {arrays.positions[3 * v], arrays.positions[3 * v + 1], arrays.positions[3 * v + 2]});
  }
  for (std::uint64_t t = 0; t < m; ++t) {
    mesh.triangles.push_back(
        {arrays.triangles[3 * t], arrays.triangles[3 * t + 1], arrays.triangles[3 * t + 2]});
  }
  const tessivar::Topology topology = tessivar::Topology::build(mesh);
  tessivar::EdgeSet input_edges;
  for (const auto& t : mesh.triangles) {
    // The remainder wraps the last corner to the first, so a triangle adds its edges 0-1, 1-2 and
    // 2-0.
    for (int k = 0; k < 3; ++k) input_edges.insert(t[k], t[(k + 1) % 3]);
  }
  // The angle is passed in radians: 60 times pi / 180 is about 1.047.
  const auto sharpest = tessivar::edges_sharper_than(mesh, topology.opposite, true, false,
                                                     60.0 * 0.017453292519943295);
  // Stops the test if the reference itself is off, because the counts below are stated against
  // these 700 edges.
  ASSERT_EQ(sharpest.size(), 700u);  // as the data's README counts them

  const struct {
    const char* settings;
    // The numbers fit together: 698 + 2 and 697 + 3 both make 700, so what is left out is exactly
    // the sharp edges that are not kept. Either way 22 of the kept edges are less sharp, as in 720
    // - 698.
    std::size_t kept, left_out, sharp_kept;
  } cases[] = {{"method = integer-grid", 720, 2, 698},
               {"method = triangles", 719, 3, 697},
               {"", 720, 2, 698}};  // the default method, one piece: the integer-grid's size
  for (const auto& c : cases) {
    HardEdgesResult* h = tessivar_hard_edges(arrays.positions.data(), n, arrays.triangles.data(), m,
                                             nullptr, 0, nullptr, nullptr, c.settings);
    ASSERT_EQ(tessivar_hard_edges_ok(h), 1) << tessivar_hard_edges_error(h);
    const Pairs edges = kept(h);
    EXPECT_EQ(edges.size() / 2, c.kept) << c.settings;
    EXPECT_EQ(tessivar_hard_edges_left_out_count(h), c.left_out) << c.settings;
    tessivar::EdgeSet found, dropped;
    for (std::size_t i = 0; i < edges.size(); i += 2) {
      // An edge must be one of the input's own, named in the input's numbering.
      EXPECT_TRUE(input_edges.contains(edges[i], edges[i + 1])) << c.settings;
      found.insert(edges[i], edges[i + 1]);
    }
    const Pairs out = left_out(h);
    for (std::size_t i = 0; i < out.size(); i += 2) {
      EXPECT_TRUE(input_edges.contains(out[i], out[i + 1])) << c.settings;
      // No edge may be both kept and left out. The sums above rely on this.
      EXPECT_FALSE(found.contains(out[i], out[i + 1])) << c.settings;
      dropped.insert(out[i], out[i + 1]);
    }
    // Every edge sharper than 60 degrees is kept, except where the grouping finds a line too
    // short for the length asked for (the triangles' is longer) and leaves it out.
    std::size_t sharp_kept = 0;
    for (const auto& [a, b] : sharpest) {
      // A sharp edge may be left out but must not vanish: it has to turn up in one of the two
      // lists.
      EXPECT_TRUE(found.contains(a, b) || dropped.contains(a, b)) << c.settings;
      sharp_kept += found.contains(a, b) ? 1 : 0;
    }
    EXPECT_EQ(sharp_kept, c.sharp_kept) << c.settings;
    tessivar_hard_edges_free(h);
  }
}

// Runs many searches on one finder, with settings that keep all or nothing, to show that no search
// changes what a later one finds.
TEST(HardEdgesCallTest, AFinderServesManySearches) {
  HardEdgeFinder* f =
      tessivar_hard_edge_finder(kCube.data(), 8, kCubeTriangles.data(), 12, nullptr, 0);
  ASSERT_EQ(tessivar_hard_edge_finder_ok(f), 1);
  EXPECT_STREQ(tessivar_hard_edge_finder_error(f), "");
  const struct {
    // The cube's edges turn by 90 degrees, so a limit of 60 keeps twelve and one of 100 keeps
    // none. The first row comes back as the last, after the others have used the finder.
    const char* settings;
    std::uint64_t kept;
  } cases[] = {
      {"method = instant-meshes\ncrease_angle = 60", 12},
      {"method = instant-meshes\ncrease_angle = 100", 0},
      {"method = instant-meshes\nedge_angle = 10", 0},
      {"method = integer-grid", 12},
      {"method = integer-grid\nedge_angle = 100", 0},
      {"", 12},
      {"edge_angle = 100", 0},
      {"method = instant-meshes\ncrease_angle = 60", 12},
  };
  Pairs first;
  for (const auto& c : cases) {
    HardEdgesResult* h = tessivar_hard_edge_finder_find(f, nullptr, nullptr, c.settings);
    ASSERT_EQ(tessivar_hard_edges_ok(h), 1) << tessivar_hard_edges_error(h);
    EXPECT_EQ(tessivar_hard_edges_kept_count(h), c.kept) << c.settings;
    // The first case keeps twelve edges and so fills this once. Later cases compare sizes alone,
    // as they may use another method. Putting a case that keeps nothing first would change which
    // one becomes the reference.
    if (first.empty()) {
      first = kept(h);
    } else if (c.kept == 12) {
      EXPECT_EQ(kept(h).size(), first.size());
    }
    tessivar_hard_edges_free(h);
  }
  // The same search twice gives the same edges.
  HardEdgesResult* again = tessivar_hard_edge_finder_find(
      f, nullptr, nullptr, "method = instant-meshes\ncrease_angle = 60");
  // Here the settings are the same as in the first case, so the lists must match entirely, order
  // included.
  EXPECT_EQ(kept(again), first);
  tessivar_hard_edges_free(again);
  tessivar_hard_edge_finder_free(f);
}

TEST(HardEdgesCallTest, FailuresNameTheirCause) {
  const std::vector<std::uint32_t> corner_map = {0, 1, 2, 3, 4, 5, 6, 7};
  // The third corner, 9, lies past the eight entries of the map. The map itself names each vertex
  // once, so nothing else is wrong.
  const std::vector<std::uint32_t> far_corner = {0, 1, 9};
  HardEdgeFinder* failed =
      tessivar_hard_edge_finder(kCube.data(), 8, far_corner.data(), 1, corner_map.data(), 8);
  // The failed finder is kept and searched below, to show that its error reaches the result.
  EXPECT_EQ(tessivar_hard_edge_finder_ok(failed), 0);
  EXPECT_STREQ(tessivar_hard_edge_finder_error(failed), "a triangle names corner 9, of 8 corners");
  HardEdgeFinder* cube =
      tessivar_hard_edge_finder(kCube.data(), 8, kCubeTriangles.data(), 12, corner_map.data(), 8);
  ASSERT_EQ(tessivar_hard_edge_finder_ok(cube), 1);

  const struct {
    const char* name;
    HardEdgesResult* h;
    // The last row passes NULL triangles with a count of 0 and expects the mesh error. The
    // analysis call reports the same input as missing arrays, so the two texts are not
    // interchangeable.
    const char* error;
  } cases[] = {
      {"no finder", tessivar_hard_edge_finder_find(nullptr, nullptr, nullptr, nullptr), "no mesh"},
      {"failed finder", tessivar_hard_edge_finder_find(failed, nullptr, nullptr, nullptr),
       "a triangle names corner 9, of 8 corners"},
      {"preset", tessivar_hard_edge_finder_find(cube, nullptr, "rough", nullptr),
       "invalid parameters: unknown preset 'rough' (known: organic, animation, hard-surface)"},
      {"settings", tessivar_hard_edge_finder_find(cube, nullptr, nullptr, "quads = many"),
       "parse error at line 1: 'many' is not a quad count"},
      {"one call, missing arrays",
       tessivar_hard_edges(nullptr, 8, kCubeTriangles.data(), 12, nullptr, 0, nullptr, nullptr,
                           "method = triangles"),
       "the mesh arrays are missing"},
      {"one call, no triangles",
       tessivar_hard_edges(kCube.data(), 8, nullptr, 0, nullptr, 0, nullptr, nullptr,
                           "method = triangles"),
       "invalid mesh: mesh has no triangles"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tessivar_hard_edges_ok(c.h), 0) << c.name;
    EXPECT_STREQ(tessivar_hard_edges_error(c.h), c.error) << c.name;
    EXPECT_EQ(tessivar_hard_edges_kept_count(c.h), 0u) << c.name;
    EXPECT_EQ(tessivar_hard_edges_left_out_count(c.h), 0u) << c.name;
    // The handles were made while the table was built, and each is freed here. The two finders are
    // freed after the loop.
    tessivar_hard_edges_free(c.h);
  }
  EXPECT_EQ(tessivar_hard_edges_ok(nullptr), 0);
  EXPECT_STREQ(tessivar_hard_edges_error(nullptr), "no hard edges");
  EXPECT_EQ(tessivar_hard_edges_kept_count(nullptr), 0u);
  EXPECT_EQ(tessivar_hard_edge_finder_ok(nullptr), 0);
  EXPECT_STREQ(tessivar_hard_edge_finder_error(nullptr), "no mesh");
  tessivar_hard_edge_finder_free(failed);
  tessivar_hard_edge_finder_free(cube);
}

TEST(HardEdgesCallTest, TheDefaultMethodSearchesPieceByPieceWithWeights) {
  // Two cubes, the second one with a corner doubled on a seam that the repair welds: the
  // edges come back in these arrays' numbering.
  std::vector<float> positions = kCube;
  std::vector<std::uint32_t> triangles = kCubeTriangles;
  for (std::size_t k = 0; k < kCube.size(); k += 3) {
    // Shifts the copy by 3 along x, leaving a gap of 2 between the cubes, so they are separate
    // pieces. Its corners become vertices 8 to 15.
    positions.insert(positions.end(), {kCube[k] + 3.0f, kCube[k + 1], kCube[k + 2]});
  }
  positions.insert(positions.end(), {3.0f, 0.0f, 0.0f});  // vertex 16, a copy of vertex 8
  for (std::size_t k = 0; k < kCubeTriangles.size(); ++k) {
    const std::uint32_t v = kCubeTriangles[k] + 8;
    // The first six corners are the second cube's bottom side, which takes vertex 16 while the
    // other sides keep 8. The first triangle becomes 16 10 9. By number alone the cube is open
    // along two edges there, until the copies are welded.
    triangles.push_back(v == 8 && k < 6 ? 16 : v);
  }
  // One weight for each vertex given, the doubled one included.
  const std::vector<float> weights(17, 0.5f);
  HardEdgeFinder* f =
      tessivar_hard_edge_finder(positions.data(), 17, triangles.data(), 24, nullptr, 0);
  // The same weights twice, then none, so a repeated search and a change of weights both run on
  // one finder. The cast is needed because a bare nullptr would keep the list's type from being
  // deduced.
  for (const float* painted :
       {weights.data(), weights.data(), static_cast<const float*>(nullptr)}) {
    HardEdgesResult* h = tessivar_hard_edge_finder_find(f, painted, nullptr, nullptr);
    ASSERT_EQ(tessivar_hard_edges_ok(h), 1) << tessivar_hard_edges_error(h);
    const Pairs edges = kept(h);
    // Two numbers an edge and twelve edges a cube make 48. A seam left open or counted twice would
    // show up here.
    EXPECT_EQ(edges.size(), 48u);
    for (std::size_t i = 0; i < edges.size(); i += 2) {
      // Stops before the number is used as an index into positions.
      ASSERT_LT(edges[i], 17u);
      ASSERT_LT(edges[i + 1], 17u);
      const float* a = &positions[3 * edges[i]];
      const float* b = &positions[3 * edges[i + 1]];
      // A cube edge has length 1, a diagonal about 1.414, and a line between the cubes at least 2.
      // The coordinates are small whole numbers, so the exact comparison holds.
      EXPECT_EQ(std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]), 1.0f);
    }
    tessivar_hard_edges_free(h);
  }
  tessivar_hard_edge_finder_free(f);
}

}  // namespace
