/*
 * Finishes a quad mesh in place and sorts its edges into the lists of the result. run_stage_tail
 * builds the hard-edge target and one index over the input, then relaxes, optionally fits, and
 * hands the moved mesh to clean_up_quads, all with that same target and index.
 * take_closing_features then moves the lists into the totals. run_relaxation_stage is a separate
 * step that tries a local relaxation on a copy and swaps it in only when it helps.
 */
#include "src/remesher/stage_tail.h"

#include <algorithm>
#include <unordered_map>

#include "src/creases.h"
#include "src/mesh/edge_set.h"
#include "src/relax/onto_surface.h"
#include "src/remesher/pipeline_ops.h"

namespace tessivar {

Result<StageTail> run_stage_tail(PolyMesh& quads, const TriMesh& input, const WorkSurface& surface,
                                 std::optional<RelaxVertexLists> lists, const RelaxOperation& relax,
                                 double edge_length, double fit_scale, FitterKind fitter,
                                 Recorder& recorder) {
  StageTail tail;
  tail.target = build_hard_edge_target(surface, edge_length, std::move(lists));
  // Points into tail and is null when there is no target. tail must not be moved while target is
  // in use, which is why it is returned only after the last step.
  const HardEdgeTarget* target = tail.target ? &*tail.target : nullptr;
  if (auto go_on = recorder.note("relaxation"); !go_on) return std::unexpected(go_on.error());
  const Bvh index = Bvh::from_mesh(input);
  relax(quads, index, target);
  if (fit_scale > 0.0) {
    // Recorded before fitting because fit changes the same mesh in place.
    if (recorder.wants()) recorder.record("relaxation/quads", PolyMeshItem{&quads});
    if (auto go_on = recorder.note("fitting"); !go_on) return std::unexpected(go_on.error());
    make_fitter({.iterations = 8,
                 .samples_per_side = 4,
                 .step_limit = 0.25,
                 .fold_angle = 0.3490658503988659,
                 .kind = fitter})
        ->fit(quads, input, index, target, fit_scale);
  }
  // Has to follow the last movement of the vertices: edges are classified by their present
  // positions.
  tail.clean_up = clean_up_quads(quads, input, surface, index, target);
  return tail;
}

// Leaves the lists of clean_up moved from, so whatever else needs them must read them before this
// call.
void take_closing_features(QuadCleanUp& clean_up, RemeshTotals& totals) {
  totals.hard_edges = std::move(clean_up.hard_edges);
  totals.creases = std::move(clean_up.creases);
  totals.guide_edges = std::move(clean_up.guide_edges);
  totals.sharp_curve_edges = std::move(clean_up.sharp_curve_edges);
  totals.curve_edges = std::move(clean_up.curve_edges);
}

QuadCleanUp clean_up_quads(const PolyMesh& quads, const TriMesh& input, const WorkSurface& surface,
                           const Bvh& input_index, const HardEdgeTarget* target) {
  QuadCleanUp out;
  const std::vector<EdgeKey> candidates =
      target != nullptr ? edges_on_surface(*target, quads) : std::vector<EdgeKey>{};
  // Without inner hard edges there is nothing to tell apart: every candidate is hard, and the
  // guide and curve lists stay empty.
  if (surface.inner_hard_edges.empty()) {
    out.hard_edges = candidates;
  } else {
    // The index's triangle number is used below to look up surface.hard_edges, so the segments
    // must stay in the order of that list.
    const Bvh hard = Bvh::build(crease_segments(surface.hard_edges, surface.mesh.positions));
    const EdgeSet guides = make_edge_set(surface.inner_hard_edges);
    const EdgeSet sharp_curves = make_edge_set(surface.marked_line_edges);
    const EdgeSet sharp = make_edge_set(surface.angle_edges);
    std::unordered_map<std::uint64_t, std::uint32_t> curves;
    for (const LineEdge& e : surface.line_edges) {
      const EdgeKey k = edge_key(e.edge[0], e.edge[1]);
      // Packs both ends into one 64-bit key: (3, 7) becomes 3 * 2^32 + 7. When two lines share an
      // edge, try_emplace keeps the number of the first.
      curves.try_emplace((std::uint64_t{k[0]} << 32) | k[1], e.line);
    }
    for (const EdgeKey& candidate : candidates) {
      const Vector3 mid = (quads.positions[candidate[0]] + quads.positions[candidate[1]]) * 0.5;
      const ClosestPoint near = hard.closest_point(mid);
      if (!near.found) {
        out.hard_edges.push_back(candidate);
        continue;
      }
      const EdgeKey w =
          edge_key(surface.hard_edges[near.triangle][0], surface.hard_edges[near.triangle][1]);
      // Independent of the sorting below, so a curve edge also lands in one of the other lists.
      if (const auto it = curves.find((std::uint64_t{w[0]} << 32) | w[1]); it != curves.end()) {
        out.curve_edges.push_back({candidate[0], candidate[1], it->second});
      }
      // The order decides edges that carry several marks. A marked line goes to both the sharp
      // curve and hard lists; an edge that is sharp by angle stays hard even if a guide runs along
      // it; only a guide edge without either mark leaves the hard list.
      if (sharp_curves.contains(w[0], w[1])) {
        out.sharp_curve_edges.push_back(candidate);
        out.hard_edges.push_back(candidate);
      } else if (!sharp.contains(w[0], w[1]) && guides.contains(w[0], w[1])) {
        out.guide_edges.push_back(candidate);
      } else {
        out.hard_edges.push_back(candidate);
      }
    }
  }
  // Comes last because it reads the finished hard edges.
  out.creases = find_creases(CreaseParameters{}, quads, input, input_index, out.hard_edges);
  return out;
}

bool run_relaxation_stage(PolyMesh& quads, const TriMesh& input, const Bvh& input_index,
                          const HardEdgeTarget* target) {
  const std::vector<std::uint32_t> turned = check_turned_over_faces(input, input_index, quads);
  if (turned.empty()) return false;
  PolyMesh copy = quads;
  relax_onto_surface(copy, input_index, target, turned);
  // The number of turned-over faces has to drop: from 5 to 4 the copy is kept, from 5 to 5 it is
  // discarded and quads stays as it was.
  if (check_turned_over_faces(input, input_index, copy).size() >= turned.size()) return false;
  if (target != nullptr) {
    const std::vector<EdgeKey> before = edges_on_surface(*target, quads);
    const std::vector<EdgeKey> after = edges_on_surface(*target, copy);
    // std::includes needs both lists sorted, so this relies on the order edges_on_surface returns.
    // Gaining edges on the creases is allowed; losing one rejects the copy.
    if (!std::includes(after.begin(), after.end(), before.begin(), before.end())) return false;
  }
  quads = std::move(copy);
  return true;
}

}  // namespace tessivar
