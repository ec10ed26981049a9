/*
 * Edits the singularities of a cross field by shifting whole index units between vertices along
 * mesh edges, then re-solving the angles of the faces nearby. Splitting runs first and keeps its
 * moves; cancellation follows and treats each path as a trial that is kept or rolled back by
 * comparing region energies. Both work in place on one graph and one angle field, so the figures
 * for the state before must be taken ahead of them. Faces are free only while a region or the
 * whole mesh is evaluated or solved, and are fixed again afterwards.
 */
#include "src/singularity/placement.h"

#include <cstdlib>
#include <numeric>
#include <vector>

#include "src/crossfield/field_mesh.h"
#include "src/singularity/angle_field.h"
#include "src/singularity/pairs.h"

namespace tessivar {
namespace {

// Limits of one cancellation pass: ratio bounds the region's energy after the edit as a multiple
// of the energy before it.
struct PlacementPass {
  double search_reach = kUnbounded;
  double ratio = 1.0;
  bool strict = false;
};

constexpr std::uint64_t kSplitRings = 4;

// Leaves every face fixed on return, so calling it while a region is free would fix that region
// too.
double total_energy(AngleField& field, std::span<const std::uint32_t> all_faces) {
  field.set_free(all_faces, true);
  const auto [smoothness, alignment] = field.evaluate(all_faces);
  field.set_free(all_faces, false);
  return smoothness + alignment;
}

// One placement: the work mesh, graph and field with the counts.
class Placement {
 public:
  // The surface, work mesh and inputs are held by reference and must outlive this object.
  Placement(const WorkSurface& surface, const WorkMesh& work, const CrossField& field,
            const PlacementInputs& inputs, std::uint64_t max_trials)
      : surface_(surface),
        work_(work),
        inputs_(inputs),
        max_trials_(max_trials),
        graph_(SingularityGraph::build(surface, work.topology, work.frames)),
        field_(AngleField::build(surface, work.topology, work.frames, field, inputs.alignment)),
        vertex_count_(static_cast<std::uint32_t>(surface.mesh.vertex_count())),
        all_faces_(surface.mesh.triangle_count()) {
    std::iota(all_faces_.begin(), all_faces_.end(), 0u);
  }

  SingularityGraph& graph() { return graph_; }
  AngleField& field() { return field_; }
  std::span<const std::uint32_t> all_faces() const { return all_faces_; }
  std::uint64_t count_singular() const {
    return singular_vertices(graph_, field_, 0, vertex_count_).size();
  }

  // Unit moves from every vertex of |index| ≥ 2 onto neighbours that are regular, inner and
  // reached over an interior edge.
  std::uint64_t split() {
    std::uint64_t moved = 0;
    for (const SingularVertex& s : singular_vertices(graph_, field_, 0, vertex_count_)) {
      const std::int32_t k = s.index;
      if (k > -2 && k < 2) continue;
      // One unit stays behind: index 3 gives away 2, index -2 gives away 1. Widening before the
      // negation keeps the most negative 32-bit index from overflowing.
      const std::uint64_t wanted =
          static_cast<std::uint64_t>(k > 0 ? k : -static_cast<std::int64_t>(k)) - 1;
      std::uint64_t made = 0;
      for (const std::uint32_t u : work_.topology.neighbours[s.vertex]) {
        // With too few suitable neighbours the loop simply runs out, and the vertex keeps the
        // units left over.
        if (made == wanted) break;
        // The index is read from the current field, so a neighbour made singular by an earlier
        // move is passed over.
        if (field_.on_border[u] || vertex_index(graph_, field_, u) != 0) continue;
        const std::uint32_t corner = graph_.corner_of_edge(s.vertex, u);
        if (corner == kNoIndex || field_.twin(corner) == kNoIndex) continue;
        // The unit of v's sign passes to u: a positive one leaves along (v, u), a negative
        // one arrives along (u, v).
        field_.move_unit(k > 0 ? corner : field_.twin(corner));
        const std::uint32_t path[] = {k > 0 ? s.vertex : u, k > 0 ? u : s.vertex};
        resolve(face_region(graph_, path, kSplitRings, work_.frames.across));
        ++made;
        ++moved;
      }
    }
    return moved;
  }

  // The passes of the cancellation loop; stops for good after max_trials judged paths.
  void cancel(SingularityPlacement& out) {
    std::vector<PlacementPass> passes;
    // A tolerance of 1 gives ratio 2, which lets the region's energy double.
    passes.push_back(
        {inputs_.search_reach.value_or(kUnbounded), 1.0 + inputs_.singularity_tolerance, false});
    if (inputs_.search_reach && !surface_.hard_edges.empty()) {
      passes.push_back({kUnbounded, 0.16666666666666666, true});
    }
    // Shared by both passes, so pairs refused in the first are still recorded when the second
    // collects its candidates.
    RejectedPairs rejected;
    for (const PlacementPass& pass : passes) {
      const bool avoid = pass.strict || !inputs_.cancel_across_lines;
      // Each cancellation changes the singular vertices, so candidates are collected afresh until
      // a whole sweep cancels nothing.
      for (;;) {
        const SingularMap singular =
            SingularMap::from(singular_vertices(graph_, field_, 0, vertex_count_), vertex_count_);
        const std::vector<std::uint32_t> starts = pair_starts(singular, graph_);
        const std::vector<CancellationCandidate> candidates = collect_pair_candidates(
            graph_, field_, starts, singular, avoid, pass.search_reach, rejected);
        bool fruitful = false;
        for (const CancellationCandidate& candidate : candidates) {
          // Tested before each attempt, so the count of judged paths cannot pass the limit.
          if (out.paths_tried >= max_trials_) return;
          if (try_cancel(candidate.path, pass, rejected)) {
            ++out.pairs_cancelled;
            fruitful = true;
          } else if (!judged_) {
            continue;
          }
          ++out.paths_tried;
        }
        if (!fruitful) break;
      }
    }
  }

 private:
  void resolve(const std::vector<std::uint32_t>& region) {
    field_.set_free(region, true);
    field_.solve(region);
    field_.set_free(region, false);
  }

  // Whether the cancellation along the path was kept; judged_ tells whether it was judged at
  // all (a stale or curvature-supported pair is skipped unjudged).
  bool try_cancel(const std::vector<std::uint32_t>& path, const PlacementPass& pass,
                  RejectedPairs& rejected) {
    judged_ = false;
    // A path runs from its positive end to its negative end.
    const std::uint32_t first = path.front();
    const std::uint32_t last = path.back();
    // Earlier cancellations of the sweep may have used up either end.
    if (field_.on_border[first] || vertex_index(graph_, field_, first) <= 0) return false;
    if (field_.on_border[last] || vertex_index(graph_, field_, last) >= 0) return false;
    // A path of 5 vertices gets 10 rings here, but 5 / 2 = 2 in the strict pass.
    std::uint64_t rings = 2 * static_cast<std::uint64_t>(path.size());
    if (pass.strict) {
      const double reach = inputs_.search_reach.value_or(kUnbounded);
      // Either end being supported is enough to skip the pair, which is not recorded as rejected.
      if (curvature_supports_singularity(graph_, first, 1, reach) ||
          curvature_supports_singularity(graph_, last, -1, reach)) {
        return false;
      }
      rings = path.size() / 2;
    }
    judged_ = true;
    const std::vector<std::uint32_t> region = face_region(graph_, path, rings, work_.frames.across);
    // The region stays free across both evaluations and the solve, so the two energies cover the
    // same faces.
    field_.set_free(region, true);
    const auto [s0, a0] = field_.evaluate(region);
    saved_angles_.clear();
    saved_targets_.clear();
    for (const std::uint32_t f : region) {
      saved_angles_.push_back(field_.angles[f]);
      saved_targets_.push_back(field_.snapped_targets[f]);
    }
    // Each inner vertex receives a unit and passes it on, so only the ends change: +2 and -1
    // become +1 and 0.
    corners_.clear();
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      const std::uint32_t c = graph_.corner_of_edge(path[i], path[i + 1]);
      TESSIVAR_CHECK(c != kNoIndex && field_.twin(c) != kNoIndex, "paths only use interior edges");
      field_.move_unit(c);
      corners_.push_back(c);
    }
    field_.solve(region);
    const auto [s1, a1] = field_.evaluate(region);
    const double before = s0 + a0;
    // Total energy and alignment are bounded separately. With tolerance 1, ratio 2, s0 = 3 and a0
    // = 1, the total may reach 8 but alignment only 5. A NaN energy fails the comparison and is
    // refused.
    const bool accepted =
        s1 + a1 <= pass.ratio * before && a1 <= inputs_.singularity_tolerance * before + a0;
    if (!accepted) {
      // The unit moves and the saved angles and targets must all be undone, since later attempts
      // start from this same field.
      for (const std::uint32_t c : corners_) field_.unmove_unit(c);
      for (std::size_t i = 0; i < region.size(); ++i) {
        field_.angles[region[i]] = saved_angles_[i];
        field_.snapped_targets[region[i]] = saved_targets_[i];
      }
      rejected.insert(first, last);
    }
    field_.set_free(region, false);
    return accepted;
  }

  const WorkSurface& surface_;
  const WorkMesh& work_;
  const PlacementInputs& inputs_;
  std::uint64_t max_trials_;
  SingularityGraph graph_;
  AngleField field_;
  std::uint32_t vertex_count_;
  std::vector<std::uint32_t> all_faces_;
  // Set by the latest try_cancel call, so it is meaningful only right after one.
  bool judged_ = false;
  std::vector<double> saved_angles_, saved_targets_;
  std::vector<std::uint32_t> corners_;
};

}  // namespace

Result<SingularityPlacement> AngleFieldPlacer::place(const WorkSurface& surface,
                                                     const CrossField& field,
                                                     const PlacementInputs& inputs) const {
  Result<WorkMesh> work = build_field_mesh(surface);
  if (!work) return std::unexpected(work.error());
  Placement placement(surface, *work, field, inputs, max_trials);
  // Any value turns diagnostics on, even an empty one.
  const bool diagnostics = std::getenv("TESSIVAR_DEBUG_INDEX") != nullptr;
  if (diagnostics) {
    report_index_diagnostics(placement.graph(), placement.field(), work->frames, field, "entry");
  }

  SingularityPlacement out;
  out.singular_before = placement.count_singular();
  out.energy_before = total_energy(placement.field(), placement.all_faces());
  out.units_moved = placement.split();
  placement.cancel(out);

  if (out.pairs_cancelled == 0 && out.units_moved == 0) {
    // Refused attempts leave the field exactly as it was.
    out.cross_field = field;
    out.singular_after = out.singular_before;
    out.energy_after = out.energy_before;
    return out;
  }
  // Energy and count are read before the field is moved from below.
  out.energy_after = total_energy(placement.field(), placement.all_faces());
  out.singular_after = placement.count_singular();
  out.cross_field = std::move(placement.field()).to_cross_field();
  if (diagnostics) {
    // The placement's field has been moved from, so the exit report rebuilds one from the
    // resulting cross field.
    const AngleField exit_field =
        AngleField::build(surface, work->topology, work->frames, out.cross_field, inputs.alignment);
    report_index_diagnostics(placement.graph(), exit_field, work->frames, out.cross_field, "exit");
  }
  return out;
}

}  // namespace tessivar
