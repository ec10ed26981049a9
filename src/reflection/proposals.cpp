/*
 * Works out where the corners of a face could go, reading the analysis without changing it. Flat
 * neighbouring faces supply normals through flat_face_normal, and free_directions with
 * complement_basis turns these into the directions left to a vertex. Flattening solves each vertex
 * directly against a plane, while spread_corners repeats small linear solves on the areas of the
 * face's fan triangles. Score and distance limits play no part here; the caller applies them to
 * the proposals it receives.
 */
#include "src/reflection/proposals.h"

#include <cmath>
#include <limits>

#include "src/linalg.h"

namespace tessivar {
namespace {

// p must not be empty: the zero sum times an infinite factor would give NaN.
Vector3 mean_of(const std::vector<Vector3>& p) {
  Vector3 c;
  for (const Vector3& q : p) c += q;
  return c * (1.0 / double(p.size()));
}

// A NaN candidate compares false and is passed over, so the maximum stays a number.
double running_max(double current, double candidate) {
  return candidate > current ? candidate : current;
}

// The part of g that the directions allow.
Vector3 project(const Vector3& g, const FreeDirections& basis) {
  Vector3 out;
  for (const Vector3& b : basis) out += b * dot(g, b);
  return out;
}

}  // namespace

std::optional<Vector3> flat_face_normal(const ReflectionAnalysis& analysis, std::uint32_t face,
                                        const ReflectionTolerances& tolerances) {
  const auto& corners = analysis.faces[face];
  // Triangles and quads never restrict a neighbour's move; only larger faces are held flat. The
  // stored normal is used, so it must be current for the positions.
  if (corners.size() < 5 || !analysis.face_normals[face]) return std::nullopt;
  const Vector3 n = *analysis.face_normals[face];
  Vector3 c;
  for (const std::uint32_t v : corners) c += analysis.positions[v];
  c *= 1.0 / double(corners.size());
  double radius = 0.0;
  double height = 0.0;
  for (const std::uint32_t v : corners) {
    const Vector3 d = analysis.positions[v] - c;
    radius = running_max(radius, norm(d));
    height = running_max(height, std::abs(dot(d, n)));
  }
  // With a flatness of 0.01 and a radius of 2, corners may lie up to 0.02 off the plane. The lower
  // bound on the radius rules out faces shrunk to a point.
  if (radius > 1e-9 && height <= radius * tolerances.flatness) return n;
  return std::nullopt;
}

FreeDirections complement_basis(const std::vector<Vector3>& normals) {
  FreeDirections kept;
  for (const Vector3& normal : normals) {
    if (kept.size() == 3) break;
    Vector3 r = normal;
    for (const Vector3& k : kept) r -= k * dot(r, k);
    const double length = norm(r);
    // For a unit normal, the length left after removing the kept directions is the sine of its
    // angle to them. A normal leaning 0.01 away from a kept one therefore adds no constraint, and
    // the earlier one stands.
    if (length > 0.0175) kept.push_back(r * (1.0 / length));
  }
  switch (kept.size()) {
    case 3:
      return {};
    case 2: {
      const Vector3 d = cross(kept[0], kept[1]);
      return {d * (1.0 / norm(d))};
    }
    case 1: {
      const auto [x, y, z] = kept[0];
      // s takes the sign of z, so s + z is at least 1 in size and the division below cannot blow
      // up near either pole. For the normal (0, 0, 1) this gives t1 = (0, 1, 0) and t2 = (-1, 0,
      // 0).
      const double s = std::isnan(z) ? z : (std::signbit(z) ? -1.0 : 1.0);
      const double a = -1.0 / (s + z);
      const double b = x * y * a;
      const Vector3 t1{b, s + y * y * a, -y};
      const Vector3 t2{-y * y - z * (s + y * y * a), z * b + x * y, x * (s + y * y * a) - y * b};
      return {t1, t2};
    }
    default:
      return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  }
}

FreeDirections free_directions(const ReflectionAnalysis& analysis, std::uint32_t v,
                               std::uint32_t excluded, const std::optional<Vector3>& extra,
                               const ReflectionTolerances& tolerances) {
  std::vector<Vector3> normals;
  // Put first because complement_basis favours earlier normals: a flat neighbour almost parallel
  // to it is dropped, not the other way round.
  if (extra) normals.push_back(*extra);
  for (const std::uint32_t g : analysis.faces_of_vertex(v)) {
    if (g == excluded) continue;
    if (auto n = flat_face_normal(analysis, g, tolerances)) normals.push_back(*n);
  }
  return complement_basis(normals);
}

std::optional<Vector3> move_onto_plane(const ReflectionAnalysis& analysis, std::uint32_t v,
                                       std::uint32_t excluded, const Vector3& plane_point,
                                       const Vector3& plane_normal,
                                       const ReflectionTolerances& tolerances) {
  const Vector3 p = analysis.positions[v];
  const double l = dot(p - plane_point, plane_normal);
  if (l == 0.0) return p;
  const Vector3 o = project(plane_normal, free_directions(analysis, v, excluded, {}, tolerances));
  const double s = dot(o, o);
  // Going down a distance l takes a move of l / |o|, so below |o| = 0.1 the vertex would travel
  // over ten times the distance. For plane normal (0, 0, 1) and the single direction (0.6, 0,
  // 0.8), o is (0.48, 0, 0.64) and s is 0.64; with l = 1 the vertex moves by (-0.75, 0, -1) and
  // lands on the plane.
  if (s < 0.01) return std::nullopt;
  return p - o * (l / s);
}

std::vector<std::optional<MoveProposal>> flatten_proposals(const ReflectionAnalysis& analysis,
                                                           std::uint32_t face,
                                                           const ReflectionTolerances& tolerances) {
  const auto& corners = analysis.faces[face];
  const std::size_t n = corners.size();
  std::vector<Vector3> p(n);
  for (std::size_t k = 0; k < n; ++k) p[k] = analysis.positions[corners[k]];
  const Vector3 whole = newell_normal(p);
  const double whole_length = norm(whole);
  // Written as a negated test so that a NaN length also returns here.
  if (!(whole_length > 1e-12)) return {};

  std::vector<std::optional<MoveProposal>> out;
  out.reserve(n + 1);
  {
    const Vector3 centre = mean_of(p);
    const Vector3 normal = whole * (1.0 / whole_length);
    MoveProposal moves;
    for (const std::uint32_t v : corners) {
      const auto position = move_onto_plane(analysis, v, face, centre, normal, tolerances);
      // One corner that cannot reach the plane spoils the whole-face proposal; the short list is
      // noticed below and leaves an empty slot. Slot 0 is thus the whole face and slot i + 1 is
      // corner i.
      if (!position) break;
      moves.push_back({v, *position});
    }
    if (moves.size() == n) {
      out.emplace_back(std::move(moves));
    } else {
      out.emplace_back();
    }
  }
  std::vector<Vector3> others;
  for (std::size_t i = 0; i < n; ++i) {
    others.clear();
    for (std::size_t k = 0; k < n; ++k) {
      if (k != i) others.push_back(p[k]);
    }
    const Vector3 q = newell_normal(others);
    const double length = norm(q);
    // For a triangle only two points remain, which span no plane, so its slot stays empty.
    if (!(length > 1e-12)) {
      out.emplace_back();
      continue;
    }
    const Vector3 normal = q * (1.0 / length);
    const Vector3 g = mean_of(others);
    double radius = 0.0;
    double height = 0.0;
    for (const Vector3& o : others) {
      radius = running_max(radius, norm(o - g));
      height = running_max(height, std::abs(dot(o - g, normal)));
    }
    std::optional<Vector3> position;
    // Moving one corner helps only if the others are already flat. They must meet half the
    // tolerance, which leaves room for the moved corner: flatness 0.01 and radius 2 allow 0.01
    // here.
    if (height <= radius * 0.5 * tolerances.flatness) {
      position = move_onto_plane(analysis, corners[i], face, g, normal, tolerances);
    }
    if (position) {
      out.emplace_back(MoveProposal{{corners[i], *position}});
    } else {
      out.emplace_back();
    }
  }
  return out;
}

std::optional<MoveProposal> spread_corners(const ReflectionAnalysis& analysis, std::uint32_t face,
                                           double share, const ReflectionTolerances& tolerances) {
  if (!analysis.face_normals[face]) return std::nullopt;
  const Vector3 normal = *analysis.face_normals[face];
  const auto& corners = analysis.faces[face];
  const std::size_t n = corners.size();
  if (n == 0) return std::nullopt;
  // Steps aim 5% above the accepted share, so a linear step that falls slightly short can still
  // pass the test.
  const double aim = 1.05 * share;

  std::vector<FreeDirections> bases(n);
  std::vector<Vector3> p(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The face's own normal is the extra constraint, which keeps each corner's moves within the
    // plane. The directions are found once, from the starting positions.
    bases[i] = free_directions(analysis, corners[i], face, normal, tolerances);
    p[i] = analysis.positions[corners[i]];
  }
  std::vector<double> fan(n);
  std::vector<std::size_t> active;
  std::vector<Vector3> rows;  // active row k, corner i at k * n + i
  std::vector<double> matrix;
  std::vector<double> rhs;
  const double inv_n = 1.0 / double(n);
  for (int steps = 0;;) {
    const Vector3 c = mean_of(p);
    double total = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      // Signed area of the triangle from the centre to corners k and k + 1; a folded one comes out
      // negative.
      fan[k] = 0.5 * dot(normal, cross(p[k] - c, p[(k + 1) % n] - c));
      total += fan[k];
    }
    if (!(total > 0.0)) return std::nullopt;
    const double mean = total * inv_n;
    active.clear();
    for (std::size_t k = 0; k < n; ++k) {
      if (share * mean > fan[k]) active.push_back(k);
    }
    if (active.empty()) {
      // A face that passes at once returns its corners where they are, and drop_unmoved later
      // empties that proposal.
      MoveProposal out(n);
      for (std::size_t i = 0; i < n; ++i) out[i] = {corners[i], p[i]};
      return out;
    }
    // Gradients: a_k = ½ N·(u × w) with u = P_k − c, w = P_(k+1) − c and c the mean, so
    // ∂a_k/∂P_i = ½ [(δ_ik − 1/n)(w × N) + (δ_i,k+1 − 1/n)(N × u)]; the total area does not
    // depend on c and ∂A/∂P_i = ½ (P_(i+1) − P_(i−1)) × N.
    const std::size_t m = active.size();
    rows.assign(m * n, Vector3{});
    for (std::size_t r = 0; r < m; ++r) {
      const std::size_t k = active[r];
      const std::size_t next = (k + 1) % n;
      const Vector3 wxn = cross(p[next] - c, normal);
      const Vector3 nxu = cross(normal, p[k] - c);
      for (std::size_t i = 0; i < n; ++i) {
        const double first = (i == k ? 1.0 : 0.0) - inv_n;
        const double second = (i == next ? 1.0 : 0.0) - inv_n;
        const Vector3 grad_area = cross(p[(i + 1) % n] - p[(i + n - 1) % n], normal) * 0.5;
        // The last term is there because the target moves too: the mean area changes with the
        // corners, so the row is the gradient of fan area minus aim times the mean.
        const Vector3 g = (wxn * first + nxu * second) * 0.5 - grad_area * (aim * inv_n);
        rows[r * n + i] = project(g, bases[i]);
      }
    }
    matrix.assign(m * m, 0.0);
    double trace = 0.0;
    for (std::size_t r = 0; r < m; ++r) {
      for (std::size_t s = 0; s <= r; ++s) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += dot(rows[r * n + i], rows[s * n + i]);
        matrix[r * m + s] = matrix[s * m + r] = sum;
      }
      trace += matrix[r * m + r];
    }
    ++steps;
    // A zero trace means that no active triangle can be changed, for instance because the corners
    // have no free directions left.
    if (trace <= 0.0) return std::nullopt;
    // A tiny addition to the diagonal, scaled to the matrix, helps the factorisation when rows
    // depend on each other.
    for (std::size_t r = 0; r < m; ++r) matrix[r * m + r] += trace * 1e-12 / double(m);
    rhs.resize(m);
    // With a mean of 1, a share of 0.11 and a fan area of 0.05, aim is 0.1155 and the step has to
    // gain 0.0655. Adding the rows weighted by lambda gives the smallest move that does so to
    // first order.
    for (std::size_t r = 0; r < m; ++r) rhs[r] = aim * mean - fan[active[r]];
    const auto lambda = solve_dense_cholesky(m, matrix, rhs);
    if (!lambda) return std::nullopt;
    for (std::size_t r = 0; r < m; ++r) {
      for (std::size_t i = 0; i < n; ++i) p[i] += rows[r * n + i] * (*lambda)[r];
    }
    if (steps == 50) return std::nullopt;
  }
}

}  // namespace tessivar
