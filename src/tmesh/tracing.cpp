/*
 * Cuts a mapped surface by traces that follow the axis directions of the map until they meet a
 * node or another trace. WallTracer first places nodes at singular vertices and at the turns of
 * the wall edges, walks the walls as finished traces, and starts free traces from all these nodes
 * and from the seeds. A heap then moves the shortest running trace on by one triangle at a time.
 * Traces find each other through shared marks: segments per triangle, the first pass per vertex
 * and the wall on each edge. Each stop adds to the nodes, and doubtful stops are counted, not
 * refused.
 */
#include "src/tmesh/tracing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <optional>
#include <queue>
#include <string>

#include "src/error.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

namespace {

constexpr double kWallTolerance = 1e-6;      // meeting walls, map units
constexpr double kPositionTolerance = 4e-6;  // matching positions along a trace

// Setting the variable only adds lines on stderr; it does not change the tracing.
bool debug_lost() { return std::getenv("TESSIVAR_DEBUG_LOST") != nullptr; }

void debug_line(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// Fixed decimals, with "NaN", "inf" and "-inf" for the values that have none.
std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return fmt::format("{:.{}f}", value, decimals);
}

std::string point_text(const Vector3& p, int decimals) {
  return fixed(p.x, decimals) + ", " + fixed(p.y, decimals) + ", " + fixed(p.z, decimals);
}

// A trace without points reads as the origin, which keeps the debug output from failing.
Vector3 last_point(const Trace& trace) {
  return trace.points.empty() ? Vector3{} : trace.points.back();
}

MapPoint minus(MapPoint x, MapPoint y) { return {x[0] - y[0], x[1] - y[1]}; }

// The axis direction of a map vector's larger component (u on a tie) and that component's
// size.
std::pair<std::uint8_t, double> major_direction(MapPoint delta) {
  // A delta of (0.001, −2) gives direction 3 and size 2. The smaller component is dropped;
  // off_grid() judges whether that matters.
  if (std::abs(delta[0]) >= std::abs(delta[1]))
    return {static_cast<std::uint8_t>(delta[0] >= 0 ? 0 : 2), std::abs(delta[0])};
  return {static_cast<std::uint8_t>(delta[1] >= 0 ? 1 : 3), std::abs(delta[1])};
}

// A vector that is not a number lies on no grid line either.
bool off_grid(MapPoint delta) {
  const double major = std::max(std::abs(delta[0]), std::abs(delta[1]));
  const double minor =
      std::abs(delta[0]) >= std::abs(delta[1]) ? std::abs(delta[1]) : std::abs(delta[0]);
  // The limit is a thousandth of the larger component, but at least 1e-6: for (2, 0.0015) it is
  // 0.002 and the vector counts as on the grid, while (2, 0.003) does not. The test is negated so
  // that NaN comes out as off the grid.
  return !(minor <= std::max(0.001 * major, 1e-6));
}

// A stretch of a free trace inside one triangle, as later traces in that triangle test against it.
// The start is in the triangle's own map frame, and the offset is the position of the start along
// the trace.
struct WallSegment {
  MapPoint start{};
  double length = 0.0;
  double offset = 0.0;
  std::uint32_t trace = 0;
  std::uint32_t direction = 0;
};

// The first trace that passed through or started at a vertex.
struct PassMark {
  bool set = false;
  // Length along the marked trace at which the vertex lies.
  double position = 0.0;
  // The triangle in whose frame the direction below is given; a later trace must be turned into
  // that frame before the two are compared.
  std::uint32_t triangle = 0;
  std::uint32_t corner = 0;
  std::uint8_t direction = 0;
  std::uint32_t trace = 0;
};

struct WallEdgeMark {
  bool set = false;
  double offset = 0.0;  // along the wall, of the edge's start as seen from this corner
  // 1 on the side along which the wall was walked, −1 on the side across, where the edge runs
  // against the wall.
  double sign = 1.0;
  double length = 0.0;
  std::uint32_t trace = 0;
  std::uint8_t direction = 0;  // of the wall, as seen from this side
};

// One wall edge at a vertex and the sector from it to the next wall edge of the fan. An open fan
// has one more entry at its end for the border edge that arrives, which opens no sector.
struct FanSector {
  std::uint32_t corner = kNoIndex;  // the wall edge leaving the fan's vertex; none when closing
  std::uint32_t other = kNoIndex;   // across that edge; the arriving border edge when closing
  std::uint32_t q = 0;              // quarter turns of the sector it opens
  std::uint32_t before = 0;         // quarter turns of the earlier sectors
  std::uint32_t far_vertex = 0;

  bool opens() const { return corner != kNoIndex; }
  // Names the edge by the same number from both sides and from both ends, so that walked_ and
  // fan_holding() recognise it. A border edge has only one corner to be named by.
  std::uint32_t canonical() const {
    if (corner == kNoIndex) return other;
    return other == kNoIndex ? corner : std::min(corner, other);
  }
};

// The wall edges round one vertex in turning order. A vertex can have several fans, and a fan that
// walls pass straight through keeps no node.
struct WallFan {
  std::uint32_t vertex = 0;
  bool open = false;
  std::vector<FanSector> sectors;
  std::uint32_t node = kNoIndex;

  std::uint32_t quarter_turns() const {
    std::uint32_t sum = 0;
    for (const FanSector& s : sectors) sum += s.q;
    // An open fan counts two more quarter turns for the outside, so a straight border with one
    // sector of 2 gets a full turn of 4.
    return sum + (open ? 2 : 0);
  }
};

class WallTracer {
 public:
  WallTracer(const MapWalker& walker, std::span<const std::uint8_t> singular,
             std::span<const std::uint8_t> cut, std::span<const std::uint8_t> curve, double budget)
      : walker_(walker),
        mesh_(*walker.mesh),
        opposite_(walker.topology->opposite),
        singular_(singular),
        cut_(cut),
        curve_(curve),
        budget_(budget) {
    // A corner also stands for the edge from its vertex to that of the next corner, which is how
    // the cut and curve flags mark edges.
    const std::size_t corners = 3 * mesh_.triangle_count();
    TESSIVAR_CHECK(
        singular.size() == mesh_.vertex_count() && cut.size() == corners && curve.size() == corners,
        "the wall inputs do not cover the mesh");
    node_of_vertex_.assign(mesh_.vertex_count(), kNoIndex);
    pass_marks_.assign(mesh_.vertex_count(), {});
    edge_marks_.assign(corners, {});
    walls_.assign(mesh_.triangle_count(), {});
    fans_of_vertex_.assign(mesh_.vertex_count(), {});
    // A budget that is no finite number would let a lost trace run on for ever: its steps are
    // bounded by 64 per triangle instead.
    const double steps = std::isfinite(budget) ? std::floor(budget * 64.0)
                                               : 64.0 * static_cast<double>(mesh_.triangle_count());
    // A budget of 200 allows 200 × 64 + 1024 = 13824 steps. The cap of 1e18 keeps the conversion
    // to 64 bits in range, and a zero or negative budget still leaves 1024 steps.
    step_limit_ = (steps > 0.0 ? static_cast<std::uint64_t>(std::min(steps, 1e18)) : 0) + 1024;
  }

  // The order matters: walls end at fan nodes, so these come first; walking may add nodes on
  // closed loops, which must exist before traces leave the wall nodes; and all marks of the walls
  // must be set before free traces run. The result is moved out, so a tracer is good for one run.
  WallTracing run(std::span<const std::uint32_t> seeds) {
    singular_nodes();
    build_fans();
    fan_nodes();
    walls();
    spokes_of_wall_nodes();
    seed_nodes(seeds);
    motorcycle_loop();
    finish();
    return std::move(result_);
  }

 private:
  std::vector<WallNode>& nodes() { return result_.nodes; }
  std::vector<Trace>& traces() { return result_.traces; }

  std::uint32_t add_node(const WallNode& node) {
    TESSIVAR_CHECK(nodes().size() < kNoIndex, "more nodes than 32-bit indices hold");
    nodes().push_back(node);
    return static_cast<std::uint32_t>(nodes().size() - 1);
  }

  std::uint32_t start_trace(std::uint32_t node, const FanEntry& spoke, double direction_number) {
    TESSIVAR_CHECK(traces().size() < kNoIndex, "more traces than 32-bit indices hold");
    Trace trace;
    trace.start_node = node;
    trace.start_direction = direction_number;
    trace.points = {nodes()[node].position};
    trace.triangle = spoke.triangle;
    // The spoke gives the direction in the frame of its own triangle, which is why triangle,
    // direction and start point are taken from it together.
    trace.direction = spoke.direction & 3u;
    trace.point = walker_.uv[3 * spoke.triangle + spoke.corner];
    trace.running = 1;
    traces().push_back(std::move(trace));
    return static_cast<std::uint32_t>(traces().size() - 1);
  }

  const std::vector<FanEntry>& spokes_of(std::uint32_t v) {
    auto [entry, made] = spoke_cache_.try_emplace(v);
    // Found once per vertex. References to entries of a std::map stay valid when others are added,
    // so the returned one can be kept.
    if (made) entry->second = vertex_spokes(walker_, v);
    return entry->second;
  }

  // --- Nodes at singular vertices ---

  void singular_nodes() {
    wall_vertex_.assign(mesh_.vertex_count(), 0);
    for (std::uint32_t c = 0; c < cut_.size(); ++c) {
      if (!cut_[c]) continue;
      wall_vertex_[mesh_.corner_vertex(c)] = 1;
      wall_vertex_[mesh_.corner_vertex(next_corner(c))] = 1;
    }
    for (std::uint32_t v = 0; v < mesh_.vertex_count(); ++v) {
      // Singular vertices on walls are left to the fans, which give them a node with the walls in
      // its turning order. Only the nodes made here enter node_of_vertex_.
      if (!singular_[v] || wall_vertex_[v] || walker_.corner_of_vertex[v] == kNoIndex) continue;
      const std::vector<FanEntry> spokes = spokes_of(v);
      // The period is the number of spokes, one per quarter turn, and spoke k starts the trace
      // with direction number k.
      const std::uint32_t node = add_node({.vertex_mark = 1,
                                           .vertex = v,
                                           .position = mesh_.positions[v],
                                           .period = static_cast<double>(spokes.size())});
      node_of_vertex_[v] = node;
      for (std::size_t k = 0; k < spokes.size(); ++k)
        start_trace(node, spokes[k], static_cast<double>(k));
    }
  }

  // --- Wall fans ---

  // The angle at the corner's vertex inside its triangle, in the map.
  double corner_angle(std::uint32_t c) const {
    const MapPoint e1 = minus(walker_.uv[next_corner(c)], walker_.uv[c]);
    const MapPoint e2 = minus(walker_.uv[prev_corner(c)], walker_.uv[c]);
    const double d = e1[0] * e2[0] + e1[1] * e2[1];
    // The sign is kept, so a triangle folded over in the map takes its angle away from the
    // sector's sum.
    double y = e1[0] * e2[1] - e1[1] * e2[0];
    // A sliver reads as a flat angle rather than a full turn.
    if (std::abs(y) <= 1e-9 * std::hypot(e1[0], e1[1]) * std::hypot(e2[0], e2[1])) y = std::abs(y);
    return std::atan2(y, d);
  }

  void build_fans() {
    visited_corner_.assign(cut_.size(), 0);
    // The first pass starts only at border edges, so that an open fan is walked from its one end
    // to the other. Started in the middle, it would miss the sectors before that edge. The second
    // pass takes the closed fans that remain.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::uint32_t c = 0; c < cut_.size(); ++c) {
        if (!cut_[c] || visited_corner_[c]) continue;
        if (pass == 0 && opposite_[c] != kNoIndex) continue;
        build_fan(c);
      }
    }
  }

  void build_fan(std::uint32_t first) {
    WallFan fan;
    fan.vertex = mesh_.corner_vertex(first);
    std::uint32_t before = 0;
    std::uint32_t c = first;
    for (std::size_t guard = 0; guard <= cut_.size(); ++guard) {
      double sum = corner_angle(c);
      // The arriving edge ends at the fan's vertex, and the corner opposite to it sits at the same
      // vertex in the next triangle. The loop turns on like this until it meets a wall or a
      // border.
      std::uint32_t arriving = prev_corner(c);
      for (std::size_t turn = 0; turn <= cut_.size(); ++turn) {
        if (cut_[arriving] || opposite_[arriving] == kNoIndex) break;
        const std::uint32_t o = opposite_[arriving];
        sum += corner_angle(o);
        arriving = prev_corner(o);
      }
      // Corner angles of 0.5, 0.6 and 0.5 radians sum to 1.6, which is 1.02 quarter turns and
      // rounds to 1.
      const double quarters = std::round(sum / (std::numbers::pi / 2));
      // A sector spans at least one quarter turn, also when its angles are not numbers, so the
      // walls round a vertex keep distinct direction numbers.
      const std::uint32_t q =
          std::isnan(quarters) || quarters < 1.0 ? 1 : static_cast<std::uint32_t>(quarters);
      fan.sectors.push_back({c, opposite_[c], q, before, mesh_.corner_vertex(next_corner(c))});
      before += q;
      visited_corner_[c] = 1;
      // The border closes the fan with an entry that has no leaving corner and spans nothing; its
      // number is that of the arriving border edge.
      if (opposite_[arriving] == kNoIndex) {
        fan.sectors.push_back({kNoIndex, arriving, 0, before, mesh_.corner_vertex(arriving)});
        fan.open = true;
        break;
      }
      // The same wall edge seen from its other side leaves the vertex and opens the next sector.
      c = opposite_[arriving];
      if (c == first || visited_corner_[c]) break;
    }
    fans_of_vertex_[fan.vertex].push_back(static_cast<std::uint32_t>(fans_.size()));
    fans_.push_back(std::move(fan));
  }

  // Two wall edges with a half turn between them on each side of the surface. In an open fan the
  // second entry is the closing one, so only the first sector is tested.
  static bool passes_straight(const WallFan& fan) {
    return fan.sectors.size() == 2 && fan.sectors[0].q == 2 && (fan.open || fan.sectors[1].q == 2);
  }

  void give_node(WallFan& fan, std::uint8_t corner_mark) {
    // advance() takes a node for a singularity only if it has a vertex mark and no corner mark, so
    // the corner mark makes traces that reach a wall corner stop there as on a wall.
    fan.node = add_node({.vertex_mark = !fan.open && singular_[fan.vertex] ? 1u : 0u,
                         .vertex = fan.vertex,
                         .position = mesh_.positions[fan.vertex],
                         .period = static_cast<double>(fan.quarter_turns()),
                         .corner_mark = corner_mark});
  }

  void fan_nodes() {
    for (WallFan& fan : fans_)
      if (!passes_straight(fan)) give_node(fan, 1);
  }

  // --- Walls ---

  void walls() {
    // Edges are marked by their canonical corner, so a wall walked from one end is skipped when
    // its other end is tried.
    walked_.assign(cut_.size(), 0);
    for (std::uint32_t f = 0; f < fans_.size(); ++f) {
      if (fans_[f].node == kNoIndex) continue;
      for (std::uint32_t s = 0; s < fans_[f].sectors.size(); ++s) walk_wall(f, s);
    }
    // Closed loops of walls without a turn get a node on their first fan.
    for (std::uint32_t f = 0; f < fans_.size(); ++f) {
      if (fans_[f].node != kNoIndex) continue;
      const auto& sectors = fans_[f].sectors;
      const bool unwalked = std::any_of(sectors.begin(), sectors.end(), [&](const FanSector& s) {
        return s.opens() && !walked_[s.canonical()];
      });
      if (!unwalked) continue;
      give_node(fans_[f], 0);
      // The first sector of a fan opens a wall edge, and the walk comes back to the node just
      // given.
      walk_wall(f, 0);
    }
  }

  void set_pass_mark(std::uint32_t v, double position, std::uint32_t c, std::uint8_t direction,
                     std::uint32_t trace) {
    PassMark& mark = pass_marks_[v];
    // The first trace through a vertex keeps the mark, so later ones stop on that trace.
    if (mark.set) return;
    mark = {true, position, c / 3, c % 3, direction, trace};
  }

  void walk_wall(std::uint32_t f, std::uint32_t s) {
    const FanSector& first = fans_[f].sectors[s];
    if (!first.opens() || walked_[first.canonical()]) return;
    // The marks need the trace's number while it is being walked, though it is stored only at its
    // end. No other trace may be added in between.
    const auto index = static_cast<std::uint32_t>(traces().size());
    TESSIVAR_CHECK(index < kNoIndex, "more traces than 32-bit indices hold");
    Trace wall;
    wall.start_node = fans_[f].node;
    wall.start_direction = first.before;
    // Border and line start set and are cleared by the first edge that does not qualify, so they
    // hold only for a wall that qualifies along its whole length.
    wall.feature = 1;
    wall.border = 1;
    wall.line = 1;
    std::uint32_t v = fans_[f].vertex;
    FanSector sector = first;
    for (std::size_t guard = 0; guard <= cut_.size(); ++guard) {
      const std::uint32_t c = sector.corner;
      walked_[sector.canonical()] = 1;
      const MapPoint delta = minus(walker_.uv[next_corner(c)], walker_.uv[c]);
      const auto [direction, major] = major_direction(delta);
      wall.segments.push_back({walker_.uv[c], major, wall.length, c / 3, direction});
      wall.points.push_back(mesh_.positions[v]);
      set_pass_mark(v, wall.length, c, direction, index);

      // Free traces find a wall by these marks on its edges and by the pass marks on its vertices,
      // not by the segments in walls_.
      edge_marks_[c] = {true, wall.length, 1.0, major, index, direction};
      result_.walls_off_grid += off_grid(delta);
      if (sector.other != kNoIndex) {
        const std::uint32_t o = sector.other;
        const MapPoint back = minus(walker_.uv[next_corner(o)], walker_.uv[o]);
        const auto [back_direction, back_major] = major_direction(back);
        // The far side sees the edge backwards. An edge of length 2 that begins at wall position 5
        // gets offset 7 and sign −1 there, so a hit a quarter of the way along it lies at 7 − 0.25
        // × 2 = 6.5. The direction is turned by a half to remain that of the wall.
        edge_marks_[o] = {true,  wall.length + major,
                          -1.0,  back_major,
                          index, static_cast<std::uint8_t>((back_direction + 2) & 3u)};
        result_.walls_off_grid += off_grid(back);
      }
      wall.border = wall.border && sector.other == kNoIndex;
      wall.line = wall.line && (curve_[c] || (sector.other != kNoIndex && curve_[sector.other]));

      wall.length += major;
      v = sector.far_vertex;
      const std::uint32_t edge = sector.canonical();
      // The next fan is found by the edge just walked, since the far vertex can have several fans.
      const auto [far_fan, matched] = fan_holding(v, edge);
      const WallFan& fan = fans_[far_fan];
      if (fan.node != kNoIndex) {
        wall.points.push_back(mesh_.positions[v]);
        set_pass_mark(v, wall.length, c, direction, index);
        wall.ended = 1;
        wall.end_node = fan.node;
        wall.end_direction = fan.sectors[matched].before;
        traces().push_back(std::move(wall));
        return;
      }
      // A straight pass: go on with the sector that did not match.
      sector = fan.sectors[1 - matched];
      TESSIVAR_CHECK(sector.opens(), "a spoke has a side");
    }
    TESSIVAR_CHECK(false, "a wall does not come back to a node");
  }

  std::pair<std::uint32_t, std::uint32_t> fan_holding(std::uint32_t v, std::uint32_t edge) const {
    // All fans of the vertex are searched, and the sector found is the edge by which the wall
    // arrives.
    for (const std::uint32_t f : fans_of_vertex_[v]) {
      const auto& sectors = fans_[f].sectors;
      for (std::uint32_t s = 0; s < sectors.size(); ++s)
        if (sectors[s].canonical() == edge) return {f, s};
    }
    TESSIVAR_CHECK(false, "a wall edge is listed at both its ends");
    return {0, 0};
  }

  // --- Traces leaving wall nodes and seeds ---

  void spokes_of_wall_nodes() {
    for (const WallFan& fan : fans_) {
      if (fan.node == kNoIndex) continue;
      for (const FanSector& sector : fan.sectors) {
        // A sector of one quarter turn has no room for a trace between its walls.
        if (!sector.opens() || sector.q <= 1) continue;
        const std::uint32_t c = sector.corner;
        const auto [d0, major] = major_direction(minus(walker_.uv[next_corner(c)], walker_.uv[c]));
        // A sector of q quarter turns sends out q − 1 traces. With q = 3 and 1 quarter turn before
        // it, they get the direction numbers 2 and 3. A direction without a leaving corner starts
        // none.
        for (std::uint32_t f = 1; f < sector.q; ++f) {
          const auto d = static_cast<std::uint8_t>((d0 + f) & 3u);
          const auto entry = first_leaving_corner(walker_, c / 3, c % 3, d);
          if (entry) start_trace(fan.node, *entry, static_cast<double>(f + sector.before));
        }
      }
    }
  }

  void seed_nodes(std::span<const std::uint32_t> seeds) {
    for (const std::uint32_t v : seeds) {
      TESSIVAR_CHECK(v < mesh_.vertex_count(), "a seed names a vertex outside the mesh");
      const std::uint32_t node =
          add_node({.vertex = v, .position = mesh_.positions[v], .period = 4.0});
      // A seed vertex without triangles keeps its node but sends out no trace.
      if (walker_.corner_of_vertex[v] == kNoIndex) continue;
      const std::vector<FanEntry> spokes = vertex_spokes(walker_, v);
      if (spokes.empty()) continue;
      // The mark names the first spoke's trace, which is the next to be stored, at position 0. A
      // trace that runs into the seed vertex therefore stops at the seed's node.
      pass_marks_[v] = {true,
                        0.0,
                        spokes[0].triangle,
                        spokes[0].corner,
                        spokes[0].direction,
                        static_cast<std::uint32_t>(traces().size())};
      for (std::size_t k = 0; k < spokes.size(); ++k)
        start_trace(node, spokes[k], static_cast<double>(k));
    }
  }

  // --- The motorcycle loop ---

  struct HeapItem {
    // The length of the trace when it was queued.
    double key;
    std::uint32_t trace;
  };
  struct Later {
    bool operator()(const HeapItem& a, const HeapItem& b) const {
      // std::priority_queue serves the greatest item, so the order is reversed to serve the
      // shortest trace, and the lower number on equal lengths. std::strong_order ranks NaN too,
      // which a plain comparison would not.
      const auto order = std::strong_order(a.key, b.key);
      if (order != 0) return order > 0;
      return a.trace > b.trace;
    }
  };

  void motorcycle_loop() {
    // Walls are complete and not running, so only the spokes and seed traces are queued.
    for (std::uint32_t t = 0; t < traces().size(); ++t)
      if (traces()[t].running) heap_.push({0.0, t});
    while (!heap_.empty()) {
      const HeapItem item = heap_.top();
      heap_.pop();
      // A trace can be stopped by another one, by a merge or head on, while its item still waits
      // in the heap.
      if (traces()[item.trace].running) advance(item.trace);
    }
  }

  void record_segment(std::uint32_t t, std::uint32_t triangle, MapPoint start,
                      std::uint8_t direction, double length, MapPoint end) {
    Trace& trace = traces()[t];
    const Vector3 at = point_at_barycentric(walker_, triangle, end);
    // A step of no length leaves no segment to run into, but its point is still recorded. The
    // segment takes the trace's length before this step as its offset.
    if (length > 0.0) {
      walls_[triangle].push_back({start, length, trace.length, t, direction});
      trace.segments.push_back({start, length, trace.length, triangle, direction});
    }
    trace.length += length;
    trace.point = end;
    trace.points.push_back(at);
  }

  void lose(std::uint32_t t, const char* reason) {
    Trace& trace = traces()[t];
    if (debug_lost())
      debug_line(fmt::format("lost trace {}: {}, length {}, {} steps, at ({})\n", t, reason,
                             fixed(trace.length, 1), trace.steps,
                             point_text(last_point(trace), 3)));
    // The trace stops without being marked as ended, so finish() counts it as unfinished.
    trace.running = 0;
  }

  void end_at(std::uint32_t t, std::uint32_t node, double direction) {
    Trace& trace = traces()[t];
    trace.running = 0;
    trace.ended = 1;
    trace.end_node = node;
    trace.end_direction = direction;
  }

  // The rank among the spokes of v of the spoke that d reversed leaves along, from the vertex
  // of corner k of triangle t.
  std::optional<std::uint32_t> spoke_rank(std::uint32_t v, std::uint32_t t, std::uint32_t k,
                                          std::uint8_t d) {
    const auto spoke = leaving_corner_near(walker_, t, k, static_cast<std::uint8_t>((d + 2) & 3u));
    if (!spoke) return std::nullopt;
    const std::vector<FanEntry>& spokes = spokes_of(v);
    const auto found = std::find(spokes.begin(), spokes.end(), *spoke);
    if (found == spokes.end()) return std::nullopt;
    return static_cast<std::uint32_t>(found - spokes.begin());
  }

  double hits_singularity(std::uint32_t n, std::uint32_t t, std::uint32_t k, std::uint8_t d) {
    const WallNode& node = nodes()[n];
    TESSIVAR_CHECK(node.vertex_mark == 1, "a trace runs into a node without a vertex");
    const auto rank = spoke_rank(node.vertex, t, k, d);
    // Reaching a singularity in this way counts as an overlap, whether or not a spoke matches.
    ++result_.overlaps;
    if (debug_lost())
      debug_line(fmt::format("overlap A: a trace runs into singularity {} at ({}), rank {}\n",
                             node.vertex, point_text(node.position, 4),
                             rank ? fmt::format("Some({})", *rank) : std::string("None")));
    // A quarter above the rank gives the arriving end a number of its own between two spokes, so
    // it does not coincide with the trace that left there. Without a matching spoke, −0.5 puts it
    // before all of them.
    return rank ? *rank + 0.25 : -0.5;
  }

  // Where a trace stopped on a merged trace lies along the trace that continues it.
  void follow_merge(std::uint32_t& h, double& p, std::uint8_t& r) const {
    const Trace& merged = traces()[h];
    // One step is enough: the trace that took over has ended, and only running traces can be
    // merged, so it is not merged itself.
    if (!merged.merged) return;
    h = merged.merged_into;
    const double length = traces()[h].length;
    TESSIVAR_CHECK(!(length < 0.0), "a trace has a negative length");
    // The continuing trace runs the other way and ends where the merged one started. With a length
    // of 10, position 3 becomes 7, and the relative direction turns by a half.
    p = std::clamp(length - p, 0.0, length);
    r ^= 2u;
  }
  const std::vector<Trace>& traces() const { return result_.traces; }

  void stop_on_trace(std::uint32_t t, std::uint32_t h, std::uint8_t r, const Vector3& point,
                     double p) {
    // Marks and segments may still name a trace that has since been merged, so this comes before
    // any use of the position.
    follow_merge(h, p, r);
    Trace& crossed = traces()[h];
    std::uint32_t node = kNoIndex;
    std::uint32_t key = 0;
    for (const TraceCrossing& crossing : crossed.crossings) {
      // A node already on the trace within the tolerance is used again, so traces that cross at
      // one point share one node.
      if (std::abs(crossing.position - p) <= kPositionTolerance) {
        node = crossing.node;
        key = crossing.direction;
        break;
      }
    }
    const auto whole_key = [](double direction) {
      // Direction numbers from hits_singularity() may be fractions or negative: 2.25 becomes 2 and
      // −0.5 becomes 0.
      return static_cast<std::uint32_t>(std::clamp(direction, 0.0, 255.0));
    };
    if (node == kNoIndex) {
      if (p <= kPositionTolerance) {
        node = crossed.start_node;
        key = whole_key(crossed.start_direction);
      } else if (crossed.ended && p >= crossed.length - kPositionTolerance) {
        node = crossed.end_node;
        // The end direction points back along the arriving trace, so a half turn gives the
        // direction in which it was running.
        key = whole_key(crossed.end_direction) ^ 2u;
      } else {
        node = add_node({.position = point, .period = 4.0});
        Trace& head = traces()[h];
        // The crossed trace has its running end here and lies on the same axis, so the two share
        // this junction and neither goes on.
        if (r % 2 == 0 && head.running && p >= head.length - kPositionTolerance) {
          // Head on: the crossed trace stops at the same junction.
          end_at(h, node, 2.0);
          nodes()[node].keys[2] = 1;
        } else {
          head.crossings.push_back({p, node, 0});
          // The crossed trace runs through the node from key 2 to key 0 and takes both.
          nodes()[node].keys[0] = nodes()[node].keys[2] = 1;
        }
      }
    }
    // The key of the way back along the arriving trace. Coming in at r = 1 across a trace with key
    // 0, it takes (0 + 1) % 4 ^ 2 = 3.
    const std::uint32_t f = ((key + r) % 4) ^ 2u;
    WallNode& met = nodes()[node];
    if (met.keys[f]) {
      // The key is taken, so two arcs would leave the node in the same direction; the trace still
      // ends here and the clash is counted.
      ++result_.overlaps;
      if (debug_lost())
        debug_line(
            fmt::format("overlap B: trace {} stops on trace {} at ({}) where key {} is "
                        "taken\n",
                        t, h, point_text(point, 4), f));
    }
    met.keys[f] = 1;
    end_at(t, node, static_cast<double>(f));
  }

  // Trace t reached the node from which q started, along q's own spoke, so both follow one line. t
  // becomes the whole line and q stops without an end of its own.
  void merge(std::uint32_t t, std::uint32_t q, std::uint32_t n, std::uint32_t rank) {
    Trace& arriving = traces()[t];
    Trace& other = traces()[q];
    const double length = arriving.length;
    // Nodes that others made on q move over to t, measured from its start: with a length of 10, a
    // crossing at 3 becomes one at 7. Their directions turn by a half, as t runs against q.
    for (const TraceCrossing& crossing : other.crossings)
      arriving.crossings.push_back({std::clamp(length - crossing.position, 0.0, length),
                                    crossing.node,
                                    static_cast<std::uint8_t>((crossing.direction & 3u) ^ 2u)});
    other.crossings.clear();
    other.running = 0;
    other.merged = 1;
    other.merged_into = t;
    // The exact rank is used here, without the quarter of hits_singularity(), because the line
    // really leaves by that spoke and is no overlap.
    end_at(t, n, static_cast<double>(rank));
  }

  void advance(std::uint32_t t) {
    // References to traces hold through the whole loop, since traces are added only before it
    // starts.
    Trace& trace = traces()[t];
    ++trace.steps;
    // The length alone would not stop a trace that makes only steps of no length, so steps are
    // limited too.
    if (trace.length > budget_ || trace.steps > step_limit_) return lose(t, "too long");
    const auto triangle = static_cast<std::uint32_t>(trace.triangle);
    const std::uint8_t d = trace.direction;
    const MapPoint p = trace.point;
    const auto exit = exit_triangle(walker_, triangle, p, d);
    if (!exit) return lose(t, "no way out of the triangle");
    const double e = exit->distance;

    // The axis is 0 for u and 1 for v, and sigma is the sign of travel along it. Distances
    // multiplied by sigma count forwards from the current point.
    const int axis = d & 1;
    const double sigma = d < 2 ? 1.0 : -1.0;
    bool found = false;
    bool best_crossing = false;
    double best = 0.0;
    const WallSegment* best_wall = nullptr;
    for (const WallSegment& w : walls_[triangle]) {
      // Other spokes of the same node that start in this triangle share the starting point and
      // must not stop the trace on its first step.
      if (trace.steps == 1 && w.offset == 0.0 && w.start == p) continue;
      const int w_axis = w.direction & 1;
      const MapPoint dw = direction_vector(static_cast<std::uint8_t>(w.direction));
      double candidate = 0.0;
      bool crossing = false;
      if (w_axis == axis) {
        // A wall beside the trace is on its line as far off as a point along a trace is at
        // that trace's end: with a narrower band, two halves of one separatrix passing within
        // it run on past each other and each is snapped onto the other's singularity.
        if (w.trace == t || std::abs(p[1 - axis] - w.start[1 - axis]) > kPositionTolerance) {
          continue;
        }
        // The stretch of the wall measured from the current point in the direction of travel. It
        // counts only if it overlaps the way to the exit by more than the tolerance, so walls that
        // merely touch end to end are passed. With 1 to go and a wall from 0.4 to 2, the trace
        // stops at 0.4.
        const double s0 = (w.start[axis] - p[axis]) * sigma;
        const double s1 = s0 + w.length * dw[axis] * sigma;
        const double lo = std::min(s0, s1), hi = std::max(s0, s1);
        if (!(std::min(hi, e) - std::max(lo, 0.0) > kWallTolerance)) continue;
        candidate = std::max(lo, 0.0);
      } else {
        // The wall must be met ahead and before the exit, and the meeting point must lie between
        // the wall's ends, each within the tolerance. The trace's own earlier segments count here,
        // so it can stop on itself.
        const double along = (w.start[axis] - p[axis]) * sigma;
        if (!(along >= -kWallTolerance && along <= e + kWallTolerance)) continue;
        const double on_wall = (p[w_axis] - w.start[w_axis]) * dw[w_axis];
        if (!(on_wall >= -kWallTolerance && on_wall <= w.length + kWallTolerance)) continue;
        candidate = std::clamp(along, 0.0, e);
        crossing = true;
      }
      // The nearest meeting wins, but a crossing is preferred to a wall on the same line when both
      // are within the tolerance.
      if (!found || candidate < best - kWallTolerance ||
          (crossing && !best_crossing && candidate <= best + kWallTolerance)) {
        found = true;
        best = candidate;
        best_crossing = crossing;
        best_wall = &w;
      }
    }

    if (!found) return run_to_exit(t, triangle, p, d, *exit);

    const WallSegment w = *best_wall;  // the wall lists may grow below
    const MapPoint dv = direction_vector(d);
    const MapPoint meet{p[0] + best * dv[0], p[1] + best * dv[1]};
    record_segment(t, triangle, p, d, best, meet);
    const int w_axis = w.direction & 1;
    const MapPoint dw = direction_vector(static_cast<std::uint8_t>(w.direction));
    // Position of the meeting point along the crossed trace, held within the segment against
    // rounding.
    double position =
        w.offset + std::clamp((meet[w_axis] - w.start[w_axis]) * dw[w_axis], 0.0, w.length);
    // Quarter turns from the wall's direction to the trace's own: 0 with it, 2 against it, 1 or 3
    // across.
    auto r = static_cast<std::uint8_t>((d - w.direction) & 3u);
    std::uint32_t h = w.trace;
    follow_merge(h, position, r);
    const Trace& crossed = traces()[h];
    std::uint32_t node = kNoIndex;
    // Within the tolerance of an end, the trace has met the node there and not the line between.
    if (position <= kPositionTolerance)
      node = crossed.start_node;
    else if (crossed.ended && position >= crossed.length - kPositionTolerance)
      node = crossed.end_node;
    if (node != kNoIndex && nodes()[node].vertex_mark == 1 && nodes()[node].corner_mark == 0) {
      const auto b = uv_barycentric(walker_, triangle, meet);
      // The singularity sits at a corner of this triangle, taken as the one with the largest
      // weight at the meeting point.
      std::uint32_t corner = 0;
      for (std::uint32_t k = 1; k < 3; ++k)
        if (b[k] >= b[corner]) corner = k;
      end_at(t, node, hits_singularity(node, triangle, corner, d));
      return;
    }
    // The merge is already followed here, so doing it again in that call changes nothing.
    stop_on_trace(t, h, r, point_at_barycentric(walker_, triangle, meet), position);
  }

  void run_to_exit(std::uint32_t t, std::uint32_t triangle, MapPoint p, std::uint8_t d,
                   const TriangleExit& exit) {
    record_segment(t, triangle, p, d, exit.distance, exit.point);
    Trace& trace = traces()[t];
    if (exit.kind == ExitKind::Vertex) {
      const std::uint32_t k = exit.index;
      const std::uint32_t v = mesh_.corner_vertex(3 * triangle + k);
      if (const std::uint32_t n = node_of_vertex_[v]; n != kNoIndex) {
        if (const auto rank = spoke_rank(v, triangle, k, d)) {
          // Looks for the trace that left the singularity along this very spoke. If it still runs,
          // the two are halves of one line and are merged; if it has stopped or is this trace
          // itself, the arrival counts as a hit on the singularity.
          for (std::uint32_t q = 0; q < traces().size(); ++q) {
            const Trace& other = traces()[q];
            if (other.feature || other.start_node != n ||
                other.start_direction != static_cast<double>(*rank))
              continue;
            if (q != t && other.running) return merge(t, q, n, *rank);
            break;
          }
        }
        end_at(t, n, hits_singularity(n, triangle, k, d));
        return;
      }
      if (const PassMark mark = pass_marks_[v]; mark.set) {
        // The fan carries the direction round the vertex from triangle to triangle, so it can be
        // compared with the mark in the mark's own triangle.
        for (const FanEntry& entry : corner_fan(walker_, triangle, k, d)) {
          if (entry.triangle != mark.triangle) continue;
          return stop_on_trace(t, mark.trace,
                               static_cast<std::uint8_t>((entry.direction - mark.direction) & 3u),
                               mesh_.positions[v], mark.position);
        }
        return lose(t, "vertex A");
      }
      const auto entry = first_leaving_corner(walker_, triangle, k, d);
      if (!entry) return lose(t, "vertex B");
      // The first trace through the vertex passes on and leaves its mark, at which later ones will
      // stop.
      pass_marks_[v] = {true, trace.length, entry->triangle, entry->corner, entry->direction, t};
      trace.triangle = entry->triangle;
      trace.direction = entry->direction;
      // The point is set to the corner itself in the new triangle, so rounding on the way here is
      // not carried on.
      trace.point = walker_.uv[3 * entry->triangle + entry->corner];
      heap_.push({trace.length, t});
      return;
    }
    const std::uint32_t c = 3 * triangle + exit.index;
    // A wall lies on the exit edge, so the trace ends on it. The exit parameter gives the place
    // along the edge, which the mark turns into a position along the wall.
    if (const WallEdgeMark mark = edge_marks_[c]; mark.set) {
      return stop_on_trace(t, mark.trace, static_cast<std::uint8_t>((d - mark.direction) & 3u),
                           point_at_barycentric(walker_, triangle, exit.point),
                           mark.offset + exit.parameter * mark.sign * mark.length);
    }
    const auto next = step_across_edge(walker_, triangle, exit.index, d, exit.parameter);
    if (!next) return lose(t, "no triangle across the edge");
    // Triangle, point and direction change together, as the point and direction are given in the
    // next triangle's frame.
    trace.triangle = next->triangle;
    trace.point = next->point;
    trace.direction = next->direction;
    heap_.push({trace.length, t});
  }

  void finish() {
    const bool debug = debug_lost();
    for (std::uint32_t t = 0; t < traces().size(); ++t) {
      const Trace& trace = traces()[t];
      // A merged trace has no end of its own, but the trace that took it over has one, so neither
      // counts as unfinished.
      if (trace.ended || trace.merged) continue;
      ++result_.unfinished;
      if (debug)
        debug_line(
            fmt::format("no end: trace {}, running {}, wall {}, length {}, {} steps, at "
                        "({})\n",
                        t, trace.running ? "true" : "false", trace.feature ? "true" : "false",
                        fixed(trace.length, 1), trace.steps, point_text(last_point(trace), 3)));
    }
  }

  // The walker, the mesh and the flags are only referred to and must outlive the tracer.
  const MapWalker& walker_;
  const TriMesh& mesh_;
  const std::vector<std::uint32_t>& opposite_;
  std::span<const std::uint8_t> singular_;
  std::span<const std::uint8_t> cut_;
  std::span<const std::uint8_t> curve_;
  double budget_;
  std::uint64_t step_limit_ = 0;
  WallTracing result_;
  std::vector<std::uint8_t> wall_vertex_;
  // Holds only singular vertices off the walls; wall fans and seeds keep their nodes elsewhere.
  std::vector<std::uint32_t> node_of_vertex_;
  std::vector<PassMark> pass_marks_;
  std::vector<WallEdgeMark> edge_marks_;
  // Segments of free traces by triangle, filled by record_segment() as they run.
  std::vector<std::vector<WallSegment>> walls_;
  std::vector<WallFan> fans_;
  std::vector<std::vector<std::uint32_t>> fans_of_vertex_;
  std::vector<std::uint8_t> visited_corner_;
  std::vector<std::uint8_t> walked_;
  std::map<std::uint32_t, std::vector<FanEntry>> spoke_cache_;
  std::priority_queue<HeapItem, std::vector<HeapItem>, Later> heap_;
};

}  // namespace

WallTracing trace_walls(const MapWalker& walker, std::span<const std::uint8_t> singular,
                        std::span<const std::uint8_t> cut_corners,
                        std::span<const std::uint8_t> curve_corners, double budget,
                        std::span<const std::uint32_t> seeds) {
  // The tracer is used up by its one run, so each call makes a new one.
  return WallTracer(walker, singular, cut_corners, curve_corners, budget).run(seeds);
}

}  // namespace tessivar
