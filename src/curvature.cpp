/*
 * Fits a curvature tensor to each triangle from the change of the vertex normals along its edges,
 * gathers these at the vertices, smooths them over neighbour rings and reads principal curvatures,
 * directions and anisotropy from the result. Tensors are kept in world coordinates, so those of
 * different triangles can be added directly, but they are turned from one normal to another before
 * vertices are mixed. With hard edges, estimate_curvature runs the same fit and smoothing on a
 * copy of the mesh cut along those edges, then merges the pieces at each input vertex. The
 * parallel loops write only the slot of their own vertex, which keeps results independent of
 * scheduling.
 */
#include "src/curvature.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "src/error.h"
#include "src/geometry.h"
#include "src/mesh/edge_set.h"

namespace tessivar {
namespace {

using Matrix3 = std::array<double, 9>;  // row by row

constexpr Matrix3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// An exact test, since a zero normal is the marker for "no normal here"; a very short normal does
// not count.
bool is_zero(const Vector3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }

// a · b for row-major 3 × 3 matrices.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
  return out;
}

// R T Rᵀ: the tensor carried along by the rotation.
Matrix3 conjugate(const Matrix3& rotation, const Matrix3& tensor) {
  const Matrix3 rt = multiply(rotation, tensor);
  Matrix3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[3 * r + c] = rt[3 * r] * rotation[3 * c] + rt[3 * r + 1] * rotation[3 * c + 1] +
                       rt[3 * r + 2] * rotation[3 * c + 2];
  return out;
}

void add_scaled(Matrix3& sum, const Matrix3& m, double scale) {
  for (int e = 0; e < 9; ++e) sum[e] += m[e] * scale;
}

// dᵀ T d.
double quadratic_form(const CurvatureTensor& t, const Vector3& d) {
  const Vector3 td{t(0, 0) * d.x + t(0, 1) * d.y + t(0, 2) * d.z,
                   t(1, 0) * d.x + t(1, 1) * d.y + t(1, 2) * d.z,
                   t(2, 0) * d.x + t(2, 1) * d.y + t(2, 2) * d.z};
  return dot(d, td);
}

// The rotation matrix of the quaternion w + (x, y, z).
Matrix3 quaternion_matrix(double w, const Vector3& v) {
  const double x = v.x, y = v.y, z = v.z;
  return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
          2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
          2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

// The smallest rotation taking unit vector a onto unit vector b. Nearly opposite vectors get
// a half turn about a fixed axis orthogonal to a, where the cross product gives no axis.
Matrix3 shortest_arc_rotation(const Vector3& a, const Vector3& b) {
  constexpr double kNearlyOne = 1.0 - 0x1.0p-51;
  const double c = dot(a, b);
  if (c > kNearlyOne) return kIdentity;
  // Here both 1 + c and the cross product shrink towards zero, so the general path below would
  // divide by a length near zero.
  if (c < -kNearlyOne) return quaternion_matrix(6.123233995736766e-17, orthogonal_unit_vector(a));
  const Vector3 axis = cross(a, b);
  // The quaternion (1 + cos θ, sin θ · axis) is the one for a turn by θ up to scale, so
  // normalizing it gives the half angles without trigonometry. For a = (1, 0, 0) and b = (0, 1,
  // 0), c is 0, w is 1, the axis is (0, 0, 1), and both parts become 0.707: a quarter turn about
  // z.
  const double w = 1.0 + c;
  const double length = std::sqrt(w * w + squared_norm(axis));
  return quaternion_matrix(w / length, axis * (1.0 / length));
}

void check_vertex_arrays(std::size_t vertex_count, const std::vector<Vector3>& normals,
                         const std::vector<double>& areas) {
  TESSIVAR_CHECK(normals.size() == vertex_count, "curvature: one normal per vertex is needed");
  TESSIVAR_CHECK(areas.size() == vertex_count, "curvature: one area per vertex is needed");
}

void check_triangles(const TriMesh& mesh) {
  for (const Triangle& t : mesh.triangles)
    for (const std::uint32_t v : t)
      TESSIVAR_CHECK(v < mesh.vertex_count(), "curvature: a triangle names a missing vertex");
}

// Per neighbour entry, in the flat order of the lists, the rotation from the neighbour's normal
// to the vertex's normal; identities around a vertex whose normal or any neighbour's is zero.
std::vector<Matrix3> neighbour_rotations(const VertexLists& neighbours,
                                         const std::vector<Vector3>& normals) {
  std::vector<Matrix3> rotations(neighbours.items.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, neighbours.size()), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      // The same offset is used by smoothing_step_at to find its rotations, so both must walk the
      // list in the same order. One zero normal switches off the turning for the whole ring, not
      // just for that neighbour.
      const std::size_t first = neighbours.offsets[i];
      const auto list = neighbours[i];
      bool any_zero = is_zero(normals[i]);
      for (const std::uint32_t j : list) any_zero = any_zero || is_zero(normals[j]);
      for (std::size_t k = 0; k < list.size(); ++k)
        rotations[first + k] =
            any_zero ? kIdentity : shortest_arc_rotation(normals[list[k]], normals[i]);
    }
  });
  return rotations;
}

// One vertex of one smoothing round: reads only the previous round.
void smoothing_step_at(std::size_t i, const std::vector<CurvatureTensor>& previous,
                       std::vector<CurvatureTensor>& current, const VertexLists& neighbours,
                       const std::vector<Matrix3>& rotations, const std::vector<double>& areas) {
  double weight = areas[i];
  Matrix3 sum{};
  add_scaled(sum, previous[i].entries, areas[i]);
  const std::size_t first = neighbours.offsets[i];
  const auto list = neighbours[i];
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::uint32_t j = list[k];
    weight += areas[j];
    add_scaled(sum, conjugate(rotations[first + k], previous[j].entries), areas[j]);
  }
  // A vertex with no area around it would divide by zero. It has to be copied rather than left
  // alone, because after the swap in smooth_curvature_tensors current still holds values from an
  // older round, or the initial zeros.
  if (weight > 0.0) {
    for (double& e : sum) e /= weight;
    current[i].entries = sum;
  } else {
    current[i] = previous[i];
  }
}

struct PrincipalCurvatures {
  double k1 = 0.0;
  double k2 = 0.0;
  Vector3 d1;
  Vector3 d2;
};

PrincipalCurvatures principal_curvatures_at(const CurvatureTensor& t, const Vector3& n) {
  // The default members are the documented result for a vertex without a normal: zero curvatures
  // and zero directions.
  if (is_zero(n)) return {};
  const Vector3 t2 = orthogonal_unit_vector(n);
  const Vector3 t1 = cross(n, t2);
  const double b11 = quadratic_form(t, t1);
  const double b22 = quadratic_form(t, t2);
  const Vector3 t_t1{t(0, 0) * t1.x + t(0, 1) * t1.y + t(0, 2) * t1.z,
                     t(1, 0) * t1.x + t(1, 1) * t1.y + t(1, 2) * t1.z,
                     t(2, 0) * t1.x + t(2, 1) * t1.y + t(2, 2) * t1.z};
  const double b12 = dot(t2, t_t1);
  // The angle of the larger eigenvector of the tangent-plane restriction, measured from t2.
  const double phi = 0.5 * std::atan2(2.0 * b12, b22 - b11);
  const Vector3 da = std::sin(phi) * t1 + std::cos(phi) * t2;
  const double ka = quadratic_form(t, da);
  // The trace of the 2 × 2 restriction is the sum of both curvatures, so the second needs no
  // direction of its own. With b11 = 1, b22 = 3 and b12 = 0, phi is 0, da is t2, ka is 3 and kb is
  // 1.
  const double kb = b11 + b22 - ka;
  PrincipalCurvatures out;
  // ka is the larger value but not always the larger magnitude. With ka = 1 and kb = -5 the pair
  // is swapped, and the direction of kb is da turned a quarter turn about n.
  if (std::abs(ka) >= std::abs(kb)) {
    out = {ka, kb, da, {}};
  } else {  // also where either is NaN
    out = {kb, ka, cross(n, da), {}};
  }
  out.d2 = cross(n, out.d1);
  return out;
}

// Disjoint sets over corners: path splitting, the smaller root becomes the parent.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t c) {
  while (parent[c] != c) {
    const std::uint32_t next = parent[c];
    parent[c] = parent[next];
    c = next;
  }
  return c;
}

// Hanging the larger root under the smaller keeps parent[c] <= c everywhere, and path splitting
// preserves that. A root is therefore the smallest corner of its set, which the numbering in
// estimate_curvature relies on. Joining 5 from {2, 5} with 3 sets parent[3] to 2.
void join_corner_sets(std::vector<std::uint32_t>& parent, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t ra = find_root(parent, a);
  const std::uint32_t rb = find_root(parent, b);
  if (ra < rb) {
    parent[rb] = ra;
  } else if (rb < ra) {
    parent[ra] = rb;
  }
}

}  // namespace

Vector3 orthogonal_unit_vector(const Vector3& n) {
  // copysign keeps -0 apart from +0, so the two halves of the sphere meet without a division
  // by zero on the z = 0 circle.
  const double s = std::isnan(n.z) ? n.z : std::copysign(1.0, n.z);
  // s has the sign of n.z, so the divisor is at least 1 in magnitude. The result is orthogonal
  // because x² + y² = (s - z)(s + z), which holds only for a unit n. For n = (0, 0, 1), k is -0.5
  // and the result is (0, 1, 0).
  const double k = -1.0 / (s + n.z);
  return {n.x * n.y * k, s + n.y * n.y * k, -n.y};
}

std::vector<CurvatureTensor> curvature_tensors(const TriMesh& mesh,
                                               const std::vector<Vector3>& normals,
                                               const std::vector<double>& areas) {
  check_vertex_arrays(mesh.vertex_count(), normals, areas);
  check_triangles(mesh);
  std::vector<CurvatureTensor> tensors(mesh.vertex_count());
  for (const Triangle& tri : mesh.triangles) {
    const std::uint32_t a = tri[0], b = tri[1], c = tri[2];
    const Vector3& pa = mesh.positions[a];
    const Vector3& pb = mesh.positions[b];
    const Vector3& pc = mesh.positions[c];
    const double inverse_base = 1.0 / norm(pc - pb);
    // Coinciding b and c make the inverse infinite, an infinite length makes it 0, and NaN fails
    // isfinite. Such a triangle is left out before it can spoil the sums of its three vertices.
    if (!(std::isfinite(inverse_base) && inverse_base > 0.0)) continue;
    const Vector3 u = (pc - pb) * inverse_base;
    const Vector3 normal = cross(pc - pb, pa - pc);
    const double inverse_normal = 1.0 / norm(normal);
    if (!(std::isfinite(inverse_normal) && inverse_normal != 0.0)) continue;
    const Vector3 v = cross(normal * inverse_normal, u);

    // Least squares for the second fundamental form [[E, F], [F, G]] in the frame (u, v):
    // along each edge e the normal changes by about [[E, F], [F, G]] (e·u, e·v).
    const std::array<Vector3, 3> edges{pb - pa, pc - pb, pa - pc};
    const std::array<Vector3, 3> changes{normals[b] - normals[a], normals[c] - normals[b],
                                         normals[a] - normals[c]};
    // Each edge gives two equations, E x + F y = du and F x + G y = dv, so three edges give six
    // for three unknowns; these sums are their normal equations M (E, F, G) = (r0, r1, r2). On a
    // sphere of radius r the normals change by edge / r, so du = x / r and dv = y / r, and the
    // solution is E = G = 1 / r, F = 0.
    double sxx = 0, syy = 0, sxy = 0, r0 = 0, r1 = 0, r2 = 0;
    for (int k = 0; k < 3; ++k) {
      const double x = dot(edges[k], u), y = dot(edges[k], v);
      const double du = dot(changes[k], u), dv = dot(changes[k], v);
      sxx += x * x;
      syy += y * y;
      sxy += x * y;
      r0 += x * du;
      r1 += y * du + x * dv;
      r2 += y * dv;
    }
    // M = [[sxx, sxy, 0], [sxy, sxx + syy, sxy], [0, sxy, syy]]: symmetric, so is its adjugate.
    const double m11 = sxx + syy;
    const double c00 = m11 * syy - sxy * sxy;
    const double c01 = -(sxy * syy);
    const double c02 = sxy * sxy;
    const double c11 = sxx * syy;
    const double c12 = -(sxx * sxy);
    const double c22 = sxx * m11 - sxy * sxy;
    // Expansion along the first row of M; the third product drops out because that entry is 0.
    const double det = sxx * c00 + sxy * c01;
    // The determinant grows with the sixth power of the edge lengths, so this fixed bound depends
    // on the scale of the mesh. It guards the three divisions below.
    if (std::abs(det) < 1e-300) continue;
    const double e = (c00 * r0 + c01 * r1 + c02 * r2) / det;
    const double f = (c01 * r0 + c11 * r1 + c12 * r2) / det;
    const double g = (c02 * r0 + c12 * r1 + c22 * r2) / det;

    CurvatureTensor face;
    const double uu[3] = {u.x, u.y, u.z}, vv[3] = {v.x, v.y, v.z};
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col)
        face.entries[3 * r + col] =
            e * uu[r] * uu[col] + f * (uu[r] * vv[col] + vv[r] * uu[col]) + g * vv[r] * vv[col];

    // Where areas[w] is the sum of such thirds, the weights at a vertex add up to 1: triangles of
    // area 3 and 6 give a vertex area of 3 and weights 1/3 and 2/3. A triangle skipped above
    // leaves the sum below 1, which pulls the tensor towards zero.
    const double third_area = norm(cross(pb - pa, pc - pa)) / 2.0 / 3.0;
    for (const std::uint32_t w : tri) {
      if (!(areas[w] > 0.0)) continue;
      add_scaled(tensors[w].entries, face.entries, third_area / areas[w]);
    }
  }
  return tensors;
}

std::vector<CurvatureTensor> smooth_curvature_tensors(const std::vector<CurvatureTensor>& tensors,
                                                      const VertexLists& neighbours,
                                                      const std::vector<Vector3>& normals,
                                                      const std::vector<double>& areas,
                                                      std::uint64_t rounds) {
  const std::size_t n = tensors.size();
  check_vertex_arrays(n, normals, areas);
  TESSIVAR_CHECK(neighbours.size() == n, "curvature: one neighbour list per vertex is needed");
  for (const std::uint32_t j : neighbours.items)
    TESSIVAR_CHECK(j < n, "curvature: a neighbour list names a missing vertex");
  std::vector<CurvatureTensor> current = tensors;
  if (rounds == 0 || n == 0) return current;

  // The normals stay the same through all rounds, so the rotations are worked out once and shared
  // by every round.
  const std::vector<Matrix3> rotations = neighbour_rotations(neighbours, normals);
  std::vector<CurvatureTensor> previous(n);
  for (std::uint64_t round = 0; round < rounds; ++round) {
    // Every vertex is rewritten from the previous round, so swapping stands in for a copy.
    std::swap(previous, current);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const auto& r) {
      for (std::size_t i = r.begin(); i < r.end(); ++i)
        smoothing_step_at(i, previous, current, neighbours, rotations, areas);
    });
  }
  return current;
}

CurvatureField principal_curvatures(const std::vector<CurvatureTensor>& tensors,
                                    const std::vector<Vector3>& normals) {
  TESSIVAR_CHECK(tensors.size() == normals.size(), "curvature: one normal per tensor is needed");
  const std::size_t n = tensors.size();
  CurvatureField field{std::vector<double>(n), std::vector<double>(n), std::vector<Vector3>(n),
                       std::vector<Vector3>(n)};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const PrincipalCurvatures p = principal_curvatures_at(tensors[i], normals[i]);
      field.k1[i] = p.k1;
      field.k2[i] = p.k2;
      field.d1[i] = p.d1;
      field.d2[i] = p.d2;
    }
  });
  return field;
}

std::vector<CurvatureTensor> estimate_curvature(const TriMesh& mesh,
                                                const std::vector<Vector3>& normals,
                                                const std::vector<double>& areas,
                                                const VertexLists& neighbours,
                                                const std::vector<VertexPair>& hard_edges,
                                                std::uint64_t rounds) {
  if (hard_edges.empty() || mesh.triangles.empty())
    return smooth_curvature_tensors(curvature_tensors(mesh, normals, areas), neighbours, normals,
                                    areas, rounds);

  // The checks inside curvature_tensors will see the split mesh and its own arrays, so the
  // caller's are checked here. On this path areas is not used beyond this, and normals serve only
  // as the directions the fans are turned to at the end.
  check_vertex_arrays(mesh.vertex_count(), normals, areas);
  check_triangles(mesh);
  // Keeps every corner number below kNoIndex, so that none can be taken for "no opposite", and
  // makes the narrowing cast of corner_count exact.
  TESSIVAR_CHECK(mesh.triangle_count() < kNoIndex / 3, "curvature: too many corners");
  EdgeSet hard;
  for (const VertexPair& e : hard_edges) {
    TESSIVAR_CHECK(e[0] < mesh.vertex_count() && e[1] < mesh.vertex_count(),
                   "curvature: a hard edge names a missing vertex");
    hard.insert(e[0], e[1]);
  }

  // Corners round a vertex join across every edge that is not hard; each resulting set is one
  // fan between hard edges and becomes one vertex of the split mesh.
  const Topology topology = Topology::build(mesh);
  const auto corner_count = static_cast<std::uint32_t>(3 * mesh.triangle_count());
  std::vector<std::uint32_t> parent(corner_count);
  for (std::uint32_t c = 0; c < corner_count; ++c) parent[c] = c;
  for (std::uint32_t t = 0; t < corner_count; ++t) {
    const std::uint32_t o = topology.opposite[t];
    // Boundary edges have nothing to join, and o < t means the pair was already handled from its
    // other side.
    if (o == kNoIndex || o < t) continue;
    // The corners on the two sides may still meet the other way round the vertex. Where a chain of
    // hard edges ends inside the surface, the one hard edge does not cut the ring in two, so that
    // vertex stays whole.
    if (hard.contains(mesh.corner_vertex(t), mesh.corner_vertex(next_corner(t)))) continue;
    // The two half-edges run in opposite directions, so the start of one meets the end of the
    // other. For triangles with corners 0 to 2 and 3 to 5, t = 0 and o = 5 join 0 with 3 and 1
    // with 5.
    join_corner_sets(parent, t, next_corner(o));
    join_corner_sets(parent, next_corner(t), o);
  }

  TriMesh split;
  std::vector<std::uint32_t> source;  // input vertex of each split vertex
  std::vector<std::uint32_t> corner_vertex(corner_count);
  for (std::uint32_t c = 0; c < corner_count; ++c) {
    const std::uint32_t root = find_root(parent, c);
    if (root == c) {  // the smallest corner of its set: numbered before the others
      corner_vertex[c] = static_cast<std::uint32_t>(source.size());
      source.push_back(mesh.corner_vertex(c));
      split.positions.push_back(mesh.positions[mesh.corner_vertex(c)]);
    } else {
      corner_vertex[c] = corner_vertex[root];
    }
  }
  split.triangles.resize(mesh.triangle_count());
  // Triangles and their corners keep their order and only the vertex numbers change, so
  // orientation is preserved.
  for (std::uint32_t c = 0; c < corner_count; ++c) split.triangles[c / 3][c % 3] = corner_vertex[c];

  // The caller's normals, areas and neighbour lists mix the two sides of a hard edge, so all three
  // are made anew from the split triangles.
  const std::vector<Vector3> split_normals = vertex_normals(split);
  const std::vector<double> split_areas = vertex_areas(split);
  const Topology split_topology = Topology::build(split);
  const std::vector<CurvatureTensor> split_tensors =
      smooth_curvature_tensors(curvature_tensors(split, split_normals, split_areas),
                               split_topology.neighbours, split_normals, split_areas, rounds);

  // Each fan's tensor is turned from its own normal to the vertex normal before averaging.
  std::vector<CurvatureTensor> tensors(mesh.vertex_count());
  // Sums the areas of the fans actually used, so skipped ones do not dilute the mean: fans of area
  // 1 and 3 count 1/4 and 3/4. A vertex in no triangle has no corner, hence no fan, and keeps the
  // zero tensor.
  std::vector<double> weights(mesh.vertex_count(), 0.0);
  for (std::size_t k = 0; k < source.size(); ++k) {
    const double a = split_areas[k];
    if (a <= 0.0) continue;
    const std::uint32_t v = source[k];
    const Matrix3 rotation = is_zero(split_normals[k]) || is_zero(normals[v])
                                 ? kIdentity
                                 : shortest_arc_rotation(split_normals[k], normals[v]);
    add_scaled(tensors[v].entries, conjugate(rotation, split_tensors[k].entries), a);
    weights[v] += a;
  }
  for (std::size_t v = 0; v < tensors.size(); ++v)
    if (weights[v] > 0.0)
      for (double& e : tensors[v].entries) e /= weights[v];
  return tensors;
}

std::vector<double> curvature_anisotropy(const CurvatureField& field, double epsilon,
                                         std::size_t first, std::size_t end) {
  TESSIVAR_CHECK(first <= end && end <= field.size(), "curvature: vertex range out of bounds");
  std::vector<double> out;
  out.reserve(end - first);
  for (std::size_t v = first; v < end; ++v) {
    const double k1 = field.k1[v], k2 = field.k2[v];
    // The 0.1 is a dead zone and dividing by 0.9 stretches the rest back to [0, 1]. Leaving
    // epsilon aside, curvatures 3 and 2 give 0.2 and then about 0.11, 1 and 0 give 1, and so do 1
    // and -1.
    const double q = std::abs(k1 - k2) / (std::abs(k1) + std::abs(k2) + epsilon) - 0.1;
    // NaN needs its own test because std::max(q, 0.0) would return it unchanged.
    out.push_back(std::isnan(q) ? 0.0 : std::max(q, 0.0) / 0.9);
  }
  return out;
}

}  // namespace tessivar
