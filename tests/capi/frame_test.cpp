/*
 * Tests the layer that turns the plain arrays of the C interface into the library's own meshes,
 * curves, poles and creases, and that turns exceptions into error text. Most tests hand small
 * literal arrays to one reader and compare either the value or the exact message. The readers
 * return a value or an error, so has_value is checked before either side is used where a case can
 * go both ways. The guide edge tests share a mesh whose x coordinates equal its vertex numbers,
 * which lets a helper show a curve as a list of vertices. No test depends on another having run.
 */
#include "capi/src/frame.h"

#include <cmath>
#include <new>

#include <gtest/gtest.h>

#include "tessivar.h"

namespace tessivar::capi {
namespace {

const float kSquare[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 2};  // 5 vertices

TEST(ReadMeshArraysTest, Messages) {
  // Vertex 9 is named twice, and the message must still mention it once.
  const std::uint32_t bad_vertex[] = {2, 9, 9};
  // Corner 4 is past the map's end, and corner 0 maps to the missing vertex 7. The error must be
  // about the corner, so corners are checked before the vertices they map to.
  const std::uint32_t corner_tri[] = {0, 1, 4};
  const std::uint32_t corner_map[] = {7, 1, 2, 3};  // corner 0 names a missing vertex
  const std::uint32_t good[] = {0, 1, 2, 0, 2, 3};
  const struct {
    const char* name;
    // The readers run while the table is built, so each row already holds its outcome.
    Read<TriMesh> read;
    const char* message;
  } cases[] = {
      {"positions missing", read_mesh_arrays(nullptr, 3, good, 1, nullptr, 0),
       "the mesh arrays are missing"},
      {"triangles missing", read_mesh_arrays(kSquare, 5, nullptr, 1, nullptr, 0),
       "the mesh arrays are missing"},
      {"vertex out of range once", read_mesh_arrays(kSquare, 5, bad_vertex, 1, nullptr, 0),
       "a triangle names vertex 9, of 5 vertices"},
      {"corner before vertex", read_mesh_arrays(kSquare, 5, corner_tri, 1, corner_map, 4),
       "a triangle names corner 4, of 4 corners"},
      {"mapped vertex", read_mesh_arrays(kSquare, 5, good, 1, corner_map, 4),
       "a triangle names vertex 7, of 5 vertices"},
  };
  for (const auto& c : cases) {
    // An assertion and not an expectation, because error() has a meaning only after a failed read.
    ASSERT_FALSE(c.read.has_value()) << c.name;
    EXPECT_EQ(c.read.error(), c.message) << c.name;
  }
}

// NULL pointers are fine when their counts are zero. Refusing the empty mesh is left to
// validate(), so the caller gets the mesh error and not the missing-array one.
TEST(ReadMeshArraysTest, EmptyArraysPassTheReader) {
  const Read<TriMesh> empty = read_mesh_arrays(nullptr, 0, nullptr, 0, nullptr, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->validate().error().message(), "invalid mesh: mesh has no triangles");
}

TEST(ReadMeshArraysTest, WidensPositionsAndMapsCorners) {
  const std::uint32_t tris[] = {0, 1, 2};
  const std::uint32_t corner_map[] = {3, 2, 1};
  const Read<TriMesh> m = read_mesh_arrays(kSquare, 5, tris, 1, corner_map, 3);
  ASSERT_TRUE(m.has_value());
  // Corners 0, 1 and 2 go through the map to vertices 3, 2 and 1, in that order, so the winding
  // follows the map.
  EXPECT_EQ(m->triangles[0], (Triangle{3, 2, 1}));
  // Vertices that no triangle uses are kept. Dropping them would shift the numbering the caller
  // knows.
  EXPECT_EQ(m->positions.size(), 5u);
  EXPECT_EQ(m->positions[4], (Vector3{2, 2, 2}));
}

TEST(ReadCurvesTest, CutsPointsAndReadsFlags) {
  const float points[] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  // The counts add up to the four points given. Points are taken in sequence, so a wrong count
  // would shift the curves after it.
  const std::uint32_t counts[] = {1, 0, 3};
  // The lowest bit makes a curve closed, and the two above it together give mark and unlocked.
  const std::uint8_t flags[] = {0b001, 0b110, 0b100};
  const std::vector<GuideCurve> curves = read_curves(points, counts, flags, 3);
  ASSERT_EQ(curves.size(), 3u);
  EXPECT_EQ(curves[0].points, (std::vector<Vector3>{{0, 0, 0}}));
  EXPECT_EQ(curves[0].closed, 1);
  EXPECT_EQ(curves[0].unlocked, 0);
  // A curve without points stays in the list as an empty one, so curves and flags keep the same
  // index.
  EXPECT_TRUE(curves[1].points.empty());
  EXPECT_EQ(curves[1].mark, 1);
  EXPECT_EQ(curves[1].unlocked, 1);
  EXPECT_EQ(curves[2].points.size(), 3u);
  // The first curve takes one point and the second none, so the third starts at (1, 0, 0) and ends
  // at (3, 0, 0).
  EXPECT_EQ(curves[2].points[2], (Vector3{3, 0, 0}));
  // Without flags the caller's curves are locked.
  EXPECT_EQ(read_curves(points, counts, nullptr, 3)[2].unlocked, 0);
  // Missing points mean no curves at all, even though counts and flags are given. This is not an
  // error.
  EXPECT_TRUE(read_curves(nullptr, counts, flags, 3).empty());
  EXPECT_TRUE(read_curves(points, counts, flags, 0).empty());
}

TEST(ReadPolesTest, RefusesOtherValences) {
  const float positions[] = {0, 0, 0, 1, 1, 1};
  const std::uint8_t good[] = {3, 5};
  const std::uint8_t bad[] = {3, 4};
  ASSERT_EQ(read_poles(positions, good, 2)->size(), 2u);
  EXPECT_EQ((*read_poles(positions, good, 2))[1], (PoleRequest{{1, 1, 1}, 5}));
  // One bad valence refuses the whole list, although the first pole is good.
  EXPECT_EQ(read_poles(positions, bad, 2).error(), "a pole of valence 4: only 3 and 5 can be placed");
  // Without positions there are no poles to read, so the bad valence is not reported.
  EXPECT_TRUE(read_poles(nullptr, bad, 2)->empty());
}

TriMesh eight_vertices() {
  TriMesh m;
  // Each vertex has its own number as x, which is what makes the output of xs readable as vertex
  // numbers.
  for (int i = 0; i < 8; ++i) m.positions.push_back({double(i), 0, 0});
  m.triangles = {{0, 1, 2}};
  return m;
}

TEST(ChainGuideEdgesTest, RefusesBadEdges) {
  const TriMesh m = eight_vertices();
  // Two edges, (0, 1) and (3, 3). The first is good, so the message has to name the second.
  const std::uint32_t loop[] = {0, 1, 3, 3};
  const std::uint32_t out_of_range[] = {2, 8};
  EXPECT_EQ(chain_guide_edges(loop, 2, m).error(),
            "edge (3, 3) is not an edge of a mesh of 8 vertices");
  EXPECT_EQ(chain_guide_edges(out_of_range, 1, m).error(),
            "edge (2, 8) is not an edge of a mesh of 8 vertices");
  // Both vertices exist but no triangle joins them, and the edge is accepted. The check covers the
  // range and that the ends differ, not the mesh's connectivity.
  const std::uint32_t not_an_edge[] = {0, 7};
  EXPECT_TRUE(chain_guide_edges(not_an_edge, 1, m).has_value());
}

// Reduces each curve to the x values of its points. Flags are lost, so closed curves need a check
// of their own.
std::vector<std::vector<double>> xs(const std::vector<GuideCurve>& curves) {
  std::vector<std::vector<double>> out;
  for (const GuideCurve& c : curves) {
    out.emplace_back();
    for (const Vector3& p : c.points) out.back().push_back(p.x);
  }
  return out;
}

TEST(ChainGuideEdgesTest, JoinsChains) {
  const TriMesh m = eight_vertices();
  const std::uint32_t triangle[] = {0, 1, 1, 2, 2, 0};
  const auto closed = *chain_guide_edges(triangle, 3, m);
  // The first vertex is not repeated at the end. The closing edge from 2 back to 0 is carried by
  // the closed flag.
  EXPECT_EQ(xs(closed), (std::vector<std::vector<double>>{{0, 1, 2}}));
  EXPECT_EQ(closed[0].closed, 1);
  EXPECT_EQ(closed[0].mark, 1);
  EXPECT_EQ(closed[0].unlocked, 1);

  // The edges come in the wrong order, (1, 2) before (0, 1). The chain still has to start at a
  // free end, vertex 0, and run to vertex 2.
  const std::uint32_t open[] = {1, 2, 0, 1};
  const auto path = *chain_guide_edges(open, 2, m);
  EXPECT_EQ(xs(path), (std::vector<std::vector<double>>{{0, 1, 2}}));
  EXPECT_EQ(path[0].closed, 0);

  // Three edges meet at vertex 4: three curves start there.
  const std::uint32_t star[] = {4, 5, 4, 6, 7, 4};
  // The last edge was given as (7, 4) and comes back as 4, 7, so the direction in the input does
  // not matter.
  EXPECT_EQ(xs(*chain_guide_edges(star, 3, m)),
            (std::vector<std::vector<double>>{{4, 5}, {4, 6}, {4, 7}}));

  // A path into a loop: the loop is walked from the branch vertex and comes back closed.
  const std::uint32_t lollipop[] = {0, 1, 1, 2, 2, 3, 3, 1};
  // Vertex 1 has three edges, so the path from 0 stops there. The rest is walked as 1, 2, 3, and
  // the edge (3, 1) closes it.
  const auto lolly = *chain_guide_edges(lollipop, 4, m);
  EXPECT_EQ(xs(lolly), (std::vector<std::vector<double>>{{0, 1}, {1, 2, 3}}));
  EXPECT_EQ(lolly[0].closed, 0);
  EXPECT_EQ(lolly[1].closed, 1);
}

TEST(ReadMeshAndCreasesTest, Messages) {
  const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const std::uint32_t counts[] = {4};
  const std::uint32_t quad[] = {0, 1, 2, 3};
  // Vertex 4 is the first number past the end of a mesh of four vertices.
  const std::uint32_t bad_quad[] = {0, 1, 2, 4};
  const std::uint32_t creases[] = {0, 1};
  const std::uint32_t bad_creases[] = {0, 9};
  // One weight for one crease. The creases case passes NULL in its place and must be refused,
  // since a crease without a weight is incomplete.
  const float weights[] = {0.5f};
  const struct {
    const char* name;
    Read<MeshWithCreases> read;
    const char* message;
  } cases[] = {
      {"positions", read_mesh_and_creases(nullptr, 4, counts, 1, quad, 4, nullptr, nullptr, 0),
       "the mesh arrays are missing"},
      {"counts", read_mesh_and_creases(positions, 4, nullptr, 1, quad, 4, nullptr, nullptr, 0),
       "the mesh arrays are missing"},
      {"creases", read_mesh_and_creases(positions, 4, counts, 1, quad, 4, creases, nullptr, 1),
       "the crease arrays are missing"},
      {"corner sum", read_mesh_and_creases(positions, 4, counts, 1, quad, 3, nullptr, nullptr, 0),
       "the faces have 4 corners in all, and 3 are given"},
      {"corner vertex", read_mesh_and_creases(positions, 4, counts, 1, bad_quad, 4, nullptr, nullptr, 0),
       "vertex 4 is named, of 4 vertices"},
      {"crease vertex", read_mesh_and_creases(positions, 4, counts, 1, quad, 4, bad_creases, weights, 1),
       "vertex 9 is named, of 4 vertices"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.read.has_value()) << c.name;
    EXPECT_EQ(c.read.error(), c.message) << c.name;
  }
  const auto ok = read_mesh_and_creases(positions, 4, counts, 1, quad, 4, creases, weights, 1);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->faces, (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3}}));
  // 0.5 has an exact float and double form, so the widened weight can be compared for equality.
  EXPECT_EQ(ok->creases, (std::vector<WeightedPair>{{{0, 1}, 0.5}}));
}

TEST(RecordReadersTest, WidthsAndTrailingRecords) {
  const float values[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // With records four values wide, the first three are read and the fourth is skipped: 4 and 8
  // appear in no point.
  EXPECT_EQ(read_points(values, 8, 4), (std::vector<Vector3>{{1, 2, 3}, {5, 6, 7}}));
  // Eight values hold two whole points of three. The trailing 7 and 8 are dropped, not read as
  // half a point.
  EXPECT_EQ(read_points(values, 8), (std::vector<Vector3>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(read_segments(values, 8, 7).size(), 1u);
  const std::uint32_t ids[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(read_triangles(ids, 5, 4), (std::vector<Triangle>{{1, 2, 3}}));
  EXPECT_EQ(read_faces(ids, 5, 2), (std::vector<std::vector<std::uint32_t>>{{1, 2}, {3, 4}}));
  const float w[] = {0.25f, 1.0f};
  // Three numbers make one pair, and the third is dropped. The number of weights is passed
  // separately and matches the whole pairs.
  EXPECT_EQ(read_weighted_pairs(ids, 3, w, 1), (std::vector<WeightedPair>{{{1, 2}, 0.25}}));
  std::vector<float> out(2);
  write_floats({0.1, 1e300}, out.data());
  EXPECT_EQ(out[0], 0.1f);
  // 1e300 is beyond the range of a float and must arrive as infinity.
  EXPECT_TRUE(std::isinf(out[1]));
}

TEST(ToCStringTest, NulBytesGiveTheEmptyText) {
  EXPECT_EQ(to_c_string("fine"), "fine");
  // The length is given because building a string from the literal alone would stop at the NUL
  // byte. The whole text is dropped, not cut to "a".
  EXPECT_EQ(to_c_string(std::string("a\0b", 3)), "");
}

TEST(CaptureTest, FixedTextsAndOwnTexts) {
  std::string error;
  // The check's own text is appended to the fixed opening. With an empty second argument that
  // opening is the general one.
  EXPECT_FALSE(capture(error, "", [] { TESSIVAR_CHECK(false, "a corner is out of range"); }));
  EXPECT_EQ(error, "tessivar failed unexpectedly: a corner is out of range");
  EXPECT_FALSE(capture(error, "", [] { throw std::bad_alloc(); }));
  EXPECT_EQ(error, "tessivar failed unexpectedly: unknown cause");
  // An int is thrown, which has no message to read. The text passed in replaces the general
  // sentence, and no cause is added.
  EXPECT_FALSE(capture(error, "tessivar failed unexpectedly while baking", [] { throw 3; }));
  EXPECT_EQ(error, "tessivar failed unexpectedly while baking");
  // Clears the text of the failure before, so that the last check shows a successful run writes
  // none.
  error.clear();
  EXPECT_TRUE(capture(error, "", [] {}));
  EXPECT_TRUE(error.empty());
}

TEST(ResultHandleTest, NullHandleAccessors) {
  EXPECT_EQ(tessivar_result_ok(nullptr), 0);
  EXPECT_STREQ(tessivar_result_error(nullptr), "no result");
  EXPECT_STREQ(tessivar_result_report(nullptr), "");
  tessivar_result_free(nullptr);
  EXPECT_STREQ(tessivar_version(), "0.41.0");
}

}  // namespace
}  // namespace tessivar::capi
