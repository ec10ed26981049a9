#include "tests/support/dynamic_mesh_checks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tessivar::testing {
namespace {

// Every entry of v's list is a live triangle with v as a corner, listed once.
::testing::AssertionResult list_entries_valid(const DynamicMesh& mesh, std::uint32_t v) {
  const auto list = mesh.vertex_triangles[v];
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::uint32_t t = list[i];
    if (t >= mesh.triangles.size() || mesh.triangles[t][0] == kNoIndex)
      return ::testing::AssertionFailure() << "vertex " << v << " lists a dead triangle " << t;
    const Triangle& tri = mesh.triangles[t];
    if (tri[0] != v && tri[1] != v && tri[2] != v)
      return ::testing::AssertionFailure() << "vertex " << v << " lists foreign triangle " << t;
    if (std::find(list.begin(), list.begin() + i, t) != list.begin() + i)
      return ::testing::AssertionFailure() << "vertex " << v << " lists " << t << " twice";
  }
  return ::testing::AssertionSuccess();
}

// v's list is valid and each of its triangles is listed at its other corners too; no directed
// edge at v is used twice; and the triangles round v form one fan.
::testing::AssertionResult vertex_intact(const DynamicMesh& mesh, std::uint32_t v,
                                         std::vector<std::uint32_t>& from,
                                         std::vector<std::uint32_t>& to) {
  if (auto r = list_entries_valid(mesh, v); !r) return r;
  const auto list = mesh.vertex_triangles[v];
  if (list.empty()) return ::testing::AssertionSuccess();
  from.clear();
  to.clear();
  for (const std::uint32_t t : list) {
    const Triangle& tri = mesh.triangles[t];
    for (const std::uint32_t x : tri) {
      if (x >= mesh.positions.size())
        return ::testing::AssertionFailure() << "triangle " << t << " names a missing vertex";
      const auto other = mesh.vertex_triangles[x];
      if (std::find(other.begin(), other.end(), t) == other.end())
        return ::testing::AssertionFailure() << "vertex " << x << " misses triangle " << t;
    }
    // Triangle (v, x, y) gives the link edge x -> y. A repeated start x means v -> x is used
    // twice, a repeated end y that y -> v is.
    const int k = tri[0] == v ? 0 : (tri[1] == v ? 1 : 2);
    const std::uint32_t x = tri[(k + 1) % 3];
    const std::uint32_t y = tri[(k + 2) % 3];
    if (std::find(from.begin(), from.end(), x) != from.end())
      return ::testing::AssertionFailure() << "directed edge " << v << "->" << x << " used twice";
    if (std::find(to.begin(), to.end(), y) != to.end())
      return ::testing::AssertionFailure() << "directed edge " << y << "->" << v << " used twice";
    from.push_back(x);
    to.push_back(y);
  }
  // The link is now a union of paths and cycles; walk the one that starts at an open end of a
  // path (if any) and require it to be all.
  std::size_t start = 0;
  for (std::size_t i = 0; i < from.size(); ++i)
    if (std::find(to.begin(), to.end(), from[i]) == to.end()) start = i;
  std::size_t walked = 1;
  for (std::size_t i = start;;) {
    const auto next = std::find(from.begin(), from.end(), to[i]);
    if (next == from.end() || static_cast<std::size_t>(next - from.begin()) == start) break;
    i = static_cast<std::size_t>(next - from.begin());
    if (++walked > from.size()) break;
  }
  if (walked != from.size())
    return ::testing::AssertionFailure() << "vertex " << v << " is not a single fan";
  return ::testing::AssertionSuccess();
}

bool per_vertex_arrays_agree(const DynamicMesh& mesh) {
  return mesh.vertex_triangles.vertex_count() == mesh.positions.size() &&
         mesh.corners.size() == mesh.positions.size();
}

}  // namespace

::testing::AssertionResult record_consistent(const DynamicMesh& mesh) {
  if (!per_vertex_arrays_agree(mesh))
    return ::testing::AssertionFailure() << "per-vertex arrays differ in length";
  const std::size_t n = mesh.positions.size();
  std::uint64_t live = 0;
  for (std::uint32_t t = 0; t < mesh.triangles.size(); ++t) {
    const Triangle& tri = mesh.triangles[t];
    if (tri[0] == kNoIndex) {
      if (tri[1] != kNoIndex || tri[2] != kNoIndex)
        return ::testing::AssertionFailure() << "triangle " << t << " is partly marked removed";
      continue;
    }
    ++live;
    for (const std::uint32_t x : tri)
      if (x >= n)
        return ::testing::AssertionFailure() << "triangle " << t << " names a missing vertex";
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[2] == tri[0])
      return ::testing::AssertionFailure() << "triangle " << t << " repeats a vertex";
  }
  if (live != mesh.live_triangles)
    return ::testing::AssertionFailure()
           << "live count " << mesh.live_triangles << ", counted " << live;
  // Every entry valid and unique in its list, and 3 × live entries in all: then each live
  // triangle sits exactly once in the list of each of its corners.
  std::uint64_t entries = 0;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (auto r = list_entries_valid(mesh, v); !r) return r;
    entries += mesh.vertex_triangles[v].size();
  }
  if (entries != 3 * live)
    return ::testing::AssertionFailure()
           << entries << " list entries for " << live << " live triangles";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult oriented_manifold(const DynamicMesh& mesh) {
  if (auto r = record_consistent(mesh); !r) return r;
  std::vector<std::uint32_t> from, to;
  for (std::uint32_t v = 0; v < mesh.positions.size(); ++v)
    if (auto r = vertex_intact(mesh, v, from, to); !r) return r;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult oriented_manifold_around(const DynamicMesh& mesh,
                                                    std::span<const std::uint32_t> vertices) {
  if (!per_vertex_arrays_agree(mesh))
    return ::testing::AssertionFailure() << "per-vertex arrays differ in length";
  std::vector<std::uint32_t> from, to;
  for (const std::uint32_t v : vertices) {
    if (auto r = vertex_intact(mesh, v, from, to); !r) return r;
    for (const std::uint32_t n : mesh.neighbours(v))
      if (auto r = vertex_intact(mesh, n, from, to); !r) return r;
  }
  return ::testing::AssertionSuccess();
}

long euler_characteristic(const DynamicMesh& mesh) {
  long vertices = 0;
  for (std::uint32_t v = 0; v < mesh.positions.size(); ++v)
    vertices += mesh.vertex_triangles[v].empty() ? 0 : 1;
  return vertices - static_cast<long>(mesh.edges().size()) + static_cast<long>(mesh.live_triangles);
}

}  // namespace tessivar::testing
