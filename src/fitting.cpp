/*
 * Pulls a quad mesh onto a surface by repeated projection. ParameterFitter::fit expresses sample
 * points as weights on the mesh's vertices, finds a nearby surface point for each, and spreads the
 * resulting distances back to the vertices through the same weights. The samples are built once,
 * whereas normals, probes and closest points are recomputed from the moved positions in each
 * iteration. The starting positions are the reference for the step limits, the volume_fit blend
 * and the undoing of folds, which are applied in that order.
 */
#include "src/fitting.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "src/relax/polygon_normals.h"

namespace tessivar {

Result<FitterKind> parse_fitter_name(std::string_view text) {
  if (text == "least-squares") return FitterKind::LeastSquares;
  if (text == "limit-surface") return FitterKind::LimitSurface;
  return std::unexpected(Error::invalid_parameters(
      fmt::format("unknown fitter '{}' (known: least-squares, limit-surface)", text)));
}

std::vector<double> step_limits(std::span<const Vector3> start, const SmoothingRoles& roles,
                                double step_limit) {
  std::vector<double> out(start.size(), 0.0);
  for (std::size_t v = 0; v < start.size(); ++v) {
    double shortest = std::numeric_limits<double>::infinity();
    for (const std::uint32_t u : roles.neighbours[v]) {
      const double d = distance(start[v], start[u]);
      if (!std::isnan(d)) shortest = std::min(shortest, d);
    }
    // With no usable neighbour the minimum is still infinite and the limit stays 0, which pins the
    // vertex. Neighbours at 2.0 and 3.0 with a step_limit of 0.25 allow 0.5.
    if (std::isfinite(shortest)) out[v] = shortest * step_limit;
  }
  return out;
}

std::vector<FitSample> bilinear_samples(const PolyMesh& mesh, std::span<const double> parameters) {
  std::vector<FitSample> out;
  for (std::uint32_t f = 0; f < mesh.face_count(); ++f) {
    const auto& q = mesh.faces[f];
    if (q.size() != 4) continue;
    for (const double e : parameters) {
      for (const double d : parameters) {
        // e runs from corner 0 to corner 1 and d from corner 0 to corner 3; the weights add up to
        // 1. For d = 0.125 and e = 0.375 they are 0.546875, 0.328125, 0.046875 and 0.078125.
        out.push_back({f,
                       {{q[0], (1.0 - d) * (1.0 - e)},
                        {q[1], (1.0 - d) * e},
                        {q[2], d * e},
                        {q[3], d * (1.0 - e)}}});
      }
    }
  }
  return out;
}

std::vector<Stencil> face_centre_stencils(const Faces& faces) {
  std::vector<Stencil> out;
  out.reserve(faces.size());
  for (const auto& face : faces) {
    Stencil s;
    // The weights total 1 only for four corners, so the result is a centre only when the faces
    // passed in are quads.
    for (const std::uint32_t c : face) s.push_back({c, 0.25});
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<FitSample> limit_samples(std::span<const std::uint32_t> first_parents,
                                     std::span<const std::uint32_t> second_parents,
                                     std::span<const Stencil> centres, const PolyMesh& mesh) {
  std::vector<FitSample> out;
  for (std::size_t j = 0; j < centres.size(); ++j) {
    // Two hops lead from a twice-subdivided face to its face in the mesh: second_parents gives the
    // face after the first step, first_parents the original one. centres must therefore be in the
    // order of the second step's faces.
    const std::uint32_t coarse = first_parents[second_parents[j]];
    if (mesh.faces[coarse].size() == 4) out.push_back({coarse, centres[j]});
  }
  return out;
}

std::vector<QuadProbe> quad_probes(const PolyMesh& mesh) {
  std::vector<QuadProbe> out(mesh.face_count());
  const auto& p = mesh.positions;
  for (std::size_t f = 0; f < mesh.face_count(); ++f) {
    const auto& q = mesh.faces[f];
    // Skipped faces keep their default entry, so that probes stay indexed by face number.
    if (q.size() != 4) continue;
    const Vector3 d0 = p[q[2]] - p[q[0]];
    const Vector3 d1 = p[q[3]] - p[q[1]];
    // The cross product is left unnormalised because only the sign of a dot product with it is
    // used. A unit square gives a direction of length 2 and a radius of √2.
    out[f] = {cross(d0, d1), std::max(norm(d0), norm(d1))};
  }
  return out;
}

namespace {

std::vector<FitSample> limit_surface_samples(const PolyMesh& mesh) {
  const std::size_t v = mesh.vertex_count();
  const SubdivisionStep s1 = subdivide_once(mesh.faces, v);
  const SubdivisionStep s2 = subdivide_once(s1.new_faces, s1.stencils.size());
  const std::vector<Stencil> limits = limit_stencils(s2.new_faces, s2.stencils.size());
  // Stencils are chained from the finest level back: limit points over the second step's vertices,
  // then over the first step's, then over the mesh's. The last argument of each call is the vertex
  // count of the level being mapped onto.
  const std::vector<Stencil> over_s1 = compose_stencils(limits, s2.stencils, s1.stencils.size());
  const std::vector<Stencil> over_mesh = compose_stencils(over_s1, s1.stencils, v);
  const std::vector<Stencil> centres =
      compose_stencils(face_centre_stencils(s2.new_faces), over_mesh, v);
  return limit_samples(s1.parent_faces, s2.parent_faces, centres, mesh);
}

// Flags the corners of every face that a move folded (a corner convex at the start is no
// longer) or turned by more than the fold angle.
bool flag_folded_faces(const PolyMesh& mesh, std::span<const Vector3> start, double cos_fold,
                       std::vector<std::uint8_t>& flags) {
  std::fill(flags.begin(), flags.end(), 0);
  bool any = false;
  for (const auto& face : mesh.faces) {
    const Vector3 a0 = polygon_area_vector(start, face);
    const Vector3 a1 = polygon_area_vector(mesh.positions, face);
    // Compares the cosine of the turn with cos_fold without dividing, so a face whose area vector
    // is zero causes no division by zero and is not flagged here. At the default angle cos_fold is
    // about 0.94, so a turn of 30 degrees (0.87) counts as folded.
    bool folded = norm(a0) * norm(a1) * cos_fold > dot(a0, a1);
    for (std::size_t i = 0; i < face.size() && !folded; ++i) {
      folded =
          corner_is_convex(start, face, i, a0) && !corner_is_convex(mesh.positions, face, i, a1);
    }
    if (!folded) continue;
    for (const std::uint32_t v : face) flags[v] = 1;
    any = true;
  }
  return any;
}

// From the sample's point to the closest point of the surface among the triangles that face
// the sample's quad, within the quad's reach; none when there is no such point.
std::optional<Vector3> way_to_surface(const FitSample& sample, const PolyMesh& mesh,
                                      std::span<const QuadProbe> probes, const Bvh& index) {
  const Vector3 s = apply_stencil(sample.stencil, mesh.positions);
  const QuadProbe& probe = probes[sample.face];
  const ClosestPoint c = index.closest_point_where(s, probe.search_radius, [&](std::uint32_t t) {
    const TriangleCorners& k = index.triangles[t];
    // The factor 0.5 does not affect the sign. The strict comparison also rejects every triangle
    // for a zero probe direction.
    return dot(cross(k[1] - k[0], k[2] - k[0]) * 0.5, probe.direction) > 0.0;
  });
  if (!c.found) return std::nullopt;
  return c.point - s;
}

class ParameterFitter final : public Fitter {
 public:
  explicit ParameterFitter(const FitParameters& parameters) : parameters_(parameters) {}

  FitterKind kind() const override { return parameters_.kind; }

  void fit(PolyMesh& mesh, const TriMesh& surface, const Bvh& index, const HardEdgeTarget* target,
           double volume_fit) const override {
    (void)surface;  // the index stands for it
    // Written as a negation so that a NaN volume_fit also leaves the mesh alone.
    if (!(volume_fit > 0.0) || mesh.faces.empty()) return;
    const SmoothingRoles roles = classify_relax_vertices(mesh, target);
    const std::vector<Vector3> start = mesh.positions;
    const std::vector<double> limits = step_limits(start, roles, parameters_.step_limit);
    const std::vector<FitSample> samples = make_samples(mesh);
    const std::size_t n = mesh.vertex_count();
    std::vector<double> offsets(n);
    std::vector<double> weights(n);
    // Per sample, the way to the surface, or none when no triangle faces the probe.
    std::vector<std::optional<Vector3>> towards(samples.size());
    for (std::uint64_t iteration = 0; iteration < parameters_.iterations; ++iteration) {
      const std::vector<Vector3> normals = poly_vertex_normals(mesh);
      std::fill(offsets.begin(), offsets.end(), 0.0);
      std::fill(weights.begin(), weights.end(), 0.0);
      const std::vector<QuadProbe> probes = quad_probes(mesh);
      // The queries are independent and run on the pool; the sums stay in sample order.
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, samples.size(), 256),
                        [&](const auto& r) {
                          // Each index writes only its own entry of towards, and the mesh is not
                          // modified until all queries have finished.
                          for (std::size_t i = r.begin(); i < r.end(); ++i)
                            towards[i] = way_to_surface(samples[i], mesh, probes, index);
                        });
      for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!towards[i]) continue;
        for (const auto& [v, w] : samples[i].stencil) {
          // Only the part of the way along the vertex normal counts, so sideways pull is ignored.
          // Samples with weights 0.25 and 0.75 and distances 0.4 and 0 move the vertex by 0.1.
          offsets[v] += w * dot(normals[v], *towards[i]);
          weights[v] += w;
        }
      }
      for (std::size_t v = 0; v < n; ++v) {
        // The weight test avoids a division by zero for a vertex that no successful sample
        // touches.
        if (roles.roles[v] != SmoothingRole::Free || !(weights[v] > 0.0)) continue;
        Vector3 candidate = mesh.positions[v] + normals[v] * (offsets[v] / weights[v]);
        const double moved = distance(start[v], candidate);
        // The limit bounds the total distance from the start, not the step of one iteration. With
        // a limit of 0.5 and a distance of 2, the vertex is pulled back to a quarter of the way.
        if (moved > limits[v]) candidate = start[v] + (candidate - start[v]) * (limits[v] / moved);
        mesh.positions[v] = candidate;
      }
    }
    // Blending comes before the fold test, so that the test judges the positions that will be
    // kept.
    if (volume_fit < 1.0) {
      for (std::size_t v = 0; v < n; ++v) {
        mesh.positions[v] = start[v] + (mesh.positions[v] - start[v]) * volume_fit;
      }
    }
    const double cos_fold = std::cos(parameters_.fold_angle);
    std::vector<std::uint8_t> flags(n);
    // Putting a face's corners back also changes the faces around it and may fold them in turn,
    // hence the repeated passes, up to eight.
    for (int pass = 0; pass < 8; ++pass) {
      if (!flag_folded_faces(mesh, start, cos_fold, flags)) break;
      for (std::size_t v = 0; v < n; ++v) {
        if (flags[v] != 0) mesh.positions[v] = start[v];
      }
    }
  }

 private:
  std::vector<FitSample> make_samples(const PolyMesh& mesh) const {
    if (parameters_.kind == FitterKind::LimitSurface) return limit_surface_samples(mesh);
    std::vector<double> t;
    const std::uint64_t per_side = parameters_.samples_per_side;
    for (std::uint64_t i = 0; i < per_side; ++i) {
      // Midpoints of equal intervals: four per side give 0.125, 0.375, 0.625 and 0.875, so 16
      // samples per quad.
      t.push_back((static_cast<double>(i) + 0.5) / static_cast<double>(per_side));
    }
    return bilinear_samples(mesh, t);
  }

  FitParameters parameters_;
};

}  // namespace

std::unique_ptr<Fitter> make_fitter(const FitParameters& parameters) {
  return std::make_unique<ParameterFitter>(parameters);
}

}  // namespace tessivar
