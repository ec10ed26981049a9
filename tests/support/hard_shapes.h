// Pieces that are hard to remesh (hollow bodies, books, plates, one-sided surfaces, spikes),
// alone and laid among easy pieces, built in code: the inputs of runs with many pieces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar::testing {

// The mesh moved and scaled so that its bounding box is centred at the origin and its longest
// side is `across` long.
TriMesh scaled_across(const TriMesh& mesh, double across);

// The icosahedron with every triangle cut into four `subdivisions` times, its vertices on the
// sphere of the given radius round the origin, outward: 20 · 4^subdivisions triangles.
TriMesh icosphere(int subdivisions, double radius);

// The cube [-side / 2, side / 2]³, outward, each side cells × cells squares of two triangles.
TriMesh gridded_cube(double side, int cells);

// The easy pieces, each 2 across and centred at the origin: the icosphere of 2 subdivisions
// (320 triangles), the cube gridded 4 × 4 on each side (192), the 32-sided can of radius 1 and
// height 2 along z, 8 rows up its wall and fanned caps (576). Good piece k is the sphere, the
// cube or the can for k % 3 = 0, 1 or 2.
TriMesh good_piece(int k);

// A sphere of radius 1 round the origin with a hollow of radius 1 - wall inside: two icospheres
// of 3 subdivisions, the outer one facing out, the inner one facing in. wall is a fraction of
// the radius.
TriMesh hollow_sphere(double wall);

// The gridded cube of side 2 round the origin, 8 × 8 squares a side, with the cube of side
// 2 - 2 · wall inside it facing in: wall is a fraction of the half side.
TriMesh hollow_cube(double wall);

// `pages` closed boxes side × side × thickness, gap apart along z, centred at the origin, each
// side of a page cut into equal cells no longer than cell (testing::grid_box).
TriMesh book(int pages, double side, double thickness, double gap, double cell);

// A band round the z axis of the given radius and width, `steps` squares round and `across`
// squares across, turned by `half_twists` half turns on its way round: one-sided for an odd
// number, whose last step then meets the first with its sides swapped. Two triangles a square.
TriMesh moebius_band(double radius, double width, std::uint32_t steps, std::uint32_t across,
                     std::uint32_t half_twists);

// The Klein bottle in its bottle shape (a neck that passes through the wall into the body),
// closed and one-sided: `round` squares along its length and `around` (even) round its tube.
TriMesh bottle_klein(std::uint32_t round, std::uint32_t around);

// Boy's surface (the Bryant–Kusner parametrisation of the closed disc, whose rim is glued to
// itself point to its opposite): a closed one-sided immersion of the projective plane with one
// triple point. `rings` rings round the disc's centre of `segments` (even) squares each.
TriMesh boy_surface(std::uint32_t rings, std::uint32_t segments);

// The cross-cap, the map (x, y, z) → (yz, 2xy, x² - y²) of the unit sphere, taken over a
// hemisphere whose rim is glued to itself point to its opposite: closed and one-sided, with
// two pinch points where it passes through itself. Rings and segments as boy_surface.
TriMesh cross_cap(std::uint32_t rings, std::uint32_t segments);

// A unit direction drawn from the generator, even over the sphere.
Vector3 random_direction(SplitMix64& generator);

// testing::pulled_octahedron(distance) turned so that its pulled corner, at `distance` from the
// origin, lies along the unit vector `along`: a closed needle, outward.
TriMesh spike_octahedron(double distance, const Vector3& along);

// A tetrahedron on the equilateral triangle of circumradius 1 round the origin, its fourth
// corner at `distance` along the unit vector `along`, which is normal to that triangle.
TriMesh spike_tetrahedron(double distance, const Vector3& along);

// `good` easy pieces (good_piece) and the hard pieces, laid in good + hard.size() slots. The
// hard pieces are spread: hard piece k of h takes slot floor((2k + 1) · n / (2h)) of n, the
// easy ones fill the other slots in order. Triangles come slot by slot. Slot s is the cell
// (s % columns, s / columns) of a square grid of pitch 4 in the z = 0 plane, columns the
// smallest whose square holds every slot, each piece's box centred on its cell. A piece more
// than 3 across in x or y would reach into its neighbours: it keeps its slot in the order of
// triangles but lies beside the grid, its box from x = 4 · columns (one pitch past the last
// column) or 2 past the previous such piece, centred on the grid's rows in y and on z = 0.
TriMesh assembly(int good, std::span<const TriMesh> hard);

// The named shapes that bench/hard_shapes writes: the hard pieces alone and assemblies of
// them with easy pieces (see the source for the list). hard_area is the area of the hard
// pieces in the shape: all of it for a hard piece alone, none for easy pieces only.
struct HardShape {
  std::string name;
  TriMesh mesh;
  double hard_area = 0.0;
};
std::vector<HardShape> hard_shapes();

}  // namespace tessivar::testing
