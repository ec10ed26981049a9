// The spatial index: a bounding-volume hierarchy over triangles for closest-point queries and
// ray casts. Points and segments are indexed as degenerate triangles, (p, p, p) and (a, b, b).
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// Corners a, b, c of one indexed triangle, in the caller's order.
using TriangleCorners = std::array<Vector3, 3>;

struct alignas(64) BvhNode {
  Vector3 box_min;  // box of every corner of every triangle below the node
  Vector3 box_max;
  // Inner node: its children are nodes first and first + 1. Leaf: where its triangles begin
  // in Bvh::order.
  std::uint32_t first = 0;
  std::uint32_t count = 0;  // triangles of a leaf (at most 4); 0 marks an inner node
};

struct ClosestPoint {
  bool found = false;  // when false the other fields mean nothing
  Vector3 point;
  double squared_distance = 0.0;
  std::uint32_t triangle = 0;
};

struct RayHit {
  bool hit = false;  // when false the other fields mean nothing
  double t = 0.0;    // in lengths of the ray's direction
  std::uint32_t triangle = 0;
};

// Which side of a triangle (a, b, c) a ray may meet. The ray meets the front when it travels
// against (b - a) x (c - a).
enum class RaySide : std::uint8_t { Front, Back, Either };

// A borrowed test on a triangle number, cheap to pass by value; the callable must outlive it.
class TriangleTest {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, TriangleTest> &&
             std::predicate<const F&, std::uint32_t>)
  TriangleTest(const F& test)  // NOLINT(google-explicit-constructor): passed as a lambda
      : object_(&test), call_([](const void* object, std::uint32_t t) {
          return static_cast<bool>((*static_cast<const F*>(object))(t));
        }) {}

  bool operator()(std::uint32_t t) const { return call_(object_, t); }

 private:
  const void* object_;
  bool (*call_)(const void*, std::uint32_t);
};

// Built once, then only read: any number of threads may query one index at once. Every query
// reports a triangle by its position in the list the index was built from.
struct Bvh {
  std::vector<BvhNode> nodes;          // node 0 is the root
  std::vector<std::uint32_t> order;    // triangle numbers; each leaf owns a stretch
  std::vector<TriangleCorners> triangles;
  // triangles[order[k]] at position k, turned to start at its widest corner where its first is
  // the tip of a needle: a leaf's corners side by side for the queries.
  std::vector<TriangleCorners> leaf_triangles;

  // Ranges of 5 or more triangles are halved (⌊m/2⌋, ⌈m/2⌉) at the median centroid along the
  // centroid box's longest axis; at most 4 triangles make a leaf. No triangles give an empty
  // root leaf. REQUIRES: fewer than 2^32 triangles.
  static Bvh build(std::vector<TriangleCorners> triangles);

  // Over every triangle of the mesh, numbered as in the mesh.
  // REQUIRES: every triangle names an existing vertex.
  static Bvh from_mesh(const TriMesh& mesh);

  // The nearest point on any triangle; found is false only for an empty index. Among equally
  // near triangles the first met in the walk wins (nearer child first, the second child on a
  // tie, leaf triangles in order).
  ClosestPoint closest_point(const Vector3& query) const;

  // As closest_point, over the triangles strictly nearer than radius (a distance; +inf for no
  // limit) that pass accept. accept is asked only about triangles that would improve the best
  // so far, and must answer from the triangle number alone.
  ClosestPoint closest_point_where(const Vector3& query, double radius,
                                   TriangleTest accept) const;

  // The nearest triangle the ray origin + t direction meets with 0 < t < largest_t on an
  // allowed side and for which accept holds. Point, segment and zero-area triangles are never
  // hit; a ray through a shared edge or corner hits one of the triangles there.
  RayHit cast_ray(const Vector3& origin, const Vector3& direction, double largest_t,
                  RaySide side) const;
  RayHit cast_ray(const Vector3& origin, const Vector3& direction, double largest_t,
                  RaySide side, TriangleTest accept) const;
};

// The point of triangle (a, b, c) nearest to p, by the triangle's Voronoi regions, measured
// from the widest corner where a is the tip of a needle (its opposite side shorter than a
// sixteenth of the longest). Exact for point triangles (p, p, p) and segments (a, b, b); a
// triangle whose interior denominator is exactly 0 answers a.
Vector3 closest_point_on_triangle(const Vector3& p, const Vector3& a, const Vector3& b,
                                  const Vector3& c);

// The corner (0, 1 or 2) opposite the longest side, where the sides meet at the widest angle;
// the first of equals. Sides taken from it keep their precision on a needle of any length.
int widest_corner(const TriangleCorners& tri);

}  // namespace tessivar
