// Singularity placement: the stage that splits singularities of index magnitude 2 or more into
// unit ones and cancels nearby pairs of opposite sign where the field's energy allows it.
#pragma once

#include <cstdint>
#include <optional>

#include "src/crossfield/cross_field.h"
#include "src/error.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

// What the pipeline hands a placer from the settings.
struct PlacementInputs {
  // Reach of the first cancellation pass, a length; none searches without a limit and makes
  // no second pass.
  std::optional<double> search_reach;
  double alignment = 0.05;
  double singularity_tolerance = 1.0;
  // Whether first-pass paths may run through vertices on hard edges.
  bool cancel_across_lines = true;
};

struct SingularityPlacement {
  CrossField cross_field;
  std::uint64_t singular_before = 0;
  std::uint64_t singular_after = 0;
  std::uint64_t pairs_cancelled = 0;
  std::uint64_t units_moved = 0;
  std::uint64_t paths_tried = 0;  // cancellation paths re-solved and judged
  double energy_before = 0.0;     // smoothness plus alignment over all faces
  double energy_after = 0.0;
};

// The stage object of the singularity stage: made per stage run, called once.
class SingularityPlacer {
 public:
  SingularityPlacer() = default;
  SingularityPlacer(const SingularityPlacer&) = delete;
  SingularityPlacer& operator=(const SingularityPlacer&) = delete;
  virtual ~SingularityPlacer() = default;

  virtual bool flag() const = 0;
  virtual Result<SingularityPlacement> place(const WorkSurface& surface, const CrossField& field,
                                             const PlacementInputs& inputs) const = 0;
};

// Works on the angle field of the surface's field mesh (build_field_mesh, whose errors it
// returns). Splitting moves units of |index| ≥ 2 onto free neighbours; cancellation walks
// nearest pairs in cost order and keeps an edit when the region's energy stays within the
// pass's ratio. Pass 1 uses the search reach and ratio 1 + tolerance; pass 2, only with a reach
// and hard edges, is unbounded, strict (ratio 1/6, no cancellation the curvature calls for)
// and keeps off hard edges. With TESSIVAR_DEBUG_INDEX set, index diagnostics go to standard
// error at entry and at exit.
class AngleFieldPlacer final : public SingularityPlacer {
 public:
  explicit AngleFieldPlacer(std::uint64_t trials = 2000) : max_trials(trials) {}

  bool flag() const override { return true; }
  Result<SingularityPlacement> place(const WorkSurface& surface, const CrossField& field,
                                     const PlacementInputs& inputs) const override;

  std::uint64_t max_trials;  // cancellation paths judged per placement, at most
};

}  // namespace tessivar
