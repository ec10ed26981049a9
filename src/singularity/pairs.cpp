/*
 * Supplies the per-vertex data of a surface and two shortest-path searches over its mesh edges.
 * One search walks from a positive singularity to nearby negative ones and returns the paths as
 * candidates; the other adds up the angle defects within a reach. Both work in the graph's scratch
 * through a SearchState, which puts it back on destruction, so two searches on one graph must not
 * overlap. Regions of faces grow with a separate mark array under the same rule, and the
 * diagnostics use them to write out a patch of the mesh.
 */
#include "src/singularity/pairs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include "src/error.h"

namespace tessivar {
namespace {

using HeapEntry = std::pair<double, std::uint32_t>;

// Distances, predecessors and the heap of one search, in the graph's scratch, cleared on
// destruction. The heap gives the smallest distance first and, among equal distances, the
// smaller vertex.
class SearchState {
 public:
  // The arrays are filled in full when their size does not match the graph, as on the first
  // search; later searches rely on the previous destructor having restored them.
  explicit SearchState(const SingularityGraph& graph) : s_(graph.scratch) {
    const std::size_t n = graph.corners_at.size();
    if (s_.distance.size() != n) {
      s_.distance.assign(n, kUnbounded);
      s_.previous.assign(n, kNoIndex);
    }
  }
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;
  ~SearchState() {
    // Resets just the vertices that were reached, so a short search on a large mesh stays cheap.
    // It also covers a search that returns early with entries still in the heap.
    for (const std::uint32_t v : s_.touched) {
      s_.distance[v] = kUnbounded;
      s_.previous[v] = kNoIndex;
    }
    s_.touched.clear();
    s_.heap.clear();
  }

  bool empty() const { return s_.heap.empty(); }
  void push(double d, std::uint32_t v) {
    s_.heap.emplace_back(d, v);
    // std::greater turns the standard max-heap into a min-heap; pop must use the same comparison.
    std::push_heap(s_.heap.begin(), s_.heap.end(), std::greater<HeapEntry>());
  }
  HeapEntry pop() {
    std::pop_heap(s_.heap.begin(), s_.heap.end(), std::greater<HeapEntry>());
    const HeapEntry top = s_.heap.back();
    s_.heap.pop_back();
    return top;
  }

  // A distance of +inf is never recorded (it is never below a reach, nor at most a finite
  // one, and an unbounded reach still needs a finite cost), so +inf means unrecorded.
  bool recorded(std::uint32_t v) const { return s_.distance[v] != kUnbounded; }
  double distance(std::uint32_t v) const { return s_.distance[v]; }
  std::uint32_t previous(std::uint32_t v) const { return s_.previous[v]; }
  void record(std::uint32_t v, double d, std::uint32_t from) {
    // Must come before the distance is written: recorded() reads that distance, and a vertex
    // missing from touched would keep stale values for the next search. An improved distance does
    // not list the vertex twice.
    if (!recorded(v)) s_.touched.push_back(v);
    s_.distance[v] = d;
    s_.previous[v] = from;
  }

 private:
  SingularityGraph::Scratch& s_;
};

// Length in units of local size, the same in both directions: an edge of length 3 between weights
// 1 and 2 costs 3 / 1.5 = 2.
double edge_cost(const WorkSurface& surface, std::uint32_t a, std::uint32_t b) {
  const double mean_size = (surface.weights[a] + surface.weights[b]) / 2.0;
  return distance(surface.mesh.positions[a], surface.mesh.positions[b]) / mean_size;
}

void write_line(const std::string& line) {
  // One stdio call per line: the stream's lock keeps lines of different pieces whole.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// from_chars takes no leading plus, so one is removed here. The whole text must be digits that fit
// 64 bits: "+12" gives 12, while "12x", "-1" and an overflow give nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits the setting at its first two colons, so the path itself may contain more. A malformed
// setting or a vertex without corners ends quietly, with no patch.
void write_patch(const SingularityGraph& graph, const FaceFrames& frames,
                 const CrossField& cross_field, std::string_view setting) {
  const std::size_t first = setting.find(':');
  if (first == std::string_view::npos) return;
  const std::size_t second = setting.find(':', first + 1);
  if (second == std::string_view::npos) return;
  const std::optional<std::uint64_t> vertex = parse_unsigned(setting.substr(0, first));
  const std::optional<std::uint64_t> growth =
      parse_unsigned(setting.substr(first + 1, second - first - 1));
  const std::string path(setting.substr(second + 1));
  if (!vertex || !growth || *vertex > 0xffffffffull || *vertex >= graph.corners_at.size()) return;
  const std::uint32_t centre = static_cast<std::uint32_t>(*vertex);
  if (graph.corners_at[centre].empty()) return;

  const std::uint32_t one[] = {centre};
  // face_region adds 6 steps of its own, so they are taken off here: growth 8 passes 2 and grows 8
  // times. A growth below 6 still grows 6 times.
  const std::vector<std::uint32_t> faces =
      face_region(graph, one, *growth >= 6 ? *growth - 6 : 0, frames.across);
  const TriMesh& mesh = graph.surface->mesh;
  // 0 means not numbered yet. Numbers start at 1, as the face lines need, and follow the first
  // appearance in the region, which is also the order of the vertex lines.
  std::vector<std::uint32_t> number(mesh.vertex_count(), 0);
  std::vector<std::uint32_t> order;
  for (const std::uint32_t f : faces) {
    for (const std::uint32_t v : mesh.triangles[f]) {
      if (number[v] == 0) {
        order.push_back(v);
        number[v] = static_cast<std::uint32_t>(order.size());
      }
    }
  }
  std::string text;
  for (const std::uint32_t v : order) {
    const Vector3& p = mesh.positions[v];
    text += fmt::format("v {:.9f} {:.9f} {:.9f}\n", p.x, p.y, p.z);
  }
  for (const std::uint32_t v : order)
    text += fmt::format("# sizing {:.9f}\n", graph.surface->weights[v]);
  for (const std::uint32_t f : faces) {
    const Triangle& t = mesh.triangles[f];
    text += fmt::format("f {} {} {}\n# angle {:.12f}\n", number[t[0]], number[t[1]], number[t[2]],
                        cross_field.angles[f]);
  }
  text += fmt::format("# centre {}\n", number[centre]);

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer and can fail by itself, so the stream is tested after it; a failed
  // open or write skips ahead to the same test.
  if (file) file.close();
  if (!file) {
    const std::string fault = std::string("patch written: ") + std::strerror(errno);
    throw_invariant_broken(fault.c_str());
  }
  write_line(fmt::format("index: patch of {} faces round vertex {} written to {}\n", faces.size(),
                         centre, path));
}

}  // namespace

SingularityGraph SingularityGraph::build(const WorkSurface& surface, const Topology& topology,
                                         const FaceFrames& frames) {
  const TriMesh& mesh = surface.mesh;
  const std::size_t vertex_count = mesh.vertex_count();
  SingularityGraph graph;
  graph.surface = &surface;
  graph.topology = &topology;
  TESSIVAR_CHECK(surface.weights.size() == vertex_count,
                 "the relative sizes do not belong to the mesh");

  // Counting sort of the corners by vertex keeps each list ascending.
  VertexLists& lists = graph.corners_at;
  // Counts go one slot late, so that the running sum turns them into starts: counts 2, 0, 3 become
  // offsets 0, 2, 2, 5, and vertex 1 gets an empty list.
  lists.offsets.assign(vertex_count + 1, 0);
  for (const Triangle& t : mesh.triangles) {
    for (const std::uint32_t v : t) {
      TESSIVAR_CHECK(v < vertex_count, "a triangle names a missing vertex");
      ++lists.offsets[v + 1];
    }
  }
  for (std::size_t v = 0; v < vertex_count; ++v) lists.offsets[v + 1] += lists.offsets[v];
  lists.items.resize(3 * mesh.triangle_count());
  // A copy of the starts moves forward as the lists fill, leaving the offsets intact.
  std::vector<std::size_t> fill(lists.offsets.begin(), lists.offsets.end() - 1);
  for (std::uint32_t c = 0; c < 3 * mesh.triangle_count(); ++c) {
    lists.items[fill[mesh.corner_vertex(c)]++] = c;
  }

  graph.defects = vertex_angle_defects(mesh, frames).defects;
  graph.on_hard_edge.assign(vertex_count, 0);
  for (const VertexPair& e : surface.hard_edges) {
    TESSIVAR_CHECK(e[0] < vertex_count && e[1] < vertex_count,
                   "a hard edge names a missing vertex");
    graph.on_hard_edge[e[0]] = 1;
    graph.on_hard_edge[e[1]] = 1;
  }
  graph.imposed.assign(vertex_count, 0);
  for (const ImposedPole& pole : surface.imposed_poles) {
    TESSIVAR_CHECK(pole.vertex < vertex_count, "an imposed pole names a missing vertex");
    graph.imposed[pole.vertex] = 1;
  }
  // face_region relies on this size and on the zeros; the search arrays are sized by the first
  // SearchState instead.
  graph.scratch.in_region.assign(mesh.triangle_count(), 0);
  return graph;
}

// Scans the corners leaving a, so the result depends on direction: a border edge that a face runs
// as (b, a) gives kNoIndex for (a, b).
std::uint32_t SingularityGraph::corner_of_edge(std::uint32_t a, std::uint32_t b) const {
  TESSIVAR_CHECK(a < corners_at.size(), "a vertex is out of range");
  std::uint32_t found = kNoIndex;
  for (const std::uint32_t c : corners_at[a]) {
    if (surface->mesh.corner_vertex(next_corner(c)) == b) found = c;
  }
  return found;
}

// Should a vertex be listed twice, the later index stands.
SingularMap SingularMap::from(std::span<const SingularVertex> singular, std::size_t vertex_count) {
  SingularMap map{std::vector<std::int32_t>(vertex_count, 0)};
  for (const SingularVertex& s : singular) {
    TESSIVAR_CHECK(s.vertex < vertex_count, "a singular vertex is out of range");
    map.index[s.vertex] = s.index;
  }
  return map;
}

// Comparing integer keys keeps the ordering strict and consistent, as std::stable_sort requires,
// even if a cost were NaN.
bool candidate_before(const CancellationCandidate& a, const CancellationCandidate& b) {
  const std::int64_t ka = total_order_key(a.cost);
  const std::int64_t kb = total_order_key(b.cost);
  if (ka != kb) return ka < kb;
  return std::lexicographical_compare(a.path.begin(), a.path.end(), b.path.begin(), b.path.end());
}

// Grows breadth first, with the region serving as both result and queue. The shared marks keep a
// face from being added twice.
std::vector<std::uint32_t> face_region(const SingularityGraph& graph,
                                       std::span<const std::uint32_t> path, std::uint64_t rings,
                                       std::span<const std::uint32_t> across) {
  std::vector<std::uint8_t>& in = graph.scratch.in_region;
  TESSIVAR_CHECK(in.size() * 3 == across.size(), "the faces across do not belong to the graph");
  std::vector<std::uint32_t> region;
  const auto add = [&](std::uint32_t f) {
    if (in[f]) return;
    in[f] = 1;
    region.push_back(f);
  };
  for (const std::uint32_t v : path) {
    TESSIVAR_CHECK(v < graph.corners_at.size(), "a path vertex is out of range");
    for (const std::uint32_t c : graph.corners_at[v]) add(c / 3);
  }
  std::size_t begin = 0;
  // Saturates, since adding 6 to a huge ring count would wrap round to a tiny one.
  const std::uint64_t steps = rings > UINT64_MAX - 6 ? UINT64_MAX : rings + 6;
  for (std::uint64_t step = 0; step < steps; ++step) {
    // [begin, end) is the ring added last. Fixing the end first leaves faces appended during this
    // step for the next one; indices are used because appending may reallocate the vector.
    const std::size_t end = region.size();
    if (begin == end) break;  // nothing left to grow from: later steps append nothing either
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t f = region[i];
      for (std::uint32_t c = 3 * f; c < 3 * f + 3; ++c) {
        if (across[c] != kNoIndex) add(across[c]);
      }
    }
    begin = end;
  }
  // Clears the marks of this region alone, leaving the scratch at zero for the next call.
  for (const std::uint32_t f : region) in[f] = 0;
  return region;
}

std::vector<std::uint32_t> pair_starts(const SingularMap& singular, const SingularityGraph& graph) {
  std::vector<std::uint32_t> starts;
  for (std::uint32_t v = 0; v < singular.index.size(); ++v) {
    if (singular.index[v] > 0 && !graph.imposed[v]) starts.push_back(v);
  }
  return starts;
}

// Dijkstra's search from the start. Edge costs are not negative, so vertices come off the heap in
// order of distance, and a popped vertex's distance and path are final.
std::vector<CancellationCandidate> search_pairs_from(const SingularityGraph& graph,
                                                     const AngleField& field, std::uint32_t start,
                                                     const SingularMap& singular,
                                                     bool avoid_hard_edges, double reach,
                                                     const RejectedPairs& rejected) {
  const std::size_t vertex_count = graph.corners_at.size();
  TESSIVAR_CHECK(start < vertex_count && singular.index.size() == vertex_count,
                 "the start or the singular map does not belong to the graph");
  const WorkSurface& surface = *graph.surface;
  const VertexLists& neighbours = graph.topology->neighbours;
  std::vector<CancellationCandidate> found;
  SearchState state(graph);
  state.record(start, 0.0, kNoIndex);
  state.push(0.0, start);
  while (!state.empty()) {
    const auto [d, v] = state.pop();
    // An improved vertex is pushed again rather than moved in the heap; its older, larger entry is
    // dropped here.
    if (d > state.distance(v)) continue;
    if (singular.index[v] != 0) {
      if (singular.index[v] < 0 && !graph.imposed[v] && !rejected.contains(start, v)) {
        CancellationCandidate candidate{d, {}};
        // Follows the predecessors back to the start, whose own is kNoIndex: a route 4, 9, 2 is
        // collected as 2, 9, 4 and then reversed.
        for (std::uint32_t u = v; u != kNoIndex; u = state.previous(u)) candidate.path.push_back(u);
        TESSIVAR_CHECK(candidate.path.back() == start, "a path does not lead back to its start");
        std::reverse(candidate.path.begin(), candidate.path.end());
        found.push_back(std::move(candidate));
        if (found.size() == 3) return found;
      }
      // Singular vertices other than the start are not expanded, whether or not they qualified as
      // a target, so paths cannot run through them.
      if (v != start) continue;
    }
    if (v != start && field.on_border[v]) continue;
    // Comes after the target test, so a negative singularity on a hard edge can still end a path;
    // it just cannot be passed through.
    if (avoid_hard_edges && v != start && graph.on_hard_edge[v]) continue;
    for (const std::uint32_t n : neighbours[v]) {
      const std::uint32_t c = graph.corner_of_edge(v, n);
      // Requires a corner with a twin, so that AngleField::move_unit can be applied to any step of
      // a path.
      if (c == kNoIndex || graph.topology->opposite[c] == kNoIndex) continue;
      const double cost = d + edge_cost(surface, v, n);
      // Written as a negation so that a NaN cost is refused too. A cost equal to the reach is out,
      // unlike in curvature_supports_singularity.
      if (!(cost < reach)) continue;
      // Only a strict improvement replaces a path, so equal costs keep the predecessor found first
      // and the result is repeatable.
      if (state.recorded(n) && !(state.distance(n) > cost)) continue;
      state.record(n, cost, v);
      state.push(cost, n);
    }
  }
  return found;
}

// Runs the searches one after another, each releasing the shared scratch before the next begins.
// Candidates of equal cost are ordered by path, hence first by their start vertex.
std::vector<CancellationCandidate> collect_pair_candidates(const SingularityGraph& graph,
                                                           const AngleField& field,
                                                           std::span<const std::uint32_t> starts,
                                                           const SingularMap& singular,
                                                           bool avoid_hard_edges, double reach,
                                                           const RejectedPairs& rejected) {
  std::vector<CancellationCandidate> all;
  for (const std::uint32_t start : starts) {
    for (CancellationCandidate& c :
         search_pairs_from(graph, field, start, singular, avoid_hard_edges, reach, rejected)) {
      all.push_back(std::move(c));
    }
  }
  std::stable_sort(all.begin(), all.end(), candidate_before);
  return all;
}

// The same search without targets or barriers: it crosses border vertices and hard edges, and the
// vertex itself counts even with a reach of 0.
bool curvature_supports_singularity(const SingularityGraph& graph, std::uint32_t vertex, int sign,
                                    double reach) {
  TESSIVAR_CHECK(vertex < graph.corners_at.size(), "a vertex is out of range");
  const WorkSurface& surface = *graph.surface;
  const VertexLists& neighbours = graph.topology->neighbours;
  SearchState state(graph);
  state.record(vertex, 0.0, kNoIndex);
  state.push(0.0, vertex);
  double total = 0.0;
  while (!state.empty()) {
    const auto [d, v] = state.pop();
    // Also keeps the sum right: a vertex pushed twice adds its defect once, at its smallest
    // distance.
    if (d > state.distance(v)) continue;
    total += graph.defects[v];
    for (const std::uint32_t n : neighbours[v]) {
      const double cost = d + edge_cost(surface, v, n);
      // With an unbounded reach an infinite cost would pass the first test; since +inf reads as
      // unrecorded, its vertex would be pushed again without end.
      if (!(cost <= reach) || cost == kUnbounded) continue;
      if (state.recorded(n) && !(state.distance(n) > cost)) continue;
      state.record(n, cost, v);
      state.push(cost, n);
    }
  }
  // The sign folds both cases into one test: a total of −0.9 with sign −1 gives 0.9 ≥ 0.785 and
  // passes, while with sign +1 it fails.
  return static_cast<double>(sign) * total >= std::numbers::pi / 4.0;
}

void report_index_diagnostics(const SingularityGraph& graph, const AngleField& field,
                              const FaceFrames& frames, const CrossField& cross_field,
                              std::string_view label) {
  const TriMesh& mesh = graph.surface->mesh;
  const std::size_t vertex_count = mesh.vertex_count();
  TESSIVAR_CHECK(cross_field.indices.size() == vertex_count,
                 "the cross field does not belong to the mesh");
  std::uint64_t disagreements = 0, singular = 0, large = 0;
  for (std::uint32_t v = 0; v < vertex_count; ++v) {
    const std::int32_t optimizer = vertex_index(graph, field, v);
    const std::int32_t map = cross_field.indices[v];
    if (map != 0) ++singular;
    // These are a subset of the singular vertices, counted from the cross field's index and not
    // the optimizer's.
    if (map >= 2 || map <= -2) ++large;
    if (optimizer == map) continue;
    ++disagreements;
    double drift = 0.0;
    // The sum of the adjustments that vertex_index leaves out, printed to show how much they
    // amount to at a vertex where the two indices differ.
    for (const std::uint32_t c : graph.corners_at[v]) drift += frames.transport_adjustment[c];
    const Vector3& p = mesh.positions[v];
    write_line(
        fmt::format("index {}: vertex {} at ({:.4f}, {:.4f}, {:.4f}): optimizer {}, map {}, "
                    "drift {:.3f}\n",
                    label, v, p.x, p.y, p.z, optimizer, map, drift));
  }
  write_line(
      fmt::format("index {}: {} disagreements, {} singular for the map, {} of index 2 or more\n",
                  label, disagreements, singular, large));
  // The patch is tied to this one label, so reports under other labels do not overwrite the file.
  if (label != "entry") return;
  if (const char* setting = std::getenv("TESSIVAR_DEBUG_INDEX_PATCH")) {
    write_patch(graph, frames, cross_field, setting);
  }
}

}  // namespace tessivar
