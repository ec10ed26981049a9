/*
 * Builds the quad lattice that whole arc lengths stand for, and checks whether it is still a
 * proper quad mesh. Points are numbered nodes first, then arc interiors, then patch interiors;
 * build_lattice relies on this order to compute indices without a lookup. Zero-length arcs and
 * patch sides record merges, and union–find turns the merged points into shared vertices. Checker
 * then looks for vertices where something went wrong and traces each back to a merge, whose arc it
 * lists for reopening. Faults with no merge to blame are only counted.
 */
#include "src/quantization/lattice.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <optional>

#include "src/error.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

namespace {

// The largest 32-bit value is kept free as kNoIndex, so a count that reaches it is refused before
// the cast.
std::uint32_t point_index(std::size_t n) {
  TESSIVAR_CHECK(n < kNoIndex, "a lattice has more points than 32-bit indices hold");
  return static_cast<std::uint32_t>(n);
}

// Union–find with path halving; the smaller root wins, so every class's root is its smallest
// point.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t p) {
  while (parent[p] != p) {
    // Each step points p at its grandparent and jumps there: in the chain 5, 3, 1, point 5 is
    // linked straight to 1.
    parent[p] = parent[parent[p]];
    p = parent[p];
  }
  return p;
}

// Lays the points of one rectangle patch's sides, and its grid or its merges.
class PatchLayer {
 public:
  PatchLayer(const TMesh& tmesh, std::span<const std::int64_t> lengths,
             std::span<const std::uint32_t> arc_points, Lattice& lattice)
      : tmesh_(tmesh), lengths_(lengths), arc_points_(arc_points), lattice_(lattice) {}

  void lay(std::uint32_t p) {
    const TMeshPatch& patch = tmesh_.patches[p];
    if (patch.shape != PatchShape::Rectangle) return;
    const auto numbers = patch_side_numbers(patch);
    if (!numbers) return;
    const std::size_t n = patch.boundary.size();
    // The walk has to begin where side 0 begins, because the stored boundary may start in the
    // middle of that side. For side numbers 0 1 1 2 3 0 the start is position 5, and the walk then
    // meets the sides as 0 0 1 1 2 3.
    std::size_t start = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if ((*numbers)[k] == 0 && (*numbers)[(k + n - 1) % n] == 3) {
        start = k;
        break;
      }
    }
    for (auto& side : sides_) side.clear();
    std::array<bool, 4> feature{};
    std::array<std::optional<std::uint32_t>, 2> longest{};
    for (std::size_t step = 0; step < n; ++step) {
      const std::size_t k = (start + step) % n;
      const std::uint8_t s = (*numbers)[k];
      TESSIVAR_CHECK(s < 4, "a side number is out of range");
      const std::uint32_t h = patch.boundary[k];
      const std::uint32_t a = h / 2;
      TESSIVAR_CHECK(a < tmesh_.arcs.size(), "a patch boundary names no arc");
      const std::int64_t whole = lengths_[a];
      std::vector<std::uint32_t>& points = sides_[s];
      // Only the first half-arc of a side adds its starting point. Later ones would repeat the end
      // of the one before, so a side of total length L holds L + 1 points.
      if (points.empty()) points.push_back(point_on_half_arc(tmesh_, lengths_, arc_points_, h, 0));
      for (std::int64_t t = 1; t <= whole; ++t)
        points.push_back(point_on_half_arc(tmesh_, lengths_, arc_points_, h, t));
      // A feature arc of length zero does not count, since it leaves no line along the side.
      if (tmesh_.arcs[a].feature && whole >= 1) feature[s] = true;
      // Opposite sides share one slot: 0 and 2 use the first, 1 and 3 the second. It keeps the arc
      // with the largest real length, and on a tie the one met first.
      auto& kept = longest[s % 2];
      if (!kept || tmesh_.arcs[a].length > tmesh_.arcs[*kept].length) kept = a;
    }
    const auto& [s0, s1, s2, s3] = sides_;
    // Opposite sides with different totals cannot be gridded or paired, so such a patch adds
    // neither quads nor merges.
    if (s0.empty() || s1.empty() || s2.empty() || s3.empty() || s0.size() != s2.size() ||
        s1.size() != s3.size())
      return;
    // One point means that sides 0 and 2 have length zero, so sides 1 and 3 fall together. If all
    // four sides are zero this branch also takes the patch, and glues a single pair.
    if (s0.size() == 1) {
      glue(*longest[0], feature[1] && feature[3], s1, s3, patch.sides[0]);
      return;
    }
    if (s1.size() == 1) {
      glue(*longest[1], feature[0] && feature[2], s0, s2, patch.sides[1]);
      return;
    }
    grid(p);
  }

 private:
  // A side of length zero glues the two sides across it, point by point.
  void glue(std::uint32_t arc, bool collapses_features, const std::vector<std::uint32_t>& one,
            const std::vector<std::uint32_t>& other, double length) {
    // Features on both glued sides would become one line, so the arc is listed for reopening
    // whatever the later checks find.
    if (collapses_features) lattice_.collapsed_arcs.push_back(arc);
    // Opposite sides run in opposite directions round the boundary, so with 4 points each, 0 pairs
    // with 3 and 1 with 2. The caller has already made sure that the sizes agree.
    for (std::size_t r = 0; r < one.size(); ++r)
      lattice_.merges.push_back({one[r], other[other.size() - 1 - r], arc, length});
  }

  void grid(std::uint32_t p) {
    const auto& [s0, s1, s2, s3] = sides_;
    const std::size_t w = s0.size() - 1;
    const std::size_t h = s1.size() - 1;
    const std::uint32_t first_inner = point_index(lattice_.point_origins.size());
    // Interior points are stored row by row, the order that the index formula in "at" assumes. A
    // patch only one quad wide or high has none.
    for (std::size_t j = 1; j < h; ++j)
      for (std::size_t i = 1; i < w; ++i)
        lattice_.point_origins.push_back(
            {2, {p, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)}});
    point_index(lattice_.point_origins.size());
    // Maps grid position (i, j) to a point. Sides 2 and 3 run backwards against i and j, hence w -
    // i and h - j. With w = 4 and h = 3, position (2, 2) is interior point (2 - 1) * 3 + (2 - 1) =
    // 4 after first_inner.
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t {
      if (j == 0) return s0[i];
      if (i == w) return s1[j];
      if (j == h) return s2[w - i];
      if (i == 0) return s3[h - j];
      return first_inner + static_cast<std::uint32_t>((j - 1) * (w - 1) + (i - 1));
    };
    // The corners follow the same turning direction as the patch boundary. They are point indices
    // for now; build_lattice replaces them with vertices once the merges are known.
    for (std::size_t j = 0; j < h; ++j)
      for (std::size_t i = 0; i < w; ++i)
        lattice_.quads.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  }

  const TMesh& tmesh_;
  std::span<const std::int64_t> lengths_;
  std::span<const std::uint32_t> arc_points_;
  Lattice& lattice_;
  // Kept between patches to reuse the memory; lay clears all four before filling them.
  std::array<std::vector<std::uint32_t>, 4> sides_;
};

// Merge lengths in their total order; equal lengths blame the smaller arc.
bool blames_before(const LatticeMerge& a, const LatticeMerge& b) {
  const auto order = std::strong_order(a.length, b.length);
  if (order != 0) return order > 0;
  return a.arc < b.arc;
}

// Runs a chain of tests over one finished lattice and gathers the blame in check_. The visited
// flags let a vertex be blamed only by the first test that faults it, so the tests that can trace
// a path between two points come before those that can only pick the vertex's longest merge.
class Checker {
 public:
  Checker(const Lattice& lattice, const TMesh& tmesh, bool merge_singularities)
      : lattice_(lattice), tmesh_(tmesh), merge_singularities_(merge_singularities) {
    const std::size_t vertices = lattice.origins.size();
    visited_.assign(vertices, 0);
    first_singularity_.assign(vertices, kNoIndex);
    // Valence 4 is the regular case; singularities() changes the entry for vertices that hold one.
    expected_.assign(vertices, 4);
    alternative_.assign(vertices, -1);
    // Merges grouped by the vertex of their first point, in merge order.
    merge_starts_.assign(vertices + 1, 0);
    // Counts go one slot to the right, so that the running sum leaves merge_starts_[v] at the
    // start of v's group. The two points of a merge share a vertex, so looking at the first is
    // enough.
    for (const LatticeMerge& m : lattice.merges) ++merge_starts_[vertex_of(m.first) + 1];
    for (std::size_t v = 0; v < vertices; ++v) merge_starts_[v + 1] += merge_starts_[v];
    vertex_merges_.resize(lattice.merges.size());
    std::vector<std::size_t> fill(merge_starts_.begin(), merge_starts_.end() - 1);
    for (std::uint32_t i = 0; i < lattice.merges.size(); ++i)
      vertex_merges_[fill[vertex_of(lattice.merges[i].first)]++] = i;
    check_.reopen.assign(lattice.collapsed_arcs.begin(), lattice.collapsed_arcs.end());
  }

  LatticeCheck run() {
    // The order matters. singularities() collects what merged_singularities() judges, both set the
    // valences that fans() expects, and topology() acts only if nothing was blamed before it.
    singularities();
    lines();
    merged_singularities();
    quad_edges();
    fans();
    topology();
    std::sort(check_.reopen.begin(), check_.reopen.end());
    check_.reopen.erase(std::unique(check_.reopen.begin(), check_.reopen.end()),
                        check_.reopen.end());
    // The result is moved out, so a Checker is good for one run.
    return std::move(check_);
  }

 private:
  // Two or more singular nodes that share a vertex, in node order. The valence is 4 minus the sum
  // of their indices.
  struct MergedSingularity {
    std::vector<std::uint32_t> nodes;
    std::int64_t valence = 0;
  };

  std::uint32_t vertex_of(std::uint32_t point) const {
    TESSIVAR_CHECK(point < lattice_.point_vertices.size(), "a lattice point is out of range");
    return lattice_.point_vertices[point];
  }

  // Marks the vertex visited; false when it was already.
  bool visit(std::uint32_t v) {
    if (visited_[v]) return false;
    visited_[v] = 1;
    return true;
  }

  std::span<const std::uint32_t> merges_of(std::uint32_t v) const {
    return {vertex_merges_.data() + merge_starts_[v], merge_starts_[v + 1] - merge_starts_[v]};
  }

  void blame_vertex(std::uint32_t v) {
    const LatticeMerge* worst = nullptr;
    for (const std::uint32_t i : merges_of(v)) {
      const LatticeMerge& m = lattice_.merges[i];
      if (!worst || blames_before(m, *worst)) worst = &m;
    }
    // A faulty vertex that no merge formed has no arc to reopen, so it is only counted.
    if (worst)
      check_.reopen.push_back(worst->arc);
    else
      ++check_.unexplained;
  }

  // Breadth-first over the merges of the start's vertex to the first target reached; the
  // longest merge on the way back is blamed.
  template <class IsTarget>
  void blame_path(std::uint32_t start, IsTarget&& is_target) {
    const std::span<const std::uint32_t> merges = merges_of(vertex_of(start));
    std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> neighbours;
    for (const std::uint32_t i : merges) {
      const LatticeMerge& m = lattice_.merges[i];
      neighbours[m.first].emplace_back(m.second, i);
      neighbours[m.second].emplace_back(m.first, i);
    }
    // For each point reached, the point it came from and the merge that joined them. The start is
    // not entered, which is why it is tested separately below.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> reached;  // pred, merge
    std::vector<std::uint32_t> queue{start};
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t p = queue[head];
      // Breadth-first order makes this the target with the fewest merges between it and the start.
      // The walk back takes at least one step, so kept is set before it is read.
      if (p != start && is_target(p)) {
        std::optional<std::uint32_t> kept;
        for (std::uint32_t q = p; q != start;) {
          const auto [pred, merge] = reached.at(q);
          // On equal lengths the merge nearer the target stays.
          if (!kept || lattice_.merges[merge].length > lattice_.merges[*kept].length) kept = merge;
          q = pred;
        }
        check_.reopen.push_back(lattice_.merges[*kept].arc);
        return;
      }
      const auto found = neighbours.find(p);
      if (found == neighbours.end()) continue;
      for (const auto& [next, merge] : found->second) {
        if (next == start || reached.contains(next)) continue;
        reached.emplace(next, std::pair{p, merge});
        queue.push_back(next);
      }
    }
    ++check_.unexplained;
  }

  void blame_path_to_others(const MergedSingularity& entry) {
    const std::uint32_t first = entry.nodes.front();
    blame_path(first, [&](std::uint32_t p) {
      return p != first &&
             std::find(entry.nodes.begin() + 1, entry.nodes.end(), p) != entry.nodes.end();
    });
  }

  void singularities() {
    for (std::uint32_t n = 0; n < tmesh_.nodes.size(); ++n) {
      const TMeshNode& node = tmesh_.nodes[n];
      if (node.kind != NodeKind::Singularity) continue;
      const std::uint32_t v = lattice_.node_vertices[n];
      const std::uint32_t first = first_singularity_[v];
      // The first singularity at a vertex sets what its fan must look like: index 1 expects
      // valence 3, index -1 expects 5. The node's count of half-arcs is kept as a second valence
      // that fan_is_sound tolerates but counts.
      if (first == kNoIndex) {
        first_singularity_[v] = n;
        expected_[v] = 4 - node.index;
        alternative_[v] = static_cast<std::int64_t>(node.halves.size());
      } else if (merge_singularities_) {
        auto [entry, made] = merged_.try_emplace(v);
        if (made) {
          entry->second.nodes.push_back(first);
          entry->second.valence = 4 - tmesh_.nodes[first].index;
        }
        entry->second.nodes.push_back(n);
        // Indices add up: 1 and -1 give 4 - 1 + 1 = 4, while 1 and 1 give 2. The alternative
        // valence described a single node, so it is dropped.
        entry->second.valence -= node.index;
        alternative_[v] = -1;
      } else if (visit(v)) {
        // Node n is also lattice point n, so the search can compare points with the node number
        // directly.
        blame_path(first, [n](std::uint32_t p) { return p == n; });
      }
    }
  }

  // Blames a singularity that lies on no line arc itself but was merged into a vertex that does.
  // Points on line arcs are marked first, end nodes and interiors alike, and the marks are then
  // carried over to vertices.
  void lines() {
    std::vector<std::uint8_t> marked(lattice_.point_vertices.size(), 0);
    bool any = false;
    for (const TMeshArc& arc : tmesh_.arcs) {
      if (!arc.line) continue;
      any = true;
      marked[arc.nodes[0]] = 1;
      marked[arc.nodes[1]] = 1;
    }
    if (!any) return;
    for (std::size_t p = 0; p < lattice_.point_origins.size(); ++p) {
      const LatticeOrigin& origin = lattice_.point_origins[p];
      if (origin.kind == 1 && tmesh_.arcs[origin.values[0]].line) marked[p] = 1;
    }
    std::vector<std::uint8_t> marked_vertex(lattice_.origins.size(), 0);
    for (std::size_t p = 0; p < marked.size(); ++p)
      if (marked[p]) marked_vertex[lattice_.point_vertices[p]] = 1;
    for (std::uint32_t n = 0; n < tmesh_.nodes.size(); ++n) {
      if (tmesh_.nodes[n].kind != NodeKind::Singularity || marked[n]) continue;
      const std::uint32_t v = lattice_.node_vertices[n];
      // The mark is tested first, so a vertex away from the lines is not flagged as visited and
      // stays open to later tests.
      if (!marked_vertex[v] || !visit(v)) continue;
      blame_path(n, [&](std::uint32_t p) { return marked[p] != 0; });
    }
  }

  void merged_singularities() {
    if (!merge_singularities_) return;
    for (const auto& [v, entry] : merged_) {
      // A sum outside 3 to 5 cannot stand as one vertex, so the path from the first node to
      // another of the group is blamed. Indices 1 and 1, with valence 2, end up there.
      if (entry.valence >= 3 && entry.valence <= 5)
        expected_[v] = entry.valence;
      else if (visit(v))
        blame_path_to_others(entry);
    }
  }

  // A quad side is at fault when it is degenerate or its directed edge was met before in quad
  // order. The repeats are found per start vertex over flat buckets, then blamed in quad order.
  void quad_edges() {
    const std::size_t vertices = lattice_.origins.size();
    const std::size_t sides = 4 * lattice_.quads.size();
    std::vector<std::uint8_t> fault(sides, 0);
    std::vector<std::size_t> starts(vertices + 1, 0);
    for (std::size_t i = 0; i < sides; ++i) {
      const auto& quad = lattice_.quads[i / 4];
      const std::size_t k = i % 4;
      const std::uint32_t a = quad[k];
      // Comparing with the diagonal corner as well catches a quad folded onto itself whose
      // neighbouring corners still differ.
      fault[i] = a == quad[(k + 1) % 4] || a == quad[(k + 2) % 4];
      if (!fault[i]) ++starts[a + 1];
    }
    for (std::size_t v = 0; v < vertices; ++v) starts[v + 1] += starts[v];
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends(starts[vertices]);  // end, side
    std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < sides; ++i) {
      if (fault[i]) continue;
      const auto& quad = lattice_.quads[i / 4];
      ends[fill[quad[i % 4]]++] = {quad[(i + 1) % 4], static_cast<std::uint32_t>(i)};
    }
    for (std::size_t v = 0; v < vertices; ++v) {
      const auto first = ends.begin() + static_cast<std::ptrdiff_t>(starts[v]);
      const auto last = ends.begin() + static_cast<std::ptrdiff_t>(starts[v + 1]);
      // Sorting by end, then by side number, puts repeats next to each other with the earliest
      // first. Ends (7, side 2) and (7, side 9) leave side 2 alone and fault side 9.
      std::sort(first, last);
      for (auto e = first; e != last; ++e) {
        if (e != first && e->first == (e - 1)->first) fault[e->second] = 1;
      }
    }
    for (std::size_t i = 0; i < sides; ++i) {
      if (!fault[i]) continue;
      const auto& quad = lattice_.quads[i / 4];
      const std::uint32_t a = quad[i % 4];
      const std::uint32_t b = quad[(i + 1) % 4];
      if (visit(a)) blame_vertex(a);
      if (visit(b)) blame_vertex(b);
    }
  }

  void fans() {
    const std::size_t vertices = lattice_.origins.size();
    std::vector<std::size_t> starts(vertices + 1, 0);
    for (const auto& quad : lattice_.quads)
      for (const std::uint32_t v : quad) ++starts[v + 1];
    for (std::size_t v = 0; v < vertices; ++v) starts[v + 1] += starts[v];
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries(starts[vertices]);
    std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
    // Each quad gives its corner vertex a pair: the next corner and the previous one. Two quads
    // are neighbours round the vertex when the next corner of one is the previous corner of the
    // other.
    for (const auto& quad : lattice_.quads)
      for (int k = 0; k < 4; ++k) entries[fill[quad[k]]++] = {quad[(k + 1) % 4], quad[(k + 3) % 4]};

    for (std::uint32_t v = 0; v < vertices; ++v) {
      const std::span<const std::pair<std::uint32_t, std::uint32_t>> fan(entries.data() + starts[v],
                                                                         starts[v + 1] - starts[v]);
      // fan_is_sound comes first so that it runs for visited vertices too, because it also counts
      // wrong singularities.
      if (!fan_is_sound(v, fan) && visit(v)) blame_vertex(v);
    }
  }

  // Walks from quad to quad round v and accepts only a single fan that covers all of its quads. An
  // open fan belongs to a border vertex and passes whatever its valence; a closed one must also
  // have an accepted valence. A vertex without quads fails.
  bool fan_is_sound(std::uint32_t v, std::span<const std::pair<std::uint32_t, std::uint32_t>> fan) {
    const std::size_t size = fan.size();
    if (size == 0) return false;
    const auto find_prev = [&](std::uint32_t x) -> std::size_t {
      for (std::size_t e = 0; e < size; ++e)
        if (fan[e].second == x) return e;
      return size;
    };
    const auto find_next = [&](std::uint32_t x) -> std::size_t {
      for (std::size_t e = 0; e < size; ++e)
        if (fan[e].first == x) return e;
      return size;
    };
    // Counts the quads with no neighbour across their next edge: zero for closed rings, one for a
    // single open fan, more for several.
    std::size_t ends = 0;
    for (const auto& entry : fan) ends += find_prev(entry.first) == size;
    std::size_t count = 1;
    for (std::size_t e = 0;;) {
      const std::size_t f = find_prev(fan[e].first);
      if (f == size || f == 0) break;
      ++count;
      e = f;
      // Stops a walk caught in a loop that never returns to entry 0, which repeated edges can
      // cause.
      if (count > size) break;
    }
    if (ends > 0) {
      // The first walk went only one way from entry 0, so the rest of an open fan is gathered in
      // the other direction.
      for (std::size_t e = 0;;) {
        const std::size_t f = find_next(fan[e].second);
        if (f == size || f == 0) break;
        ++count;
        e = f;
        if (count > size) break;
      }
      return ends == 1 && count == size;
    }
    // Two rings of 4 quads that touch at v have size 8, but the walk counts only 4.
    if (count != size) return false;
    const auto valence = static_cast<std::int64_t>(size);
    // Valence 2 is a doublet and 7 too many: the range binds the alternative valence too.
    if (valence < 3 || valence > 6) return false;
    if (valence == expected_[v]) return true;
    if (valence == alternative_[v]) {
      ++check_.wrong_singularities;
      return true;
    }
    return false;
  }

  // Fans can each look sound while merging singularities has changed the shape of the whole
  // surface. The Euler characteristic shows that but not where, so every merged vertex is blamed.
  void topology() {
    if (!merge_singularities_ || merged_.empty() || !check_.reopen.empty() ||
        check_.unexplained != 0)
      return;
    if (lattice_euler_characteristic(lattice_) == tmesh_.layout_euler) return;
    for (const auto& [v, entry] : merged_)
      if (visit(v)) blame_path_to_others(entry);
  }

  const Lattice& lattice_;
  const TMesh& tmesh_;
  bool merge_singularities_;
  LatticeCheck check_;
  std::vector<std::uint8_t> visited_;
  std::vector<std::uint32_t> first_singularity_;
  std::vector<std::int64_t> expected_;
  std::vector<std::int64_t> alternative_;  // −1 when there is none
  std::vector<std::size_t> merge_starts_;
  std::vector<std::uint32_t> vertex_merges_;
  // An ordered map, so blame is handed out in vertex order and repeated runs agree.
  std::map<std::uint32_t, MergedSingularity> merged_;
};

}  // namespace

std::vector<std::uint32_t> first_arc_points(const TMesh& tmesh,
                                            std::span<const std::int64_t> lengths) {
  TESSIVAR_CHECK(lengths.size() >= tmesh.arcs.size(), "fewer whole lengths than arcs");
  std::vector<std::uint32_t> firsts(tmesh.arcs.size());
  std::size_t next = tmesh.nodes.size();
  for (std::size_t a = 0; a < tmesh.arcs.size(); ++a) {
    firsts[a] = point_index(next);
    // An arc of length L has L - 1 interior points, none for 0 or 1. With 4 nodes and lengths 3,
    // 0, 2 the firsts are 4, 6, 6 and the total is 7.
    if (lengths[a] >= 2) next += static_cast<std::size_t>(lengths[a] - 1);
  }
  point_index(next);
  return firsts;
}

std::uint32_t point_on_half_arc(const TMesh& tmesh, std::span<const std::int64_t> lengths,
                                std::span<const std::uint32_t> arc_points, std::uint32_t h,
                                std::int64_t t) {
  const std::uint32_t a = h / 2;
  TESSIVAR_CHECK(a < tmesh.arcs.size() && a < lengths.size() && a < arc_points.size(),
                 "a half-arc names no arc");
  const std::int64_t whole = lengths[a];
  // Even half-arcs run with the arc and odd ones against it. On an arc of length 3, t = 1 of the
  // odd half-arc is position 2, the second interior point.
  const std::int64_t along = h % 2 == 0 ? t : whole - t;
  // On a zero-length arc both directions end here. Naming one end is enough, because build_lattice
  // merges the two.
  if (along == 0) return tmesh.arcs[a].nodes[0];
  if (along == whole) return tmesh.arcs[a].nodes[1];
  TESSIVAR_CHECK(along > 0 && along < whole, "a position lies outside its arc");
  return arc_points[a] + static_cast<std::uint32_t>(along - 1);
}

Lattice build_lattice(const TMesh& tmesh, std::span<const std::int64_t> lengths) {
  const std::vector<std::uint32_t> arc_points = first_arc_points(tmesh, lengths);
  Lattice lattice;
  // These loops must add points in exactly the order that first_arc_points counted them, or the
  // computed indices would name other points.
  for (std::uint32_t n = 0; n < tmesh.nodes.size(); ++n)
    lattice.point_origins.push_back({0, {n, 0, 0}});
  for (std::uint32_t a = 0; a < tmesh.arcs.size(); ++a)
    for (std::int64_t t = 1; t < lengths[a]; ++t)
      lattice.point_origins.push_back({1, {a, static_cast<std::uint32_t>(t), 0}});
  for (std::uint32_t a = 0; a < tmesh.arcs.size(); ++a)
    if (lengths[a] == 0)
      lattice.merges.push_back(
          {tmesh.arcs[a].nodes[0], tmesh.arcs[a].nodes[1], a, tmesh.arcs[a].length});
  PatchLayer layer(tmesh, lengths, arc_points, lattice);
  TESSIVAR_CHECK(tmesh.patches.size() < kNoIndex, "a T-mesh has more patches than 32 bits hold");
  for (std::uint32_t p = 0; p < tmesh.patches.size(); ++p) layer.lay(p);

  const std::size_t points = lattice.point_origins.size();
  std::vector<std::uint32_t> parent(points);
  for (std::uint32_t p = 0; p < points; ++p) parent[p] = p;
  for (const LatticeMerge& m : lattice.merges) {
    TESSIVAR_CHECK(m.first < points && m.second < points, "a merge names no lattice point");
    const std::uint32_t a = find_root(parent, m.first);
    const std::uint32_t b = find_root(parent, m.second);
    // Linking the larger root to the smaller keeps the smallest point as root, which the numbering
    // below uses.
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
  std::vector<std::uint32_t> vertex_of_root(points, kNoIndex);
  lattice.point_vertices.resize(points);
  // Vertices are numbered by their smallest point: if points 1 and 3 of five are merged, the
  // points map to 0, 1, 2, 1, 3. A vertex containing a node therefore takes a node as its origin.
  for (std::uint32_t p = 0; p < points; ++p) {
    const std::uint32_t root = find_root(parent, p);
    if (vertex_of_root[root] == kNoIndex) {
      vertex_of_root[root] = static_cast<std::uint32_t>(lattice.origins.size());
      lattice.origins.push_back(lattice.point_origins[root]);
    }
    lattice.point_vertices[p] = vertex_of_root[root];
  }
  lattice.point_classes = lattice.point_vertices;
  for (auto& quad : lattice.quads)
    for (std::uint32_t& corner : quad) corner = lattice.point_vertices[corner];
  lattice.node_vertices.assign(
      lattice.point_vertices.begin(),
      lattice.point_vertices.begin() + static_cast<std::ptrdiff_t>(tmesh.nodes.size()));
  return lattice;
}

// Vertices minus distinct edges plus quads; a lone quad gives 4 - 4 + 1 = 1.
std::int64_t lattice_euler_characteristic(const Lattice& lattice) {
  std::vector<std::uint64_t> edges;
  edges.reserve(lattice.quads.size() * 4);
  for (const auto& quad : lattice.quads) {
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t a = quad[k];
      const std::uint32_t b = quad[(k + 1) % 4];
      // The smaller end goes in the high half, so 7 to 2 and 2 to 7 become the same key and count
      // once after sorting.
      edges.push_back(std::uint64_t{std::min(a, b)} << 32 | std::max(a, b));
    }
  }
  std::sort(edges.begin(), edges.end());
  const auto distinct = std::unique(edges.begin(), edges.end()) - edges.begin();
  return static_cast<std::int64_t>(lattice.origins.size()) +
         static_cast<std::int64_t>(lattice.quads.size()) - static_cast<std::int64_t>(distinct);
}

LatticeCheck check_lattice(const Lattice& lattice, const TMesh& tmesh, bool merge_singularities) {
  TESSIVAR_CHECK(lattice.node_vertices.size() == tmesh.nodes.size(),
                 "a lattice is checked against another T-mesh");
  return Checker(lattice, tmesh, merge_singularities).run();
}

}  // namespace tessivar
