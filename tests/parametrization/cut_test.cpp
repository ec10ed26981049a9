/*
 * Builds cuts on a disc, spheres, an annulus and a torus and checks properties that a cut must
 * have, rather than a fixed list of seam edges. The seam flags are first summed into a seam degree
 * per vertex, which the slot checks and the checks for each shape then rely on. Two smaller tests
 * cover a mesh of two components and the linking of roots.
 */
#include "src/parametrization/cut.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "src/mesh/topology.h"
#include "tests/support/map_fixtures.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

struct CutCase {
  const char* name;
  TriMesh mesh;
  std::vector<std::uint32_t> singular;  // vertices given index +1
};

// The test parameter is an index into this list. Both sphere rows use the same mesh, so seams in
// the second can come only from its singular vertices.
std::vector<CutCase> cut_cases() {
  return {{"disc", testing::grid(6), {}},
          {"sphere", testing::uv_sphere(1.0, 8, 10), {}},
          {"sphere_two_poles", testing::uv_sphere(1.0, 8, 10), {0, 36}},
          {"annulus", testing::annulus(4, 16), {}},
          {"torus", testing::torus(12, 8), {}}};
}

class CutGraphCases : public ::testing::TestWithParam<int> {};

// The invariants every cut keeps, whatever the mesh: seams come in twin pairs off the border,
// no seam branch dangles at a plain vertex, slots stay at one vertex and an interior vertex
// with k seam edges has max(k, 1) of them, and the combed field agrees across every edge
// that is not a seam (the gauge is undone).
TEST_P(CutGraphCases, KeepsTheInvariantsOfACut) {
  CutCase c = cut_cases()[GetParam()];
  const Topology topology = Topology::build(c.mesh);
  CrossField field = testing::gauge_field(c.mesh, 7);
  // Only the indices are overwritten; the jumps stay those of the gauge field.
  for (const std::uint32_t v : c.singular) field.indices[v] = 1;
  const WorkSurface surface = testing::surface_with_lines(c.mesh, {}, false);
  const CutGraph cut = CutGraph::build(surface, topology, field);
  const std::size_t corners = 3 * c.mesh.triangle_count();
  ASSERT_EQ(cut.seam_flags.size(), corners);

  std::vector<int> degree(c.mesh.vertex_count(), 0);
  std::vector<std::uint8_t> on_border(c.mesh.vertex_count(), 0);
  // Corner k belongs to triangle k / 3 and also stands for the edge from its vertex to that of the
  // next corner.
  for (std::uint32_t k = 0; k < corners; ++k) {
    const std::uint32_t o = topology.opposite[k];
    if (o == kNoIndex) {
      EXPECT_EQ(cut.seam_flags[k], 0);
      // A border edge has no twin to visit later, so both of its ends are marked here.
      on_border[c.mesh.corner_vertex(k)] = on_border[c.mesh.corner_vertex(next_corner(k))] = 1;
      continue;
    }
    EXPECT_EQ(cut.seam_flags[k], cut.seam_flags[o]);
    // Only the start vertex is counted, because the twin runs the other way and adds the other
    // end. A seam edge thus adds one to each of its two vertices.
    degree[c.mesh.corner_vertex(k)] += cut.seam_flags[k];
    // Turns count modulo 4: a jump of 1 with face turns 3 across and 0 here gives 4, which agrees.
    // The second remainder below brings negative sums into 0 to 3, as -5 becomes 3.
    const std::int64_t turns = field.jumps[k] + cut.face_turns[o / 3] - cut.face_turns[k / 3];
    EXPECT_EQ(((turns % 4) + 4) % 4, 0) << "corner " << k;
    EXPECT_EQ(cut.corner_rotations[k], 0) << "corner " << k;
  }
  std::map<std::uint32_t, std::uint32_t> slot_vertex;
  std::map<std::uint32_t, std::set<std::uint32_t>> vertex_slots;
  for (std::uint32_t k = 0; k < corners; ++k) {
    ASSERT_LT(cut.corner_slots[k], cut.slot_count);
    // If the slot is already there, emplace keeps the old entry, so the check compares with the
    // vertex that first used the slot.
    const auto [at, inserted] = slot_vertex.emplace(cut.corner_slots[k], c.mesh.corner_vertex(k));
    EXPECT_EQ(at->second, c.mesh.corner_vertex(k)) << "slot " << cut.corner_slots[k];
    vertex_slots[c.mesh.corner_vertex(k)].insert(cut.corner_slots[k]);
  }
  // As each slot is below slot_count, equal sizes mean that no slot number is left unused.
  EXPECT_EQ(slot_vertex.size(), cut.slot_count);
  std::set<std::uint32_t> singular(c.singular.begin(), c.singular.end());
  for (std::uint32_t v = 0; v < c.mesh.vertex_count(); ++v) {
    if (degree[v] == 1) {
      EXPECT_TRUE(on_border[v] || singular.contains(v)) << "vertex " << v;
    }
    // Three seam edges split the triangles round an interior vertex into three sectors with a slot
    // each, while one seam edge leaves them connected. Border vertices are left out, since their
    // ring is already open and follows another count.
    if (!on_border[v]) {
      EXPECT_EQ(vertex_slots[v].size(), std::size_t(std::max(degree[v], 1))) << "vertex " << v;
    }
  }

  const std::string name = c.name;
  int seams = 0;
  for (const int d : degree) seams += d;
  // Each seam edge was counted at both of its ends.
  seams /= 2;
  if (name == "disc" || name == "sphere") {
    EXPECT_EQ(seams, 0);
    EXPECT_EQ(cut.slot_count, c.mesh.vertex_count());
  } else if (name == "sphere_two_poles") {
    EXPECT_GT(seams, 0);
    EXPECT_EQ(degree[0], 1);
    EXPECT_EQ(degree[36], 1);
  } else if (name == "annulus") {
    // One path from the inner to the outer border.
    std::vector<std::uint32_t> ends;
    for (std::uint32_t v = 0; v < degree.size(); ++v) {
      EXPECT_LE(degree[v], 2);
      if (degree[v] == 1) ends.push_back(v);
    }
    ASSERT_EQ(ends.size(), 2u);
    const double r0 = norm(c.mesh.positions[ends[0]]);
    const double r1 = norm(c.mesh.positions[ends[1]]);
    // The path may list either end first, so the radii are compared by size: 1 inside, 2 outside.
    EXPECT_NEAR(std::min(r0, r1), 1.0, 1e-12);
    EXPECT_NEAR(std::max(r0, r1), 2.0, 1e-12);
  } else if (name == "torus") {
    EXPECT_GT(seams, 0);
    // With no border and no singular vertex there is nowhere for a seam to end.
    for (const int d : degree) EXPECT_NE(d, 1);
  }
}

std::string case_name(const ::testing::TestParamInfo<int>& param) {
  return cut_cases()[param.param].name;
}

// The range yields 0 to 4 and must grow with cut_cases(). The names become part of the test names,
// so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Meshes, CutGraphCases, ::testing::Range(0, 5), case_name);

TEST(CutGraph, CombsEachComponentFromItsLowestFace) {
  TriMesh mesh = testing::grid(2);
  const TriMesh other = testing::grid(2);
  const auto offset = static_cast<std::uint32_t>(mesh.vertex_count());
  for (const Vector3& p : other.positions) mesh.positions.push_back(p + Vector3{5, 0, 0});
  for (const Triangle& t : other.triangles)
    mesh.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  const CrossField field = testing::gauge_field(mesh, 3);
  const CutGraph cut =
      CutGraph::build(testing::surface_with_lines(mesh, {}, false), Topology::build(mesh), field);
  EXPECT_EQ(cut.face_turns[0], 0);
  // Both grids have the same number of triangles, so this is the first face of the second one.
  EXPECT_EQ(cut.face_turns[other.triangle_count()], 0);
  EXPECT_EQ(cut.slot_count, mesh.vertex_count());
}

TEST(CutGraph, UniteRootsLinksTheLargerRootUnderTheSmaller) {
  std::vector<std::uint32_t> parents{0, 1, 2, 3, 4};
  unite_roots(parents, 4, 2);
  EXPECT_EQ(parents[4], 2u);
  // Vertex 4 is no longer a root here: its root 2 is what must go under 1, so that 2 and 4 both
  // end at 1.
  unite_roots(parents, 4, 1);
  EXPECT_EQ(find_root(parents, 4), 1u);
  EXPECT_EQ(find_root(parents, 2), 1u);
  unite_roots(parents, 2, 4);  // already one tree
  EXPECT_EQ(find_root(parents, 0), 0u);
}

}  // namespace
}  // namespace tessivar
