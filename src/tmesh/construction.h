// The T-mesh of a piece over its seamless map: where traces start, the wall tracing, arcs cut
// at the nodes on each trace, patches walked round the nodes, folds crossed by free traces,
// and the measures by which the layout is judged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/mesh/tri_mesh.h"
#include "src/parametrization/seamless_map.h"
#include "src/preprocess/work_surface.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

// Per triangle 1 when it lies in a part of the surface (triangles joined across edges with an
// opposite corner) that holds a flagged vertex.
// REQUIRES: opposite has three entries per triangle; flags one per vertex named.
std::vector<std::uint8_t> flood_patch_regions(std::span<const std::uint32_t> opposite,
                                              std::span<const Triangle> triangles,
                                              std::span<const std::uint8_t> flags);

// Folds of the surface that a free trace crosses: crossings into a triangle whose normal turns
// by 10 degrees or more, grouped while within 0.25 of each other, kept where the group turns by
// 30 degrees or more and so do the mean normals over half a unit to either side (each over at
// least three segments). Positions are the angle-weighted means of their groups.
// REQUIRES: the segments name triangles of the mesh.
std::vector<Fold> trace_folds(const TriMesh& mesh, std::span<const TraceSegment> segments);

// Traces start at singular vertices, along borders and the hard edges the map did not let go,
// and from one seed in every part of the surface without either; `budget` is the wall
// tracing's trace budget W in map units. Never fails: every defect of the layout is measured
// in the T-mesh.
// REQUIRES: the field and the map are of the surface's mesh.
TMesh build_tmesh(const WorkSurface& surface, const CrossField& field, const SeamlessMap& map,
                  double budget);

}  // namespace tessivar
