#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/mesh/topology.h"
#include "src/mesh/tri_mesh.h"
#include "tests/support/mesh_edits.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

// Three triangles on the edge from vertex 0 to vertex 1 (along x): the first two run it in
// opposite directions with wings +y and -y, the third runs it like the first with wing +z.
TriMesh three_sheets() {
  return {{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}},
          {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}};
}

// A closed tetrahedron and its point reflection through vertex 0, which the two share (a
// bow-tie vertex of a closed mesh), and one vertex that no triangle uses.
TriMesh bowtie_and_unused_vertex() {
  TriMesh m = testing::tetrahedron();
  for (int k = 1; k < 4; ++k) m.positions.push_back(Vector3{2, 2, 2} - m.positions[k]);
  const std::uint32_t to_second[4] = {0, 4, 5, 6};
  for (int t = 0; t < 4; ++t) {
    const Triangle a = m.triangles[t];
    m.triangles.push_back({to_second[a[0]], to_second[a[1]], to_second[a[2]]});
  }
  m.positions.push_back({9, 9, 9});
  return m;
}

struct Expected {
  std::size_t vertices;
  std::vector<std::uint32_t> source_vertices;
  std::vector<std::uint32_t> triangle_sources;
  std::size_t welded;
  std::size_t non_manifold;
};

TEST(RepairTest, Cases) {
  TriMesh flipped = testing::tetrahedron();
  std::swap(flipped.triangles[0][1], flipped.triangles[0][2]);
  TriMesh with_unused = testing::tetrahedron();  // the unused vertex sits between used ones
  with_unused.positions.insert(with_unused.positions.begin() + 2, Vector3{0, 0, 0});
  for (Triangle& t : with_unused.triangles) {
    for (std::uint32_t& v : t) v += v >= 2 ? 1 : 0;
  }
  TriMesh beside_inner = testing::grid(2);  // its vertex 4 at (1, 1) is inner
  beside_inner.positions.insert(beside_inner.positions.end(), {{1, 1, 0}, {5, 5, 0}, {5, 6, 0}});
  beside_inner.triangles.push_back({9, 10, 11});
  // Three triangles, each with a border edge from (0, 0, 0) to (1, 0, 0).
  const std::vector<Vector3> three_edges = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0},
                                            {0, 0, 0}, {1, 0, 0}, {0.5, -1, 0},
                                            {0, 0, 0}, {1, 0, 0}, {0.5, 0, 1}};
  TriMesh degenerate = testing::tetrahedron();
  degenerate.triangles.insert(degenerate.triangles.begin() + 1, Triangle{2, 2, 3});
  // An unused vertex makes the repair produce a mesh, so that the rows below show what else
  // it does besides dropping that vertex.
  const auto with_unused_last = [](TriMesh m) {
    m.positions.push_back({7, 7, 7});
    return m;
  };
  const TriMesh twice_given{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {7, 7, 7}}, {{0, 1, 2}, {0, 1, 2}}};

  const struct {
    const char* name;
    TriMesh mesh;
    std::optional<Expected> expected;  // none: nothing to repair
  } cases[] = {
      {"closed and consistent", testing::tetrahedron(), std::nullopt},
      {"closed, one triangle facing the other way", flipped, std::nullopt},
      {"open disc", testing::grid(3), std::nullopt},
      {"one unused vertex", with_unused, Expected{4, {0, 1, 3, 4}, {0, 1, 2, 3}, 0, 0}},
      {"two coincident pairs weld into a shared edge",
       {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0.5, -1, 0}},
        {{0, 1, 2}, {3, 4, 5}}},
       Expected{4, {0, 1, 2, 5}, {0, 1}, 2, 0}},
      {"border vertex on an inner vertex's position", beside_inner, std::nullopt},
      {"bow-tie", testing::bowtie_vertex(), Expected{6, {0, 1, 2, 0, 3, 4}, {0, 1}, 0, 0}},
      {"three sheets at an edge", three_sheets(),
       Expected{7, {0, 1, 2, 3, 0, 1, 4}, {0, 1, 2}, 0, 1}},
      {"a triangle collapsed by the weld",
       {{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}}},
       Expected{3, {3, 4, 5}, {1}, 1, 0}},
      {"a triangle naming a vertex twice", degenerate,
       Expected{4, {0, 1, 2, 3}, {0, 2, 3, 4}, 0, 0}},
      // Welding would make edge (0, 1), which none of the three triangles has, and give it
      // three triangles: its ends stop welding and the next pass welds nothing.
      {"a weld that would crowd a new edge is undone",
       {three_edges, {{0, 7, 2}, {1, 3, 5}, {6, 4, 8}}},
       std::nullopt},
      // The same with the crowded edge (0, 1) present before welding: the weld stands.
      {"a weld onto an edge that was there stands",
       {three_edges, {{0, 1, 2}, {4, 3, 5}, {6, 7, 8}}},
       Expected{7, {0, 1, 2, 5, 0, 1, 8}, {0, 1, 2}, 4, 1}},
      {"unused vertex beside a bow-tie vertex", bowtie_and_unused_vertex(),
       Expected{8, {0, 1, 2, 3, 0, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6, 7}, 0, 0}},
      {"unused vertex beside an open bow-tie", with_unused_last(testing::bowtie_vertex()),
       Expected{6, {0, 1, 2, 0, 3, 4}, {0, 1}, 0, 0}},
      {"unused vertex beside coincident border pairs",
       with_unused_last({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0.5, -1, 0}},
                         {{0, 1, 2}, {3, 4, 5}}}),
       Expected{4, {0, 1, 2, 5}, {0, 1}, 2, 0}},
      {"unused vertex beside a triangle given twice", twice_given,
       Expected{3, {0, 1, 2}, {0}, 0, 0}},
      {"unused vertex in an open grid", with_unused_last(testing::grid(3)),
       Expected{16,
                {0, 1, 5, 4, 2, 6, 3, 7, 9, 8, 10, 11, 13, 12, 14, 15},
                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
                0,
                0}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.mesh.validate().has_value()) << c.name;
    const std::optional<RepairedMesh> r = c.mesh.repair();
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.name;
    if (!r) continue;
    const Expected& e = *c.expected;
    EXPECT_EQ(r->mesh.mesh.vertex_count(), e.vertices) << c.name;
    EXPECT_EQ(r->mesh.source_vertices, e.source_vertices) << c.name;
    EXPECT_EQ(r->triangle_sources, e.triangle_sources) << c.name;
    EXPECT_EQ(r->welded_vertices, e.welded) << c.name;
    EXPECT_EQ(r->non_manifold_edges, e.non_manifold) << c.name;
    for (std::size_t v = 0; v < r->mesh.mesh.vertex_count(); ++v) {
      EXPECT_EQ(r->mesh.mesh.positions[v], c.mesh.positions[r->mesh.source_vertices[v]]);
    }
  }
}

// At an edge of four sheets, the most nearly opposite wings pair first: sheet 0 (wing +y)
// with sheet 2 (wing -y) and sheet 1 with sheet 3, although 0 and 1 come first in order and
// are candidates too.
TEST(RepairTest, CrowdedEdgePairsTheMostOppositeWingsFirst) {
  const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 1}, {0.5, -1, 0}, {0.5, 1, -1}},
                  {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}, {0, 1, 5}}};
  const std::optional<RepairedMesh> r = m.repair();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->non_manifold_edges, 1u);
  const auto& t = r->mesh.mesh.triangles;
  // Vertex 0 is corner 0 of sheets 0 and 3 and corner 1 of sheets 1 and 2.
  EXPECT_EQ(t[0][0], t[2][1]);
  EXPECT_EQ(t[1][1], t[3][0]);
  EXPECT_NE(t[0][0], t[1][1]);
  EXPECT_EQ(r->mesh.mesh.vertex_count(), 8u);  // vertices 0 and 1 twice each
}

// A pairing that would let three uses hold one pair of fans is refused: sheets 1 and 2 are
// already one fan at both ends through triangles 3 and 4, so sheet 0 stays cut loose even
// though its wing opposes theirs.
TEST(RepairTest, CrowdedEdgeRefusesAPairingThatOverfillsAFan) {
  const TriMesh m{{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, -1, -0.3}},
                  {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}, {3, 0, 4}, {1, 3, 4}}};
  const std::optional<RepairedMesh> r = m.repair();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->non_manifold_edges, 1u);
  const auto& t = r->mesh.mesh.triangles;
  EXPECT_EQ(t[1][1], t[2][1]);  // sheets 1 and 2 share their vertex 0
  EXPECT_NE(t[0][0], t[1][1]);  // sheet 0 has one of its own
  EXPECT_NE(t[0][1], t[1][0]);
  EXPECT_EQ(r->mesh.mesh.vertex_count(), 7u);
}

// The same input with its vertices renumbered gives the same output once mapped back: the
// output follows triangle order, and the hash tables' order plays no part. A weld goes onto
// the smallest vertex number in its grid cell, so only there may another vertex of the cell,
// at most a few grid pitches away, be the source after renumbering.
void expect_same_after_renumbering(const TriMesh& mesh, const std::string& name,
                                   std::uint64_t seed) {
  const std::optional<RepairedMesh> plain = mesh.repair();
  const testing::RenumberedMesh renumbered = testing::with_vertices_renumbered(mesh, seed);
  const std::optional<RepairedMesh> other = renumbered.mesh.repair();
  ASSERT_EQ(plain.has_value(), other.has_value()) << name;
  if (!plain) return;
  EXPECT_EQ(plain->triangle_sources, other->triangle_sources) << name;
  EXPECT_EQ(plain->welded_vertices, other->welded_vertices) << name;
  EXPECT_EQ(plain->non_manifold_edges, other->non_manifold_edges) << name;
  EXPECT_EQ(plain->mesh.mesh.triangles, other->mesh.mesh.triangles) << name;
  const std::vector<std::uint32_t>& sources = plain->mesh.source_vertices;
  ASSERT_EQ(sources.size(), other->mesh.source_vertices.size()) << name;
  std::vector<std::uint32_t> old_number(mesh.vertex_count());
  for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) {
    old_number[renumbered.new_number[v]] = v;
  }
  const double near = 1e-7 * mesh.edge_length_stats().largest;
  for (std::size_t v = 0; v < sources.size(); ++v) {
    const std::uint32_t mapped_back = old_number[other->mesh.source_vertices[v]];
    if (plain->welded_vertices == 0) {
      ASSERT_EQ(mapped_back, sources[v]) << name << ", output vertex " << v;
    } else {
      ASSERT_LE(distance(mesh.positions[mapped_back], mesh.positions[sources[v]]), near)
          << name << ", output vertex " << v;
    }
  }
}

// The octahedron with every triangle given twice: the copies run every edge the same way as
// their originals, so they can never pair; they are dropped instead of tearing the surface.
TriMesh doubled_octahedron() {
  TriMesh m{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
            {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}}};
  for (std::size_t t = 0; t < 8; ++t) {
    const Triangle a = m.triangles[t];
    m.triangles.push_back({a[1], a[2], a[0]});  // the same triangle, started at another corner
  }
  return m;
}

std::size_t border_corners(const TriMesh& m) {
  const Topology topology = Topology::build(m);
  return std::count(topology.opposite.begin(), topology.opposite.end(), kNoIndex);
}

TEST(RepairTest, RepeatedTrianglesAreDroppedAndTheSurfaceStaysClosed) {
  for (const TriMesh& mesh : {doubled_octahedron(), testing::load_mesh("thingi10k-138207.stl")}) {
    const std::optional<RepairedMesh> r = mesh.repair();
    ASSERT_TRUE(r.has_value());
    const TriMesh& out = r->mesh.mesh;
    EXPECT_EQ(out.split_into_pieces().size(), 1u);
    EXPECT_EQ(border_corners(out), 0u);
    EXPECT_EQ(r->non_manifold_edges, 0u);
    // The first of each repeated group stays.
    EXPECT_EQ(r->triangle_sources.front(), 0u);
    EXPECT_EQ(out.triangle_count(), r->triangle_sources.size());
  }
  const std::optional<RepairedMesh> r = doubled_octahedron().repair();
  EXPECT_EQ(r->triangle_sources, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(r->mesh.mesh.vertex_count(), 6u);

  // A two-sided sheet (a triangle and its reverse) is not a repeat: both stay. The unused
  // vertex makes the repair run.
  const TriMesh two_sided{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}, {0, 2, 1}}};
  const std::optional<RepairedMesh> sheet = two_sided.repair();
  ASSERT_TRUE(sheet.has_value());
  EXPECT_EQ(sheet->triangle_sources, (std::vector<std::uint32_t>{0, 1}));
}

// A side laid back to back on the vertices of another never joins it: joined, the surface
// would turn onto itself with no angle between them, and every split of such an edge would
// crowd the new one. Each side keeps vertices of its own along the edges the two share; the
// sheets' sides come apart, a face glued onto a closed surface is cut loose from it.
TEST(RepairTest, SidesBackToBackGetVerticesOfTheirOwn) {
  const TriMesh one_triangle{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 1, 2}}};
  // A two-sided fin on the cube's edge from vertex 0 to vertex 1.
  TriMesh fin = testing::cube();
  fin.positions.push_back({0.5, -0.5, -0.5});
  fin.triangles.push_back({0, 1, 8});
  const std::uint32_t first[] = {0};
  const std::uint32_t first_two[] = {0, 1};
  const std::uint32_t last[] = {12};
  const struct {
    const char* name;
    TriMesh mesh;
    std::size_t pairs;   // back to back in the input
    std::size_t pieces;  // of the repaired mesh
  } cases[] = {
      {"sheet, 2 triangles a side", testing::two_sided_sheet(100, 2, 1, 1), 2, 2},
      {"sheet, 8 triangles a side", testing::two_sided_sheet(100, 2, 4, 1), 8, 2},
      {"sheet, 32 triangles a side", testing::two_sided_sheet(100, 2, 8, 2), 32, 2},
      {"one triangle, both sides", testing::with_back_to_back(one_triangle, first), 1, 2},
      {"cube, one triangle glued on", testing::with_back_to_back(testing::cube(), first), 1, 2},
      {"cube, one side glued on", testing::with_back_to_back(testing::cube(), first_two), 2, 3},
      {"cube, a two-sided fin", testing::with_back_to_back(fin, last), 1, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(back_to_back_pairs(c.mesh), c.pairs) << c.name;
    const std::optional<RepairedMesh> r = c.mesh.repair();
    ASSERT_TRUE(r.has_value()) << c.name;
    const TriMesh& out = r->mesh.mesh;
    EXPECT_EQ(back_to_back_pairs(out), 0u) << c.name;
    EXPECT_EQ(out.triangle_count(), c.mesh.triangle_count()) << c.name;
    EXPECT_EQ(Topology::build(out).repeated_edges, 0u) << c.name;
    EXPECT_EQ(out.split_into_pieces().size(), c.pieces) << c.name;
  }
}

TEST(RepairTest, SameResultUnderRenumbering) {
  for (const TriMesh& m : {three_sheets(), bowtie_and_unused_vertex(), testing::bowtie_vertex(),
                           testing::two_sided_sheet(4, 2, 2, 1)}) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) expect_same_after_renumbering(m, "fixture", seed);
  }
}

// Every shared mesh, the broken ones included: no crash, the same result under renumbering,
// an output that keeps each kept triangle's corners in order at their welded positions, and
// the counts for the record.
// Only border edges that run back and forth between bit for bit equal positions weld: a crack
// closes; a border that touches itself at a vertex, sides that run the same way and sides a
// hair apart stay as they are.
TEST(RepairTest, CracksWeldShutAndNothingElse) {
  // Two triangles of the unit square, each on vertices of its own.
  const TriMesh crack{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                      {{0, 1, 2}, {3, 4, 5}}};
  TriMesh same_way = crack;
  same_way.triangles[1] = {3, 5, 4};
  TriMesh apart = crack;
  apart.positions[4].x = std::nextafter(1.0, 2.0);
  const TriMesh touching{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {-1, 0, 0}, {-1, -1, 0}},
                         {{0, 1, 2}, {3, 4, 5}}};
  for (const auto& [name, mesh] :
       {std::pair{"same way", same_way}, std::pair{"apart", apart}, std::pair{"touching", touching},
        std::pair{"closed", testing::cube()}}) {
    EXPECT_FALSE(mesh.with_cracks_welded().has_value()) << name;
  }

  const std::optional<TriMesh> welded = crack.with_cracks_welded();
  ASSERT_TRUE(welded.has_value());
  EXPECT_EQ(welded->positions, (std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  EXPECT_EQ(welded->triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));

  const TriMesh box = testing::box({1, 1, 1}, 0.5);
  const std::optional<TriMesh> seam =
      testing::box_with_unwelded_side({1, 1, 1}, 0.5).with_cracks_welded();
  ASSERT_TRUE(seam.has_value());
  EXPECT_EQ(seam->vertex_count(), box.vertex_count());
  EXPECT_EQ(Topology::build(*seam).repeated_edges, 0u);
  for (const std::uint32_t o : opposite_corners(*seam).opposite) EXPECT_NE(o, kNoIndex);
}

TEST(RepairTest, RealMeshes) {
  // What the data's notes count: duplicate vertices (welded), unreferenced vertices (dropped)
  // and edges of three or more triangles.
  const struct {
    const char* name;
    std::size_t welded;
    std::size_t vertices;  // 0: not noted
    std::size_t non_manifold;
  } noted[] = {
      {"teapot.obj", 403, 3242, 0},
      {"elephant-with-holes.off", 65, 2798, 0},
      {"stanford-bunny.obj", 0, 35947 - 1113, 0},
      {"truck.obj", 0, 0, 54},
      {"thingi10k-138207.stl", 0, 0, 0},  // 78 crowded edges, all from repeated triangles
      {"thingi10k-42722.stl", 0, 0, 20},
  };
  // Closed, without unreferenced vertices or crowded edges.
  const std::vector<std::string> sound = {"spot.obj", "fertility.off", "armadillo.obj", "knot.ply"};
  for (const std::string& name : testing::all_mesh_names()) {
    const TriMesh mesh = testing::load_mesh(name);
    ASSERT_TRUE(mesh.validate().has_value()) << name;
    const std::optional<RepairedMesh> r = mesh.repair();
    expect_same_after_renumbering(mesh, name, 7);
    if (std::find(sound.begin(), sound.end(), name) != sound.end()) {
      EXPECT_FALSE(r.has_value()) << name;
    }
    for (const auto& n : noted) {
      if (name != n.name) continue;
      ASSERT_TRUE(r.has_value()) << name;
      EXPECT_EQ(r->welded_vertices, n.welded) << name;
      EXPECT_EQ(r->non_manifold_edges, n.non_manifold) << name;
      if (n.vertices != 0) {
        EXPECT_EQ(r->mesh.mesh.vertex_count(), n.vertices) << name;
      }
    }
    if (!r) {
      std::cout << name << ": nothing to repair\n";
      continue;
    }
    std::cout << name << ": " << r->mesh.mesh.vertex_count() << " of " << mesh.vertex_count()
              << " vertices, " << r->triangle_sources.size() << " of " << mesh.triangle_count()
              << " triangles, welded vertices " << r->welded_vertices << ", non-manifold edges "
              << r->non_manifold_edges << "\n";
    const TriMesh& out = r->mesh.mesh;
    ASSERT_EQ(out.triangle_count(), r->triangle_sources.size());
    EXPECT_TRUE(std::is_sorted(r->triangle_sources.begin(), r->triangle_sources.end()));
    const EdgeLengthStats lengths = mesh.edge_length_stats();
    for (std::uint32_t t = 0; t < out.triangle_count(); ++t) {
      const Triangle& source = mesh.triangles[r->triangle_sources[t]];
      for (int k = 0; k < 3; ++k) {
        // A corner moves at most to its weld representative, a few grid pitches away.
        EXPECT_LE(distance(out.positions[out.triangles[t][k]], mesh.positions[source[k]]),
                  1e-6 * lengths.largest)
            << name;
      }
    }
  }
}

}  // namespace
}  // namespace tessivar
