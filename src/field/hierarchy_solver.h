// The hierarchy cross-field solver: the orientation field of the instant-meshes method solved
// on the work surface's vertices and turned into per-face crosses.
#pragma once

#include <cstdint>

#include "src/crossfield/power.h"

namespace tessivar {

class HierarchyFieldSolver final : public CrossFieldSolver {
 public:
  explicit HierarchyFieldSolver(std::uint64_t iterations = 6) : iterations_(iterations) {}

  // Builds the hierarchy over the surface's vertices with its hard edges as constraints,
  // solves the orientation field from the inputs' seed and reads one angle per face from the
  // three vertex directions; the alignment is not read. Errors: those of WorkMesh::build.
  Result<CrossField> solve(const WorkSurface& surface,
                           const CrossFieldInputs& inputs) const override;

  std::uint64_t iterations() const { return iterations_; }

 private:
  std::uint64_t iterations_;
};

}  // namespace tessivar
