#include "src/extract/faces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "tests/support/meshes.h"

namespace tessivar {
namespace {

using Lists = std::vector<std::vector<std::uint32_t>>;

// A graph with these positions (normals +z, one sample each) and neighbour lists.
ExtractedGraph graph_with(std::vector<Vector3> positions, Lists neighbours) {
  ExtractedGraph graph;
  graph.normals.assign(positions.size(), Vector3{0, 0, 1});
  graph.sample_counts.assign(positions.size(), 1);
  graph.positions = std::move(positions);
  graph.neighbours = std::move(neighbours);
  return graph;
}

// An n × n grid of vertices one apart, joined along the grid lines, lists ascending.
ExtractedGraph vertex_grid(int n) {
  std::vector<Vector3> positions;
  Lists lists(static_cast<std::size_t>(n * n));
  const auto at = [n](int i, int j) { return static_cast<std::uint32_t>(j * n + i); };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      positions.push_back({double(i), double(j), 0});
      auto& list = lists[at(i, j)];
      if (j > 0) list.push_back(at(i, j - 1));
      if (i > 0) list.push_back(at(i - 1, j));
      if (i + 1 < n) list.push_back(at(i + 1, j));
      if (j + 1 < n) list.push_back(at(i, j + 1));
    }
  }
  return graph_with(std::move(positions), std::move(lists));
}

// A closed ring of n vertices on the unit circle.
ExtractedGraph ring(std::uint32_t n) {
  std::vector<Vector3> positions;
  Lists lists(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double angle = 2 * std::numbers::pi * i / n;
    positions.push_back({std::cos(angle), std::sin(angle), 0});
    lists[i] = {(i + n - 1) % n, (i + 1) % n};
    std::sort(lists[i].begin(), lists[i].end());
  }
  return graph_with(std::move(positions), std::move(lists));
}

// A valid polygon mesh: every corner names a vertex, every vertex is used, no face repeats,
// and no edge is used more than twice (nor twice in one direction).
void expect_sound(const PolyMesh& mesh) {
  std::vector<std::uint8_t> used(mesh.vertex_count(), 0);
  std::vector<std::vector<std::uint32_t>> canonical;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sides;
  for (const auto& face : mesh.faces) {
    ASSERT_GE(face.size(), 3u);
    for (std::size_t k = 0; k < face.size(); ++k) {
      ASSERT_LT(face[k], mesh.vertex_count());
      used[face[k]] = 1;
      sides.emplace_back(face[k], face[(k + 1) % face.size()]);
    }
    auto c = face;
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    canonical.push_back(c);
  }
  EXPECT_TRUE(std::all_of(used.begin(), used.end(), [](std::uint8_t u) { return u != 0; }));
  std::sort(canonical.begin(), canonical.end());
  EXPECT_EQ(std::adjacent_find(canonical.begin(), canonical.end()), canonical.end());
  std::sort(sides.begin(), sides.end());
  EXPECT_EQ(std::adjacent_find(sides.begin(), sides.end()), sides.end());
  EXPECT_TRUE(mesh.statistics().non_manifold_edges == 0);
}

TEST(GraphCleanUp, SparseThresholdIsFixedBeforeRemoving) {
  // Total 80 over four vertices with samples: threshold 2. Recomputed after the first removal
  // it would take the vertex of count 2 too.
  ExtractedGraph graph = vertex_grid(2);
  graph.positions.push_back({});
  graph.normals.push_back({});
  graph.neighbours.push_back({});
  graph.sample_counts = {76, 1, 2, 1, 0};
  EXPECT_EQ(graph.remove_sparse_vertices(), 2u);
  EXPECT_EQ(graph.sample_counts, (std::vector<std::uint32_t>{76, 0, 2, 0, 0}));
  EXPECT_EQ(graph.neighbours, (Lists{{2}, {}, {0}, {}, {}}));

  // A count equal to the threshold (40 / 4 × 0.1 = 1) stays; without samples nothing goes.
  graph = vertex_grid(2);
  graph.sample_counts = {37, 1, 1, 1};
  EXPECT_EQ(graph.remove_sparse_vertices(), 0u);
  graph.sample_counts = {0, 0, 0, 0};
  EXPECT_EQ(graph.remove_sparse_vertices(), 0u);
  EXPECT_EQ(graph.neighbours[0].size(), 2u);
}

TEST(GraphCleanUp, SparseVerticesAreMeasuredByTheirAreaWhenTheGraphHasAreas) {
  // The counts alone would take vertices 1 and 3 (threshold 2), but their samples stand for
  // as much surface as vertex 0's many: only vertex 2, with a sliver of area, is a stray
  // (threshold 0.1 × 3.04 / 4 = 0.076).
  ExtractedGraph graph = vertex_grid(2);
  graph.sample_counts = {76, 1, 2, 1};
  graph.sample_areas = {1.0, 1.0, 0.04, 1.0};
  EXPECT_EQ(graph.remove_sparse_vertices(), 1u);
  EXPECT_EQ(graph.sample_counts, (std::vector<std::uint32_t>{76, 1, 0, 1}));
  EXPECT_EQ(graph.sample_areas, (std::vector<double>{1.0, 1.0, 0.0, 1.0}));
  EXPECT_EQ(graph.neighbours, (Lists{{1}, {0, 3}, {}, {1}}));

  // Removed vertices (count 0) take no part in the mean, whatever area they kept.
  graph = vertex_grid(2);
  graph.sample_counts = {0, 1, 1, 1};
  graph.sample_areas = {100.0, 1.0, 1.0, 1.0};
  EXPECT_EQ(graph.remove_sparse_vertices(), 0u);
}

TEST(GraphCleanUp, PruningKeepsRingsAndDropsChains) {
  ExtractedGraph closed = ring(5);
  const Lists before = closed.neighbours;
  closed.prune_dangling();
  EXPECT_EQ(closed.neighbours, before);

  // A square 0-1-2-3 with the chain 2-4-5 hanging off its corner 2.
  ExtractedGraph hanging =
      graph_with({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 2, 0}, {3, 3, 0}},
                 {{1, 3}, {0, 2}, {1, 3, 4}, {0, 2}, {2, 5}, {4}});
  hanging.prune_dangling();
  EXPECT_EQ(hanging.neighbours, (Lists{{1, 3}, {0, 2}, {1, 3}, {0, 2}, {}, {}}));
  EXPECT_EQ(hanging.sample_counts[5], 1u);

  ExtractedGraph edge = graph_with({{0, 0, 0}, {1, 0, 0}}, {{1}, {0}});
  edge.prune_dangling();
  EXPECT_EQ(edge.neighbours, (Lists{{}, {}}));
}

TEST(GraphCleanUp, SortsNeighboursCounterClockwise) {
  // Round +z the frame's first axis is +y: the order starts just after −y.
  ExtractedGraph graph =
      graph_with({{0, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 2, 0}},
                 {{1, 2, 3, 4, 5}, {0}, {0}, {0}, {0}, {0}});
  graph.sort_neighbours();
  EXPECT_EQ(graph.neighbours[0], (std::vector<std::uint32_t>{4, 3, 5, 2, 1}));

  // Seen from below the order turns the other way.
  graph.normals[0] = {0, 0, -1};
  graph.sort_neighbours();
  EXPECT_EQ(graph.neighbours[0], (std::vector<std::uint32_t>{4, 1, 2, 3, 5}));
}

TEST(ExtractFaces, OpenGridGivesItsCellsNotItsBorder) {
  ExtractedGraph graph = vertex_grid(4);
  graph.sort_neighbours();
  const ExtractedFaces faces = extract_faces(graph, 8);
  EXPECT_EQ(faces.mesh.face_count(), 9u);
  EXPECT_EQ(faces.skipped, 1u);  // the border loop of 12
  for (const auto& face : faces.mesh.faces) EXPECT_EQ(face.size(), 4u);
  expect_sound(faces.mesh);
  // Counter-clockwise seen from +z.
  const auto& f = faces.mesh.faces[0];
  const Vector3 a = faces.mesh.positions[f[0]], b = faces.mesh.positions[f[1]],
                c = faces.mesh.positions[f[2]];
  EXPECT_GT(cross(b - a, c - a).z, 0.0);

  // A single cell: its border is a loop of four, a face like any other.
  ExtractedGraph cell = vertex_grid(2);
  cell.sort_neighbours();
  const ExtractedFaces two = extract_faces(cell, 8);
  EXPECT_EQ(two.mesh.face_count(), 2u);
  EXPECT_EQ(two.skipped, 0u);
}

TEST(ExtractFaces, SideLimitKeepsEightAndDropsNine) {
  for (const std::uint32_t n : {8u, 9u}) {
    ExtractedGraph graph = ring(n);
    graph.sort_neighbours();
    const ExtractedFaces faces = extract_faces(graph, 8);
    EXPECT_EQ(faces.mesh.face_count(), n == 8 ? 2u : 0u) << n;
    EXPECT_EQ(faces.skipped, n == 8 ? 0u : 2u) << n;
    EXPECT_EQ(faces.mesh.vertex_count(), n == 8 ? 8u : 0u);
  }
}

// A long loop is dropped only when the outer-loop test says so; the inner and the outer loop
// of a ring are asked about apart.
TEST(ExtractFaces, LongLoopsStayWhereTheyAreNotOuter) {
  ExtractedGraph graph = ring(9);
  graph.sort_neighbours();
  std::vector<std::size_t> asked;
  const ExtractedFaces kept = extract_faces(graph, 8, [&](std::span<const std::uint32_t> loop) {
    asked.push_back(loop.size());
    return false;
  });
  EXPECT_EQ(asked, (std::vector<std::size_t>{9, 9}));
  EXPECT_EQ(kept.mesh.face_count(), 2u);
  EXPECT_EQ(kept.skipped, 0u);
  const ExtractedFaces dropped =
      extract_faces(graph, 8, [](std::span<const std::uint32_t>) { return true; });
  EXPECT_EQ(dropped.mesh.face_count(), 0u);
  EXPECT_EQ(dropped.skipped, 2u);
}

TEST(MeshBorders, LoopsRunAlongBordersOnlyWhenEveryVertexIsNear) {
  // The square [0, 2]² in 2 × 2 cells: probes on its border, near it, and at its centre (on an
  // inner edge, which is no border).
  const MeshBorders square = MeshBorders::of(testing::grid(2));
  const std::vector<Vector3> positions{{0, 0, 0}, {2, 0.1, 0}, {1.9, 2, 0.05}, {1, 1, 0}};
  const std::vector<std::uint32_t> rim{0, 1, 2};
  const std::vector<std::uint32_t> through{0, 1, 2, 3};
  EXPECT_TRUE(square.runs_along(positions, rim, 0.2));
  EXPECT_FALSE(square.runs_along(positions, rim, 0.04));
  EXPECT_FALSE(square.runs_along(positions, through, 0.2));
  EXPECT_TRUE(square.runs_along(positions, through, 1.1));
  // A closed surface has no border for any loop to run along.
  EXPECT_FALSE(MeshBorders::of(testing::cube()).runs_along(positions, rim, 10.0));
  // A triangle turned over runs its inner edges (through the centre) the same way round as its
  // neighbours: they are no border, its outer edge still is.
  TriMesh turned = testing::grid(2);
  std::swap(turned.triangles[0][1], turned.triangles[0][2]);
  const MeshBorders turned_borders = MeshBorders::of(turned);
  EXPECT_FALSE(turned_borders.runs_along(positions, std::vector<std::uint32_t>{3}, 0.2));
  EXPECT_TRUE(turned_borders.runs_along(positions, rim, 0.2));
}

// A dangling edge out of a square is walked out and back: the two-vertex loop is dropped and
// the square stays whole; removed and lonely vertices leave the mesh.
TEST(ExtractFaces, DanglingEdgesAndRemovedVerticesLeaveNoTrace) {
  ExtractedGraph graph =
      graph_with({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}, {9, 9, 9}},
                 {{1, 3}, {0, 2}, {1, 3}, {0, 2, 4}, {3}, {}});
  graph.remove_vertex(5);
  graph.sort_neighbours();
  const ExtractedFaces faces = extract_faces(graph, 8);
  EXPECT_EQ(faces.skipped, 0u);
  ASSERT_EQ(faces.mesh.vertex_count(), 4u);
  ASSERT_EQ(faces.mesh.face_count(), 2u);
  for (const auto& face : faces.mesh.faces) EXPECT_EQ(face.size(), 4u);

  EXPECT_EQ(extract_faces(ExtractedGraph{}, 8).mesh.face_count(), 0u);
}

}  // namespace
}  // namespace tessivar
