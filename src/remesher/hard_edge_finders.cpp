/*
 * Finds the hard edges of a mesh with the settings each remeshing method would use, without
 * remeshing it. The free find_hard_edges makes the method, whose own version checks the input,
 * works out a length scale where it uses one, and ends in search_prepared_hard_edges. The caller's
 * state carries the prepared search, measured lengths and cut pieces from one call to the next.
 * Nothing here compares the mesh with that state, so a state must stay with one unchanged mesh.
 * The quad layout method searches piece by piece and maps the edges back to the input's vertices.
 */
#include "src/remesher/hard_edge_finders.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>

#include "src/math.h"
#include "src/remesher/method.h"
#include "src/remesher/piece_loop.h"
#include "src/remesher/stage_ops.h"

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

// Empties every edge-length cache and analysed work surface of the state and of its pieces;
// prepared searches depend on the mesh alone and stay.
void clear_sizes(HardEdgeFinderState& state) {
  state.edge_lengths.clear();
  state.work_surface.entry.reset();
  // The cut itself is kept, because the repair and the split do not depend on weights; only the
  // sizes inside each piece's state go.
  if (state.pieces) {
    for (HardEdgeFinderState& piece : state.pieces->states) clear_sizes(piece);
  }
}

bool same_weights(const std::vector<double>& kept, std::span<const double> given) {
  // Compared as numbers: a NaN never equals, so NaN weights always count as new.
  return kept.size() == given.size() && std::equal(kept.begin(), kept.end(), given.begin());
}

// The sizes a find measured hold only for the weights they were measured with.
void keep_painted_weights(HardEdgeFinderState& state,
                          const std::optional<std::vector<double>>& given) {
  // Equal weights leave the caches alone. New weights, or none where some were kept, empty them,
  // since a cached length would otherwise answer for weights no longer in force.
  if (given) {
    if (state.painted_weights && same_weights(*state.painted_weights, *given)) return;
    state.painted_weights = *given;
    clear_sizes(state);
  } else if (state.painted_weights) {
    state.painted_weights.reset();
    clear_sizes(state);
  }
}

std::unique_ptr<FinderPieces> cut_into_pieces(const TriMesh& mesh) {
  auto out = std::make_unique<FinderPieces>();
  // An empty repair means the input is used as it is; later code tests it to choose both the mesh
  // and the vertex map.
  out->repair = mesh.repair();
  out->pieces = (out->repair ? out->repair->mesh.mesh : mesh).split_into_pieces();
  // With fewer than two pieces the mesh is searched as a whole, so one state is made even when the
  // split gives no piece.
  out->states.resize(out->pieces.size() < 2 ? 1 : out->pieces.size());
  return out;
}

std::vector<std::uint32_t> identity_map(std::size_t count) {
  std::vector<std::uint32_t> out(count);
  std::iota(out.begin(), out.end(), 0u);
  return out;
}

}  // namespace

Result<HardEdgeLists> search_prepared_hard_edges(HardEdgeFinderState& state, const TriMesh& mesh,
                                                 const PreprocessOptions& options) {
  // The mesh is read only on the first successful call; later calls with other angles or lengths
  // reuse the preparation. A failed preparation is not stored, so the next call tries again.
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

// Measures no length, so the size caches of the state are neither read nor filled here.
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
  // The length has to be known before the search, as it goes into the options. Painted weights
  // play no part in this method, hence the empty last argument.
  const Result<double> length = hard_edge_length(state, mesh, settings, budget, std::nullopt);
  if (!length) return std::unexpected(length.error());
  return search_prepared_hard_edges(state, mesh,
                                    search_options(settings, *length, settings.edge_angle));
}

// Repairs and splits the mesh once per state, searches the whole or each kept piece, and returns
// the edges in the caller's vertex numbering.
Result<HardEdgeLists> QuadLayoutMethod::find_hard_edges(const TriMesh& mesh,
                                                        HardEdgeFinderState& state,
                                                        const RemeshGuides& guides,
                                                        const RemeshSettings& settings) const {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  // Checked against the input mesh, because the weights are still in its numbering here; the
  // repaired mesh may have another vertex count.
  if (guides.painted_weights && guides.painted_weights->size() != mesh.vertex_count()) {
    return std::unexpected(Error::invalid_parameters(
        fmt::format("{} weights painted for {} vertices", guides.painted_weights->size(),
                    mesh.vertex_count())));
  }
  // Must come before any length is asked for, or a length measured under the former weights could
  // be returned from the cache.
  keep_painted_weights(state, guides.painted_weights);
  if (!state.pieces) state.pieces = cut_into_pieces(mesh);
  FinderPieces& cut = *state.pieces;
  const TriMesh& repaired = cut.repair ? cut.repair->mesh.mesh : mesh;
  // Brings the weights into the numbering of the repaired mesh, which everything below works on.
  std::optional<std::vector<double>> weights;
  if (guides.painted_weights) {
    weights = cut.repair ? gather_by_index(
                               std::span<const std::uint32_t>(cut.repair->mesh.source_vertices),
                               std::span<const double>(*guides.painted_weights))
                         : *guides.painted_weights;
  }
  // Only a view of weights, which therefore has to outlive the searches below.
  std::optional<std::span<const double>> painted;
  if (weights) painted = std::span<const double>(*weights);
  std::optional<std::span<const std::uint32_t>> repair_map;
  if (cut.repair) repair_map = std::span<const std::uint32_t>(cut.repair->mesh.source_vertices);
  // Rewrites the edges in place, from piece to repaired mesh and, where there was a repair, on to
  // the input. Both lists need it, the edges kept and those left out.
  const auto to_caller = [&](HardEdgeLists& lists, std::span<const std::uint32_t> through) {
    for (auto* list : {&lists.kept, &lists.left_out}) {
      for (VertexPair& e : *list) e = map_edge_to_input(e, through, repair_map);
    }
  };

  const WorkMeshBudget whole_budget{work_triangles_per_quad, least_work_triangles,
                                    most_work_triangles};
  // The size plan is not made on this path, so skip_pieces_under cannot drop a mesh that is a
  // single piece.
  if (cut.pieces.size() < 2) {
    HardEdgeFinderState& whole = cut.states[0];
    const Result<double> length =
        hard_edge_length(whole, repaired, settings, whole_budget, painted);
    if (!length) return std::unexpected(length.error());
    Result<HardEdgeLists> found = search_prepared_hard_edges(
        whole, repaired, search_options(settings, *length, settings.edge_angle));
    if (!found) return found;
    // The whole mesh has no piece map, so an identity map stands for it and only the repair map
    // changes the indices. Without a repair they are the input's already.
    if (cut.repair) to_caller(*found, identity_map(repaired.vertex_count()));
    return found;
  }

  const Result<SizePlan> plan = check_sizes(repaired, cut.pieces, painted, settings);
  if (!plan) return std::unexpected(plan.error());
  const std::size_t count = cut.pieces.size();
  // Each piece writes only its own state; the results keep the piece order.
  std::vector<std::optional<Result<HardEdgeLists>>> found(count);
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t p) {
    // Leaves the slot empty, which the merge below tells apart from a slot holding an error.
    if (!plan->budgets[p].kept) return;
    const MappedMesh& piece = cut.pieces[p];
    // Declared outside the branch because piece_painted views it until the length has been
    // measured.
    std::optional<std::vector<double>> piece_weights;
    std::optional<std::span<const double>> piece_painted;
    if (painted) {
      piece_weights =
          gather_by_index(std::span<const std::uint32_t>(piece.source_vertices), *painted);
      piece_painted = std::span<const double>(*piece_weights);
    }
    // The piece is searched with its own share of the quads, so its length scale matches what the
    // plan gives it and not the count for the whole mesh.
    const RemeshSettings piece_set = piece_settings(*plan, settings, plan->budgets[p].quads);
    const WorkMeshBudget budget{work_triangles_per_quad,
                                piece_work_triangles(*this, piece.mesh, plan->area),
                                most_work_triangles};
    HardEdgeFinderState& own = cut.states[p];
    const Result<double> length =
        hard_edge_length(own, piece.mesh, piece_set, budget, piece_painted);
    if (!length) {
      found[p] = std::unexpected(length.error());
      return;
    }
    found[p] = search_prepared_hard_edges(own, piece.mesh,
                                          search_options(piece_set, *length, piece_set.edge_angle));
  });

  HardEdgeLists out;
  std::optional<Error> first_error;
  bool any = false;
  for (std::size_t p = 0; p < count; ++p) {
    if (!found[p]) continue;
    if (!*found[p]) {
      // First in piece order, whichever thread failed first.
      if (!first_error) first_error = found[p]->error();
      continue;
    }
    // A piece that was searched and has no hard edge counts too, so two empty lists are a valid
    // answer and not an error.
    any = true;
    HardEdgeLists& lists = **found[p];
    to_caller(lists, cut.pieces[p].source_vertices);
    out.kept.insert(out.kept.end(), lists.kept.begin(), lists.kept.end());
    out.left_out.insert(out.left_out.end(), lists.left_out.begin(), lists.left_out.end());
  }
  // A piece that fails is left out, unless no piece gives edges at all.
  if (!any) {
    // An error of a tried piece goes before the message about skipping, which is left for the case
    // where no piece was tried at all.
    if (first_error) return std::unexpected(*first_error);
    return std::unexpected(
        Error::invalid_parameters(fmt::format("every piece was skipped (skip_pieces_under = {})",
                                              format_real(settings.skip_pieces_under))));
  }
  return out;
}

Result<HardEdgeLists> TrianglesMethod::find_hard_edges(const TriMesh& mesh,
                                                       HardEdgeFinderState& state,
                                                       const RemeshGuides&,
                                                       const RemeshSettings& settings) const {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  // The sizing fills in totals and records its steps as in a full run; both are dropped here, and
  // only the reference length is used.
  RemeshTotals totals;
  SilentRecorder silent;
  // Handing over the state's work surface lets the analysed surface be kept between calls;
  // clear_sizes is what empties it.
  const Result<TriangleSizing> sizing =
      size_triangles(least_triangles, most_triangles, mesh, settings, std::nullopt, totals, silent,
                     state.work_surface);
  if (!sizing) return std::unexpected(sizing.error());
  return search_prepared_hard_edges(
      state, mesh, search_options(settings, sizing->reference_length, settings.edge_angle));
}

}  // namespace tessivar
