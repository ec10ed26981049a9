// Geodesic queries on a triangle surface: locating points, straight walks across the
// triangles that unfold each neighbour about the shared edge and carry a vector along, the
// tangent vector between two surface points, and curves of Bézier segments developed onto the
// surface and laid along it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// A point of a triangle: the weights of corners 1 and 2 (corner 0 weighs 1 - bary1 - bary2),
// not clamped; position is the point as given, not recomputed from them.
struct SurfacePoint {
  double bary1 = 0.0;
  double bary2 = 0.0;
  Vector3 position;
  std::uint32_t triangle = 0;
};

struct StraightWalk {
  std::vector<SurfacePoint> crossings;  // per edge crossed, located in the triangle entered
  SurfacePoint end;
  Vector3 carried;       // unit, in the end triangle's plane; zero when it has no part there
  Vector3 carried_side;  // end normal × carried
  bool stopped = false;  // ended at a border edge or stuck before covering its length
};

// (e1, e2) with (e1, e2, n) orthonormal and right-handed for a unit n.
struct TangentFrame {
  Vector3 e1;
  Vector3 e2;
};
TangentFrame tangent_frame(const Vector3& n);

// One point of a polyline: its place on the surface and the offsets from it to the Bézier
// control points of the segments that end (handle_in) and start (handle_out) there.
struct ControlPoint {
  SurfacePoint point;
  Vector3 handle_in;
  Vector3 handle_out;
  bool mark = false;
};

// Segment i runs from point i to point i + 1, and from the last to the first when closed
// (with at least two points).
struct Polyline {
  std::vector<ControlPoint> points;
  bool closed = false;

  std::size_t segment_count() const;
};

struct TracedCurve {
  std::vector<SurfacePoint> points;  // from A's point to exactly B's point
  bool torn = false;  // a walk stopped, or the aim stayed over 1% of the chord from B
};

struct LaidPolyline {
  std::vector<SurfacePoint> points;
  std::vector<std::uint32_t> torn;  // segment indices, ascending
};

// Built once, then only read: any number of threads may query one surface.
struct Surface {
  TriMesh mesh;
  std::vector<std::uint32_t> opposite;  // per corner; kNoIndex on a border
  Bvh index;
  std::vector<Vector3> normals;  // unit per triangle, zero where there is none

  // REQUIRES: every triangle names an existing vertex.
  static Surface from_mesh(TriMesh mesh);

  // The nearest surface point; with facing, among the triangles whose normal has a dot
  // product of at least -0.2 with it (every one for a zero facing). None only for a surface
  // without triangles.
  std::optional<SurfacePoint> locate(const Vector3& point,
                                     const std::optional<Vector3>& facing = std::nullopt) const;

  // Where the straight walk from start along vector, for its length, ends.
  SurfacePoint exp(const SurfacePoint& start, const Vector3& vector) const;

  // The tangent vector at from whose straight walk ends at to, refined by up to 40 walks.
  Vector3 log(const SurfacePoint& from, const SurfacePoint& to) const;

  // The Bézier segment from a to b developed onto the surface in steps of about step length,
  // aimed at b over up to 40 attempts. The walks of one attempt enter at most a few triangles
  // per step plus a few times the triangle count (at most 2^18): a curve that needs more, far
  // longer than the surface, ends the attempts there and is torn.
  // REQUIRES: step > 0.
  TracedCurve trace(const ControlPoint& a, const ControlPoint& b, double step) const;

  // The point at fraction (clamped to 0..1) of the traced segment's length; none for a
  // segment beyond the last.
  std::optional<SurfacePoint> at(const Polyline& polyline, std::uint64_t segment, double fraction,
                                 double step) const;

  // The segment whose traced curve passes nearest to query (the earlier on a tie) and the
  // share of its length there; none when no segment has a traced piece.
  std::optional<std::pair<std::uint64_t, double>> along(const Polyline& polyline,
                                                        const Vector3& query, double step) const;

  // Every segment traced and joined; a closed polyline lists its first point once.
  LaidPolyline lay(const Polyline& polyline, double step) const;
};

// The point in the triangle's weights; (0, 0) for a triangle without area.
// REQUIRES: triangle < surface.mesh.triangle_count().
SurfacePoint barycentric_in_triangle(const Surface& surface, std::uint32_t triangle,
                                     const Vector3& point);

// Moves from start along direction (projected into the start triangle) for length, across
// edges into the neighbouring triangles, turning direction and carry with each. Stops at a
// border (stopped), after 64 successive tiny steps (stopped), with no way out of a triangle,
// or once 65536 triangles were entered, the start included.
// REQUIRES: start.triangle < surface.mesh.triangle_count().
StraightWalk walk_straight(const Surface& surface, const SurfacePoint& start,
                           const Vector3& direction, const Vector3& carry, double length);

// A first tangent vector at start toward target, for a way that should pass near middle.
Vector3 log_initial_guess(const Surface& surface, const SurfacePoint& start, const Vector3& target,
                          const Vector3& middle);

// 0, then the running sum of the distances between consecutive positions.
std::vector<double> arclength_table(std::span<const SurfacePoint> points);

}  // namespace tessivar
