// The mirror check of symmetric remeshing: whether a model lies on both sides of the plane
// through the origin perpendicular to an axis and matches its mirror image there.
#pragma once

#include "src/config.h"
#include "src/error.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// 'x', 'y' or 'z'.
char axis_letter(Axis axis);

// The coordinate of p that the axis names.
double axis_coordinate(const Vector3& p, Axis axis);
double& axis_coordinate(Vector3& p, Axis axis);

// p across the plane of the axis: that coordinate's sign bit flipped (0 becomes -0), the
// others kept.
Vector3 mirrored(Vector3 p, Axis axis);

// Error::InvalidParameters "symmetry across {}: the model is not on both sides of the plane
// through its origin" unless some vertex lies below the plane and some above (not-a-number
// coordinates skipped); then "symmetry across {}: the model is not the same on both sides of
// the plane through its origin (a point is {:.2f} % of its size away from the mirror image,
// {:.2f} % allowed)" when mirror_asymmetry exceeds tolerance × the bounding-box diagonal.
// A not-a-number asymmetry passes.
// REQUIRES: every triangle names an existing vertex.
Result<void> check_symmetry(const TriMesh& mesh, Axis axis, double tolerance);

// The largest distance from the surface of the mirror images of the vertices and of four
// points per triangle (centroid, edge midpoints); +inf when a lookup finds nothing (a mesh
// without triangles). Distances that are not a number are skipped. The lookups run on the
// shared pool; the maximum is the same for any number of threads.
// REQUIRES: every triangle names an existing vertex.
double mirror_asymmetry(const TriMesh& mesh, Axis axis);

// The triangle samples' part of mirror_asymmetry over an index of the mesh's triangles.
// REQUIRES: as mirror_asymmetry; index built over the mesh.
double mirror_distance_of_triangles(const TriMesh& mesh, const Bvh& index, Axis axis);

}  // namespace tessivar
