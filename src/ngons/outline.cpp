/*
 * Judges whether an outline of mesh vertices can stand as one polygon, and joins loose directed
 * sides into such an outline. Both tests first project the outline into the region's plane and
 * expect it to run counter-clockwise there. One looks at the turning angles and at the triangles
 * seen from the centre. The other subdivides the polygon three times in the arrays of Subdivision
 * and demands a positive area of each quad, both at the new points and at their limit positions.
 */
#include "src/ngons/outline.h"

#include <array>
#include <cmath>
#include <numbers>

#include "src/error.h"
#include "src/mesh/edge_set.h"

namespace tessivar {
namespace {

// The smaller index goes first, so both directions of an edge share one key: (5, 2) and (2, 5)
// both give 2 · 2^32 + 5.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
  return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}

PlanePoint operator+(PlanePoint a, PlanePoint b) { return {a.x + b.x, a.y + b.y}; }
PlanePoint operator*(PlanePoint a, double s) { return {a.x * s, a.y * s}; }

// The signed area by the shoelace sum over the face's corners in order.
double shoelace_area(std::span<const PlanePoint> points, std::span<const std::uint32_t> face) {
  double sum = 0.0;
  const std::size_t n = face.size();
  for (std::size_t k = 0; k < n; ++k) {
    const PlanePoint a = points[face[k]];
    const PlanePoint b = points[face[(k + 1) % n]];
    // Counter-clockwise corners give a positive sum and clockwise ones a negative, which lets the
    // tests recognise a flipped quad by its sign.
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5 * sum;
}

// One undirected edge of the current level with the first two faces met on it. step() uses their
// face points only when exactly two sides lie on the edge.
struct EdgeRecord {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t faces = 0;  // sides on it
  std::uint32_t first_face = 0;
  std::uint32_t second_face = 0;
  std::uint8_t border = 0;
};

// What the smoothing rule for one point needs, gathered from the sides and edges around it.
// border_edges can pass two, but only the first two ends are stored.
struct PointSums {
  std::uint32_t edges = 0;
  std::uint32_t border_edges = 0;
  std::uint32_t border_ends[2] = {0, 0};
  PlanePoint midpoints;
  PlanePoint face_points;
  std::uint32_t face_entries = 0;
};

// The working arrays of the subdivision test, kept per thread: the test runs for every
// candidate outline of a merge, and allocating anew each time cost more than the test.
struct Subdivision {
  // The mesh of the current level: face f is corners[starts[f], starts[f + 1]); the side from
  // corner c to the next corner of its face is a border side when side_border[c] is set.
  std::vector<PlanePoint> points;
  std::vector<std::uint32_t> corners;
  std::vector<std::uint32_t> starts;
  std::vector<std::uint8_t> side_border;
  // Points that must not move. A point keeps its index through every step, so the flags stay
  // aligned, and points added by a step get 0.
  std::vector<std::uint8_t> held;

  std::vector<PlanePoint> face_points;
  KeyTable edge_ids;
  std::vector<EdgeRecord> edges;
  // For the side that starts at corner c, the id of its edge.
  std::vector<std::uint32_t> side_edges;
  std::vector<PointSums> sums;
  std::vector<PlanePoint> next_points;
  std::vector<std::uint32_t> next_corners;
  std::vector<std::uint8_t> next_side_border;

  // Sums for limit_points: the quads around each point, its neighbours along edges and the corners
  // opposite to it.
  std::vector<std::uint32_t> quads_at;
  std::vector<PlanePoint> next_sum;
  std::vector<PlanePoint> opposite_sum;
  // Written by step() for the level it has just made and read by limit_points(), which therefore
  // has to run after it.
  std::vector<std::uint32_t> border_count;
  std::vector<std::array<std::uint32_t, 2>> border_ends;
  std::vector<PlanePoint> limits;

  std::size_t face_count() const { return starts.size() - 1; }

  // The edge id of the key, made at its first appearance.
  std::uint32_t edge_id(std::uint32_t a, std::uint32_t b, bool& added) {
    const auto [id, inserted] = edge_ids.try_emplace(pair_key(a, b));
    // A new id is the current length of edges, so the caller must append the record at once or the
    // next id would repeat it.
    added = inserted;
    if (added) *id = static_cast<std::uint32_t>(edges.size());
    return *id;
  }

  // One Catmull–Clark step in place.
  void step() {
    // The new level numbers the old points first, then one point per face, then one per edge. A
    // single face of 5 corners becomes 5 + 1 + 5 = 11 points and 5 quads.
    const std::size_t point_count = points.size();
    const std::size_t face_total = face_count();
    face_points.resize(face_total);
    for (std::size_t f = 0; f < face_total; ++f) {
      PlanePoint sum;
      for (std::size_t c = starts[f]; c < starts[f + 1]; ++c) sum = sum + points[corners[c]];
      face_points[f] = sum * (1.0 / static_cast<double>(starts[f + 1] - starts[f]));
    }

    edge_ids.reset(corners.size());
    edges.clear();
    side_edges.resize(corners.size());
    sums.assign(point_count, PointSums{});
    for (std::uint32_t f = 0; f < face_total; ++f) {
      const std::size_t first = starts[f];
      const std::size_t n = starts[f + 1] - first;
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t a = corners[first + k];
        const std::uint32_t b = corners[first + (k + 1) % n];
        bool added = false;
        const std::uint32_t id = edge_id(a, b, added);
        if (added) edges.push_back({a, b, 0, 0, 0, 0});
        EdgeRecord& e = edges[id];
        // The flag is given per side; one flagged side makes the whole edge a border.
        e.border |= side_border[first + k];
        if (e.faces == 0) e.first_face = f;
        if (e.faces == 1) e.second_face = f;
        ++e.faces;
        side_edges[first + k] = id;
        // Each side adds its face at its start corner only, so a face counts once for each corner
        // it has at the point.
        sums[a].face_points = sums[a].face_points + face_points[f];
        ++sums[a].face_entries;
      }
    }
    for (const EdgeRecord& e : edges) {
      const PlanePoint middle = (points[e.a] + points[e.b]) * 0.5;
      for (const std::uint32_t end : {e.a, e.b}) {
        PointSums& s = sums[end];
        ++s.edges;
        s.midpoints = s.midpoints + middle;
        if (e.border) {
          if (s.border_edges < 2) s.border_ends[s.border_edges] = end == e.a ? e.b : e.a;
          ++s.border_edges;
        }
      }
    }

    next_points.clear();
    next_points.reserve(point_count + face_total + edges.size());
    for (std::uint32_t v = 0; v < point_count; ++v) {
      const PlanePoint p = points[v];
      const PointSums& s = sums[v];
      // Held points stay put, and so do points where more than two border edges meet, since the
      // border rule below needs exactly two neighbours.
      if (held[v] || s.border_edges > 2 || s.edges == 0) {
        next_points.push_back(p);
      } else if (s.border_edges == 2) {
        const PlanePoint q1 = points[s.border_ends[0]];
        const PlanePoint q2 = points[s.border_ends[1]];
        // The cubic B-spline rule for a border curve, with weights 1/8, 6/8 and 1/8. A corner at
        // (0, 0) between (8, 0) and (0, 8) moves to (1, 1).
        next_points.push_back((q1 + p * 6.0 + q2) * 0.125);
      } else {
        const double m = s.edges;
        // The Catmull–Clark rule (F + 2R + (m - 3)P) / m, with F the mean of the face points and R
        // of the edge midpoints; m = 4 gives the weights 1/4, 1/2 and 1/4. A point with edges is
        // also a corner of some face, so face_entries is not zero.
        const PlanePoint fp = s.face_points * (1.0 / s.face_entries);
        const PlanePoint r = s.midpoints * (1.0 / m);
        next_points.push_back((fp + r * 2.0 + p * (m - 3.0)) * (1.0 / m));
      }
    }
    next_points.insert(next_points.end(), face_points.begin(), face_points.end());
    const auto edge_base = static_cast<std::uint32_t>(point_count + face_total);
    for (const EdgeRecord& e : edges) {
      const PlanePoint a = points[e.a];
      const PlanePoint b = points[e.b];
      // Only an edge between two faces is pulled towards their face points. Border edges take the
      // plain midpoint, so what lies beyond the outline has no influence.
      if (e.faces != 2 || e.border) {
        next_points.push_back((a + b) * 0.5);
      } else {
        next_points.push_back((a + b + face_points[e.first_face] + face_points[e.second_face]) *
                              0.25);
      }
    }

    next_corners.clear();
    next_side_border.clear();
    for (std::uint32_t f = 0; f < face_total; ++f) {
      const std::size_t first = starts[f];
      const std::size_t n = starts[f + 1] - first;
      const auto centre = static_cast<std::uint32_t>(point_count + f);
      for (std::size_t k = 0; k < n; ++k) {
        // Each corner yields one quad in the direction of its face: corner, next edge point, face
        // point, previous edge point. Its first and last sides are halves of old edges and inherit
        // their border flags; the two that meet at the face point are inner sides.
        const std::uint32_t next_edge = side_edges[first + k];
        const std::uint32_t prev_edge = side_edges[first + (k + n - 1) % n];
        next_corners.insert(next_corners.end(), {corners[first + k], edge_base + next_edge, centre,
                                                 edge_base + prev_edge});
        next_side_border.insert(next_side_border.end(),
                                {edges[next_edge].border, 0, 0, edges[prev_edge].border});
      }
    }
    // Each border edge (a, b) becomes (a, e) and (b, e), e its edge point.
    border_count.assign(next_points.size(), 0);
    border_ends.resize(next_points.size());
    const auto add_border = [&](std::uint32_t from, std::uint32_t to) {
      if (border_count[from] < 2) border_ends[from][border_count[from]] = to;
      ++border_count[from];
    };
    for (std::uint32_t id = 0; id < edges.size(); ++id) {
      if (!edges[id].border) continue;
      const std::uint32_t e = edge_base + id;
      // An edge point gets its two ends here, while an old corner collects one end from each
      // border edge that meets it.
      add_border(edges[id].a, e);
      add_border(e, edges[id].a);
      add_border(edges[id].b, e);
      add_border(e, edges[id].b);
    }

    points.swap(next_points);
    corners.swap(next_corners);
    side_border.swap(next_side_border);
    starts.resize(corners.size() / 4 + 1);
    for (std::size_t f = 0; f < starts.size(); ++f) starts[f] = static_cast<std::uint32_t>(4 * f);
    held.resize(points.size(), 0);
  }

  // The limit point of every point of the current level (all faces quads).
  void limit_points() {
    // Needs the state that step() leaves: faces of four corners each, and the border arrays filled
    // for the current points.
    const std::size_t count = points.size();
    quads_at.assign(count, 0);
    next_sum.assign(count, PlanePoint{});
    opposite_sum.assign(count, PlanePoint{});
    for (std::size_t c = 0; c < corners.size(); c += 4) {
      for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t p = corners[c + i];
        ++quads_at[p];
        // An inner neighbour along an edge is met from the quads on both sides of that edge, half
        // each time, so it counts once in full.
        next_sum[p] = next_sum[p] +
                      (points[corners[c + (i + 1) % 4]] + points[corners[c + (i + 3) % 4]]) * 0.5;
        opposite_sum[p] = opposite_sum[p] + points[corners[c + (i + 2) % 4]];
      }
    }
    limits.resize(count);
    for (std::size_t v = 0; v < count; ++v) {
      const PlanePoint p = points[v];
      limits[v] = p;
      if (held[v]) continue;
      if (border_count[v] == 0 && quads_at[v] > 0) {
        const double j = quads_at[v];
        // The Catmull–Clark limit rule for a point among j quads. For j = 4 it is (16p + 4 · edge
        // neighbours + opposite corners) / 36.
        limits[v] = (p * (j * j) + next_sum[v] * 4.0 + opposite_sum[v]) * (1.0 / (j * (j + 5.0)));
      } else if (border_count[v] == 2) {
        // The limit of the border curve, with weights 1/6, 4/6 and 1/6: a point at (0, 0) between
        // (6, 0) and (0, 6) goes to (1, 1).
        limits[v] = (points[border_ends[v][0]] + p * 4.0 + points[border_ends[v][1]]) * (1.0 / 6.0);
      }
    }
  }

  // Whether every quad has an area above `least` over the given points.
  bool quads_above(const std::vector<PlanePoint>& at, double least) const {
    for (std::size_t c = 0; c < corners.size(); c += 4) {
      const std::span<const std::uint32_t> quad(corners.data() + c, 4);
      // Written as a negation so that a NaN area fails as well.
      if (!(shoelace_area(at, quad) > least)) return false;
    }
    return true;
  }
};

// Whether the first level's quads have areas above `least` at the new points: the first
// check of the full test, made without building edges. Most outlines that fail, fail here.
// Every side is a border side and every corner its own point, so each corner's new point
// follows the border rule from its two neighbours (taken in the order the full test meets
// its edges), each edge point is a side's midpoint, and the face point is the corners' mean.
bool first_level_survives(std::span<const PlanePoint> corners, std::span<const std::uint8_t> held,
                          double least) {
  const std::size_t n = corners.size();
  PlanePoint centre;
  for (const PlanePoint p : corners) centre = centre + p;
  centre = centre * (1.0 / static_cast<double>(n));
  const auto middle = [&](std::size_t side) {
    return (corners[side] + corners[(side + 1) % n]) * 0.5;
  };
  static constexpr std::uint32_t kQuad[] = {0, 1, 2, 3};
  for (std::size_t k = 0; k < n; ++k) {
    PlanePoint p = corners[k];
    if (!held[k]) {
      // Floating-point sums depend on their order. The full test meets side 0-1 before side (n -
      // 1)-0 at corner 0, but the previous side first at the other corners, so the neighbours swap
      // for k = 0 to give the same rounding.
      const PlanePoint q1 = corners[k == 0 ? 1 : k - 1];
      const PlanePoint q2 = corners[k == 0 ? n - 1 : (k + 1) % n];
      p = (q1 + p * 6.0 + q2) * 0.125;
    }
    const PlanePoint quad[] = {p, middle(k), centre, middle((k + n - 1) % n)};
    if (!(shoelace_area(quad, kQuad) > least)) return false;
  }
  return true;
}

}  // namespace

// Builds two axes at right angles to n, which must have length 1. s takes the sign of n.z, so s +
// n.z is at least 1 in size and the division holds even for (0, 0, -1). For n = (0, 0, 1), a is
// -0.5 and b is 0, which gives the axes (0, 1, 0) and (-1, 0, 0).
RegionPlane RegionPlane::from_normal(const Vector3& n, const Vector3& centroid) {
  const double s = std::copysign(1.0, n.z);
  const double a = -1.0 / (s + n.z);
  const double b = a * n.x * n.y;
  const Vector3 f{b, s + a * n.y * n.y, -n.y};
  // This is n × f, which makes f, second and n a right-handed frame.
  const Vector3 second{n.y * f.z - n.z * f.y, n.z * f.x - n.x * f.z, n.x * f.y - n.y * f.x};
  return {f, second, centroid, n};
}

std::vector<PlanePoint> RegionPlane::project(std::span<const Vector3> positions,
                                             std::span<const std::uint32_t> outline) const {
  std::vector<PlanePoint> out;
  out.reserve(outline.size());
  for (const std::uint32_t v : outline) {
    TESSIVAR_CHECK(v < positions.size(), "an outline names a missing vertex");
    out.push_back(map(positions[v]));
  }
  return out;
}

// Accepts an outline that goes round once counter-clockwise, is convex up to turn_tolerance (in
// radians) and has no side with a very thin triangle towards the centre. No subdivision is
// involved.
bool ngon_region_is_valid(const RegionPlane& plane, std::span<const Vector3> positions,
                          std::span<const std::uint32_t> outline, double turn_tolerance) {
  const std::vector<PlanePoint> p = plane.project(positions, outline);
  const std::size_t n = p.size();
  if (n == 0) return false;
  PlanePoint c;
  for (const PlanePoint q : p) c = c + q * (1.0 / static_cast<double>(n));
  std::vector<double> wedges(n);
  double turning = 0.0;
  double reflex = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const PlanePoint a = p[k];
    const PlanePoint b = p[(k + 1) % n];
    const PlanePoint d = p[(k + 2) % n];
    const double e1x = b.x - a.x, e1y = b.y - a.y;
    const double e2x = d.x - b.x, e2y = d.y - b.y;
    // The signed turn at corner b, positive to the left. A straight corner gives 0 and is allowed.
    const double theta = std::atan2(e1x * e2y - e1y * e2x, e1x * e2x + e1y * e2y);
    if (theta < -turn_tolerance) return false;
    // Twice the signed area of the triangle c, a, b; it is negative when c lies on the outer side
    // of a-b.
    wedges[k] = (a.x - c.x) * (b.y - c.y) - (b.x - c.x) * (a.y - c.y);
    turning += theta;
    if (theta < 0.0) reflex += -theta;
  }
  // Many small right turns, each within the tolerance, can add up to a real dent, so their sum is
  // limited too.
  if (reflex > 2.0 * turn_tolerance) return false;
  // One round counter-clockwise turns by 2π, two rounds by 4π and a clockwise round by -2π, so a
  // margin of 0.5 separates them clearly. The negation also rejects NaN.
  if (!(std::abs(turning - 2.0 * std::numbers::pi) < 0.5)) return false;
  double total = 0.0;
  for (const double w : wedges) total += w;
  // Each triangle must reach 5% of the mean. In a unit square the four wedges are 0.5 each and
  // total 2, so the bound is 0.05 · 2 / 4 = 0.025.
  const double least = 0.05 * total / static_cast<double>(n);
  for (const double w : wedges) {
    if (!(w > least)) return false;
  }
  return true;
}

bool ngon_survives_subdivision(const RegionPlane& plane, std::span<const Vector3> positions,
                               std::span<const std::uint32_t> outline,
                               std::span<const std::uint8_t> held) {
  TESSIVAR_CHECK(held.size() >= outline.size(), "held flags are shorter than the outline");
  const std::size_t n = outline.size();
  if (n == 0) return false;
  // Short outlines reuse this thread's arrays; long ones, rare, get their own, so that no
  // thread keeps a large buffer after the call.
  thread_local Subdivision cached;
  Subdivision own;
  Subdivision& mesh = n <= 4096 ? cached : own;
  mesh.points = plane.project(positions, outline);
  mesh.corners.resize(n);
  for (std::uint32_t k = 0; k < n; ++k) mesh.corners[k] = k;
  // The start mesh is a single face with all its sides on the border; the faces around the outline
  // take no part in the test.
  mesh.starts = {0, static_cast<std::uint32_t>(n)};
  mesh.side_border.assign(n, 1);
  mesh.held.assign(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
  const double area = shoelace_area(mesh.points, mesh.corners);
  if (!(area > 0.0)) return false;
  // Taken relative to the outline's own area, so that the verdict does not depend on the scale of
  // the mesh.
  const double least = area * 1e-12;
  if (!first_level_survives(mesh.points, mesh.held, least)) return false;
  // The quads number n after the first step and four times as many after each further one: 6
  // corners give 6, 24 and 96. This growth is also why the size of the reused arrays is limited
  // above.
  for (int level = 0; level < 3; ++level) {
    mesh.step();
    // The new points' quads first: most outlines that fail, fail there.
    if (!mesh.quads_above(mesh.points, least)) return false;
    mesh.limit_points();
    // The points can look fine while the surface they lead to folds over, so the limit positions
    // have to pass too.
    if (!mesh.quads_above(mesh.limits, least)) return false;
  }
  return true;
}

// Returns the one closed loop that uses all pairs, starting at the first pair's start vertex, or
// none. The order of the other pairs is free: (0, 1), (2, 0), (1, 2) gives 0, 1, 2.
std::optional<std::vector<std::uint32_t>> edge_pairs_to_loops(std::span<const DirectedPair> pairs) {
  if (pairs.empty()) return std::nullopt;
  KeyTable next(pairs.size());
  for (const auto& [from, to] : pairs) {
    const auto [value, added] = next.try_emplace(from);
    // Two sides leaving the same vertex mean that the outline touches itself there, and the walk
    // would have no clear way on.
    if (!added) return std::nullopt;
    *value = to;
  }
  const std::uint32_t start = pairs.front().first;
  std::vector<std::uint32_t> loop{start};
  std::uint32_t v = pairs.front().second;
  std::size_t steps = 1;
  while (v != start) {
    // A walk can run into a cycle that misses the start, as in 0 to 1 to 2 to 1; the step count
    // breaks it off.
    if (steps > pairs.size()) return std::nullopt;
    loop.push_back(v);
    const std::uint32_t* after = next.find(v);
    if (after == nullptr) return std::nullopt;
    v = *after;
    ++steps;
  }
  // Pairs left over belong to another loop, such as the rim of a hole: two separate triangles give
  // a loop of 3 against 6 pairs. Fewer than three sides enclose no area.
  if (loop.size() != pairs.size() || pairs.size() < 3) return std::nullopt;
  return loop;
}

}  // namespace tessivar
