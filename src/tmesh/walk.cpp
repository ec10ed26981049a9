/*
 * Moves points and axis directions from triangle to triangle over a map whose coordinates are
 * stored per corner. Corner c = 3t + k names both a corner of triangle t and the edge from it to
 * the next corner, so one index serves positions, edges and neighbours. vertex_corner_map must
 * build the walker first. A walk then alternates exit_triangle with either step_across_edge or, at
 * a vertex, a search of the corner fan, and the direction is re-expressed in the new triangle's
 * frame at each crossing.
 */
#include "src/tmesh/walk.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "src/error.h"

namespace tessivar {

namespace {

// Positive when y lies counterclockwise of x; the wedge tests and the signed area rest on this
// sign.
double cross(MapPoint x, MapPoint y) { return x[0] * y[1] - x[1] * y[0]; }
double dot(MapPoint x, MapPoint y) { return x[0] * y[0] + x[1] * y[1]; }
MapPoint minus(MapPoint x, MapPoint y) { return {x[0] - y[0], x[1] - y[1]}; }

std::uint32_t triangle_of(std::uint32_t c) { return c / 3; }

// Map vector from corner k of t to the next corner.
MapPoint leaving_edge(const MapWalker& walker, std::uint32_t c) {
  return minus(walker.uv[next_corner(c)], walker.uv[c]);
}

// A fan holds at most every corner of the mesh; the bound guards against a broken topology.
std::size_t fan_limit(const MapWalker& walker) { return walker.uv.size() + 1; }

}  // namespace

// Only the low two bits count, so 5 acts as 1. Because the components are exactly 0 or ±1, a cross
// product with an edge is just a signed coordinate, and comparing it with zero involves no
// rounding.
MapPoint direction_vector(std::uint8_t d) {
  switch (d & 3u) {
    case 0:
      return {1.0, 0.0};
    case 1:
      return {0.0, 1.0};
    case 2:
      return {-1.0, 0.0};
    default:
      return {0.0, -1.0};
  }
}

MapWalker vertex_corner_map(const TriMesh& mesh, const Topology& topology, const SeamlessMap& map) {
  const std::size_t corners = 3 * mesh.triangle_count();
  TESSIVAR_CHECK(map.uv.size() == corners && map.seam_flags.size() == corners &&
                     map.corner_rotations.size() == corners && topology.opposite.size() == corners,
                 "the map does not cover the mesh");
  MapWalker walker;
  // Vertices used by no triangle keep kNoIndex, which vertex_spokes rejects. For the others the
  // last corner visited wins.
  walker.corner_of_vertex.assign(mesh.vertex_count(), kNoIndex);
  for (std::uint32_t c = 0; c < corners; ++c) {
    const std::uint32_t v = mesh.corner_vertex(c);
    TESSIVAR_CHECK(v < mesh.vertex_count(), "a triangle names a vertex outside the mesh");
    walker.corner_of_vertex[v] = c;
  }
  // The walker holds the addresses of the mesh and topology, so both must outlive it.
  walker.mesh = &mesh;
  walker.topology = &topology;
  walker.uv = map.uv;
  walker.seam_flags = map.seam_flags;
  walker.corner_rotations = map.corner_rotations;
  return walker;
}

// Weights come from ratios of signed areas, so a point outside the triangle gets a negative weight
// instead of being clamped. With map corners (0,0), (1,0), (0,1) and q = (0.25,0.5), beta is 0.25,
// gamma 0.5 and alpha 0.25.
std::array<double, 3> uv_barycentric(const MapWalker& walker, std::uint32_t t, MapPoint q) {
  const MapPoint p0 = walker.uv[3 * t];
  const MapPoint a = minus(walker.uv[3 * t + 1], p0);
  const MapPoint b = minus(walker.uv[3 * t + 2], p0);
  const double area = cross(a, b);
  // A triangle collapsed in the map would divide by zero; its first corner stands in for every
  // point.
  if (std::abs(area) < 1e-300) return {1.0, 0.0, 0.0};
  const MapPoint r = minus(q, p0);
  const double beta = cross(r, b) / area;
  const double gamma = cross(a, r) / area;
  return {1.0 - beta - gamma, beta, gamma};
}

Vector3 point_at_barycentric(const MapWalker& walker, std::uint32_t t, MapPoint q) {
  const auto [alpha, beta, gamma] = uv_barycentric(walker, t, q);
  const auto corners = walker.mesh->triangle_corners(t);
  return corners[0] * alpha + corners[1] * beta + corners[2] * gamma;
}

// Lists the corners round one vertex, starting with the given one, each with d turned into its own
// triangle's frame. A closed fan comes in one turning sense. An open one goes to the border first,
// then continues from the start the other way, so its entries are not in angular order.
std::vector<FanEntry> corner_fan(const MapWalker& walker, std::uint32_t t, std::uint32_t k,
                                 std::uint8_t d) {
  const std::vector<std::uint32_t>& opposite = walker.topology->opposite;
  const std::size_t limit = fan_limit(walker);
  std::vector<FanEntry> fan{{t, k, static_cast<std::uint8_t>(d & 3u)}};
  std::uint8_t carried = d & 3u;
  for (std::uint32_t e = prev_corner(3 * t + k); fan.size() < limit;) {
    const std::uint32_t o = opposite[e];
    if (o == kNoIndex) break;
    carried = walker.carry(carried, e);
    if (triangle_of(o) == t) return fan;
    fan.push_back({triangle_of(o), o % 3, carried});
    e = prev_corner(o);
  }
  // The first sweep met a border, so the direction restarts from the starting triangle's frame.
  carried = d & 3u;
  for (std::uint32_t e = 3 * t + k; fan.size() < limit;) {
    const std::uint32_t o = opposite[e];
    if (o == kNoIndex) break;
    carried = walker.carry(carried, e);
    const std::uint32_t at_vertex = next_corner(o);
    fan.push_back({triangle_of(o), at_vertex % 3, carried});
    e = at_vertex;
  }
  return fan;
}

// Tells whether d points into this corner's wedge. The leaving edge belongs to the wedge and the
// arriving edge to the neighbour, so a direction along a shared edge has one owner. At a border no
// neighbour can take it, so the arriving edge counts too.
bool leaves_through_edge(const MapWalker& walker, std::uint32_t t, std::uint32_t k,
                         std::uint8_t d) {
  const std::uint32_t c = 3 * t + k;
  const MapPoint w1 = leaving_edge(walker, c);
  const MapPoint w2 = minus(walker.uv[prev_corner(c)], walker.uv[c]);
  const MapPoint dv = direction_vector(d);
  const double c1 = cross(w1, dv);
  // A zero cross product also fits the direction opposite to the edge; the dot product rules that
  // out.
  if (c1 < 0.0 || (c1 == 0.0 && dot(w1, dv) < 0.0)) return false;
  const std::uint32_t before = prev_corner(c);
  const std::uint32_t o = walker.topology->opposite[before];
  if (o == kNoIndex) {
    const double c2 = cross(dv, w2);
    return c2 > 0.0 || (c2 == 0.0 && dot(w2, dv) > 0.0);
  }
  // The neighbour's leaving edge is this triangle's arriving edge: it decides who owns it.
  return cross(leaving_edge(walker, o), direction_vector(walker.carry(d, before))) < 0.0;
}

// Round a singular vertex several corners may qualify; the first in fan order wins, beginning with
// the given corner. Nothing is returned when d points off the surface at a border.
std::optional<FanEntry> first_leaving_corner(const MapWalker& walker, std::uint32_t t,
                                             std::uint32_t k, std::uint8_t d) {
  for (const FanEntry& entry : corner_fan(walker, t, k, d))
    if (leaves_through_edge(walker, entry.triangle, entry.corner, entry.direction)) return entry;
  return std::nullopt;
}

// Tries just this corner and its two neighbours round the vertex, so it can return nothing where
// first_leaving_corner would still find an owner.
std::optional<FanEntry> leaving_corner_near(const MapWalker& walker, std::uint32_t t,
                                            std::uint32_t k, std::uint8_t d) {
  if (leaves_through_edge(walker, t, k, d))
    return FanEntry{t, k, static_cast<std::uint8_t>(d & 3u)};
  const std::vector<std::uint32_t>& opposite = walker.topology->opposite;
  const std::uint32_t c = 3 * t + k;
  const std::uint32_t before = prev_corner(c);
  if (const std::uint32_t o = opposite[before]; o != kNoIndex) {
    const FanEntry entry{triangle_of(o), o % 3, walker.carry(d, before)};
    if (leaves_through_edge(walker, entry.triangle, entry.corner, entry.direction)) return entry;
  }
  if (const std::uint32_t o = opposite[c]; o != kNoIndex) {
    const FanEntry entry{triangle_of(o), next_corner(o) % 3, walker.carry(d, c)};
    if (leaves_through_edge(walker, entry.triangle, entry.corner, entry.direction)) return entry;
  }
  return std::nullopt;
}

// Intersects the axis line through q with each edge and keeps the crossing farthest ahead. From q
// = (0.25,0.25) in the triangle (0,0), (1,0), (0,1), direction 0 meets edge 1 at distance 0.5 and
// edge 2 at -0.25, so edge 1 is the exit.
std::optional<TriangleExit> exit_triangle(const MapWalker& walker, std::uint32_t t, MapPoint q,
                                          std::uint8_t d) {
  const int i = d & 1u;
  const int j = 1 - i;
  const double s = (d & 3u) < 2 ? 1.0 : -1.0;
  std::optional<TriangleExit> best;
  for (std::uint32_t m = 0; m < 3; ++m) {
    const MapPoint a = walker.uv[3 * t + m];
    const MapPoint b = walker.uv[3 * t + (m + 1) % 3];
    const double span = b[j] - a[j];
    // An edge parallel to the direction has no single crossing; its ends are found through the
    // other two edges.
    if (span == 0.0) continue;
    const double tau = (q[j] - a[j]) / span;
    // Turns a map distance of 1e-6 into an edge parameter, so snapping to vertices is equally wide
    // on long and short edges. The inner maximum caps eta at 1 and avoids dividing by zero.
    const double eta = 1e-6 / std::max(std::hypot(b[0] - a[0], b[1] - a[1]), 1e-6);
    if (tau < -eta || tau > 1.0 + eta) continue;
    TriangleExit exit;
    if (tau <= eta) {
      exit.kind = ExitKind::Vertex;
      exit.index = m;
      exit.point = a;
    } else if (tau >= 1.0 - eta) {
      exit.kind = ExitKind::Vertex;
      exit.index = (m + 1) % 3;
      exit.point = b;
    } else {
      exit.kind = ExitKind::Edge;
      exit.index = m;
      exit.parameter = tau;
      exit.point = {a[0] + tau * (b[0] - a[0]), a[1] + tau * (b[1] - a[1])};
    }
    exit.distance = (exit.point[i] - q[i]) * s;
    if (!best || exit.distance > best->distance) best = exit;
  }
  // A point slightly past its exit would give a negative distance, which would lengthen the
  // remaining walk.
  if (best) best->distance = std::max(best->distance, 0.0);
  return best;
}

// The neighbour's edge runs the opposite way, so parameter 0.25 here is 0.75 there. Interpolating
// its own coordinates lands the point in its frame, even where the map jumps across a seam.
std::optional<MapPosition> step_across_edge(const MapWalker& walker, std::uint32_t t,
                                            std::uint32_t k, std::uint8_t d, double x) {
  const std::uint32_t c = 3 * t + k;
  const std::uint32_t o = walker.topology->opposite[c];
  if (o == kNoIndex) return std::nullopt;
  const MapPoint start = walker.uv[o];
  const MapPoint along = leaving_edge(walker, o);
  return MapPosition{triangle_of(o),
                     {start[0] + (1.0 - x) * along[0], start[1] + (1.0 - x) * along[1]},
                     walker.carry(d, c)};
}

std::vector<FanEntry> vertex_spokes(const MapWalker& walker, std::uint32_t v) {
  TESSIVAR_CHECK(v < walker.corner_of_vertex.size() && walker.corner_of_vertex[v] != kNoIndex,
                 "a spoke is asked of a vertex of no triangle");
  const std::uint32_t c = walker.corner_of_vertex[v];
  std::vector<FanEntry> spokes;
  // The carried direction is ignored: each triangle tests all four directions in its own frame.
  for (const FanEntry& entry : corner_fan(walker, triangle_of(c), c % 3, 0)) {
    const MapPoint w = leaving_edge(walker, 3 * entry.triangle + entry.corner);
    std::array<std::pair<double, std::uint8_t>, 4> leaving;
    std::size_t count = 0;
    for (std::uint8_t d = 0; d < 4; ++d) {
      if (!leaves_through_edge(walker, entry.triangle, entry.corner, d)) continue;
      const MapPoint dv = direction_vector(d);
      leaving[count++] = {std::atan2(cross(w, dv), dot(w, dv)), d};
    }
    // Sorts by angle from the leaving edge, so spokes within one corner turn counterclockwise.
    std::stable_sort(
        leaving.begin(), leaving.begin() + static_cast<std::ptrdiff_t>(count),
        [](const auto& x, const auto& y) { return std::strong_order(x.first, y.first) < 0; });
    for (std::size_t n = 0; n < count; ++n)
      spokes.push_back({entry.triangle, entry.corner, leaving[n].second});
  }
  return spokes;
}

// On success the end point is in the result, while q holds the point where the last triangle was
// entered, or its old value if no edge or vertex was crossed. A failed walk may also have moved q.
std::optional<MapPosition> walk_uv_distance(const MapWalker& walker, std::uint32_t t, MapPoint& q,
                                            std::uint8_t d, double distance) {
  // Bounds walks that circle without using up distance, such as zero-length steps round a vertex.
  const std::size_t steps = std::max<std::size_t>(64, walker.mesh->triangle_count());
  for (std::size_t step = 0; step < steps; ++step) {
    const std::optional<TriangleExit> exit = exit_triangle(walker, t, q, d);
    if (!exit) return std::nullopt;
    if (exit->distance >= distance) {
      const MapPoint dv = direction_vector(d);
      return MapPosition{
          t, {q[0] + distance * dv[0], q[1] + distance * dv[1]}, static_cast<std::uint8_t>(d & 3u)};
    }
    // With 0.75 to go and an exit at 0.5, the next triangle receives 0.25.
    distance -= exit->distance;
    if (exit->kind == ExitKind::Vertex) {
      const auto entry = first_leaving_corner(walker, t, exit->index, d);
      if (!entry) return std::nullopt;
      t = entry->triangle;
      d = entry->direction;
      q = walker.uv[3 * t + entry->corner];
    } else {
      const auto next = step_across_edge(walker, t, exit->index, d, exit->parameter);
      if (!next) return std::nullopt;
      t = next->triangle;
      q = next->point;
      d = next->direction;
    }
  }
  return std::nullopt;
}

}  // namespace tessivar
