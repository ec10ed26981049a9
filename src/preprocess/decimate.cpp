#include "src/preprocess/decimate.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "src/error.h"

namespace tessivar {
namespace {

constexpr double kHardPlaneWeight = 1000.0;  // per unit area, against 1 for a face plane
constexpr double kSingularRatio = 1e-9;      // |det A| against trace(A)³

Vector3 divided(const Vector3& v, double s) { return {v.x / s, v.y / s, v.z / s}; }

// A queued collapse as the heap keeps it: the cost as its total-order key and the stamps. The
// position is found again when the entry comes out: while both stamps hold, neither vertex has
// moved or changed its quadric, so it is the same. Half the size of a candidate, which is what
// the heap's cache misses cost.
struct QueueEntry {
  std::int64_t key;
  std::uint32_t removed;
  std::uint32_t kept;
  std::uint32_t removed_version;
  std::uint32_t kept_version;
};

// Heap order: the entry that should come out later is "less". Smallest cost first in the total
// order of doubles, then the smaller removed and the smaller kept vertex. (A function object,
// so that the heap algorithms inline it.)
struct ComesLater {
  bool operator()(const QueueEntry& x, const QueueEntry& y) const {
    if (x.key != y.key) return x.key > y.key;
    if (x.removed != y.removed) return x.removed > y.removed;
    return x.kept > y.kept;
  }
};
constexpr ComesLater comes_later;

// The minimum of q, −A⁻¹ b by Cramer's rule, when A is far enough from singular.
std::optional<Vector3> quadric_minimum(const Quadric& q) {
  const double c00 = q.a_yy * q.a_zz - q.a_yz * q.a_yz;
  const double c01 = q.a_xz * q.a_yz - q.a_xy * q.a_zz;
  const double c02 = q.a_xy * q.a_yz - q.a_yy * q.a_xz;
  const double c11 = q.a_xx * q.a_zz - q.a_xz * q.a_xz;
  const double c12 = q.a_xy * q.a_xz - q.a_xx * q.a_yz;
  const double c22 = q.a_xx * q.a_yy - q.a_xy * q.a_xy;
  const double det = q.a_xx * c00 + q.a_xy * c01 + q.a_xz * c02;
  const double trace = q.a_xx + q.a_yy + q.a_zz;
  // Flat and cylindrical patches have (nearly) singular quadrics: a whole line or plane of
  // minima, of which the formula would pick an arbitrary one.
  if (!(std::abs(det) > kSingularRatio * trace * trace * trace)) return std::nullopt;
  return Vector3{-(c00 * q.b_x + c01 * q.b_y + c02 * q.b_z) / det,
                 -(c01 * q.b_x + c11 * q.b_y + c12 * q.b_z) / det,
                 -(c02 * q.b_x + c12 * q.b_y + c22 * q.b_z) / det};
}

// collapse_candidate with the ends' hard-line membership given.
CollapseCandidate candidate_for(const DynamicMesh& mesh, std::span<const Quadric> quadrics,
                                std::span<const std::uint32_t> versions, std::uint32_t b,
                                std::uint32_t c, bool b_hard, bool c_hard, bool& found);

}  // namespace

Quadric Quadric::plane(const Vector3& m, const Vector3& q, double weight) {
  const double d = -dot(m, q);
  return {weight * (m.x * m.x), weight * (m.x * m.y), weight * (m.x * m.z),
          weight * (m.y * m.y), weight * (m.y * m.z), weight * (m.z * m.z),
          weight * (d * m.x),   weight * (d * m.y),   weight * (d * m.z),
          weight * (d * d)};
}

Quadric& Quadric::operator+=(const Quadric& o) {
  a_xx += o.a_xx;
  a_xy += o.a_xy;
  a_xz += o.a_xz;
  a_yy += o.a_yy;
  a_yz += o.a_yz;
  a_zz += o.a_zz;
  b_x += o.b_x;
  b_y += o.b_y;
  b_z += o.b_z;
  c += o.c;
  return *this;
}

Quadric Quadric::operator+(const Quadric& o) const {
  Quadric sum = *this;
  sum += o;
  return sum;
}

double Quadric::error(const Vector3& x) const {
  const double ax = a_xx * x.x + a_xy * x.y + a_xz * x.z;
  const double ay = a_xy * x.x + a_yy * x.y + a_yz * x.z;
  const double az = a_xz * x.x + a_yz * x.y + a_zz * x.z;
  return (x.x * ax + x.y * ay + x.z * az) + 2.0 * (b_x * x.x + b_y * x.y + b_z * x.z) + c;
}

Vector3 best_collapse_point(const Vector3& first, std::span<const Vector3> further,
                            const Quadric& q) {
  Vector3 best = first;
  double best_error = q.error(first);
  for (const Vector3& p : further) {
    const double e = q.error(p);
    if (e < best_error) {
      best = p;
      best_error = e;
    }
  }
  return best;
}

std::optional<CollapseCandidate> collapse_candidate(const DynamicMesh& mesh,
                                                    std::span<const Quadric> quadrics,
                                                    std::span<const std::uint32_t> versions,
                                                    std::uint32_t b, std::uint32_t c) {
  TESSIVAR_CHECK(b < quadrics.size() && c < quadrics.size() && b < versions.size() &&
                     c < versions.size() && b < mesh.vertex_count() && c < mesh.vertex_count(),
                 "a vertex number is out of range");
  bool found = false;
  const CollapseCandidate candidate = candidate_for(mesh, quadrics, versions, b, c,
                                                    mesh.has_hard_neighbour(b),
                                                    mesh.has_hard_neighbour(c), found);
  if (!found) return std::nullopt;
  return candidate;
}

namespace {

CollapseCandidate candidate_for(const DynamicMesh& mesh, std::span<const Quadric> quadrics,
                                std::span<const std::uint32_t> versions, std::uint32_t b,
                                std::uint32_t c, bool b_hard, bool c_hard, bool& found) {
  found = false;
  const Quadric q = quadrics[b] + quadrics[c];
  const Vector3& pb = mesh.positions[b];
  const Vector3& pc = mesh.positions[c];
  std::uint32_t removed = b;
  std::uint32_t kept = c;
  Vector3 position;
  if (b_hard && c_hard) {
    if (!mesh.hard_edges.contains(b, c)) return {};
    if (mesh.corners[b]) std::swap(removed, kept);
    position = mesh.positions[kept];
  } else if (b_hard || c_hard) {
    if (b_hard) std::swap(removed, kept);
    position = mesh.positions[kept];
  } else {
    const Vector3 mid = (pb + pc) * 0.5;
    std::array<Vector3, 3> further = {pb, pc, mid};
    const std::optional<Vector3> optimum = quadric_minimum(q);
    if (optimum && squared_norm(*optimum - mid) <= squared_norm(pb - pc)) {
      position = best_collapse_point(*optimum, further, q);
    } else {
      position = best_collapse_point(pb, std::span<const Vector3>(further).subspan(1), q);
    }
  }
  const double cost = q.error(position);
  found = true;
  return CollapseCandidate{.cost = cost < 0.0 ? 0.0 : cost,
                           .position = position,
                           .removed_version = versions[removed],
                           .kept_version = versions[kept],
                           .removed = removed,
                           .kept = kept};
}

}  // namespace

void decimate_to_count(DynamicMesh& mesh, std::uint64_t count) {
  if (mesh.live_triangles <= count) return;
  const std::size_t n = mesh.vertex_count();
  std::vector<Quadric> quadrics(n);
  std::vector<std::uint32_t> versions(n, 0);

  const bool any_hard = !mesh.hard_edges.empty();
  for (const Triangle& t : mesh.triangles) {
    if (t[0] == kNoIndex) continue;
    const Vector3 area_vector = mesh.area_vector(t[0], t[1], t[2]);
    const double area = norm(area_vector);
    const double inverse = 1.0 / area;
    if (!(std::isfinite(inverse) && inverse > 0.0)) continue;
    const Vector3 normal = divided(area_vector, area);
    const Quadric face = Quadric::plane(normal, mesh.positions[t[0]], area);
    for (const std::uint32_t x : t) quadrics[x] += face;
    if (!any_hard) continue;
    // A hard edge is held by the plane through it perpendicular to the triangle.
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t from = t[k];
      const std::uint32_t to = t[(k + 1) % 3];
      if (!mesh.hard_edges.contains(from, to)) continue;
      const Vector3 m = normalized(cross(mesh.positions[to] - mesh.positions[from], normal));
      if (m == Vector3{}) continue;
      const Quadric edge = Quadric::plane(m, mesh.positions[from], kHardPlaneWeight * area);
      quadrics[from] += edge;
      quadrics[to] += edge;
    }
  }

  // Whether each vertex has a hard neighbour. A collapse can change that only for the kept
  // vertex (the removed one's hard edges move to it), so one look-up per collapse keeps it.
  std::vector<std::uint8_t> on_line(n, 0);
  if (any_hard)
    for (std::uint32_t v = 0; v < n; ++v) on_line[v] = mesh.has_hard_neighbour(v) ? 1 : 0;

  // Entries are never updated or removed: version stamps and an edge check make stale ones
  // drop out when they reach the top.
  std::vector<QueueEntry> heap;
  const std::vector<VertexPair> edges = mesh.edges();
  heap.reserve(2 * edges.size());
  bool found = false;
  const auto push = [&](std::uint32_t b, std::uint32_t c) {
    const CollapseCandidate candidate =
        candidate_for(mesh, quadrics, versions, b, c, on_line[b], on_line[c], found);
    if (found)
      heap.push_back({total_order_key(candidate.cost), candidate.removed, candidate.kept,
                      candidate.removed_version, candidate.kept_version});
    return found;
  };
  for (const auto& [a, b] : edges) push(a, b);
  std::make_heap(heap.begin(), heap.end(), comes_later);

  std::vector<std::uint32_t> around;
  around.reserve(32);
  while (mesh.live_triangles > count && !heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), comes_later);
    const QueueEntry top = heap.back();
    heap.pop_back();
    if (versions[top.removed] != top.removed_version || versions[top.kept] != top.kept_version)
      continue;
    if (!mesh.has_edge(top.removed, top.kept)) continue;
    // Asked the other way round, the candidate only differs when both ends are corners, and
    // then no collapse is allowed.
    const CollapseCandidate again = candidate_for(mesh, quadrics, versions, top.removed, top.kept,
                                                  on_line[top.removed], on_line[top.kept], found);
    if (!found || again.removed != top.removed) continue;
    if (!mesh.can_collapse(top.removed, top.kept, again.position, false)) continue;
    mesh.collapse(top.removed, top.kept, again.position);
    quadrics[top.kept] += quadrics[top.removed];
    ++versions[top.kept];
    if (any_hard) on_line[top.kept] = mesh.has_hard_neighbour(top.kept) ? 1 : 0;
    mesh.neighbours(top.kept, around);
    for (const std::uint32_t x : around)
      if (push(top.kept, x)) std::push_heap(heap.begin(), heap.end(), comes_later);
  }
}

}  // namespace tessivar
