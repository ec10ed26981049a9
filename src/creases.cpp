#include "src/creases.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "src/error.h"
#include "src/mesh/edge_set.h"
#include "src/spatial/spatial_order.h"

namespace tessivar {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// The angle in degrees between two sums of unit normals; NaN when either sum is zero.
double angle_between(const Vector3& a, const Vector3& b) {
  const Vector3 u = normalized(a);
  const Vector3 v = normalized(b);
  const double cosine = dot(u, v) / std::sqrt(squared_norm(u) * squared_norm(v));
  if (std::isnan(cosine)) return cosine;
  return std::acos(std::min(1.0, std::max(-1.0, cosine))) * kDegreesPerRadian;
}

class FoldMeasure {
 public:
  FoldMeasure(const CreaseParameters& parameters, const PolyMesh& result, const TriMesh& input,
              const Bvh& bvh)
      : parameters_(parameters), result_(result), input_(input), bvh_(bvh) {}

  // The weight of the fold of a–b between faces f and g; 0 for no crease.
  double weight(std::uint32_t a, std::uint32_t b, std::uint32_t f, std::uint32_t g) const {
    const Vector3 pa = result_.positions[a];
    const Vector3 pb = result_.positions[b];
    const Edge edge{normalized(pb - pa), (pa + pb) * 0.5, distance(pa, pb)};
    Vector3 near_sums[2];
    Vector3 far_sums[2];
    const std::uint32_t faces[2] = {f, g};
    for (int side = 0; side < 2; ++side)
      if (!sample_side(edge, pa, pb, faces[side], near_sums[side], far_sums[side])) return 0.0;
    const double near_angle = angle_between(near_sums[0], near_sums[1]);
    const double far_angle = angle_between(far_sums[0], far_sums[1]);
    if (!std::isfinite(near_angle) || !std::isfinite(far_angle)) return 0.0;
    // A bend spread over the faces rather than folded at the edge.
    if (far_angle * parameters_.near_share > near_angle) return 0.0;
    return std::min(1.0, std::max(0.0, (near_angle - parameters_.start_angle) /
                                           (parameters_.full_angle - parameters_.start_angle)));
  }

 private:
  struct Edge {
    Vector3 direction;
    Vector3 middle;
    double length = 0.0;
  };

  // Sums the unit normals of the input triangles nearest to the near and far samples on one
  // face; false when a sample finds none.
  bool sample_side(const Edge& edge, const Vector3& pa, const Vector3& pb, std::uint32_t face,
                   Vector3& near_sum, Vector3& far_sum) const {
    const std::vector<std::uint32_t>& corners = result_.faces[face];
    Vector3 centre;
    for (const std::uint32_t v : corners) centre += result_.positions[v];
    centre *= 1.0 / static_cast<double>(corners.size());
    const Vector3 to_centre = centre - edge.middle;
    const Vector3 offset = to_centre - dot(to_centre, edge.direction) * edge.direction;
    // std::max keeps |offset| when the length is NaN.
    const double radius = std::max(norm(offset), edge.length);
    Vector3 normal;
    for (std::size_t j = 0; j < corners.size(); ++j)
      normal += cross(result_.positions[corners[j]] - centre,
                      result_.positions[corners[(j + 1) % corners.size()]] - centre);
    // Only input triangles facing the way the face does, so a thin part's far side is unseen.
    const auto facing = [&](std::uint32_t t) { return dot(input_.area_vector(t), normal) > 0.0; };
    const double count = static_cast<double>(parameters_.samples);
    for (std::uint64_t i = 0; i < parameters_.samples; ++i) {
      const double h = static_cast<double>(i + 1) / (count + 1);
      const Vector3 s = (1 - h) * pa + h * pb;
      const ClosestPoint near =
          bvh_.closest_point_where(s + parameters_.near_factor * offset, radius, facing);
      const ClosestPoint far = bvh_.closest_point_where(s + offset, radius, facing);
      if (!near.found || !far.found) return false;
      near_sum += normalized(input_.area_vector(near.triangle));
      far_sum += normalized(input_.area_vector(far.triangle));
    }
    return true;
  }

  const CreaseParameters& parameters_;
  const PolyMesh& result_;
  const TriMesh& input_;
  const Bvh& bvh_;
};

}  // namespace

std::vector<Crease> find_creases(const CreaseParameters& parameters, const PolyMesh& result,
                                 const TriMesh& input, const Bvh& input_bvh,
                                 std::span<const VertexPair> hard_edges) {
  TESSIVAR_CHECK(input_bvh.triangles.size() == input.triangle_count(),
                 "the spatial index is not over the input's triangles");
  const std::size_t vertex_count = result.vertex_count();
  EdgeSet hard;
  for (const auto& [a, b] : hard_edges)
    if (a < vertex_count && b < vertex_count) hard.insert(a, b);

  // Every face side as (key, face): sorted, the faces of each key stay in face order.
  std::vector<std::pair<EdgeKey, std::uint32_t>> sides;
  for (std::uint32_t f = 0; f < result.face_count(); ++f) {
    const std::vector<std::uint32_t>& corners = result.faces[f];
    for (std::size_t i = 0; i < corners.size(); ++i) {
      const std::uint32_t a = corners[i];
      const std::uint32_t b = corners[(i + 1) % corners.size()];
      TESSIVAR_CHECK(a < vertex_count && b < vertex_count, "a face names a missing vertex");
      sides.push_back({edge_key(a, b), f});
    }
  }
  // Pairs are distinct (a face has each side once), so any sort gives this order.
  tbb::parallel_sort(sides.begin(), sides.end());

  // The edges in key order, each hard or with the two faces whose fold is measured; the folds
  // only read the meshes and the index, so they are measured on the pool.
  struct Candidate {
    std::uint32_t a, b, f, g;
    bool hard;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < sides.size();) {
    const EdgeKey key = sides[i].first;
    std::size_t end = i + 1;
    while (end < sides.size() && sides[end].first == key) ++end;
    const auto [a, b] = key;
    if (a < b) {
      if (hard.contains(a, b)) {
        candidates.push_back({a, b, kNoIndex, kNoIndex, true});
      } else if (end - i == 2) {
        candidates.push_back({a, b, sides[i].second, sides[i + 1].second, false});
      }
    }
    i = end;
  }
  const FoldMeasure fold(parameters, result, input, input_bvh);
  std::vector<double> weights(candidates.size(), 1.0);
  // Measured in a spatial order of the edges' middles: neighbouring folds sample the same
  // parts of the index.
  std::vector<Vector3> middles(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i)
    middles[i] = (result.positions[candidates[i].a] + result.positions[candidates[i].b]) * 0.5;
  const std::vector<std::uint32_t> order = spatial_order(middles);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size(), 64),
                    [&](const auto& range) {
                      for (std::size_t k = range.begin(); k != range.end(); ++k) {
                        const std::uint32_t i = order[k];
                        const Candidate& c = candidates[i];
                        if (!c.hard) weights[i] = fold.weight(c.a, c.b, c.f, c.g);
                      }
                    });
  std::vector<Crease> creases;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (weights[i] > 0.0) creases.push_back({candidates[i].a, candidates[i].b, weights[i]});
  return creases;
}

}  // namespace tessivar
