#include "src/extract/faces.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "src/error.h"
#include "src/mesh/topology.h"

namespace tessivar {

MeshBorders MeshBorders::of(const TriMesh& mesh) {
  return of(mesh, opposite_corners(mesh).opposite);
}

MeshBorders MeshBorders::of(const TriMesh& mesh, std::span<const std::uint32_t> opposite) {
  TESSIVAR_CHECK(opposite.size() == 3 * mesh.triangle_count(),
                 "an opposite-corner list does not match its mesh");
  // A side without an opposite is a border only when no other such side runs along its edge:
  // two triangles turned against each other share their edge the same way round, and the
  // lattice runs across it as across any inner edge.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> open;
  for (std::uint32_t c = 0; c < opposite.size(); ++c) {
    if (opposite[c] != kNoIndex) continue;
    const std::uint32_t a = mesh.triangles[c / 3][c % 3], b = mesh.triangles[c / 3][(c + 1) % 3];
    open.emplace_back(std::uint64_t{std::min(a, b)} << 32 | std::max(a, b), c);
  }
  std::sort(open.begin(), open.end());
  std::vector<std::uint8_t> shared(opposite.size(), 0);
  for (std::size_t i = 1; i < open.size(); ++i) {
    if (open[i - 1].first == open[i].first) shared[open[i - 1].second] = shared[open[i].second] = 1;
  }
  std::vector<TriangleCorners> borders;
  for (std::uint32_t c = 0; c < opposite.size(); ++c) {
    if (opposite[c] != kNoIndex || shared[c]) continue;
    const Vector3& a = mesh.positions[mesh.triangles[c / 3][c % 3]];
    const Vector3& b = mesh.positions[mesh.triangles[c / 3][(c + 1) % 3]];
    borders.push_back({a, b, b});
  }
  return {Bvh::build(std::move(borders))};
}

bool MeshBorders::runs_along(std::span<const Vector3> positions,
                             std::span<const std::uint32_t> loop, double reach) const {
  if (segments.order.empty()) return false;
  return std::ranges::all_of(loop, [&](std::uint32_t v) {
    TESSIVAR_CHECK(v < positions.size(), "a loop names a missing graph vertex");
    return segments.closest_point(positions[v]).squared_distance <= reach * reach;
  });
}

ExtractedFaces extract_faces(const ExtractedGraph& graph, std::uint32_t side_limit,
                             const OuterLoopTest& is_outer) {
  const std::size_t vertices = graph.vertex_count();
  // Half-edge (v, k), the edge from v to its k-th neighbour, is used[first[v] + k].
  std::vector<std::size_t> first(vertices + 1, 0);
  for (std::size_t v = 0; v < vertices; ++v) first[v + 1] = first[v] + graph.neighbours[v].size();
  std::vector<std::uint8_t> used(first[vertices], 0);

  ExtractedFaces result;
  std::vector<std::vector<std::uint32_t>>& faces = result.mesh.faces;
  std::vector<std::uint32_t> walk;
  std::vector<std::uint32_t> stack;
  std::vector<std::uint32_t> place(vertices, kNoIndex);
  auto take = [&](std::size_t from) {
    const std::size_t sides = stack.size() - from;
    if (sides > side_limit &&
        (!is_outer || is_outer(std::span<const std::uint32_t>(stack).subspan(from)))) {
      ++result.skipped;
    } else if (sides >= 3) {
      faces.emplace_back(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
    }
  };

  for (std::uint32_t i = 0; i < vertices; ++i) {
    for (std::uint32_t g = 0; g < graph.neighbours[i].size(); ++g) {
      if (used[first[i] + g]) continue;
      walk.clear();
      std::uint32_t cur = i;
      std::uint32_t k = g;
      while (true) {
        // Turning always sharpest left makes the successor of a half-edge a permutation, so
        // the walk closes on its start before reaching a used half-edge.
        TESSIVAR_CHECK(!used[first[cur] + k], "a face walk comes back to its own start");
        used[first[cur] + k] = 1;
        walk.push_back(cur);
        const std::uint32_t nxt = graph.neighbours[cur][k];
        const std::vector<std::uint32_t>& around = graph.neighbours[nxt];
        const auto at = std::find(around.begin(), around.end(), cur);
        TESSIVAR_CHECK(at != around.end(), "the neighbour relation of a graph is symmetric");
        const std::size_t l = static_cast<std::size_t>(at - around.begin());
        const auto next_slot = static_cast<std::uint32_t>((l + around.size() - 1) % around.size());
        if (nxt == i && next_slot == g) break;
        cur = nxt;
        k = next_slot;
      }

      // A walk that doubles back on itself (dangling edges, pinched loops) is cut into simple
      // loops at every repeated vertex.
      stack.clear();
      for (const std::uint32_t x : walk) {
        if (place[x] != kNoIndex) {
          const std::size_t from = place[x];
          for (std::size_t s = from; s < stack.size(); ++s) place[stack[s]] = kNoIndex;
          take(from);
          stack.resize(from);
        }
        place[x] = static_cast<std::uint32_t>(stack.size());
        stack.push_back(x);
      }
      for (const std::uint32_t x : stack) place[x] = kNoIndex;
      take(0);
    }
  }

  result.mesh.positions = graph.positions;
  result.mesh.drop_unused_vertices();
  return result;
}

ExtractedFaces extract_cleaned_faces(ExtractedGraph& graph, std::optional<double> thin_scale,
                                     std::uint32_t side_limit, const OuterLoopTest& is_outer) {
  graph.remove_sparse_vertices();
  if (thin_scale) graph.collapse_thin_triangles(*thin_scale);
  graph.prune_dangling();
  graph.sort_neighbours();
  ExtractedFaces faces = extract_faces(graph, side_limit, is_outer);
  faces.mesh.remove_doublets();
  return faces;
}

}  // namespace tessivar
