#include "src/ngons/outline.h"

#include <array>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "src/error.h"

namespace tessivar {
namespace {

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
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5 * sum;
}

// A polygon mesh in the plane, faces as one flat corner list with a common size after the
// first level (the first level is one face of n corners).
struct PlaneMesh {
  std::vector<PlanePoint> points;
  std::vector<std::uint32_t> corners;
  std::vector<std::uint32_t> face_starts;  // face f is corners[face_starts[f], face_starts[f+1])
  std::unordered_set<std::uint64_t> border;
  std::vector<std::uint8_t> held;

  std::size_t face_count() const { return face_starts.size() - 1; }
  std::span<const std::uint32_t> face(std::size_t f) const {
    return std::span<const std::uint32_t>(corners).subspan(face_starts[f],
                                                           face_starts[f + 1] - face_starts[f]);
  }
};

struct EdgeRecord {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t faces = 0;  // sides on it
  std::uint32_t first_face = 0;
  std::uint32_t second_face = 0;
  bool border = false;
};

struct PointSums {
  std::uint32_t edges = 0;
  std::uint32_t border_edges = 0;
  std::uint32_t border_ends[2] = {0, 0};
  PlanePoint midpoints;
  PlanePoint face_points;
  std::uint32_t face_entries = 0;
};

// One Catmull–Clark step in place; returns the new quads' limit points.
std::vector<PlanePoint> subdivide_step(PlaneMesh& mesh) {
  const std::size_t point_count = mesh.points.size();
  const std::size_t face_count = mesh.face_count();
  std::vector<PlanePoint> face_points(face_count);
  for (std::size_t f = 0; f < face_count; ++f) {
    const auto face = mesh.face(f);
    PlanePoint sum;
    for (const std::uint32_t v : face) sum = sum + mesh.points[v];
    face_points[f] = sum * (1.0 / static_cast<double>(face.size()));
  }

  std::unordered_map<std::uint64_t, std::uint32_t> ids;
  ids.reserve(2 * mesh.corners.size());
  std::vector<EdgeRecord> edges;
  edges.reserve(mesh.corners.size());
  std::vector<std::uint32_t> side_edges(mesh.corners.size());
  std::vector<PointSums> sums(point_count);
  for (std::uint32_t f = 0; f < face_count; ++f) {
    const auto face = mesh.face(f);
    const std::size_t n = face.size();
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t a = face[k];
      const std::uint32_t b = face[(k + 1) % n];
      const std::uint64_t key = pair_key(a, b);
      const auto [it, added] = ids.try_emplace(key, static_cast<std::uint32_t>(edges.size()));
      if (added) {
        EdgeRecord e{a, b, 0, 0, 0, mesh.border.contains(key)};
        edges.push_back(e);
        const PlanePoint middle = (mesh.points[a] + mesh.points[b]) * 0.5;
        for (const std::uint32_t end : {a, b}) {
          PointSums& s = sums[end];
          ++s.edges;
          s.midpoints = s.midpoints + middle;
          if (e.border) {
            if (s.border_edges < 2) s.border_ends[s.border_edges] = end == a ? b : a;
            ++s.border_edges;
          }
        }
      }
      EdgeRecord& e = edges[it->second];
      if (e.faces == 0) e.first_face = f;
      if (e.faces == 1) e.second_face = f;
      ++e.faces;
      side_edges[mesh.face_starts[f] + k] = it->second;
      sums[a].face_points = sums[a].face_points + face_points[f];
      ++sums[a].face_entries;
    }
  }

  std::vector<PlanePoint> points;
  points.reserve(point_count + face_count + edges.size());
  for (std::uint32_t v = 0; v < point_count; ++v) {
    const PlanePoint p = mesh.points[v];
    const PointSums& s = sums[v];
    if (mesh.held[v] || s.border_edges > 2 || s.edges == 0) {
      points.push_back(p);
    } else if (s.border_edges == 2) {
      const PlanePoint q1 = mesh.points[s.border_ends[0]];
      const PlanePoint q2 = mesh.points[s.border_ends[1]];
      points.push_back((q1 + p * 6.0 + q2) * 0.125);
    } else {
      const double m = s.edges;
      const PlanePoint f = s.face_points * (1.0 / s.face_entries);
      const PlanePoint r = s.midpoints * (1.0 / m);
      points.push_back((f + r * 2.0 + p * (m - 3.0)) * (1.0 / m));
    }
  }
  points.insert(points.end(), face_points.begin(), face_points.end());
  const auto edge_base = static_cast<std::uint32_t>(point_count + face_count);
  for (const EdgeRecord& e : edges) {
    const PlanePoint a = mesh.points[e.a];
    const PlanePoint b = mesh.points[e.b];
    if (e.faces != 2 || e.border) {
      points.push_back((a + b) * 0.5);
    } else {
      points.push_back((a + b + face_points[e.first_face] + face_points[e.second_face]) * 0.25);
    }
  }

  std::vector<std::uint32_t> corners;
  corners.reserve(4 * mesh.corners.size());
  for (std::uint32_t f = 0; f < face_count; ++f) {
    const std::size_t start = mesh.face_starts[f];
    const std::size_t n = mesh.face_starts[f + 1] - start;
    const auto centre = static_cast<std::uint32_t>(point_count + f);
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t next_edge = side_edges[start + k];
      const std::uint32_t prev_edge = side_edges[start + (k + n - 1) % n];
      corners.insert(corners.end(), {mesh.corners[start + k], edge_base + next_edge, centre,
                                     edge_base + prev_edge});
    }
  }
  std::unordered_set<std::uint64_t> border;
  border.reserve(2 * mesh.border.size());
  for (std::uint32_t id = 0; id < edges.size(); ++id) {
    if (!edges[id].border) continue;
    border.insert(pair_key(edges[id].a, edge_base + id));
    border.insert(pair_key(edges[id].b, edge_base + id));
  }

  mesh.points = std::move(points);
  mesh.corners = std::move(corners);
  mesh.face_starts.resize(mesh.corners.size() / 4 + 1);
  for (std::size_t f = 0; f < mesh.face_starts.size(); ++f) mesh.face_starts[f] = 4 * f;
  mesh.border = std::move(border);
  mesh.held.resize(mesh.points.size(), 0);

  // Limit points of the new quads.
  const std::size_t count = mesh.points.size();
  std::vector<std::uint32_t> quads_at(count, 0);
  std::vector<PlanePoint> next_sum(count), opposite_sum(count);
  for (std::size_t c = 0; c < mesh.corners.size(); c += 4) {
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint32_t p = mesh.corners[c + i];
      ++quads_at[p];
      next_sum[p] = next_sum[p] + (mesh.points[mesh.corners[c + (i + 1) % 4]] +
                                   mesh.points[mesh.corners[c + (i + 3) % 4]]) *
                                      0.5;
      opposite_sum[p] = opposite_sum[p] + mesh.points[mesh.corners[c + (i + 2) % 4]];
    }
  }
  std::vector<std::uint32_t> border_count(count, 0);
  std::vector<std::array<std::uint32_t, 2>> border_ends(count);
  for (const std::uint64_t key : mesh.border) {
    const auto a = static_cast<std::uint32_t>(key >> 32);
    const auto b = static_cast<std::uint32_t>(key);
    if (border_count[a] < 2) border_ends[a][border_count[a]] = b;
    if (border_count[b] < 2) border_ends[b][border_count[b]] = a;
    ++border_count[a];
    ++border_count[b];
  }
  std::vector<PlanePoint> limits(count);
  for (std::size_t v = 0; v < count; ++v) {
    const PlanePoint p = mesh.points[v];
    limits[v] = p;
    if (mesh.held[v]) continue;
    if (border_count[v] == 0 && quads_at[v] > 0) {
      const double j = quads_at[v];
      limits[v] = (p * (j * j) + next_sum[v] * 4.0 + opposite_sum[v]) * (1.0 / (j * (j + 5.0)));
    } else if (border_count[v] == 2) {
      const PlanePoint u = mesh.points[border_ends[v][0]];
      const PlanePoint w = mesh.points[border_ends[v][1]];
      limits[v] = (u + p * 4.0 + w) * (1.0 / 6.0);
    }
  }
  return limits;
}

}  // namespace

RegionPlane RegionPlane::from_normal(const Vector3& n, const Vector3& centroid) {
  const double s = std::copysign(1.0, n.z);
  const double a = -1.0 / (s + n.z);
  const double b = a * n.x * n.y;
  const Vector3 f{b, s + a * n.y * n.y, -n.y};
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
    const double theta = std::atan2(e1x * e2y - e1y * e2x, e1x * e2x + e1y * e2y);
    if (theta < -turn_tolerance) return false;
    wedges[k] = (a.x - c.x) * (b.y - c.y) - (b.x - c.x) * (a.y - c.y);
    turning += theta;
    if (theta < 0.0) reflex += -theta;
  }
  if (reflex > 2.0 * turn_tolerance) return false;
  if (!(std::abs(turning - 2.0 * std::numbers::pi) < 0.5)) return false;
  double total = 0.0;
  for (const double w : wedges) total += w;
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
  PlaneMesh mesh;
  mesh.points = plane.project(positions, outline);
  mesh.corners.resize(n);
  for (std::uint32_t k = 0; k < n; ++k) mesh.corners[k] = k;
  mesh.face_starts = {0, static_cast<std::uint32_t>(n)};
  for (std::uint32_t k = 0; k < n; ++k) {
    mesh.border.insert(pair_key(k, static_cast<std::uint32_t>((k + 1) % n)));
  }
  mesh.held.assign(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
  const double area = shoelace_area(mesh.points, mesh.face(0));
  if (!(area > 0.0)) return false;
  const double least = area * 1e-12;
  for (int level = 0; level < 3; ++level) {
    const std::vector<PlanePoint> limits = subdivide_step(mesh);
    for (std::size_t f = 0; f < mesh.face_count(); ++f) {
      const auto face = mesh.face(f);
      if (!(shoelace_area(mesh.points, face) > least)) return false;
      if (!(shoelace_area(limits, face) > least)) return false;
    }
  }
  return true;
}

std::optional<std::vector<std::uint32_t>> edge_pairs_to_loops(
    std::span<const DirectedPair> pairs) {
  if (pairs.empty()) return std::nullopt;
  std::unordered_map<std::uint32_t, std::uint32_t> next;
  next.reserve(2 * pairs.size());
  for (const auto& [from, to] : pairs) {
    if (!next.try_emplace(from, to).second) return std::nullopt;
  }
  const std::uint32_t start = pairs.front().first;
  std::vector<std::uint32_t> loop{start};
  std::uint32_t v = pairs.front().second;
  std::size_t steps = 1;
  while (v != start) {
    if (steps > pairs.size()) return std::nullopt;
    loop.push_back(v);
    const auto it = next.find(v);
    if (it == next.end()) return std::nullopt;
    v = it->second;
    ++steps;
  }
  if (loop.size() != pairs.size() || pairs.size() < 3) return std::nullopt;
  return loop;
}

}  // namespace tessivar
