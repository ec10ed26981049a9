// Local repair of folded or degenerate quads by a derivative-free search over the input
// surface, and the face measures that the square relaxation shares.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/mesh/poly_mesh.h"
#include "src/relax/targets.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// Half the fan sum of (Pi − P0) × (Pi+1 − P0): zero for a face of one or two corners.
// REQUIRES: f < mesh.face_count(), the face has corners that name existing vertices.
Vector3 face_area_vector(const PolyMesh& mesh, std::uint32_t f);

// The smallest signed corner sine n · (a × b) / (|a| |b|) over the corners of face f, a the
// step to the next corner and b to the previous one; −1 at a corner with a zero-length side,
// NaN values skipped, +inf for a face without corners. About 1 at a right angle of a face
// turning counter-clockwise seen from n, negative where it is reflex or folded.
// REQUIRES: f < mesh.face_count(), every corner names an existing vertex.
double min_corner_sine(const PolyMesh& mesh, std::uint32_t f, const Vector3& n);

// For each given vertex the mean distance to its neighbours, 0 without neighbours.
// REQUIRES: vertices and their neighbours below positions.size().
std::vector<double> mean_neighbour_distance(std::span<const Vector3> positions,
                                            const SmoothingRoles& roles,
                                            std::span<const std::uint32_t> vertices);

// Per vertex the faces that name it, ascending, one entry per occurrence.
// REQUIRES: every face corner below mesh.vertex_count().
std::vector<std::vector<std::uint32_t>> faces_of_vertices(const PolyMesh& mesh);

// Moves the vertices within two rings of `faces` (positions only) to lower a penalty on corners
// whose signed sine is below 0.35: 160 passes of eight-direction probes over the surface of
// `index`, or along the target's creases for vertices on a hard edge. Held vertices stay, and
// no move takes an edge along the hard edges off them. An empty list changes nothing.
// REQUIRES: faces below mesh.face_count(); index built over the input surface.
void relax_onto_surface(PolyMesh& mesh, const Bvh& index, const HardEdgeTarget* target,
                        std::span<const std::uint32_t> faces);

}  // namespace tessivar
