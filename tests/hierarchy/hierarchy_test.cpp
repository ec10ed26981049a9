/*
 * Builds hierarchies from tiny levels whose pairing can be followed by hand, and from a sphere
 * whose coarse levels are checked by recomputing them from the finer ones. Hierarchy::build takes
 * the finest level, joins pairs of neighbouring vertices into single vertices of the next level,
 * and goes on until nothing is left to pair or the level limit is reached. Each coarse level's
 * children name the fine vertices behind it, and the tests use that link to compare neighbouring
 * levels.
 */
#include "src/hierarchy/hierarchy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include "src/geometry.h"
#include "src/mesh/topology.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

const Vector3 kUp{0, 0, 1};

// A level over explicit positions, normals, areas and undirected unit edges.
HierarchyLevel level_of(std::vector<Vector3> positions, std::vector<Vector3> normals,
                        std::vector<double> areas,
                        const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
  // Read here because positions is moved from before the end, while the constraints still need the
  // count.
  const std::size_t n = positions.size();
  std::vector<std::vector<std::uint32_t>> lists(n);
  for (const auto& [a, b] : edges) {
    lists[a].push_back(b);
    lists[b].push_back(a);
  }
  // The lists are laid end to end, and those of vertex v lie between offsets[v] and offsets[v +
  // 1]. The path 0 - 1 - 2 gives offsets 0, 1, 3, 4 and neighbours 1, 0, 2, 1. A vertex without
  // edges repeats the offset before it.
  WeightedAdjacency adjacency;
  adjacency.offsets.push_back(0);
  for (auto& list : lists) {
    // Edges may be given in any order, so each list is sorted to ascend.
    std::sort(list.begin(), list.end());
    adjacency.neighbours.insert(adjacency.neighbours.end(), list.begin(), list.end());
    adjacency.offsets.push_back(static_cast<std::uint32_t>(adjacency.neighbours.size()));
  }
  return HierarchyLevel::make(std::move(positions), std::move(normals), std::move(areas),
                              std::move(adjacency), FieldConstraints::unconstrained(n));
}

HierarchyLevel mesh_level(const TriMesh& mesh) {
  const Topology topology = Topology::build(mesh);
  return HierarchyLevel::make(mesh.positions, vertex_normals(mesh), vertex_areas(mesh),
                              unit_adjacency(topology.neighbours),
                              FieldConstraints::unconstrained(mesh.vertex_count()));
}

TEST(HierarchyTest, LevelStartsWithEmptyFields) {
  const HierarchyLevel level = level_of({{1, 2, 3}, {4, 5, 6}}, {kUp, kUp}, {1, 1}, {{0, 1}});
  EXPECT_EQ(level.orientation, (std::vector<Vector3>{{}, {}}));
  // The position field starts on the vertices themselves, while the orientation starts at zero and
  // has to be filled in by a solve.
  EXPECT_EQ(level.position_field, level.positions);
  EXPECT_TRUE(level.children.empty());
  const TriMesh grid = testing::grid(1);
  const WeightedAdjacency unit = unit_adjacency(Topology::build(grid).neighbours);
  // The two triangles share the diagonal 0 - 3, so vertices 0 and 3 have three neighbours and
  // vertices 1 and 2 have two.
  EXPECT_EQ(unit.offsets, (std::vector<std::uint32_t>{0, 3, 5, 7, 10}));
  EXPECT_EQ(unit.neighbours, (std::vector<std::uint32_t>{1, 2, 3, 0, 3, 0, 3, 0, 1, 2}));
  EXPECT_TRUE(unit.unit());
  for (std::size_t e = 0; e < unit.entry_count(); ++e) EXPECT_EQ(unit.weight(e), 1.0);
}

TEST(HierarchyTest, NothingToPairLeavesTheFinestLevelAlone) {
  // Only an edge makes a candidate pair, so a lone vertex and three unconnected ones both stay at
  // one level.
  EXPECT_EQ(Hierarchy::build(level_of({{0, 0, 0}}, {kUp}, {1}, {})).levels.size(), 1u);
  EXPECT_EQ(
      Hierarchy::build(level_of({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {kUp, kUp, kUp}, {1, 1, 1}, {}))
          .levels.size(),
      1u);
}

TEST(HierarchyTest, TwoJoinedVerticesMakeOneCoarseVertex) {
  const Hierarchy h =
      Hierarchy::build(level_of({{0, 0, 0}, {4, 0, 0}}, {kUp, {1, 0, 0}}, {1, 3}, {{0, 1}}));
  ASSERT_EQ(h.levels.size(), 2u);
  const HierarchyLevel& coarse = h.levels[1];
  EXPECT_EQ(coarse.children, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}}));
  // Members are weighted by area: (1 · 0 + 3 · 4) / 4 = 3. The normals are summed with the same
  // weights, giving (3, 0, 1) before it is scaled to length 1.
  EXPECT_EQ(coarse.positions[0], (Vector3{3, 0, 0}));
  EXPECT_EQ(coarse.areas[0], 4.0);
  EXPECT_EQ(coarse.normals[0], normalized({3, 0, 1}));
  // The only edge joined the two members, so it disappears inside the coarse vertex.
  EXPECT_EQ(coarse.adjacency.entry_count(), 0u);
  EXPECT_EQ(coarse.adjacency.offsets, (std::vector<std::uint32_t>{0, 0}));
}

TEST(HierarchyTest, DegenerateMembersFallBackAsTheRulesSay) {
  // Opposite normals: the first member's normal. Zero areas: the plain mean.
  const Hierarchy h =
      Hierarchy::build(level_of({{0, 0, 0}, {2, 0, 0}}, {kUp, {0, 0, -1}}, {0.0, 0.0}, {{0, 1}}));
  ASSERT_EQ(h.levels.size(), 2u);
  EXPECT_EQ(h.levels[1].normals[0], kUp);
  // An area-weighted mean would divide by zero here; the plain mean of 0 and 2 is 1.
  EXPECT_EQ(h.levels[1].positions[0], (Vector3{1, 0, 0}));
}

TEST(HierarchyTest, PairsByScoreWithInfiniteRatiosAtTheEnds) {
  // A path 0 - 1 - 2 - 3. Vertex 2 has no area, so both its candidates have an infinite ratio:
  // (1, 2) with agreeing normals scores +inf and pairs first; (2, 3) with opposite normals
  // scores -inf. (0, 1) is then blocked and 0 and 3 stay alone.
  const Hierarchy h = Hierarchy::build(level_of({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
                                                {kUp, kUp, kUp, {0, 0, -1}}, {1, 2, 0, 1},
                                                {{0, 1}, {1, 2}, {2, 3}}));
  ASSERT_GE(h.levels.size(), 2u);
  // Pairs come first in the order they were made, then the vertices left alone by index, with
  // kNoIndex in their second place.
  EXPECT_EQ(h.levels[1].children,
            (std::vector<std::array<std::uint32_t, 2>>{{1, 2}, {0, kNoIndex}, {3, kNoIndex}}));
  // Without the infinite candidate the higher area ratio wins: (1, 2) scores 3, (0, 1) 2.
  const Hierarchy finite = Hierarchy::build(
      level_of({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {kUp, kUp, kUp}, {1, 2, 6}, {{0, 1}, {1, 2}}));
  EXPECT_EQ(finite.levels[1].children,
            (std::vector<std::array<std::uint32_t, 2>>{{1, 2}, {0, kNoIndex}}));
  // -inf still pairs, after every finite score.
  const Hierarchy apart =
      Hierarchy::build(level_of({{0, 0, 0}, {1, 0, 0}}, {kUp, {0, 0, -1}}, {0, 1}, {{0, 1}}));
  EXPECT_EQ(apart.levels[1].children, (std::vector<std::array<std::uint32_t, 2>>{{0, 1}}));
}

TEST(HierarchyTest, CoarseListsAreSymmetricSortedAndCountTheFineEdges) {
  const TriMesh sphere = testing::uv_sphere(1.0, 12, 24);
  const Hierarchy h = Hierarchy::build(mesh_level(sphere));
  // From the second coarse level on, the fine weights are themselves sums, so several levels are
  // needed to test how weights add up.
  ASSERT_GT(h.levels.size(), 3u);
  EXPECT_EQ(h.levels.back().vertex_count(), 1u);
  for (std::size_t l = 1; l < h.levels.size(); ++l) {
    const HierarchyLevel& coarse = h.levels[l];
    const HierarchyLevel& fine = h.levels[l - 1];
    // Turns children around into a parent for each fine vertex. A vertex claimed twice fails
    // inside the loop, and one claimed by nobody still holds kNoIndex after it.
    std::vector<std::uint32_t> parent(fine.vertex_count(), kNoIndex);
    for (std::uint32_t k = 0; k < coarse.children.size(); ++k) {
      for (const std::uint32_t f : coarse.children[k]) {
        // A vertex left alone has no second child, and kNoIndex must not be used to index parent.
        if (f == kNoIndex) continue;
        EXPECT_EQ(parent[f], kNoIndex);
        parent[f] = k;
      }
    }
    for (const std::uint32_t p : parent) EXPECT_NE(p, kNoIndex);
    // Sums the fine weights between each ordered pair of parents. If 0 and 1 merge into A, 2 and 3
    // into B, and the unit edges 0 - 2 and 1 - 3 exist, then both (A, B) and (B, A) get 2. Edges
    // within a pair are left out.
    std::map<std::pair<std::uint32_t, std::uint32_t>, double> fine_between;
    for (std::uint32_t v = 0; v < fine.vertex_count(); ++v) {
      for (std::uint32_t e = fine.adjacency.offsets[v]; e < fine.adjacency.offsets[v + 1]; ++e) {
        const std::uint32_t u = fine.adjacency.neighbours[e];
        if (parent[v] != parent[u])
          fine_between[{parent[v], parent[u]}] += fine.adjacency.weight(e);
      }
    }
    std::map<std::pair<std::uint32_t, std::uint32_t>, double> coarse_between;
    for (std::uint32_t k = 0; k < coarse.vertex_count(); ++k) {
      const auto list = coarse.adjacency[k];
      for (std::size_t x = 0; x < list.size(); ++x) {
        EXPECT_NE(list[x], k);
        if (x > 0) {
          // Strictly ascending also rules out the same neighbour twice, which the map below would
          // hide by overwriting.
          EXPECT_LT(list[x - 1], list[x]);
        }
        // x counts within one list while weights are indexed over all entries, so the list's
        // offset is added.
        coarse_between[{k, list[x]}] = coarse.adjacency.weight(coarse.adjacency.offsets[k] + x);
      }
    }
    // The weights start at 1.0 and are only added, so they stay whole numbers and can be compared
    // exactly. Since both directions have their own key, this also shows the lists to be
    // symmetric.
    EXPECT_EQ(coarse_between, fine_between) << "level " << l;
    EXPECT_NEAR(std::accumulate(coarse.areas.begin(), coarse.areas.end(), 0.0),
                std::accumulate(fine.areas.begin(), fine.areas.end(), 0.0), 1e-12);
  }
}

TEST(HierarchyTest, StopsAtSixtyFourLevels) {
  // A star pairs its centre with one leaf per level, so it shrinks by one vertex a level.
  const std::uint32_t leaves = 100;
  std::vector<Vector3> positions{{0, 0, 0}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  // Vertex 0 is the centre, and the leaves share no edges with each other, so each pair has to
  // include the centre.
  for (std::uint32_t i = 1; i <= leaves; ++i) {
    positions.push_back({std::cos(i * 0.06), std::sin(i * 0.06), 0});
    edges.push_back({0, i});
  }
  const std::size_t n = positions.size();
  const Hierarchy h = Hierarchy::build(
      level_of(positions, std::vector<Vector3>(n, kUp), std::vector<double>(n, 1.0), edges));
  EXPECT_EQ(h.levels.size(), kMostHierarchyLevels);
  // 64 levels have 63 steps between them, and each step removes one vertex: 101 - 63 = 38 remain,
  // so the limit ended the build and not a lack of pairs.
  EXPECT_EQ(h.levels.back().vertex_count(), n - 63);
}

}  // namespace
}  // namespace tessivar
