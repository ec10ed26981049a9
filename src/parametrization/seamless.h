// The seamless parametrizer: the map on which the quad layout of a piece is traced, solved
// while every hard edge and guide line lies on a grid line, with guide lines let go in a
// fixed order of attempts while the map folds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/error.h"
#include "src/mesh/edge_set.h"
#include "src/parametrization/problem.h"
#include "src/parametrization/seamless_map.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

// The stage interface of the map makers.
class Parametrizer {
 public:
  Parametrizer() = default;
  Parametrizer(const Parametrizer&) = delete;
  Parametrizer& operator=(const Parametrizer&) = delete;
  virtual ~Parametrizer() = default;

  virtual bool flag() const = 0;
  virtual Result<SeamlessMap> parametrize(const WorkSurface& surface, const CrossField& field,
                                          double edge_length, std::uint64_t round_limit) const = 0;
};

// One solve of the parametrizer, for callers that follow its attempts.
struct MapAttempt {
  // The guide edges the solved surface was without: removed from a copy, or, without lines,
  // every guide edge.
  std::vector<VertexPair> let_go;
  bool hold_lines = true;
  bool gave_map = false;
  std::uint64_t folded = 0;  // folded triangles of the kept round
  bool solved = true;        // false when an earlier solve of the same surface answered it
};

class SeamlessParametrizer final : public Parametrizer {
 public:
  SolveParameters parameters;  // {1e4, 1e-9, 400, 12}: passed to every solve

  bool flag() const override { return false; }

  // The map of the surface's mesh at the edge length; solve rounds run with the round limit.
  // Errors of ParametrizationProblem::build and of the solves, unchanged: the first one ends
  // the call. Folds are no error: the last resort (no line conditions) always gives a map.
  // REQUIRES: the field covers the surface's mesh.
  Result<SeamlessMap> parametrize(const WorkSurface& surface, const CrossField& field,
                                  double edge_length, std::uint64_t round_limit) const override;

  // The same, appending every solve it runs to `attempts`.
  Result<SeamlessMap> parametrize_traced(const WorkSurface& surface, const CrossField& field,
                                         double edge_length, std::uint64_t round_limit,
                                         std::vector<MapAttempt>* attempts) const;

 private:
  // What the calls of one parametrizer share: the layout maker calls it again on copies of
  // the surface that lose guide edges only, whose problems have the same work mesh, cut and
  // mostly the same system structure. Results do not depend on it.
  struct Kept {
    std::mutex mutex;
    std::shared_ptr<FactorCache> factor_cache = std::make_shared<FactorCache>();
    std::shared_ptr<const ProblemShape> shape;
  };
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

// The map of a solved problem: its cut's seams, slots and turns with the given coordinates,
// nothing let go and nothing folded.
SeamlessMap map_of_problem(const ParametrizationProblem& problem,
                           std::vector<std::array<double, 2>> uv, const MapReport& report);

// A copy of the surface without the given edges (either orientation) among its hard edges
// and its guide edges, with the list of the given edges.
std::pair<WorkSurface, std::vector<VertexPair>> surface_letting_go(
    const WorkSurface& surface, std::span<const VertexPair> edges);

// The guide edges with at least one end in the region (region[v] nonzero) that are not held
// edges and, in pass mode 1, not preferred edges, in list order.
// REQUIRES: every end below region.size().
std::vector<VertexPair> near_guide_edges(std::span<const VertexPair> guide_edges,
                                         std::span<const std::uint8_t> region, int pass_mode,
                                         const EdgeSet& held, const EdgeSet& preferred);

}  // namespace tessivar
