/*
 * Tests a polygon mesh for degenerate, folded, narrow, non-planar and curved places, and repairs
 * what moving vertices or adding creases can mend. analyse_reflection first builds sorted tables
 * of edges, faces, neighbours and normals; the face and vertex tests then only read them.
 * collect_reflection_faults runs those tests in fixed blocks and joins the lists in block order
 * before sorting, so threads do not affect the result. The analysis views the caller's positions
 * and faces, which must outlive it, until own_positions copies the positions. repair_reflection
 * keeps one such analysis through moves, creases and the closing report of what is left.
 */
#include "src/reflection.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

#include "src/error.h"
#include "src/reflection/creases.h"
#include "src/reflection/passes.h"

namespace tessivar {
namespace {

// Work is cut into fixed blocks, each filling its own list, so that the joined result is the
// same for any number of threads.
constexpr std::size_t kBlock = 2048;

double total_max(double current, double candidate) {
  return candidate > current ? candidate : current;  // a NaN candidate changes nothing
}

// Gives the first sort criterion of fault_order_less. The kinds under `default` share rank 2, so
// they are listed together and ordered by value before kind.
int kind_rank(FaultKind kind) {
  switch (kind) {
    case FaultKind::DegenerateFace:
      return 0;
    case FaultKind::FoldedCorner:
      return 1;
    case FaultKind::NarrowCorner:
      return 3;
    default:
      return 2;
  }
}

// acos of the normals' dot product, ignoring their sign on a mesh that is not oriented.
double normal_angle(bool oriented, const Vector3& a, const Vector3& b) {
  // Both normals must have unit length. Rounding can push the product slightly past 1, where acos
  // would give NaN, hence the limits. Opposite normals (d = -1) are 180 degrees apart on an
  // oriented mesh and 0 on one that is not, where the angle never exceeds 90.
  const double d = dot(a, b);
  if (oriented) return std::acos(std::clamp(d, -1.0, 1.0));
  return std::acos(std::min(std::abs(d), 1.0));
}

// One use of an edge by a face side, kept in the bucket of its smaller vertex: the larger
// vertex and 2 × face + 1 when the side runs from the smaller vertex to the larger. Packed into
// 64 bits, its order is that of (larger, face, direction).
struct EdgeUse {
  std::uint32_t larger;
  std::uint32_t face_and_direction;

  std::uint32_t face() const { return face_and_direction >> 1; }
  std::uint32_t forward() const { return face_and_direction & 1; }
  // Sorting by this key puts the uses of one edge next to each other, by rising face. A side of
  // face 5 running forward to vertex 9 gives 9 * 2^32 + 11.
  std::uint64_t key() const { return std::uint64_t(larger) << 32 | face_and_direction; }
};

// Which corners of a face hold the first occurrence of their vertex: a scan of the earlier
// corners for small faces, a sorted copy for large ones.
class FirstCorners {
 public:
  // Must be called before is_first for each new face. The face is only viewed, so it has to stay
  // alive while it is queried; the sorted buffer is reused between large faces and left untouched
  // by small ones.
  void take(std::span<const std::uint32_t> face) {
    face_ = face;
    if (face.size() <= 16) return;
    sorted_.resize(face.size());
    for (std::uint32_t i = 0; i < face.size(); ++i) sorted_[i] = {face[i], i};
    std::sort(sorted_.begin(), sorted_.end());
  }
  // For the face {4, 7, 4}, corners 0 and 1 are first and corner 2 is not. This lets a face that
  // repeats a vertex be listed only once at that vertex.
  bool is_first(std::size_t i) const {
    const std::uint32_t a = face_[i];
    if (face_.size() <= 16) {
      for (std::size_t j = 0; j < i; ++j) {
        if (face_[j] == a) return false;
      }
      return true;
    }
    // The pairs are sorted by vertex and then by corner, so searching for (a, 0) lands on the
    // lowest corner that holds a.
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::pair(a, 0u));
    return it->second == i;
  }

 private:
  std::span<const std::uint32_t> face_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted_;
};

// Adds 1 to a counter shared between threads and returns its old value.
std::uint32_t add_one(std::uint32_t& counter) {
  // Relaxed order is enough: threads only need distinct old values here, and the counters are read
  // normally after the parallel loop has joined.
  return std::atomic_ref<std::uint32_t>(counter).fetch_add(1, std::memory_order_relaxed);
}

// Twice the vector area of the polygon whose corner k is corner(k).
template <class Corner>
Vector3 newell_sum(std::size_t count, Corner&& corner) {
  // Newell's formula sums over the sides, so it also gives a mean direction for a polygon that is
  // not flat. The unit square (0,0), (1,0), (1,1), (0,1) gives z = 2, twice its area; the sign
  // follows the direction of travel.
  Vector3 n;
  for (std::size_t k = 0; k < count; ++k) {
    const Vector3& p = corner(k);
    const Vector3& q = corner((k + 1) % count);
    n.x += (p.y - q.y) * (p.z + q.z);
    n.y += (p.z - q.z) * (p.x + q.x);
    n.z += (p.x - q.x) * (p.y + q.y);
  }
  return n;
}

// Calls body(block, first, last) for ranges of kBlock elements: 5000 elements give 0 to 2048, 2048
// to 4096 and 4096 to 5000, and a count of 0 gives no call. Bodies run at the same time, so each
// may write only to its own block's or elements' slots, or through atomics.
template <class Body>
void for_blocks(std::size_t count, Body&& body) {
  const std::size_t blocks = (count + kBlock - 1) / kBlock;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const auto& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b) {
      body(b, b * kBlock, std::min(count, (b + 1) * kBlock));
    }
  });
}

// Calls visit(f, a, b, first) for every side (a, b) of every face f, corner by corner, in
// fixed blocks on the shared pool; first says whether the corner holds a's first occurrence in
// the face.
template <class Visit>
void for_face_sides(std::span<const std::vector<std::uint32_t>> faces, Visit&& visit) {
  for_blocks(faces.size(), [&](std::size_t, std::size_t first, std::size_t last) {
    // One helper per block keeps its sort buffer private to the thread and reuses it from face to
    // face.
    FirstCorners firsts;
    for (std::size_t f = first; f < last; ++f) {
      const auto& face = faces[f];
      const std::size_t n = face.size();
      firsts.take(face);
      for (std::size_t i = 0; i < n; ++i) visit(f, face[i], face[(i + 1) % n], firsts.is_first(i));
    }
  });
}

}  // namespace

// Sorts by rank, then value, then kind, then element, so that ties are settled without regard to
// the order in which faults were found.
bool fault_order_less(const ReflectionFault& a, const ReflectionFault& b) {
  const int ra = kind_rank(a.kind);
  const int rb = kind_rank(b.kind);
  if (ra != rb) return ra < rb;
  // Comparing integer keys instead of doubles keeps the ordering strict even for NaN values, which
  // the sort needs.
  const std::int64_t va = total_order_key(a.value);
  const std::int64_t vb = total_order_key(b.value);
  // Rank 2 lists large values first, as they grow with the fault. The other ranks list small
  // values first: a corner's share of the mean fan area is worse the smaller it is.
  if (va != vb) return ra == 2 ? va > vb : va < vb;
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.element < b.element;
}

// Repoints the view at a private copy, so that later moves do not touch the caller's mesh. Calling
// it again changes nothing once the view already points at the copy.
void ReflectionAnalysis::own_positions() {
  if (owned_positions_.data() == positions.data() && !positions.empty()) return;
  owned_positions_.assign(positions.begin(), positions.end());
  positions = owned_positions_;
}

// Works only after own_positions. It changes the coordinate alone: the stored face normals around
// v stay as they were until the caller renews them.
void ReflectionAnalysis::set_position(std::uint32_t v, const Vector3& p) {
  TESSIVAR_CHECK(v < owned_positions_.size() && owned_positions_.data() == positions.data(),
                 "a reflection analysis moved a vertex it does not own");
  owned_positions_[v] = p;
}

// A binary search that relies on `edges` being sorted by smaller and then larger vertex, as
// analyse_reflection leaves them. Returns kNoIndex when the mesh has no such edge.
std::uint32_t ReflectionAnalysis::edge_index(std::uint32_t a, std::uint32_t b) const {
  const EdgeKey key = edge_key(a, b);
  const auto it = std::lower_bound(edges.begin(), edges.end(), key);
  if (it == edges.end() || *it != key) return kNoIndex;
  return static_cast<std::uint32_t>(it - edges.begin());
}

// The faces come in rising order, one entry per use, so a face that runs along the edge twice
// appears twice. The index must be that of an existing edge; kNoIndex is not checked for.
std::span<const std::uint32_t> ReflectionAnalysis::faces_of_edge(std::uint32_t e) const {
  return std::span(edge_faces)
      .subspan(edge_face_offsets[e], edge_face_offsets[e + 1] - edge_face_offsets[e]);
}

// Each face appears once, in rising order, even when it names v at several corners.
std::span<const std::uint32_t> ReflectionAnalysis::faces_of_vertex(std::uint32_t v) const {
  return std::span(vertex_faces)
      .subspan(vertex_face_offsets[v], vertex_face_offsets[v + 1] - vertex_face_offsets[v]);
}

// Builds each table as one flat array plus offsets, where the entries of item i lie from
// offsets[i] up to offsets[i + 1]. The result views `positions` and `faces` without copying them,
// so both must outlive it or, for the positions, own_positions must be called first.
ReflectionAnalysis analyse_reflection(std::span<const Vector3> positions,
                                      std::span<const std::vector<std::uint32_t>> faces,
                                      std::span<const Crease> creases, double hard_crease_weight) {
  ReflectionAnalysis out;
  out.positions = positions;
  out.faces = faces;
  const std::size_t nv = positions.size();
  const std::size_t nf = faces.size();
  // A use stores 2 * face + 1 in 32 bits, which limits faces to below 2^31; kNoIndex has to stay
  // free as the mark for "none".
  TESSIVAR_CHECK(nf < (std::size_t(1) << 31) && nv < kNoIndex, "a mesh is too large to analyse");

  // Faces per vertex (first occurrences only) and edge uses per smaller vertex, counted and
  // filled in parallel; each slot is sorted afterwards, so the fill order does not matter.
  out.vertex_face_offsets.assign(nv + 1, 0);
  // Counts go one slot up so that the running sum turns them into starts: counts 2, 0, 3 are
  // stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
  std::vector<std::uint32_t> use_offsets(nv + 1, 0);
  for_face_sides(faces, [&](std::size_t, std::uint32_t a, std::uint32_t b, bool first) {
    // Checking a is enough: min(a, b) cannot exceed it, and each corner takes its turn as a.
    TESSIVAR_CHECK(a < nv, "a face names a missing vertex");
    if (first) add_one(out.vertex_face_offsets[a + 1]);
    // A side from a vertex to itself is no edge and is left out here and in the fill below, which
    // must skip exactly the same sides for the counts to fit.
    if (a != b) add_one(use_offsets[std::min(a, b) + 1]);
  });
  std::partial_sum(out.vertex_face_offsets.begin(), out.vertex_face_offsets.end(),
                   out.vertex_face_offsets.begin());
  std::partial_sum(use_offsets.begin(), use_offsets.end(), use_offsets.begin());

  out.vertex_faces.resize(out.vertex_face_offsets[nv]);
  // Left uninitialised: every entry is written by the fill below, page by page in parallel.
  std::unique_ptr<EdgeUse[]> uses(new EdgeUse[use_offsets[nv]]);
  {
    // Write cursors, starting at each vertex's offset. They are copies, because the offsets
    // themselves are still needed once the cursors have moved on.
    std::vector<std::uint32_t> face_fill(out.vertex_face_offsets.begin(),
                                         out.vertex_face_offsets.end() - 1);
    std::vector<std::uint32_t> use_fill(use_offsets.begin(), use_offsets.end() - 1);
    for_face_sides(faces, [&](std::size_t f, std::uint32_t a, std::uint32_t b, bool first) {
      if (first) out.vertex_faces[add_one(face_fill[a])] = std::uint32_t(f);
      if (a != b) {
        // For face 5, the side from 9 to 4 goes to the bucket of vertex 4 as {9, 10}, and the side
        // from 4 to 9 as {9, 11}.
        uses[add_one(use_fill[std::min(a, b)])] = {std::max(a, b),
                                                   std::uint32_t(2 * f + (a < b ? 1 : 0))};
      }
    });
  }
  // Sort each slot; count each vertex's edges (distinct larger ends) and whether they are
  // oriented: at most two uses per edge, running opposite ways.
  std::vector<std::uint32_t> edge_offsets(nv + 1, 0);
  // One byte per block, so that threads clear flags without sharing an element; they are combined
  // after the loop.
  std::vector<std::uint8_t> block_oriented((nv + kBlock - 1) / kBlock, 1);
  for_blocks(nv, [&](std::size_t block, std::size_t first, std::size_t last) {
    for (std::size_t v = first; v < last; ++v) {
      std::sort(out.vertex_faces.begin() + out.vertex_face_offsets[v],
                out.vertex_faces.begin() + out.vertex_face_offsets[v + 1]);
      EdgeUse* const begin = uses.get() + use_offsets[v];
      EdgeUse* const end = uses.get() + use_offsets[v + 1];
      std::sort(begin, end, [](const EdgeUse& x, const EdgeUse& y) { return x.key() < y.key(); });
      std::uint32_t count = 0;
      std::uint32_t run = 0;
      for (auto it = begin; it != end; ++it) {
        // The uses are sorted by larger vertex, so a change of it marks a new edge, whose first
        // use has nothing to be compared with.
        if (it == begin || (it - 1)->larger != it->larger) {
          ++count;
          run = 1;
          continue;
        }
        // Two neighbouring uses in the same direction, or a third use of the edge, show that the
        // faces are not consistently oriented. One such edge clears the flag for the whole mesh.
        if ((it - 1)->forward() == it->forward() || ++run > 2) block_oriented[block] = 0;
      }
      edge_offsets[v + 1] = count;
    }
  });
  out.oriented = std::all_of(block_oriented.begin(), block_oriented.end(),
                             [](std::uint8_t o) { return o != 0; });
  std::partial_sum(edge_offsets.begin(), edge_offsets.end(), edge_offsets.begin());
  out.edges.resize(edge_offsets[nv]);
  out.edge_face_offsets.resize(edge_offsets[nv] + 1);
  out.edge_face_offsets[0] = 0;
  out.edge_faces.resize(use_offsets[nv]);
  for_blocks(nv, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t v = first; v < last; ++v) {
      // Starts at the first edge number of this vertex. Running through vertices in order, each
      // with its larger ends sorted, is what makes the finished edge list sorted.
      std::uint32_t e = edge_offsets[v];
      for (std::uint32_t u = use_offsets[v]; u < use_offsets[v + 1]; ++u) {
        out.edge_faces[u] = uses[u].face();
        if (u == use_offsets[v] || uses[u - 1].larger != uses[u].larger) {
          out.edges[e++] = {std::uint32_t(v), uses[u].larger};
        }
        // By now e is one past the current edge, so this slot is that edge's end and the next
        // one's start; further uses of the same edge overwrite it with a later end. A vertex
        // writes only slots above its own first edge number, so blocks do not collide.
        out.edge_face_offsets[e] = u + 1;
      }
    }
  });
  uses.reset();

  // Of repeated creases on one edge the largest weight counts.
  std::vector<Crease> sorted;
  sorted.reserve(creases.size());
  for (const Crease& c : creases)
    sorted.push_back({std::min(c.a, c.b), std::max(c.a, c.b), c.weight});
  std::sort(sorted.begin(), sorted.end(), [](const Crease& x, const Crease& y) {
    if (x.a != y.a) return x.a < y.a;
    if (x.b != y.b) return x.b < y.b;
    return total_order_key(x.weight) > total_order_key(y.weight);
  });
  // std::unique keeps the first of each run, which is the heaviest crease because the sort puts
  // falling weights last in its order.
  sorted.erase(
      std::unique(sorted.begin(), sorted.end(),
                  [](const Crease& x, const Crease& y) { return x.a == y.a && x.b == y.b; }),
      sorted.end());

  const std::size_t ne = out.edges.size();
  out.edge_sharp.assign(ne, 0);
  out.on_border.assign(nv, 0);
  out.hard_creases.assign(nv, 0);
  out.neighbour_offsets.assign(nv + 1, 0);
  // Runs on one thread, since two edges may raise the counters of the same vertex.
  for (std::size_t e = 0; e < ne; ++e) {
    const auto [a, b] = out.edges[e];
    ++out.neighbour_offsets[a + 1];
    ++out.neighbour_offsets[b + 1];
    // The lookup starts from the mesh's edges, so a crease between vertices that share no edge has
    // no effect.
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), out.edges[e],
                                     [](const Crease& c, const EdgeKey& key) {
                                       return c.a != key[0] ? c.a < key[0] : c.b < key[1];
                                     });
    const bool hard =
        it != sorted.end() && it->a == a && it->b == b && it->weight >= hard_crease_weight;
    // An edge used exactly once is a border. One used three times or more is not sharp for that
    // reason, only if a hard crease lies on it.
    const bool border = out.edge_face_offsets[e + 1] - out.edge_face_offsets[e] == 1;
    if (border) out.on_border[a] = out.on_border[b] = 1;
    if (hard) {
      ++out.hard_creases[a];
      ++out.hard_creases[b];
    }
    out.edge_sharp[e] = border || hard;
  }
  std::partial_sum(out.neighbour_offsets.begin(), out.neighbour_offsets.end(),
                   out.neighbour_offsets.begin());
  out.neighbours.resize(out.neighbour_offsets[nv]);
  {
    // Because the edges are visited in sorted order, each vertex receives its smaller neighbours
    // first and then its larger ones, which leaves every list rising and free of repeats.
    std::vector<std::uint32_t> fill(out.neighbour_offsets.begin(), out.neighbour_offsets.end() - 1);
    for (const auto& [a, b] : out.edges) {
      out.neighbours[fill[a]++] = b;
      out.neighbours[fill[b]++] = a;
    }
  }

  out.face_normals.resize(nf);
  for_blocks(nf, [&](std::size_t, std::size_t first, std::size_t last) {
    for (std::size_t f = first; f < last; ++f)
      out.face_normals[f] = face_normal(positions, faces[f]);
  });
  return out;
}

// Face faults are joined before vertex faults and each in block order, then sorted. `angle` is
// converted from degrees once and handed to the tests in radians.
ReflectionCheck collect_reflection_faults(const ReflectionAnalysis& analysis,
                                          const ReflectionTolerances& tolerances) {
  const double angle = tolerances.angle * kRadiansPerDegree;
  const std::size_t nf = analysis.face_count();
  const std::size_t nv = analysis.vertex_count();

  std::vector<std::vector<ReflectionFault>> face_blocks((nf + kBlock - 1) / kBlock);
  for_blocks(nf, [&](std::size_t block, std::size_t first, std::size_t last) {
    for (std::size_t f = first; f < last; ++f) {
      check_reflection_face(analysis, static_cast<std::uint32_t>(f), tolerances, face_blocks[block],
                            angle);
    }
  });
  // Each block counts its own poles as well as its faults, so no counter is shared between
  // threads.
  struct VertexBlock {
    std::vector<ReflectionFault> faults;
    std::uint64_t poles = 0;
  };
  std::vector<VertexBlock> vertex_blocks((nv + kBlock - 1) / kBlock);
  for_blocks(nv, [&](std::size_t block, std::size_t first, std::size_t last) {
    VertexBlock& out = vertex_blocks[block];
    for (std::size_t v = first; v < last; ++v) {
      if (auto fault =
              check_reflection_vertex(analysis, static_cast<std::uint32_t>(v), out.poles, angle)) {
        out.faults.push_back(std::move(*fault));
      }
    }
  });

  ReflectionCheck check;
  std::size_t total = 0;
  for (const auto& block : face_blocks) total += block.size();
  for (const auto& block : vertex_blocks) total += block.faults.size();
  check.faults.reserve(total);
  for (auto& block : face_blocks) {
    std::move(block.begin(), block.end(), std::back_inserter(check.faults));
  }
  for (auto& block : vertex_blocks) {
    std::move(block.faults.begin(), block.faults.end(), std::back_inserter(check.faults));
    check.pole_count += block.poles;
  }
  std::stable_sort(check.faults.begin(), check.faults.end(), fault_order_less);
  return check;
}

ReflectionCheck check_reflection(const PolyMesh& mesh, std::span<const Crease> creases,
                                 const ReflectionTolerances& tolerances) {
  const ReflectionAnalysis analysis =
      analyse_reflection(mesh.positions, mesh.faces, creases, tolerances.hard_crease_weight);
  return collect_reflection_faults(analysis, tolerances);
}

// ---- Tests of one face and one vertex ----

Vector3 newell_normal(std::span<const Vector3> corners) {
  return newell_sum(corners.size(), [&](std::size_t k) -> const Vector3& { return corners[k]; });
}

// Returns no value when the summed vector is not longer than 1e-12; the negated comparison also
// catches a NaN length. Users of face_normals must test for this, as the checks below do.
std::optional<Vector3> face_normal(std::span<const Vector3> positions,
                                   std::span<const std::uint32_t> face) {
  const Vector3 n =
      newell_sum(face.size(), [&](std::size_t k) -> const Vector3& { return positions[face[k]]; });
  const double length = norm(n);
  if (!(length > 1e-12)) return std::nullopt;
  return n * (1.0 / length);
}

// Looks for faces whose normal differs from `normal` by more than `angle` radians, leaving out
// `excluded` and faces without a normal. `largest` covers only those beyond the limit and means
// something only when `found` is set.
NormalDeviation face_normal_deviation(const ReflectionAnalysis& analysis,
                                      std::span<const std::uint32_t> faces, std::uint32_t excluded,
                                      const Vector3& normal, double angle) {
  NormalDeviation out;
  for (const std::uint32_t g : faces) {
    if (g == excluded || !analysis.face_normals[g]) continue;
    const double a = normal_angle(analysis.oriented, *analysis.face_normals[g], normal);
    if (a > angle) {
      out.largest = out.found ? std::max(out.largest, a) : a;
      out.found = true;
    }
  }
  return out;
}

// Gives an empty span for a pair of vertices that is not an edge, so callers need no test of their
// own.
std::span<const std::uint32_t> edge_faces(const ReflectionAnalysis& analysis, std::uint32_t a,
                                          std::uint32_t b) {
  const std::uint32_t e = analysis.edge_index(a, b);
  if (e == kNoIndex) return {};
  return analysis.faces_of_edge(e);
}

std::span<const std::uint32_t> vertex_neighbours(const ReflectionAnalysis& analysis,
                                                 std::uint32_t v) {
  const auto& offsets = analysis.neighbour_offsets;
  return std::span(analysis.neighbours).subspan(offsets[v], offsets[v + 1] - offsets[v]);
}

// Lists the ends of border and hard crease edges at v, in the rising order of the neighbour table.
std::vector<std::uint32_t> sharp_neighbours(const ReflectionAnalysis& analysis, std::uint32_t v) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t w : vertex_neighbours(analysis, v)) {
    const std::uint32_t e = analysis.edge_index(v, w);
    if (e != kNoIndex && analysis.edge_sharp[e]) out.push_back(w);
  }
  return out;
}

// Entry i belongs to vertex first + i, and `first` must not exceed `last`. A vertex without
// neighbours gets infinity, which callers have to expect. The lengths come from the given
// positions, which may differ from those the analysis holds.
std::vector<double> shortest_edge_lengths(std::span<const Vector3> positions,
                                          const ReflectionAnalysis& analysis, std::uint32_t first,
                                          std::uint32_t last) {
  std::vector<double> out;
  out.reserve(last - first);
  for (std::uint32_t v = first; v < last; ++v) {
    double shortest = std::numeric_limits<double>::infinity();
    for (const std::uint32_t w : vertex_neighbours(analysis, v)) {
      const double d = distance(positions[v], positions[w]);
      if (d < shortest) shortest = d;
    }
    out.push_back(shortest);
  }
  return out;
}

// Appends the faults of face f to `faults`. A degenerate face gets that one fault and no further
// test; otherwise a face can collect several. Flatness is tested from five corners up, the fan
// areas from four, and bending against neighbouring faces on everything but quads.
void check_reflection_face(const ReflectionAnalysis& analysis, std::uint32_t f,
                           const ReflectionTolerances& tolerances,
                           std::vector<ReflectionFault>& faults, double angle) {
  TESSIVAR_CHECK(f < analysis.face_count(), "a face number is out of range");
  const auto& face = analysis.faces[f];
  const std::size_t n = face.size();
  if (n < 3) return;
  // These buffers keep their memory from face to face on each thread, so their old contents must
  // be overwritten before use.
  thread_local std::vector<Vector3> p;
  thread_local std::vector<double> fan;
  p.resize(n);
  Vector3 c;
  for (std::size_t k = 0; k < n; ++k) {
    p[k] = analysis.positions[face[k]];
    c += p[k];
  }
  c *= 1.0 / double(n);
  const Vector3 newell = newell_normal(p);
  double outer = 0.0;
  double inner = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < n; ++k) {
    const Vector3& a = p[k];
    const Vector3& q = p[(k + 1) % n];
    outer = total_max(outer, distance(a, c));
    const Vector3 d = q - a;
    const double dd = squared_norm(d);
    // The parameter of the point on the side nearest to the centre, held to 0 to 1 so that it
    // stays on the side. A side of length 1e-12 or less counts as its first corner, which avoids
    // dividing by zero.
    const double t = dd <= 1e-24 ? 0.0 : std::clamp(dot(c - a, d) / dd, 0.0, 1.0);
    const double side = distance(a + d * t, c);
    if (side < inner) inner = side;
  }
  const double length = norm(newell);
  const double area = 0.5 * length;

  ReflectionFault base;
  base.element = {FaultElement::kFace, f};
  base.size = n;
  base.centre = c;
  base.near = inner;
  base.far = outer;
  // Leaving here keeps a vanishing area or radius out of the divisions that follow. The fault goes
  // out without a computed normal, since none can be derived.
  if (area <= 1e-12 || outer <= 1e-9) {
    base.kind = FaultKind::DegenerateFace;
    base.offenders = n;
    faults.push_back(std::move(base));
    return;
  }
  const Vector3 u = newell * (1.0 / length);
  base.normal = u;

  if (n >= 5) {
    double top = 0.0;
    // Height above the plane through the centre, relative to the farthest corner, which makes the
    // test independent of the face's size. The value reported is its arctangent: a ratio of 0.1
    // becomes about 5.7 degrees.
    for (std::size_t k = 0; k < n; ++k) top = total_max(top, std::abs(dot(p[k] - c, u)) / outer);
    if (top > tolerances.flatness) {
      ReflectionFault fault = base;
      fault.kind = FaultKind::NonPlanarFace;
      for (std::uint32_t k = 0; k < n; ++k) {
        if (std::abs(dot(p[k] - c, u)) / outer > tolerances.flatness) {
          fault.parts.push_back({FaultPart::kCorner, k});
        }
      }
      fault.offenders = fault.parts.size();
      fault.value = std::atan(top) * kDegreesPerRadian;
      faults.push_back(std::move(fault));
    }
  }

  if (n >= 4) {
    fan.resize(n);
    const double mean = area / double(n);
    // Fan triangle k joins the centre to side k. Class 2 is flat or turned over, 1 is thin, 0 is
    // good. With an area of 4 on a quad the mean is 1, so a corner share of 0.2 would put a fan of
    // 0.1 in class 1.
    auto fan_class = [&](std::size_t k) {
      const double a = fan[k];
      if (a <= 1e-9 * area) return 2;
      if (a < tolerances.corner_share * mean) return 1;
      return 0;
    };
    // The areas are signed along the face normal, so a triangle that folds back comes out
    // negative. Together they add up to the face's area, and the mean share is therefore 1.
    for (std::size_t k = 0; k < n; ++k) fan[k] = 0.5 * dot(cross(p[k] - c, p[(k + 1) % n] - c), u);
    // Folded corners are gathered first, then narrow ones, so one face can yield a fault of each
    // kind.
    for (const int wanted : {2, 1}) {
      ReflectionFault fault = base;
      double smallest = std::numeric_limits<double>::infinity();
      bool any_fan = false;
      for (std::size_t k = 0; k < n; ++k) {
        if (fan_class(k) == wanted) {
          const double share = fan[k] / mean;
          smallest = any_fan ? std::min(smallest, share) : share;
          any_fan = true;
        }
      }
      for (std::uint32_t k = 0; k < n; ++k) {
        // A corner touches two fan triangles and takes the worse class. Fan classes 0, 2, 1, 0
        // make corners 1 and 2 folded and corner 3 narrow; no corner is listed under both kinds.
        if (std::max(fan_class((k + n - 1) % n), fan_class(k)) == wanted) {
          fault.parts.push_back({FaultPart::kCorner, k});
        }
      }
      // A thin triangle whose two corners both count as folded leaves the narrow list empty, and
      // then no narrow fault is reported.
      if (fault.parts.empty()) continue;
      fault.kind = wanted == 2 ? FaultKind::FoldedCorner : FaultKind::NarrowCorner;
      fault.offenders = fault.parts.size();
      fault.value = smallest;
      faults.push_back(std::move(fault));
    }
  }
  if (n == 4) return;

  // Bent sides and corners of a triangle or a face of five or more corners.
  thread_local std::vector<std::uint8_t> side_bent;
  side_bent.assign(n, 0);
  ReflectionFault fault = base;
  fault.kind = FaultKind::CurvedNonQuad;
  double largest = 0.0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t a = face[k];
    const std::uint32_t b = face[(k + 1) % n];
    if (a == b) continue;
    const std::uint32_t e = analysis.edge_index(a, b);
    if (e == kNoIndex) continue;
    // Normals are allowed to differ across a border or hard crease, so such sides are not tested.
    if (analysis.edge_sharp[e]) continue;
    const NormalDeviation d =
        face_normal_deviation(analysis, analysis.faces_of_edge(e), f, u, angle);
    if (!d.found) continue;
    side_bent[k] = 1;
    fault.parts.push_back({FaultPart::kSide, k});
    ++fault.offenders;
    largest = total_max(largest, d.largest);
  }
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t v = face[k];
    // Up to three sharp edges are gathered. With three or more, the corner is not tested at all,
    // since neither branch below applies.
    std::uint32_t sharp[3];
    std::uint32_t sharp_count = 0;
    for (const std::uint32_t w : vertex_neighbours(analysis, v)) {
      const std::uint32_t e = analysis.edge_index(v, w);
      if (analysis.edge_sharp[e]) {
        if (sharp_count < 3) sharp[sharp_count] = w;
        if (++sharp_count == 3) break;
      }
    }
    bool bent = false;
    double bend = 0.0;
    // With exactly two sharp edges a line passes through the corner. A line edge that is not a
    // corner of this face is tested by how far it leans out of the face's plane: rising 1 over a
    // length of 2 gives 30 degrees.
    if (sharp_count == 2) {
      for (std::uint32_t i = 0; i < 2; ++i) {
        const std::uint32_t s = sharp[i];
        if (std::find(face.begin(), face.end(), s) != face.end()) continue;
        const Vector3 e = analysis.positions[s] - analysis.positions[v];
        const double el = norm(e);
        if (!(el > 1e-12)) continue;
        const double lean = std::asin(std::min(std::abs(dot(e, u)) / el, 1.0));
        if (lean > angle) {
          bend = bent ? std::max(bend, lean) : lean;
          bent = true;
        }
      }
    } else if (sharp_count < 2) {
      const NormalDeviation d =
          face_normal_deviation(analysis, analysis.faces_of_vertex(v), f, u, angle);
      bent = d.found;
      bend = d.largest;
    }
    if (!bent) continue;
    fault.parts.push_back({FaultPart::kCorner, k});
    // A corner next to a bent side is listed but not counted again. In a triangle with side 0 and
    // all three corners bent, only corner 2 adds to the count: four parts, two offenders.
    if (!side_bent[(k + n - 1) % n] && !side_bent[k]) ++fault.offenders;
    largest = total_max(largest, bend);
  }
  if (fault.offenders > 0) {
    fault.value = largest * kDegreesPerRadian;
    faults.push_back(std::move(fault));
  }
}

// Tests a pole, meaning an inner vertex whose number of neighbours is three or more but not four.
// `poles` goes up for each one examined, whether or not it has a fault; borders, vertices with two
// or more hard creases and those without a usable face normal are passed over uncounted.
std::optional<ReflectionFault> check_reflection_vertex(const ReflectionAnalysis& analysis,
                                                       std::uint32_t v, std::uint64_t& poles,
                                                       double angle) {
  TESSIVAR_CHECK(v < analysis.vertex_count(), "a vertex number is out of range");
  const std::uint32_t valence = analysis.neighbour_offsets[v + 1] - analysis.neighbour_offsets[v];
  const auto faces = analysis.faces_of_vertex(v);
  if (faces.empty() || valence == 4 || valence < 3 || analysis.on_border[v] ||
      analysis.hard_creases[v] >= 2) {
    return std::nullopt;
  }
  Vector3 sum;
  const Vector3* first = nullptr;
  for (const std::uint32_t g : faces) {
    if (!analysis.face_normals[g]) continue;
    if (first == nullptr) first = &*analysis.face_normals[g];
    sum += *analysis.face_normals[g];
  }
  if (first == nullptr) return std::nullopt;
  ++poles;
  const double sq = squared_norm(sum);
  // The reference direction is the unweighted sum of the face normals, scaled to unit length. If
  // they cancel out exactly there is nothing to scale, and the first normal stands in.
  const Vector3 w = sq > 0.0 ? sum * (1.0 / std::sqrt(sq)) : *first;

  std::uint64_t turned = 0;
  double largest = 0.0;
  for (const std::uint32_t g : faces) {
    if (!analysis.face_normals[g]) continue;
    const double turn = normal_angle(analysis.oriented, *analysis.face_normals[g], w);
    if (turn > angle) ++turned;
    largest = total_max(largest, turn);
  }
  if (turned == 0) return std::nullopt;
  double lengths = 0.0;
  const Vector3& p = analysis.positions[v];
  for (const std::uint32_t n : vertex_neighbours(analysis, v)) {
    lengths += distance(p, analysis.positions[n]);
  }
  ReflectionFault fault;
  fault.kind = FaultKind::CurvedPole;
  fault.element = {FaultElement::kVertex, v};
  fault.size = valence;
  fault.offenders = turned;
  fault.value = largest * kDegreesPerRadian;
  fault.centre = p;
  fault.normal = w;
  // A vertex has no sides or corners of its own, so both radii are set to the mean length of its
  // edges.
  fault.near = fault.far = lengths / double(valence);
  return fault;
}

// ---- Repair ----

FaultStatistics reflection_category_statistics(std::span<const ReflectionFault> faults,
                                               std::uint64_t pole_count) {
  FaultStatistics out;
  out.pole_count = pole_count;
  std::vector<double> values;
  for (std::uint8_t kind = 0; kind < 6; ++kind) {
    values.clear();
    for (const ReflectionFault& fault : faults) {
      if (std::uint8_t(fault.kind) == kind) values.push_back(fault.value);
    }
    // Ordering by integer key gives NaN values a fixed place, so the sort stays well defined and
    // the ends and the middle can be read off.
    std::sort(values.begin(), values.end(),
              [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    auto& stats = out.kinds[kind];
    const std::size_t n = values.size();
    stats.count = n;
    if (n == 0) continue;
    const bool smallest = kind == 0 || kind == 1 || kind == 5;
    stats.extreme = smallest ? values.front() : values.back();
    // An even count averages the two middle values: 1, 3, 8, 10 gives 5.5.
    stats.median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
  }
  return out;
}

// Checks the mesh, moves vertices, adds creases for what remains, and then explains each fault
// left after the moves. The input mesh is not changed; the new positions and creases are returned.
ReflectionRepair repair_reflection(const PolyMesh& mesh, std::span<const Crease> creases,
                                   const std::optional<std::vector<std::uint32_t>>& face_list,
                                   const RepairParameters& parameters) {
  const ReflectionTolerances tolerances = parameters.tolerances();
  const std::size_t nv = mesh.vertex_count();
  const std::size_t nf = mesh.face_count();
  ReflectionRepair out;

  // One analysis serves every check: the passes keep its positions and face normals current
  // and the crease additions its sharp edges, so checking it gives what a fresh analysis of
  // the moved mesh with the added creases would give.
  ReflectionAnalysis work =
      analyse_reflection(mesh.positions, mesh.faces, creases, tolerances.hard_crease_weight);
  // Has to come before the move passes, because set_position refuses to write to positions the
  // analysis does not own. It also keeps mesh.positions as the originals for the displacements
  // measured at the end.
  work.own_positions();
  ReflectionCheck before = collect_reflection_faults(work, tolerances);
  // Taken now because `before` is moved into the passes further down.
  out.before = reflection_category_statistics(before.faults, before.pole_count);

  RepairSelection selection;
  // No list selects the whole mesh, while a list that is present but empty selects nothing. A
  // listed face brings its corner vertices with it.
  selection.faces.assign(nf, face_list ? 0 : 1);
  selection.vertices.assign(nv, face_list ? 0 : 1);
  if (face_list) {
    for (const std::uint32_t f : *face_list) {
      TESSIVAR_CHECK(f < nf, "a face to repair is out of range");
      selection.faces[f] = 1;
      for (const std::uint32_t v : mesh.faces[f]) selection.vertices[v] = 1;
    }
  }
  const std::vector<double> shortest =
      shortest_edge_lengths(mesh.positions, work, 0, static_cast<std::uint32_t>(nv));
  std::vector<double> move_limit(nv);
  for (std::size_t v = 0; v < nv; ++v) {
    // Each vertex's limit is a share of its shortest edge in the input mesh. A vertex without
    // edges has an infinite shortest length and gets a limit of 0.
    move_limit[v] = std::isfinite(shortest[v]) ? parameters.move_share * shortest[v] : 0.0;
  }
  const double angle = parameters.angle * kRadiansPerDegree;

  MovePassResult passes;
  if (parameters.passes > 0) {
    passes = run_move_passes(work, mesh.positions, selection, move_limit, parameters, angle,
                             std::move(before));
  }
  out.repairs = passes.repairs;
  out.passes_run = passes.passes_run;

  out.positions.assign(work.positions.begin(), work.positions.end());
  const ReflectionCheck after_moves = collect_reflection_faults(work, tolerances);

  out.added_creases = add_repair_creases(after_moves.faults, work, selection, parameters, angle);

  // The added creases (weight 1) are marked sharp in the working analysis, as the caller's
  // creases followed by the added ones would make them.
  const ReflectionCheck final_check =
      out.added_creases.empty() ? after_moves : collect_reflection_faults(work, tolerances);
  // The final faults sorted by (kind, element), to ask whether one is still there.
  std::vector<std::pair<FaultKind, FaultElement>> remaining;
  remaining.reserve(final_check.faults.size());
  for (const ReflectionFault& fault : final_check.faults)
    remaining.push_back({fault.kind, fault.element});
  std::sort(remaining.begin(), remaining.end());
  auto still_there = [&](const ReflectionFault& fault) {
    return std::binary_search(remaining.begin(), remaining.end(),
                              std::pair(fault.kind, fault.element));
  };
  for (AddedCrease& added : out.added_creases) {
    ReflectionFault probe;
    probe.kind = added.kind;
    probe.element = added.element;
    // A crease counts as successful when the fault it was added for, matched by kind and element,
    // is gone from the final check; the fault's value plays no part.
    added.resolved = still_there(probe) ? 0 : 1;
  }

  out.left.reserve(after_moves.faults.size());
  for (const ReflectionFault& fault : after_moves.faults) {
    LeftReason reason;
    const bool is_vertex = fault.element.tag == FaultElement::kVertex;
    const bool selected = is_vertex ? selection.vertices[fault.element.index] != 0
                                    : selection.faces[fault.element.index] != 0;
    // Tested first, so a fault that a crease removed is reported as mended even when its element
    // was outside the selection.
    if (!out.added_creases.empty() && !still_there(fault)) {
      reason = LeftReason::MendedByCrease;
    } else if (!selected) {
      reason = LeftReason::OutsideSelection;
    } else if (fault.kind == FaultKind::DegenerateFace || fault.kind == FaultKind::CurvedNonQuad ||
               fault.kind == FaultKind::CurvedPole) {
      reason = LeftReason::NeedsTopology;
    } else {
      // What gets this far is a folded, narrow or non-planar face, because curved poles were dealt
      // with above. The index can therefore be used as a face number in the lookup.
      TESSIVAR_CHECK(!is_vertex,
                     "internal error: entered unreachable code: a vertex fault is mended by the "
                     "topology");
      const auto it = passes.failed_candidates.find({fault.element.index, fault.kind});
      // The passes record why a candidate failed. No entry means none was recorded for this fault,
      // as when the number of passes is 0.
      reason = it == passes.failed_candidates.end() ? LeftReason::NotTried : it->second;
    }
    out.left.push_back({fault, reason});
  }

  for (std::size_t v = 0; v < nv; ++v) {
    const Vector3& a = mesh.positions[v];
    const Vector3& b = out.positions[v];
    if (a.x == b.x && a.y == b.y && a.z == b.z) continue;  // a NaN coordinate counts as moved
    ++out.moved_count;
    const double d = distance(a, b);
    out.largest_displacement = total_max(out.largest_displacement, d);
    // Measured against the shortest edge before any move, the same length the move limits were
    // taken from. A NaN distance raises `moved_count` but leaves both maxima alone.
    out.largest_relative_displacement =
        total_max(out.largest_relative_displacement, d / shortest[v]);
  }

  out.after_moves = reflection_category_statistics(after_moves.faults, after_moves.pole_count);
  out.after_creases = reflection_category_statistics(final_check.faults, final_check.pole_count);
  return out;
}

}  // namespace tessivar
