/*
 * Finds the edges of a mesh that later steps must preserve, as vertex pairs. Detection works on
 * corners: corner c stands for the edge from its vertex to the next corner's, and the opposite
 * array pairs it with the corner across that edge, or holds kNoIndex on a border. One threshold
 * pass gives the basic list, and grouping may then add weaker edges that form curves. The
 * collecting path appends folded rims and edges named by position, while the search path cleans a
 * mesh once, reuses its topology for many settings and maps results back to input vertices.
 */
#include "src/preprocess/hard_edges.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "src/metrics.h"
#include "src/metrics/sharp_edges.h"

namespace tessivar {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
// Degrees between two triangles' normals beyond which they lie back to back.
constexpr double kFoldAngle = 170.0;

// The smaller of two angles where a NaN gives way to the other.
double smaller_angle(double c, double e) {
  // With e = NaN and c = 30 this gives 30; std::min alone could return the NaN, depending on
  // argument order.
  if (std::isnan(e)) return c;
  if (std::isnan(c)) return e;
  return std::min(c, e);
}

// Positions compared bit for bit, so -0.0 and 0.0 differ and NaN equals itself.
using PointBits = std::array<std::uint64_t, 3>;
PointBits bits(const Vector3& p) {
  return {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y),
          std::bit_cast<std::uint64_t>(p.z)};
}

}  // namespace

HardEdgeLists detect_hard_edges(const TriMesh& mesh, const Topology& topology,
                                const PreprocessOptions& options) {
  return detect_hard_edges(mesh, topology.opposite, options);
}

HardEdgeLists detect_hard_edges(const TriMesh& mesh, std::span<const std::uint32_t> opposite,
                                const PreprocessOptions& options) {
  const double x = options.length_scale.value_or(0.0);
  // A zero, negative, infinite or NaN length scale counts as no grouping, so the edge angle then
  // acts as a plain threshold.
  const bool grouping = options.length_scale.has_value() && std::isfinite(x) && x > 0.0;

  bool by_angle = false;
  double angle = 0.0;
  if (options.crease_angle) {
    by_angle = true;
    // With crease 40 and edge 20, the threshold is 20 without grouping. With grouping it stays 40,
    // and the folds between 20 and 40 must earn their place through the grouping below.
    angle = grouping || !options.edge_angle
                ? *options.crease_angle
                : smaller_angle(*options.crease_angle, *options.edge_angle);
  } else if (!grouping && options.edge_angle) {
    // With grouping and no crease angle neither branch runs: by_angle stays false and only the
    // grouping can add folds.
    by_angle = true;
    angle = *options.edge_angle;
  }

  HardEdgeLists lists;
  lists.kept = edges_sharper_than(mesh, opposite, by_angle, true,
                                  angle * kRadiansPerDegree);
  if (!grouping || !options.edge_angle) return lists;

  // Holds the edges already kept, so that a grouped edge which also passed the threshold is not
  // listed twice.
  EdgeSet hard;
  for (const VertexPair& e : lists.kept) hard.insert(e[0], e[1]);
  SharpEdgeOptions sharp;
  sharp.threshold_angle = *options.edge_angle;
  // The grouping starts from the edges sharper than the edge angle, as the candidates do.
  const std::vector<std::uint32_t> sharp_corners_found =
      sharp_corners(mesh, opposite, *options.edge_angle);
  std::vector<VertexPair> grouped;
  for (const MeasuredEdge& m : group_sharp_edges(sharp, mesh, opposite, x, sharp_corners_found)) {
    grouped.push_back(m.edge);
  }
  EdgeSet grouped_keys;
  for (const VertexPair& e : grouped) grouped_keys.insert(e[0], e[1]);
  std::vector<VertexPair> candidates;
  for (const std::uint32_t c : sharp_corners_found) {
    const VertexPair e{mesh.corner_vertex(c), mesh.corner_vertex(next_corner(c))};
    if (!grouped_keys.contains(e[0], e[1])) candidates.push_back(e);
  }
  for (const VertexPair& e : grouped) {
    if (hard.insert(e[0], e[1])) lists.kept.push_back(e);
  }
  // With crease 40 and edge 20, take folds of 50, 30 and 25 where only the 30 is grouped. The 50
  // and the 30 are kept; 50 and 25 are candidates, but the 50 is already hard, so only the 25 is
  // left out.
  for (const VertexPair& e : candidates) {
    if (!hard.contains(e[0], e[1])) lists.left_out.push_back(e);
  }
  return lists;
}

std::vector<VertexPair> collect_hard_edges(const TriMesh& mesh,
                                           const PreprocessOptions& options) {
  const std::vector<std::uint32_t> opposite = opposite_corners(mesh).opposite;
  std::vector<VertexPair> hard = detect_hard_edges(mesh, opposite, options).kept;
  if (!options.crease_angle) {
    // Without a crease angle, an edge where the surface folds back onto itself (the rim of a
    // sheet of no thickness) is hard all the same: smoothing would pull the rim in from both
    // sides, and the sheet would shrink.
    EdgeSet kept;
    for (const VertexPair& e : hard) kept.insert(e[0], e[1]);
    for (const VertexPair& e :
         edges_sharper_than(mesh, opposite, true, false, kFoldAngle * kRadiansPerDegree)) {
      // The insert succeeds only for an edge not yet kept, which keeps the list free of repeats.
      if (kept.insert(e[0], e[1])) hard.push_back(e);
    }
  }
  if (options.hard_edge_points.empty()) return hard;

  // Both orders of every named pair, sorted for look-up.
  std::vector<std::array<PointBits, 2>> named;
  named.reserve(2 * options.hard_edge_points.size());
  for (const Segment& s : options.hard_edge_points) {
    named.push_back({bits(s[0]), bits(s[1])});
    named.push_back({bits(s[1]), bits(s[0])});
  }
  // The binary search below needs this order.
  std::sort(named.begin(), named.end());
  EdgeSet found;
  for (const VertexPair& e : hard) found.insert(e[0], e[1]);

  const auto corners = static_cast<std::uint32_t>(3 * mesh.triangle_count());
  for (std::uint32_t k = 0; k < corners; ++k) {
    const std::uint32_t o = opposite[k];
    // Skips borders, and takes an inner edge only from its lower corner: if corners 4 and 11 face
    // each other, the edge is tested at 4 and passed over at 11.
    if (o == kNoIndex || !(k < o)) continue;
    const std::uint32_t a = mesh.corner_vertex(k), b = mesh.corner_vertex(next_corner(k));
    if (found.contains(a, b)) continue;
    const std::array<PointBits, 2> key{bits(mesh.positions[a]), bits(mesh.positions[b])};
    if (std::binary_search(named.begin(), named.end(), key)) hard.push_back({a, b});
  }
  return hard;
}

Result<HardEdgeSearch> prepare_hard_edge_search(const TriMesh& input) {
  Result<MappedMesh> cleaned = clean_input_mesh(input);
  if (!cleaned) return std::unexpected(cleaned.error());
  HardEdgeSearch search{std::move(*cleaned), {}, {}};
  // Built from the mesh after its move into search, so the corner numbers match the mesh that
  // later searches read.
  search.topology = Topology::build(search.mesh.mesh);
  const auto corners = static_cast<std::uint32_t>(3 * search.mesh.mesh.triangle_count());
  for (std::uint32_t c = 0; c < corners; ++c) {
    if (search.topology.opposite[c] != kNoIndex) continue;
    search.borders.insert(search.mesh.mesh.corner_vertex(c),
                          search.mesh.mesh.corner_vertex(next_corner(c)));
  }
  return search;
}

HardEdgeLists search_hard_edges(const HardEdgeSearch& search, const PreprocessOptions& options) {
  PreprocessOptions angles_only;
  angles_only.crease_angle = options.crease_angle;
  angles_only.length_scale = options.length_scale;
  angles_only.edge_angle = options.edge_angle;
  const HardEdgeLists found = detect_hard_edges(search.mesh.mesh, search.topology, angles_only);
  const std::vector<std::uint32_t>& source = search.mesh.source_vertices;
  auto to_input = [&source](const VertexPair& e) -> VertexPair {
    // Guards the look-ups below, which index source without a bounds check.
    TESSIVAR_CHECK(e[0] < source.size() && e[1] < source.size(),
                   "a cleaned vertex has no input vertex");
    return {source[e[0]], source[e[1]]};
  };
  HardEdgeLists out;
  for (const VertexPair& e : found.kept) {
    if (!search.borders.contains(e[0], e[1])) out.kept.push_back(to_input(e));
  }
  // No border test is needed here: detection lists an edge as left out only if it is not among the
  // kept ones.
  for (const VertexPair& e : found.left_out) out.left_out.push_back(to_input(e));
  return out;
}

}  // namespace tessivar
