// Subdivision levels and textured meshes for the level-projection and baking checks: a
// Catmull–Clark step of a polygon mesh with the face each new quad came from, vertex normals
// and a planar texture layout. Header-only, so that the benchmarks can use it too.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "src/geometry.h"
#include "src/math.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

struct SubdividedLevel {
  PolyMesh level;
  std::vector<std::uint32_t> parent;  // per quad of the level, the face it came from
};

inline PolyMesh as_poly_mesh(const TriMesh& mesh) {
  PolyMesh out;
  out.positions = mesh.positions;
  for (const Triangle& t : mesh.triangles) out.faces.push_back({t[0], t[1], t[2]});
  return out;
}

// One Catmull–Clark step: vertex points, then edge points in edge-key order, then face
// points. Border edges take their midpoints and border vertices stay.
inline SubdividedLevel catmull_clark(const PolyMesh& cage) {
  const EdgeUseCounts edges = cage.edge_use_counts();
  const auto edge_of = [&](std::uint32_t a, std::uint32_t b) {
    const EdgeKey key = edge_key(a, b);
    const auto it =
        std::lower_bound(edges.begin(), edges.end(), key,
                         [](const auto& entry, const EdgeKey& k) { return entry.first < k; });
    return static_cast<std::uint32_t>(it - edges.begin());
  };
  const std::size_t nv = cage.vertex_count();
  const std::size_t ne = edges.size();
  std::vector<Vector3> face_points;
  std::vector<Vector3> edge_face_sums(ne);
  std::vector<Vector3> vertex_face_sums(nv);
  std::vector<double> vertex_faces(nv, 0.0);
  for (const auto& face : cage.faces) {
    Vector3 c;
    for (const std::uint32_t v : face) c += cage.positions[v];
    c *= 1.0 / static_cast<double>(face.size());
    face_points.push_back(c);
    for (std::size_t i = 0; i < face.size(); ++i) {
      edge_face_sums[edge_of(face[i], face[(i + 1) % face.size()])] += c;
      vertex_face_sums[face[i]] += c;
      vertex_faces[face[i]] += 1.0;
    }
  }
  SubdividedLevel out;
  std::vector<Vector3>& p = out.level.positions;
  p.resize(nv + ne + face_points.size());
  std::vector<Vector3> vertex_mid_sums(nv);
  std::vector<std::uint8_t> border(nv, 0);
  for (std::size_t e = 0; e < ne; ++e) {
    const auto [a, b] = edges[e].first;
    const Vector3 mid = (cage.positions[a] + cage.positions[b]) * 0.5;
    const bool inner = edges[e].second == 2;
    p[nv + e] = inner ? (mid * 2.0 + edge_face_sums[e]) * 0.25 : mid;
    vertex_mid_sums[a] += mid;
    vertex_mid_sums[b] += mid;
    if (!inner) border[a] = border[b] = 1;
  }
  for (std::size_t v = 0; v < nv; ++v) {
    const double n = vertex_faces[v];
    if (border[v] || n < 3.0) {
      p[v] = cage.positions[v];
      continue;
    }
    const Vector3 q = vertex_face_sums[v] * (1.0 / n);
    const Vector3 r = vertex_mid_sums[v] * (1.0 / n);
    p[v] = (q + r * 2.0 + cage.positions[v] * (n - 3.0)) * (1.0 / n);
  }
  for (std::size_t f = 0; f < face_points.size(); ++f) p[nv + ne + f] = face_points[f];
  for (std::uint32_t f = 0; f < cage.face_count(); ++f) {
    const auto& face = cage.faces[f];
    const std::size_t k = face.size();
    for (std::size_t i = 0; i < k; ++i) {
      const std::uint32_t v = face[i];
      const std::uint32_t next = face[(i + 1) % k];
      const std::uint32_t previous = face[(i + k - 1) % k];
      out.level.faces.push_back({v, static_cast<std::uint32_t>(nv + edge_of(v, next)),
                                 static_cast<std::uint32_t>(nv + ne + f),
                                 static_cast<std::uint32_t>(nv + edge_of(previous, v))});
      out.parent.push_back(f);
    }
  }
  return out;
}

// The mesh moved along its vertex normals by offset.
inline TriMesh offset_copy(const TriMesh& mesh, double offset) {
  TriMesh out = mesh;
  const std::vector<Vector3> normals = vertex_normals(mesh);
  for (std::size_t v = 0; v < out.positions.size(); ++v) out.positions[v] += normals[v] * offset;
  return out;
}

// Per triangle the (u, v) of its corners from the mesh's x and y, scaled into [0, 1]: a layout
// whose front and back overlap, as a plain load for baking.
inline std::vector<std::array<double, 6>> planar_layout(const TriMesh& mesh) {
  Vector3 low = mesh.positions.front(), high = low;
  for (const Vector3& q : mesh.positions) {
    low = {std::min(low.x, q.x), std::min(low.y, q.y), 0};
    high = {std::max(high.x, q.x), std::max(high.y, q.y), 0};
  }
  const double scale = 1.0 / std::max(high.x - low.x, high.y - low.y);
  std::vector<std::array<double, 6>> uvs;
  uvs.reserve(mesh.triangle_count());
  for (const Triangle& t : mesh.triangles) {
    std::array<double, 6> uv;
    for (int k = 0; k < 3; ++k) {
      uv[2 * k] = (mesh.positions[t[k]].x - low.x) * scale;
      uv[2 * k + 1] = (mesh.positions[t[k]].y - low.y) * scale;
    }
    uvs.push_back(uv);
  }
  return uvs;
}

}  // namespace tessivar::testing
