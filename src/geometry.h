// Per-vertex and per-triangle geometry of a triangle mesh, and uniform surface sampling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// The area of the equilateral triangle of side 1, √3 / 4: a surface of area A takes about
// A / (kEquilateralArea l²) triangles of side l.
inline constexpr double kEquilateralArea = 0.4330127018922193;

// One unit normal per vertex: the corner-angle-weighted sum of its triangles' unit normals,
// normalised. Unused vertices and cancelling sums give the zero vector.
// REQUIRES: every triangle names existing vertices.
std::vector<Vector3> vertex_normals(const TriMesh& mesh);

// One third of each triangle's area to each of its corners' vertices; the areas add up to the
// surface area.
std::vector<double> vertex_areas(const TriMesh& mesh);

// The sum, from -0.0 in triangle order, of the triangles' areas (lengths of their area
// vectors): exactly zero when no triangle has an area.
// REQUIRES: every triangle names existing vertices.
double surface_area(const TriMesh& mesh);

// The length |highest - lowest| of the points' axis-aligned box; +inf for no points.
double bounding_box_diagonal(std::span<const Vector3> points);

// Points spread uniformly over the surface. running_areas holds the inclusive running sums of
// the triangle areas in triangle order, total their sum. Each point takes exactly three
// draws of the generator, so a seed always gives the same points.
// REQUIRES: running_areas.size() == mesh.triangle_count() > 0 when count > 0.
std::vector<Vector3> sample_surface_points(const TriMesh& mesh,
                                           const std::vector<double>& running_areas,
                                           double total, SplitMix64& generator,
                                           std::size_t count);

}  // namespace tessivar
