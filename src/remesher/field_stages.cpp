/*
 * Picks the cross-field solver and the singularity placer by a flag each, and sorts singular
 * vertices by their index. The placer that leaves the field alone reports this count as both
 * before and after.
 */
#include "src/remesher/field_stages.h"

#include "src/field/hierarchy_solver.h"

namespace tessivar {

Result<SingularityPlacement> KeepSingularities::place(const WorkSurface&, const CrossField& field,
                                                      const PlacementInputs&) const {
  const SingularCounts counts = count_singular_vertices(field);
  const std::uint64_t singular = counts.valence3 + counts.valence5 + counts.other;
  SingularityPlacement out;
  out.cross_field = field;
  out.singular_before = singular;
  out.singular_after = singular;
  return out;
}

std::unique_ptr<CrossFieldSolver> make_cross_field_solver(bool hierarchy) {
  if (hierarchy) return std::make_unique<HierarchyFieldSolver>();
  return std::make_unique<PowerFieldSolver>();
}

std::unique_ptr<SingularityPlacer> make_singularity_placer(bool place) {
  if (place) return std::make_unique<AngleFieldPlacer>();
  return std::make_unique<KeepSingularities>();
}

SingularCounts count_singular_vertices(const CrossField& field) {
  SingularCounts counts;
  // Indices 0, 1, -1, 2, 1 give valence3 = 2, valence5 = 1 and other = 1; the zero is regular and
  // not counted.
  for (const std::int8_t index : field.indices) {
    if (index == 1) {
      ++counts.valence3;
    } else if (index == -1) {
      ++counts.valence5;
    } else if (index != 0) {
      ++counts.other;
    }
  }
  return counts;
}

}  // namespace tessivar
