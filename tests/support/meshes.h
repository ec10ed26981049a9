// Small meshes built in code, shared by the tests.
#pragma once

#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

// A regular-ish tetrahedron with outward-facing, consistently oriented triangles.
TriMesh tetrahedron();

// An axis-aligned unit cube, two triangles per side, outward orientation.
TriMesh cube();

// A flat n × n grid of unit squares in the xy plane, two triangles each.
TriMesh grid(int n);

// Two triangles that share only vertex 0 (a bow-tie vertex).
TriMesh bowtie_vertex();

// The regular icosahedron on the unit sphere, outward orientation.
TriMesh icosahedron();

// A closed cylinder of the given radius along z from 0 to height: `segments` around, `rows`
// of quads (two triangles each) up the side, each cap a fan round its centre vertex.
TriMesh capped_cylinder(double radius, double height, int segments, int rows);

// A UV sphere of the given radius, centred at the origin (closed, manifold).
TriMesh uv_sphere(double radius, int rings, int segments);

}  // namespace tessivar::testing
