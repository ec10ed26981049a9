// Builders that turn a stage's data into the lists of inspection items: edge segments,
// triangle outlines, iso-line crossings, points of interest and their labels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"
#include "src/recorder.h"

namespace tessivar {


// One two-point polyline (first vertex's position, second vertex's position) per edge, in
// list order. REQUIRES: every vertex below positions.size().
std::vector<Polyline> collect_edge_segments(std::span<const VertexPair> edges,
                                            std::span<const Vector3> positions);
// The same over a surface's hard edges.
std::vector<Polyline> collect_hard_edge_segments(std::span<const VertexPair> hard_edges,
                                                 std::span<const Vector3> positions);
// The segments of the edges that pass `test`, in list order.
std::vector<Polyline> collect_edge_segments_where(
    std::span<const VertexPair> edges, std::span<const Vector3> positions,
    const std::function<bool(const VertexPair&)>& test);

// Per triangle a closed outline: its corners 0, 1, 2 and corner 0 again.
// REQUIRES: every triangle below mesh.triangle_count(), its vertices present.
std::vector<Polyline> collect_triangle_outlines(std::span<const std::uint32_t> triangles,
                                                const TriMesh& mesh);

// The outlines of the triangles in [first, last) whose doubled signed map area
// (uB - uA)(vC - vA) - (vB - vA)(uC - uA) is 0 or less; a NaN area does not count.
// corner_uv[3t + k] is the map coordinate (u, v) of corner k of triangle t.
// REQUIRES: first <= last <= mesh.triangle_count(), corner_uv.size() >= 3 * last.
std::vector<Polyline> collect_folded_triangle_outlines(
    std::uint32_t first, std::uint32_t last, const TriMesh& mesh,
    std::span<const std::array<double, 2>> corner_uv);

// Where the level k of a per-corner value crosses a triangle's sides, taken in the order
// (0, 1), (1, 2), (2, 0). A side (i, j) crosses when (ci - k)(cj - k) < 0, or when ci = k and
// cj != k; its point is Pi + t (Pj - Pi) with t = (k - ci) / (cj - ci). A side along the level
// gives no point of its own.
std::vector<Vector3> iso_line_crossings(const std::array<Vector3, 3>& corners,
                                        const std::array<double, 3>& values, double level);

// Copies of the polylines of the cut paths that pass test(on_hard_edge, on_border) and have
// at least two points, in list order. Path has `points`, `on_hard_edge` and `on_border`.
template <class Path, class Test>
std::vector<Polyline> collect_cut_paths_where(std::span<const Path> paths, Test&& test) {
  std::vector<Polyline> lines;
  for (const Path& path : paths) {
    if (path.points.size() < 2 || !test(bool(path.on_hard_edge), bool(path.on_border))) continue;
    lines.emplace_back(path.points.begin(), path.points.end());
  }
  return lines;
}

// The positions of the vertices whose singularity index passes `test`, in vertex order.
// REQUIRES: indices.size() <= positions.size().
std::vector<Vector3> collect_vertices_where(std::span<const std::int8_t> indices,
                                            std::span<const Vector3> positions,
                                            const std::function<bool(std::int8_t)>& test);

// The positions of the layout nodes of one kind, in node order. Node has `at` (three
// coordinates) and `kind`.
template <class Node, class Kind>
std::vector<Vector3> collect_nodes_where(std::span<const Node> nodes, Kind kind) {
  std::vector<Vector3> points;
  for (const Node& node : nodes)
    if (node.kind == kind) points.push_back({node.at[0], node.at[1], node.at[2]});
  return points;
}

// Per arc the midpoint of its two end nodes' positions. Arc has `nodes` (two node indices).
// REQUIRES: every end node below nodes.size().
template <class Arc, class Node>
std::vector<Vector3> arc_midpoints(std::span<const Arc> arcs, std::span<const Node> nodes) {
  std::vector<Vector3> points;
  points.reserve(arcs.size());
  for (const Arc& arc : arcs) {
    TESSIVAR_CHECK(arc.nodes[0] < nodes.size() && arc.nodes[1] < nodes.size(),
                   "an arc names a missing node");
    const auto& a = nodes[arc.nodes[0]].at;
    const auto& b = nodes[arc.nodes[1]].at;
    points.push_back({(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5});
  }
  return points;
}

// Each length in decimal, without leading zeros or blanks.
std::vector<std::string> length_labels(std::span<const std::uint32_t> lengths);

// Per vertex max(|k1|, |k2|); when one of them is NaN, the other.
// REQUIRES: k1.size() == k2.size().
std::vector<double> vertex_bend_values(std::span<const double> k1, std::span<const double> k2);

// Whether lines end, meet or turn sharply at v: marked with one, or three or more, line
// neighbours; with two, a and b, when the unit vectors from v to a and to b have a dot product
// above -0.87 (a turn of more than about 30 degrees). A zero-length direction counts as the
// zero vector. REQUIRES: v and its neighbours below positions.size().
bool is_sharp_line_turn(std::uint32_t v, std::span<const std::uint32_t> neighbours,
                        std::span<const Vector3> positions);

// The positions of the vertices that is_sharp_line_turn marks, in vertex order;
// line_neighbours[v] lists the vertices joined to v along lines.
// REQUIRES: line_neighbours.size() <= positions.size().
std::vector<Vector3> collect_line_places(
    std::span<const std::vector<std::uint32_t>> line_neighbours,
    std::span<const Vector3> positions);
// The positions of the vertices with at least one line neighbour, in vertex order.
std::vector<Vector3> collect_line_vertices(
    std::span<const std::vector<std::uint32_t>> line_neighbours,
    std::span<const Vector3> positions);

}  // namespace tessivar
