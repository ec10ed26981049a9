// The n-gon merge pass: flat, convex groups of faces of a quad mesh become single faces.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/mesh/poly_mesh.h"
#include "src/remesher/totals.h"

namespace tessivar {

// The limits of n-gon merging and of the search for flat regions.
struct NgonLimits {
  double flatness = 0.0001;           // times the bounding-box diagonal: the planarity tolerance
  double hard_crease_weight = 0.999;  // creases at least this heavy stop regions (NaN does not)
  double angle_tolerance = 0.1;       // degrees: turning tolerance and crease-bend limit
};

struct NgonMergeResult {
  PolyMesh mesh;
  std::vector<std::uint32_t> vertex_map;    // per input vertex its new index, kNoIndex if unused
  std::vector<std::uint32_t> face_sources;  // per new face the input face whose place it takes
  std::vector<std::uint8_t> merged;         // per new face: 1 when made by merging
};

// Divides the faces into regions joined across edges that are neither hard creases nor used
// twice in one direction, and in every region that lies flat and faces one way merges the
// whole region into one face, else neighbouring faces two at a time, then drops vertices
// where only two faces meet. Edges of creases, the kept edges and borders between face groups
// are never merged across. A final check undoes every region with a merged face that fails
// in its final surroundings. The alive faces come out in input order, their vertices
// renumbered by first use.
// REQUIRES: every corner, crease end and kept-edge end below quads.vertex_count(); face_groups
// empty or one per face.
NgonMergeResult grow_ngon_regions(const NgonLimits& limits, const PolyMesh& quads,
                                  std::span<const Crease> creases,
                                  std::span<const VertexPair> kept_edges,
                                  std::span<const std::uint32_t> face_groups);

}  // namespace tessivar
