// Curvature of a triangle mesh at its vertices: per-vertex curvature tensors fitted from the
// vertex normals, their smoothing over rings of neighbours, principal curvatures and
// directions, anisotropy, and an estimate that keeps the two sides of hard edges apart.
//
// Every operation takes per-vertex arrays (normals of unit length or exactly zero, vertex
// areas as vertex_areas gives them, neighbour lists as Topology gives them) that must match
// the mesh's vertex count; a vertex number outside them is a broken invariant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/math.h"
#include "src/mesh/topology.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// A symmetric 3 × 3 matrix in world coordinates, row by row. For a unit tangent direction d,
// dᵀ T d is the normal curvature along d. The zero tensor means "no curvature known".
struct CurvatureTensor {
  std::array<double, 9> entries{};

  double operator()(int row, int column) const { return entries[3 * row + column]; }
  bool operator==(const CurvatureTensor&) const = default;
};

// Per vertex, four arrays of equal length. |k1| >= |k2|; d1 is the unit tangent direction of
// k1 and d2 = n × d1. A vertex with a zero normal has all four entries zero. Curvatures are in
// inverse mesh units and positive where the normals spread apart (outward normals of a sphere
// of radius r give 1/r).
struct CurvatureField {
  std::vector<double> k1;
  std::vector<double> k2;
  std::vector<Vector3> d1;
  std::vector<Vector3> d2;

  std::size_t size() const { return k1.size(); }
};

// One tensor per vertex: the area-weighted mean of the tensors fitted to its triangles.
// Degenerate triangles fit nothing but still count in the vertex area; vertices whose area is
// not positive stay zero.
// REQUIRES: normals and areas have one entry per vertex; triangles name existing vertices.
std::vector<CurvatureTensor> curvature_tensors(const TriMesh& mesh,
                                               const std::vector<Vector3>& normals,
                                               const std::vector<double>& areas);

// The tensors after `rounds` rounds of area-weighted averaging over each vertex and its
// neighbours, each neighbour's tensor first rotated into the vertex's tangent plane. 0 rounds
// gives a copy. The result does not depend on the number of threads.
// REQUIRES: tensors, neighbours, normals and areas have one entry per vertex; neighbour
// numbers below that count.
std::vector<CurvatureTensor> smooth_curvature_tensors(const std::vector<CurvatureTensor>& tensors,
                                                      const VertexLists& neighbours,
                                                      const std::vector<Vector3>& normals,
                                                      const std::vector<double>& areas,
                                                      std::uint64_t rounds);

// The principal curvatures and directions of every vertex's tensor restricted to the tangent
// plane of its normal.
// REQUIRES: tensors and normals of equal length.
CurvatureField principal_curvatures(const std::vector<CurvatureTensor>& tensors,
                                    const std::vector<Vector3>& normals);

// Smoothed tensors in which the two sides of every hard edge are estimated apart: vertices on
// hard edges are split into one vertex per fan between them, estimated and smoothed on that
// split mesh, and the fans are gathered back area-weighted. Without hard edges or triangles it
// is curvature_tensors followed by smooth_curvature_tensors over `neighbours`, which is not
// read otherwise. Hard edges are undirected.
// REQUIRES: as curvature_tensors; hard edges name existing vertices; 3 × triangle count fits
// in 32 bits.
std::vector<CurvatureTensor> estimate_curvature(
    const TriMesh& mesh, const std::vector<Vector3>& normals, const std::vector<double>& areas,
    const VertexLists& neighbours, const std::vector<VertexPair>& hard_edges, std::uint64_t rounds);

// Per vertex first <= v < end, in order, a value in [0, 1]: 0 for umbilic and flat vertices,
// close to 1 for vertices curved in one direction only. epsilon (small, positive) keeps nearly
// flat vertices from counting as anisotropic.
// REQUIRES: first <= end <= field.size().
std::vector<double> curvature_anisotropy(const CurvatureField& field, double epsilon,
                                         std::size_t first, std::size_t end);

// A unit vector orthogonal to the unit vector n, continuous except where n.z changes sign.
Vector3 orthogonal_unit_vector(const Vector3& n);

}  // namespace tessivar
