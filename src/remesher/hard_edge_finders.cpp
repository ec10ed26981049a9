#include "src/remesher/hard_edge_finders.h"

#include <optional>

#include "src/remesher/method.h"

namespace tessivar {
namespace {

// The work-mesh size a remeshing run would ask for; the search itself does not read it.
constexpr std::uint64_t kSearchWorkTriangles = 100000;

// The options of one search: the crease angle always, the others as the method uses them.
PreprocessOptions search_options(const RemeshSettings& settings, std::optional<double> length_scale,
                                 std::optional<double> edge_angle) {
  PreprocessOptions options;
  options.crease_angle = settings.crease_angle;
  options.length_scale = length_scale;
  options.edge_angle = edge_angle;
  options.work_triangles = kSearchWorkTriangles;
  return options;
}

}  // namespace

Result<HardEdgeLists> search_prepared_hard_edges(HardEdgeFinderState& state, const TriMesh& mesh,
                                                 const PreprocessOptions& options) {
  if (!state.search) {
    Result<HardEdgeSearch> prepared = prepare_hard_edge_search(mesh);
    if (!prepared) return std::unexpected(prepared.error());
    state.search = std::move(*prepared);
  }
  return search_hard_edges(*state.search, options);
}

Result<HardEdgeLists> find_hard_edges(const TriMesh& mesh, HardEdgeFinderState& state,
                                      const RemeshGuides& guides, const RemeshSettings& settings) {
  const std::unique_ptr<Method> method = make_method(settings.method);
  return method->find_hard_edges(mesh, state, guides, settings);
}

Result<HardEdgeLists> InstantMeshesMethod::find_hard_edges(const TriMesh& mesh,
                                                           HardEdgeFinderState& state,
                                                           const RemeshGuides&,
                                                           const RemeshSettings& settings) const {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  // Its run keeps only the folds sharper than the crease angle: no edge angle, no grouping.
  return search_prepared_hard_edges(state, mesh,
                                    search_options(settings, std::nullopt, std::nullopt));
}

Result<HardEdgeLists> IntegerGridMethod::find_hard_edges(const TriMesh& mesh,
                                                         HardEdgeFinderState& state,
                                                         const RemeshGuides&,
                                                         const RemeshSettings& settings) const {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  const WorkMeshBudget budget{work_triangles_per_quad, least_work_triangles, most_work_triangles};
  const Result<double> length = hard_edge_length(state, mesh, settings, budget, std::nullopt);
  if (!length) return std::unexpected(length.error());
  return search_prepared_hard_edges(state, mesh,
                                    search_options(settings, *length, settings.edge_angle));
}

Result<HardEdgeLists> QuadLayoutMethod::find_hard_edges(const TriMesh&, HardEdgeFinderState&,
                                                        const RemeshGuides&,
                                                        const RemeshSettings& settings) const {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  return std::unexpected(
      Error::invalid_parameters("the quad-layout method's hard-edge finder is not built yet"));
}

Result<HardEdgeLists> TrianglesMethod::find_hard_edges(const TriMesh& mesh,
                                                       HardEdgeFinderState& state,
                                                       const RemeshGuides&,
                                                       const RemeshSettings& settings) const {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  RemeshTotals totals;
  SilentRecorder silent;
  const Result<TriangleSizing> sizing =
      size_triangles(least_triangles, most_triangles, mesh, settings, std::nullopt, totals, silent,
                     state.work_surface);
  if (!sizing) return std::unexpected(sizing.error());
  return search_prepared_hard_edges(
      state, mesh, search_options(settings, sizing->reference_length, settings.edge_angle));
}

}  // namespace tessivar
