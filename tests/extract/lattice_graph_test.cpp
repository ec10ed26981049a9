#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "src/extract/graph.h"
#include "src/hierarchy/hierarchy.h"

namespace tessivar {
namespace {

using Edges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Lists = std::vector<std::vector<std::uint32_t>>;

const Vector3 kUp{0, 0, 1};

// A flat level along x: every normal up, every direction along x, the given points and
// lattice origins (x only) and undirected edges.
HierarchyLevel flat_level(const std::vector<double>& xs, const std::vector<double>& origins,
                          const Edges& edges) {
  const std::size_t n = xs.size();
  Lists lists(n);
  for (const auto& [a, b] : edges) {
    lists[a].push_back(b);
    lists[b].push_back(a);
  }
  WeightedAdjacency adjacency{{0}, {}, {}};
  std::vector<Vector3> positions;
  for (std::size_t v = 0; v < n; ++v) {
    std::sort(lists[v].begin(), lists[v].end());
    adjacency.neighbours.insert(adjacency.neighbours.end(), lists[v].begin(), lists[v].end());
    adjacency.offsets.push_back(static_cast<std::uint32_t>(adjacency.neighbours.size()));
    positions.push_back({xs[v], 0, 0});
  }
  HierarchyLevel level =
      HierarchyLevel::make(positions, std::vector<Vector3>(n, kUp), std::vector<double>(n, 1.0),
                           std::move(adjacency), FieldConstraints::unconstrained(n));
  level.orientation.assign(n, Vector3{1, 0, 0});
  for (std::size_t v = 0; v < n; ++v) level.position_field[v] = {origins[v], 0, 0};
  return level;
}

TEST(PositionFieldGraphTest, ClassesJoinedByALatticeEdgeNeverMerge) {
  // The origins creep by 0.45 per vertex: 0 and 1 match one lattice point, so do 1 and 2, but
  // 0 and 2 are a lattice step apart. (0, 1) comes first among the equally near candidates;
  // the class {0, 1} then has a lattice edge to 2, so (1, 2) is not merged. Vertex 3 stands
  // alone; vertex 4 lies so far from its origin that every weight underflows.
  const HierarchyLevel level =
      flat_level({0.0, 0.5, 1.0, 5.0, 9.0}, {0.0, 0.45, 0.9, 5.0, 400.0}, {{0, 1}, {1, 2}, {0, 2}});
  const ExtractedGraph graph = ExtractedGraph::from_position_field(level, 1.0);
  EXPECT_EQ(graph.sample_counts, (std::vector<std::uint32_t>{2, 1, 1, 1}));
  EXPECT_EQ(graph.sample_areas, (std::vector<double>{2.0, 1.0, 1.0, 1.0}));
  EXPECT_EQ(graph.neighbours, (Lists{{1}, {0}, {}, {}}));
  const double w1 = std::exp(-9.0 * 0.05 * 0.05);
  EXPECT_NEAR(graph.positions[0].x, 0.5 * w1 / (1.0 + w1), 1e-15);
  EXPECT_EQ(graph.positions[2], (Vector3{5, 0, 0}));
  EXPECT_EQ(graph.positions[3], (Vector3{9, 0, 0}));
  for (const Vector3& n : graph.normals) EXPECT_EQ(n, kUp);

  // Numbered the other way round, (1, 2) of the old numbering comes first and takes the
  // middle vertex: {0} and {1, 2}.
  const HierarchyLevel reversed =
      flat_level({1.0, 0.5, 0.0}, {0.9, 0.45, 0.0}, {{0, 1}, {1, 2}, {0, 2}});
  EXPECT_EQ(ExtractedGraph::from_position_field(reversed, 1.0).sample_counts,
            (std::vector<std::uint32_t>{2, 1}));
}

ExtractedGraph graph_of(std::vector<Vector3> positions, const Edges& edges) {
  ExtractedGraph graph;
  graph.normals.assign(positions.size(), kUp);
  graph.sample_counts.assign(positions.size(), 1);
  graph.neighbours.assign(positions.size(), {});
  graph.positions = std::move(positions);
  for (const auto& [a, b] : edges) {
    graph.neighbours[a].push_back(b);
    graph.neighbours[b].push_back(a);
  }
  return graph;
}

TEST(ThinTriangleTest, MergesOrSplitsAsTheApexLies) {
  const struct {
    const char* name;
    std::vector<Vector3> positions;
    Edges edges;
    Lists after;
    std::vector<std::uint32_t> counts;
  } cases[] = {
      {"apex near both ends merges into the first end",
       {{0, 0, 0}, {0.5, 0, 0}, {0.25, 0.05, 0}},
       {{0, 1}, {0, 2}, {1, 2}},
       {{1}, {0}, {}},
       {2, 1, 0}},
      {"apex near the second end merges into it",
       {{0, 0, 0}, {0.5, 0, 0}, {0.4, 0.05, 0}},
       {{0, 1}, {0, 2}, {1, 2}},
       {{1}, {0}, {}},
       {1, 2, 0}},
      {"apex far from both ends: the long side goes",
       {{0, 0, 0}, {2, 0, 0}, {1, 0.1, 0}},
       {{0, 1}, {0, 2}, {1, 2}},
       {{2}, {2}, {0, 1}},
       {1, 1, 1}},
      {"apex not joined to the far end: C-W-I replaces C-I",
       {{0, 0, 0}, {2, 0, 0}, {1, 0.1, 0}},
       {{0, 1}, {0, 2}},
       {{2}, {2}, {0, 1}},
       {1, 1, 1}},
      {"a square has no thin triangle",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       {{0, 1}, {1, 2}, {2, 3}, {3, 0}},
       {{1, 3}, {0, 2}, {1, 3}, {2, 0}},
       {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    ExtractedGraph graph = graph_of(c.positions, c.edges);
    graph.collapse_thin_triangles(1.0);
    EXPECT_EQ(graph.neighbours, c.after) << c.name;
    EXPECT_EQ(graph.sample_counts, c.counts) << c.name;
  }
  ExtractedGraph merged =
      graph_of({{0, 0, 0}, {0.5, 0, 0}, {0.25, 0.05, 0}}, {{0, 1}, {0, 2}, {1, 2}});
  merged.sample_areas = {0.5, 0.25, 0.125};
  merged.collapse_thin_triangles(1.0);
  EXPECT_EQ(merged.positions[0], (Vector3{0.125, 0.025, 0}));
  EXPECT_EQ(merged.sample_areas, (std::vector<double>{0.625, 0.25, 0.0}));
}

TEST(ThinTriangleTest, EndsOnAFanOfSlivers) {
  // A fan of slivers: every round splits one long side into two that are thin over the next
  // apex, far more than 64 times over.
  std::vector<Vector3> positions{{0, 0, 0}, {1000, 0, 0}};
  Edges edges{{0, 1}};
  for (int k = 1; k <= 100; ++k) {
    positions.push_back({10.0 * k, 0.01 * ((k % 2) ? 1 : -1), 0});
    edges.push_back({0, static_cast<std::uint32_t>(positions.size() - 1)});
  }
  ExtractedGraph graph = graph_of(positions, edges);
  graph.collapse_thin_triangles(1.0);
  for (std::uint32_t v = 0; v < graph.vertex_count(); ++v)
    for (const std::uint32_t u : graph.neighbours[v])
      EXPECT_NE(std::find(graph.neighbours[u].begin(), graph.neighbours[u].end(), v),
                graph.neighbours[u].end());
}

}  // namespace
}  // namespace tessivar
