// Surfaces with the flaws of real inputs, built in code: triangles of zero area, unwelded
// seams, solids that touch at a vertex.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

// The mesh with a flat triangle (a, b, m) laid along each edge (a, b): m, the edge's midpoint,
// is a new vertex, and the triangle that runs a → b is split at m into two. Every other
// triangle stays as it is, so dropping the flat triangles leaves a slit along each edge.
// REQUIRES: each edge runs a → b in exactly one triangle.
TriMesh with_flat_triangles(TriMesh mesh, std::span<const std::array<std::uint32_t, 2>> edges);

// The box [0, size.x] × [0, size.y] × [0, size.z] in two triangles per side (as cube()), with
// a flat triangle along the diagonal of every side: 14 vertices, 24 triangles, 6 of zero area.
TriMesh box_with_flat_triangles(const Vector3& size);

// The flat strip [0, 10] × [0, 0.3] in 40 squares of two triangles, with a flat triangle along
// the diagonal of every third square, starting with the first.
TriMesh strip_with_flat_triangles();

// testing::box(size, edge) with the side x = size.x on vertices of its own: a closed surface
// whose seam round that side is not welded.
TriMesh box_with_unwelded_side(const Vector3& size, double edge);

// Every triangle of the mesh on vertices of its own: a closed surface read from an unwelded
// file.
TriMesh soup(const TriMesh& mesh);

// Two boxes testing::box({1, 1, 1}, edge), the second moved by (1, 1, 1), sharing the vertex
// at (1, 1, 1) and nothing else.
TriMesh boxes_sharing_a_vertex(double edge);

// The mesh with the reverse of each listed triangle added on the same three vertices: a face
// glued back to back onto the surface.
// REQUIRES: every listed triangle exists.
TriMesh with_back_to_back(TriMesh mesh, std::span<const std::uint32_t> triangles);

// A closed sheet of no thickness: the rectangle [0, width] × [0, height] of the xy plane in
// columns × rows squares of two triangles facing +z, then the same triangles facing -z on the
// same vertices.
TriMesh two_sided_sheet(double width, double height, int columns, int rows);

// A band round the z axis, `radius` round its middle line and `width` wide, of `steps` squares
// round and `across` squares across (two triangles each), turned by `half_twists` half turns on
// its way round: one-sided (a Moebius band) for an odd number, two-sided for an even one.
// Neighbours agree everywhere but where it closes, where for an odd number they run their edges
// the same way. Square (i, j), i round and j across, is triangles 2 (i across + j) and the
// next, which together run round the quad (a, c, d, b) of vertices a = i (across + 1) + j,
// b = a + 1 and c, d the same a step on.
TriMesh twisted_band(double radius, double width, std::uint32_t steps, std::uint32_t across,
                     std::uint32_t half_twists);

// twisted_band of radius 1 and width 0.6.
TriMesh twisted_band(std::uint32_t steps, std::uint32_t across, std::uint32_t half_twists);

// A Klein bottle as the figure-eight immersion (it passes through itself): closed and
// one-sided, `steps` squares round each way.
TriMesh klein_bottle(std::uint32_t steps);

// A Klein bottle as the bottle immersion: a body whose neck narrows, passes in through its own
// side and opens into its bottom (about 3.3 by 4.2 by 1.5). Closed and one-sided, `along`
// squares along the neck and body and `round` squares round them.
// REQUIRES: round even (the neck comes back mirrored onto the body's rings).
TriMesh klein_bottle_with_neck(std::uint32_t along, std::uint32_t round);

}  // namespace tessivar::testing
