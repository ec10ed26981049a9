// Curved and folded meshes built in code, for the curvature and work-surface tests.
#pragma once

#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

// An open cylinder round the z axis from z = 0 to z = length, `rings` rows of `segments`
// vertices each, triangles facing outward.
TriMesh cylinder(double radius, double length, int rings, int segments);

// A strip of unit squares, `columns` wide in x and `rows` long in y, folded along the line x = 0
// so that the half x > 0 rises at `angle` radians out of the plane z = 0. Vertex (i, j), column
// i in [-columns, columns] and row j in [0, rows], is number j * (2 * columns + 1) + i + columns.
TriMesh folded_plate(int columns, int rows, double angle);

// The same mesh with every point p turned into (p.y, p.z, p.x), then rotated by `angle` radians
// about the axis (1, 1, 1): a general orientation for checks under transformation.
TriMesh turned(const TriMesh& mesh, double angle);

}  // namespace tessivar::testing
