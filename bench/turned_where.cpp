// Whether a result's turned faces are turned, and where they lie:
//   build/bench/turned_where INPUT RESULT
// A face (its quads fanned into triangles, as coverage takes them) is turned when it faces
// against the input triangle nearest its centre. That nearest triangle can be the far side of a
// wall thinner than the quads, so each turned triangle is placed:
// - its centre outside the input's solid (winding number): the nearest surface is the side the
//   centre is out of, and the turn is real;
// - inside a wall at least a quad thick: real when the face looks to the farther exit along its
//   normal (it faces into the material);
// - inside a thinner wall: real only when its corners lie nearest to triangles facing both ways
//   (the face crosses the wall).
// The rest face out of the solid where they lie: the nearest triangle misjudged them (artefact).
// Real turns are split by where their nearest point is: a border, a wall thinner than a quad
// (inward rays), a crease of more than 60 degrees, or elsewhere. Shares are of the result's
// area. quads_turned judges whole quads at the mean of their corners, as the report's
// turned_over does; quads_folded is the area of quads whose two halves face opposite ways.
// The input is turned to agree with itself and to face out; the result turns with it.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "bench/obj_faces.h"
#include "examples/mesh_files.h"
#include "src/math.h"
#include "src/mesh/orient.h"
#include "src/spatial/bvh.h"
#include "src/thickness.h"

namespace {

using namespace tessivar;

bool read(const std::string& path, TriMesh& out) {
  mesh_files::TriangleArrays arrays;
  std::string error;
  if (!mesh_files::read_triangle_mesh(path, arrays, error)) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  for (std::size_t v = 0; v + 2 < arrays.positions.size(); v += 3)
    out.positions.push_back(
        {arrays.positions[v], arrays.positions[v + 1], arrays.positions[v + 2]});
  for (std::size_t t = 0; t + 2 < arrays.triangles.size(); t += 3)
    out.triangles.push_back(
        {arrays.triangles[t], arrays.triangles[t + 1], arrays.triangles[t + 2]});
  return true;
}

// The solid angle triangle t spans seen from p (Van Oosterom and Strackee).
double solid_angle(const Vector3& p, const TriangleCorners& t) {
  const Vector3 a = t[0] - p, b = t[1] - p, c = t[2] - p;
  const double la = norm(a), lb = norm(b), lc = norm(c);
  const double den = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
  return 2.0 * std::atan2(dot(a, cross(b, c)), den);
}

Vector3 normal_of(const TriangleCorners& t) { return cross(t[1] - t[0], t[2] - t[0]); }

enum Where { kArtefact, kBorder, kThin, kCrease, kElsewhere, kPlaces };

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: turned_where INPUT RESULT\n");
    return 2;
  }
  TriMesh input, result;
  if (!read(argv[1], input) || !read(argv[2], result)) return 1;
  orient_consistently(input);
  const bool inside_out = encloses_negative_volume(input);
  if (inside_out)
    for (Triangle& t : input.triangles) std::swap(t[1], t[2]);
  std::vector<TriangleCorners> corners;
  for (std::uint32_t t = 0; t < input.triangle_count(); ++t)
    corners.push_back(input.triangle_corners(t));
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  for (const Triangle& t : input.triangles)
    for (int i = 0; i < 3; ++i) ++edges[std::minmax(t[i], t[(i + 1) % 3])];
  std::vector<bool> on_border(input.vertex_count(), false);
  for (const auto& [e, n] : edges)
    if (n == 1) on_border[e.first] = on_border[e.second] = true;
  const Bvh index = Bvh::build(corners);
  const double sign = inside_out ? -1.0 : 1.0;

  double area = 0.0;
  for (std::uint32_t t = 0; t < result.triangle_count(); ++t) area += norm(result.area_vector(t));
  const std::size_t faces = std::max<std::size_t>(tessivar::bench::count_obj_faces(argv[2]), 1);
  const double side = std::sqrt(area / static_cast<double>(faces));
  if (!(area > 0.0) || corners.empty()) {
    std::printf("nothing to measure\n");
    return 0;
  }

  std::vector<double> turned(result.triangle_count(), 0.0);
  std::vector<Where> where(result.triangle_count(), kArtefact);
  tbb::parallel_for(
      std::uint32_t{0}, static_cast<std::uint32_t>(result.triangle_count()), [&](std::uint32_t t) {
        const TriangleCorners face = result.triangle_corners(t);
        const Vector3 n = normal_of(face) * sign;
        const Vector3 c = (face[0] + face[1] + face[2]) * (1.0 / 3.0);
        const ClosestPoint near = index.closest_point(c);
        const Vector3 under = normal_of(corners[near.triangle]);
        if (!(dot(n, under) < 0.0)) return;
        turned[t] = 0.5 * norm(n);
        const double wall = inward_ray_thickness(index, near.point, normalized(under), 4.0 * side);
        double winding = 0.0;
        for (const TriangleCorners& o : corners) winding += solid_angle(c, o);
        bool real = true;
        if (winding / (4.0 * std::numbers::pi) > 0.5) {
          if (wall < side) {
            int agreeing = 0;
            for (const Vector3& corner : face)
              agreeing += dot(normal_of(corners[index.closest_point(corner).triangle]), n) > 0.0;
            real = agreeing > 0 && agreeing < 3;
          } else {
            const Vector3 u = normalized(n);
            const RayHit ahead = index.cast_ray(c, u, 1e300, RaySide::Either);
            const RayHit behind = index.cast_ray(c, u * -1.0, 1e300, RaySide::Either);
            real = (ahead.hit ? ahead.t : 1e300) > (behind.hit ? behind.t : 1e300);
          }
        }
        if (!real) return;
        const Triangle& nearest = input.triangles[near.triangle];
        const bool border = std::any_of(nearest.begin(), nearest.end(), [&](std::uint32_t v) {
          return on_border[v] && distance(input.positions[v], near.point) < 0.5 * side;
        });
        // The widest angle between the triangles as near as the nearest one.
        const double within = std::sqrt(near.squared_distance) + 1e-6 * side;
        double crease = 0.0;
        for (const TriangleCorners& o : corners) {
          if (distance(closest_point_on_triangle(c, o[0], o[1], o[2]), c) > within) continue;
          const Vector3 on = normal_of(o);
          const double cosine = std::clamp(dot(on, under) / (norm(on) * norm(under)), -1.0, 1.0);
          crease = std::max(crease, std::acos(cosine) * 180.0 / std::numbers::pi);
        }
        where[t] = border ? kBorder : wall < side ? kThin : crease > 60.0 ? kCrease : kElsewhere;
      });
  double shares[kPlaces] = {};
  double all = 0.0;
  for (std::size_t t = 0; t < turned.size(); ++t) {
    shares[where[t]] += turned[t] / area;
    all += turned[t] / area;
  }

  double quads_turned = 0.0, quads_folded = 0.0;
  if (result.triangle_count() == 2 * faces) {
    for (std::uint32_t q = 0; q < faces; ++q) {
      const Triangle& a = result.triangles[2 * q];
      const Triangle& b = result.triangles[2 * q + 1];
      const Vector3 na = result.area_vector(2 * q), nb = result.area_vector(2 * q + 1);
      const Vector3 c = (result.positions[a[0]] + result.positions[a[1]] + result.positions[a[2]] +
                         result.positions[b[2]]) *
                        0.25;
      const Vector3 under = normal_of(corners[index.closest_point(c).triangle]);
      if (dot(na + nb, under) * sign < 0.0) quads_turned += (norm(na) + norm(nb)) / area;
      if (dot(na, nb) < 0.0) quads_folded += (norm(na) + norm(nb)) / area;
    }
  }
  std::printf(
      "turned %.4f artefact %.4f real %.4f border %.4f thin %.4f crease %.4f elsewhere %.4f "
      "quads_turned %.4f quads_folded %.4f quad_side %g\n",
      all, shares[kArtefact], all - shares[kArtefact], shares[kBorder], shares[kThin],
      shares[kCrease], shares[kElsewhere], quads_turned, quads_folded, side);
  return 0;
}
