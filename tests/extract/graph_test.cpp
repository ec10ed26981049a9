#include "src/extract/graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace tessivar {
namespace {

using Uv = std::vector<std::array<double, 2>>;

// One triangle (or several) with flat normals, vertices at the unit square's corners.
TriMesh square() {
  TriMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  mesh.triangles = {{0, 1, 3}, {0, 3, 2}};
  return mesh;
}

TriMesh one_triangle() {
  TriMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  mesh.triangles = {{0, 1, 2}};
  return mesh;
}

ExtractedGraph graph_of(const TriMesh& mesh, const Uv& uv) {
  const std::vector<Vector3> normals(mesh.vertex_count(), Vector3{0, 0, 1});
  return ExtractedGraph::from_map(mesh, normals, uv);
}

std::uint64_t samples(const ExtractedGraph& graph) {
  return std::accumulate(graph.sample_counts.begin(), graph.sample_counts.end(), std::uint64_t{0});
}

void expect_symmetric(const ExtractedGraph& graph) {
  for (std::uint32_t v = 0; v < graph.vertex_count(); ++v) {
    for (const std::uint32_t u : graph.neighbours[v]) {
      EXPECT_NE(u, v);
      const auto& back = graph.neighbours[u];
      EXPECT_EQ(std::count(back.begin(), back.end(), v), 1) << v << " " << u;
    }
  }
}

// The number of refined vertices (the sum of the counts) tells the rounds: 3, 6, 15, 45, 153
// vertices for 0 to 4 rounds of one triangle.
TEST(ExtractedGraph, RefinesByTheLongestMapEdge) {
  const TriMesh mesh = one_triangle();
  struct Row {
    double longest;
    std::uint64_t vertices;
  };
  for (const Row& row : {Row{0.0, 3}, Row{0.4, 3}, Row{0.41, 6}, Row{0.8, 6}, Row{0.81, 15},
                         Row{6.4, 153}, Row{100.0, 153}}) {
    const ExtractedGraph graph = graph_of(mesh, {{0, 0}, {row.longest, 0}, {0, 0}});
    EXPECT_EQ(samples(graph), row.vertices) << row.longest;
    expect_symmetric(graph);
  }
  // Lengths that are not finite take no part.
  const ExtractedGraph graph = graph_of(mesh, {{0, 0}, {INFINITY, 0}, {NAN, 0.1}});
  EXPECT_EQ(samples(graph), 3u);
}

// Four rounds share every midpoint between the triangles that have the edge, whatever the
// triangles' sharing: apart, along one edge, the same triangle twice either way round.
TEST(ExtractedGraph, RefinedTrianglesShareTheirMidpoints) {
  struct Row {
    const char* name;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    std::uint64_t vertices;
  };
  const std::vector<Row> rows = {
      {"apart", {{0, 1, 2}, {3, 4, 5}}, 2 * 153},
      {"along an edge", {{0, 1, 3}, {0, 3, 2}}, 17 * 17 + 2},
      {"twice", {{0, 1, 2}, {0, 1, 2}}, 153 + 3},
      {"twice, turned", {{0, 1, 2}, {0, 2, 1}}, 153 + 3},
  };
  for (const Row& row : rows) {
    TriMesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}};
    mesh.triangles = row.triangles;
    // Six units in the map: four rounds.
    Uv uv;
    for (const auto& t : row.triangles)
      for (const std::uint32_t v : t)
        uv.push_back({6.0 * mesh.positions[v].x, 6.0 * mesh.positions[v].y});
    const ExtractedGraph graph = graph_of(mesh, uv);
    EXPECT_EQ(samples(graph), row.vertices) << row.name;
    expect_symmetric(graph);
  }
}

// Corners at 2.5 round to 3 and at −2.5 to −3: one unit from the corner at ±2.2, so the two
// are joined rather than gathered into one vertex.
TEST(ExtractedGraph, HalvesRoundAwayFromZero) {
  const TriMesh mesh = one_triangle();
  for (const double sign : {1.0, -1.0}) {
    const ExtractedGraph graph =
        graph_of(mesh, {{2.5 * sign, 0}, {2.2 * sign, 0}, {2.5 * sign, 0.1}});
    ASSERT_EQ(graph.vertex_count(), 2u) << sign;
    EXPECT_EQ(graph.sample_counts, (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(graph.neighbours[0], (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(graph.neighbours[1], (std::vector<std::uint32_t>{0}));
  }
}

TEST(ExtractedGraph, DiagonalStepsJoinNothing) {
  const TriMesh mesh = one_triangle();
  // Whole points (0, 0), (1, 1), (0, 1).
  const ExtractedGraph graph = graph_of(mesh, {{0.45, 0.45}, {0.55, 0.55}, {0.45, 0.55}});
  ASSERT_EQ(graph.vertex_count(), 3u);
  EXPECT_EQ(graph.neighbours[0], (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(graph.neighbours[1], (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(graph.neighbours[2], (std::vector<std::uint32_t>{0, 1}));
}

// Every corner rounds to (0, 0); each triangle's map contains it, at a different place in
// space (the two sides disagree like the sides of a seam). The first triangle decides.
TEST(ExtractedGraph, FirstTriangleContainingTheWholePointPlacesIt) {
  const Uv first = {{-0.2, -0.2}, {0.3, -0.2}, {0.3, 0.3}};   // (0, 0) at 0.6 v0 + 0.4 v3
  const Uv second = {{-0.1, -0.1}, {0.3, 0.3}, {-0.1, 0.3}};  // at 0.75 v0 + 0.25 v3, a side
  TriMesh mesh = square();
  Uv uv = first;
  uv.insert(uv.end(), second.begin(), second.end());
  ExtractedGraph graph = graph_of(mesh, uv);
  ASSERT_EQ(graph.vertex_count(), 1u);
  EXPECT_NEAR(graph.positions[0].x, 0.4, 1e-12);
  EXPECT_NEAR(graph.positions[0].y, 0.4, 1e-12);
  EXPECT_EQ(graph.normals[0], (Vector3{0, 0, 1}));

  std::swap(mesh.triangles[0], mesh.triangles[1]);
  uv = second;
  uv.insert(uv.end(), first.begin(), first.end());
  graph = graph_of(mesh, uv);
  EXPECT_NEAR(graph.positions[0].x, 0.25, 1e-12);
  EXPECT_NEAR(graph.positions[0].y, 0.25, 1e-12);
}

// No triangle contains (0, 0), or the triangle is flat in the map: the corners' positions are
// averaged with the weights exp(−9 d²).
TEST(ExtractedGraph, UncontainedPointsFallBackToTheWeightedMean) {
  TriMesh mesh = square();
  mesh.triangles.resize(1);  // vertices 0, 1, 3
  const Uv outside = {{0.1, 0.1}, {0.3, 0.1}, {0.1, 0.3}};
  ExtractedGraph graph = graph_of(mesh, outside);
  ASSERT_EQ(graph.vertex_count(), 2u);  // the unused vertex 2 is the second
  const double w0 = std::exp(-9 * 0.02), w1 = std::exp(-9 * 0.1);
  const Vector3 expected = (Vector3{1, 0, 0} * w1 + Vector3{1, 1, 0} * w1) * (1 / (w0 + 2 * w1));
  EXPECT_NEAR(graph.positions[0].x, expected.x, 1e-12);
  EXPECT_NEAR(graph.positions[0].y, expected.y, 1e-12);

  graph = graph_of(mesh, {{0.2, 0.2}, {0.2, 0.2}, {0.2, 0.2}});
  EXPECT_NEAR(graph.positions[0].x, 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(graph.positions[0].y, 1.0 / 3.0, 1e-12);
}

TEST(ExtractedGraph, VertexInNoTriangleStandsAlone) {
  TriMesh mesh = square();
  mesh.positions[2] = {5, 5, 5};
  mesh.triangles.resize(1);
  const ExtractedGraph graph = graph_of(mesh, {{0, 0}, {0.3, 0}, {0.3, 0.3}});
  ASSERT_EQ(graph.vertex_count(), 2u);
  EXPECT_EQ(graph.sample_counts[1], 1u);
  EXPECT_EQ(graph.positions[1], (Vector3{}));
  EXPECT_EQ(graph.normals[1], (Vector3{0, 0, 1}));
  EXPECT_TRUE(graph.neighbours[1].empty());
}

// Any map gives a graph: folds, NaN and infinite points, an empty mesh.
TEST(ExtractedGraph, BadMapsGiveGraphs) {
  const TriMesh mesh = square();
  const double big = 1e300;
  for (const Uv& uv : {Uv{{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {2, 0}},  // folded
                       Uv{{NAN, 0}, {1, NAN}, {1, 1}, {0, 0}, {NAN, NAN}, {0, 1}},
                       Uv{{INFINITY, 0}, {-INFINITY, 0}, {1, 1}, {big, -big}, {1, 1}, {0, 1}}}) {
    const ExtractedGraph graph = graph_of(mesh, uv);
    expect_symmetric(graph);
    EXPECT_GE(samples(graph), 4u);
    for (const Vector3& p : graph.positions) EXPECT_TRUE(is_finite(p));
  }
  const ExtractedGraph empty = ExtractedGraph::from_map(TriMesh{}, {}, {});
  EXPECT_EQ(empty.vertex_count(), 0u);
}

TEST(ExtractedGraph, RemoveVertexKeepsTheOthersInOrder) {
  ExtractedGraph graph;
  graph.positions.assign(4, {});
  graph.normals.assign(4, {});
  graph.sample_counts = {3, 2, 2, 2};
  graph.neighbours = {{1, 2, 3}, {0, 2}, {0, 1, 3}, {0, 2}};
  graph.remove_vertex(0);
  EXPECT_EQ(graph.sample_counts, (std::vector<std::uint32_t>{0, 2, 2, 2}));
  EXPECT_EQ(graph.neighbours, (std::vector<std::vector<std::uint32_t>>{{}, {2}, {1, 3}, {2}}));
}

}  // namespace
}  // namespace tessivar
