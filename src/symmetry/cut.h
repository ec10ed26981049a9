// The cut of a model along its symmetry plane: every crossing edge gets a vertex on the plane,
// every crossing triangle is cut into triangles on one side, and vertices within a tolerance
// of the plane are put on it. Both sides are kept.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/config.h"
#include "src/guides.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// A crossing edge cut at the plane: the new vertex lies at p_a + t (p_b - p_a) with its axis
// coordinate exactly 0; 0 < t < 1, measured from a.
struct EdgeSplit {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  double t = 0.0;

  bool operator==(const EdgeSplit&) const = default;
};

// The cut model. Its triangles keep the cyclic corner order of their input triangles.
struct CutMesh {
  // The input's vertices (those near the plane put on it), then one per split, in split
  // order: the vertex of split k is (input vertex count + k).
  std::vector<Vector3> positions;
  std::vector<Triangle> triangles;      // in the order they are made
  std::vector<Segment> plane_segments;  // edges lying in the plane, smaller vertex first,
                                        // sorted by (smaller, larger) vertex index
  std::vector<EdgeSplit> splits;
  std::vector<std::uint32_t> source_triangles;  // the input triangle of each cut triangle

  // positions and triangles as a mesh.
  TriMesh mesh() const { return {positions, triangles}; }
};

// Vertices whose axis coordinate is within tolerance of 0 (inclusive) are put on the plane; an
// edge whose ends lie strictly on opposite sides is split once, however many triangles use it.
// Never fails; a triangle with a not-a-number coordinate is not cut.
// REQUIRES: every triangle names an existing vertex.
CutMesh cut_at_symmetry_plane(const TriMesh& mesh, Axis axis, double tolerance);

// Appends, for each split in order, t v[b] + (1 - t) v[a].
// REQUIRES: every split's ends index values.
void interpolate_cut_values(std::vector<double>& values, std::span<const EdgeSplit> splits);

// Per vertex of the cut: the input's values, then interpolate_cut_values.
// REQUIRES: values has one entry per input vertex (cut.positions.size() - cut.splits.size()).
std::vector<double> extend_values_to_cut(const CutMesh& cut, std::span<const double> values);

// Per cut triangle, the value of its source triangle.
// REQUIRES: every source triangle indexes values.
std::vector<std::uint32_t> map_triangle_values(const CutMesh& cut,
                                               std::span<const std::uint32_t> values);

}  // namespace tessivar
