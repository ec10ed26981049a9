// Mirroring a remeshed cut model: the faces on the non-negative side of the plane are kept,
// the vertices where that side met the other are put on the plane, and the kept half is
// mirrored and joined to itself at the plane. The maps carry the remeshed result's edge lists
// onto both halves.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "src/config.h"
#include "src/mesh/poly_mesh.h"
#include "src/remesher/totals.h"

namespace tessivar {

struct KeptHalf {
  PolyMesh mesh;                            // the kept faces over the vertices they use
  std::vector<std::uint32_t> vertex_map;    // per remeshed vertex: its kept index, or kNoIndex
  std::vector<std::uint32_t> source_faces;  // per kept face: the remeshed face it came from
  std::vector<double> moved;  // per kept vertex: its former |axis coordinate| when it was put
                              // on the plane, else 0
};

struct MirrorMap {
  PolyMesh mesh;  // the kept half's vertices with their indices, then the mirrored copies
  std::vector<std::uint32_t> vertex_map;          // as KeptHalf::vertex_map
  std::vector<std::uint32_t> mirror;              // per kept vertex: its image; itself on the plane
  std::vector<std::uint32_t> whole_source_faces;  // per whole face: its remeshed face
  std::vector<double> moved;                      // as KeptHalf::moved
  std::vector<EdgeKey> edges;  // every edge of the whole's faces, sorted and distinct
};

// keep_positive_half, mirror_and_weld, and the maps between them. Where the remeshed surface
// folds onto the plane, an edge of the half whose ends both halves share has more than one
// kept face, and the mirror would double them: the faces on such an edge but the one of
// greatest mean axis coordinate (the first of equal ones) are dropped as well, and the half is
// kept and welded again until no such edge is left. A remeshed mesh whose edges have at most
// two faces, walked in opposite directions, gives a whole of the same kind, unless one face
// walks a shared edge both ways.
// REQUIRES: every corner of the mesh names an existing vertex.
MirrorMap mirror_remeshed_half(const PolyMesh& remeshed, Axis axis, double tolerance);

// The faces whose mean axis coordinate is >= 0 (not those without corners), over the vertices
// they use, numbered in increasing order. A kept vertex that a dropped face also uses, or that
// lies below the plane, is put on it. A kept face lying wholly in the plane is dropped, and the
// vertices only such faces used with it.
// REQUIRES: every corner names an existing vertex.
KeptHalf keep_positive_half(const PolyMesh& mesh, Axis axis);

// The whole mesh of a kept half and, per kept vertex, the index of its image. A vertex that
// ends a border edge of the half within tolerance of the plane is put on it and shared by both
// halves; every other vertex is copied with its axis coordinate negated. Mirrored faces walk
// their corners backwards, so both halves face the same way.
// REQUIRES: every corner names an existing vertex.
std::pair<PolyMesh, std::vector<std::uint32_t>> mirror_and_weld(PolyMesh kept, Axis axis,
                                                                double tolerance);

// Each remeshed edge that survives in the whole, then its mirror image, each listed once:
// edges of dropped faces disappear, an edge in the plane is its own image.
// REQUIRES: every vertex index within the map.
std::vector<VertexPair> mirror_edge_list(const MirrorMap& map, std::span<const VertexPair> edges);
std::vector<CurveEdge> mirror_tagged_edges(const MirrorMap& map,
                                           std::span<const CurveEdge> records);
std::vector<Crease> mirror_crease_list(const MirrorMap& map, std::span<const Crease> creases);

}  // namespace tessivar
