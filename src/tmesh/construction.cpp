/*
 * Builds a T-mesh from walls traced over a triangulated surface through its seamless map. The run
 * marks singular vertices and cut edges, adds a starting vertex for components that have neither,
 * and has the walls traced. Traces are then split at their crossings into arcs, the half-arcs
 * sorted round their nodes, and patches read off by turning from one half-arc to the next. These
 * three steps share tmesh_, node_lists_ and position_in_node_ and must run in that order. Fold
 * detection stands apart and needs only the segments of one trace.
 */
#include "src/tmesh/construction.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "src/error.h"
#include "src/mesh/edge_set.h"
#include "src/mesh/topology.h"
#include "src/tmesh/tracing.h"
#include "src/tmesh/walk.h"

namespace tessivar {

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegrees = 57.29577951308232;
// Differs from kNoIndex so that walk_patches can tell a half-arc walked as outside from one not
// walked yet.
constexpr std::uint32_t kOutside = kNoIndex - 1;  // a loop round the outside of a border

// Plain < is no valid sort order once a NaN is among the values; the total order gives NaN a fixed
// place.
bool before_in_total_order(double a, double b) { return std::strong_order(a, b) < 0; }

// A place where a trace is split. forward is the direction in which the trace leaves the node
// toward the next stop, backward the one toward the previous stop, both in quarter turns; kNone
// stands where there is no such side.
struct TraceStop {
  double position = 0.0;
  std::uint32_t node = 0;
  double forward = kNone;
  double backward = kNone;
};

struct Leaving {
  double direction = 0.0;
  std::uint32_t half = 0;
};

Vector3 unit_normal(const TriMesh& mesh, std::uint32_t t) {
  return normalized(mesh.area_vector(t));
}

// The mean unit normal of the triangles a trace crosses within [lo, hi], weighted by overlap,
// and the number of segments that overlap.
std::pair<Vector3, std::size_t> mean_normal_over_interval(const TriMesh& mesh,
                                                          std::span<const TraceSegment> segments,
                                                          double lo, double hi) {
  Vector3 sum;
  std::size_t count = 0;
  for (const TraceSegment& s : segments) {
    // Zero or negative when the segment only touches or misses the interval. A segment from 1.0 to
    // 1.4 against [1.2, 1.7] weighs 1.4 - 1.2 = 0.2.
    const double overlap = std::min(s.offset + s.length, hi) - std::max(s.offset, lo);
    if (!(overlap > 0.0)) continue;
    ++count;
    sum += unit_normal(mesh, s.triangle) * overlap;
  }
  return {normalized(sum), count};
}

// Rounding can take the dot product of two unit vectors just past 1, where acos gives NaN, hence
// the clamp.
double angle_degrees(double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)) * kDegrees; }

}  // namespace

// Gathers sharp bends that lie close together into groups, then keeps a group only if the surface
// before and after it really differs in direction. Segments must come in order of offset, since
// each bend is compared with the last group only.
std::vector<Fold> trace_folds(const TriMesh& mesh, std::span<const TraceSegment> segments) {
  struct Group {
    double first, last, angle, weighted;
  };
  std::vector<Group> groups;
  for (std::size_t k = 1; k < segments.size(); ++k) {
    if (segments[k].triangle == segments[k - 1].triangle) continue;
    const Vector3 n1 = unit_normal(mesh, segments[k - 1].triangle);
    const Vector3 n2 = unit_normal(mesh, segments[k].triangle);
    if (n1 == Vector3{} || n2 == Vector3{}) continue;
    const double angle = angle_degrees(dot(n1, n2));
    if (!(angle >= 10.0) || !std::isfinite(angle)) continue;
    const double s = segments[k].offset;
    // The gap is measured from the group's last bend, so a chain of bends may grow longer than
    // 0.25. Bends of 20 degrees at 1.0 and 30 at 1.2 join: angle 50, weighted 20 + 36 = 56,
    // position 56 / 50 = 1.12.
    if (!groups.empty() && s - groups.back().last <= 0.25) {
      Group& g = groups.back();
      g.last = s;
      g.angle += angle;
      g.weighted += angle * s;
    } else {
      groups.push_back({s, s, angle, angle * s});
    }
  }
  std::vector<Fold> folds;
  for (const Group& g : groups) {
    const auto [m1, c1] = mean_normal_over_interval(mesh, segments, g.first - 0.5, g.first);
    const auto [m2, c2] = mean_normal_over_interval(mesh, segments, g.last, g.last + 0.5);
    // A mean over fewer than three segments is too coarse to judge by, as happens close to either
    // end of a trace.
    if (c1 < 3 || c2 < 3) continue;
    const double lengths = norm(m1) * norm(m2);
    const double angle = angle_degrees(dot(m1, m2) / lengths);
    // The summed angle has no sign, so 30 degrees one way and 30 back add up to 60; the angle
    // between the mean normals is then small and drops the group.
    if (g.angle >= 30.0 && angle >= 30.0) folds.push_back({g.weighted / g.angle, angle});
  }
  return folds;
}

namespace {

class Builder {
 public:
  Builder(const WorkSurface& surface, const CrossField& field, const SeamlessMap& map)
      : surface_(surface),
        mesh_(surface.mesh),
        field_(field),
        map_(map),
        topology_(Topology::build(surface.mesh)) {}

  TMesh run(double budget) {
    const std::size_t vertices = mesh_.vertex_count();
    const std::size_t corners = 3 * mesh_.triangle_count();
    TESSIVAR_CHECK(field_.indices.size() == vertices, "the field does not cover the mesh");
    const MapWalker walker = vertex_corner_map(mesh_, topology_, map_);
    std::vector<std::uint8_t> singular(vertices, 0);
    for (std::size_t v = 0; v < vertices; ++v) singular[v] = field_.indices[v] != 0;

    EdgeSet let_go;
    for (const VertexPair& e : map_.lines_let_go) let_go.insert(e[0], e[1]);
    EdgeSet kept;
    for (const VertexPair& e : surface_.hard_edges) {
      TESSIVAR_CHECK(e[0] < vertices && e[1] < vertices, "a hard edge names no vertex");
      if (!let_go.contains(e[0], e[1])) kept.insert(e[0], e[1]);
    }
    EdgeSet kept_curves;
    // A line edge counts only while it is also a kept hard edge.
    for (const LineEdge& e : surface_.line_edges)
      if (kept.contains(e.edge[0], e.edge[1])) kept_curves.insert(e.edge[0], e.edge[1]);
    std::vector<std::uint8_t> cut(corners, 0), curve(corners, 0);
    std::vector<std::uint8_t> seeded = singular;
    for (std::uint32_t c = 0; c < corners; ++c) {
      const std::uint32_t a = mesh_.corner_vertex(c), b = mesh_.corner_vertex(next_corner(c));
      // Corner c stands for the edge from its vertex to the next corner's. Border edges are cut
      // whether or not they are hard.
      cut[c] = topology_.opposite[c] == kNoIndex || kept.contains(a, b);
      curve[c] = cut[c] && kept_curves.contains(a, b);
      if (cut[c]) seeded[a] = 1;
    }

    std::vector<std::uint32_t> seeds;
    // Triangles left unreached belong to components with no singular vertex, border or kept edge,
    // such as a smooth closed torus. Each such component gets one seed, and the flood below marks
    // the rest of it so that it gets no second.
    std::vector<std::uint8_t> reached =
        flood_patch_regions(topology_.opposite, mesh_.triangles, seeded);
    std::vector<std::uint32_t> stack;
    for (std::uint32_t t = 0; t < mesh_.triangle_count(); ++t) {
      if (reached[t]) continue;
      seeds.push_back(mesh_.corner_vertex(3 * t));
      reached[t] = 1;
      stack.push_back(t);
      while (!stack.empty()) {
        const std::uint32_t s = stack.back();
        stack.pop_back();
        for (std::uint32_t c = 3 * s; c < 3 * s + 3; ++c) {
          const std::uint32_t o = topology_.opposite[c];
          if (o == kNoIndex || reached[o / 3]) continue;
          reached[o / 3] = 1;
          stack.push_back(o / 3);
        }
      }
    }

    const WallTracing tracing = trace_walls(walker, singular, cut, curve, budget, seeds);
    tmesh_.walls_off_grid = tracing.walls_off_grid;
    tmesh_.lost_traces = {tracing.unfinished, tracing.overlaps};
    node_lists_.assign(tracing.nodes.size(), {});
    for (std::uint32_t t = 0; t < tracing.traces.size(); ++t) cut_into_arcs(tracing.traces[t], t);
    order_halves();
    walk_patches(tracing.nodes);
    // Nodes keep the numbering of tracing.nodes, which the arcs already refer to, and take their
    // halves in the sorted order.
    for (std::uint32_t n = 0; n < tracing.nodes.size(); ++n) {
      const WallNode& made = tracing.nodes[n];
      TMeshNode node;
      node.halves.reserve(node_lists_[n].size());
      for (const Leaving& leaving : node_lists_[n]) node.halves.push_back(leaving.half);
      if (made.vertex_mark) {
        node.kind = NodeKind::Singularity;
        node.vertex = made.vertex;
        node.index = field_.indices[made.vertex];
      } else {
        node.kind = made.corner_mark ? NodeKind::Corner : NodeKind::Junction;
      }
      node.at = made.position;
      tmesh_.nodes.push_back(std::move(node));
    }
    // Merged traces are copied too, though they have no arcs, so that arc.trace stays a valid
    // index into tmesh_.traces.
    for (const Trace& trace : tracing.traces) {
      TMeshTrace copy{trace.points, trace.segments, {}, trace.feature, trace.border};
      if (!trace.feature) copy.folds = trace_folds(mesh_, copy.segments);
      tmesh_.traces.push_back(std::move(copy));
    }

    tmesh_.folded_triangles = find_flipped_triangles(map_).size();
    // V + F - E, each edge being listed at both its ends. A tetrahedron gives 4 + 4 - 12 / 2 = 2.
    // Signed, because surfaces with handles go below zero.
    tmesh_.surface_euler = static_cast<std::int64_t>(vertices) +
                           static_cast<std::int64_t>(mesh_.triangle_count()) -
                           static_cast<std::int64_t>(topology_.neighbours.items.size() / 2);
    // Flooding again with the seeds flagged brings their components into the map area.
    for (const std::uint32_t v : seeds) seeded[v] = 1;
    reached = flood_patch_regions(topology_.opposite, mesh_.triangles, seeded);
    double map_area = 0.0;
    for (std::uint32_t t = 0; t < mesh_.triangle_count(); ++t) {
      if (reached[t])
        map_area += signed_uv_area(map_.uv, t);
      else
        ++tmesh_.uncut_triangles;
    }
    measure_tmesh(tmesh_, map_area);
    return std::move(tmesh_);
  }

 private:
  void cut_into_arcs(const Trace& trace, std::uint32_t index) {
    if (trace.merged) return;
    std::vector<TraceStop> stops;
    stops.reserve(trace.crossings.size() + 2);
    // The way back is two quarter turns from the way on: direction 3 gives (3 + 2) & 3 = 1.
    for (const TraceCrossing& crossing : trace.crossings)
      stops.push_back({crossing.position, crossing.node, static_cast<double>(crossing.direction),
                       static_cast<double>(((crossing.direction & 3u) + 2) & 3u)});
    std::stable_sort(stops.begin(), stops.end(), [](const TraceStop& a, const TraceStop& b) {
      return before_in_total_order(a.position, b.position);
    });
    // Put in after the sort so that the start stays first even when a crossing lies at position 0.
    stops.insert(stops.begin(), TraceStop{0.0, trace.start_node, trace.start_direction, kNone});
    // A trace that did not end yields no arc beyond its last crossing, and none at all without
    // crossings.
    if (trace.ended) {
      stops.push_back({trace.length, trace.end_node, kNone, trace.end_direction});
      if (trace.length > tmesh_.longest_trace) tmesh_.longest_trace = trace.length;
    }
    for (std::size_t k = 0; k + 1 < stops.size(); ++k) {
      TESSIVAR_CHECK(tmesh_.arcs.size() < kNoIndex / 2, "more arcs than 32-bit half-arcs hold");
      const auto a = static_cast<std::uint32_t>(tmesh_.arcs.size());
      TMeshArc arc;
      arc.span = {stops[k].position, stops[k + 1].position};
      arc.nodes = {stops[k].node, stops[k + 1].node};
      arc.length = stops[k + 1].position - stops[k].position;
      arc.trace = index;
      arc.border = trace.border;
      arc.feature = trace.feature;
      arc.line = trace.line;
      tmesh_.arcs.push_back(arc);
      // Half 2a leaves the arc's first node along the trace, half 2a + 1 leaves its second node
      // against it. An arc back to its own node puts both in one list.
      node_lists_[stops[k].node].push_back({stops[k].forward, 2 * a});
      node_lists_[stops[k + 1].node].push_back({stops[k + 1].backward, 2 * a + 1});
    }
  }

  void order_halves() {
    position_in_node_.assign(2 * tmesh_.arcs.size(), 0);
    for (auto& list : node_lists_) {
      std::stable_sort(list.begin(), list.end(), [](const Leaving& a, const Leaving& b) {
        return before_in_total_order(a.direction, b.direction);
      });
      for (std::uint32_t k = 0; k < list.size(); ++k) position_in_node_[list[k].half] = k;
    }
  }

  // Follows each half-arc to its end and leaves by the entry just before its reverse in the sorted
  // list. This step is one-to-one over the halves, so a walk returns to h0 without running into
  // another loop.
  void walk_patches(const std::vector<WallNode>& nodes) {
    const std::size_t halves = 2 * tmesh_.arcs.size();
    std::vector<std::uint32_t> patch_of(halves, kNoIndex);
    for (std::uint32_t h0 = 0; h0 < halves; ++h0) {
      if (patch_of[h0] != kNoIndex) continue;
      const auto index = static_cast<std::uint32_t>(tmesh_.patches.size());
      TMeshPatch patch;
      bool outside = false;
      std::uint32_t h = h0;
      for (std::size_t guard = 0; guard < halves; ++guard) {
        patch_of[h] = index;
        patch.boundary.push_back(h);
        outside = outside || (h % 2 == 1 && tmesh_.arcs[h / 2].border);
        const std::uint32_t n = half_arc_end(tmesh_, h);
        const std::vector<Leaving>& list = node_lists_[n];
        const std::size_t count = list.size();
        const std::size_t p = position_in_node_[reverse_half_arc(h)];
        const std::size_t q = (p + count - 1) % count;
        const double period = nodes[n].period;
        double turn = period;
        if (count != 1) {
          // With directions 0 to 3 and period 4, p at 0 and q at 3 give -3, then 1, a square
          // corner. Where 1 is absent, 2 against 0 gives 2, straight on.
          turn = std::fmod(list[p].direction - list[q].direction, period);
          if (turn < 0.0) turn += std::abs(period);
          if (turn == 0.0) turn = period;
        }
        // A turn that is not a whole number of quarters is stored as 0, larger ones are capped to
        // fit a byte.
        patch.turns.push_back(turn - std::round(turn) == 0.0
                                  ? static_cast<std::uint8_t>(std::clamp(turn, 0.0, 255.0))
                                  : 0);
        h = list[q].half;
        if (h == h0) break;
      }
      // The loop runs round the outside of a border, so it makes no patch and its index goes to
      // the next one.
      if (outside) {
        for (const std::uint32_t b : patch.boundary) patch_of[b] = kOutside;
        continue;
      }
      patch.shape = is_rectangle_loop(patch.turns) ? PatchShape::Rectangle : PatchShape::Other;
      patch.sides = patch_sides(patch, tmesh_.arcs);
      tmesh_.patches.push_back(std::move(patch));
    }
    TESSIVAR_CHECK(tmesh_.patches.size() < kOutside, "more patches than 32-bit indices hold");
    for (std::uint32_t h = 0; h < halves; ++h)
      tmesh_.arcs[h / 2].patches[h % 2] = patch_of[h] == kOutside ? kNoIndex : patch_of[h];
  }

  const WorkSurface& surface_;
  const TriMesh& mesh_;
  const CrossField& field_;
  const SeamlessMap& map_;
  Topology topology_;
  TMesh tmesh_;
  std::vector<std::vector<Leaving>> node_lists_;
  std::vector<std::uint32_t> position_in_node_;
};

}  // namespace

// Spreads from every triangle with a flagged vertex across shared edges, cut or not, so whole
// edge-connected components are reached or left. opposite needs three entries per triangle.
std::vector<std::uint8_t> flood_patch_regions(std::span<const std::uint32_t> opposite,
                                              std::span<const Triangle> triangles,
                                              std::span<const std::uint8_t> flags) {
  std::vector<std::uint8_t> reached(triangles.size(), 0);
  std::vector<std::uint32_t> queue;
  for (std::uint32_t t = 0; t < triangles.size(); ++t) {
    for (const std::uint32_t v : triangles[t]) {
      TESSIVAR_CHECK(v < flags.size(), "a triangle names a vertex outside the flags");
      if (flags[v]) {
        reached[t] = 1;
        queue.push_back(t);
        break;
      }
    }
  }
  // Goes by index because the queue grows during the loop. Marking a triangle before queueing it
  // keeps it from entering twice.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t t = queue[head];
    for (std::uint32_t c = 3 * t; c < 3 * t + 3; ++c) {
      const std::uint32_t o = opposite[c];
      if (o == kNoIndex || reached[o / 3]) continue;
      reached[o / 3] = 1;
      queue.push_back(o / 3);
    }
  }
  return reached;
}

// The Builder keeps references to the arguments and gives its result away by move, so it serves
// this one call.
TMesh build_tmesh(const WorkSurface& surface, const CrossField& field, const SeamlessMap& map,
                  double budget) {
  return Builder(surface, field, map).run(budget);
}

}  // namespace tessivar
