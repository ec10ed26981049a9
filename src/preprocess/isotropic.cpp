#include "src/preprocess/isotropic.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <queue>

#include "src/error.h"
#include "src/geometry.h"
#include "src/mesh/subdivide.h"
#include "src/spatial/spatial_order.h"

namespace tessivar {
namespace {

constexpr double kLongFactor = 4.0 / 3.0;           // an edge above this times its target is split
constexpr double kShortFactor = 0.8;                // one below this times its target is collapsed
constexpr double kThinLimit = 0.08726646259971647;  // 5 degrees, in radians
constexpr double kCapAngle = 150.0;                 // degrees at the corner of a cap
constexpr int kThinPasses = 8;
constexpr int kSplitPasses = 16;
// A first split in passes that makes more than this many times the triangles the area needs is
// cutting long triangles into rows: the shared test meshes stay below 9 at 20000 to 120000
// work triangles.
constexpr double kMostSplitPerNeeded = 16.0;
// A collapse that bends a triangle off its plane by d is refused where the input's other side
// lies within this many times d beyond it.
constexpr double kBendReach = 8.0;

// The target of an edge: the smaller end target, a NaN end ignored.
double edge_target(std::span<const double> targets, std::uint32_t a, std::uint32_t b) {
  return std::fmin(targets[a], targets[b]);
}

Vector3 divided(const Vector3& v, double s) { return {v.x / s, v.y / s, v.z / s}; }

// Distance from the target valence: 6 inside, 4 on a border.
int valence_deviation(std::size_t neighbour_count, bool interior, int change) {
  return std::abs(static_cast<int>(neighbour_count) + change - (interior ? 6 : 4));
}

// What a collapse or flip pass decides for one edge, worked out on the pool from the mesh as
// the pass found it, with the vertices whose triangle lists that reading went through: the
// edge's ends and the corners opposite it. An edit of the pass marks every vertex whose list,
// or a triangle of whose list, it changes; while none of an edge's vertices is marked, the
// decision is the one the pass would make on reaching the edge, so the pass keeps its order.
struct EdgePlan {
  std::uint32_t c = kNoIndex;  // corners opposite the edge in the first two triangles on it
  std::uint32_t d = kNoIndex;
  std::uint8_t action = 0;  // the pass's own: 0 for nothing
  std::uint8_t fixed = 0;   // 1 when the decision read nothing an edit can change
};

// The corners opposite v–w of the first two triangles of v's list that hold w.
void note_opposite(const DynamicMesh& mesh, std::uint32_t v, std::uint32_t w, EdgePlan& plan) {
  int found = 0;
  for (const std::uint32_t t : mesh.vertex_triangles[v]) {
    const Triangle& tri = mesh.triangles[t];
    if (tri[0] != w && tri[1] != w && tri[2] != w) continue;
    std::uint32_t x = kNoIndex;
    for (const std::uint32_t y : tri)
      if (y != v && y != w) x = y;
    (found == 0 ? plan.c : plan.d) = x;
    if (++found == 2) return;
  }
}

// Decides every edge's plan on the pool, then walks the edges in order, deciding again where
// an earlier edit marked one of the plan's vertices, and carries out what is decided. decide
// (v, w) gives a plan; act(v, w, plan) makes the edit and marks what it touched. Without
// `ahead`, every edge is decided when it is reached.
template <class Decide, class Act>
void run_planned_pass(std::span<const VertexPair> edges, bool ahead, std::vector<EdgePlan>& plans,
                      const std::vector<std::uint8_t>& marked, const Decide& decide,
                      const Act& act) {
  if (ahead) {
    plans.resize(edges.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, edges.size(), 256),
                      [&](const auto& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i)
                          plans[i] = decide(edges[i][0], edges[i][1]);
                      });
  }
  const auto is_marked = [&marked](std::uint32_t x) { return x != kNoIndex && marked[x] != 0; };
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto [v, w] = edges[i];
    EdgePlan plan;
    if (ahead) plan = plans[i];
    if (!ahead ||
        (!plan.fixed && (is_marked(v) || is_marked(w) || is_marked(plan.c) || is_marked(plan.d))))
      plan = decide(v, w);
    if (plan.action != 0) act(v, w, plan);
  }
}

// A split joins the corners opposite its edge to the new vertex. Where the triangles have next
// to no area (a line of them along a CAD blade's sharp edge) the corner beyond lies on the
// edge's line, every new edge to it is as long as the last, and the splits go on joining it to
// new vertices at the same places until the budget is spent, in a fan of tens of thousands that
// every later edit round it walks. No split makes a corner's fan wider than this.
constexpr std::size_t kWidestFan = 256;

// Whether a corner facing a–b has `fan` triangles or more.
bool faces_fan_of(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b, std::size_t fan) {
  for (const std::uint32_t t : mesh.vertex_triangles[a]) {
    const Triangle& tri = mesh.triangles[t];
    if (tri[0] != b && tri[1] != b && tri[2] != b) continue;
    for (const std::uint32_t c : tri)
      if (c != a && c != b && mesh.vertex_triangles[c].size() >= fan) return true;
  }
  return false;
}

bool fans_out_too_far(const DynamicMesh& mesh, std::uint32_t a, std::uint32_t b) {
  return faces_fan_of(mesh, a, b, kWidestFan);
}

// Splits the edge longest against its limit first, one at a time, each at its midpoint, and
// flips the edges facing the new vertex where flat_flip_is_better allows. In a facet far
// narrower than long, splits in passes leave a row of vertices inside the facet at every level
// and the count grows far beyond what the area needs; here the diagonals turn across the facet
// as its sides are split, and the count follows the area. Stops at the budget.
void split_longest_first(DynamicMesh& mesh, std::vector<double>& targets,
                         std::uint64_t triangle_budget) {
  struct LongEdge {
    double excess;  // length over the split limit, above 1
    std::uint32_t a, b;
    bool operator<(const LongEdge& o) const {
      if (excess != o.excess) return excess < o.excess;
      return a != o.a ? a < o.a : b < o.b;
    }
  };
  std::priority_queue<LongEdge> queue;
  const auto excess_of = [&](std::uint32_t a, std::uint32_t b) {
    return distance(mesh.positions[a], mesh.positions[b]) /
           (kLongFactor * edge_target(targets, a, b));
  };
  const auto queue_if_long = [&](std::uint32_t a, std::uint32_t b) {
    const double excess = excess_of(a, b);
    if (excess > 1.0) queue.push({excess, std::min(a, b), std::max(a, b)});
  };
  // A side of a triangle on a–b that is further over its limit was passed over: splitting a–b
  // instead joins its new vertex to that side's far corner, a sliver thinner than the triangle,
  // and splits repeated so close in on the side until the new vertices lie on its line to
  // within rounding, their normals noise.
  const auto beside_passed_over = [&](std::uint32_t a, std::uint32_t b, double excess) {
    for (const std::uint32_t t : mesh.vertex_triangles[a]) {
      const Triangle& tri = mesh.triangles[t];
      if (tri[0] != b && tri[1] != b && tri[2] != b) continue;
      const std::uint32_t c = tri[0] ^ tri[1] ^ tri[2] ^ a ^ b;
      if (excess_of(a, c) > excess || excess_of(b, c) > excess) return true;
    }
    return false;
  };
  // The corner facing a split edge gains an edge at each split the flips do not turn away from
  // it; where they are refused (a curved stretch) that can go on until the budget, so an edge
  // facing a corner of twice the regular count of triangles is left to the later passes, unless
  // it is far longer than its limit: the passes would cut it into rows, as they would the long
  // sides round the apex of a cap fanned from its rim.
  constexpr std::size_t kMostFacing = 12;
  constexpr double kRowsExcess = 64.0;
  for (const auto& [a, b] : mesh.edges()) queue_if_long(a, b);
  std::vector<VertexPair> facing;
  std::vector<std::uint32_t> around;
  while (!queue.empty() && mesh.live_triangles < triangle_budget) {
    const auto [excess, a, b] = queue.top();
    queue.pop();
    // No vertex moves here, so an edge still there is as long as when it was queued.
    if (!mesh.has_edge(a, b) || (excess < kRowsExcess && faces_fan_of(mesh, a, b, kMostFacing)) ||
        fans_out_too_far(mesh, a, b) || beside_passed_over(a, b, excess))
      continue;
    const double target = edge_target(targets, a, b);
    const std::uint32_t r = mesh.split(a, b, (mesh.positions[a] + mesh.positions[b]) * 0.5);
    if (targets.size() <= r) targets.resize(r + 1, target);
    facing.clear();
    for (const std::uint32_t t : mesh.vertex_triangles[r]) {
      const Triangle& tri = mesh.triangles[t];
      for (int k = 0; k < 3; ++k)
        if (tri[k] == r) facing.push_back({tri[(k + 1) % 3], tri[(k + 2) % 3]});
    }
    while (!facing.empty()) {
      const auto [u, v] = facing.back();
      facing.pop_back();
      const std::optional<FlipCandidate> flip = mesh.flip_candidate(u, v);
      if (!flip || (flip->c != r && flip->d != r)) continue;
      // The test takes the edge in the order of the candidate's first triangle.
      const Triangle& first = mesh.triangles[flip->t0];
      const bool forward = first[0] == u   ? first[1] == v
                           : first[0] == v ? first[2] == u
                                           : first[1] == u;
      const std::uint32_t from = forward ? u : v;
      const std::uint32_t to = forward ? v : u;
      const double limit = kLongFactor * edge_target(targets, flip->c, flip->d);
      const std::vector<Vector3>& p = mesh.positions;
      if (!flat_flip_is_better(p[from], p[to], p[flip->c], p[flip->d], limit * limit)) continue;
      const std::uint32_t w = flip->c == r ? flip->d : flip->c;
      mesh.flip(u, v);
      facing.push_back({u, w});
      facing.push_back({w, v});
    }
    mesh.neighbours(r, around);
    for (const std::uint32_t n : around) queue_if_long(r, n);
  }
}

// One iteration's working state: the targets, reused buffers and the relaxation results.
class Remesher {
 public:
  Remesher(DynamicMesh& mesh, const ProjectionTarget& target, const SizeFactor& size_factor,
           double length)
      : mesh_(mesh), target_(target), size_factor_(size_factor), length_(length) {
    around_.reserve(32);
  }

  void iterate(std::uint64_t triangle_budget) {
    compute_targets();
    split_with_slivers_first(triangle_budget);
    collapse_short_edges();
    flip_toward_regular_valence();
    relax();
    clean_up_thin_triangles();
    plan_ahead_ = true;
  }

 private:
  void compute_targets() {
    const auto n = static_cast<std::uint32_t>(mesh_.vertex_count());
    targets_.assign(n, length_);
    // The parallel loops of the iteration that look points up in an index visit the vertices
    // in a spatial order: consecutive lookups near each other walk the same parts of it.
    order_ = spatial_order(mesh_.positions);
    if (!size_factor_) return;
    // Removed vertices (most of them after a decimation) are never asked for their target.
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n), [&](const auto& range) {
      for (std::uint32_t k = range.begin(); k != range.end(); ++k) {
        const std::uint32_t i = order_[k];
        if (!mesh_.vertex_triangles[i].empty())
          targets_[i] = length_ * size_factor_(mesh_.positions[i]);
      }
    });
  }

  // Splitting the long sides of a sliver, a triangle much narrower than the target length,
  // makes many slivers that each stay joined to far vertices: the collapse pass, which makes no
  // edge longer than the split limit, can then take none of them away, and the mesh stays at
  // the budget in every iteration. In the first iteration a split that reaches the budget on a
  // mesh with slivers is therefore undone and made again after the short sides of the slivers
  // are collapsed, so that the split makes about as many triangles as the surface needs.
  // Triangles far longer than the target do the same where they are not narrow: each level of
  // splits in passes leaves a row of vertices inside them. A first split that makes far more
  // triangles than the area needs is undone as well and made again longest edge first, which
  // turns the diagonals across such facets, also where the short sides must stay (a rod
  // narrower than the target). Longest first is kept to that case: where the flat flips are
  // refused (a curved surface of coarse triangles) it leaves fans round the far corners. A mesh
  // whose split ends below both is split as it is.
  void split_with_slivers_first(std::uint64_t triangle_budget) {
    std::optional<DynamicMesh> unsplit;
    std::uint64_t most = triangle_budget;
    bool slivers = false;
    if (!plan_ahead_) {
      unsplit.emplace(mesh_);
      most = std::min(most, most_split_in_passes());
      slivers = has_sliver();
    }
    split_long_edges(mesh_, targets_, most);
    if (!unsplit || mesh_.live_triangles < most) return;
    const bool rows = most < triangle_budget;
    if (!rows && !slivers) return;
    mesh_ = std::move(*unsplit);
    hold_thickness_ = true;
    collapse_sliver_sides();
    compute_targets();
    if (rows) {
      split_longest_first(mesh_, targets_, triangle_budget);
    } else {
      split_long_edges(mesh_, targets_, triangle_budget);
    }
  }

  // Whether a triangle's shortest side is below the collapse limit while its longest is above
  // the split limit.
  bool is_sliver(const Triangle& tri) const {
    const auto side = [&](int k) {
      const std::uint32_t a = tri[k];
      const std::uint32_t b = tri[(k + 1) % 3];
      return distance(mesh_.positions[a], mesh_.positions[b]) / edge_target(targets_, a, b);
    };
    const double s0 = side(0);
    const double s1 = side(1);
    const double s2 = side(2);
    return std::fmin(s0, std::fmin(s1, s2)) < kShortFactor &&
           std::fmax(s0, std::fmax(s1, s2)) > kLongFactor;
  }

  bool has_sliver() const {
    for (std::uint32_t t = 0; t < mesh_.triangles.size(); ++t)
      if (!mesh_.is_removed(t) && is_sliver(mesh_.triangles[t])) return true;
    return false;
  }

  // kMostSplitPerNeeded times the triangles the area needs at the targets (equilateral, with
  // the smallest target of each triangle's corners), or times the live triangles if more.
  std::uint64_t most_split_in_passes() const {
    double needed = 0.0;
    for (const Triangle& tri : mesh_.triangles) {
      if (tri[0] == kNoIndex) continue;
      const double l = std::fmin(targets_[tri[0]], std::fmin(targets_[tri[1]], targets_[tri[2]]));
      const double share =
          norm(mesh_.area_vector(tri[0], tri[1], tri[2])) / (kEquilateralArea * l * l);
      if (share >= 0.0) needed += share;  // NaN targets ask for nothing
    }
    const auto live = static_cast<double>(mesh_.live_triangles);
    return saturating_count(kMostSplitPerNeeded * std::fmax(needed, live));
  }

  // Collapses, pass after pass, the short sides of slivers, each into whichever end the mesh
  // allows. Edges longer than the split limit are not held to it: the split that follows
  // shortens them.
  void collapse_sliver_sides() {
    constexpr int kSliverPasses = 32;
    for (int pass = 0; pass < kSliverPasses; ++pass) {
      std::size_t collapsed = 0;
      carried_.assign(mesh_.vertex_count(), 0.0);
      for (const auto& [v, w] : mesh_.edges()) {
        if (mesh_.vertex_triangles[v].empty() || mesh_.vertex_triangles[w].empty()) continue;
        if (!(distance(mesh_.positions[v], mesh_.positions[w]) <
              kShortFactor * edge_target(targets_, v, w)))
          continue;
        if (!borders_sliver(v, w)) continue;
        if (sliver_collapse_allowed(v, w)) {
          carry_bend(v, w);
          mesh_.collapse(v, w, mesh_.positions[w]);
        } else if (sliver_collapse_allowed(w, v)) {
          carry_bend(w, v);
          mesh_.collapse(w, v, mesh_.positions[v]);
        } else {
          continue;
        }
        ++collapsed;
      }
      if (collapsed == 0) return;
    }
  }

  // Whether u may be removed into `kept`: the mesh allows it, the part keeps its thickness, and
  // no edge at u within the split limit leaves it. Edges already longer may change: they are a
  // sliver's long sides.
  bool sliver_collapse_allowed(std::uint32_t u, std::uint32_t kept) {
    const Vector3& p = mesh_.positions[kept];
    mesh_.neighbours(u, around_);
    for (const std::uint32_t n : around_) {
      if (n == kept) continue;
      const double now = distance(mesh_.positions[n], mesh_.positions[u]);
      const double then = distance(mesh_.positions[n], p);
      if (now <= kLongFactor * edge_target(targets_, n, u) &&
          !(then <= kLongFactor * edge_target(targets_, n, kept)))
        return false;
    }
    return mesh_.can_collapse(u, kept, p, false) && collapse_keeps_thickness(u, kept);
  }

  // How far removing u into kept moves the corner of a triangle of u's that stays off the
  // triangle's plane, along its unit normal (written to normal; zero for a triangle of no
  // area).
  double bend(const Triangle& tri, std::uint32_t u, std::uint32_t kept, Vector3& normal) const {
    const Vector3& a = mesh_.positions[tri[0]];
    normal = normalized(cross(mesh_.positions[tri[1]] - a, mesh_.positions[tri[2]] - a));
    return dot(mesh_.positions[kept] - mesh_.positions[u], normal);
  }

  // Whether removing u into kept bends none of u's other triangles toward an input surface
  // that faces the other way (the part's other side, or across a narrow gap) within
  // kBendReach times the bend, and what earlier collapses of the pass carried into u, beyond
  // it. Each collapse bends its triangles little, but a run of them round a can's rim or a
  // rod would lay the walls across the inside and flatten the part; the carried bend lets
  // such a run go only as far as the part is thick. Where the part is thick or the triangles
  // stay in their planes, no collapse is refused.
  bool collapse_keeps_thickness(std::uint32_t u, std::uint32_t kept) const {
    if (!hold_thickness_) return true;
    for (const std::uint32_t t : mesh_.vertex_triangles[u]) {
      const Triangle& tri = mesh_.triangles[t];
      if (tri[0] == kept || tri[1] == kept || tri[2] == kept) continue;
      Vector3 normal;
      const double d = bend(tri, u, kept, normal);
      if (d == 0.0) continue;
      const auto facing_away = [&](std::uint32_t s) {
        return dot(target_.normals[s], normal) < 0.0;
      };
      const Vector3 centre =
          (mesh_.positions[tri[0]] + mesh_.positions[tri[1]] + mesh_.positions[tri[2]]) *
          (1.0 / 3.0);
      const double reach = kBendReach * (std::abs(d) + carried_[u]);
      if (target_.input
              .cast_ray(centre, d > 0.0 ? normal : -normal, reach, RaySide::Either, facing_away)
              .hit)
        return false;
    }
    return true;
  }

  // Before u is removed into kept: kept carries the largest bend of the collapse on top of
  // what u carried.
  void carry_bend(std::uint32_t u, std::uint32_t kept) {
    double most = 0.0;
    for (const std::uint32_t t : mesh_.vertex_triangles[u]) {
      const Triangle& tri = mesh_.triangles[t];
      if (tri[0] == kept || tri[1] == kept || tri[2] == kept) continue;
      Vector3 normal;
      most = std::fmax(most, std::abs(bend(tri, u, kept, normal)));
    }
    carried_[kept] = std::fmax(carried_[kept], carried_[u] + most);
  }

  // Whether a triangle on v–w is a sliver.
  bool borders_sliver(std::uint32_t v, std::uint32_t w) const {
    for (const std::uint32_t t : mesh_.vertex_triangles[v]) {
      const Triangle& tri = mesh_.triangles[t];
      if ((tri[0] == w || tri[1] == w || tri[2] == w) && is_sliver(tri)) return true;
    }
    return false;
  }

  // Whether removing u into `kept` (which stays where it is) makes no edge longer than the
  // split limit; around_u holds u's neighbours.
  bool collapse_keeps_short(std::uint32_t kept, std::span<const std::uint32_t> around_u) const {
    const Vector3 p = mesh_.positions[kept];
    for (const std::uint32_t n : around_u)
      if (!(distance(mesh_.positions[n], p) <= kLongFactor * edge_target(targets_, n, kept)))
        return false;
    return true;
  }

  bool collapse_allowed(std::uint32_t u, std::uint32_t kept,
                        std::span<const std::uint32_t> around_u,
                        std::span<const std::uint32_t> around_kept) const {
    return collapse_keeps_short(kept, around_u) &&
           mesh_.can_collapse(u, kept, mesh_.positions[kept], false, around_u, around_kept) &&
           collapse_keeps_thickness(u, kept);
  }

  // Action 1 removes v into w, 2 removes w into v.
  EdgePlan plan_collapse(std::uint32_t v, std::uint32_t w) const {
    thread_local std::vector<std::uint32_t> around_v, around_w;
    EdgePlan plan;
    // Collapses never move the kept vertex, so lengths and targets hold for the whole pass.
    const double length = distance(mesh_.positions[v], mesh_.positions[w]);
    if (length >= kShortFactor * edge_target(targets_, v, w)) {
      plan.fixed = 1;
      return plan;
    }
    if (!mesh_.has_edge(v, w)) return plan;
    note_opposite(mesh_, v, w, plan);
    // Both ways read both neighbour lists: they are gathered once.
    mesh_.neighbours(v, around_v);
    mesh_.neighbours(w, around_w);
    if (collapse_allowed(v, w, around_v, around_w)) {
      plan.action = 1;
    } else if (collapse_allowed(w, v, around_w, around_v)) {
      plan.action = 2;
    }
    return plan;
  }

  // A collapse changes the lists of u, of kept and of the corners opposite their edge, and
  // the corners of u's other triangles.
  void collapse_marked(std::uint32_t u, std::uint32_t kept) {
    marked_[u] = 1;
    marked_[kept] = 1;
    carry_bend(u, kept);
    mesh_.neighbours(u, around_);
    for (const std::uint32_t n : around_) marked_[n] = 1;
    mesh_.collapse(u, kept, mesh_.positions[kept]);
  }

  void collapse_short_edges() {
    const std::vector<VertexPair> edges = mesh_.edges();
    marked_.assign(mesh_.vertex_count(), 0);
    carried_.assign(mesh_.vertex_count(), 0.0);
    run_planned_pass(
        edges, plan_ahead_, plans_, marked_,
        [this](std::uint32_t v, std::uint32_t w) { return plan_collapse(v, w); },
        [this](std::uint32_t v, std::uint32_t w, const EdgePlan& plan) {
          if (plan.action == 1) {
            collapse_marked(v, w);
          } else {
            collapse_marked(w, v);
          }
        });
  }

  // Only flips happen here, and a flip changes the neighbour counts of its four vertices by
  // one and nobody's interior or border state, so both are found once, on the pool, and the
  // counts refreshed after each flip.
  void flip_toward_regular_valence() {
    const auto n = static_cast<std::uint32_t>(mesh_.vertex_count());
    valence_.resize(n);
    interior_.resize(n);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n), [&](const auto& range) {
      thread_local std::vector<std::uint32_t> around;
      for (std::uint32_t i = range.begin(); i != range.end(); ++i) {
        mesh_.neighbours(i, around);
        valence_[i] = static_cast<std::uint32_t>(around.size());
        interior_[i] = around.size() == mesh_.vertex_triangles[i].size() ? 1 : 0;
      }
    });
    const std::vector<VertexPair> edges = mesh_.edges();
    marked_.assign(n, 0);
    run_planned_pass(
        edges, plan_ahead_, plans_, marked_,
        [this](std::uint32_t v, std::uint32_t w) { return plan_flip(v, w); },
        [this](std::uint32_t v, std::uint32_t w, const EdgePlan& plan) {
          mesh_.flip(v, w);
          for (const std::uint32_t x : {v, w, plan.c, plan.d}) {
            marked_[x] = 1;
            mesh_.neighbours(x, around_);
            valence_[x] = static_cast<std::uint32_t>(around_.size());
          }
        });
  }

  // Action 1 flips v–w: the flip keeps the surface and lowers the summed valence deviation
  // of its four vertices strictly.
  EdgePlan plan_flip(std::uint32_t v, std::uint32_t w) const {
    EdgePlan plan;
    if (!mesh_.has_edge(v, w)) return plan;
    note_opposite(mesh_, v, w, plan);
    const std::optional<VertexPair> opposite = mesh_.flip_keeps_surface(v, w, interior_);
    if (!opposite) return plan;
    const std::array<std::uint32_t, 4> ends = {v, w, (*opposite)[0], (*opposite)[1]};
    int before = 0;
    int after = 0;
    for (int k = 0; k < 4; ++k) {
      const bool interior = interior_[ends[k]] != 0;
      before += valence_deviation(valence_[ends[k]], interior, 0);
      after += valence_deviation(valence_[ends[k]], interior, k < 2 ? -1 : 1);
    }
    if (after < before) plan.action = 1;
    return plan;
  }

  // Every vertex's new place is computed from the same positions, in parallel; the moves are
  // then made in vertex order, each checked against the mesh as the earlier ones left it.
  void relax() {
    const auto n = static_cast<std::uint32_t>(mesh_.vertex_count());
    moved_.resize(n);
    has_move_.assign(n, 0);
    const std::span<const double> weights =
        size_factor_ ? std::span<const double>(targets_) : std::span<const double>();
    // The vertices made since the order was taken follow it in number order; vertices have
    // moved little since.
    for (auto i = static_cast<std::uint32_t>(order_.size()); i < n; ++i) order_.push_back(i);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n), [&](const auto& range) {
      for (std::uint32_t k = range.begin(); k != range.end(); ++k) {
        const std::uint32_t i = order_[k];
        const std::optional<Vector3> p = relaxed_position(mesh_, target_, weights, length_, i);
        if (!p) continue;
        moved_[i] = *p;
        has_move_[i] = 1;
      }
    });
    // Each move is tested on the pool as if every earlier move were made; the moves are then
    // made in vertex order. A refused move makes its later neighbours test again against the
    // mesh as it stands, so every test sees what the moves before it left.
    holds_.assign(n, 0);
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n), [&](const auto& range) {
      for (std::uint32_t i = range.begin(); i != range.end(); ++i)
        if (has_move_[i]) holds_[i] = mesh_.normals_hold_after(i, moved_[i], moved_, has_move_);
    });
    retest_.assign(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!has_move_[i]) continue;
      if (retest_[i] ? mesh_.normals_hold(i, moved_[i], kNoIndex) : holds_[i] != 0) {
        mesh_.positions[i] = moved_[i];
        continue;
      }
      for (const std::uint32_t t : mesh_.vertex_triangles[i])
        for (const std::uint32_t j : mesh_.triangles[t])
          if (j > i) retest_[j] = 1;
    }
  }

  // Collapses the shortest side a–b (a its prev, b its next vertex) one way or the other.
  bool collapse_side(std::uint32_t a, std::uint32_t b) {
    const Vector3 pa = mesh_.positions[a];
    if (mesh_.can_collapse(b, a, pa, true)) {
      mesh_.collapse(b, a, pa);
      return true;
    }
    const Vector3 pb = mesh_.positions[b];
    if (mesh_.can_collapse(a, b, pb, true)) {
      mesh_.collapse(a, b, pb);
      return true;
    }
    return false;
  }

  // Whether a triangle was repaired.
  bool repair_thin(const Triangle& s) {
    if (!joined_triangle(s)) return false;
    if (!(mesh_.min_angle(s[0], s[1], s[2]) < kThinLimit)) return false;
    struct Side {
      double length;
      std::uint32_t next, prev, corner;
    };
    std::array<Side, 3> sides;
    for (int j = 0; j < 3; ++j) {
      const std::uint32_t next = s[(j + 1) % 3];
      const std::uint32_t prev = s[(j + 2) % 3];
      sides[j] = {distance(mesh_.positions[next], mesh_.positions[prev]), next, prev, s[j]};
    }
    std::stable_sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
      return total_order_key(x.length) < total_order_key(y.length);
    });
    const Side& longest = sides[2];
    const Side& shortest = sides[0];
    const Vector3& corner = mesh_.positions[longest.corner];
    const double cosine = std::clamp(dot(normalized(mesh_.positions[longest.next] - corner),
                                         normalized(mesh_.positions[longest.prev] - corner)),
                                     -1.0, 1.0);
    const double degrees = std::acos(cosine) * (180.0 / 3.141592653589793);
    if (degrees > kCapAngle) {
      return repair_cap(mesh_, longest.next, longest.prev, longest.corner) ||
             collapse_side(shortest.prev, shortest.next);
    }
    return collapse_side(shortest.prev, shortest.next) ||
           repair_cap(mesh_, longest.next, longest.prev, longest.corner);
  }

  // Whether a triangle of s[0]'s list has s[1] and s[2] as corners.
  bool joined_triangle(const Triangle& s) const {
    for (const std::uint32_t t : mesh_.vertex_triangles[s[0]]) {
      const Triangle& tri = mesh_.triangles[t];
      const auto has = [&](std::uint32_t x) { return tri[0] == x || tri[1] == x || tri[2] == x; };
      if (has(s[1]) && has(s[2])) return true;
    }
    return false;
  }

  void clean_up_thin_triangles() {
    for (int pass = 0; pass < kThinPasses; ++pass) {
      const std::vector<Triangle> thin = mesh_.thin_triangles(kThinLimit);
      if (thin.empty()) return;
      // Too many to mend one by one: the mesh needs other passes first.
      if (pass == 0 && thin.size() >= 17 && 10 * thin.size() > mesh_.live_triangles) return;
      std::size_t repaired = 0;
      for (const Triangle& s : thin) repaired += repair_thin(s) ? 1 : 0;
      if (repaired == 0) return;
    }
  }

  DynamicMesh& mesh_;
  const ProjectionTarget& target_;
  const SizeFactor& size_factor_;
  const double length_;
  std::vector<double> targets_;
  std::vector<std::uint32_t> order_;    // every vertex once, in a spatial order
  std::vector<std::uint32_t> around_;   // neighbour buffer of the sequential passes
  std::vector<std::uint32_t> valence_;  // neighbour counts during the flip pass
  std::vector<std::uint8_t> interior_;
  std::vector<Vector3> moved_;
  std::vector<std::uint8_t> has_move_;
  std::vector<std::uint8_t> holds_;   // per move, whether it holds after all earlier moves
  std::vector<std::uint8_t> retest_;  // vertices next to a refused move
  std::vector<EdgePlan> plans_;       // the collapse and flip passes' plans, one per edge
  std::vector<std::uint8_t> marked_;  // vertices an edit of the pass has touched
  // Set once the slivers' sides are collapsed: only a mesh of facets far narrower than L has
  // walls that runs of small bends can lay across a part thinner than L, and the rays cost.
  bool hold_thickness_ = false;
  std::vector<double> carried_;  // per vertex, the bend the pass's collapses carried into it
  // Whether the collapse and flip passes plan ahead. The first iteration makes most of the
  // edits, and its edits would leave most plans stale, so it decides every edge in order.
  bool plan_ahead_ = false;
};

}  // namespace

void isotropic_remesh(DynamicMesh& mesh, const ProjectionTarget& target, int iterations,
                      std::uint64_t triangle_budget, const SizeFactor& size_factor, double length) {
  TESSIVAR_CHECK(target.normals.size() == target.input.triangles.size(),
                 "the projection normals do not match the input triangles");
  if (iterations <= 0) return;
  Remesher remesher(mesh, target, size_factor, length);
  for (int i = 0; i < iterations; ++i) remesher.iterate(triangle_budget);
}

void refine_to_length(DynamicMesh& mesh, std::uint64_t triangle_budget, double length) {
  std::vector<double> targets(mesh.vertex_count(), length);
  split_long_edges(mesh, targets, triangle_budget);
}

void split_long_edges(DynamicMesh& mesh, std::vector<double>& targets,
                      std::uint64_t triangle_budget) {
  TESSIVAR_CHECK(targets.size() >= mesh.vertex_count(), "a vertex has no target length");
  std::vector<VertexPair> long_edges;
  const auto is_long = [&](std::uint32_t a, std::uint32_t b) {
    return distance(mesh.positions[a], mesh.positions[b]) >
           kLongFactor * edge_target(targets, a, b);
  };
  // A split only makes edges at its new vertex and keeps every other length and target, so
  // after the first pass, which splits every long edge it lists, the long edges are among
  // those at vertices the pass before made.
  std::vector<VertexPair> edges;
  std::uint32_t made_from = 0;  // vertices from here on were made by the last pass
  for (int pass = 0; pass < kSplitPasses; ++pass) {
    const auto count = static_cast<std::uint32_t>(mesh.vertex_count());
    if (pass == 0) {
      edges = mesh.edges();
    } else {
      edges.clear();
      for (std::uint32_t r = made_from; r < count; ++r)
        for (const std::uint32_t t : mesh.vertex_triangles[r])
          for (const std::uint32_t x : mesh.triangles[t])
            if (x != r) edges.push_back({std::min(r, x), std::max(r, x)});
      std::sort(edges.begin(), edges.end());
      edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    }
    made_from = count;
    long_edges.clear();
    for (const auto& [a, b] : edges)
      if (is_long(a, b)) long_edges.push_back({a, b});
    if (long_edges.empty()) return;
    for (const auto& [a, b] : long_edges) {
      if (mesh.live_triangles >= triangle_budget) return;
      if (!mesh.has_edge(a, b) || !is_long(a, b) || fans_out_too_far(mesh, a, b)) continue;
      const double target = edge_target(targets, a, b);
      const Vector3 middle = (mesh.positions[a] + mesh.positions[b]) * 0.5;
      const std::uint32_t r = mesh.split(a, b, middle);
      if (targets.size() <= r) targets.resize(r + 1, target);
    }
  }
}

bool repair_cap(DynamicMesh& mesh, std::uint32_t l, std::uint32_t k, std::uint32_t j) {
  if (mesh.flip_improves(l, k)) {
    mesh.flip(l, k);
    return true;
  }
  // A vertex on a hard line is never moved.
  if (mesh.has_hard_neighbour(j)) return false;
  const Vector3 pl = mesh.positions[l];
  const Vector3 e = mesh.positions[k] - pl;
  const double length2 = squared_norm(e);
  if (length2 == 0.0) return false;
  const double s = std::clamp(dot(mesh.positions[j] - pl, e) / length2, 0.0, 1.0);
  const Vector3 q = pl + s * e;
  const std::uint32_t g = mesh.split(l, k, q);
  if (mesh.can_collapse(j, g, q, false)) {
    mesh.collapse(j, g, q);
    return true;
  }
  // Merging the new vertex back into l restores the old triangles (in other slots).
  mesh.collapse(g, l, pl);
  return false;
}

std::optional<Vector3> relaxed_position(const DynamicMesh& mesh, const ProjectionTarget& target,
                                        std::span<const double> targets, double length,
                                        std::uint32_t i) {
  TESSIVAR_CHECK(i < mesh.vertex_count(), "a vertex number is out of range");
  if (mesh.vertex_triangles[i].empty() || mesh.corners[i]) return std::nullopt;
  // Called from the pool's threads: one buffer per thread, grown once.
  thread_local std::vector<std::uint32_t> around;
  mesh.neighbours(i, around);
  const Vector3& pi = mesh.positions[i];

  std::array<std::uint32_t, 2> hard{};
  std::size_t hard_count = 0;
  if (!mesh.hard_edges.empty())
    for (const std::uint32_t n : around)
      if (mesh.hard_edges.contains(i, n)) {
        if (hard_count < 2) hard[hard_count] = n;
        ++hard_count;
      }
  if (hard_count == 2) {
    const Vector3 m = ((mesh.positions[hard[0]] + mesh.positions[hard[1]]) * 0.5 + pi) * 0.5;
    if (target.features != nullptr) {
      const ClosestPoint on_line = target.features->closest_point(m);
      if (on_line.found && is_finite(on_line.point)) return on_line.point;
    }
    return pi;
  }
  if (hard_count != 0) return std::nullopt;

  Vector3 c;
  if (targets.empty()) {
    for (const std::uint32_t n : around) c += mesh.positions[n];
    c = divided(c, static_cast<double>(around.size()));
  } else {
    double weight_sum = 0.0;
    for (const std::uint32_t n : around) {
      const double weight = 1.0 / targets[n];
      c += weight * mesh.positions[n];
      weight_sum += weight;
    }
    c = divided(c, weight_sum);
  }
  const Vector3 normal = mesh.vertex_normal(i);
  const Vector3 q = c + dot(pi - c, normal) * normal;
  // A centroid that is not finite (from unusable sizes) leaves the vertex in place.
  if (!is_finite(q)) return std::nullopt;

  const auto facing = [&](std::uint32_t t) { return dot(target.normals[t], normal) > 0.0; };
  const ClosestPoint near = target.input.closest_point_where(q, 2.0 * length, facing);
  if (near.found) return near.point;
  const ClosestPoint any = target.input.closest_point(q);
  if (any.found) return any.point;
  return q;
}

}  // namespace tessivar
