/*
 * Pairs the directed edges of a triangle mesh and derives vertex neighbour lists, a checked work
 * mesh and the sharp or border edges. A corner stands for the edge from its vertex to the next
 * corner's, so consistently oriented neighbours run along a shared edge in opposite directions.
 * Entries are grouped into one stretch per vertex by counting and running sums, and the stretches
 * are then sorted in parallel, each task writing only its own slots. WorkMesh::build rests on
 * Topology::build, which rests on opposite_corners; edges_sharper_than takes an opposite list made
 * beforehand for the same mesh.
 */
#include "src/mesh/topology.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "src/memory.h"

namespace tessivar {
namespace {

// TBB stops splitting a range once it holds no more than this many vertices or corners.
constexpr std::size_t kGrain = 2048;

// Has to run before the counting passes, which index their arrays by vertex number without a
// check.
void check_vertices(const TriMesh& mesh) {
  const std::size_t n = mesh.vertex_count();
  for (const Triangle& tri : mesh.triangles) {
    TESSIVAR_CHECK(tri[0] < n && tri[1] < n && tri[2] < n, "a triangle names a missing vertex");
  }
}

// Running sums of per-vertex counts: stretch v starts at offsets[v].
std::vector<std::size_t> stretch_offsets(const std::vector<std::size_t>& counts) {
  // The extra last entry ends the last stretch: counts {2, 0, 3} give {0, 2, 2, 5}, where vertex 1
  // has an empty stretch.
  std::vector<std::size_t> offsets(counts.size() + 1, 0);
  for (std::size_t v = 0; v < counts.size(); ++v) offsets[v + 1] = offsets[v] + counts[v];
  return offsets;
}

}  // namespace

// The opposite of an edge s -> d is looked up by binary search for s among the sorted edges that
// leave d.
OppositeCorners opposite_corners(const TriMesh& mesh) {
  check_vertices(mesh);
  const auto corner_count = static_cast<std::uint32_t>(3 * mesh.triangle_count());
  const std::size_t vertex_count = mesh.vertex_count();

  // Corner numbers are 32-bit, and so are the stretches' starts: half the memory of the
  // counting arrays, which for a large mesh is first touched here.
  std::vector<std::uint32_t> offsets(vertex_count + 1, 0);
  // Counting one slot up lets the running sum turn counts into starts in place: corners at
  // vertices 0, 0 and 2 give {0, 2, 0, 1}, then {0, 2, 2, 3}.
  for (std::uint32_t c = 0; c < corner_count; ++c) ++offsets[mesh.corner_vertex(c) + 1];
  for (std::size_t v = 0; v < vertex_count; ++v) offsets[v + 1] += offsets[v];

  // Outgoing directed edges, grouped by their start vertex: (destination, corner).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> outgoing;
  reserve_fresh(outgoing, corner_count);
  outgoing.resize(corner_count);
  // The write positions are a copy because the sort and the search below still need the starts.
  std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for (std::uint32_t c = 0; c < corner_count; ++c) {
    outgoing[fill[mesh.corner_vertex(c)]++] = {mesh.corner_vertex(next_corner(c)), c};
  }

  // Stretches are sorted independently; their entries are distinct (each names its corner), so
  // the sorted stretches and the count do not depend on the pool.
  OppositeCorners result;
  result.repeated_edges = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, vertex_count, kGrain), std::size_t{0},
      [&](const tbb::blocked_range<std::size_t>& range, std::size_t repeated) {
        for (std::size_t v = range.begin(); v != range.end(); ++v) {
          const auto begin = outgoing.begin() + static_cast<std::ptrdiff_t>(offsets[v]);
          const auto end = outgoing.begin() + static_cast<std::ptrdiff_t>(offsets[v + 1]);
          // Orders by destination, then corner, which puts repeats of a directed edge side by side
          // with the largest corner last.
          std::sort(begin, end);
          for (auto it = begin; it != end && it + 1 != end; ++it) {
            // An edge that occurs k times adds k - 1: destinations 4, 4, 4 add 2.
            if (it->first == (it + 1)->first) ++repeated;
          }
        }
        return repeated;
      },
      std::plus<>());

  reserve_fresh(result.opposite, corner_count);
  // Corners on a border find no partner below and keep kNoIndex.
  result.opposite.assign(corner_count, kNoIndex);
  tbb::parallel_for(
      tbb::blocked_range<std::uint32_t>(0, corner_count, kGrain), [&](const auto& range) {
        for (std::uint32_t c = range.begin(); c != range.end(); ++c) {
          const std::uint32_t s = mesh.corner_vertex(c);
          const std::uint32_t d = mesh.corner_vertex(next_corner(c));
          const auto begin = outgoing.begin() + static_cast<std::ptrdiff_t>(offsets[d]);
          const auto end = outgoing.begin() + static_cast<std::ptrdiff_t>(offsets[d + 1]);
          // The last entry running d -> s: with several, the largest corner.
          const auto after = std::upper_bound(
              begin, end, s,
              [](std::uint32_t value, const auto& entry) { return value < entry.first; });
          // With repeated edges the relation is not mutual: if corners 1 and 5 both run s -> d and
          // 8 runs d -> s, then 1 and 5 both get 8, but 8 gets 5.
          if (after != begin && (after - 1)->first == s) result.opposite[c] = (after - 1)->second;
        }
      });
  return result;
}

Topology Topology::build(const TriMesh& mesh) {
  // Comes first because it also checks the vertex numbers that index the arrays below.
  OppositeCorners corners = opposite_corners(mesh);
  const auto corner_count = static_cast<std::uint32_t>(3 * mesh.triangle_count());
  const std::size_t vertex_count = mesh.vertex_count();

  // Every corner's edge joins its two vertices both ways; lists are then sorted and deduped.
  std::vector<std::size_t> counts(vertex_count, 0);
  for (std::uint32_t c = 0; c < corner_count; ++c) {
    ++counts[mesh.corner_vertex(c)];
    ++counts[mesh.corner_vertex(next_corner(c))];
  }
  const std::vector<std::size_t> offsets = stretch_offsets(counts);
  // Widened before doubling, since twice a 32-bit corner count may not fit in 32 bits.
  std::vector<std::uint32_t> joined(2 * std::size_t{corner_count});
  std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
  for (std::uint32_t c = 0; c < corner_count; ++c) {
    const std::uint32_t s = mesh.corner_vertex(c);
    const std::uint32_t d = mesh.corner_vertex(next_corner(c));
    joined[fill[s]++] = d;
    joined[fill[d]++] = s;
  }

  Topology topology;
  topology.opposite = std::move(corners.opposite);
  topology.repeated_edges = corners.repeated_edges;
  VertexLists& lists = topology.neighbours;
  lists.offsets.assign(vertex_count + 1, 0);
  // Each stretch sorted and deduplicated in place on the pool, then packed in vertex order.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, vertex_count, kGrain), [&](const auto& range) {
        for (std::size_t v = range.begin(); v != range.end(); ++v) {
          const auto begin = joined.begin() + static_cast<std::ptrdiff_t>(offsets[v]);
          const auto end = joined.begin() + static_cast<std::ptrdiff_t>(offsets[v + 1]);
          std::sort(begin, end);
          // Slot v + 1 holds the deduplicated length until the running sum below makes it a start:
          // {3, 1, 3, 2} becomes {1, 2, 3} with length 3.
          lists.offsets[v + 1] = static_cast<std::size_t>(std::unique(begin, end) - begin);
        }
      });
  for (std::size_t v = 0; v < vertex_count; ++v) lists.offsets[v + 1] += lists.offsets[v];
  lists.items.resize(lists.offsets[vertex_count]);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, vertex_count, kGrain), [&](const auto& range) {
        for (std::size_t v = range.begin(); v != range.end(); ++v) {
          // Reads at the old, roomier start and writes at the packed one; the target stretches
          // don't overlap, so tasks need no lock.
          std::copy_n(joined.begin() + static_cast<std::ptrdiff_t>(offsets[v]),
                      lists.offsets[v + 1] - lists.offsets[v],
                      lists.items.begin() + static_cast<std::ptrdiff_t>(lists.offsets[v]));
        }
      });
  // A mesh without vertices gets an empty offsets list, not a single 0.
  if (vertex_count == 0) lists.offsets.clear();
  return topology;
}

Result<WorkMesh> WorkMesh::build(const TriMesh& mesh) {
  if (mesh.triangles.empty()) {
    return std::unexpected(Error::invalid_mesh("work mesh has no triangles"));
  }
  Topology topology = Topology::build(mesh);
  // Border edges pass; only a directed edge used more than once is refused, before any frames are
  // built.
  if (topology.repeated_edges != 0) {
    return std::unexpected(Error::invalid_mesh(fmt::format(
        "work mesh has {} non-manifold or inconsistently oriented edges", topology.repeated_edges)));
  }
  // The frames are built while the topology is still intact; it is moved from only afterwards.
  FaceFrames frames = FaceFrames::build(mesh, topology);
  return WorkMesh{std::move(topology), std::move(frames)};
}

std::vector<VertexPair> edges_sharper_than(
    const TriMesh& mesh, std::span<const std::uint32_t> opposite, bool by_angle,
    bool with_borders, double angle) {
  const auto corner_count = static_cast<std::uint32_t>(3 * mesh.triangle_count());
  TESSIVAR_CHECK(opposite.size() == corner_count, "the opposite list does not belong to the mesh");
  std::vector<VertexPair> edges;
  if (!by_angle && !with_borders) return edges;
  // The cosine falls as the angle grows from 0 to pi radians, so a dot product below it means a
  // wider angle: for pi / 3 the threshold is 0.5, and a right-angled fold with dot product 0 is
  // sharp.
  const double threshold = std::cos(angle);
  std::vector<Vector3> normals;
  if (by_angle) normals = triangle_unit_normals(mesh, 0, static_cast<std::uint32_t>(mesh.triangle_count()));
  const auto is_zero = [](const Vector3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; };
  for (std::uint32_t c = 0; c < corner_count; ++c) {
    const std::uint32_t o = opposite[c];
    bool sharp = false;
    // A border edge has no second normal to compare, so with_borders alone decides.
    if (o == kNoIndex) {
      sharp = with_borders;
    } else if (by_angle && c < o) {
      TESSIVAR_CHECK(o < corner_count, "an opposite corner is out of range");
      const Vector3& a = normals[c / 3];
      const Vector3& b = normals[o / 3];
      // A zero normal gives no direction, and its dot product of 0 would pass for a right angle,
      // so such edges are left out.
      sharp = !is_zero(a) && !is_zero(b) && dot(a, b) < threshold;
    }
    if (sharp) edges.push_back({mesh.corner_vertex(c), mesh.corner_vertex(next_corner(c))});
  }
  return edges;
}

}  // namespace tessivar
