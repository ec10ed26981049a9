/*
 * Checks the operations on meshes whose faces may have any number of corners: counting edges and
 * vertex valences, compacting vertices, cutting into triangles or quads, pairing odd faces, and
 * removing duplicate faces and doublets. Most tests are tables of small face lists with the exact
 * faces expected afterwards, so face order, starting corner and winding are all part of what is
 * checked. Several operations change the mesh in place and some renumber vertices by first use, so
 * expected faces may carry other numbers than the input. Edge use counts serve as a cross-check
 * that no side was lost or laid on another.
 */
#include "src/mesh/poly_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

using Faces = std::vector<std::vector<std::uint32_t>>;

std::vector<Vector3> points(std::size_t count) {
  std::vector<Vector3> p;
  // The x coordinate differs for each point, so comparing positions shows which vertex was kept
  // and where it went.
  for (std::size_t i = 0; i < count; ++i) p.push_back({double(i), double(i * i % 7), 0.0});
  return p;
}

TEST(PolyMeshTest, EdgeUseCountsAreSortedAndCountSides) {
  // A face's last corner is joined back to its first. The one-corner face {5} therefore has the
  // side (5, 5), and {2, 5} runs its edge forth and back, which counts as two uses.
  const PolyMesh m{points(6), {{3, 1, 0}, {0, 1, 4}, {5}, {2, 5}}};
  const EdgeUseCounts expected = {{{0, 1}, 2}, {{0, 3}, 1}, {{0, 4}, 1}, {{1, 3}, 1},
                                  {{1, 4}, 1}, {{2, 5}, 2}, {{5, 5}, 1}};
  const EdgeUseCounts counts = m.edge_use_counts();
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(edge_use_count(counts, {0, 1}), 2u);
  EXPECT_EQ(edge_use_count(counts, {5, 5}), 1u);
  EXPECT_EQ(edge_use_count(counts, {1, 0}), 0u);  // keys are (smaller, larger)
  EXPECT_EQ(edge_use_count(counts, {9, 9}), 0u);
}

TEST(PolyMeshTest, Statistics) {
  const struct {
    const char* name;
    PolyMesh mesh;
    // Border edges are used once and non-manifold edges more than twice. The histogram leaves out
    // vertices on a border and unused ones: of the 3x3 grid's 16 vertices just the 4 inner ones
    // appear, with valence 4. A valence other than 4 makes such a vertex irregular, as at all 8
    // corners of the cube.
    PolyMeshStatistics expected;
  } cases[] = {
      {"empty", {}, {.valence_histogram = {}}},
      {"single quad",
       {points(4), {{0, 1, 2, 3}}},
       {.vertices = 4,
        .edges = 4,
        .faces = 1,
        .quads = 1,
        .border_edges = 4,
        .valence_histogram = {}}},
      {"closed cube",
       testing::quad_cube(),
       {.vertices = 8,
        .edges = 12,
        .faces = 6,
        .quads = 6,
        .irregular_vertices = 8,
        .valence_histogram = {{3, 8}}}},
      {"3x3 grid",
       testing::quad_grid(3),
       {.vertices = 16,
        .edges = 24,
        .faces = 9,
        .quads = 9,
        .border_edges = 12,
        .valence_histogram = {{4, 4}}}},
      {"three faces on one edge",
       {points(5), {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}},
       {.vertices = 5,
        .edges = 7,
        .faces = 3,
        .triangles = 3,
        .border_edges = 6,
        .non_manifold_edges = 1,
        .valence_histogram = {}}},
      {"unused vertex",
       {points(5), {{0, 1, 2, 3}}},
       {.vertices = 5,
        .edges = 4,
        .faces = 1,
        .quads = 1,
        .border_edges = 4,
        .valence_histogram = {}}},
      // The key (7, 7) is used twice and counts twice for vertex 7.
      {"faces of every size",
       {points(8), {{}, {7, 7}, {5, 6}, {0, 1, 2}, {0, 2, 3, 4}, {0, 1, 2, 3, 4}}},
       {.vertices = 8,
        .edges = 8,
        .faces = 6,
        .triangles = 1,
        .quads = 1,
        .other_faces = 4,
        .irregular_vertices = 8,
        .valence_histogram = {{1, 2}, {2, 4}, {3, 2}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.mesh.statistics(), c.expected) << c.name;
}

TEST(PolyMeshTest, StatisticsDoNotDependOnVertexNumbering) {
  const PolyMesh cube = testing::quad_cube();
  const std::uint32_t to[8] = {5, 2, 7, 0, 3, 6, 1, 4};
  PolyMesh renumbered{std::vector<Vector3>(8), cube.faces};
  // The table is a permutation of 0 to 7, so each placeholder position is overwritten. Positions
  // and face corners go through the same map, which leaves the shape unchanged.
  for (std::uint32_t v = 0; v < 8; ++v) renumbered.positions[to[v]] = cube.positions[v];
  for (auto& face : renumbered.faces)
    for (auto& v : face) v = to[v];
  EXPECT_EQ(renumbered.statistics(), cube.statistics());
}

TEST(PolyMeshTest, DropUnusedVerticesOrdersByFirstUse) {
  PolyMesh m{points(8), {{2, 0, 5}, {5, 7, 2}}};
  // Copied first because the call rearranges the positions in place. First use gives 2, 0, 5, 7
  // the numbers 0 to 3, so the face (5, 7, 2) becomes (2, 3, 0).
  const std::vector<Vector3> old = m.positions;
  m.drop_unused_vertices();
  EXPECT_EQ(m.positions, (std::vector<Vector3>{old[2], old[0], old[5], old[7]}));
  EXPECT_EQ(m.faces, (Faces{{0, 1, 2}, {2, 3, 0}}));
}

TEST(PolyMeshTest, QuadsToFacesKeepsOrder) {
  const std::vector<std::array<std::uint32_t, 4>> quads = {{3, 2, 1, 0}, {4, 5, 6, 7}};
  EXPECT_EQ(quads_to_faces(quads), (Faces{{3, 2, 1, 0}, {4, 5, 6, 7}}));
  EXPECT_TRUE(quads_to_faces({}).empty());
}

TEST(PolyMeshTest, MissingVertexIsABrokenInvariant) {
  const std::function<void(PolyMesh&)> operations[] = {
      [](PolyMesh& m) { m.statistics(); },      [](PolyMesh& m) { m.drop_unused_vertices(); },
      [](PolyMesh& m) { m.triangulate(); },     [](PolyMesh& m) { m.split_into_quads(); },
      [](PolyMesh& m) { m.pair_odd_faces(); },  [](PolyMesh& m) { m.remove_duplicate_faces(); },
      [](PolyMesh& m) { m.remove_doublets(); },
  };
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    // A fresh mesh for each operation, since they may change it. The first face is valid and the
    // second names vertex 9 of only four, so checking the first face alone would not be enough.
    PolyMesh m{points(4), {{0, 1, 2}, {0, 2, 9}}};
    EXPECT_THROW(operations[i](m), InvariantBroken) << "operation " << i;
  }
}

TEST(PolyMeshTest, TriangulateFansEachFace) {
  // A face of n corners gives n - 2 triangles around its first corner: three for the pentagon,
  // none for the face {5, 6}, one for the triangle.
  const PolyMesh m{points(9), {{0, 1, 2, 3, 4}, {5, 6}, {6, 7, 8}}};
  const TriMesh t = m.triangulate();
  // Vertex 5 ends up in no triangle, yet positions are passed on whole, so indices mean the same
  // in both meshes.
  EXPECT_EQ(t.positions, m.positions);  // unused vertex 8 kept too
  EXPECT_EQ(t.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {6, 7, 8}}));
}

TEST(PolyMeshTest, SplitIntoQuadsSharesMidpoints) {
  // A square cut along 0-2. The first face adds midpoints 4, 5, 6 and centre 7; the second finds
  // midpoint 6 of the diagonal already there and adds 8, 9 and centre 10, for 4 + 4 + 3 = 11
  // positions. Each corner then gives one quad: the corner, the midpoint after it, the centre, the
  // midpoint before it.
  const PolyMesh m{{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 1, 2}, {}, {0, 2, 3}}};
  const PolyMesh q = m.split_into_quads();
  // Per face: midpoints of the sides not met before, then the centre; the face without
  // corners adds nothing.
  const std::vector<Vector3> added = {{1, 0, 0},
                                      {2, 1, 0},
                                      {1, 1, 0},
                                      {4.0 / 3, 2.0 / 3, 0},
                                      {1, 2, 0},
                                      {0, 1, 0},
                                      {2.0 / 3, 4.0 / 3, 0}};
  ASSERT_EQ(q.positions.size(), 11u);
  EXPECT_TRUE(std::equal(added.begin(), added.end(), q.positions.begin() + 4));
  EXPECT_EQ(
      q.faces,
      (Faces{
          {0, 4, 7, 6}, {1, 5, 7, 4}, {2, 6, 7, 5}, {0, 6, 10, 9}, {2, 8, 10, 6}, {3, 9, 10, 8}}));
  EXPECT_EQ(q.statistics().quads, 6u);
  // The four outer sides are halved into 8. If the diagonal had a midpoint for each face, its
  // halves would not be shared and the count would be 12.
  EXPECT_EQ(q.statistics().border_edges, 8u);
}

TEST(PolyMeshTest, PairOddFaces) {
  // A hexagon whose diagonals 1-4 and 2-5 tie as the shortest.
  const std::vector<Vector3> tie = {{2, 0, 0},  {1, 1, 0},   {-1, 1, 0},
                                    {-2, 0, 0}, {-1, -1, 0}, {1, -1, 0}};
  // The same with 2-5 shortest of all.
  const std::vector<Vector3> skew = {{2, 0, 0},  {1, 1, 0},   {-0.5, 1, 0},
                                     {-2, 0, 0}, {-1, -1, 0}, {0.5, -1, 0}};
  // A symmetric octagon: every start costs exactly the same, so corner 0 is the fan's centre.
  const std::vector<Vector3> octagon = {{3, 1, 0},   {1, 3, 0},   {-1, 3, 0}, {-3, 1, 0},
                                        {-3, -1, 0}, {-1, -3, 0}, {1, -3, 0}, {3, -1, 0}};

  const struct {
    const char* name;
    PolyMesh mesh;
    Faces expected;
    // The return value is the number of faces left that do not have four corners, counting both
    // unpaired odd faces and even ones that were not cut.
    std::uint64_t not_quads;
  } cases[] = {
      {"two triangles on one edge", {points(4), {{0, 1, 2}, {0, 2, 3}}}, {{0, 1, 2, 3}}, 0},
      {"triangles sharing their third vertex too",
       {points(3), {{0, 1, 2}, {1, 0, 2}}},
       {{0, 1, 2}, {1, 0, 2}},
       2},
      {"same direction on the shared side",
       {points(4), {{0, 1, 2}, {2, 0, 3}}},
       {{0, 1, 2}, {2, 0, 3}},
       2},
      {"unpaired faces come first",
       {points(7), {{0, 1, 2}, {4, 5, 6}, {2, 1, 3}}},
       {{4, 5, 6}, {2, 0, 1, 3}},
       1},
      {"first side with a free partner decides",
       {points(7), {{0, 1, 2}, {1, 0, 5, 2, 6}, {2, 1, 3}}},
       {{1, 0, 5, 2, 6}, {1, 3, 2, 0}},
       1},
      {"hexagon tie takes the lower start",
       {tie, {{0, 1, 2, 3, 4, 5}}},
       {{1, 2, 3, 4}, {1, 4, 5, 0}},
       0},
      {"hexagon cut along its shortest diagonal",
       {skew, {{0, 1, 2, 3, 4, 5}}},
       {{2, 3, 4, 5}, {2, 5, 0, 1}},
       0},
      {"octagon",
       {octagon, {{0, 1, 2, 3, 4, 5, 6, 7}}},
       {{0, 1, 2, 3}, {0, 3, 4, 5}, {0, 5, 6, 7}},
       0},
      {"odd and small even faces stay",
       {points(7), {{0, 1, 2, 3, 4}, {5, 6}}},
       {{0, 1, 2, 3, 4}, {5, 6}},
       2},
  };
  for (const auto& c : cases) {
    PolyMesh m = c.mesh;
    EXPECT_EQ(m.pair_odd_faces(), c.not_quads) << c.name;
    EXPECT_EQ(m.faces, c.expected) << c.name;
    // Joining and cutting reuse existing corners, so no vertex is added, moved or dropped.
    EXPECT_EQ(m.positions, c.mesh.positions) << c.name;
  }
}

TEST(PolyMeshTest, PairedPentagonAndTriangleBecomeQuads) {
  // A pentagon and a triangle across its side (0, 1): the joined hexagon is cut into two quads.
  const std::vector<Vector3> p = {{0, 0, 0}, {2, 0, 0},  {3, 1, 0},
                                  {1, 3, 0}, {-1, 1, 0}, {1, -1, 0}};
  // The joined outline is 0, 5, 1, 2, 3, 4. A cut links opposite corners (0-2, 5-3 or 1-4), so the
  // removed side 0-1 cannot come back, and any of the three gives 6 outline sides plus 1 cut.
  PolyMesh m{p, {{0, 1, 2, 3, 4}, {1, 0, 5}}};
  EXPECT_EQ(m.pair_odd_faces(), 0u);
  ASSERT_EQ(m.faces.size(), 2u);
  const PolyMeshStatistics s = m.statistics();
  EXPECT_EQ(s.quads, 2u);
  EXPECT_EQ(s.border_edges, 6u);  // the outline of the pair: no side lost or doubled
  EXPECT_EQ(s.edges, 7u);
}

// Where extraction folds the surface, an even face wraps round faces that already join two of
// its corners; cutting along such an edge would lay four faces on it.
TEST(PolyMeshTest, PairOddFacesNeverCutsAlongAnEdge) {
  // The skew hexagon of PairOddFaces (2-5 shortest, then 1-4, then 0-3), with far corners for
  // the faces round it.
  const std::vector<Vector3> p = {{2, 0, 0},  {1, 1, 0},   {-0.5, 1, 0}, {-2, 0, 0},
                                  {-1, -1, 0}, {0.5, -1, 0}, {10, 0, 0},  {10, 5, 0},
                                  {-10, 5, 0}, {-10, -5, 0}, {0, 9, 0},   {0, -9, 0}};
  // In the last case the first face is cut along 2-5. That is also the shortest diagonal of the
  // second face, about 2.2 long, but it is now an edge, so the next shortest, 6-8 at about 20.6,
  // is taken instead of 7-9 at about 22.4.
  const struct {
    const char* name;
    Faces faces;
    Faces expected;
    std::uint64_t not_quads;
  } cases[] = {
      {"the shortest diagonal is an edge: the next start",
       {{0, 1, 2, 3, 4, 5}, {5, 2, 6, 7}},
       {{1, 2, 3, 4}, {1, 4, 5, 0}, {5, 2, 6, 7}},
       0},
      {"two diagonals are edges: the last start",
       {{0, 1, 2, 3, 4, 5}, {5, 2, 6, 7}, {4, 1, 8, 9}},
       {{0, 1, 2, 3}, {0, 3, 4, 5}, {5, 2, 6, 7}, {4, 1, 8, 9}},
       0},
      {"every diagonal is an edge: the face stays whole",
       {{0, 1, 2, 3, 4, 5}, {5, 2, 6, 7}, {4, 1, 8, 9}, {3, 0, 10, 11}},
       {{0, 1, 2, 3, 4, 5}, {5, 2, 6, 7}, {4, 1, 8, 9}, {3, 0, 10, 11}},
       1},
      {"a later face does not cut along an earlier face's cut",
       {{0, 1, 2, 3, 4, 5}, {5, 6, 7, 2, 8, 9}},
       {{2, 3, 4, 5}, {2, 5, 0, 1}, {6, 7, 2, 8}, {6, 8, 9, 5}},
       0},
  };
  for (const auto& c : cases) {
    PolyMesh m{p, c.faces};
    EXPECT_EQ(m.pair_odd_faces(), c.not_quads) << c.name;
    EXPECT_EQ(m.faces, c.expected) << c.name;
    // A cut is used by the two quads beside it. Laid on a side that one face already has it would
    // reach 3 uses, and on another face's cut 4.
    for (const auto& [key, uses] : m.edge_use_counts())
      EXPECT_LE(uses, 2u) << c.name << ": edge " << key[0] << "-" << key[1];
  }
}

TEST(PolyMeshTest, RemoveDuplicateFaces) {
  const struct {
    const char* name;
    Faces faces;
    // Each pair takes away two faces of opposite winding, whichever corner they start at. Of three
    // copies one pair goes and one face is left.
    std::uint64_t pairs;
    Faces expected;
    // Vertices are compacted when a pair was removed. With nothing removed all five stay,
    // including those no face uses, as in the case of the same direction.
    std::size_t vertices;
  } cases[] = {
      {"reverse twins go with their own vertex",
       {{0, 1, 2, 3}, {1, 4, 2}, {2, 4, 1}},
       1,
       {{0, 1, 2, 3}},
       4},
      {"reverse twin from another start", {{0, 1, 2, 3}, {2, 1, 0, 3}}, 1, {}, 0},
      {"same direction stays", {{0, 1, 2}, {1, 2, 0}}, 0, {{0, 1, 2}, {1, 2, 0}}, 5},
      {"another cyclic order stays",
       {{0, 1, 2, 3}, {0, 2, 1, 3}},
       0,
       {{0, 1, 2, 3}, {0, 2, 1, 3}},
       5},
      {"a third copy stays", {{0, 1, 2}, {2, 1, 0}, {0, 1, 2}}, 1, {{0, 1, 2}}, 3},
      {"empty faces stay", {{}, {}}, 0, {{}, {}}, 5},
  };
  for (const auto& c : cases) {
    PolyMesh m{points(5), c.faces};
    EXPECT_EQ(m.remove_duplicate_faces(), c.pairs) << c.name;
    EXPECT_EQ(m.faces, c.expected) << c.name;
    EXPECT_EQ(m.positions.size(), c.vertices) << c.name;
  }
}

TEST(PolyMeshTest, RemoveDoublets) {
  // Vertex 4 sits in the middle of the side that two faces share; 0 and 1 are its two ends.
  const struct {
    const char* name;
    Faces faces;
    // Counts vertices taken out, not faces. Between two triangles the answer is 0, because without
    // vertex 4 both would shrink to two corners.
    std::uint64_t dissolved;
    // A triangle that loses its vertex vanishes: (0, 4, 1) goes, and the quad (4, 0, 3, 1) becomes
    // (0, 3, 1), which first-use numbering turns into (0, 1, 2). Renumbering happens even when
    // nothing is dissolved, so those rows differ from their input too.
    Faces expected;
  } cases[] = {
      {"between two quads", {{0, 4, 1, 2}, {4, 0, 3, 1}}, 1, {{0, 1, 2}, {0, 3, 1}}},
      {"between a triangle and a quad", {{0, 4, 1}, {4, 0, 3, 1}}, 1, {{0, 1, 2}}},
      {"between two triangles", {{0, 4, 1}, {4, 0, 1}}, 0, {{0, 1, 2}, {1, 0, 2}}},
      {"two on one side, one per pass",
       {{0, 4, 5, 1, 2}, {4, 0, 3, 1, 5}},
       2,
       {{0, 1, 2}, {0, 3, 1}}},
      // Dissolving 4 would give 0-1 to both quads, and two triangles use it already.
      {"between two quads whose ends are joined",
       {{0, 4, 1, 2}, {4, 0, 3, 1}, {0, 1, 5}, {1, 0, 5}},
       0,
       {{0, 1, 2, 3}, {1, 0, 4, 2}, {0, 2, 5}, {2, 0, 5}}},
      // 4 and 5 both sit between 0 and 1: once 4 has joined them, 5 stays.
      {"two between the same ends",
       {{0, 4, 1, 2}, {4, 0, 3, 1}, {1, 5, 0, 6}, {5, 1, 7, 0}},
       1,
       {{0, 1, 2}, {0, 3, 1}, {1, 4, 0, 5}, {4, 1, 6, 0}}},
  };
  for (const auto& c : cases) {
    PolyMesh m{points(8), c.faces};
    EXPECT_EQ(m.remove_doublets(), c.dissolved) << c.name;
    // Expected faces are in the numbering by first use that ends the operation.
    EXPECT_EQ(m.faces, c.expected) << c.name;
  }
}

TEST(PolyMeshTest, RemoveDoubletsLeavesARegularMeshAlone) {
  // Three faces meet at each corner of a cube, while a doublet has just two, so no vertex
  // qualifies.
  PolyMesh before = testing::quad_cube();
  before.drop_unused_vertices();  // numbered by first use, as the operation leaves it
  PolyMesh m = before;
  // The extra vertex must go even though the count is 0, because the final compaction does not
  // depend on a vertex having been dissolved.
  m.positions.push_back({9, 9, 9});  // used by no face
  EXPECT_EQ(m.remove_doublets(), 0u);
  EXPECT_EQ(m.faces, before.faces);
  EXPECT_EQ(m.positions, before.positions);
}

}  // namespace
}  // namespace tessivar
