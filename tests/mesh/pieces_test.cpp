/*
 * Checks how a triangle mesh is cut into connected pieces: what joins triangles, how a piece
 * numbers its vertices and in which order the pieces come back. The tests build a small mesh,
 * mostly from separate triangles, call split_into_pieces and compare source_vertices, which leads
 * from a piece's own vertex numbers back to those of the input. Pieces are ranked by area, and
 * equal areas stay in the order of their first triangles, so the expected place of a piece follows
 * from the sizes and order chosen for the input.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "src/mesh/tri_mesh.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

using Triangles = std::vector<Triangle>;
using Numbers = std::vector<std::uint32_t>;

// A right triangle with legs of the given length in the plane z = height.
void add_triangle(TriMesh& m, double leg, double height) {
  // Taken before the pushes, so it names the first of the three new vertices. No vertex is shared
  // with earlier triangles, which keeps the new one a separate piece; a second call on an empty
  // mesh adds (3, 4, 5).
  const auto v = static_cast<std::uint32_t>(m.positions.size());
  m.positions.push_back({0, 0, height});
  m.positions.push_back({leg, 0, height});
  m.positions.push_back({0, leg, height});
  m.triangles.push_back({v, v + 1, v + 2});
}

TEST(SplitIntoPiecesTest, ASingleSharedVertexJoinsPieces) {
  const std::vector<MappedMesh> pieces = testing::bowtie_vertex().split_into_pieces();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].mesh.vertex_count(), 5u);
  EXPECT_EQ(pieces[0].mesh.triangles, (Triangles{{0, 1, 2}, {0, 3, 4}}));
}

TEST(SplitIntoPiecesTest, VerticesAreNumberedByFirstUse) {
  const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {7, 7, 7}}, {{2, 0, 1}, {1, 0, 3}}};
  const std::vector<MappedMesh> pieces = m.split_into_pieces();
  ASSERT_EQ(pieces.size(), 1u);
  // Corners are met in the order 2, 0, 1, 3, so the second triangle (1, 0, 3) becomes (2, 1, 3).
  // Vertex 4 is in no triangle and gets no number.
  EXPECT_EQ(pieces[0].source_vertices, (Numbers{2, 0, 1, 3}));
  EXPECT_EQ(pieces[0].mesh.triangles, (Triangles{{0, 1, 2}, {2, 1, 3}}));
  for (std::size_t v = 0; v < 4; ++v) {
    EXPECT_EQ(pieces[0].mesh.positions[v], m.positions[pieces[0].source_vertices[v]]);
  }
}

TEST(SplitIntoPiecesTest, LargestAreaFirstAndEqualAreasKeepInputOrder) {
  TriMesh m;
  add_triangle(m, 1.0, 0.0);  // piece A
  add_triangle(m, 1.0, 1.0);  // piece B, same area
  add_triangle(m, 2.0, 2.0);  // piece C, larger, last in the input
  const std::vector<MappedMesh> pieces = m.split_into_pieces();
  ASSERT_EQ(pieces.size(), 3u);
  // The areas are 0.5, 0.5 and 2, so C moves from last to first while A stays ahead of B.
  EXPECT_EQ(pieces[0].source_vertices, (Numbers{6, 7, 8}));
  EXPECT_EQ(pieces[1].source_vertices, (Numbers{0, 1, 2}));
  EXPECT_EQ(pieces[2].source_vertices, (Numbers{3, 4, 5}));
}

TEST(SplitIntoPiecesTest, ThePieceOfTheFirstTriangleCanComeLast) {
  // A small triangle first, then a cube whose triangles are interleaved with nothing else.
  TriMesh m;
  add_triangle(m, 0.1, 5.0);
  const TriMesh cube = testing::cube();
  for (const Vector3& p : cube.positions) m.positions.push_back(p);
  // The small triangle already holds vertices 0 to 2, so the cube's indices move up by 3.
  for (const Triangle& t : cube.triangles) m.triangles.push_back({t[0] + 3, t[1] + 3, t[2] + 3});
  const std::vector<MappedMesh> pieces = m.split_into_pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].mesh.triangle_count(), 12u);
  EXPECT_EQ(pieces[1].source_vertices, (Numbers{0, 1, 2}));
}

TEST(SplitIntoPiecesTest, UnusedVerticesBelongToNoPiece) {
  TriMesh m;
  add_triangle(m, 1.0, 0.0);
  m.positions.push_back({9, 9, 9});
  const std::vector<MappedMesh> pieces = m.split_into_pieces();
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].source_vertices, (Numbers{0, 1, 2}));

  // Without triangles there is no piece, even when there are vertices.
  EXPECT_TRUE((TriMesh{{{0, 0, 0}, {1, 1, 1}}, {}}).split_into_pieces().empty());
  EXPECT_TRUE(TriMesh{}.split_into_pieces().empty());
}

TEST(SplitIntoPiecesTest, NaNAreasSortAboveEverything) {
  // Positive NaN is the largest value in the total order of floats.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  TriMesh m;
  add_triangle(m, 1.0, 0.0);
  add_triangle(m, 1.0, 1.0);
  // Vertex 3 is the first corner of the second triangle, so that triangle's area becomes NaN.
  // Clearing the sign bit matters because a negative NaN would rank lowest in the total order.
  // Without the NaN both areas would be 0.5 and the first triangle's piece would lead.
  m.positions[3].x = std::fabs(kNaN);
  const std::vector<MappedMesh> pieces = m.split_into_pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].source_vertices, (Numbers{3, 4, 5}));
}

TEST(SplitIntoPiecesTest, PiecesPartitionTheTrianglesOfAManyPieceMesh) {
  // Chains joined through vertices in scrambled order: pieces must still be whole.
  TriMesh m;
  const int kPieces = 7;
  for (int p = 0; p < kPieces; ++p) {
    for (int i = 0; i < p + 2; ++i) m.positions.push_back({double(i), double(p), 0.0});
  }
  std::uint32_t start = 0;
  std::vector<std::uint32_t> starts;
  for (int p = 0; p < kPieces; ++p) {
    starts.push_back(start);
    start += static_cast<std::uint32_t>(p + 2);
  }
  // Triangles (i, i + 1, i) of each row, emitted from the last row backward, alternating.
  for (int i = 0; i < kPieces; ++i) {
    for (int p = kPieces - 1; p >= 0; --p) {
      // Row p has p + 2 vertices and so p + 1 of these flat triangles, each linking two
      // neighbours. The test on i drops the shorter rows from later rounds and keeps a link from
      // running into the next row.
      if (i + 1 < p + 2) m.triangles.push_back({starts[p] + i, starts[p] + i + 1, starts[p] + i});
    }
  }
  const std::vector<MappedMesh> pieces = m.split_into_pieces();
  ASSERT_EQ(pieces.size(), static_cast<std::size_t>(kPieces));  // every area is 0: input order
  std::vector<int> seen(m.vertex_count(), 0);
  std::size_t triangles = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    // The first triangle emitted belongs to row 6, so with all areas equal piece 0 is row 6 and
    // piece 6 is row 0.
    const int row = kPieces - 1 - static_cast<int>(k);
    EXPECT_EQ(pieces[k].mesh.triangle_count(), static_cast<std::size_t>(row + 1));
    for (const std::uint32_t v : pieces[k].source_vertices) {
      ++seen[v];
      EXPECT_EQ(m.positions[v].y, double(row));
    }
    triangles += pieces[k].mesh.triangle_count();
  }
  EXPECT_EQ(triangles, m.triangle_count());
  // Every vertex of a row is used by its chain, so a count of 0 means a lost vertex and 2 means a
  // row that came back in two pieces.
  for (const int count : seen) EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace tessivar
