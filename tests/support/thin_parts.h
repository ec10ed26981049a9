// Tubes, boxes and slabs built in code, for tests of thickness, crease measures and thin pieces.
#pragma once

#include <span>

#include "src/math.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

// A tube round the z axis from z = 0 to z = length: segments vertices round each of rings + 1
// rings, two outward triangles per side quad; capped closes both ends with a fan round a centre
// vertex (the last two vertices, bottom then top).
TriMesh tube(double radius, double length, int segments, int rings, bool capped);

// The open tube's side quads as a polygon mesh, outward.
PolyMesh quad_tube(double radius, double length, int segments, int rings);

// The box [0, size.x] × [0, size.y] × [0, size.z], outward, with no edge longer than edge.
TriMesh box(const Vector3& size, double edge);

// The same box with each side a grid of equal cells no longer than cell on either side, two
// triangles per cell; unlike box, no sliver where a side is long and narrow.
TriMesh grid_box(const Vector3& size, double cell);

// The octahedron with corners (±1, 0, 0), (0, ±1, 0) and (0, 0, −1), its top corner pulled up
// to (0, 0, top): a closed needle, outward.
TriMesh pulled_octahedron(double top);

// A unit sphere of 120 triangles on a 6 × 10 latitude-longitude grid, its poles not welded (ten
// vertices at each, zero-area triangles there), outward, with the first vertex of its middle
// row moved out from (1, 0, 0) to (far, 0, 0): a long spike.
TriMesh spiked_sphere(double far);

// Boxes of the given sizes in a row along x from the origin, gap apart: one piece each.
TriMesh boxes_in_a_row(std::span<const Vector3> sizes, double gap, double edge);

// A closed sheet of no thickness: the square [0, side]² at height 0 moved by offset, its four
// corners joined by two triangles facing up and two facing down.
TriMesh closed_square(const Vector3& offset, double side);

}  // namespace tessivar::testing
