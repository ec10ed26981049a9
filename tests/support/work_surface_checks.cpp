/*
 * Checks a work surface in stages that build on each other: the mesh, the list lengths, the
 * vertices named by the edge lists, how those lists nest, and last the triangles at the inner hard
 * edges. The first failure ends the check, and its message names the list or edge at fault where
 * there is one. Later stages index and compare without repeating earlier tests, so their order
 * matters.
 */
#include "tests/support/work_surface_checks.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace tessivar::testing {
namespace {

using Pairs = std::vector<VertexPair>;

::testing::AssertionResult names_vertices(const Pairs& pairs, std::size_t vertex_count,
                                          const char* list) {
  for (const auto& [a, b] : pairs)
    if (a >= vertex_count || b >= vertex_count)
      return ::testing::AssertionFailure() << list << " names a missing vertex: " << a << "-" << b;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult among(const Pairs& inner, const Pairs& outer, const char* inner_name,
                                 const char* outer_name) {
  // Edges match by VertexPair's own comparison, not by key(), and repeats in the inner list pass.
  // An empty inner list is among anything.
  const std::set<VertexPair> known(outer.begin(), outer.end());
  for (const VertexPair& e : inner)
    if (!known.contains(e))
      return ::testing::AssertionFailure()
             << inner_name << " edge " << e[0] << "-" << e[1] << " is not in " << outer_name;
  return ::testing::AssertionSuccess();
}

std::uint64_t key(std::uint32_t a, std::uint32_t b) {
  // The same key for both directions, with the smaller vertex in the upper 32 bits: (7, 2) and (2,
  // 7) both give 2·2³² + 7.
  return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}

}  // namespace

::testing::AssertionResult work_surface_sound(const WorkSurface& s) {
  if (auto valid = s.mesh.validate(); !valid)
    return ::testing::AssertionFailure() << valid.error().message();
  const std::size_t n = s.mesh.vertex_count();
  // Indexed by triangle vertices, so this has to follow the validation of the mesh.
  std::vector<bool> used(n, false);
  for (const Triangle& t : s.mesh.triangles)
    for (const std::uint32_t v : t) used[v] = true;
  if (std::ranges::find(used, false) != used.end())
    return ::testing::AssertionFailure() << "a vertex is in no triangle";
  if (s.normals.size() != n || s.areas.size() != n || s.weights.size() != n ||
      s.anisotropy.size() != n || s.curvature.size() != n)
    return ::testing::AssertionFailure() << "a per-vertex list has the wrong length";
  if (s.segment_lines.size() != s.line_segments.size())
    return ::testing::AssertionFailure() << "segments and their lines differ in number";

  // The bare vertex pairs of the line edges, so that the helpers for plain edge lists take them
  // too.
  Pairs line_pairs;
  for (const LineEdge& e : s.line_edges) line_pairs.push_back(e.edge);
  for (const auto& [list, name] : {std::pair{&s.hard_edges, "hard"},
                                   {&s.inner_hard_edges, "inner"},
                                   {&s.angle_edges, "angle"},
                                   {&line_pairs, "line"},
                                   {&s.locked_line_edges, "locked"},
                                   {&s.marked_line_edges, "marked"}})
    if (auto r = names_vertices(*list, n, name); !r) return r;

  // Line and angle edges are compared with the inner list only; that they are hard edges follows
  // from this first step.
  if (auto r = among(s.inner_hard_edges, s.hard_edges, "inner", "hard"); !r) return r;
  if (auto r = among(s.angle_edges, s.inner_hard_edges, "angle", "inner"); !r) return r;
  if (auto r = among(line_pairs, s.inner_hard_edges, "line", "inner"); !r) return r;
  if (auto r = among(s.locked_line_edges, line_pairs, "locked", "line"); !r) return r;
  if (auto r = among(s.marked_line_edges, line_pairs, "marked", "line"); !r) return r;

  // Each triangle adds its three sides. Once sorted, equal keys are neighbours, and the length of
  // their range is the number of triangles at that edge.
  std::vector<std::uint64_t> keys;
  for (const Triangle& t : s.mesh.triangles)
    for (int k = 0; k < 3; ++k) keys.push_back(key(t[k], t[(k + 1) % 3]));
  std::ranges::sort(keys);
  for (const auto& [a, b] : s.inner_hard_edges) {
    const auto [first, last] = std::ranges::equal_range(keys, key(a, b));
    // One triangle would mean a border, three or more a non-manifold edge, and none an edge that
    // the mesh does not have.
    if (last - first != 2)
      return ::testing::AssertionFailure()
             << "inner edge " << a << "-" << b << " has " << (last - first) << " triangles";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tessivar::testing
