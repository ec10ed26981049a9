// The exchangeable stage objects of the "cross field" and "singularities" stages, and the
// count of singular vertices the opening stages report.
#pragma once

#include <cstdint>
#include <memory>

#include "src/crossfield/power.h"
#include "src/singularity/placement.h"

namespace tessivar {

// Keeps the field as it is: a copy with every vertex of nonzero index counted as singular
// before and after, and no move, path or energy.
class KeepSingularities final : public SingularityPlacer {
 public:
  bool flag() const override { return false; }
  Result<SingularityPlacement> place(const WorkSurface& surface, const CrossField& field,
                                     const PlacementInputs& inputs) const override;
};

// The PowerFieldSolver with its defaults when the flag is clear (what the opening stages ask
// for), the HierarchyFieldSolver {6} when it is set.
std::unique_ptr<CrossFieldSolver> make_cross_field_solver(bool hierarchy);

// The AngleFieldPlacer {2000} when the flag is set (what the opening stages ask for),
// KeepSingularities when it is clear.
std::unique_ptr<SingularityPlacer> make_singularity_placer(bool place);

struct SingularCounts {
  std::uint64_t valence3 = 0;  // index +1
  std::uint64_t valence5 = 0;  // index -1
  std::uint64_t other = 0;     // any other nonzero index

  bool operator==(const SingularCounts&) const = default;
};

SingularCounts count_singular_vertices(const CrossField& field);

}  // namespace tessivar
