// The extraction graph of a position field, and the removal of its thin triangles.
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "src/error.h"
#include "src/extract/graph.h"
#include "src/field/position.h"
#include "src/hierarchy/hierarchy.h"
#include "src/parametrization/cut.h"

namespace tessivar {
namespace {

// A level edge whose two ends matched to the same lattice point, kept with i < j. It is only a
// proposal: the merge loop may still refuse it once the classes have grown.
struct MergeCandidate {
  double squared_distance;
  std::uint32_t i;
  std::uint32_t j;
};

// The two 4-fold directions of an edge's ends turned to agree as well as they can: (x_i, x_j)
// among the quarter turns, x_j flipped when the two point apart.
std::pair<Vector3, Vector3> oriented_tangents(const Vector3& ni, const Vector3& qi,
                                              const Vector3& nj, const Vector3& qj) {
  // For a unit normal and a unit tangent direction this cross product is a quarter turn, so q and
  // t with their negatives make up the four directions of the field at that end.
  const Vector3 ti = cross(ni, qi);
  const Vector3 tj = cross(nj, qj);
  double k_qq = std::abs(dot(qi, qj));
  // A NaN here would make each comparison below false and so select the untouched pair; as minus
  // infinity it loses to any other usable product.
  if (std::isnan(k_qq)) k_qq = -std::numeric_limits<double>::infinity();
  const double k_qt = std::abs(dot(qi, tj));
  const double k_tq = std::abs(dot(ti, qj));
  const double k_tt = std::abs(dot(ti, tj));
  Vector3 xi = qi, xj = qj;
  // Strict comparisons let ties fall through towards the unturned pair. With both normals along z,
  // qi = x and qj = y: ti = y, tj = -x, k_qq = k_tt = 0 and k_qt = k_tq = 1, so the last branch
  // picks (x, -x) and the sign below flips it to (x, x).
  if (k_tt > std::max(k_tq, std::max(k_qt, k_qq))) {
    xi = ti;
    xj = tj;
  } else if (k_tq > std::max(k_qt, k_qq)) {
    xi = ti;
    xj = qj;
  } else if (k_qt > k_qq) {
    xi = qi;
    xj = tj;
  }
  const double product = dot(xi, xj);
  // A NaN product is passed on into xj instead of being given an arbitrary sign.
  const double sign = std::isnan(product) ? product : (std::signbit(product) ? -1.0 : 1.0);
  return {xi, xj * sign};
}

// Per class, a singly linked list of lattice-edge ends in flat arrays, so that merging two
// classes splices their lists without allocating.
class EdgeEndLists {
 public:
  // Edge e owns nodes 2e and 2e + 1, one in the list of each end, holding the opposite end. Every
  // edge is therefore found from either side, and no node is ever created or freed later.
  EdgeEndLists(std::size_t vertices, std::span<const std::array<std::uint32_t, 2>> edges)
      : head_(vertices, kNoIndex),
        tail_(vertices, kNoIndex),
        length_(vertices, 0),
        next_(2 * edges.size(), kNoIndex),
        value_(2 * edges.size()) {
    for (std::uint32_t e = 0; e < edges.size(); ++e) {
      append(edges[e][0], 2 * e, edges[e][1]);
      append(edges[e][1], 2 * e + 1, edges[e][0]);
    }
  }

  std::uint32_t length(std::uint32_t v) const { return length_[v]; }

  // The values tested are level vertices as first listed, not class roots, so a caller asking
  // about classes has to resolve them itself.
  template <class F>
  bool any_of(std::uint32_t v, F test) const {
    for (std::uint32_t node = head_[v]; node != kNoIndex; node = next_[node])
      if (test(value_[node])) return true;
    return false;
  }

  // The child's list is appended to the parent's and emptied.
  void splice(std::uint32_t parent, std::uint32_t child) {
    // Without this return an empty child would overwrite the parent's tail with kNoIndex below,
    // and the next splice would index next_ with it.
    if (head_[child] == kNoIndex) return;
    if (head_[parent] == kNoIndex) {
      head_[parent] = head_[child];
    } else {
      next_[tail_[parent]] = head_[child];
    }
    tail_[parent] = tail_[child];
    length_[parent] += length_[child];
    head_[child] = tail_[child] = kNoIndex;
    length_[child] = 0;
  }

 private:
  void append(std::uint32_t v, std::uint32_t node, std::uint32_t value) {
    value_[node] = value;
    if (head_[v] == kNoIndex) {
      head_[v] = node;
    } else {
      next_[tail_[v]] = node;
    }
    tail_[v] = node;
    ++length_[v];
  }

  std::vector<std::uint32_t> head_, tail_, length_, next_, value_;
};

bool holds(const std::vector<std::uint32_t>& list, std::uint32_t x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

struct ThinTriangle {
  double height;
  std::uint32_t w;
  std::uint32_t c;
  std::uint32_t i;
};

// The height of W over the side C–I when C–I is strictly the longest side, else NaN (which
// fails every threshold test).
double height_over_long_side(const Vector3& w, const Vector3& c, const Vector3& i) {
  const double a = distance(w, c), b = distance(w, i), side = distance(c, i);
  if (std::isnan(a) || std::isnan(b) || std::isnan(side) || !(side > std::max(a, b)))
    return std::numeric_limits<double>::quiet_NaN();
  // Heron's formula, clamped at 0 because rounding can make the product slightly negative for
  // nearly collinear points. Sides 5 and 5 over a long side of 8 give m = 9, area sqrt(4 · 1 · 9 ·
  // 4) = 12 and height 24 / 8 = 3.
  const double m = (a + b + side) * 0.5;
  const double area = std::sqrt(std::max(0.0, (m - a) * (m - side) * m * (m - b)));
  return 2.0 * area / side;
}

}  // namespace

ExtractedGraph ExtractedGraph::from_position_field(const HierarchyLevel& level, double scale) {
  const std::size_t n = level.vertex_count();
  TESSIVAR_CHECK(level.normals.size() == n && level.areas.size() == n &&
                     level.orientation.size() == n && level.position_field.size() == n &&
                     level.adjacency.vertex_count() == n,
                 "a position field has one normal, area, direction, origin and list per vertex");
  const double inverse = 1.0 / scale;
  const std::vector<Vector3>& p = level.positions;
  const std::vector<Vector3>& normals = level.normals;
  const std::vector<Vector3>& o = level.position_field;

  std::vector<MergeCandidate> merges;
  std::vector<std::array<std::uint32_t, 2>> lattice_edges;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (const std::uint32_t j : level.adjacency[i]) {
      TESSIVAR_CHECK(j < n, "a level neighbour names a missing vertex");
      // Takes each edge from its lower end only, and drops a vertex listed as its own neighbour.
      if (j <= i) continue;
      const auto [xi, xj] =
          oriented_tangents(normals[i], level.orientation[i], normals[j], level.orientation[j]);
      // The directions must be aligned first, or the integer coordinates of the two ends would
      // count along different axes and their differences would mean nothing.
      const LatticeMatch m = match_lattice_positions(p[i], normals[i], xi, o[i], p[j], normals[j],
                                                     xj, o[j], scale, inverse);
      const std::int64_t d0 = std::int64_t{m.a0} - m.b0;
      const std::int64_t d1 = std::int64_t{m.a1} - m.b1;
      // Points (2, 3) and (2, 3) propose a merge, (2, 3) and (2, 4) give a lattice edge, and (2,
      // 3) and (3, 4), a diagonal, give neither.
      if (d0 == 0 && d1 == 0) {
        merges.push_back({m.squared_distance, i, j});
      } else if ((d0 == 0 && (d1 == 1 || d1 == -1)) || (d1 == 0 && (d0 == 1 || d0 == -1))) {
        lattice_edges.push_back({i, j});
      }
    }
  }

  // A union-find forest over the level vertices; sizes and the edge-end lists are kept up to date
  // at the roots only.
  std::vector<std::uint32_t> parents(n);
  std::iota(parents.begin(), parents.end(), 0u);
  std::vector<std::uint32_t> sizes(n, 1);
  EdgeEndLists ends(n, lattice_edges);
  // No two candidates compare equal, so the parallel sort gives the one order.
  tbb::parallel_sort(merges.begin(), merges.end(),
                     [](const MergeCandidate& x, const MergeCandidate& y) {
                       // Comparing integer keys keeps this a strict ordering even when a distance
                       // is NaN, which comparing the doubles would not.
                       const std::int64_t kx = total_order_key(x.squared_distance);
                       const std::int64_t ky = total_order_key(y.squared_distance);
                       if (kx != ky) return kx < ky;
                       if (x.i != y.i) return x.i < y.i;
                       return x.j < y.j;
                     });
  for (const MergeCandidate& c : merges) {
    const std::uint32_t ri = find_root(parents, c.i);
    const std::uint32_t rj = find_root(parents, c.j);
    if (ri == rj) continue;
    // Each lattice edge is listed at both ends, so scanning either class finds it; the shorter
    // list costs less.
    const bool scan_i = ends.length(ri) < ends.length(rj);
    const std::uint32_t scanned = scan_i ? ri : rj;
    const std::uint32_t other = scan_i ? rj : ri;
    // This test keeps every lattice edge between two different classes. Classes only grow, so a
    // refused pair stays refused and one pass over the candidates is enough.
    if (ends.any_of(scanned, [&](std::uint32_t x) { return find_root(parents, x) == other; }))
      continue;  // a lattice edge joins the two classes
    const std::uint32_t child = sizes[ri] < sizes[rj] ? ri : rj;
    const std::uint32_t parent = child == ri ? rj : ri;
    parents[child] = parent;
    sizes[parent] += sizes[child];
    // The new root must carry all edge ends of its members, or later scans would miss edges of the
    // absorbed class.
    ends.splice(parent, child);
  }

  const TreeNumbers classes = number_trees(parents);
  const std::vector<std::uint32_t>& graph_vertex = classes.of;
  ExtractedGraph graph;
  graph.positions.resize(classes.count);
  graph.normals.resize(classes.count);
  graph.sample_counts.resize(classes.count, 0);
  graph.sample_areas.resize(classes.count, 0.0);
  std::vector<Vector3> plain_positions(classes.count);
  std::vector<Vector3> plain_normals(classes.count);
  std::vector<double> weight_sums(classes.count, 0.0);
  const double inverse_squared = inverse * inverse;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t g = graph_vertex[i];
    // A vertex a third of the spacing from its lattice point weighs exp(-1), about 0.37; one a
    // full spacing away weighs exp(-9), about 0.0001.
    const double w = std::exp(-9.0 * squared_norm(p[i] - o[i]) * inverse_squared);
    graph.positions[g] += p[i] * w;
    graph.normals[g] += normals[i] * w;
    ++graph.sample_counts[g];
    graph.sample_areas[g] += level.areas[i];
    weight_sums[g] += w;
    plain_positions[g] += p[i];
    plain_normals[g] += normals[i];
  }
  for (std::size_t g = 0; g < graph.positions.size(); ++g) {
    const double sum = weight_sums[g];
    // A NaN sum fails this test as well and takes the plain mean. The count there is at least 1,
    // since a class has at least one member.
    if (sum > 0.0) {
      graph.positions[g] = {graph.positions[g].x / sum, graph.positions[g].y / sum,
                            graph.positions[g].z / sum};
      graph.normals[g] = normalized(graph.normals[g]);
    } else {
      // Every level vertex lies many lattice steps from its origin: a plain mean rather than
      // 0 / 0.
      const double count = graph.sample_counts[g];
      graph.positions[g] = {plain_positions[g].x / count, plain_positions[g].y / count,
                            plain_positions[g].z / count};
      graph.normals[g] = normalized(plain_normals[g]);
    }
  }

  graph.join_edges(lattice_edges, graph_vertex);
  return graph;
}

// Each round lists the thin triangles of the graph as it stands, then applies them lowest first,
// rechecking each one. Changes can create new thin triangles that the list does not know, hence
// the further rounds. Lists are left unordered, so sort_neighbours has to run afterwards for faces
// to be read.
void ExtractedGraph::collapse_thin_triangles(double scale) {
  constexpr int kMostRounds = 64;
  const double tau = 0.3 * scale;
  std::vector<ThinTriangle> candidates;
  for (int round = 0; round < kMostRounds; ++round) {
    candidates.clear();
    for (std::uint32_t w = 0; w < vertex_count(); ++w) {
      for (const std::uint32_t c : neighbours[w]) {
        for (const std::uint32_t i : neighbours[c]) {
          if (i == w) continue;
          const double h = height_over_long_side(positions[w], positions[c], positions[i]);
          if (tau > h) candidates.push_back({h, w, c, i});
        }
      }
    }
    if (candidates.empty()) return;
    std::sort(candidates.begin(), candidates.end(),
              [](const ThinTriangle& x, const ThinTriangle& y) {
                const std::int64_t kx = total_order_key(x.height), ky = total_order_key(y.height);
                if (kx != ky) return kx < ky;
                if (x.w != y.w) return x.w < y.w;
                if (x.c != y.c) return x.c < y.c;
                return x.i < y.i;
              });
    bool applied = false;
    for (const ThinTriangle& t : candidates) {
      // Earlier steps of this round may have removed a vertex, replaced an edge or moved a
      // position, so both the edges and the height are tested again.
      if (!holds(neighbours[t.w], t.c) || !holds(neighbours[t.c], t.i)) continue;
      if (!(tau > height_over_long_side(positions[t.w], positions[t.c], positions[t.i]))) continue;
      applied = true;
      const double a = distance(positions[t.w], positions[t.c]);
      const double b = distance(positions[t.w], positions[t.i]);
      if (a < tau || b < tau) {
        const std::uint32_t into = a < tau ? t.c : t.i;
        // The merged vertex sits at the mean weighted by samples: with counts 3 for the end and 1
        // for W, it moves a quarter of the way towards W.
        const double td = sample_counts[into], tw = sample_counts[t.w];
        positions[into] = {(positions[into].x * td + positions[t.w].x * tw) / (td + tw),
                           (positions[into].y * td + positions[t.w].y * tw) / (td + tw),
                           (positions[into].z * td + positions[t.w].z * tw) / (td + tw)};
        const Vector3 normal = normalized(normals[t.w] * tw + normals[into] * td);
        // Opposed normals can cancel to zero; the end then keeps the normal it had.
        if (normal != Vector3{}) normals[into] = normal;
        sample_counts[into] += sample_counts[t.w];
        if (!sample_areas.empty()) sample_areas[into] += sample_areas[t.w];
        // The list is copied, and W's count and area are added above, because remove_vertex clears
        // all three.
        const std::vector<std::uint32_t> list = neighbours[t.w];
        remove_vertex(t.w);
        for (const std::uint32_t x : list) {
          // Skipping the end itself and the neighbours it already has keeps lists free of
          // self-entries and repeats; adding both directions keeps the relation symmetric.
          if (x == into || holds(neighbours[into], x)) continue;
          neighbours[into].push_back(x);
          neighbours[x].push_back(into);
        }
      } else {
        std::erase(neighbours[t.c], t.i);
        std::erase(neighbours[t.i], t.c);
        if (!holds(neighbours[t.w], t.i)) {
          neighbours[t.w].push_back(t.i);
          neighbours[t.i].push_back(t.w);
        }
      }
    }
    if (!applied) return;
  }
}

}  // namespace tessivar
