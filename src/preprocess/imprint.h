// Imprinting guide curves into the editable mesh as chains of hard edges.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/guides.h"
#include "src/math.h"
#include "src/preprocess/dynamic_mesh.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// The imprinted curves as short segments lying on the input surface; the three lists are
// parallel, one entry per segment, in curve order.
struct ImprintResult {
  std::vector<Segment> segments;
  std::vector<std::uint8_t> marks;          // the mark of the segment's curve
  std::vector<std::uint32_t> line_indices;  // the segment's curve, its position in the input
  std::uint64_t gaps = 0;  // consecutive curve vertices that could not be joined by mesh edges
};

// Lays every curve of two or more points onto the input surface (surface indexes its
// triangles, triangle_normals holds their unit normals) and imprints it into mesh: vertices
// near the curve are moved onto it or edges it crosses are split, consecutive curve vertices
// are joined along mesh edges, and those edges become hard. Afterwards the middle vertices of
// a curve are no corners, whatever angle the curve turns there. Nothing fails: points that are
// not finite are ignored, and joins that cannot be made are counted as gaps. Without curves,
// or when the mean edge length of mesh is not finite and above 0, mesh is left unchanged and
// the result is empty.
// REQUIRES: triangle_normals.size() == the number of triangles in surface.
ImprintResult imprint_lines(DynamicMesh& mesh, const Bvh& surface,
                            std::span<const Vector3> triangle_normals,
                            std::span<const GuideCurve> lines);

}  // namespace tessivar
