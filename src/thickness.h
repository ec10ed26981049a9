// How thin a surface is: per-vertex thickness, width and girth from rays cast inward, and the
// girth of a whole part measured over its area.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// One entry per vertex in each list. +inf where no opposite wall was found within the reach,
// which callers read as "not thin".
struct ThicknessProfile {
  std::vector<double> thickness;  // ring median of the raw probe distances
  std::vector<double> width;      // least distance across the part at half the thickness
  std::vector<double> girth;      // (thickness + width) × π / 2, the way round the part
};

// The median of seven rays cast from just below position into the solid (against the unit
// normal, and six rays 20 degrees off it), each meeting only triangles from behind. +inf when
// the normal has no length or four or more rays miss within reach.
// REQUIRES: bvh holds the triangles of an outward-oriented surface.
double inward_ray_thickness(const Bvh& bvh, const Vector3& position, const Vector3& normal,
                            double reach);

// The value at index count / 2 of the neighbours' values followed by the vertex's own, sorted
// in the total order of doubles (the upper middle for an even count).
// REQUIRES: every neighbour and vertex index below values.size().
double ring_median(std::span<const double> values, std::span<const std::uint32_t> neighbours,
                   std::uint32_t vertex);

// (width, girth) at a vertex whose thickness is given: rays across the part in four tangent
// directions from half the thickness inside. Both +inf when the thickness is not finite or
// every direction misses on one side.
std::pair<double, double> thin_part_girth(const Bvh& bvh, const Vector3& position,
                                          const Vector3& normal, double thickness, double reach);

// The profile of every vertex of mesh; normals are its unit vertex normals, turned as its
// triangles are. Each piece (triangles joined through shared vertices) has its solid on the
// side thin_piece_girth takes for it: a piece whose triangles face into it (negative signed
// volume) is measured as the same piece facing out. Results are the same for any number of
// threads.
// REQUIRES: normals.size() == mesh.vertex_count(); every triangle names an existing vertex.
ThicknessProfile measure_thickness(const TriMesh& mesh, std::span<const Vector3> normals,
                                   double reach);

// How thin a part is all along: the way round it that half of its area is as thin as or
// thinner than, or +inf when that half reaches beyond the reach or the part is short (its area
// below twice the square of that girth). Measured at 1024 points spread evenly by area over the
// triangles: at each, the depth straight into the solid (the side the triangles face away from
// when the signed volume is positive or zero, else the other), the least width across at half
// that depth in four directions, and the perimeter of the section in the plane of that width
// and the depth, traced by 16 rays from there with the corners between them restored from the
// walls hit (π d round a rod of diameter d, 4 a round a square beam of side a, twice the width
// and thickness round a plate). Closed or open, at any scale up to the largest double and in
// any direction: the rays start on the surface and leave out only their own triangle, and each
// triangle is taken from its widest corner. The same for any number of threads.
// REQUIRES: every triangle names an existing vertex.
double thin_piece_girth(const TriMesh& mesh, double reach);

// The same measure for another share of the area: the way round the part that `share` of its
// area is as thin as or thinner than (a quarter of a spike's area lies toward its tip), +inf as
// above; at share 1/2 it is thin_piece_girth.
// REQUIRES: 0 < share <= 1 ("a share of the area is out of range"); every triangle names an
// existing vertex.
double thin_piece_girth(const TriMesh& mesh, double reach, double share);

}  // namespace tessivar
