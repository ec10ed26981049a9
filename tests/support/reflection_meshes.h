// Small polygon meshes that show the faults of the reflection check, one kind each.
#pragma once

#include <cstdint>
#include <vector>

#include "src/mesh/poly_mesh.h"

namespace tessivar::testing {

// A flat regular pentagon of outer radius 1 in the xy plane, corner 0 on the x axis; with
// `lift`, corner 0 is raised by that much along z.
PolyMesh pentagon(double lift = 0.0);

// The quad (0,0), (4,0), (0,4), (t,2) in the xy plane: t = 1 makes the fan triangle over side 2
// exactly flat, 1 < t < 2 turns it over, t a little below 1 makes it narrow; the other fans
// stay wide.
PolyMesh dart_quad(double t);

// An n × n grid of unit quads bent around the y axis (z = bend × x²), with the quad at (i, j)
// split into two triangles along its diagonal; the two triangles are the last faces.
PolyMesh bent_grid_with_triangles(int n, int i, int j, double bend);

// Five quads around vertex 0 (valence 5), with vertex 0 raised by `lift`; without `closed`
// one quad is left out, so vertex 0 lies on the border.
PolyMesh pole_fan(double lift, bool closed = true);

}  // namespace tessivar::testing
