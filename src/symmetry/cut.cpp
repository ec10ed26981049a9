/*
 * Cuts a mesh where it crosses the plane through the origin, and carries per-vertex and
 * per-triangle values over to the result. The constructor of PlaneCut records each vertex's signed
 * distance, then run cuts the triangles in index order and moves the result out, so an object
 * serves one run. Triangles that share a crossing edge share its new vertex through a map keyed by
 * the edge. New positions and splits are appended in step, and the value functions rely on that
 * order.
 */
#include "src/symmetry/cut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "src/error.h"
#include "src/symmetry/check.h"

namespace tessivar {
namespace {

// The smaller index fills the high half, so both directions give one key: (7, 3) and (3, 7) both
// become 3 << 32 | 7. Sorting keys therefore sorts edges by smaller, then larger vertex.
std::uint64_t pack(std::uint32_t a, std::uint32_t b) {
  return a < b ? (std::uint64_t{a} << 32) | b : (std::uint64_t{b} << 32) | a;
}

// A corner of a triangle's polygon as its edges are walked: a vertex with its distance from
// the plane (0 for the plane vertices of crossing edges).
struct Entry {
  std::uint32_t vertex;
  double distance;
};

class PlaneCut {
 public:
  PlaneCut(const TriMesh& mesh, Axis axis, double tolerance)
      : mesh_(mesh), axis_(axis), input_vertices_(mesh.vertex_count()) {
    cut_.positions = mesh.positions;
    distance_.resize(mesh.vertex_count());
    for (std::size_t v = 0; v < mesh.vertex_count(); ++v) {
      double s = axis_coordinate(mesh.positions[v], axis);
      // Later steps compare distances with exactly 0, so a near vertex must become a true zero
      // here. A not-a-number coordinate fails this test and stays as it is.
      if (std::abs(s) <= tolerance) {
        s = 0.0;
        axis_coordinate(cut_.positions[v], axis) = 0.0;
      }
      distance_[v] = s;
    }
  }

  CutMesh run() {
    cut_.triangles.reserve(mesh_.triangle_count());
    cut_.source_triangles.reserve(mesh_.triangle_count());
    for (std::uint32_t t = 0; t < mesh_.triangle_count(); ++t) cut_triangle(t);
    // An edge in the plane is recorded once by each triangle on it; unique drops only adjacent
    // repeats, so the sort must come first.
    std::sort(plane_edges_.begin(), plane_edges_.end());
    plane_edges_.erase(std::unique(plane_edges_.begin(), plane_edges_.end()), plane_edges_.end());
    cut_.plane_segments.reserve(plane_edges_.size());
    for (const std::uint64_t key : plane_edges_) {
      cut_.plane_segments.push_back(
          {cut_.positions[key >> 32], cut_.positions[static_cast<std::uint32_t>(key)]});
    }
    return std::move(cut_);
  }

 private:
  void cut_triangle(std::uint32_t t) {
    const Triangle& corners = mesh_.triangles[t];
    for (const std::uint32_t v : corners)
      TESSIVAR_CHECK(v < input_vertices_, "a triangle names a missing vertex");
    std::array<Entry, 6> polygon;
    std::size_t size = 0;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t e = corners[k], f = corners[(k + 1) % 3];
      const double se = distance_[e], sf = distance_[f];
      polygon[size++] = {e, se};
      // Both tests are strict, so an edge that merely touches the plane at a corner gets no extra
      // vertex.
      if ((se > 0.0 && sf < 0.0) || (se < 0.0 && sf > 0.0))
        polygon[size++] = {plane_vertex(e, f), 0.0};
    }

    std::array<std::size_t, 6> zeros;
    std::size_t zero_count = 0;
    for (std::size_t i = 0; i < size; ++i)
      if (polygon[i].distance == 0.0) zeros[zero_count++] = i;

    // Only a not-a-number coordinate brings a crossing without its second plane entry; such a
    // triangle is kept whole.
    if (size == 3 || zero_count != 2) {
      emit(corners, t);
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t e = corners[k], f = corners[(k + 1) % 3];
        if (distance_[e] == 0.0 && distance_[f] == 0.0) add_plane_edge(e, f);
      }
      return;
    }
    // The two plane entries part the polygon into one chain per side. Distances (1, -1, -2) give
    // A, X, B, C, Y with zeros at 1 and 4: the first fan emits XBC and XCY, the second YAX.
    fan(polygon, size, zeros[0], zeros[1], t);
    fan(polygon, size, zeros[1], zeros[0], t);
    add_plane_edge(polygon[zeros[0]].vertex, polygon[zeros[1]].vertex);
  }

  // Fan-triangulates the chain from entry `from` forward (cyclically) to entry `to`.
  void fan(const std::array<Entry, 6>& polygon, std::size_t size, std::size_t from, std::size_t to,
           std::uint32_t source) {
    const std::uint32_t first = polygon[from].vertex;
    std::size_t k = (from + 1) % size;
    while (k != to) {
      const std::size_t next = (k + 1) % size;
      emit({first, polygon[k].vertex, polygon[next].vertex}, source);
      k = next;
    }
  }

  void emit(const Triangle& triangle, std::uint32_t source) {
    cut_.triangles.push_back(triangle);
    cut_.source_triangles.push_back(source);
  }

  // Every mesh edge in the plane, whichever way its triangles walk it; a border edge is walked
  // one way only.
  void add_plane_edge(std::uint32_t a, std::uint32_t b) {
    if (a != b) plane_edges_.push_back(pack(a, b));
  }

  // The vertex where the plane cuts edge (e, f), made by the first triangle that meets it.
  std::uint32_t plane_vertex(std::uint32_t e, std::uint32_t f) {
    // The 0 is a placeholder, replaced below once the new vertex's index is known.
    const auto [it, added] = crossings_.try_emplace(pack(e, f), 0u);
    if (!added) return it->second;
    TESSIVAR_CHECK(cut_.positions.size() < kNoIndex, "a cut mesh has too many vertices");
    // The ends have opposite signs, so the divisor is never zero: distances 1 and -3 give 1 / 4 =
    // 0.25 from e.
    const double tau = distance_[e] / (distance_[e] - distance_[f]);
    const Vector3& pe = mesh_.positions[e];
    Vector3 x = pe + (mesh_.positions[f] - pe) * tau;
    // Rounding in the interpolation could leave the point slightly off the plane.
    axis_coordinate(x, axis_) = 0.0;
    it->second = static_cast<std::uint32_t>(cut_.positions.size());
    cut_.positions.push_back(x);
    cut_.splits.push_back({e, f, tau});
    return it->second;
  }

  const TriMesh& mesh_;
  Axis axis_;
  std::size_t input_vertices_;
  std::vector<double> distance_;
  std::unordered_map<std::uint64_t, std::uint32_t> crossings_;
  std::vector<std::uint64_t> plane_edges_;
  CutMesh cut_;
};

}  // namespace

CutMesh cut_at_symmetry_plane(const TriMesh& mesh, Axis axis, double tolerance) {
  return PlaneCut(mesh, axis, tolerance).run();
}

void interpolate_cut_values(std::vector<double>& values, std::span<const EdgeSplit> splits) {
  // Taken before appending, so splits may refer only to input values. With t = 0.25, 8 at a and 4
  // at b, the appended value is 7.
  const std::size_t n = values.size();
  values.reserve(n + splits.size());
  for (const EdgeSplit& split : splits) {
    TESSIVAR_CHECK(split.a < n && split.b < n, "a split edge has no value at an end");
    values.push_back(split.t * values[split.b] + (1.0 - split.t) * values[split.a]);
  }
}

std::vector<double> extend_values_to_cut(const CutMesh& cut, std::span<const double> values) {
  TESSIVAR_CHECK(values.size() == cut.positions.size() - cut.splits.size(),
                 "per-vertex values do not match the cut input");
  std::vector<double> out(values.begin(), values.end());
  interpolate_cut_values(out, cut.splits);
  return out;
}

std::vector<std::uint32_t> map_triangle_values(const CutMesh& cut,
                                               std::span<const std::uint32_t> values) {
  std::vector<std::uint32_t> out;
  out.reserve(cut.source_triangles.size());
  // A triangle cut into three pieces has its value repeated three times, in the order of the
  // pieces.
  for (const std::uint32_t t : cut.source_triangles) {
    TESSIVAR_CHECK(t < values.size(), "per-triangle values do not cover the cut input");
    out.push_back(values[t]);
  }
  return out;
}

}  // namespace tessivar
