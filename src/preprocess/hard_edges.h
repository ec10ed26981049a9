// Hard edges of an input mesh: borders, folds sharper than an angle, grouped sharp curves and
// edges the host names; and the search behind the hard-edge calls.
#pragma once

#include <vector>

#include "src/error.h"
#include "src/mesh/edge_set.h"
#include "src/mesh/topology.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess.h"

namespace tessivar {

// Pairs (vertex of the corner the edge was found from, vertex of the next corner).
struct HardEdgeLists {
  std::vector<VertexPair> kept;
  // Edges sharper than the edge angle that the grouping of sharp curves did not keep; empty
  // when no grouping ran.
  std::vector<VertexPair> left_out;
};

// A cleaned mesh prepared once for searches under any settings; only read afterwards.
struct HardEdgeSearch {
  MappedMesh mesh;
  Topology topology;
  EdgeSet borders;
};

// Borders always; folds sharper than the crease or edge angle; with a positive finite length
// scale and an edge angle, the sharp curves of sufficient extent between the two angles.
// REQUIRES: topology built from mesh.
HardEdgeLists detect_hard_edges(const TriMesh& mesh, const Topology& topology,
                                const PreprocessOptions& options);
// The same from the mesh's opposite corners (Topology::opposite), all the search reads.
HardEdgeLists detect_hard_edges(const TriMesh& mesh, std::span<const std::uint32_t> opposite,
                                const PreprocessOptions& options);

// The preprocessors' hard edges: the kept edges of detect_hard_edges; without a crease angle,
// the inner edges not among them whose triangles' normals lie more than 170 degrees apart (the
// surface folds back onto itself there); then the interior edges whose end positions equal a
// pair of hard_edge_points bit for bit, in either order.
std::vector<VertexPair> collect_hard_edges(const TriMesh& mesh, const PreprocessOptions& options);

// Cleans the input (its errors come back unchanged) and keeps it with its topology and borders.
Result<HardEdgeSearch> prepare_hard_edge_search(const TriMesh& input);

// The kept edges without borders and the left-out edges, in the input's numbering. Only the
// angles and the length scale of the options are read.
HardEdgeLists search_hard_edges(const HardEdgeSearch& search, const PreprocessOptions& options);

}  // namespace tessivar
