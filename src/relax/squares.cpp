/*
 * Pulls quad vertices toward rectangles fitted to their faces. Each round derives face normals,
 * smooths them over neighbouring faces, gathers the rectangle corners per vertex and turns them
 * into proposed positions. Proposals are computed in parallel from unchanged positions, then tried
 * one after another in index order. A trial that turns a face over or makes a corner too sharp is
 * taken back, so later vertices are judged against the moves already accepted.
 */
#include "src/relax/squares.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/error.h"
#include "src/relax/onto_surface.h"

namespace tessivar {

std::vector<Vector3> unit_face_normals(const PolyMesh& mesh) {
  std::vector<Vector3> out;
  out.reserve(mesh.face_count());
  const auto& p = mesh.positions;
  for (const auto& face : mesh.faces) {
    const std::size_t k = face.size();
    Vector3 sum;
    for (std::size_t i = 0; i < k; ++i) {
      const Vector3 c = p[face[i]];
      sum += cross(p[face[(i + 1) % k]] - c, p[face[(i + k - 1) % k]] - c);
    }
    // An empty face yields a zero entry too, which keeps the result aligned with the face indices.
    out.push_back(normalized(sum));
  }
  return out;
}

std::vector<Vector3> smoothed_face_normals(const PolyMesh& mesh,
                                           std::span<const Vector3> normal_sums) {
  std::vector<Vector3> out;
  out.reserve(mesh.face_count());
  for (const auto& face : mesh.faces) {
    Vector3 sum;
    for (const std::uint32_t v : face) sum += normal_sums[v];
    out.push_back(normalized(sum));
  }
  return out;
}

bool keeps_sine_floor(double before, double after, double sine_floor) {
  double floor = sine_floor;
  // A corner already below the floor may stay as it is but not get worse. With a floor of 0.3, a
  // sine of 0.5 may drop to 0.3 but not to 0.29, while one of 0.1 must not drop below 0.1.
  if (std::isnan(floor) || before < floor) floor = before;
  if (std::isnan(floor)) floor = sine_floor;
  return !(after < floor);
}

namespace {

constexpr std::size_t kExaminedFaces = 64;  // the orientation record is one 64-bit mask

struct FaceState {
  std::uint64_t facing = 0;  // bit j: the j-th face agrees with its smoothed normal
  double sharpest = std::numeric_limits<double>::infinity();
};

// Holds the state of one relaxation. The mesh, index, target and parameters are borrowed and must
// outlive the object; the remaining buffers are set up by run() and reused from round to round.
class SquareRelaxation {
 public:
  SquareRelaxation(PolyMesh& mesh, const Bvh& index, const HardEdgeTarget* target,
                   const SquareRelaxParameters& parameters)
      : mesh_(mesh), index_(index), target_(target), parameters_(parameters) {}

  void run() {
    roles_ = classify_relax_vertices(mesh_, target_);
    // Taken after classification, which may snap vertices, so drift is measured from the snapped
    // positions.
    start_ = mesh_.positions;
    const std::size_t n = mesh_.vertex_count();
    std::vector<std::uint32_t> all(n);
    for (std::uint32_t v = 0; v < n; ++v) all[v] = v;
    // Because the list is the identity, the lengths can be looked up by vertex index.
    lengths_ = mean_neighbour_distance(start_, roles_, all);
    vertex_faces_ = faces_of_vertices(mesh_);
    sums_.resize(n);
    counts_.resize(n);
    normal_sums_.resize(n);
    proposals_.resize(n);
    for (std::uint64_t round = 0; round < parameters_.round_count; ++round) run_round();
  }

 private:
  void run_round() {
    const std::size_t n = mesh_.vertex_count();
    const std::vector<Vector3> face_normals = unit_face_normals(mesh_);
    std::fill(normal_sums_.begin(), normal_sums_.end(), Vector3{});
    for (std::size_t v = 0; v < n; ++v) {
      for (const std::uint32_t f : vertex_faces_[v]) normal_sums_[v] += face_normals[f];
    }
    // These reference normals stay fixed while moves are applied, so every trial in the round is
    // judged against the same directions.
    smoothed_ = smoothed_face_normals(mesh_, normal_sums_);
    gather_rectangle_targets(face_normals);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 256), [&](const auto& r) {
      for (std::size_t v = r.begin(); v < r.end(); ++v) {
        proposals_[v] = propose_square_move(static_cast<std::uint32_t>(v));
      }
    });
    // Serial on purpose: each trial reads the current positions of the surrounding faces, so the
    // fixed order makes the result repeatable.
    for (std::uint32_t v = 0; v < n; ++v) {
      if (proposals_[v]) apply(v, *proposals_[v]);
    }
  }

  void gather_rectangle_targets(const std::vector<Vector3>& face_normals) {
    std::fill(sums_.begin(), sums_.end(), Vector3{});
    std::fill(counts_.begin(), counts_.end(), 0.0);
    const auto& p = mesh_.positions;
    for (std::size_t f = 0; f < mesh_.face_count(); ++f) {
      const auto& face = mesh_.faces[f];
      // Quads facing against their smoothed normal are left out, since their rectangle would carry
      // the fold on into the targets.
      if (face.size() != 4 || dot(face_normals[f], smoothed_[f]) < 0.0) continue;
      const Vector3 p0 = p[face[0]], p1 = p[face[1]], p2 = p[face[2]], p3 = p[face[3]];
      // Each axis adds two opposite sides, running the same way, so a skewed quad gets its mean
      // direction.
      const Vector3 u_hat = normalized((p1 - p0) + (p2 - p3));
      const Vector3 v_hat = normalized((p3 - p0) + (p2 - p1));
      const Vector3 d1 = normalized(u_hat + v_hat);
      const Vector3 d2 = normalized(u_hat - v_hat);
      // Parallel axes make one of the diagonals vanish, and then no rectangle can be fitted.
      if (u_hat == Vector3{} || v_hat == Vector3{} || d1 == Vector3{} || d2 == Vector3{}) {
        continue;
      }
      // Perpendicular axes turned from û and v̂ by the same angle.
      const Vector3 u = (d1 + d2) * 0.7071067811865476;
      // The diagonals of two unit vectors are perpendicular, so u and v are as well. For û = (1,
      // 0) and v̂ = (0.6, 0.8), about 53° apart, this gives u ≈ (0.949, −0.316) and v ≈ (0.316,
      // 0.949), each turned by about 18°.
      const Vector3 v = (d1 - d2) * 0.7071067811865476;
      const Vector3 c = (p0 + p1 + p2 + p3) * 0.25;
      // Half the mean of two opposite sides: lengths 2 and 4 give 1.5, hence a rectangle side of
      // 3. The aspect ratio is therefore kept, not forced to 1.
      const double hu = (norm(p1 - p0) + norm(p2 - p3)) * 0.25;
      const double hv = (norm(p3 - p0) + norm(p2 - p1)) * 0.25;
      const Vector3 corners[4] = {c - u * hu - v * hv, c + u * hu - v * hv, c + u * hu + v * hv,
                                  c - u * hu + v * hv};
      for (int j = 0; j < 4; ++j) {
        sums_[face[j]] += corners[j];
        counts_[face[j]] += 1.0;
      }
    }
  }

  std::optional<Vector3> propose_square_move(std::uint32_t v) const {
    const SmoothingRole role = roles_.roles[v];
    // A zero count means that no quad offered a target, for example when all faces around the
    // vertex are triangles.
    if (role == SmoothingRole::Held || counts_[v] == 0.0) return std::nullopt;
    const auto& positions = mesh_.positions;
    const Vector3 p = positions[v];
    Vector3 t = sums_[v] * (1.0 / counts_[v]);
    Vector3 mean;
    std::size_t used = 0;
    for (const std::uint32_t u : roles_.neighbours[v]) {
      // A crease vertex listens only to neighbours that are not free, so the smoothing part
      // follows the crease.
      if (role == SmoothingRole::OnHardEdge && roles_.roles[u] == SmoothingRole::Free) continue;
      mean += positions[u];
      ++used;
    }
    if (used > 0) {
      mean *= 1.0 / static_cast<double>(used);
      t = t * (1.0 - parameters_.neighbour_weight) + mean * parameters_.neighbour_weight;
    }
    const Vector3 n = normalized(normal_sums_[v]);
    const Vector3 way = t - p;
    // Removing the normal part keeps the step in the tangent plane. A way of (1, 0, 1) with n = +z
    // and a fraction of 0.6 moves the vertex by (0.6, 0, 0).
    Vector3 q = p + (way - n * dot(way, n)) * parameters_.step_fraction;
    const double reach = parameters_.drift_limit * lengths_[v];
    const Vector3& s = start_[v];
    const double drift = distance(q, s);
    // Pulls q back along the line from the start: with a reach of 1 and a drift of 4, a quarter of
    // the offset remains.
    if (drift > reach) q = s + (q - s) * (reach / drift);
    if (role == SmoothingRole::OnHardEdge) {
      if (target_ != nullptr) {
        if (const ClosestPoint c = target_->creases.closest_point(q); c.found) return c.point;
      }
      return q;
    }
    // The last lookup below uses its point without testing found, so an index without triangles
    // has to leave here.
    if (index_.triangles.empty()) return q;
    // Triangles facing the same way as n are preferred, which keeps a vertex of a thin part from
    // landing on the opposite side. If none qualifies, as with a zero n, the nearest triangle of
    // either orientation is taken.
    const ClosestPoint facing =
        index_.closest_point_where(q, 2.0 * lengths_[v], [&](std::uint32_t i) {
          const TriangleCorners& c = index_.triangles[i];
          return dot(cross(c[1] - c[0], c[2] - c[0]) * 0.5, n) > 0.0;
        });
    if (facing.found) return facing.point;
    return index_.closest_point(q).point;
  }

  FaceState face_state(std::uint32_t v) const {
    FaceState state;
    const auto& faces = vertex_faces_[v];
    // The cap keeps the shift below within the 64 bits of the mask.
    const std::size_t count = std::min(kExaminedFaces, faces.size());
    for (std::size_t j = 0; j < count; ++j) {
      const std::uint32_t g = faces[j];
      if (dot(face_area_vector(mesh_, g), smoothed_[g]) > 0.0) state.facing |= 1ull << j;
      const double s = min_corner_sine(mesh_, g, smoothed_[g]);
      if (!std::isnan(s)) state.sharpest = std::min(state.sharpest, s);
    }
    return state;
  }

  void apply(std::uint32_t v, const Vector3& proposal) {
    const FaceState before = face_state(v);
    const Vector3 old = mesh_.positions[v];
    // The proposal is written into the mesh first because face_state reads positions from there.
    mesh_.positions[v] = proposal;
    const FaceState after = face_state(v);
    // Only faces that agreed before and no longer do count. With 0b011 before and 0b110 after, bit
    // 0 is lost and the move is undone; a face that was already turned does not block it.
    const bool turned = (before.facing & ~after.facing) != 0;
    if (turned || !keeps_sine_floor(before.sharpest, after.sharpest, parameters_.sine_floor)) {
      mesh_.positions[v] = old;
    }
  }

  PolyMesh& mesh_;
  const Bvh& index_;
  const HardEdgeTarget* target_;
  const SquareRelaxParameters& parameters_;
  SmoothingRoles roles_;
  std::vector<Vector3> start_;
  std::vector<double> lengths_;
  std::vector<std::vector<std::uint32_t>> vertex_faces_;
  std::vector<Vector3> normal_sums_;
  std::vector<Vector3> smoothed_;
  std::vector<Vector3> sums_;
  // How many rectangle corners were added to sums_ for the vertex; the divisor of its target.
  std::vector<double> counts_;
  // Empty where the vertex makes no move this round.
  std::vector<std::optional<Vector3>> proposals_;
};

}  // namespace

void relax_toward_squares(PolyMesh& mesh, const Bvh& index, const HardEdgeTarget* target,
                          const SquareRelaxParameters& parameters) {
  SquareRelaxation(mesh, index, target, parameters).run();
}

}  // namespace tessivar
