/*
 * Computes one cross per face from a direction field solved on vertices. Hard edges become
 * constraints of the finest level, a hierarchy is built over that level, and the smoothed vertex
 * directions are turned into angles in the same face frames that the returned CrossField is built
 * with.
 */
#include "src/field/hierarchy_solver.h"

#include <span>

#include "src/field/orientation.h"
#include "src/hierarchy/hierarchy.h"
#include "src/mesh/topology.h"

namespace tessivar {

Result<CrossField> HierarchyFieldSolver::solve(const WorkSurface& surface,
                                               const CrossFieldInputs& inputs) const {
  auto work = WorkMesh::build(surface.mesh);
  if (!work) return std::unexpected(work.error());
  const TriMesh& mesh = surface.mesh;
  FieldConstraints constraints =
      FieldConstraints::from_creases(mesh.positions, surface.normals, surface.hard_edges);
  Hierarchy hierarchy = Hierarchy::build(
      HierarchyLevel::make(mesh.positions, surface.normals, surface.areas,
                           unit_adjacency(work->topology.neighbours), std::move(constraints)));
  SplitMix64 random{inputs.seed};
  solve_orientation_field(hierarchy, iterations_, random);
  // The front level was made from the surface's own vertices, so mesh.triangles can index its
  // arrays.
  const HierarchyLevel& finest = hierarchy.levels.front();
  std::vector<double> angles = face_angles_from_directions(0, mesh.triangles, finest.normals,
                                                           finest.orientation, work->frames);
  return CrossField::from_angles(mesh, work->frames, std::move(angles));
}

}  // namespace tessivar
