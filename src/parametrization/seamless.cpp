/*
 * Searches for a seamless map that holds as many guide edges on grid lines as the folds allow.
 * Each call copies the shared factor cache and problem shape, then runs a MapSearch, which first
 * solves with everything held. While solves fold, it drops guide edges near the folds in widening
 * regions, then either all but the locked ones or whole lines at a time, and finally solves
 * without line conditions. Held solves that fold are remembered by their set of missing edges, so
 * a repeated set is not solved again. The first accepted map goes through finish(), which also
 * reports guide edges that ended up off the grid lines.
 */
#include "src/parametrization/seamless.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>

#include "src/mesh/topology.h"

namespace tessivar {
namespace {

// A solve's outcome: a map, or the folded triangles of the kept round (listed only when asked
// for).
struct Outcome {
  // Stays empty when a held solve ends with folds; that is a normal outcome, not an error.
  std::optional<SeamlessMap> map;
  std::vector<std::uint64_t> folded;
};

void sort_edges(std::vector<VertexPair>& edges) {
  if (edges.size() >= 2) std::sort(edges.begin(), edges.end());
}

EdgeSet edge_set_of(std::span<const VertexPair> edges) {
  EdgeSet set;
  // Only a pair with both ends kNoIndex is skipped.
  for (const VertexPair& e : edges)
    if (e[0] != kNoIndex || e[1] != kNoIndex) set.insert(e[0], e[1]);
  return set;
}

// Removes the edges (either orientation) from the surface's hard edges and guide edges.
void drop_edges(WorkSurface& surface, std::span<const VertexPair> edges) {
  // Both lists are filtered with the same set, so an edge cannot be gone from one and remain in
  // the other. The surface's locked and angle edge lists are left as they are.
  const EdgeSet removed = edge_set_of(edges);
  auto gone = [&](const VertexPair& e) { return removed.contains(e[0], e[1]); };
  std::erase_if(surface.hard_edges, gone);
  std::erase_if(surface.inner_hard_edges, gone);
}

// The map of a solve that let these guide edges go.
SeamlessMap letting_go(SeamlessMap map, std::vector<VertexPair> let_go) {
  // Replaces the map's list rather than adding to it, so it has to run before finish(), which
  // appends to that list.
  map.lines_let_go = std::move(let_go);
  sort_edges(map.lines_let_go);
  map.report.some_lines_let_go = map.lines_let_go.empty() ? 0 : 1;
  return map;
}

// State of one search over one surface, field and edge length. The parametrizer, surface and field
// are held by reference and must outlive the object. The remembered folds are valid only because
// these inputs and the round limit stay fixed for its lifetime.
class MapSearch {
 public:
  MapSearch(const SeamlessParametrizer& parametrizer, const WorkSurface& surface,
            const CrossField& field, double edge_length, std::uint64_t round_limit,
            std::vector<MapAttempt>* attempts, std::shared_ptr<FactorCache> factor_cache,
            std::shared_ptr<const ProblemShape> shape)
      : parametrizer_(parametrizer),
        surface_(surface),
        field_(field),
        edge_length_(edge_length),
        round_limit_(round_limit),
        attempts_(attempts),
        factor_cache_(std::move(factor_cache)),
        shape_(std::move(shape)) {}

  Result<SeamlessMap> run();
  const std::shared_ptr<const ProblemShape>& shape() const { return shape_; }

 private:
  // A held solve that folded, by the guide edges its surface was without.
  struct FoldedSolve {
    std::vector<VertexPair> without;  // each edge smaller vertex first, sorted, no repeats
    std::uint64_t folded_at_end = 0;
    // No value means the triangles were never listed, which differs from an empty list.
    std::optional<std::vector<std::uint64_t>> folded;  // when it was listed
  };

  // Builds the problem of `surface`, solves it in rounds and assembles the map; with lines
  // held a map that still folds is refused. With lines held, `surface` is the searched
  // surface without the `let_go` edges.
  Result<Outcome> solve(const WorkSurface& surface, bool hold_lines, bool list_folded,
                        std::span<const VertexPair> let_go);
  Result<Outcome> solve_letting_go(std::span<const VertexPair> edges,
                                   std::vector<VertexPair>* let_go_list = nullptr);
  // The pointer goes into folded_solves_, so it must not be used after another entry is added.
  const FoldedSolve* known_to_fold(const std::vector<VertexPair>& without, bool list_folded) const;
  std::vector<std::uint8_t> grown_region(std::span<const std::uint64_t> folded,
                                         std::uint32_t rings);
  SeamlessMap finish(SeamlessMap map) const;

  const SeamlessParametrizer& parametrizer_;
  const WorkSurface& surface_;
  const CrossField& field_;
  double edge_length_;
  std::uint64_t round_limit_;
  std::vector<MapAttempt>* attempts_;
  // Folds of the solve with every guide edge held. They seed the passes of each mode, and finish()
  // copies them into the map.
  std::vector<std::uint64_t> first_folded_;
  // Built on first use from the searched surface's mesh. The copies made by the search lose edges
  // only, so it fits them as well.
  std::optional<Topology> topology_;
  std::vector<FoldedSolve> folded_solves_;
  // The problems of the search share one mesh and cut, and mostly one structure.
  std::shared_ptr<FactorCache> factor_cache_;
  // Their surfaces differ in hard edges only, so they share the work mesh, cut and frames too.
  std::shared_ptr<const ProblemShape> shape_;
};

// The edges as a set: each with its smaller vertex first, sorted, without repeats.
std::vector<VertexPair> edge_key(std::span<const VertexPair> edges) {
  // For example, {5, 2} and {2, 5} both become {2, 5} and leave one entry, so the order and
  // orientation of a let-go list do not affect the lookup.
  std::vector<VertexPair> key;
  key.reserve(edges.size());
  for (const VertexPair& e : edges) key.push_back({std::min(e[0], e[1]), std::max(e[0], e[1])});
  std::sort(key.begin(), key.end());
  key.erase(std::unique(key.begin(), key.end()), key.end());
  return key;
}

const MapSearch::FoldedSolve* MapSearch::known_to_fold(const std::vector<VertexPair>& without,
                                                       bool list_folded) const {
  // An entry without a triangle list cannot answer a caller who wants one. That caller solves
  // again and adds a second entry with the same key, which this scan then reaches.
  for (const FoldedSolve& known : folded_solves_)
    if (known.without == without && (!list_folded || known.folded)) return &known;
  return nullptr;
}

Result<Outcome> MapSearch::solve(const WorkSurface& surface, bool hold_lines, bool list_folded,
                                 std::span<const VertexPair> let_go) {
  // Removing the same set of edges gives the same surface, and a solve of the same surface
  // gives the same rounds: a held solve that folded before folds again, the same way.
  std::vector<VertexPair> without;
  // Solves without lines bypass the memory: their conditions differ, and they are accepted even
  // with folds.
  if (hold_lines) {
    without = edge_key(let_go);
    if (const FoldedSolve* known = known_to_fold(without, list_folded)) {
      if (attempts_ != nullptr) {
        attempts_->push_back({std::vector<VertexPair>(let_go.begin(), let_go.end()), true, false,
                              known->folded_at_end, false});
      }
      Outcome outcome;
      // The list has a value here, because known_to_fold passes over entries without one when
      // list_folded is set.
      if (list_folded) outcome.folded = *known->folded;
      return outcome;
    }
  }
  Result<ParametrizationProblem> problem =
      ParametrizationProblem::build(surface, field_, edge_length_, factor_cache_, shape_);
  if (!problem) return std::unexpected(problem.error());
  // Stored before the rounds run, so later builds can reuse the shape even if this solve fails.
  shape_ = problem->shape();
  std::vector<Condition> conditions = problem->seam_conditions();
  if (hold_lines) {
    auto aligned = problem->alignment_conditions();
    conditions.insert(conditions.end(), std::make_move_iterator(aligned.first.begin()),
                      std::make_move_iterator(aligned.first.end()));
  }
  std::vector<double> multipliers(surface.mesh.triangle_count(), 1.0);
  const CutGraph& cut = problem->cut();
  MapReport report;
  // The sum of the flags is halved, so six flags of 1 report 3 seam edges.
  for (const std::uint8_t flag : cut.seam_flags) report.seam_edges += flag;
  report.seam_edges /= 2;
  report.report_slots = cut.slot_count;
  Result<std::vector<std::array<double, 2>>> uv = solve_rounds(
      *problem, conditions, multipliers, parametrizer_.parameters, round_limit_, report);
  if (!uv) return std::unexpected(uv.error());
  report.folded_at_first_solve = report.first_round_folded;
  if (attempts_ != nullptr) {
    // The third value, gave_map, is false only for a held solve with folds left. Without lines a
    // folded map still counts as a map.
    attempts_->push_back({std::vector<VertexPair>(let_go.begin(), let_go.end()), hold_lines,
                          !(hold_lines && report.folded_at_end != 0), report.folded_at_end});
  }

  Outcome outcome;
  // The refusal is remembered under its edge set. Only folded solves are stored, so repeating a
  // set that gave a map solves it afresh.
  if (hold_lines && report.folded_at_end != 0) {
    FoldedSolve& known = folded_solves_.emplace_back();
    known.without = std::move(without);
    known.folded_at_end = report.folded_at_end;
    // The triangles are measured only on request; otherwise known.folded keeps no value.
    if (list_folded) {
      outcome.folded = problem->measure(*uv).folded;
      known.folded = outcome.folded;
    }
    return outcome;
  }
  outcome.map = map_of_problem(*problem, std::move(*uv), report);
  return outcome;
}

Result<Outcome> MapSearch::solve_letting_go(std::span<const VertexPair> edges,
                                            std::vector<VertexPair>* let_go_list) {
  // The same edge list shapes the copy and serves as the key, as solve() requires for its memory
  // to be right.
  auto [copy, listed] = surface_letting_go(surface_, edges);
  Result<Outcome> outcome = solve(copy, true, false, listed);
  // The caller's list is written only when there is a map; after a fold or an error it keeps its
  // old content.
  if (outcome && outcome->map && let_go_list != nullptr) *let_go_list = std::move(listed);
  return outcome;
}

// Marks the corners of the folded triangles, then spreads breadth-first over neighbouring
// vertices, one ring per step. With rings = 2 it reaches vertices up to two edges away from a
// corner. An empty folded list gives an all-zero region.
std::vector<std::uint8_t> MapSearch::grown_region(std::span<const std::uint64_t> folded,
                                                  std::uint32_t rings) {
  if (!topology_) topology_ = Topology::build(surface_.mesh);
  std::vector<std::uint8_t> region(surface_.mesh.vertex_count(), 0);
  std::vector<std::uint32_t> front;
  for (const std::uint64_t t : folded) {
    for (const std::uint32_t v : surface_.mesh.triangles[t]) {
      if (region[v]) continue;
      // Marking a vertex as it is queued keeps it from entering the front twice when triangles
      // share it.
      region[v] = 1;
      front.push_back(v);
    }
  }
  std::vector<std::uint32_t> next;
  for (std::uint32_t ring = 0; ring < rings && !front.empty(); ++ring) {
    next.clear();
    for (const std::uint32_t v : front) {
      for (const std::uint32_t w : topology_->neighbours[v]) {
        if (region[w]) continue;
        region[w] = 1;
        next.push_back(w);
      }
    }
    front.swap(next);
  }
  return region;
}

// Groups guide edges into lines of edges that share vertices, in the order lines are opened.
std::vector<std::vector<VertexPair>> group_into_lines(std::span<const VertexPair> edges) {
  // Edges are added one by one, and line_of maps each vertex seen to its current line. An edge
  // joins the line of either end, opens a new line if neither end is known, or merges two lines.
  // Lines that cross or branch at a vertex therefore end up as one.
  std::vector<std::vector<VertexPair>> lines;
  std::vector<std::uint8_t> alive;
  std::unordered_map<std::uint32_t, std::uint32_t> line_of;
  auto lookup = [&](std::uint32_t v) -> std::uint32_t {
    const auto it = line_of.find(v);
    return it == line_of.end() ? kNoIndex : it->second;
  };
  for (const VertexPair& e : edges) {
    const std::uint32_t first = lookup(e[0]);
    const std::uint32_t second = lookup(e[1]);
    std::uint32_t line = first != kNoIndex ? first : second;
    if (line == kNoIndex) {
      line = static_cast<std::uint32_t>(lines.size());
      lines.emplace_back();
      alive.push_back(1);
    } else if (first != kNoIndex && second != kNoIndex && first != second) {
      for (const VertexPair& moved : lines[second]) {
        lines[first].push_back(moved);
        line_of[moved[0]] = first;
        line_of[moved[1]] = first;
      }
      lines[second].clear();
      alive[second] = 0;
    }
    lines[line].push_back(e);
    line_of[e[0]] = line;
    line_of[e[1]] = line;
  }
  std::vector<std::vector<VertexPair>> kept;
  // Lines emptied by a merge are skipped, so positions in the result can differ from the indices
  // used while grouping.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (alive[i]) kept.push_back(std::move(lines[i]));
  return kept;
}

// Expects lines_let_go to be filled already: only guide edges outside that list are tested against
// the grid lines. Those found off are added and the list is sorted again. folded_with_lines stays
// empty if the very first solve gave the map.
SeamlessMap MapSearch::finish(SeamlessMap map) const {
  map.folded_with_lines = first_folded_;
  const std::vector<VertexPair> held_on =
      collect_edges_not_in_set(surface_.inner_hard_edges, map.lines_let_go);
  std::vector<VertexPair> off = find_edges_off_grid_lines(map, surface_, held_on);
  if (!off.empty()) {
    map.report.some_lines_let_go = 1;
    map.lines_let_go.insert(map.lines_let_go.end(), off.begin(), off.end());
    sort_edges(map.lines_let_go);
  }
  return map;
}

Result<SeamlessMap> MapSearch::run() {
  const std::vector<VertexPair>& guide = surface_.inner_hard_edges;
  {
    // The folded triangles are requested because the passes below grow their regions from them.
    Result<Outcome> first = solve(surface_, true, true, {});
    if (!first) return std::unexpected(first.error());
    if (first->map) return finish(std::move(*first->map));
    first_folded_ = std::move(first->folded);
  }

  const EdgeSet held = edge_set_of(surface_.locked_line_edges);
  const EdgeSet preferred = edge_set_of(surface_.angle_edges);
  const bool some_not_preferred = std::any_of(guide.begin(), guide.end(), [&](const VertexPair& e) {
    return !preferred.contains(e[0], e[1]);
  });
  // Mode 1 spares the preferred edges, and mode 0 then lets them go too. Mode 1 is left out when
  // no edge is preferred, as it would repeat mode 0, or when every guide edge is, as it would find
  // nothing to drop.
  std::vector<int> modes{0};
  if (!preferred.empty() && some_not_preferred) modes = {1, 0};

  // Passes near the folds: guide edges round the folded triangles are let go in widening
  // regions.
  if (!guide.empty()) {
    for (const int mode : modes) {
      // Each mode starts again from the full surface and the first folds, not from where the
      // previous mode stopped.
      WorkSurface copy = surface_;
      std::vector<VertexPair> let_go;
      std::vector<std::uint64_t> folded = first_folded_;
      for (std::uint32_t k = 0; k < 5; ++k) {
        // The ring counts are 2, 4, 8, 16 and 32 for k = 0 to 4.
        const std::vector<std::uint8_t> region = grown_region(folded, 2u << k);
        // Taken from the copy's remaining edges, so edges dropped in an earlier pass are not
        // collected again.
        const std::vector<VertexPair> near =
            near_guide_edges(copy.inner_hard_edges, region, mode, held, preferred);
        // With nothing to drop, the copy is still the surface that just folded, and solving it
        // again would change nothing.
        if (near.empty()) break;
        drop_edges(copy, near);
        // Accumulates over the passes, since solve() needs every edge the copy is without, not
        // just the latest ones.
        let_go.insert(let_go.end(), near.begin(), near.end());
        Result<Outcome> outcome = solve(copy, true, true, let_go);
        if (!outcome) return std::unexpected(outcome.error());
        if (outcome->map) return finish(letting_go(std::move(*outcome->map), std::move(let_go)));
        // The next region grows from the folds of this solve, which may lie elsewhere than the
        // first ones.
        folded = std::move(outcome->folded);
      }
    }
  }

  if (!held.empty()) {
    // Only the held lines stay on grid lines.
    std::vector<VertexPair> others = collect_edges_not_in_set(guide, surface_.locked_line_edges);
    WorkSurface copy = surface_;
    drop_edges(copy, others);  // the guide edges left are the held ones
    // No later step reads the folds of this solve, so they are not listed.
    Result<Outcome> outcome = solve(copy, true, false, others);
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->map) return finish(letting_go(std::move(*outcome->map), std::move(others)));
  } else if (!guide.empty()) {
    const std::vector<std::vector<VertexPair>> lines = group_into_lines(guide);
    // Joins the edges of the lines whose index the predicate accepts, in line order; the result is
    // a list to let go.
    auto edges_of = [&](auto&& chosen) {
      std::vector<VertexPair> edges;
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (chosen(i)) edges.insert(edges.end(), lines[i].begin(), lines[i].end());
      return edges;
    };
    std::vector<std::uint8_t> alone(lines.size(), 0);
    if (lines.size() >= 2 && lines.size() <= 8) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        Result<Outcome> outcome = solve_letting_go(edges_of([&](std::size_t j) { return j != i; }));
        if (!outcome) return std::unexpected(outcome.error());
        alone[i] = outcome->map.has_value();
      }
    }
    auto only_preferred = [&](std::size_t i) {
      return std::all_of(lines[i].begin(), lines[i].end(),
                         [&](const VertexPair& e) { return preferred.contains(e[0], e[1]); });
    };
    // Candidates run from keeping more to keeping nothing: first all lines that worked alone are
    // held together, then the lines made up of preferred edges, then none. Lines that work alone
    // may still fold together, so the later candidates remain necessary.
    std::vector<std::vector<VertexPair>> candidates;
    if (std::find(alone.begin(), alone.end(), 1) != alone.end())
      candidates.push_back(edges_of([&](std::size_t i) { return !alone[i]; }));
    bool some_line_preferred = false;
    for (std::size_t i = 0; i < lines.size(); ++i) some_line_preferred |= only_preferred(i);
    // Without a fully preferred line this candidate would drop every line, which is the last
    // candidate anyway.
    if (!preferred.empty() && some_not_preferred && some_line_preferred)
      candidates.push_back(edges_of([&](std::size_t i) { return !only_preferred(i); }));
    candidates.push_back(edges_of([](std::size_t) { return true; }));
    // A candidate whose edge set already folded is answered from folded_solves_ without a new
    // solve.
    for (const std::vector<VertexPair>& candidate : candidates) {
      std::vector<VertexPair> let_go;
      Result<Outcome> outcome = solve_letting_go(candidate, &let_go);
      if (!outcome) return std::unexpected(outcome.error());
      if (outcome->map) return finish(letting_go(std::move(*outcome->map), std::move(let_go)));
    }
  }

  // Last resort: no line conditions at all, which always gives a map.
  Result<Outcome> outcome = solve(surface_, false, false, guide);
  if (!outcome) return std::unexpected(outcome.error());
  // Holds because solve() refuses a map only when lines are held.
  TESSIVAR_CHECK(outcome->map.has_value(), "a solve without lines gives a map");
  SeamlessMap map = std::move(*outcome->map);
  map.report.without_lines = 1;
  map.report.some_lines_let_go = guide.empty() ? 0 : 1;
  // The whole guide is listed as let go, so finish() has no edges left to test and keeps the
  // guide's own order.
  map.lines_let_go = guide;
  return finish(std::move(map));
}

}  // namespace

SeamlessMap map_of_problem(const ParametrizationProblem& problem,
                           std::vector<std::array<double, 2>> uv, const MapReport& report) {
  // The cut's arrays are copied, so the map does not depend on the problem afterwards; only the
  // coordinates are moved in.
  const CutGraph& cut = problem.cut();
  return SeamlessMap{.seam_flags = cut.seam_flags,
                     .corner_slots = cut.corner_slots,
                     .face_turns = cut.face_turns,
                     .corner_rotations = cut.corner_rotations,
                     .slot_count = cut.slot_count,
                     .uv = std::move(uv),
                     .set_aside = problem.set_aside_flags(),
                     .lines_let_go = {},
                     .folded_with_lines = {},
                     .report = report};
}

std::pair<WorkSurface, std::vector<VertexPair>> surface_letting_go(
    const WorkSurface& surface, std::span<const VertexPair> edges) {
  WorkSurface copy = surface;
  drop_edges(copy, edges);
  // The list returns the given edges as they came, including any that the surface did not have.
  return {std::move(copy), std::vector<VertexPair>(edges.begin(), edges.end())};
}

std::vector<VertexPair> near_guide_edges(std::span<const VertexPair> guide_edges,
                                         std::span<const std::uint8_t> region, int pass_mode,
                                         const EdgeSet& held, const EdgeSet& preferred) {
  std::vector<VertexPair> near;
  for (const VertexPair& e : guide_edges) {
    // Checked before region is read; it also stops an edge with a kNoIndex end, which would index
    // past the region.
    TESSIVAR_CHECK(e[0] < region.size() && e[1] < region.size(), "a guide edge is off the mesh");
    if (!region[e[0]] && !region[e[1]]) continue;
    // Held edges are spared in both modes, so the passes near the folds cannot drop them.
    if (held.contains(e[0], e[1])) continue;
    if (pass_mode == 1 && preferred.contains(e[0], e[1])) continue;
    near.push_back(e);
  }
  return near;
}

Result<SeamlessMap> SeamlessParametrizer::parametrize(const WorkSurface& surface,
                                                      const CrossField& field, double edge_length,
                                                      std::uint64_t round_limit) const {
  return parametrize_traced(surface, field, edge_length, round_limit, nullptr);
}

Result<SeamlessMap> SeamlessParametrizer::parametrize_traced(
    const WorkSurface& surface, const CrossField& field, double edge_length,
    std::uint64_t round_limit, std::vector<MapAttempt>* attempts) const {
  std::shared_ptr<FactorCache> factor_cache;
  std::shared_ptr<const ProblemShape> shape;
  {
    // The lock covers only the copying of the pointers. The search runs without it, so concurrent
    // calls do not wait for each other's solves here.
    std::lock_guard lock(kept_->mutex);
    factor_cache = kept_->factor_cache;
    shape = kept_->shape;
  }
  MapSearch search(*this, surface, field, edge_length, round_limit, attempts,
                   std::move(factor_cache), std::move(shape));
  Result<SeamlessMap> map = search.run();
  // The shape is kept even when the search returned an error. With concurrent calls, the last one
  // to finish sets it.
  if (search.shape() != nullptr) {
    std::lock_guard lock(kept_->mutex);
    kept_->shape = search.shape();
  }
  return map;
}

}  // namespace tessivar
