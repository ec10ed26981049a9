// The integer-grid method: the opening stages, an integer-grid map of the whole mesh, quads
// read off its grid lines, and the closing stages.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <variant>
#include <vector>
#include <utility>

#include "src/extract/faces.h"
#include "src/extract/graph.h"
#include "src/geometry.h"
#include "src/memory.h"
#include "src/mesh/orient.h"
#include "src/mesh/topology.h"
#include "src/parametrization/integer.h"
#include "src/relax/rounds.h"
#include "src/judgement.h"
#include "src/remesher/lost_pieces.h"
#include "src/remesher/method.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/preamble.h"
#include "src/remesher/result_checks.h"
#include "src/remesher/stage_tail.h"

namespace tessivar {
namespace {

// The mesh with vertices at equal positions taken as one.
TriMesh welded_by_position(TriMesh mesh) {
  const std::vector<std::uint32_t> same = weld_equal_positions(mesh.positions);
  for (Triangle& t : mesh.triangles)
    for (std::uint32_t& v : t) v = same[v];
  return mesh;
}

}  // namespace

Result<PieceResult> IntegerGridMethod::run(const TriMesh& mesh, const RemeshGuides&,
                                           const RemeshSettings& settings,
                                           Recorder& recorder) const {
  Result<PieceResult> result = judged_run(mesh, settings, recorder);
  if (!result && came_out_with_no_face(result.error())) {
    const auto again = [&](const RemeshSettings& more, Recorder& notes) {
      return judged_run(mesh, more, notes);
    };
    if (std::optional<Error> fault = size_at_fault(mesh, settings, recorder, again)) {
      return std::unexpected(std::move(*fault));
    }
  }
  return result;
}

Result<PieceResult> IntegerGridMethod::judged_run(const TriMesh& mesh,
                                                  const RemeshSettings& settings,
                                                  Recorder& recorder) const {
  Result<PieceResult> result = run_chain(mesh, settings, recorder);
  if (!result) return result;
  // A map's grid lines cannot follow a wall much thinner than its quads: they cross it, and
  // the faces reach from one side to the other or turn over, while the mesh stays sound. Each
  // piece, unwelded seams of a body not parting it, is judged on its own.
  const std::vector<MappedMesh> pieces =
      welded_by_position(mesh).split_into_pieces();
  RunJudgement judged = judge_run(pieces, result->mesh);
  const double h = result->totals.reference_length;
  // The pieces the run left without a face are counted with the others it loses.
  result->totals.pieces_failed = 0;
  // Where pieces fail, the connected parts of the result that hold them are mapped again: the
  // failed pieces together, twice then four times as fine, and the others of those parts
  // together at their share. One map of many pieces costs about what the run's did, where a
  // map of each alone costs nearly as much each (small round pieces the most). A step is taken
  // only while what it maps asks for up to twice the run's quads. A piece smaller than a quad
  // does not start one: the map of a run that size cannot show it.
  double total = 0.0;
  for (const PieceVerdict& verdict : judged.pieces) total += verdict.area;
  std::vector<bool> remade(pieces.size(), false);
  for (const double times : {2.0, 4.0}) {
    std::vector<bool> failed_group(pieces.size(), false);
    bool any = false;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      if (!judged.pieces[p].failed() || judged.pieces[p].area < h * h) continue;
      failed_group[judged.group[p]] = true;
      any = true;
    }
    if (!any) break;
    // The failed pieces are mapped apart from the others of their parts, which a map of them
    // alone keeps whole: a twisted detail does not take the body it hangs on with it.
    std::vector<bool> redo(pieces.size(), false);
    std::array<std::vector<std::uint32_t>, 2> units;  // failed, kept
    std::array<double, 2> areas{0.0, 0.0};
    for (std::uint32_t p = 0; p < pieces.size(); ++p) {
      if (!failed_group[judged.group[p]]) continue;
      redo[p] = true;
      const std::size_t u = judged.pieces[p].failed() ? 0 : 1;
      units[u].push_back(p);
      areas[u] += judged.pieces[p].area;
    }
    if (!(times * areas[0] + areas[1] <= 2.0 * total) || !(times * areas[0] >= h * h)) break;
    std::array<std::optional<PieceResult>, 2> made;
    for (std::size_t u = 0; u < 2; ++u) {
      if (units[u].empty()) continue;
      const double step = u == 0 ? times : 1.0;
      RemeshSettings share = settings;
      if (const auto* range = std::get_if<QuadSizeTarget>(&settings.size_target)) {
        const double finer = 1.0 / std::sqrt(step);
        share.size_target = QuadSizeTarget{range->largest * finer, range->smallest * finer};
      } else {
        share.size_target =
            QuadCountTarget{saturating_count(std::ceil(std::max(step * areas[u] / (h * h), 1.0)))};
      }
      Result<PieceResult> again = run_chain(unit_mesh(pieces, units[u]), share, recorder);
      if (!again && again.error().kind() == Error::Stopped) return again;
      if (again && !again->mesh.faces.empty()) made[u] = std::move(*again);
    }
    // What was not made again stays as it was.
    for (std::size_t u = 0; u < 2; ++u)
      if (!made[u])
        for (const std::uint32_t p : units[u]) redo[p] = false;
    if (!made[0] && !made[1]) break;
    std::vector<bool> out(result->mesh.face_count(), false);
    for (std::size_t f = 0; f < out.size(); ++f) out[f] = redo[judged.piece_of_face[f]];
    take_out_faces(*result, out);
    // The faces keep the pieces they were judged on, and those mapped again the pieces they lie
    // on among theirs: lying nearer a kept piece, they would hang it on a failed one.
    std::vector<std::uint32_t> owner;
    owner.reserve(result->mesh.face_count());
    for (std::size_t f = 0; f < out.size(); ++f)
      if (!out[f]) owner.push_back(judged.piece_of_face[f]);
    for (std::size_t u = 0; u < 2; ++u) {
      if (!made[u]) continue;
      std::vector<MappedMesh> alone;
      for (const std::uint32_t p : units[u]) alone.push_back(pieces[p]);
      for (const std::uint32_t k : judge_run(alone, made[u]->mesh).piece_of_face)
        owner.push_back(units[u][k]);
      const auto offset = static_cast<std::uint32_t>(result->mesh.positions.size());
      append_shifted_faces(result->mesh, made[u]->mesh);
      std::vector<std::uint32_t> numbers;
      for (const CurveEdge& e : made[u]->totals.curve_edges)
        if (e.curve >= numbers.size()) numbers.resize(e.curve + 1);
      for (std::uint32_t k = 0; k < numbers.size(); ++k) numbers[k] = k;
      join_totals(result->totals, made[u]->totals, offset, numbers);
      for (const std::uint32_t p : units[u]) remade[p] = true;
    }
    if (!result->totals.face_groups.empty())
      result->totals.face_groups.resize(result->mesh.face_count(), 0);
    judged = judge_run(pieces, result->mesh, owner);
  }
  for (std::size_t p = 0; p < pieces.size(); ++p)
    result->totals.thin_pieces += remade[p] && !judged.pieces[p].failed();
  if (std::find(remade.begin(), remade.end(), true) != remade.end())
    result->totals.statistics = result->mesh.statistics();
  const Remake none = [](std::span<const std::uint32_t>, const TriMesh&) { return Remade{}; };
  return settle_run(pieces, std::move(*result), judged, {}, settings.size_target, h, StandIn::None,
                    none);
}

Result<PieceResult> IntegerGridMethod::run_chain(const TriMesh& mesh,
                                                 const RemeshSettings& settings,
                                                 Recorder& recorder) const {
  // A surface too thin for the size asked is refused before the stages: they would grow its
  // work mesh to the triangle budget and find no face on it.
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  // The map needs every edge between two triangles that agree: a file's edges of three
  // triangles or more and its flipped triangles are taken apart and turned first, instead of
  // failing on a work mesh the caller never made.
  std::optional<TriMesh> mended;
  if (std::optional<RepairedMesh> repaired = mesh.repair()) {
    mended = std::move(repaired->mesh.mesh);
  }
  if (Topology::build(mended ? *mended : mesh).repeated_edges > 0) {
    if (!mended) mended = mesh;
    orient_consistently(*mended);
    if (auto sided = check_two_sided(*mended); !sided) return std::unexpected(sided.error());
  }
  const TriMesh& input = mended ? *mended : mesh;
  // The repair drops triangles whose corners it welds into one: an input of only those is
  // told apart as every method tells it. A NaN area passes.
  if (surface_area(input) == 0.0) {
    return std::unexpected(Error::invalid_mesh("mesh has no non-degenerate triangle"));
  }
  if (auto thick = check_not_too_thin(input, settings); !thick) {
    return std::unexpected(thick.error());
  }
  StageClock::time_point clock = StageClock::now();
  PieceResult result;
  RemeshTotals& totals = result.totals;
  auto opening = run_stage_preamble(
      input, settings,
      WorkMeshBudget{work_triangles_per_quad, least_work_triangles, most_work_triangles},
      std::nullopt, true, 0.0, AcuteCornerMode::CornersFree, totals, clock, recorder);
  if (!opening) return std::unexpected(opening.error());
  const WorkSurface& surface = opening->surface;

  if (auto go_on = recorder.note("parametrization"); !go_on) {
    return std::unexpected(go_on.error());
  }
  // The map's factors are large blocks that the allocator takes apart from the free stretches
  // the preparation of the input left behind; those are handed back first.
  release_free_memory();
  auto map = IntegerParametrizer{}.parametrize(surface, opening->cross_field, opening->edge_length,
                                               parametrization_passes);
  if (!map) return std::unexpected(map.error());
  StageTimes::mark(clock, totals.stage_times, "parametrization");

  if (auto go_on = recorder.note("extraction"); !go_on) return std::unexpected(go_on.error());
  // So are the factors' workspaces, before the refined mesh of the map takes its own arrays.
  release_free_memory();
  ExtractedGraph graph = ExtractedGraph::from_map(surface.mesh, surface.normals, map->uv);
  // Only a long loop that runs along the surface's border (every vertex within two grid steps
  // of it) is the outer loop of an open surface; a long loop elsewhere stays a face, since
  // dropping it would open a hole.
  const MeshBorders borders = MeshBorders::of(surface.mesh);
  const auto along_border = [&](std::span<const std::uint32_t> loop) {
    return borders.runs_along(graph.positions, loop, 2.0 * opening->edge_length);
  };
  ExtractedFaces faces = extract_cleaned_faces(graph, std::nullopt, 8, along_border);
  // Loops dropped for having too many sides are faces the result lacks: the report counts them.
  totals.dropped_faces = faces.skipped;
  PolyMesh& quads = result.mesh;
  quads = std::move(faces.mesh);
  quads.remove_duplicate_faces();
  quads.pair_odd_faces();
  // A map whose grid lines close no face is a failure, not a surface of nothing.
  if (quads.faces.empty()) {
    return std::unexpected(Error::numerical_failure("came out with no face"));
  }
  StageTimes::mark(clock, totals.stage_times, "extraction");
  if (recorder.wants()) recorder.record("extraction/quads", PolyMeshItem{&quads});

  const std::uint64_t rounds = relaxation_rounds;
  auto tail = run_stage_tail(
      quads, input, surface, std::nullopt,
      [rounds](PolyMesh& m, const Bvh& index, const HardEdgeTarget* target) {
        relax_rounds(m, index, target, rounds);
      },
      opening->edge_length, settings.volume_fit, settings.fitter, recorder);
  if (!tail) return std::unexpected(tail.error());
  take_closing_features(tail->clean_up, totals);
  StageTimes::mark(clock, totals.stage_times, "relaxation");
  // A piece smaller than the grid's steps closes no face and is gone from the result: the
  // report counts it, as the piece loop counts a piece that failed.
  const PiecesLeftOut left = count_pieces_left_out(quads, mesh);
  if (left.left_out > 0) {
    totals.pieces = left.pieces;
    totals.pieces_failed = left.left_out;
  }
  totals.statistics = quads.statistics();
  return result;
}

}  // namespace tessivar
