/*
 * Places the vertices of a quad mesh on a surface from a layout of patches and a whole number of
 * steps per arc. PatchGridMesher::mesh checks its inputs, builds the lattice and the walker over
 * the map, and hands them to GridPlacer, which places each lattice point according to its origin:
 * a node, a step along an arc or a grid point inside a patch. Several lattice points can share one
 * vertex, so positions gather in sums and counts ruled by the strongest role. Side samples and
 * guide line flags have to be ready before the first point is placed. Points that cannot be found
 * through the map are interpolated and counted as lost.
 */
#include "src/meshing/patch_grid.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "src/mesh/edge_set.h"
#include "src/mesh/topology.h"
#include "src/spatial/bvh.h"

namespace tessivar {

namespace {

// Every length below serves as the upper bound of a clamp.
void check_length(double length) {
  // Written so that NaN fails as well. std::clamp is undefined when its upper bound lies below the
  // lower one, which is 0 at the callers.
  TESSIVAR_CHECK(length >= 0.0, "a length along the layout is negative or not a number");
}

// Roles of lattice points; where several meet in one vertex the largest wins.
enum Role : std::uint8_t {
  // The numbers are the priorities that add compares, and run starts all vertices at kPlain, so it
  // has to stay the smallest.
  kPlain = 0,          // patch insides, free arcs, junctions off features
  kSingularity = 1,    // singularity nodes off features
  kGuideLine = 2,      // on feature arcs that follow guide lines
  kGuideCorner = 3,    // corners and singularities on guide lines, when lines were drawn
  kHardEdge = 4,       // on feature arcs that follow no guide line
  kFeatureCorner = 5,  // every other corner, and singularities on features
};

// The last entry whose key is at most x; the first when x lies before all.
template <class Entries, class Key>
std::size_t last_at_most(const Entries& entries, double x, Key key) {
  // Needs entries that are not empty and ascend by key. With keys 0, 2, 5, an x of 2 or 4 gives
  // index 1 and an x of -1 gives 0; among equal keys the last one is taken.
  const auto after = std::upper_bound(entries.begin(), entries.end(), x,
                                      [&](double value, const auto& e) { return value < key(e); });
  return after == entries.begin() ? 0 : static_cast<std::size_t>(after - entries.begin()) - 1;
}

// Gathers positions per lattice vertex for a single run: sides_ and lost_points_ only grow. It
// keeps references and a span into the constructor's arguments, which must outlive it.
class GridPlacer {
 public:
  GridPlacer(const WorkSurface& surface, const Layout& layout,
             const QuantizationResult& quantization, const Lattice& lattice,
             const MapWalker& walker)
      : surface_(surface),
        tmesh_(layout.tmesh),
        lengths_(quantization.lengths),
        lattice_(lattice),
        walker_(walker) {}

  PatchGridMesh run() {
    // One entry per patch, empty for a patch that is no rectangle, so that patch numbers index
    // sides_ directly.
    sides_.reserve(tmesh_.patches.size());
    for (std::uint32_t p = 0; p < tmesh_.patches.size(); ++p)
      sides_.push_back(sample_patch_side(tmesh_, lengths_, p));
    // Comes before the placing loop, as place_node and place_arc_point read follows_line_.
    guide_flags();

    const std::size_t vertices = lattice_.origins.size();
    roles_.assign(vertices, kPlain);
    sums_.assign(vertices, Vector3{});
    counts_.assign(vertices, 0);
    held_.assign(vertices, 0);
    for (std::size_t point = 0; point < lattice_.point_origins.size(); ++point) {
      const std::uint32_t v = lattice_.point_vertices[point];
      TESSIVAR_CHECK(v < vertices, "a lattice point names a missing vertex");
      const LatticeOrigin& origin = lattice_.point_origins[point];
      // The kind decides what the values mean: a node; an arc and a step along it; or a patch with
      // its column and row.
      switch (origin.kind) {
        case 0:
          place_node(v, origin.values[0]);
          break;
        case 1:
          place_arc_point(v, origin.values[0], origin.values[1]);
          break;
        default:
          add(v, inner_point(origin.values[0], origin.values[1], origin.values[2]), kPlain);
          break;
      }
    }

    PatchGridMesh result;
    result.mesh.positions.resize(vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
      // A vertex that no point reached has a zero sum and count; the lower bound of 1 avoids a
      // division by zero and leaves it at the origin.
      result.mesh.positions[v] = sums_[v] * (1.0 / std::max<double>(counts_[v], 1.0));
      const auto index = static_cast<std::uint32_t>(v);
      // Tested before the role because held_ outlasts it: a kGuideCorner vertex taken over by a
      // kHardEdge point is still held. No vertex enters both lists, and plain vertices and
      // singularities off features enter neither.
      if (held_[v])
        result.held_vertices.push_back(index);
      else if (roles_[v] == kGuideLine || roles_[v] == kHardEdge)
        result.line_vertices.push_back(index);
    }
    result.mesh.faces = quads_to_faces(lattice_.quads);
    result.lattice_vertex_count = vertices;
    result.lattice_quad_count = lattice_.quads.size();
    result.lost_points = lost_points_;
    return result;
  }

 private:
  const TMeshTrace& trace_of(std::uint32_t arc) const {
    TESSIVAR_CHECK(arc < tmesh_.arcs.size(), "a lattice point names a missing arc");
    const std::uint32_t t = tmesh_.arcs[arc].trace;
    TESSIVAR_CHECK(t < tmesh_.traces.size(), "an arc names a missing trace");
    return tmesh_.traces[t];
  }

  // x is an arclength of the whole trace, not of one arc, so callers work it out from arc.span.
  std::optional<Vector3> on_trace(const TMeshTrace& trace, double x) const {
    const auto at = point_at_arclength(trace, x);
    if (!at) return std::nullopt;
    return point_at_barycentric(walker_, at->triangle, at->point);
  }

  // Here x runs from the start of side s in the order of the patch boundary, across all arcs of
  // that side.
  std::optional<Vector3> on_side(const PatchSides& sides, std::uint32_t s, double x) const {
    const auto at = side_point(sides, tmesh_, s, x);
    if (!at) return std::nullopt;
    return point_at_barycentric(walker_, at->triangle, at->point);
  }

  Vector3 node_at(std::uint32_t n) const {
    TESSIVAR_CHECK(n < tmesh_.nodes.size(), "an arc names a missing node");
    return tmesh_.nodes[n].at;
  }

  // A feature arc follows a guide line when the hard edge nearest its midpoint is a guide edge
  // that is not a preferred one; borders never do.
  void guide_flags() {
    // Arcs that are skipped below, or all of them when there are no guide edges, keep 0 and count
    // as following no line.
    follows_line_.assign(tmesh_.arcs.size(), 0);
    const EdgeSet preferred = edge_set(surface_.angle_edges);
    EdgeSet guides;
    for (const VertexPair& e : surface_.inner_hard_edges)
      if (!preferred.contains(e[0], e[1])) guides.insert(e[0], e[1]);
    if (guides.empty()) return;
    std::vector<TriangleCorners> segments;
    segments.reserve(surface_.hard_edges.size());
    // All hard edges are indexed, not just the guides, so an arc lying nearest another hard edge
    // is not flagged. Segments keep the order of hard_edges, as the triangle number found below is
    // used as an index into that list.
    for (const VertexPair& e : surface_.hard_edges) {
      TESSIVAR_CHECK(e[0] < surface_.mesh.vertex_count() && e[1] < surface_.mesh.vertex_count(),
                     "a hard edge names a missing vertex");
      const Vector3& b = surface_.mesh.positions[e[1]];
      // The index takes triangles, so an edge is stored as one with its last two corners together;
      // its closest point is that of the segment.
      segments.push_back({surface_.mesh.positions[e[0]], b, b});
    }
    const Bvh index = Bvh::build(std::move(segments));
    // Each task writes only the flags of its own arcs. They are whole bytes, so neighbouring arcs
    // can be written at once without a race.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tmesh_.arcs.size()), [&](const auto& r) {
      for (std::size_t a = r.begin(); a != r.end(); ++a) {
        const TMeshArc& arc = tmesh_.arcs[a];
        if (!arc.feature || arc.border) continue;
        const auto mid =
            on_trace(trace_of(static_cast<std::uint32_t>(a)), (arc.span[0] + arc.span[1]) / 2.0);
        // Without a point on the trace, the middle between the arc's end nodes stands in for the
        // midpoint.
        const Vector3 query = mid ? *mid : (node_at(arc.nodes[0]) + node_at(arc.nodes[1])) * 0.5;
        const ClosestPoint nearest = index.closest_point(query);
        if (!nearest.found) continue;
        const VertexPair& e = surface_.hard_edges[nearest.triangle];
        follows_line_[a] = guides.contains(e[0], e[1]) ? 1 : 0;
      }
    });
  }

  static EdgeSet edge_set(std::span<const VertexPair> edges) {
    EdgeSet set;
    for (const VertexPair& e : edges) set.insert(e[0], e[1]);
    return set;
  }

  void place_node(std::uint32_t v, std::uint32_t n) {
    TESSIVAR_CHECK(n < tmesh_.nodes.size(), "a lattice point names a missing node");
    const TMeshNode& node = tmesh_.nodes[n];
    bool on_feature = false;
    // Stays true for a node without feature arcs, so it means something only together with
    // on_feature.
    bool all_lines = true;
    // Half-arc h belongs to arc h / 2; its lowest bit tells the direction and does not matter
    // here.
    for (const std::uint32_t h : node.halves) {
      TESSIVAR_CHECK(h / 2 < tmesh_.arcs.size(), "a node names a missing half-arc");
      if (!tmesh_.arcs[h / 2].feature) continue;
      on_feature = true;
      if (!follows_line_[h / 2]) all_lines = false;
    }
    const bool lines_drawn = !surface_.line_segments.empty();
    Role role = kFeatureCorner;
    switch (node.kind) {
      case NodeKind::Junction:
        role = !on_feature ? kPlain : (all_lines ? kGuideLine : kHardEdge);
        break;
      case NodeKind::Singularity:
        role = !on_feature                  ? kSingularity
               : (all_lines && lines_drawn) ? kGuideCorner
                                            : kFeatureCorner;
        break;
      case NodeKind::Corner:
        role = on_feature && all_lines && lines_drawn ? kGuideCorner : kFeatureCorner;
        break;
    }
    // Corners are held wherever they lie, singularities only on features, junctions not at all.
    if (node.kind == NodeKind::Corner || (node.kind != NodeKind::Junction && on_feature))
      held_[v] = 1;
    add(v, node.at, role);
  }

  void place_arc_point(std::uint32_t v, std::uint32_t a, std::uint32_t t) {
    // trace_of also checks the arc number, so it has to come before arcs[a] is read.
    const TMeshTrace& trace = trace_of(a);
    const TMeshArc& arc = tmesh_.arcs[a];
    // Step t as a fraction of the arc, which needs at least one step. With t = 1, 4 steps and a
    // span of 2 to 6, s is 0.25 and the point lies at arclength 3 of the trace.
    const double s = static_cast<double>(t) / static_cast<double>(lengths_[a]);
    auto at = on_trace(trace, arc.span[0] + (arc.span[1] - arc.span[0]) * s);
    if (!at) {
      ++lost_points_;
      // Falls back to the straight line between the end nodes, which may leave the surface.
      at = node_at(arc.nodes[0]) * (1.0 - s) + node_at(arc.nodes[1]) * s;
    }
    const Role role = !arc.feature ? kPlain : (follows_line_[a] ? kGuideLine : kHardEdge);
    add(v, *at, role);
  }

  // Finds the grid point in column i and row j by starting on side 0 and walking into the patch.
  // The sides run round the patch, so 2 and 3 run against 0 and 1: the point facing s0[i] is s2[w
  // - i], and the one facing s1[j] is s3[h - j].
  Vector3 inner_point(std::uint32_t p, std::uint32_t i, std::uint32_t j) {
    TESSIVAR_CHECK(p < sides_.size() && sides_[p].has_value(),
                   "a patch with a grid is a rectangle");
    const PatchSides& sides = *sides_[p];
    const auto& [s0, s1, s2, s3] = sides.positions;
    const std::size_t w = s0.size() - 1;
    const std::size_t h = s1.size() - 1;
    // Also rules out w or h of 0, so the divisions below are sound.
    TESSIVAR_CHECK(i < w && j < h, "a grid point lies outside its patch");
    const double u = static_cast<double>(i) / static_cast<double>(w);
    const double v = static_cast<double>(j) / static_cast<double>(h);
    const auto& len = sides.lengths;
    // The row's height at its right and left ends, blended by column. With u = 0.25, 3 on the
    // right and 2 on the left, y is 2.25. The line below blends the column's place at the top and
    // bottom by row in the same way.
    const double y = std::min(std::max(u * s1[j] + (1.0 - u) * (len[3] - s3[h - j]), 0.0), len[1]);
    const double x = std::min(std::max(v * (len[2] - s2[w - i]) + (1.0 - v) * s0[i], 0.0), len[0]);
    // side_point gives the direction turned into the patch, which the walk then follows for y.
    if (const auto start = side_point(sides, tmesh_, 0, x)) {
      MapPoint q = start->point;
      if (const auto reached = walk_uv_distance(walker_, start->triangle, q, start->direction, y))
        return point_at_barycentric(walker_, reached->triangle, reached->point);
    }
    // Counted even when the sides below still give a position.
    ++lost_points_;
    const auto bottom = on_side(sides, 0, s0[i]);
    const auto top = on_side(sides, 2, s2[w - i]);
    const auto left = on_side(sides, 3, s3[h - j]);
    const auto right = on_side(sides, 1, s1[j]);
    Vector3 sum;
    int count = 0;
    if (bottom && top) {
      sum += *bottom * (1.0 - v) + *top * v;
      ++count;
    }
    if (left && right) {
      sum += *left * (1.0 - u) + *right * u;
      ++count;
    }
    // The mean of the bottom-top and left-right blends, or the one whose two ends were both found.
    // With neither, the point falls on the origin.
    return count == 0 ? Vector3{} : sum * (1.0 / count);
  }

  // A stronger role starts the vertex afresh; of the corner-like roles only the first point
  // counts, the others are averaged.
  void add(std::uint32_t v, const Vector3& at, Role role) {
    // Two plain points followed by a kHardEdge one leave only the last in the sum, with a count of
    // 1; plain points that come later are ignored.
    if (role > roles_[v]) {
      roles_[v] = role;
      sums_[v] = Vector3{};
      counts_[v] = 0;
    }
    if (role != roles_[v]) return;
    // Averaging would pull a corner or singularity off its node's exact position, so the first
    // point of such a role stays.
    const bool first_only = role == kSingularity || role == kGuideCorner || role == kFeatureCorner;
    if (first_only && counts_[v] > 0) return;
    sums_[v] += at;
    ++counts_[v];
  }

  const WorkSurface& surface_;
  const TMesh& tmesh_;
  std::span<const std::uint32_t> lengths_;
  const Lattice& lattice_;
  const MapWalker& walker_;
  std::vector<std::optional<PatchSides>> sides_;
  std::vector<std::uint8_t> follows_line_;  // per arc
  std::vector<std::uint8_t> roles_;         // per lattice vertex
  std::vector<Vector3> sums_;
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint8_t> held_;
  std::uint64_t lost_points_ = 0;
};

}  // namespace

Lattice build_patch_lattice(const TMesh& tmesh, const QuantizationResult& quantization) {
  // A copy, because build_lattice takes 64-bit lengths.
  const std::vector<std::int64_t> wide(quantization.lengths.begin(), quantization.lengths.end());
  Lattice lattice = build_lattice(tmesh, wide);
  // Emptied, as the placement reads only origins, point_origins, point_vertices and quads.
  lattice.point_classes = {};
  lattice.merges = {};
  lattice.collapsed_arcs = {};
  return lattice;
}

// Walks the patch boundary once from the start of side 0, noting for each side its grid positions,
// its arcs with their offsets and its real length. Gives nothing when the patch has no side
// numbers, no such start, or opposite sides with different numbers of steps.
std::optional<PatchSides> sample_patch_side(const TMesh& tmesh,
                                            std::span<const std::uint32_t> lengths,
                                            std::uint32_t p) {
  TESSIVAR_CHECK(p < tmesh.patches.size(), "a patch number is out of range");
  const TMeshPatch& patch = tmesh.patches[p];
  const auto numbers = patch_side_numbers(patch);
  if (!numbers) return std::nullopt;
  const std::size_t n = patch.boundary.size();
  std::size_t start = n;
  // The boundary list may begin in the middle of a side. With side numbers 0, 1, 2, 3, 3, 0 the
  // start is entry 5, the 0 that follows a 3; starting at entry 0 would split side 0 and give
  // wrong offsets.
  for (std::size_t k = 0; k < n && start == n; ++k)
    if ((*numbers)[k] == 0 && (*numbers)[(k + n - 1) % n] == 3) start = k;
  if (start == n) return std::nullopt;
  PatchSides sides;
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t k = (start + step) % n;
    const std::uint8_t s = (*numbers)[k];
    TESSIVAR_CHECK(s < 4, "a side number is out of range");
    const std::uint32_t h = patch.boundary[k];
    TESSIVAR_CHECK(h / 2 < tmesh.arcs.size() && h / 2 < lengths.size(),
                   "a patch boundary names no arc");
    const double real = tmesh.arcs[h / 2].length;
    check_length(real);
    const std::uint32_t whole = lengths[h / 2];
    std::vector<double>& positions = sides.positions[s];
    // The leading 0 gives a side of q steps q + 1 positions; inner_point relies on this for w and
    // h.
    if (positions.empty()) positions.push_back(0.0);
    const double before = sides.lengths[s];
    // Steps are even within an arc, so its direction does not matter. A real length of 3 in 2
    // steps, begun at 1, adds 2.5 and 4. An arc of 0 steps adds no position, but its length still
    // moves the arcs after it.
    for (std::uint32_t t = 1; t <= whole; ++t) positions.push_back(before + t * real / whole);
    // Offsets never decrease, as lengths are checked to be non-negative; last_at_most depends on
    // that in side_point.
    sides.entries[s].emplace_back(h, before);
    sides.lengths[s] += real;
  }
  const auto& positions = sides.positions;
  if (positions[0].size() != positions[2].size() || positions[1].size() != positions[3].size())
    return std::nullopt;
  return sides;
}

std::optional<MapPosition> side_point(const PatchSides& sides, const TMesh& tmesh, std::uint32_t s,
                                      double x) {
  TESSIVAR_CHECK(s < 4, "a side number is out of range");
  const auto& entries = sides.entries[s];
  if (entries.empty()) return std::nullopt;
  const auto& [h, offset] =
      entries[last_at_most(entries, x, [](const auto& e) { return e.second; })];
  TESSIVAR_CHECK(h / 2 < tmesh.arcs.size(), "a patch side names no arc");
  const TMeshArc& arc = tmesh.arcs[h / 2];
  check_length(arc.length);
  TESSIVAR_CHECK(arc.trace < tmesh.traces.size(), "an arc names a missing trace");
  const double local = std::clamp(x - offset, 0.0, arc.length);
  // An odd half-arc runs against its arc, so the distance is taken back from the span's end: with
  // a span of 2 to 6 and local 1, even gives 5 - 2 = 3 and odd gives 5.
  const double along = h % 2 ? arc.span[1] - local : arc.span[0] + local;
  auto at = point_at_arclength(tmesh.traces[arc.trace], along);
  if (!at) return std::nullopt;
  // Directions are quarter turns. An odd half-arc first reverses the trace's direction with 2,
  // then 1 turns from the side into the patch; the mask wraps, so 3 on an odd half-arc becomes 6
  // and then 2.
  at->direction = static_cast<std::uint8_t>((at->direction + 2 * (h % 2) + 1) & 3u);
  return at;
}

std::optional<MapPosition> point_at_arclength(const TMeshTrace& trace, double x) {
  const auto& segments = trace.segments;
  if (segments.empty()) return std::nullopt;
  // The search relies on segments in ascending order of offset.
  const TraceSegment& segment =
      segments[last_at_most(segments, x, [](const TraceSegment& e) { return e.offset; })];
  check_length(segment.length);
  // Keeps the point on its segment, so an x before or past the trace gives the trace's first or
  // last point.
  const double local = std::clamp(x - segment.offset, 0.0, segment.length);
  const auto direction = static_cast<std::uint8_t>(segment.direction & 3u);
  const MapPoint unit = direction_vector(direction);
  return MapPosition{segment.triangle,
                     {segment.start[0] + local * unit[0], segment.start[1] + local * unit[1]},
                     direction};
}

Result<PatchGridMesh> PatchGridMesher::mesh(const WorkSurface& surface, const Layout& layout,
                                            const QuantizationResult& quantization) const {
  // The equal sizes let the placer index the lengths by arc number without checking again. An
  // unsuitable quantization is returned as an error, while a map of another mesh fails the check
  // below.
  if (!quantization.sides_balanced || !quantization.lattice_sound ||
      quantization.lengths.size() != layout.tmesh.arcs.size())
    return std::unexpected(
        Error::invalid_mesh("the quantization does not stand for a sound quad mesh"));
  // The three map arrays hold one entry per triangle corner.
  TESSIVAR_CHECK(layout.map.uv.size() == 3 * surface.mesh.triangle_count() &&
                     layout.map.seam_flags.size() == layout.map.uv.size() &&
                     layout.map.corner_rotations.size() == layout.map.uv.size(),
                 "the map is not of the work surface's mesh");
  const Lattice lattice = build_patch_lattice(layout.tmesh, quantization);
  const Topology topology = Topology::build(surface.mesh);
  const MapWalker walker = vertex_corner_map(surface.mesh, topology, layout.map);
  // The placer refers to the local lattice and walker, so it runs within this statement and
  // returns a result with its own data.
  return GridPlacer(surface, layout, quantization, lattice, walker).run();
}

}  // namespace tessivar
