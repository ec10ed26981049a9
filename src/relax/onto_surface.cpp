/*
 * Moves vertices around the given faces to open up narrow or folded corners while keeping them
 * near a target surface. SurfaceRelaxation::run grows the faces into a region, fixes one target
 * normal per face and then makes 160 passes with shrinking steps. In each visit a vertex tries
 * eight nearby points and keeps the one with the lowest energy, which measures corner sines
 * against those normals. Accepted moves go straight into the mesh, so later visits see them, while
 * roles, step lengths and target normals stay as they were before the first pass.
 */
#include "src/relax/onto_surface.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "src/error.h"

namespace tessivar {

// Sums signed triangles fanned from the first corner, so parts that overlap outside a concave flat
// face cancel. The length is the area; a face with one or two corners gives the zero vector.
Vector3 face_area_vector(const PolyMesh& mesh, std::uint32_t f) {
  TESSIVAR_CHECK(f < mesh.face_count(), "a face number is out of range");
  const auto& face = mesh.faces[f];
  TESSIVAR_CHECK(!face.empty(), "a face has no corners");
  const auto& p = mesh.positions;
  const Vector3 p0 = p[face[0]];
  Vector3 sum;
  for (std::size_t i = 1; i + 1 < face.size(); ++i) {
    sum += cross(p[face[i]] - p0, p[face[i + 1]] - p0);
  }
  return sum * 0.5;
}

double min_corner_sine(const PolyMesh& mesh, std::uint32_t f, const Vector3& n) {
  TESSIVAR_CHECK(f < mesh.face_count(), "a face number is out of range");
  const auto& face = mesh.faces[f];
  const auto& p = mesh.positions;
  const std::size_t k = face.size();
  double smallest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < k; ++i) {
    const Vector3 pi = p[face[i]];
    const Vector3 a = p[face[(i + 1) % k]] - pi;
    const Vector3 b = p[face[(i + k - 1) % k]] - pi;
    const double lengths = norm(a) * norm(b);
    // Positive for a convex corner wound around n, 0 for a straight one and negative for a folded
    // one; a square's corners give 1. A zero-length edge counts as the worst value, -1. n should
    // be a unit vector, or the results are scaled by its length.
    const double s = lengths > 0.0 ? dot(n, cross(a, b)) / lengths : -1.0;
    if (!std::isnan(s)) smallest = std::min(smallest, s);
  }
  // Still infinity if the face has no corners or only NaN sines, which energy then counts as no
  // shortfall.
  return smallest;
}

std::vector<double> mean_neighbour_distance(std::span<const Vector3> positions,
                                            const SmoothingRoles& roles,
                                            std::span<const std::uint32_t> vertices) {
  std::vector<double> out;
  out.reserve(vertices.size());
  for (const std::uint32_t v : vertices) {
    const auto& around = roles.neighbours[v];
    double sum = 0.0;
    for (const std::uint32_t u : around) sum += distance(positions[v], positions[u]);
    // Entries follow the order of vertices, not vertex numbers. A vertex without neighbours gets
    // 0, so its later steps have no length.
    out.push_back(around.empty() ? 0.0 : sum / static_cast<double>(around.size()));
  }
  return out;
}

std::vector<std::vector<std::uint32_t>> faces_of_vertices(const PolyMesh& mesh) {
  std::vector<std::vector<std::uint32_t>> out(mesh.vertex_count());
  for (std::uint32_t f = 0; f < mesh.face_count(); ++f) {
    for (const std::uint32_t v : mesh.faces[f]) {
      // Checked before the write, since v is used directly as an index into out.
      TESSIVAR_CHECK(v < out.size(), "a face names a missing vertex");
      out[v].push_back(f);
    }
  }
  return out;
}

namespace {

// The vertices given plus every vertex of every face around one of them, ascending.
std::vector<std::uint32_t> grow(const PolyMesh& mesh,
                                const std::vector<std::vector<std::uint32_t>>& vertex_faces,
                                const std::vector<std::uint32_t>& vertices) {
  // Starts from the given vertices, so one without faces is kept too.
  std::vector<std::uint32_t> out = vertices;
  for (const std::uint32_t v : vertices) {
    for (const std::uint32_t f : vertex_faces[v]) {
      out.insert(out.end(), mesh.faces[f].begin(), mesh.faces[f].end());
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Built for a single run: the tables are filled by run, and the mesh, index and target are only
// referenced and must outlive it.
class SurfaceRelaxation {
 public:
  SurfaceRelaxation(PolyMesh& mesh, const Bvh& index, const HardEdgeTarget* target)
      : mesh_(mesh), index_(index), target_(target) {}

  void run(std::span<const std::uint32_t> faces) {
    if (faces.empty()) return;
    // Classification is given a copy, so nothing it does to its argument reaches the mesh being
    // relaxed.
    PolyMesh copy = mesh_;
    roles_ = classify_relax_vertices(copy, target_);
    vertex_faces_ = faces_of_vertices(mesh_);
    std::vector<std::uint32_t> seed;
    for (const std::uint32_t f : faces) {
      TESSIVAR_CHECK(f < mesh_.face_count(), "a face number is out of range");
      seed.insert(seed.end(), mesh_.faces[f].begin(), mesh_.faces[f].end());
    }
    std::sort(seed.begin(), seed.end());
    seed.erase(std::unique(seed.begin(), seed.end()), seed.end());
    const std::vector<std::uint32_t> region =
        grow(mesh_, vertex_faces_, grow(mesh_, vertex_faces_, seed));
    // All faces around the region are needed, because energy reads the target normal of each face
    // around a visited vertex. Faces outside keep a zero normal that no visit reads.
    std::vector<std::uint32_t> region_faces;
    for (const std::uint32_t v : region) {
      region_faces.insert(region_faces.end(), vertex_faces_[v].begin(), vertex_faces_[v].end());
    }
    std::sort(region_faces.begin(), region_faces.end());
    region_faces.erase(std::unique(region_faces.begin(), region_faces.end()), region_faces.end());

    target_normals_.assign(mesh_.face_count(), Vector3{});
    for (const std::uint32_t f : region_faces) target_normals_[f] = target_normal(f);

    crease_neighbours_.assign(mesh_.vertex_count(), {});
    if (target_ != nullptr) {
      for (const auto& [a, b] : edges_on_surface(*target_, mesh_)) {
        crease_neighbours_[a].push_back(b);
        crease_neighbours_[b].push_back(a);
      }
    }
    const std::vector<double> lengths = mean_neighbour_distance(mesh_.positions, roles_, region);

    for (int pass = 0; pass < 160; ++pass) {
      // Starts at 0.15 of the mean neighbour distance and shrinks by 3% a pass: about half is left
      // after 23 passes and under 1% of the start in the last.
      const double step = 0.15 * std::pow(0.97, pass);
      for (std::size_t i = 0; i < region.size(); ++i) {
        visit(region[i], step * lengths[i], lengths[i]);
      }
    }
  }

 private:
  bool accepts_facing(std::uint32_t t, const Vector3& along) const {
    const TriangleCorners& c = index_.triangles[t];
    // Only triangles facing the same way as along qualify, which keeps a point on a thin part from
    // jumping to the opposite side. Edge-on and zero-area triangles fail, and a zero along rejects
    // all.
    return dot(cross(c[1] - c[0], c[2] - c[0]) * 0.5, along) > 0.0;
  }

  Vector3 target_normal(std::uint32_t f) const {
    const auto& face = mesh_.faces[f];
    Vector3 s;
    for (const std::uint32_t v : face) {
      // A face is added once for each corner it shares with f, so f itself and its edge neighbours
      // weigh more than faces touching at one corner.
      for (const std::uint32_t g : vertex_faces_[v]) s += face_area_vector(mesh_, g);
    }
    Vector3 c;
    for (const std::uint32_t v : face) c += mesh_.positions[v];
    c *= 1.0 / static_cast<double>(face.size());
    double r = 0.0;
    for (const std::uint32_t v : face) {
      const double d = distance(mesh_.positions[v], c);
      if (!std::isnan(d)) r = std::max(r, d);
    }
    if (!index_.triangles.empty()) {
      // Searches no farther than twice the face's outer radius for a surface triangle facing like
      // the surroundings. Without a hit, the averaged mesh normal is used instead.
      const ClosestPoint hit = index_.closest_point_where(
          c, 2.0 * r, [&](std::uint32_t t) { return accepts_facing(t, s); });
      if (hit.found) {
        const TriangleCorners& t = index_.triangles[hit.triangle];
        return normalized(cross(t[1] - t[0], t[2] - t[0]) * 0.5);
      }
    }
    return normalized(s);
  }

  double energy(std::uint32_t v) const {
    double sum = 0.0;
    for (const std::uint32_t g : vertex_faces_[v]) {
      const double s = min_corner_sine(mesh_, g, target_normals_[g]);
      // Corners with a sine of 0.35 or more cost nothing; folded faces cost eight times as much. A
      // smallest sine of 0.25 adds 0.01, while -0.15 adds 0.5 squared times 8, which is 2.
      const double short_by = std::max(0.35 - s, 0.0);
      sum += short_by * short_by * (s < 0.0 ? 8.0 : 1.0);
    }
    return sum;
  }

  // Reads the current positions, so the trial position of v must already be written to the mesh.
  bool keeps_crease_edges(std::uint32_t v) const {
    if (target_ == nullptr) return true;
    for (const std::uint32_t u : crease_neighbours_[v]) {
      if (!edge_lies_on_surface(target_->creases, mesh_.positions, v, u)) return false;
    }
    return true;
  }

  void visit(std::uint32_t v, double h, double length) {
    const SmoothingRole role = roles_.roles[v];
    if (role == SmoothingRole::Held || vertex_faces_[v].empty()) return;
    double best_energy = energy(v);
    // Nothing can be gained, and phi_ stays as it is, so only vertices that are tried advance the
    // angle.
    if (best_energy == 0.0) return;
    Vector3 sum;
    for (const std::uint32_t g : vertex_faces_[v]) sum += target_normals_[g];
    const Vector3 n = normalized(sum);
    if (n == Vector3{}) return;
    // Branch-free orthonormal basis round n.
    const double sigma = std::copysign(1.0, n.z);
    const double a = -1.0 / (sigma + n.z);
    const double b = n.x * n.y * a;
    const Vector3 t1{1.0 + sigma * n.x * n.x * a, sigma * b, -sigma * n.x};
    const Vector3 t2{b, sigma + n.y * n.y * a, -n.y};

    Vector3& position = mesh_.positions[v];
    const Vector3 p = position;
    Vector3 offset;
    // Remembers how far the vertex sits off the surface, so that gap is added back to each
    // projected point and the vertex is not pulled flat onto it.
    if (const ClosestPoint q = index_.closest_point(p); q.found) offset = p - q.point;
    Vector3 best = p;
    for (int d = 0; d < 8; ++d) {
      const double theta = d * (std::numbers::pi / 4.0) + phi_;
      const Vector3 c = p + (t1 * std::cos(theta) + t2 * std::sin(theta)) * h;
      Vector3 candidate = p;
      if (role == SmoothingRole::OnHardEdge) {
        if (target_ != nullptr) {
          // Hard-edge vertices slide along the creases and get no offset. Without a target the
          // candidate stays at p and cannot win.
          if (const ClosestPoint q = target_->creases.closest_point(c); q.found) {
            candidate = q.point;
          }
        }
      } else if (!index_.triangles.empty()) {
        const ClosestPoint q = index_.closest_point_where(
            c, 2.0 * length, [&](std::uint32_t t) { return accepts_facing(t, n); });
        if (q.found) candidate = q.point + offset;
      }
      // Projection can land far from the trial point, for example on another crease; such jumps
      // are dropped.
      if (distance(candidate, p) > 2.0 * h) continue;
      // energy and keeps_crease_edges read the mesh, so the trial is written in place. The
      // assignment after the loop must then put back the best point, or p if none was better.
      position = candidate;
      const double e = energy(v);
      if (e < best_energy && keeps_crease_edges(v)) {
        best_energy = e;
        best = candidate;
      }
    }
    position = best;
    // Turns the eight directions for the next vertex, so visits do not keep testing the same ones.
    // The angle carries over between vertices, which makes the result depend on visiting order.
    phi_ += 2.399963;
  }

  PolyMesh& mesh_;
  const Bvh& index_;
  const HardEdgeTarget* target_;
  SmoothingRoles roles_;
  std::vector<std::vector<std::uint32_t>> vertex_faces_;
  std::vector<Vector3> target_normals_;
  std::vector<std::vector<std::uint32_t>> crease_neighbours_;
  double phi_ = 0.0;
};

}  // namespace

// Changes the mesh in place. target may be null: then no crease edges are checked.
void relax_onto_surface(PolyMesh& mesh, const Bvh& index, const HardEdgeTarget* target,
                        std::span<const std::uint32_t> faces) {
  SurfaceRelaxation(mesh, index, target).run(faces);
}

}  // namespace tessivar
