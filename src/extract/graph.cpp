#include "src/extract/graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "src/error.h"
#include "src/parametrization/cut.h"

namespace tessivar {
namespace {

using Point2 = std::array<double, 2>;

// Map edges longer than this are split until each is about this long (at most four rounds).
constexpr double kRefinedLength = 0.4;
constexpr int kMostRounds = 4;

using Triangle = std::array<std::uint32_t, 3>;
using MapPoints = std::array<Point2, 3>;

double longest_map_edge(std::span<const Point2> uv) {
  double longest = 0.0;
  for (std::size_t t = 0; 3 * t + 2 < uv.size(); ++t) {
    for (std::size_t k = 0; k < 3; ++k) {
      const Point2& a = uv[3 * t + k];
      const Point2& b = uv[3 * t + (k + 1) % 3];
      const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
      if (std::isfinite(length)) longest = std::max(longest, length);
    }
  }
  return longest;
}

int refinement_rounds(double longest) {
  const double rounds = std::ceil(std::log2(longest / kRefinedLength));
  if (std::isnan(rounds)) return 0;
  return static_cast<int>(std::clamp(rounds, 0.0, double{kMostRounds}));
}

// The input mesh refined by rounds of midpoint subdivision, its triangles with their corners'
// map points made as they are read. No round's triangles or map points are stored: the
// triangles of round r, in order, are those of the depth-first walk r levels down from the
// input's triangles, four children per triangle, with map points halved level by level as a
// subdivision that stored them would compute them. A round stores its midpoints' numbers per
// triangle, and the positions and normals of the midpoints it adds; the last round only their
// edge's ends, positions and normals being worked out when asked.
class RefinedMesh {
 public:
  RefinedMesh(const TriMesh& mesh, std::span<const Vector3> normals,
              std::span<const Point2> corner_uv, int rounds)
      : triangles_(mesh.triangles),
        uv_(corner_uv),
        positions_(mesh.positions),
        normals_(normals.begin(), normals.end()),
        mids_(static_cast<std::size_t>(rounds)) {
    for (int round = 0; round < rounds; ++round) {
      if (round + 1 < rounds) {
        mids_[round] = number_midpoints(
            round,
            [&](std::size_t count) {
              positions_.reserve(positions_.size() + count);
              normals_.reserve(normals_.size() + count);
            },
            [&](std::uint32_t a, std::uint32_t b) {
              const Vector3 position = midpoint_position(a, b);
              const Vector3 normal = midpoint_normal(a, b);
              positions_.push_back(position);
              normals_.push_back(normal);
            });
      } else {
        mids_[round] = number_midpoints(
            round, [&](std::size_t count) { ends_.reserve(count); },
            [&](std::uint32_t a, std::uint32_t b) {
              ends_.push_back({a, b});
            });
      }
    }
  }

  std::size_t vertex_count() const { return positions_.size() + ends_.size(); }

  Vector3 position(std::uint32_t v) const {
    if (v < positions_.size()) return positions_[v];
    const auto [a, b] = ends_[v - positions_.size()];
    return midpoint_position(a, b);
  }

  Vector3 normal(std::uint32_t v) const {
    if (v < normals_.size()) return normals_[v];
    const auto [a, b] = ends_[v - normals_.size()];
    return midpoint_normal(a, b);
  }

  // Every triangle of the last round with its corners' map points, in order.
  template <class Visit>
  void visit(Visit&& visit) const {
    visit_round(static_cast<int>(mids_.size()), visit);
  }

 private:
  Vector3 midpoint_position(std::uint32_t a, std::uint32_t b) const {
    return (positions_[a] + positions_[b]) * 0.5;
  }
  Vector3 midpoint_normal(std::uint32_t a, std::uint32_t b) const {
    return normalized(normals_[a] + normals_[b]);
  }

  template <class Visit>
  void visit_round(int round, Visit&& visit) const {
    for (std::size_t t = 0; t < triangles_.size(); ++t) {
      descend(0, t, triangles_[t], MapPoints{uv_[3 * t], uv_[3 * t + 1], uv_[3 * t + 2]}, round,
              visit);
    }
  }

  // Triangle t of round `level` with its map points; its children are triangles 4t to 4t + 3
  // of the next round.
  template <class Visit>
  void descend(int level, std::size_t t, const Triangle& triangle, const MapPoints& p, int round,
               Visit& visit) const {
    if (level == round) {
      visit(triangle, p);
      return;
    }
    const auto [a, b, c] = triangle;
    const auto [ab, bc, ca] = mids_[static_cast<std::size_t>(level)][t];
    auto half = [](const Point2& x, const Point2& y) {
      return Point2{(x[0] + y[0]) * 0.5, (x[1] + y[1]) * 0.5};
    };
    const Point2 pab = half(p[0], p[1]), pbc = half(p[1], p[2]), pca = half(p[2], p[0]);
    descend(level + 1, 4 * t, {a, ab, ca}, {p[0], pab, pca}, round, visit);
    descend(level + 1, 4 * t + 1, {ab, b, bc}, {pab, p[1], pbc}, round, visit);
    descend(level + 1, 4 * t + 2, {ca, bc, c}, {pca, pbc, p[2]}, round, visit);
    descend(level + 1, 4 * t + 3, {ab, bc, ca}, {pab, pbc, pca}, round, visit);
  }

  // Numbers the midpoints of the given round after the vertices so far, in order of first use
  // (per triangle its edges ab, bc and ca): reserve(count) learns how many there are, then
  // add(a, b) gets each new one with its ends as the first triangle names them. Returns per
  // triangle of the round its edges' midpoints. An edge is its pair of vertices: the sides
  // are listed under their lower vertex, and the first side listed for a pair stands for it.
  template <class Reserve, class Add>
  std::vector<Triangle> number_midpoints(int round, Reserve&& reserve, Add&& add) const {
    const std::size_t count = triangles_.size() << (2 * round);
    const std::size_t vertices = positions_.size();
    TESSIVAR_CHECK(vertices + 3 * count < kNoIndex,
                   "a refined map mesh numbers its vertices in 32 bits");
    // ends[u] is first where the sides of vertex u end; once they are filled in, where they
    // begin, the sides of u running from ends[u - 1] (0 for u = 0) to ends[u].
    std::vector<std::uint32_t> ends(vertices, 0);
    visit_round(round, [&](const Triangle& tri, const MapPoints&) {
      for (std::size_t k = 0; k < 3; ++k) ++ends[std::min(tri[k], tri[(k + 1) % 3])];
    });
    std::uint32_t total = 0;
    for (std::uint32_t& end : ends) total = end += total;
    std::vector<std::uint32_t> others(total);
    visit_round(round, [&](const Triangle& tri, const MapPoints&) {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
        others[--ends[std::min(a, b)]] = std::max(a, b);
      }
    });
    const auto side_of = [&](std::uint32_t u, std::uint32_t v) {
      const std::uint32_t last = u + 1 < vertices ? ends[u + 1] : total;
      std::uint32_t s = ends[u];
      while (s < last && others[s] != v) ++s;
      TESSIVAR_CHECK(s < last, "a side is listed under its lower vertex");
      return s;
    };
    std::size_t edges = 0;
    for (std::uint32_t u = 0; u < vertices; ++u) {
      const std::uint32_t last = u + 1 < vertices ? ends[u + 1] : total;
      for (std::uint32_t s = ends[u]; s < last; ++s) edges += side_of(u, others[s]) == s;
    }
    reserve(edges);
    std::vector<std::uint32_t> numbers(total, kNoIndex);
    std::vector<Triangle> mids;
    mids.reserve(count);
    auto next = static_cast<std::uint32_t>(vertices);
    visit_round(round, [&](const Triangle& tri, const MapPoints&) {
      Triangle mid;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
        std::uint32_t& number = numbers[side_of(std::min(a, b), std::max(a, b))];
        if (number == kNoIndex) {
          number = next++;
          add(a, b);
        }
        mid[k] = number;
      }
      mids.push_back(mid);
    });
    return mids;
  }

  const std::vector<Triangle>& triangles_;
  std::span<const Point2> uv_;  // per corner of the input's triangles
  std::vector<Vector3> positions_;
  std::vector<Vector3> normals_;
  std::vector<std::vector<Triangle>> mids_;         // per round, per triangle of the round
  std::vector<std::array<std::uint32_t, 2>> ends_;  // per midpoint of the last round
};

using WholePoint = std::array<std::int64_t, 2>;

WholePoint whole_point(const Point2& p) { return {round_half_away(p[0]), round_half_away(p[1])}; }

// a and b one apart, without overflow at the saturated ends.
bool one_apart(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
  return (a != kTop && a + 1 == b) || (b != kTop && b + 1 == a);
}

}  // namespace

ExtractedGraph ExtractedGraph::from_map(const TriMesh& mesh, std::span<const Vector3> normals,
                                        std::span<const std::array<double, 2>> corner_uv) {
  TESSIVAR_CHECK(normals.size() == mesh.vertex_count(), "a map graph has one normal per vertex");
  TESSIVAR_CHECK(corner_uv.size() == 3 * mesh.triangle_count(),
                 "a map graph has one uv pair per corner");
  for (const auto& triangle : mesh.triangles)
    for (const std::uint32_t v : triangle)
      TESSIVAR_CHECK(v < mesh.positions.size(), "a triangle names a missing vertex");
  // Held until the graph's vertices are placed; the joining of their edges needs its memory.
  std::optional<RefinedMesh> refined(std::in_place, mesh, normals, corner_uv,
                                     refinement_rounds(longest_map_edge(corner_uv)));
  const RefinedMesh& refined_triangles = *refined;

  const std::size_t vertices = refined_triangles.vertex_count();
  std::vector<std::uint32_t> parents(vertices);
  std::iota(parents.begin(), parents.end(), 0u);
  std::vector<std::array<std::uint32_t, 2>> candidates;
  // Whole points are rounded where needed rather than stored: at four rounds the refined
  // corners run to tens of millions.
  refined_triangles.visit(
      [&](const std::array<std::uint32_t, 3>& triangle, const std::array<Point2, 3>& uv) {
        for (std::size_t k = 0; k < 3; ++k) {
          const WholePoint a = whole_point(uv[k]);
          const WholePoint b = whole_point(uv[(k + 1) % 3]);
          const std::uint32_t va = triangle[k];
          const std::uint32_t vb = triangle[(k + 1) % 3];
          if (a == b) {
            unite_roots(parents, va, vb);
          } else if ((a[0] == b[0] && one_apart(a[1], b[1])) ||
                     (a[1] == b[1] && one_apart(a[0], b[0]))) {
            candidates.push_back({va, vb});
          }
        }
      });

  const TreeNumbers classes = number_trees(parents);
  parents = std::vector<std::uint32_t>();  // its memory goes; assigning {} would keep it
  const std::vector<std::uint32_t>& graph_vertex = classes.of;
  const std::size_t count = classes.count;
  ExtractedGraph graph;
  graph.positions.resize(count);
  graph.normals.resize(count);
  graph.sample_counts.resize(count, 0);
  for (std::uint32_t i = 0; i < vertices; ++i) {
    const std::uint32_t g = graph_vertex[i];
    graph.normals[g] += refined_triangles.normal(i);
    ++graph.sample_counts[g];
  }

  std::vector<std::uint8_t> placed(count, 0);
  std::vector<Vector3> weighted(count);
  std::vector<double> weight_sums(count, 0.0);
  refined_triangles.visit(
      [&](const std::array<std::uint32_t, 3>& tri, const std::array<Point2, 3>& p) {
        const double du1 = p[1][0] - p[0][0], dv1 = p[1][1] - p[0][1];
        const double du2 = p[2][0] - p[0][0], dv2 = p[2][1] - p[0][1];
        const double det = du1 * dv2 - dv1 * du2;
        for (std::size_t k = 0; k < 3; ++k) {
          const std::uint32_t v = tri[k];
          const std::uint32_t g = graph_vertex[v];
          const WholePoint whole = whole_point(p[k]);
          const double U = static_cast<double>(whole[0]);
          const double V = static_cast<double>(whole[1]);
          const double eu = p[k][0] - U, ev = p[k][1] - V;
          const double w = std::exp(-9.0 * (eu * eu + ev * ev));
          weighted[g] += refined_triangles.position(v) * w;
          weight_sums[g] += w;
          if (placed[g] || !(std::abs(det) >= 1e-300)) continue;
          const double qu = U - p[0][0], qv = V - p[0][1];
          const double l1 = (qu * dv2 - qv * du2) / det;
          const double l2 = (du1 * qv - dv1 * qu) / det;
          const double l0 = 1.0 - l1 - l2;
          if (!(l0 >= -1e-9 && l1 >= -1e-9 && l2 >= -1e-9)) continue;
          graph.positions[g] = refined_triangles.position(tri[0]) * l0 +
                               refined_triangles.position(tri[1]) * l1 +
                               refined_triangles.position(tri[2]) * l2;
          placed[g] = 1;
        }
      });
  for (std::size_t g = 0; g < count; ++g) {
    if (!placed[g] && weight_sums[g] > 0.0)
      graph.positions[g] = weighted[g] * (1.0 / weight_sums[g]);
    graph.normals[g] = normalized(graph.normals[g]);
  }

  refined.reset();
  graph.join_edges(candidates, graph_vertex);
  return graph;
}

void ExtractedGraph::join_edges(std::span<const std::array<std::uint32_t, 2>> edges,
                                std::span<const std::uint32_t> graph_vertex) {
  neighbours.assign(positions.size(), {});
  for (const auto& [a, b] : edges) {
    const std::uint32_t ga = graph_vertex[a], gb = graph_vertex[b];
    if (ga == gb) continue;
    neighbours[ga].push_back(gb);
    neighbours[gb].push_back(ga);
  }
  for (std::vector<std::uint32_t>& list : neighbours) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
}

void ExtractedGraph::remove_vertex(std::uint32_t v) {
  TESSIVAR_CHECK(v < vertex_count(), "a graph vertex number is out of range");
  const std::vector<std::uint32_t> list = std::move(neighbours[v]);
  neighbours[v].clear();
  for (const std::uint32_t u : list) std::erase(neighbours[u], v);
  sample_counts[v] = 0;
  if (!sample_areas.empty()) sample_areas[v] = 0.0;
}

std::uint64_t ExtractedGraph::remove_sparse_vertices() {
  const bool by_area = !sample_areas.empty();
  TESSIVAR_CHECK(!by_area || sample_areas.size() == vertex_count(),
                 "a graph has one sample area per vertex or none");
  const auto share = [&](std::uint32_t v) {
    return by_area ? sample_areas[v] : static_cast<double>(sample_counts[v]);
  };
  std::uint64_t total_count = 0;
  double total_area = 0.0;
  std::uint64_t with_samples = 0;
  for (std::uint32_t v = 0; v < vertex_count(); ++v) {
    if (sample_counts[v] == 0) continue;
    total_count += sample_counts[v];
    if (by_area) total_area += sample_areas[v];
    ++with_samples;
  }
  const double total = by_area ? total_area : static_cast<double>(total_count);
  const double threshold =
      total / static_cast<double>(std::max<std::uint64_t>(with_samples, 1)) * 0.1;
  std::uint64_t removed = 0;
  for (std::uint32_t v = 0; v < vertex_count(); ++v) {
    if (sample_counts[v] == 0 || !(share(v) < threshold)) continue;
    remove_vertex(v);
    ++removed;
  }
  return removed;
}

void ExtractedGraph::prune_dangling() {
  std::vector<std::uint32_t> stack;
  for (std::uint32_t v = 0; v < vertex_count(); ++v)
    if (neighbours[v].size() == 1) stack.push_back(v);
  while (!stack.empty()) {
    const std::uint32_t v = stack.back();
    stack.pop_back();
    if (neighbours[v].size() != 1) continue;
    const std::uint32_t u = neighbours[v][0];
    neighbours[v].clear();
    std::vector<std::uint32_t>& other = neighbours[u];
    const auto at = std::find(other.begin(), other.end(), v);
    TESSIVAR_CHECK(at != other.end(), "the neighbour relation of a graph is symmetric");
    other.erase(at);
    if (other.size() == 1) stack.push_back(u);
  }
}

void ExtractedGraph::sort_neighbours() {
  std::vector<std::pair<std::int64_t, std::uint32_t>> keyed;
  for (std::uint32_t v = 0; v < vertex_count(); ++v) {
    std::vector<std::uint32_t>& list = neighbours[v];
    if (list.size() < 2) continue;
    // A frame of the normal without a branch on its direction (Duff et al.'s construction).
    const Vector3& n = normals[v];
    const double s = std::isnan(n.z) ? std::numeric_limits<double>::quiet_NaN()
                                     : (std::signbit(n.z) ? -1.0 : 1.0);
    const double a = -1.0 / (s + n.z);
    const double b = n.x * n.y * a;
    const Vector3 t{b, s + n.y * n.y * a, -n.y};
    const Vector3 w = cross(n, t);
    keyed.clear();
    for (const std::uint32_t j : list) {
      const Vector3 d = positions[j] - positions[v];
      keyed.emplace_back(total_order_key(std::atan2(dot(d, w), dot(d, t))), j);
    }
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].second;
  }
}

}  // namespace tessivar
