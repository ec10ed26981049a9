// The instant-meshes chain: a refined copy of the input, orientation and position fields on a
// vertex hierarchy, quads read off the position field, relaxed onto the input.
#pragma once

#include <cstdint>
#include <optional>

#include "src/config.h"
#include "src/error.h"
#include "src/mesh/tri_mesh.h"
#include "src/remesher/totals.h"

namespace tessivar {

struct InstantMeshesInputs {
  std::optional<double> crease_angle = std::nullopt;  // degrees; none: only borders are creases
  SizeTarget size_target = QuadCountTarget{};
  std::uint64_t orientation_sweeps = 6;
  std::uint64_t position_sweeps = 6;
  std::uint64_t relaxation_rounds = 2;
  std::uint64_t seed = 1;
  bool split_faces_into_quads = true;  // fields at twice the edge length, faces split after
  bool borders_are_creases = true;
  // Whether a surface thin all along at the edge length is refused before the work mesh is
  // made; off where the caller has measured the parts itself.
  bool refuse_thin = true;
  // A cap on the work mesh's triangles below the run's own bound, at least 4 × the input's
  // triangles; 0 for none.
  std::uint64_t most_work_triangles = 0;
};

// The whole chain on the mesh, without its degenerate triangles and with the cracks that
// dropping them or an unwelded seam leaves closed (sealed_without_degenerate_triangles), the
// refined working mesh's triangles turned to agree with their neighbours (orient_consistently).
// Fills the stage times ("preprocess", "hierarchy", "orientation field", "position field",
// "extraction", "relaxation"), reference_length (the edge length h), work_vertices,
// hierarchy_levels, work_hard_edges, the two singularity counts, dropped_faces (loops of more
// than 8 sides, dropped only when the working mesh is open: on a closed one they stay faces)
// and the statistics; nothing else. The same mesh and inputs give the same result for any
// thread count.
//
// Errors, in order: those of TriMesh::validate; Error::InvalidMesh "mesh has no non-degenerate
// triangle"; Error::InvalidParameters "target quad count is zero", "edge length {} is not
// positive", check_thick_enough's "the surface is thin all along, …" at the edge length h
// (when refuse_thin), "edge length {} needs more than {} work-mesh triangles" (the refinement
// would pass max(4 × the cleaned triangles, 16000000), or the cap most_work_triangles when
// that is lower; found before the pass that would pass it is made);
// Error::NumericalFailure "came out with no face".
Result<PieceResult> run_instant_meshes(const TriMesh& mesh, const InstantMeshesInputs& inputs);

// The edge length h a run asks for on the mesh: sqrt(area / quads) for a quad count (the area
// of the mesh's triangles in order), the length itself, or sqrt(largest × smallest).
// Errors: Error::InvalidParameters "target quad count is zero", "edge length {} is not
// positive".
Result<double> instant_meshes_edge_length(const SizeTarget& target, const TriMesh& mesh);

// The bound of the refinement's triangles for a cleaned input of that many triangles.
std::uint64_t most_instant_meshes_triangles(std::uint64_t input_triangles);

}  // namespace tessivar
