// Normals and areas of polygons of any size, neither triangulated nor assumed planar.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/poly_mesh.h"

namespace tessivar {

// The sum over the corners of (p_i - c) × (p_(i+1) - c) about the corners' mean c: for a
// planar polygon twice its area times its right-handed unit normal. Zero with no corners.
// REQUIRES: every index below positions.size().
Vector3 polygon_area_vector(std::span<const Vector3> positions,
                            std::span<const std::uint32_t> polygon);

// Per vertex the normalised sum of the area vectors of its faces (once per occurrence of the
// vertex in a face); the zero vector where the sum cannot be normalised.
// REQUIRES: every corner below mesh.vertex_count().
std::vector<Vector3> poly_vertex_normals(const PolyMesh& mesh);

// Whether corner i turns left about normal: ((next - p) × (previous - p)) · normal > 0.
// Straight and degenerate corners, and every corner for a zero normal, are not convex.
// REQUIRES: i < polygon.size(), every index below positions.size().
bool corner_is_convex(std::span<const Vector3> positions, std::span<const std::uint32_t> polygon,
                      std::size_t i, const Vector3& normal);

// corner_is_convex of every corner, in corner order (1 convex, 0 not).
std::vector<std::uint8_t> corner_convexity(std::span<const Vector3> positions,
                                           std::span<const std::uint32_t> polygon,
                                           const Vector3& normal);

}  // namespace tessivar
