/*
 * Builds the half-edge connectivity of a polygon mesh, chains its edges into loops and weighs the
 * loops that wind alongside themselves. The census comes first and is only read afterwards. Loop
 * tracing steps from edge to edge through regular vertices, numbering both half-edges of an edge
 * alike and recording which one runs the loop's way. The spiral test then crosses quads sideways
 * and relies on those numbers and directions being complete.
 */
#include "src/metrics/edge_census.h"

#include <algorithm>

#include "src/error.h"
#include "src/metrics.h"

namespace tessivar {
namespace {

// Two steps along the face reach the opposite side only in a quad: from b + 1 to b + 3. Callers
// therefore test is_quad first.
std::uint32_t opposite_side(const PolyEdgeCensus& census, std::uint32_t h) {
  return census.next[census.next[h]];
}

}  // namespace

PolyEdgeCensus poly_edge_census(const PolyMesh& mesh) {
  const std::size_t vertex_count = mesh.vertex_count();
  // Corners index the per-vertex arrays below without further tests, so all are checked up front.
  for (const auto& corners : mesh.faces) {
    for (const std::uint32_t v : corners) {
      TESSIVAR_CHECK(v < vertex_count, "a face names a missing vertex");
    }
  }
  HalfEdges halves = half_edges(mesh);
  const DirectedEdgeMap directed(halves);

  PolyEdgeCensus census;
  // Twins are found while halves is still whole; the moves below empty it.
  census.twin = twin_half_edges(halves, directed);
  census.head = std::move(halves.origin);
  census.next = std::move(halves.next);
  census.face = std::move(halves.face);
  census.edge_uses = mesh.edge_use_counts();
  census.valence.assign(vertex_count, 0);
  census.border.assign(vertex_count, 0);
  for (const auto& [key, count] : census.edge_uses) {
    const auto [a, b] = key;
    ++census.valence[a];
    ++census.valence[b];
    if (count == 1) census.border[a] = census.border[b] = 1;
    // Two faces that agree on winding run a shared edge in opposite ways. Faces 0 1 2 and 0 1 3
    // both run 0 to 1, so that direction is found twice and the edge counts as a fault.
    if (count == 2 && (directed.find(a, b).count == 2 || directed.find(b, a).count == 2)) {
      ++census.orientation_faults;
    }
  }

  // The last outgoing half-edge of each vertex starts its fan walk.
  std::vector<std::uint32_t> last_outgoing(vertex_count, kNoIndex);
  std::vector<std::uint32_t> outgoing_count(vertex_count, 0);
  for (std::uint32_t h = 0; h < census.head.size(); ++h) {
    last_outgoing[census.head[h]] = h;
    ++outgoing_count[census.head[h]];
  }
  census.broken_fan =
      fan_is_broken(last_outgoing, census.border, outgoing_count, census.twin, census.next);
  return census;
}

std::uint32_t straight_continuation(const PolyEdgeCensus& census, std::uint32_t h,
                                    const std::vector<std::uint8_t>& mask) {
  TESSIVAR_CHECK(h < census.next.size(), "a half-edge is out of range");
  const std::uint32_t out = census.next[h];
  const std::uint32_t v = census.head[out];
  TESSIVAR_CHECK(v < mask.size() && v < census.valence.size(), "a vertex is out of range");
  if (census.border[v] || census.valence[v] != 4 || mask[v] || census.broken_fan[v]) {
    return kNoIndex;
  }
  // At valence 4, out is a side neighbour of the arriving edge. Its twin arrives at v in the next
  // face, and the half-edge after that twin leaves v straight ahead.
  const std::uint32_t across = census.twin[out];
  if (across == kNoIndex) return kNoIndex;
  return census.next[across];
}

EdgeLoops trace_edge_loops(const PolyEdgeCensus& census, const PolyMesh& mesh) {
  const std::size_t half_count = census.head.size();
  TESSIVAR_CHECK(census.valence.size() == mesh.vertex_count(),
                 "the census belongs to another mesh");
  const auto is_quad = [&](std::uint32_t h) { return mesh.faces[census.face[h]].size() == 4; };

  std::vector<std::uint8_t> mask(mesh.vertex_count(), 0);
  for (const auto& corners : mesh.faces) {
    if (corners.size() == 4 || corners.empty()) continue;
    for (const std::uint32_t v : corners) mask[v] = 1;
  }

  EdgeLoops loops;
  loops.loop.assign(half_count, kNoIndex);
  loops.forward.assign(half_count, 0);
  // One direction of a walk; true when it came back to where the loop began.
  const auto walk = [&](std::uint32_t u, std::uint32_t number, bool backward) {
    while (u != kNoIndex) {
      // Meeting its own number means the walk has closed; meeting another loop's number ends it
      // without closing.
      if (loops.loop[u] == number) return true;
      if (loops.loop[u] != kNoIndex) return false;
      const std::uint32_t back = census.twin[u];
      loops.loop[u] = number;
      if (back != kNoIndex) loops.loop[back] = number;
      // A backward walk moves against the loop, so the half-edge that runs the loop's way is the
      // twin.
      if (!backward) {
        loops.forward[u] = 1;
      } else if (back != kNoIndex) {
        loops.forward[back] = 1;
      }
      ++loops.lengths[number];
      u = straight_continuation(census, u, mask);
    }
    return false;
  };
  for (std::uint32_t g = 0; g < half_count; ++g) {
    const std::uint32_t back = census.twin[g];
    if (loops.loop[g] != kNoIndex || back == kNoIndex || !is_quad(g) || !is_quad(back)) continue;
    const auto number = static_cast<std::uint32_t>(loops.lengths.size());
    loops.lengths.push_back(0);
    // A closed loop has already covered all its edges, and walking back would find nothing new.
    if (walk(g, number, false)) continue;
    // The twin of g ends where g starts, so going straight on from it extends the loop behind g.
    // The edge g itself is not counted again.
    const std::uint32_t behind = straight_continuation(census, back, mask);
    walk(behind, number, true);
  }

  loops.spiral.assign(loops.lengths.size(), 0);
  for (std::uint32_t p = 0; p < half_count; ++p) {
    const std::uint32_t number = loops.loop[p];
    if (number == kNoIndex || !is_quad(p)) continue;
    std::uint32_t x = opposite_side(census, p);
    // Each step tests the far side of one more quad, so the fourth and last step looks across four
    // quads, the one holding p included.
    for (int step = 0; step < 4; ++step) {
      if (loops.loop[x] == number) {
        const std::uint32_t beside = census.twin[x];
        // Opposite sides of a quad run against each other, so the twin of x is the half-edge
        // parallel to p. Equal flags mean both strands run the same way; strands running opposite
        // ways do not make a spiral.
        if (beside != kNoIndex && loops.forward[beside] == loops.forward[p]) {
          loops.spiral[number] = 1;
        }
        // Only the nearest strand of the loop is judged, whichever way it runs.
        break;
      }
      const std::uint32_t y = census.twin[x];
      if (y == kNoIndex || !is_quad(y)) break;
      x = opposite_side(census, y);
    }
  }
  return loops;
}

double poly_mesh_statistics(const PolyEdgeCensus& census, const PolyMesh& mesh) {
  const EdgeLoops loops = trace_edge_loops(census, mesh);
  std::uint64_t spiral_length = 0;
  std::uint64_t total_length = 0;
  for (std::size_t l = 0; l < loops.lengths.size(); ++l) {
    total_length += loops.lengths[l];
    if (loops.spiral[l]) spiral_length += loops.lengths[l];
  }
  // The floor of 1 turns 0 / 0 into 0 when there are no loops. Loops of lengths 6, 3 and 3 with
  // only the first a spiral give 0.5.
  return static_cast<double>(spiral_length) /
         static_cast<double>(std::max<std::uint64_t>(total_length, 1));
}

}  // namespace tessivar
