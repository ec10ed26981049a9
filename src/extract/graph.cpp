#include "src/extract/graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "src/error.h"
#include "src/mesh/edge_set.h"
#include "src/parametrization/cut.h"

namespace tessivar {
namespace {

using Point2 = std::array<double, 2>;

// Map edges longer than this are split until each is about this long (at most four rounds).
constexpr double kRefinedLength = 0.4;
constexpr int kMostRounds = 4;

// The working mesh of the refinement: per-corner map points beside the triangles.
struct Refined {
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<Point2> uv;  // per corner
};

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

Vector3 midpoint_position(const Refined& mesh, std::uint32_t a, std::uint32_t b) {
  return (mesh.positions[a] + mesh.positions[b]) * 0.5;
}

Vector3 midpoint_normal(const Refined& mesh, std::uint32_t a, std::uint32_t b) {
  return normalized(mesh.normals[a] + mesh.normals[b]);
}

int refinement_rounds(double longest) {
  const double rounds = std::ceil(std::log2(longest / kRefinedLength));
  if (std::isnan(rounds)) return 0;
  return static_cast<int>(std::clamp(rounds, 0.0, double{kMostRounds}));
}

// Numbers the midpoints of one round of midpoint subdivision after the mesh's vertices, in
// order of first use (per triangle its edges ab, bc and ca), and hands each new one to
// add(a, b) with the ends as the first triangle names them. Returns per triangle the numbers
// of its edges' midpoints. most_edges bounds the distinct edges of the mesh.
template <class Add>
std::vector<std::array<std::uint32_t, 3>> number_midpoints(const Refined& mesh,
                                                           std::size_t most_edges, Add&& add) {
  TESSIVAR_CHECK(mesh.positions.size() + 3 * mesh.triangles.size() < kNoIndex,
                 "a refined map mesh numbers its vertices in 32 bits");
  // The table is the largest allocation of the last round, so it is sized by the edges, not
  // by three per triangle.
  KeyTable midpoints(std::min(most_edges, 3 * mesh.triangles.size()));
  auto next = static_cast<std::uint32_t>(mesh.positions.size());
  auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
    const std::uint64_t key = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
    const auto [value, inserted] = midpoints.try_emplace(key);
    if (inserted) {
      *value = next++;
      add(a, b);
    }
    return *value;
  };
  std::vector<std::array<std::uint32_t, 3>> mids(mesh.triangles.size());
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    const auto [a, b, c] = mesh.triangles[t];
    mids[t] = {midpoint(a, b), midpoint(b, c), midpoint(c, a)};
  }
  return mids;
}

// The midpoint vertices of one round, added to the mesh's positions and normals.
std::vector<std::array<std::uint32_t, 3>> add_midpoints(Refined& mesh, std::size_t most_edges) {
  // Room for every edge up front: growing by doubling would leave the arrays up to twice the
  // size they need.
  const std::size_t room = mesh.positions.size() + std::min(most_edges, 3 * mesh.triangles.size());
  mesh.positions.reserve(room);
  mesh.normals.reserve(room);
  return number_midpoints(mesh, most_edges, [&](std::uint32_t a, std::uint32_t b) {
    mesh.positions.push_back(midpoint_position(mesh, a, b));
    mesh.normals.push_back(midpoint_normal(mesh, a, b));
  });
}

// The four triangles that split triangle t, each with its corners' map points, in the order a
// subdivided mesh numbers them. Midpoint map points come from this triangle's corners: across
// a seam each side keeps its own.
template <class Visit>
void visit_children(const Refined& mesh, const std::array<std::uint32_t, 3>& mid, std::size_t t,
                    Visit&& visit) {
  const auto [a, b, c] = mesh.triangles[t];
  const auto [ab, bc, ca] = mid;
  const Point2 pa = mesh.uv[3 * t], pb = mesh.uv[3 * t + 1], pc = mesh.uv[3 * t + 2];
  auto half = [](const Point2& p, const Point2& q) {
    return Point2{(p[0] + q[0]) * 0.5, (p[1] + q[1]) * 0.5};
  };
  const Point2 pab = half(pa, pb), pbc = half(pb, pc), pca = half(pc, pa);
  visit(std::array<std::uint32_t, 3>{a, ab, ca}, std::array<Point2, 3>{pa, pab, pca});
  visit(std::array<std::uint32_t, 3>{ab, b, bc}, std::array<Point2, 3>{pab, pb, pbc});
  visit(std::array<std::uint32_t, 3>{ca, bc, c}, std::array<Point2, 3>{pca, pbc, pc});
  visit(std::array<std::uint32_t, 3>{ab, bc, ca}, std::array<Point2, 3>{pab, pbc, pca});
}

// One round of midpoint subdivision; returns how many distinct edges there were (one midpoint
// each).
std::size_t subdivide(Refined& mesh, std::size_t most_edges) {
  const std::size_t before = mesh.positions.size();
  const std::vector<std::array<std::uint32_t, 3>> mids = add_midpoints(mesh, most_edges);
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<Point2> uv;
  triangles.reserve(4 * mesh.triangles.size());
  uv.reserve(12 * mesh.triangles.size());
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    visit_children(mesh, mids[t], t, [&](const auto& triangle, const auto& points) {
      triangles.push_back(triangle);
      uv.insert(uv.end(), points.begin(), points.end());
    });
  }
  mesh.triangles = std::move(triangles);
  mesh.uv = std::move(uv);
  return mesh.positions.size() - before;
}

// The refined mesh's triangles with their corners' map points, in order, and its vertices'
// positions and normals. The last round is made as it is read: its triangles and map points,
// four times the round before's, would be the largest arrays of the extraction, and its
// midpoints keep only their edge's ends, their position and normal worked out when asked.
class RefinedTriangles {
 public:
  RefinedTriangles(Refined& mesh, int rounds) : mesh_(mesh) {
    // Each edge is halved and each triangle adds three inner edges: at most 2 E + 3 T edges.
    std::size_t most_edges = 3 * mesh.triangles.size();
    for (int round = 0; round + 1 < rounds; ++round) {
      const std::size_t before = mesh.triangles.size();
      most_edges = 2 * subdivide(mesh, most_edges) + 3 * before;
    }
    if (rounds > 0) {
      ends_.reserve(std::min(most_edges, 3 * mesh.triangles.size()));
      mids_ = number_midpoints(mesh, most_edges, [&](std::uint32_t a, std::uint32_t b) {
        ends_.push_back({a, b});
      });
    }
  }

  std::size_t vertex_count() const { return mesh_.positions.size() + ends_.size(); }

  Vector3 position(std::uint32_t v) const {
    if (v < mesh_.positions.size()) return mesh_.positions[v];
    const auto [a, b] = ends_[v - mesh_.positions.size()];
    return midpoint_position(mesh_, a, b);
  }

  Vector3 normal(std::uint32_t v) const {
    if (v < mesh_.normals.size()) return mesh_.normals[v];
    const auto [a, b] = ends_[v - mesh_.normals.size()];
    return midpoint_normal(mesh_, a, b);
  }

  template <class Visit>
  void visit(Visit&& visit) const {
    if (mids_.empty()) {
      for (std::size_t t = 0; t < mesh_.triangles.size(); ++t)
        visit(mesh_.triangles[t], std::array<Point2, 3>{mesh_.uv[3 * t], mesh_.uv[3 * t + 1],
                                                        mesh_.uv[3 * t + 2]});
      return;
    }
    for (std::size_t t = 0; t < mesh_.triangles.size(); ++t)
      visit_children(mesh_, mids_[t], t, visit);
  }

 private:
  const Refined& mesh_;
  std::vector<std::array<std::uint32_t, 3>> mids_;  // per triangle of the round before the last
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
  Refined refined{mesh.positions,
                  {normals.begin(), normals.end()},
                  mesh.triangles,
                  {corner_uv.begin(), corner_uv.end()}};
  for (const auto& triangle : refined.triangles)
    for (const std::uint32_t v : triangle)
      TESSIVAR_CHECK(v < refined.positions.size(), "a triangle names a missing vertex");
  const RefinedTriangles refined_triangles(refined,
                                            refinement_rounds(longest_map_edge(refined.uv)));

  const std::size_t vertices = refined_triangles.vertex_count();
  std::vector<std::uint32_t> parents(vertices);
  std::iota(parents.begin(), parents.end(), 0u);
  std::vector<std::array<std::uint32_t, 2>> candidates;
  // Whole points are rounded where needed rather than stored: at four rounds the refined
  // corners run to tens of millions.
  refined_triangles.visit([&](const std::array<std::uint32_t, 3>& triangle,
                              const std::array<Point2, 3>& uv) {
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
  parents = {};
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
  refined_triangles.visit([&](const std::array<std::uint32_t, 3>& tri,
                              const std::array<Point2, 3>& p) {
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
}

std::uint64_t ExtractedGraph::remove_sparse_vertices() {
  std::uint64_t total = 0;
  std::uint64_t with_samples = 0;
  for (const std::uint32_t count : sample_counts) {
    total += count;
    with_samples += count != 0;
  }
  const double threshold = static_cast<double>(total) /
                           static_cast<double>(std::max<std::uint64_t>(with_samples, 1)) * 0.1;
  std::uint64_t removed = 0;
  for (std::uint32_t v = 0; v < vertex_count(); ++v) {
    if (sample_counts[v] == 0 || !(static_cast<double>(sample_counts[v]) < threshold)) continue;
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
