// The layout stage of the quad-layout chain: a seamless map of the piece, the T-mesh traced
// over it, and, while the T-mesh is not a sound partition into rectangles, retries that let
// guide edges go near where the layout went wrong.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/error.h"
#include "src/mesh/edge_set.h"
#include "src/parametrization/seamless.h"
#include "src/parametrization/seamless_map.h"
#include "src/preprocess/work_surface.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

// A T-mesh with the map it was traced on; both stay alive as long as the layout is used.
struct Layout {
  TMesh tmesh;
  SeamlessMap map;
};

// The stage interface of the layout makers.
class LayoutMaker {
 public:
  LayoutMaker() = default;
  LayoutMaker(const LayoutMaker&) = delete;
  LayoutMaker& operator=(const LayoutMaker&) = delete;
  virtual ~LayoutMaker() = default;

  virtual void kind() const = 0;
  virtual Result<Layout> make(const WorkSurface& surface, const CrossField& field,
                              double edge_length) const = 0;
};

class TMeshLayoutMaker final : public LayoutMaker {
 public:
  std::uint64_t round_limit = 40;  // of every map's solve rounds
  double budget_factor = 20.0;     // scales the trace budget

  void kind() const override {}

  // The best layout found: the first that is sound, else the first one made. At most nine
  // maps: one, three per retry mode letting go guide edges within 2 × edge_length of the
  // traces round patches that are not rectangles, one per mode letting go every free guide
  // edge. The errors of the seamless parametrizer, unchanged.
  // REQUIRES: the field covers the surface's mesh; guide edges name its vertices.
  Result<Layout> make(const WorkSurface& surface, const CrossField& field,
                      double edge_length) const override;

  // make with the given map maker in place of a seamless parametrizer of its own.
  Result<Layout> make_with(const Parametrizer& parametrizer, const WorkSurface& surface,
                           const CrossField& field, double edge_length) const;
};

// The trace budget W: max(√area / edge_length, 1) × budget_factor; budget_factor without
// triangles.
double trace_budget(const TriMesh& mesh, double edge_length, double budget_factor);

// The guide edges that are not held edges and, in mode 1, not preferred edges, in list order.
std::vector<VertexPair> free_guide_edges(std::span<const VertexPair> guide_edges, int mode,
                                         const EdgeSet& preferred, const EdgeSet& held);

}  // namespace tessivar
