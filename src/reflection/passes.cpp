/*
 * Repeated passes turn reflection faults into vertex moves, try those moves on the live analysis
 * and keep the ones that lower the score around them. run_move_passes re-checks a fault, gets
 * proposals for it and hands them to CandidateTrial, which applies a proposal, scores its region
 * before and after, undoes it and finally re-applies the best. Positions and face normals in the
 * shared ReflectionAnalysis change together through apply_moves, so the checks read normals that
 * match the trial positions. Scores are six ordered fields, where a difference in an earlier field
 * outranks the later ones.
 */
#include "src/reflection/passes.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tessivar {
namespace {

void sort_unique(std::vector<std::uint32_t>& items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

// A face shared by several of the vertices is collected once for each of them, so the final sort
// is also what removes the repeats.
std::vector<std::uint32_t> faces_of(const ReflectionAnalysis& analysis,
                                    std::span<const std::uint32_t> vertices) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t v : vertices) {
    const auto faces = analysis.faces_of_vertex(v);
    out.insert(out.end(), faces.begin(), faces.end());
  }
  sort_unique(out);
  return out;
}

bool has_fault(const std::vector<ReflectionFault>& faults, FaultKind kind) {
  return std::any_of(faults.begin(), faults.end(),
                     [&](const ReflectionFault& f) { return f.kind == kind; });
}

// Count differences can be negative, so they are taken on the doubles from fields(); the unsigned
// counts of RegionScore would wrap.
std::array<double, 6> minus(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  std::array<double, 6> out;
  for (std::size_t i = 0; i < 6; ++i) out[i] = a[i] - b[i];
  return out;
}

// Tries the proposals of one candidate; accepted means the best one was applied.
class CandidateTrial {
 public:
  // Keeps references and spans to the caller's data, so all of it must outlive the trial. The
  // analysis is changed by run, and input must stay as it was before the first pass.
  CandidateTrial(ReflectionAnalysis& analysis, std::span<const Vector3> input,
                 const RepairSelection& selection, std::span<const double> move_limit,
                 const ReflectionTolerances& tolerances, double angle)
      : analysis_(analysis),
        input_(input),
        selection_(selection),
        move_limit_(move_limit),
        tolerances_(tolerances),
        angle_(angle) {}

  // The reason for failure, or none when a proposal was applied.
  std::optional<LeftReason> run(std::uint32_t face, FaultKind kind,
                                const std::vector<std::optional<MoveProposal>>& proposals) {
    bool too_far = false;
    bool made_curved = false;
    std::optional<MoveProposal> best;
    std::array<double, 6> best_gain{};
    double best_move = 0.0;
    for (const auto& proposal : proposals) {
      if (!proposal) continue;
      // Unmoved vertices go first, so a corner that stays in place cannot block the proposal for
      // being unselected.
      MoveProposal moves = drop_unmoved(analysis_, *proposal);
      if (moves.empty()) continue;
      // A proposal is applied whole or not at all: one unselected vertex drops it. No flag is set,
      // so if nothing else happens the reason is NoGain.
      if (std::any_of(moves.begin(), moves.end(),
                      [&](const VertexMove& m) { return !selection_.vertices[m.vertex]; })) {
        continue;
      }
      // A displacement that cannot be measured (NaN) counts as too far.
      if (std::any_of(moves.begin(), moves.end(), [&](const VertexMove& m) {
            // Measured from the input position, not the current one, so small steps over several
            // passes cannot add up beyond the limit. The factor leaves room for rounding.
            return !(distance(m.position, input_[m.vertex]) <= move_limit_[m.vertex] * 1.000000001);
          })) {
        too_far = true;
        continue;
      }
      // Taken from the face lists, which moves do not change, so both scores cover the same faces
      // and vertices.
      const Region region = move_region(analysis_, moves);
      const auto before = score(region);
      const MoveProposal undo = apply_moves(analysis_, moves);
      const auto after = score(region);
      bool curved = false;
      // Flattening may turn a bent face into one that bends against its neighbours. Such a
      // proposal is refused even if the total score would fall, and is remembered as
      // NeedsTopology.
      if (kind == FaultKind::NonPlanarFace) {
        scratch_.clear();
        check_reflection_face(analysis_, face, tolerances_, scratch_, angle_);
        curved = has_fault(scratch_, FaultKind::CurvedNonQuad);
      }
      // Undone before any decision, so the next proposal starts from the same positions and
      // normals.
      apply_moves(analysis_, undo);
      if (curved) {
        made_curved = true;
        continue;
      }
      if (!lower(after, before)) continue;
      double largest = 0.0;
      for (const VertexMove& m : moves) {
        const double d = distance(m.position, input_[m.vertex]);
        if (d > largest) largest = d;
      }
      // Proposals may cover different regions, so their changes are compared and not their scores.
      // Going from 3 folded corners to 1 gives -2 and beats going from 1 to 0, which gives -1.
      const auto gain = minus(after, before);
      // When the gains are equal within tolerance, the proposal whose farthest vertex is nearer to
      // its input wins; on a full tie the earlier one stays.
      if (!best || lower(gain, best_gain) ||
          (!lower(best_gain, gain) && total_order_key(largest) < total_order_key(best_move))) {
        best = std::move(moves);
        best_gain = gain;
        best_move = largest;
      }
    }
    if (best) {
      apply_moves(analysis_, *best);
      return std::nullopt;
    }
    // The order sets which reason is reported when proposals failed in different ways: TooFar
    // hides NeedsTopology.
    if (too_far) return LeftReason::TooFar;
    if (made_curved) return LeftReason::NeedsTopology;
    return LeftReason::NoGain;
  }

 private:
  std::array<double, 6> score(const Region& region) const {
    return region_score(analysis_, region.faces, region.vertices, tolerances_, angle_).fields();
  }

  ReflectionAnalysis& analysis_;
  std::span<const Vector3> input_;
  const RepairSelection& selection_;
  std::span<const double> move_limit_;
  const ReflectionTolerances& tolerances_;
  double angle_;
  std::vector<ReflectionFault> scratch_;
};

}  // namespace

// The positions must match kTolerance in lower, so a field that is added or reordered has to
// change in both places.
std::array<double, 6> RegionScore::fields() const {
  return {double(degenerate_count), double(folded_count), bend_sum, unflat_sum,
          double(narrow_count),     narrow_shortfall};
}

bool lower(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  // Counts are whole, so 0.5 lets a difference of one decide. A NaN difference exceeds no
  // tolerance and its field counts as equal. Near ties do not chain: bend sums 0, 0.8e-6 and
  // 1.6e-6 are equal to their neighbours, yet the first is lower than the last, so this is no
  // comparator for sorting.
  static constexpr std::array<double, 6> kTolerance{0.5, 0.5, 1e-6, 1e-6, 0.5, 1e-9};
  for (std::size_t i = 0; i < 6; ++i) {
    if (std::abs(a[i] - b[i]) > kTolerance[i]) {
      return total_order_key(a[i]) < total_order_key(b[i]);
    }
  }
  return false;
}

RegionScore region_score(const ReflectionAnalysis& analysis, std::span<const std::uint32_t> faces,
                         std::span<const std::uint32_t> vertices,
                         const ReflectionTolerances& tolerances, double angle) {
  RegionScore score;
  std::vector<ReflectionFault> found;
  for (const std::uint32_t f : faces) check_reflection_face(analysis, f, tolerances, found, angle);
  std::uint64_t poles = 0;
  for (const std::uint32_t v : vertices) {
    if (auto fault = check_reflection_vertex(analysis, v, poles, angle)) {
      found.push_back(std::move(*fault));
    }
  }
  for (const ReflectionFault& fault : found) {
    switch (fault.kind) {
      case FaultKind::DegenerateFace:
        ++score.degenerate_count;
        break;
      case FaultKind::FoldedCorner:
        ++score.folded_count;
        break;
      case FaultKind::CurvedNonQuad:
      case FaultKind::CurvedPole:
        score.bend_sum += fault.value;
        break;
      case FaultKind::NonPlanarFace:
        score.unflat_sum += fault.value;
        break;
      case FaultKind::NarrowCorner: {
        ++score.narrow_count;
        // With a corner_share of 0.2 and a value of 0.05 the term is 0.15. A NaN value passes
        // through std::max and is left out here, though the fault still counts in narrow_count.
        const double term = std::max(tolerances.corner_share - fault.value, 0.0);
        if (!std::isnan(term)) score.narrow_shortfall += term;
        break;
      }
    }
  }
  return score;
}

// Moves change the normals of the first ring only, but faces touching that ring are scored too
// because their bends can depend on those normals. The vertices are the corners of the first ring,
// not of the second.
Region move_region(const ReflectionAnalysis& analysis, const MoveProposal& proposal) {
  std::vector<std::uint32_t> moved;
  moved.reserve(proposal.size());
  for (const VertexMove& m : proposal) moved.push_back(m.vertex);
  const std::vector<std::uint32_t> first = faces_of(analysis, moved);
  Region region;
  for (const std::uint32_t f : first) {
    region.vertices.insert(region.vertices.end(), analysis.faces[f].begin(),
                           analysis.faces[f].end());
  }
  sort_unique(region.vertices);
  region.faces = faces_of(analysis, region.vertices);
  return region;
}

MoveProposal apply_moves(ReflectionAnalysis& analysis, const MoveProposal& proposal) {
  MoveProposal undo;
  undo.reserve(proposal.size());
  std::vector<std::uint32_t> moved;
  moved.reserve(proposal.size());
  for (const VertexMove& m : proposal) {
    undo.push_back({m.vertex, analysis.positions[m.vertex]});
    analysis.set_position(m.vertex, m.position);
    moved.push_back(m.vertex);
  }
  // Undone last move first, so a vertex moved twice returns to where it started.
  std::reverse(undo.begin(), undo.end());
  // Normals wait until all positions are written, so a face with several moved corners is not
  // computed from a half-moved state. Applying the undo proposal restores them the same way.
  for (const std::uint32_t f : faces_of(analysis, moved)) {
    analysis.face_normals[f] = face_normal(analysis.positions, analysis.faces[f]);
  }
  return undo;
}

MoveProposal drop_unmoved(const ReflectionAnalysis& analysis, const MoveProposal& proposal) {
  MoveProposal out;
  for (const VertexMove& m : proposal) {
    const Vector3& p = analysis.positions[m.vertex];
    if (!(m.position.x == p.x && m.position.y == p.y && m.position.z == p.z)) out.push_back(m);
  }
  return out;
}

MovePassResult run_move_passes(ReflectionAnalysis& analysis, std::span<const Vector3> input,
                               const RepairSelection& selection, std::span<const double> move_limit,
                               const RepairParameters& parameters, double angle,
                               ReflectionCheck first) {
  const ReflectionTolerances tolerances = parameters.tolerances();
  MovePassResult out;
  CandidateTrial trial(analysis, input, selection, move_limit, tolerances, angle);
  std::vector<ReflectionFault> now;
  ReflectionCheck check = std::move(first);
  while (true) {
    // The first pass uses the faults handed in; later ones collect again because accepted moves
    // have changed the analysis.
    if (out.passes_run > 0) check = collect_reflection_faults(analysis, tolerances);
    std::uint64_t accepted = 0;
    for (const ReflectionFault& fault : check.faults) {
      const FaultKind kind = fault.kind;
      if (kind != FaultKind::FoldedCorner && kind != FaultKind::NonPlanarFace &&
          kind != FaultKind::NarrowCorner) {
        continue;
      }
      if (fault.element.tag != FaultElement::kFace || !selection.faces[fault.element.index]) {
        continue;
      }
      const std::uint32_t face = fault.element.index;
      const std::pair key(face, kind);
      now.clear();
      // The list was made before this pass moved anything, so an earlier repair may already have
      // removed this fault. Then a stored failure for it is dropped as well.
      check_reflection_face(analysis, face, tolerances, now, angle);
      if (!has_fault(now, kind)) {
        out.failed_candidates.erase(key);
        continue;
      }
      std::vector<std::optional<MoveProposal>> proposals;
      const double share = parameters.corner_share;
      if (kind == FaultKind::FoldedCorner) {
        // Asks for more than the limit so the result clears it. The second, weaker proposal can
        // still unfold the face when the first fails or moves too far: a corner_share of 0.1 gives
        // 0.11 and 0.02.
        proposals.push_back(spread_corners(analysis, face, 1.1 * share, tolerances));
        proposals.push_back(spread_corners(analysis, face, 0.2 * share, tolerances));
      } else if (kind == FaultKind::NonPlanarFace) {
        proposals = flatten_proposals(analysis, face, tolerances);
      } else {
        proposals.push_back(spread_corners(analysis, face, 1.1 * share, tolerances));
      }
      if (const auto reason = trial.run(face, kind, proposals)) {
        out.failed_candidates[key] = *reason;
      } else {
        out.failed_candidates.erase(key);
        ++accepted;
      }
    }
    out.repairs += accepted;
    ++out.passes_run;
    // The test comes after the work, so one pass runs even when parameters.passes is 0.
    if (accepted == 0 || out.passes_run >= parameters.passes) break;
  }
  return out;
}

}  // namespace tessivar
