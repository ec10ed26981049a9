/*
 * Turns a surface and its map into recorder items and text notes. record_map drives it: it leaves
 * at once when the recorder wants nothing, checks that the map fits the mesh, then records the
 * grid lines, the folded triangles and the hard edges split into classes. The classes come from
 * two sets of packed edge keys, one of the guide edges and one of the edges let go, which later
 * also sort the walls found off the grid lines. The closing notes are built only when their counts
 * are above zero, the last of them by comparing folded triangles with the hard edges around them.
 */
#include "src/recorder/map_emitters.h"

#include <fmt/format.h>

#include <cmath>
#include <unordered_set>

#include "src/mesh/edge_set.h"

namespace tessivar {
namespace {

// The key keeps the order of the two vertices: {3, 7} gives 7 * 2^32 + 3, while {7, 3} gives
// another key. Lists compared through these keys must therefore name an edge the same way round.
std::uint64_t stored_key(const VertexPair& e) { return (std::uint64_t{e[1]} << 32) | e[0]; }

std::unordered_set<std::uint64_t> stored_set(std::span<const VertexPair> edges) {
  std::unordered_set<std::uint64_t> set;
  set.reserve(edges.size());
  for (const VertexPair& e : edges) set.insert(stored_key(e));
  return set;
}

Vector3 centroid(const std::array<Vector3, 3>& p) { return (p[0] + p[1] + p[2]) * (1.0 / 3.0); }

// A linear scan that stops at the first hit. A point exactly at `reach` counts, and an empty list
// gives false.
bool any_within(std::span<const Vector3> points, const Vector3& at, double reach) {
  for (const Vector3& p : points)
    if (distance(p, at) <= reach) return true;
  return false;
}

// "notes/map folds": where the triangles folded with every line held lie against the lines.
std::string folds_note(const WorkSurface& surface, const SeamlessMap& map) {
  const TriMesh& mesh = surface.mesh;
  // Each hard edge is entered at both its ends, because the number of entries at a vertex is what
  // later decides whether lines end, pass through or meet there.
  std::vector<std::vector<std::uint32_t>> line_neighbours(mesh.vertex_count());
  EdgeSet line_edges;
  for (const VertexPair& e : surface.hard_edges) {
    line_neighbours[e[0]].push_back(e[1]);
    line_neighbours[e[1]].push_back(e[0]);
    line_edges.insert(e[0], e[1]);
  }
  const std::vector<Vector3> places = collect_line_places(line_neighbours, mesh.positions);
  const std::vector<Vector3> line_vertices = collect_line_vertices(line_neighbours, mesh.positions);
  // Two mean edge lengths, which is what the note's text calls "within two edges".
  const double reach = 2.0 * mesh.edge_length_stats().mean;
  std::size_t near_place = 0, near_line = 0, spanning = 0, two_sides = 0;
  for (const std::uint64_t t : map.folded_with_lines) {
    const Triangle& tri = mesh.triangles[t];
    // Counts how many of the triangle's three sides run along hard edges; the two classes below
    // depend on it.
    int sides = 0;
    for (int k = 0; k < 3; ++k) sides += line_edges.contains(tri[k], tri[(k + 1) % 3]);
    const bool on_lines = !line_neighbours[tri[0]].empty() && !line_neighbours[tri[1]].empty() &&
                          !line_neighbours[tri[2]].empty();
    // Three corners on lines with at most one side along a line means the triangle bridges two
    // places on lines. Two or more sides go to `two_sides` instead, so no triangle is counted in
    // both.
    spanning += on_lines && sides < 2;
    two_sides += sides >= 2;
    const Vector3 middle = centroid(mesh.triangle_corners(static_cast<std::uint32_t>(t)));
    // Both distances are taken from the triangle's centroid, so a large triangle may touch a line
    // and still not count as near it.
    near_place += any_within(places, middle, reach);
    near_line += any_within(line_vertices, middle, reach);
  }
  return fmt::format(
      "of the {} triangles folded with every line on a grid line, {} are within two edges of a "
      "place where lines turn by more than 30 degrees, meet or end ({} such places), {} within "
      "two edges of a line at all; {} span from one line to another a triangle away (three "
      "corners on lines, at most one side along one), {} have two sides along lines",
      map.folded_with_lines.size(), near_place, places.size(), near_line, spanning, two_sides);
}

}  // namespace

std::vector<Polyline> collect_grid_lines(const TriMesh& mesh,
                                         std::span<const std::array<double, 2>> uv,
                                         int coordinate) {
  TESSIVAR_CHECK(uv.size() >= 3 * mesh.triangle_count(), "the map does not cover the mesh");
  std::vector<Polyline> lines;
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    const std::array<double, 3> values{uv[3 * t][coordinate], uv[3 * t + 1][coordinate],
                                       uv[3 * t + 2][coordinate]};
    const double lo = std::min({values[0], values[1], values[2]});
    const double hi = std::max({values[0], values[1], values[2]});
    // A span of 50 holds at most 51 whole numbers, which bounds the segments one stretched
    // triangle can add.
    if (!std::isfinite(lo) || !std::isfinite(hi) || hi - lo > 50.0) continue;
    const std::array<Vector3, 3> corners = mesh.triangle_corners(t);
    // Only whole numbers between the smallest and largest value can cross: the values 0.4, 2.3 and
    // 1.1 give the levels 1 and 2.
    for (double level = std::ceil(lo); level <= std::floor(hi); level += 1.0) {
      std::vector<Vector3> crossings = iso_line_crossings(corners, values, level);
      // A level that merely touches one corner yields a single crossing, which is no segment and
      // is dropped.
      if (crossings.size() == 2) lines.push_back(std::move(crossings));
    }
  }
  return lines;
}

void record_map(Recorder& recorder, const WorkSurface& surface, const SeamlessMap& map) {
  if (!recorder.wants()) return;
  const TriMesh& mesh = surface.mesh;
  // The sizes must match exactly, since the code below reads uv[3t + k] and set_aside[t] for
  // triangles of this mesh.
  TESSIVAR_CHECK(
      map.uv.size() == 3 * mesh.triangle_count() && map.set_aside.size() == mesh.triangle_count(),
      "the map is not of the surface's mesh");
  auto record_lines = [&](const char* key, Colour colour, const std::vector<Polyline>& lines) {
    if (!lines.empty()) recorder.record(key, PolylinesItem{colour, lines});
  };
  recorder.record("map/surface", SurfaceItem{&mesh, std::nullopt});
  record_lines("map/u-lines", {255, 170, 70}, collect_grid_lines(mesh, map.uv, 0));
  record_lines("map/v-lines", {90, 200, 255}, collect_grid_lines(mesh, map.uv, 1));
  record_lines("map/folded-or-flat", {255, 40, 40},
               collect_folded_triangle_outlines(
                   0, static_cast<std::uint32_t>(mesh.triangle_count()), mesh, map.uv));
  // The map stores these triangle numbers in 64 bits, while the outline builder takes 32-bit ones.
  const std::vector<std::uint32_t> folded(map.folded_with_lines.begin(),
                                          map.folded_with_lines.end());
  record_lines("map/folded-with-every-line", {255, 0, 255},
               collect_triangle_outlines(folded, mesh));

  // Hard edges outside this set are treated as creases and borders; those inside it are guide
  // edges, kept unless they are also in the let-go set.
  const auto guide_set = stored_set(surface.inner_hard_edges);
  const auto let_go_set = stored_set(map.lines_let_go);
  const auto in = [](const std::unordered_set<std::uint64_t>& set, const VertexPair& e) {
    return set.contains(stored_key(e));
  };
  record_lines("map/creases-and-borders", {255, 140, 40},
               collect_edge_segments_where(surface.hard_edges, mesh.positions,
                                           [&](const VertexPair& e) { return !in(guide_set, e); }));
  record_lines(
      "map/lines-kept", {90, 230, 110},
      collect_edge_segments_where(surface.hard_edges, mesh.positions, [&](const VertexPair& e) {
        return in(guide_set, e) && !in(let_go_set, e);
      }));
  record_lines("map/lines-let-go", {150, 110, 255},
               collect_edge_segments_where(surface.hard_edges, mesh.positions,
                                           [&](const VertexPair& e) { return in(let_go_set, e); }));

  const std::string note = fmt::format(
      "{} triangles folded at the first solve, {} at the end after {} stiffening rounds; {} "
      "folded with every line on a grid line; {} of {} guide edges let go{}",
      map.report.folded_at_first_solve, map.report.folded_at_end, map.report.stiffening_rounds,
      map.folded_with_lines.size(), map.lines_let_go.size(), surface.inner_hard_edges.size(),
      map.report.without_lines ? "; creases and borders off the grid lines too" : "");
  recorder.record("notes/map", TextItem{note});

  // The walls are the hard edges that were not let go; only these are tested against the grid
  // lines.
  const std::vector<VertexPair> walls =
      collect_edges_not_in_set(surface.hard_edges, map.lines_let_go);
  const std::vector<VertexPair> off = find_edges_off_grid_lines(map, surface, walls);
  if (!off.empty()) {
    record_lines("map/off-the-grid", {255, 255, 255}, collect_edge_segments(off, mesh.positions));
    // Guide edges are counted by key, and the rest of the list is reported as creases and borders
    // by subtraction.
    std::size_t of_guides = 0;
    for (const VertexPair& e : off) of_guides += in(guide_set, e);
    const std::string text = fmt::format(
        "{} edges that are walls of the layout are off the grid lines of the map: {} of guide "
        "lines, {} of creases and borders",
        off.size(), of_guides, off.size() - of_guides);
    recorder.record("notes/map off the grid", TextItem{text});
  }

  const std::vector<std::uint64_t> turned = find_flipped_triangles(map);
  if (!turned.empty()) {
    // Counts the turned triangles that also carry a set-aside flag; the loop after it counts the
    // flags over the whole mesh, so the note can compare the two.
    std::size_t among = 0;
    for (const std::uint64_t t : turned) among += map.set_aside[t] != 0;
    std::size_t set_aside = 0;
    for (const std::uint8_t flag : map.set_aside) set_aside += flag != 0;
    const std::string text = fmt::format(
        "{} triangles are turned over in the map as the layout counts them, {} of them among the "
        "{} the map had set aside",
        turned.size(), among, set_aside);
    recorder.record("notes/map turned", TextItem{text});
  }

  // The fold note builds neighbour lists and measures distances to line vertices for each folded
  // triangle, so that work is skipped when there are none.
  if (!map.folded_with_lines.empty()) {
    const std::string text = folds_note(surface, map);
    recorder.record("notes/map folds", TextItem{text});
  }
}

}  // namespace tessivar
