/*
 * Converts mesh data into the polylines, points, labels and values that inspection items carry.
 * Results are fresh copies in input order, so they do not depend on the mesh afterwards. The
 * collectors share two private helpers, one for an edge's segment and one for a triangle's
 * outline, and differ in how they choose their input. The line functions read one neighbour list
 * per vertex, where an empty list means that the vertex lies on no line.
 */
#include "src/recorder/items.h"

#include <cmath>

#include "src/error.h"

namespace tessivar {
namespace {

Polyline segment_of(const VertexPair& edge, std::span<const Vector3> positions) {
  TESSIVAR_CHECK(edge[0] < positions.size() && edge[1] < positions.size(),
                 "an edge names a missing vertex");
  return {positions[edge[0]], positions[edge[1]]};
}

Polyline outline_of(const TriMesh& mesh, std::uint32_t t) {
  const auto [a, b, c] = mesh.triangle_corners(t);
  // The first corner is repeated because a polyline does not close by itself.
  return {a, b, c, a};
}

}  // namespace

std::vector<Polyline> collect_edge_segments(std::span<const VertexPair> edges,
                                            std::span<const Vector3> positions) {
  std::vector<Polyline> lines;
  lines.reserve(edges.size());
  for (const VertexPair& edge : edges) lines.push_back(segment_of(edge, positions));
  return lines;
}

std::vector<Polyline> collect_hard_edge_segments(std::span<const VertexPair> hard_edges,
                                                 std::span<const Vector3> positions) {
  return collect_edge_segments(hard_edges, positions);
}

// The test sees an edge before segment_of checks its indices, so it must not assume they are in
// range; a rejected edge is never checked.
std::vector<Polyline> collect_edge_segments_where(
    std::span<const VertexPair> edges, std::span<const Vector3> positions,
    const std::function<bool(const VertexPair&)>& test) {
  std::vector<Polyline> lines;
  for (const VertexPair& edge : edges)
    if (test(edge)) lines.push_back(segment_of(edge, positions));
  return lines;
}

std::vector<Polyline> collect_triangle_outlines(std::span<const std::uint32_t> triangles,
                                                const TriMesh& mesh) {
  std::vector<Polyline> lines;
  lines.reserve(triangles.size());
  for (const std::uint32_t t : triangles) lines.push_back(outline_of(mesh, t));
  return lines;
}

std::vector<Polyline> collect_folded_triangle_outlines(
    std::uint32_t first, std::uint32_t last, const TriMesh& mesh,
    std::span<const std::array<double, 2>> corner_uv) {
  TESSIVAR_CHECK(first <= last && last <= mesh.triangle_count(),
                 "a triangle range is out of range");
  // Dividing the size avoids computing 3 * last, which could wrap in 32 bits. An incomplete last
  // triple does not count: 8 entries cover 2 triangles.
  TESSIVAR_CHECK(corner_uv.size() / 3 >= last, "a map has fewer corners than its mesh");
  std::vector<Polyline> lines;
  for (std::uint32_t t = first; t < last; ++t) {
    // Widened before multiplying, since 3 * 1431655766 would wrap to 2 in 32 bits.
    const auto& a = corner_uv[3 * std::size_t{t}];
    const auto& b = corner_uv[3 * std::size_t{t} + 1];
    const auto& c = corner_uv[3 * std::size_t{t} + 2];
    // Twice the signed area; only its sign matters. (0,0), (1,0), (0,1) gives 1, and swapping the
    // last two gives -1. A triangle flattened to zero area counts as folded too.
    const double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    if (area <= 0.0) lines.push_back(outline_of(mesh, t));  // false for NaN
  }
  return lines;
}

std::vector<Vector3> iso_line_crossings(const std::array<Vector3, 3>& corners,
                                        const std::array<double, 3>& values, double level) {
  std::vector<Vector3> points;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const double ci = values[i];
    const double cj = values[j];
    // A corner exactly on the level belongs to the edge that leaves it, not the one that arrives,
    // so it is reported once. Values 0, 1, 2 at level 1 give corner 1 and the middle of the edge
    // from 2 back to 0. An edge lying wholly on the level adds nothing itself.
    if ((ci - level) * (cj - level) < 0.0 || (ci == level && cj != level)) {
      // Either condition implies ci != cj, so the division is never by zero.
      const double t = (level - ci) / (cj - ci);
      points.push_back(corners[i] + (corners[j] - corners[i]) * t);
    }
  }
  return points;
}

std::vector<Vector3> collect_vertices_where(std::span<const std::int8_t> indices,
                                            std::span<const Vector3> positions,
                                            const std::function<bool(std::int8_t)>& test) {
  // The list may be shorter than the positions; vertices beyond its end are skipped.
  TESSIVAR_CHECK(indices.size() <= positions.size(), "a vertex list is longer than the mesh");
  std::vector<Vector3> points;
  for (std::size_t v = 0; v < indices.size(); ++v)
    if (test(indices[v])) points.push_back(positions[v]);
  return points;
}

std::vector<std::string> length_labels(std::span<const std::uint32_t> lengths) {
  std::vector<std::string> labels;
  labels.reserve(lengths.size());
  for (const std::uint32_t length : lengths) labels.push_back(std::to_string(length));
  return labels;
}

std::vector<double> vertex_bend_values(std::span<const double> k1, std::span<const double> k2) {
  TESSIVAR_CHECK(k1.size() == k2.size(), "curvature lists differ in length");
  // Signs are dropped: curvatures -3 and 1 give 3. The result is NaN only when both are.
  std::vector<double> bends(k1.size());
  // fmax passes over a NaN argument and gives the other one.
  for (std::size_t v = 0; v < k1.size(); ++v)
    bends[v] = std::fmax(std::abs(k1[v]), std::abs(k2[v]));
  return bends;
}

bool is_sharp_line_turn(std::uint32_t v, std::span<const std::uint32_t> neighbours,
                        std::span<const Vector3> positions) {
  if (neighbours.empty()) return false;
  // One neighbour is a line's end and three or more a junction; both count as sharp whatever the
  // angle.
  if (neighbours.size() != 2) return true;
  TESSIVAR_CHECK(
      v < positions.size() && neighbours[0] < positions.size() && neighbours[1] < positions.size(),
      "a line names a missing vertex");
  const Vector3 to_a = normalized(positions[neighbours[0]] - positions[v]);
  const Vector3 to_b = normalized(positions[neighbours[1]] - positions[v]);
  // Both directions point away from v, so a straight line gives -1. The limit corresponds to a
  // bend of about 30 degrees: a bend of 20 gives -0.94 and passes as smooth, a right angle gives 0
  // and is sharp.
  return dot(to_a, to_b) > -0.87;
}

std::vector<Vector3> collect_line_places(
    std::span<const std::vector<std::uint32_t>> line_neighbours,
    std::span<const Vector3> positions) {
  TESSIVAR_CHECK(line_neighbours.size() <= positions.size(),
                 "a vertex list is longer than the mesh");
  std::vector<Vector3> points;
  for (std::uint32_t v = 0; v < line_neighbours.size(); ++v)
    if (is_sharp_line_turn(v, line_neighbours[v], positions)) points.push_back(positions[v]);
  return points;
}

std::vector<Vector3> collect_line_vertices(
    std::span<const std::vector<std::uint32_t>> line_neighbours,
    std::span<const Vector3> positions) {
  TESSIVAR_CHECK(line_neighbours.size() <= positions.size(),
                 "a vertex list is longer than the mesh");
  std::vector<Vector3> points;
  // Takes smooth vertices as well, so for the same input this contains every point of
  // collect_line_places.
  for (std::size_t v = 0; v < line_neighbours.size(); ++v)
    if (!line_neighbours[v].empty()) points.push_back(positions[v]);
  return points;
}

}  // namespace tessivar
