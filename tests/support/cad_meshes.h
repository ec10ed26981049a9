// Shapes as CAD and CFD exports tessellate them: curved and flat faces cut into long, narrow
// facets, caps fanned from one point, many closed parts side by side.
#pragma once

#include <string>
#include <vector>

#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

// The flat unit square [0, 1]² at z = 0, facing +z, cut into `strips` strips along y, two
// triangles each.
TriMesh strip_square(int strips);

// The flat unit disc at z = 0, facing +z, fanned from its centre into `sectors` triangles.
TriMesh fan_disc(int sectors);

// The closed unit cube, outward, each side cut into `strips` strips, two triangles each.
TriMesh strip_cube(int strips);

// A closed round tower standing on (x, y): radius and height, its wall `sides` facets of the
// full height (two triangles each), both caps fanned from their centres.
TriMesh faceted_tower(double x, double y, double radius, double height, int sides);

// A closed round can round the z axis from z = 0 to height, outward, its wall `sides` facets of
// the full height (two triangles each), both caps fanned from the rim vertex on +x.
TriMesh rim_fanned_can(double radius, double height, int sides);

// A closed box [x, x + w] × [y, y + d] × [0, h], outward, two triangles a side.
TriMesh block(double x, double y, double w, double d, double h);

// A city of 26 closed buildings on a 6 × 5 street grid, one piece each: plain blocks of two
// triangles a side, and seven round towers whose walls are cut into 200 to 940 full-height
// facets (the widest of radius 4.5 and height 40, with 940).
TriMesh faceted_city();

// Every shape above with the sizes the slow and refused cases were found at, by file name
// stem: "can-360", "tower-940", "tower-200", "square-500-strips", "disc-1000-sectors",
// "cube-300-strips", "pipe-100", "city-26".
struct NamedMesh {
  std::string name;
  TriMesh mesh;
};
std::vector<NamedMesh> cad_shapes();

}  // namespace tessivar::testing
