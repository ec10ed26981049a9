// Refinement of a triangle mesh by splitting its long edges at their midpoints.
#pragma once

#include <cstdint>
#include <optional>

#include "src/mesh/tri_mesh.h"

namespace tessivar {

// A copy of mesh in which every edge longer than length (strictly) is split at its midpoint,
// in passes, until a pass splits nothing or 32 passes have run. The input vertices keep their
// numbers and new ones follow in the order they are made; each triangle is replaced in place
// by the 1 to 4 triangles of its split pattern, with its orientation. A NaN length splits
// nothing.
// REQUIRES: length > 0 (or NaN); every triangle names existing vertices.
TriMesh subdivide_long_edges(const TriMesh& mesh, double length);

// A copy of mesh with no edge longer than length, for a work mesh: none when it would have
// more than most_triangles triangles. Where the passes above stay within the smaller of
// most_triangles and their proportion to the area (max(4 × the triangles, 64 × the fewest
// equilateral triangles of side length that cover the area)), their result. Otherwise (a mesh
// of long slivers, such as a
// CAD export's round faces cut into narrow facets, whose passes grow as (long side /
// length)^1.6 per triangle), on a consistently oriented mesh where no edge has more than two
// triangles: the longest edge is split at its midpoint, one after the other, and the edges
// around each new vertex are flipped where the surface is flat across them to within one
// degree, so that the splits cross the facets and the triangle count follows the area. The
// input vertices keep their numbers and positions; every new vertex is an edge's midpoint.
// REQUIRES: as subdivide_long_edges.
std::optional<TriMesh> subdivide_long_edges_within(const TriMesh& mesh, double length,
                                                   std::uint64_t most_triangles);

// Whether the edge a–b between the triangles (a, b, c) and (b, a, d) is better flipped to c–d
// while long edges are split: the four triangles before and after are flat to one another
// within one degree (so the quadrilateral is convex and the surface moves by no more than a
// flat angle allows), the angles at c and d add up to more than a half turn, and c–d is no
// longer than both a–b and the limit (squared_limit is its square).
bool flat_flip_is_better(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d,
                         double squared_limit);

}  // namespace tessivar
