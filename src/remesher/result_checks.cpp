#include "src/remesher/result_checks.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

#include "src/error.h"
#include "src/math.h"
#include "src/memory.h"
#include "src/metrics/turned_over.h"
#include "src/mesh/edge_set.h"
#include "src/mesh/seal.h"
#include "src/parametrization/cut.h"
#include "src/relax/targets.h"
#include "src/remesher/pipeline_ops.h"
#include "src/spatial/bvh.h"

namespace tessivar {
namespace {

constexpr double kCosTenDegrees = 0.984807753012208;
constexpr double kBorderReach = 6.0;  // mean sides
// A sound result covers about the input's area: relaxed onto it, its faces cut the input's
// curves as chords, so it comes out a little smaller. Beyond this share, a part of the input
// is covered twice: half of it doubled, or all of it by a fold or a second layer.
constexpr double kMostAreaShare = 1.25;

Bvh segment_index(std::span<const Segment> segments) {
  std::vector<TriangleCorners> corners;
  corners.reserve(segments.size());
  for (const Segment& s : segments) corners.push_back({s[0], s[1], s[1]});
  return Bvh::build(std::move(corners));
}

bool within(const Bvh& index, const Vector3& p, double squared_reach) {
  const ClosestPoint c = index.closest_point(p);
  return c.found && c.squared_distance <= squared_reach;
}

// The result's border edges, those that one face side alone uses, each with its loop (the
// connected groups of border edges, numbered in the order of their smallest vertex), and the
// mean length of the face sides: how far a border edge may lie from the input's borders is
// tied to it. A lattice's loop round a border runs within two of its steps, four edge lengths,
// of it, and the faces between are not there to cover the strip; relaxed edges come out
// shorter than the length asked. A loop's own edges, where longer, stand for the sides there:
// a result joined from pieces meshed at different lengths has a mean of none of them.
struct ResultBorders {
  std::vector<EdgeKey> edges;
  std::vector<std::uint32_t> loop_of;  // per edge
  std::uint64_t loops = 0;
  double mean_side = 0.0;
  std::vector<double> loop_side;  // per loop, the mean length of its edges

  static ResultBorders of(const PolyMesh& result) {
    const std::size_t n = result.vertex_count();
    ResultBorders out;
    std::vector<std::uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    std::vector<std::uint8_t> on_border(n, 0);
    for (const auto& [key, uses] : result.edge_use_counts()) {
      if (uses != 1) continue;
      on_border[key[0]] = on_border[key[1]] = 1;
      unite_roots(parent, key[0], key[1]);
      out.edges.push_back(key);
    }
    std::vector<std::uint32_t> loop(n, kNoIndex);
    for (std::uint32_t v = 0; v < n; ++v) {
      if (on_border[v] && find_root(parent, v) == v)
        loop[v] = static_cast<std::uint32_t>(out.loops++);
    }
    out.loop_of.reserve(out.edges.size());
    for (const EdgeKey& e : out.edges) out.loop_of.push_back(loop[find_root(parent, e[0])]);
    if (out.edges.empty()) return out;
    double total = 0.0;
    std::size_t sides = 0;
    for (const auto& face : result.faces) {
      for (std::size_t i = 0; i < face.size(); ++i) {
        total += distance(result.positions[face[i]], result.positions[face[(i + 1) % face.size()]]);
      }
      sides += face.size();
    }
    out.mean_side = total / static_cast<double>(std::max<std::size_t>(sides, 1));
    out.loop_side.assign(out.loops, 0.0);
    std::vector<std::size_t> count(out.loops, 0);
    for (std::size_t i = 0; i < out.edges.size(); ++i) {
      const EdgeKey& e = out.edges[i];
      out.loop_side[out.loop_of[i]] += distance(result.positions[e[0]], result.positions[e[1]]);
      ++count[out.loop_of[i]];
    }
    for (std::size_t l = 0; l < out.loops; ++l)
      out.loop_side[l] /= static_cast<double>(std::max<std::size_t>(count[l], 1));
    return out;
  }

  // The loops the method opened: those with an edge whose midpoint lies farther than the larger
  // of its length and six mean sides from every segment where a border may run, and those
  // beyond `allowed` of the others.
  std::uint64_t own(std::span<const Vector3> positions, const Bvh& may_run,
                    std::uint64_t allowed) const {
    std::vector<std::uint8_t> away(loops, 0);
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (away[loop_of[i]]) continue;
      const Vector3 a = positions[edges[i][0]], b = positions[edges[i][1]];
      const double side = std::max(mean_side, loop_side[loop_of[i]]);
      const double reach = std::max(distance(a, b), kBorderReach * side);
      away[loop_of[i]] = !within(may_run, (a + b) * 0.5, reach * reach);
    }
    const auto far = static_cast<std::uint64_t>(std::count(away.begin(), away.end(), 1));
    const std::uint64_t near = loops - far;
    return far + (near > allowed ? near - allowed : 0);
  }
};

// surface_area_once over vertices mapped through `welded`: the triangles keyed by their
// vertices turned to start at the smallest, sorted with their numbers, so that the repeats'
// first triangle counts and the sum runs in a fixed order.
double area_once(const TriMesh& input, std::span<const std::uint32_t> welded) {
  const std::size_t m = input.triangle_count();
  struct Keyed {
    std::array<std::uint32_t, 4> key;  // three turned vertices, then the triangle
    bool operator<(const Keyed& other) const { return key < other.key; }
  };
  std::vector<Keyed> keyed;
  reserve_fresh(keyed, m);
  keyed.resize(m);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m), [&](const auto& range) {
    for (std::size_t t = range.begin(); t != range.end(); ++t) {
      std::array<std::uint32_t, 3> v;
      for (std::size_t k = 0; k < 3; ++k) v[k] = welded[input.triangles[t][k]];
      const std::size_t first = std::min_element(v.begin(), v.end()) - v.begin();
      keyed[t].key = {v[first], v[(first + 1) % 3], v[(first + 2) % 3],
                      static_cast<std::uint32_t>(t)};
    }
  });
  tbb::parallel_sort(keyed.begin(), keyed.end());
  double area = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const auto& k = keyed[i].key;
    if (i > 0 && std::equal(k.begin(), k.begin() + 3, keyed[i - 1].key.begin())) continue;
    area += norm(input.area_vector(k[3]));
  }
  return area;
}

constexpr std::uint64_t kNoSide = std::numeric_limits<std::uint64_t>::max();

// The sides of the triangles as edge keys over vertices mapped through `welded` (identity when
// empty), sorted; with skip_collapsed, none of a triangle that repeats a vertex (they sort
// last as kNoSide).
std::vector<std::uint64_t> sorted_sides(const TriMesh& input, std::span<const std::uint32_t> welded,
                                        bool skip_collapsed) {
  const std::size_t m = input.triangle_count();
  std::vector<std::uint64_t> sides;
  reserve_fresh(sides, 3 * m);
  sides.resize(3 * m);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m), [&](const auto& range) {
    for (std::size_t f = range.begin(); f != range.end(); ++f) {
      const Triangle& t = input.triangles[f];
      const bool collapsed = t[0] == t[1] || t[1] == t[2] || t[2] == t[0];
      for (std::size_t k = 0; k < 3; ++k) {
        std::uint32_t a = t[k], b = t[(k + 1) % 3];
        if (!welded.empty()) a = welded[a], b = welded[b];
        const EdgeKey key = edge_key(a, b);
        sides[3 * f + k] =
            skip_collapsed && collapsed ? kNoSide : (std::uint64_t{key[0]} << 32) | key[1];
      }
    }
  });
  tbb::parallel_sort(sides.begin(), sides.end());
  return sides;
}

// Calls visit(a, b) for each side of a sorted list that no other side repeats.
template <class Visit>
void for_each_single_side(const std::vector<std::uint64_t>& sides, Visit visit) {
  for (std::size_t i = 0; i < sides.size() && sides[i] != kNoSide;) {
    std::size_t j = i + 1;
    while (j < sides.size() && sides[j] == sides[i]) ++j;
    if (j - i == 1)
      visit(static_cast<std::uint32_t>(sides[i] >> 32), static_cast<std::uint32_t>(sides[i]));
    i = j;
  }
}

// The weld of surface_area_once: vertices at equal positions are one where they lie on a
// border of the triangles as numbered, as the clean-ups weld open seams and soups. A closed
// part keeps its own vertices: a closed copy over it on vertices of its own is a second layer
// the methods mesh, not a repeat.
std::vector<std::uint32_t> border_weld(const TriMesh& input) {
  const std::size_t n = input.vertex_count();
  std::vector<std::uint8_t> on_border(n, 0);
  for_each_single_side(sorted_sides(input, {}, true),
                       [&](std::uint32_t a, std::uint32_t b) { on_border[a] = on_border[b] = 1; });
  std::vector<std::uint32_t> border;
  std::vector<Vector3> at;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (!on_border[v]) continue;
    border.push_back(v);
    at.push_back(input.positions[v]);
  }
  std::vector<std::uint32_t> welded(n);
  std::iota(welded.begin(), welded.end(), 0u);
  const std::vector<std::uint32_t> same = weld_equal_positions(at);
  for (std::size_t i = 0; i < border.size(); ++i) welded[border[i]] = border[same[i]];
  return welded;
}

// The border loops of the triangles over vertices mapped through `welded` (identity when
// empty), and with_edges, their edges.
InputBorders triangle_borders(const TriMesh& input, std::span<const std::uint32_t> welded,
                              bool with_edges) {
  const std::size_t n = input.vertex_count();
  for (const Triangle& t : input.triangles)
    TESSIVAR_CHECK(t[0] < n && t[1] < n && t[2] < n, "a triangle names a missing vertex");
  InputBorders out;
  std::vector<std::uint32_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0u);
  std::vector<std::uint8_t> on_border(n, 0);
  for_each_single_side(sorted_sides(input, welded, false), [&](std::uint32_t a, std::uint32_t b) {
    on_border[a] = on_border[b] = 1;
    unite_roots(parent, a, b);
    if (with_edges) out.edges.push_back({input.positions[a], input.positions[b]});
  });
  for (std::uint32_t v = 0; v < n; ++v) out.loops += on_border[v] && find_root(parent, v) == v;
  return out;
}

std::uint64_t directed_side(std::uint32_t a, std::uint32_t b) {
  return (std::uint64_t{a} << 32) | b;
}

EdgeKey key_of_side(std::uint64_t side) {
  return edge_key(static_cast<std::uint32_t>(side >> 32), static_cast<std::uint32_t>(side));
}

// The edges of a list of directed face sides that are used twice in one direction, and those
// used by three sides or more, each once, ascending. Sorts the list.
struct EdgeFaults {
  std::vector<EdgeKey> same_direction;
  std::vector<EdgeKey> crowded;
};

EdgeFaults edge_faults(std::vector<std::uint64_t>& sides) {
  EdgeFaults out;
  tbb::parallel_sort(sides.begin(), sides.end());
  for (std::size_t i = 1; i < sides.size(); ++i) {
    if (sides[i] == sides[i - 1] && (i == 1 || sides[i - 1] != sides[i - 2]))
      out.same_direction.push_back(key_of_side(sides[i]));
  }
  std::sort(out.same_direction.begin(), out.same_direction.end());
  std::vector<std::uint64_t> keys(sides.size());
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const EdgeKey key = key_of_side(sides[i]);
    keys[i] = directed_side(key[0], key[1]);
  }
  tbb::parallel_sort(keys.begin(), keys.end());
  for (std::size_t i = 2; i < keys.size(); ++i) {
    if (keys[i] == keys[i - 2] && (i == 2 || keys[i] != keys[i - 3]))
      out.crowded.push_back(key_of_side(keys[i]));
  }
  return out;
}

// The directed sides of the triangles over vertices mapped through `welded` (identity when
// empty), leaving out sides whose two ends are one vertex.
std::vector<std::uint64_t> triangle_sides(const TriMesh& mesh,
                                          std::span<const std::uint32_t> welded) {
  const std::size_t n = mesh.vertex_count();
  std::vector<std::uint64_t> sides;
  sides.reserve(3 * mesh.triangle_count());
  for (const Triangle& t : mesh.triangles) {
    TESSIVAR_CHECK(t[0] < n && t[1] < n && t[2] < n, "a triangle names a missing vertex");
    for (std::size_t k = 0; k < 3; ++k) {
      std::uint32_t a = t[k], b = t[(k + 1) % 3];
      if (!welded.empty()) a = welded[a], b = welded[b];
      if (a != b) sides.push_back(directed_side(a, b));
    }
  }
  return sides;
}

void add_segments(std::span<const EdgeKey> edges, std::span<const Vector3> positions,
                  std::vector<Segment>& out) {
  for (const EdgeKey& e : edges) out.push_back({positions[e[0]], positions[e[1]]});
}

// What the input brings to a result that a method may keep: the edges of the input (welded
// where positions are equal) and of its repaired mesh that are used twice in one direction or
// by three triangles or more; where borders may run, along the welded input's, the repaired
// mesh's and the sealed mesh's borders and those faulty edges; and the most border loops of
// the three. The repair takes crowded edges apart, and the sheets it cuts loose get borders of
// their own; dropping degenerate triangles parts the surface where only they joined it.
struct InputFaults {
  std::vector<Segment> edges;
  std::vector<Segment> borders;
  std::uint64_t border_loops = 0;
};

InputFaults input_faults(const TriMesh& input, const InputBorders& welded_borders,
                         bool with_borders) {
  InputFaults out{.edges = {}, .borders = {}, .border_loops = welded_borders.loops};
  const std::vector<std::uint32_t> welded = weld_equal_positions(input.positions);
  std::vector<std::uint64_t> sides = triangle_sides(input, welded);
  EdgeFaults faults = edge_faults(sides);
  add_segments(faults.same_direction, input.positions, out.edges);
  add_segments(faults.crowded, input.positions, out.edges);
  if (input.triangles.empty()) return out;
  const auto add_borders = [&](const InputBorders& borders) {
    out.border_loops = std::max(out.border_loops, borders.loops);
    out.borders.insert(out.borders.end(), borders.edges.begin(), borders.edges.end());
  };
  if (const std::optional<RepairedMesh> repaired = input.repair()) {
    const TriMesh& mesh = repaired->mesh.mesh;
    add_borders(triangle_borders(mesh, {}, with_borders));
    sides = triangle_sides(mesh, {});
    faults = edge_faults(sides);
    add_segments(faults.same_direction, mesh.positions, out.edges);
    add_segments(faults.crowded, mesh.positions, out.edges);
  }
  if (with_borders) {
    const TriMesh sealed = sealed_without_degenerate_triangles(input);
    add_borders(triangle_borders(sealed, {}, true));
    out.borders.insert(out.borders.end(), welded_borders.edges.begin(), welded_borders.edges.end());
    out.borders.insert(out.borders.end(), out.edges.begin(), out.edges.end());
  }
  return out;
}

// A fault of the result is the input's when the edge lies along one of the input's: its
// midpoint within its own length of a faulty input edge. Methods keep such seams on the input's
// edges or move them by a fraction of their own edge length.
std::uint64_t count_own(std::span<const EdgeKey> edges, std::span<const Vector3> positions,
                        const Bvh& input_edges) {
  std::uint64_t own = 0;
  for (const EdgeKey& e : edges) {
    const Vector3 a = positions[e[0]], b = positions[e[1]];
    const double reach = distance(a, b);
    own += !within(input_edges, (a + b) * 0.5, reach * reach);
  }
  return own;
}

// The input's welded borders with the loops as the caller counts them.
std::function<InputBorders(bool)> counted_borders(
    const TriMesh& input, const std::function<std::uint64_t()>& input_loops_of) {
  return [&input, &input_loops_of](bool with_edges) {
    InputBorders borders{.loops = input_loops_of(), .edges = {}, .area = std::nullopt};
    if (with_edges) borders.edges = welded_borders(input).edges;
    return borders;
  };
}

}  // namespace

InputBorders welded_borders(const TriMesh& input, bool with_edges) {
  const std::vector<std::uint32_t> welded = weld_equal_positions(input.positions);
  InputBorders out = triangle_borders(input, welded, with_edges);
  if (with_edges) out.area = area_once(input, border_weld(input));
  return out;
}

double surface_area_once(const TriMesh& input) {
  for (const Triangle& t : input.triangles) {
    TESSIVAR_CHECK(t[0] < input.vertex_count() && t[1] < input.vertex_count() &&
                       t[2] < input.vertex_count(),
                   "a triangle names a missing vertex");
  }
  return area_once(input, border_weld(input));
}

Result<void> check_covers_once(const PolyMesh& result, double input_area,
                               double stand_in_area) {
  const double area = face_area(result) - stand_in_area;
  if (!(area > kMostAreaShare * input_area)) return {};
  const double share = input_area > 0.0 ? std::round(100.0 * area / input_area) / 100.0
                                        : std::numeric_limits<double>::infinity();
  return std::unexpected(Error::numerical_failure(fmt::format(
      "the result folds onto itself: its faces cover {} times the area of the input",
      format_real(share))));
}

PiecesLeftOut count_pieces_left_out(const PolyMesh& result, const TriMesh& input) {
  const std::size_t n = input.vertex_count();
  for (const Triangle& t : input.triangles)
    TESSIVAR_CHECK(t[0] < n && t[1] < n && t[2] < n, "a triangle names a missing vertex");
  std::vector<std::uint32_t> parent = weld_equal_positions(input.positions);
  const std::uint32_t m = static_cast<std::uint32_t>(input.triangle_count());
  for (std::uint32_t t = 0; t < m; ++t) {
    if (input.is_degenerate(t)) continue;
    const Triangle& tri = input.triangles[t];
    unite_roots(parent, tri[0], tri[1]);
    unite_roots(parent, tri[0], tri[2]);
  }
  // Pieces numbered in the order of their first triangle; a triangle of no area belongs to none.
  std::vector<std::uint32_t> piece_of_root(n, kNoIndex);
  std::vector<std::uint32_t> piece_of(m, kNoIndex);
  std::uint32_t pieces = 0;
  for (std::uint32_t t = 0; t < m; ++t) {
    if (input.is_degenerate(t)) continue;
    std::uint32_t& piece = piece_of_root[find_root(parent, input.triangles[t][0])];
    if (piece == kNoIndex) piece = pieces++;
    piece_of[t] = piece;
  }
  if (pieces < 2) return {.pieces = pieces, .left_out = 0};
  std::vector<std::uint8_t> covered(pieces, 0);
  for (const FaceOnReference& face : faces_on_reference(Bvh::from_mesh(input), result))
    if (face.triangle != kNoIndex && piece_of[face.triangle] != kNoIndex)
      covered[piece_of[face.triangle]] = 1;
  return {.pieces = pieces,
          .left_out = static_cast<std::uint64_t>(std::count(covered.begin(), covered.end(), 0))};
}

std::uint64_t welded_border_loops(const TriMesh& input) {
  return welded_borders(input, false).loops;
}

bool hard_edge_broken(const PolyMesh& quads, const WorkSurface& surface, double edge_length) {
  EdgeSet guides;
  for (const auto& [a, b] : surface.inner_hard_edges) guides.insert(a, b);
  EdgeSet sharp;
  for (const auto& [a, b] : surface.angle_edges) sharp.insert(a, b);
  std::vector<VertexPair> kept;
  for (const VertexPair& e : surface.hard_edges) {
    if (!guides.contains(e[0], e[1]) || sharp.contains(e[0], e[1])) kept.push_back(e);
  }
  if (kept.empty()) return false;
  const std::vector<Segment> segments = segments_of_edges(kept, surface.mesh.positions);
  // Quad edges are matched against every hard edge: a line whose last edges are guide edges
  // is followed by quad edges that end on those, and they cover the kept part all the same.
  const Bvh network = segment_index(segments_of_edges(surface.hard_edges, surface.mesh.positions));
  const double reach = (1e-4 * edge_length) * (1e-4 * edge_length);

  std::vector<EdgeKey> candidates = edges_on_surface(network, quads);
  for (const auto& [key, uses] : quads.edge_use_counts()) {
    if (uses == 1) candidates.push_back(key);
  }
  const auto& p = quads.positions;
  std::vector<Segment> hard_quad_edges;
  std::vector<std::vector<Vector3>> filed(quads.vertex_count());
  for (const auto& [v, w] : candidates) {
    if (!within(network, p[v], reach) || !within(network, p[w], reach)) continue;
    hard_quad_edges.push_back({p[v], p[w]});
    const Vector3 d = normalized(p[w] - p[v]);
    filed[v].push_back(d);
    filed[w].push_back(-d);
  }
  for (const auto& directions : filed) {
    for (std::size_t i = 0; i < directions.size(); ++i) {
      for (std::size_t j = i + 1; j < directions.size(); ++j) {
        if (dot(directions[i], directions[j]) > kCosTenDegrees) return true;
      }
    }
  }
  const Bvh quad_index = segment_index(hard_quad_edges);
  const double cover = (0.25 * edge_length) * (0.25 * edge_length);
  for (const Segment& s : segments) {
    if (!within(quad_index, (s[0] + s[1]) * 0.5, cover)) return true;
  }
  return false;
}

std::vector<std::uint32_t> lines_without_edges(const PolyMesh& quads, const WorkSurface& surface,
                                               double edge_length) {
  const std::size_t count = std::min(surface.line_segments.size(), surface.segment_lines.size());
  std::map<std::uint32_t, std::vector<Segment>> curves;  // ascending curve numbers
  for (std::size_t i = 0; i < count; ++i) {
    curves[surface.segment_lines[i]].push_back(surface.line_segments[i]);
  }
  const double reach = (0.1 * edge_length) * (0.1 * edge_length);
  std::vector<std::uint32_t> out;
  for (const auto& [curve, segments] : curves) {
    if (line_missed_by_mesh(segments, quads, reach)) out.push_back(curve);
  }
  return out;
}

std::uint64_t count_turned_over_near_lines(const PolyMesh& quads, const TriMesh& piece_mesh,
                                           std::span<const Segment> curve_segments,
                                           double edge_length) {
  if (curve_segments.empty()) return 0;
  const Bvh lines = segment_index(curve_segments);
  const Bvh piece_index = Bvh::from_mesh(piece_mesh);
  const double reach = (2.0 * edge_length) * (2.0 * edge_length);
  std::uint64_t count = 0;
  for (const std::uint32_t f : check_turned_over_faces(piece_mesh, piece_index, quads)) {
    for (const std::uint32_t v : quads.faces[f]) {
      if (within(lines, quads.positions[v], reach)) {
        ++count;
        break;
      }
    }
  }
  return count;
}

Result<void> check_result_sound(const PolyMesh& result, const TriMesh& input) {
  return check_result_sound(
      result, input, [&input](bool with_edges) { return welded_borders(input, with_edges); });
}

namespace {

// count_result_faults with the area that came with the input's borders, when it did.
std::pair<ResultFaults, std::optional<double>> faults_and_area(
    const PolyMesh& result, const TriMesh& input,
    const std::function<InputBorders(bool)>& input_borders_of) {
  const std::size_t n = result.vertex_count();
  std::vector<std::uint64_t> sides;
  for (const auto& face : result.faces) {
    for (std::size_t i = 0; i < face.size(); ++i) {
      const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
      TESSIVAR_CHECK(a < n && b < n, "a polygon face names a missing vertex");
      sides.push_back(directed_side(a, b));
    }
  }
  const EdgeFaults faults = edge_faults(sides);
  const ResultBorders borders = ResultBorders::of(result);
  const bool open = !borders.edges.empty();
  const InputBorders welded = input_borders_of(open);

  ResultFaults out;
  if (open) {
    out.borders = borders.own(result.positions, segment_index(welded.edges), welded.loops);
  }
  out.crowded = faults.crowded.size();
  out.same_direction = faults.same_direction.size();
  if (out.crowded == 0 && out.same_direction == 0 && out.borders == 0) return {out, welded.area};

  // Only a result with faults pays for the look at what the input brought.
  const InputFaults brought = input_faults(input, welded, out.borders > 0);
  const Bvh index = segment_index(brought.edges);
  out.kept = {.crowded = out.crowded, .same_direction = out.same_direction, .borders = out.borders};
  out.crowded = count_own(faults.crowded, result.positions, index);
  out.same_direction = count_own(faults.same_direction, result.positions, index);
  if (out.borders > 0) {
    out.borders =
        borders.own(result.positions, segment_index(brought.borders), brought.border_loops);
  }
  out.kept.crowded -= out.crowded;
  out.kept.same_direction -= out.same_direction;
  out.kept.borders -= out.borders;
  return {out, welded.area};
}

}  // namespace

ResultFaults count_result_faults(const PolyMesh& result, const TriMesh& input,
                                 const std::function<InputBorders(bool)>& input_borders_of) {
  return faults_and_area(result, input, input_borders_of).first;
}

ResultFaults count_result_faults(const PolyMesh& result, const TriMesh& input,
                                 const std::function<std::uint64_t()>& input_loops_of) {
  return count_result_faults(result, input, counted_borders(input, input_loops_of));
}

Result<void> check_result_sound(const PolyMesh& result, const TriMesh& input,
                                const std::function<InputBorders(bool)>& input_borders_of,
                                double stand_in_area) {
  const auto [faults, area] = faults_and_area(result, input, input_borders_of);
  if (faults.crowded == 0 && faults.same_direction == 0 && faults.borders == 0) {
    return check_covers_once(result, area ? *area : surface_area_once(input), stand_in_area);
  }
  return std::unexpected(Error::numerical_failure(
      fmt::format("the result is not a sound mesh: {} edges used by three faces or more, {} edges "
                  "used twice in one direction, {} borders the input does not have",
                  faults.crowded, faults.same_direction, faults.borders)));
}

Result<void> check_result_sound(const PolyMesh& result, const TriMesh& input,
                                const std::function<std::uint64_t()>& input_loops_of) {
  return check_result_sound(result, input, counted_borders(input, input_loops_of));
}

}  // namespace tessivar
