/*
 * Smooths a mesh by repeated averaging, with the movement of each vertex chosen by its role. Roles
 * and neighbours are worked out once, before the first round, and that step may itself snap
 * vertices onto the target. Each round then reads one position array and fills a second, and the
 * two are swapped. A last projection returns the free vertices to the surface.
 */
#include "src/relax/rounds.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <vector>

namespace tessivar {

Vector3 smooth_vertex(std::span<const Vector3> positions, const SmoothingRoles& roles,
                      const Bvh& index, const HardEdgeTarget* target, std::uint32_t v) {
  const Vector3 p = positions[v];
  const auto& around = roles.neighbours[v];
  switch (roles.roles[v]) {
    case SmoothingRole::Free: {
      if (around.empty()) return p;
      Vector3 mean;
      for (const std::uint32_t u : around) mean += positions[u];
      // Averaging with the old position damps the step: p = 0 and a neighbour mean of 2 give t =
      // 1.
      const Vector3 t = (p + mean * (1.0 / static_cast<double>(around.size()))) * 0.5;
      const ClosestPoint q = index.closest_point(t);
      return q.found ? q.point : t;
    }
    case SmoothingRole::OnHardEdge: {
      Vector3 mean;
      std::size_t count = 0;
      for (const std::uint32_t u : around) {
        // Free neighbours would pull the vertex sideways off the crease, so they count neither in
        // the mean nor in the total.
        if (roles.roles[u] == SmoothingRole::Free) continue;
        mean += positions[u];
        ++count;
      }
      // The end of a crease chain that is not held has one such neighbour: it stays.
      if (count < 2) return p;
      const Vector3 t = (p + mean * (1.0 / static_cast<double>(count))) * 0.5;
      if (target != nullptr) {
        if (const ClosestPoint q = target->creases.closest_point(t); q.found) return q.point;
      }
      return t;
    }
    case SmoothingRole::Held:
      break;
  }
  return p;
}

void project_free_vertices(std::span<Vector3> positions, const SmoothingRoles& roles,
                           const Bvh& index) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, positions.size(), 256), [&](const auto& r) {
    for (std::size_t v = r.begin(); v < r.end(); ++v) {
      if (roles.roles[v] != SmoothingRole::Free) continue;
      // Each iteration reads and writes only its own entry, so updating in place is free of races.
      if (const ClosestPoint q = index.closest_point(positions[v]); q.found) positions[v] = q.point;
    }
  });
}

void relax_rounds(PolyMesh& mesh, const Bvh& index, const HardEdgeTarget* target,
                  std::uint64_t rounds) {
  const SmoothingRoles roles = classify_relax_vertices(mesh, target);
  std::vector<Vector3> next(mesh.vertex_count());
  for (std::uint64_t round = 0; round < rounds; ++round) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, next.size(), 256), [&](const auto& r) {
      for (std::size_t v = r.begin(); v < r.end(); ++v) {
        // Every entry is written, also for vertices that stay, so the swap below brings back no
        // stale position.
        next[v] =
            smooth_vertex(mesh.positions, roles, index, target, static_cast<std::uint32_t>(v));
      }
    });
    mesh.positions.swap(next);
  }
  // This matters for free vertices without neighbours, which smoothing leaves where they are, and
  // for a call with zero rounds.
  project_free_vertices(mesh.positions, roles, index);
}

}  // namespace tessivar
