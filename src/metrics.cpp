/*
 * Measures polygon and triangle meshes and the lists derived from them. Edge measures start from
 * one sorted list of distinct edge keys, and surface sampling draws from a running table of areas.
 * For fans, half_edges numbers the face sides, DirectedEdgeMap indexes them by their two ends, and
 * twin_half_edges looks up the opposite direction, which gives the twin list that fan_is_broken
 * walks. The parallel loops write only to the slot or block of their own index and a sequential
 * pass joins the results, so the output order does not depend on the threads.
 */
#include "src/metrics.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "src/error.h"
#include "src/geometry.h"

namespace tessivar {
namespace {

// Small enough that a few thousand items still spread over the pool, large enough that a
// chunk outweighs its scheduling.
constexpr std::size_t kGrain = 64;

// The distinct edge keys of the faces, ascending: a sorted array does what a hash set would,
// and its order does not change from run to run.
std::vector<EdgeKey> distinct_edges(const PolyMesh& mesh) {
  std::vector<EdgeKey> keys;
  std::size_t sides = 0;
  for (const auto& face : mesh.faces) sides += face.size();
  keys.reserve(sides);
  for (const auto& face : mesh.faces) {
    for (std::size_t k = 0; k < face.size(); ++k) {
      const std::uint32_t a = face[k];
      const std::uint32_t b = face[(k + 1) % face.size()];
      TESSIVAR_CHECK(a < mesh.vertex_count() && b < mesh.vertex_count(),
                     "a face names a missing vertex");
      // An edge shared by two faces is pushed once from each. The sort below brings equal keys
      // together, which std::unique needs because it only drops neighbouring repeats.
      keys.push_back(edge_key(a, b));
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace

std::vector<double> distinct_edge_lengths(const PolyMesh& mesh) {
  const std::vector<EdgeKey> keys = distinct_edges(mesh);
  std::vector<double> lengths;
  lengths.reserve(keys.size());
  for (const auto& [a, b] : keys) lengths.push_back(distance(mesh.positions[a], mesh.positions[b]));
  return lengths;
}

EdgeLengthSpread edge_length_spread(const PolyMesh& mesh) {
  std::vector<double> lengths = distinct_edge_lengths(mesh);
  if (lengths.empty()) return {};
  // Plain < on doubles is no strict weak ordering once a NaN is present, and std::sort requires
  // one, so the lengths are compared through keys.
  std::sort(lengths.begin(), lengths.end(),
            [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  EdgeLengthSpread spread;
  // Lengths 1, 1, 1, 5 give index 2 and median 1, so the limit is 4, one edge is long and the
  // ratio is 5.
  spread.median = lengths[lengths.size() / 2];
  const double limit = 4.0 * spread.median;
  spread.long_edges = static_cast<std::uint64_t>(
      std::count_if(lengths.begin(), lengths.end(), [&](double l) { return l > limit; }));
  spread.longest_ratio = spread.median > 0.0 ? lengths.back() / spread.median
                                             : std::numeric_limits<double>::infinity();
  return spread;
}

std::vector<std::uint32_t> sharp_corners(const TriMesh& mesh,
                                         std::span<const std::uint32_t> opposite,
                                         double angle_degrees) {
  TESSIVAR_CHECK(opposite.size() == 3 * mesh.triangle_count(),
                 "the opposite corners do not match the mesh");
  // The factor turns degrees into radians. The cosine falls as the angle grows, so a dot product
  // below the threshold means a wider angle: 60 degrees gives 0.5, and normals 90 degrees apart
  // give 0 and count as sharp.
  const double threshold = std::cos(angle_degrees * 0.017453292519943295);
  // Each corner's pair of unit normals is made where it is tested, as triangle_unit_normals
  // makes them: a list of them all would be a large array zeroed by one thread first.
  const auto unit_normal = [&mesh](std::uint32_t t) { return normalized(mesh.area_vector(t)); };
  const Vector3 zero{};
  // Blocks of corners tested on the pool, their finds joined in block order.
  constexpr std::size_t kBlock = 16384;
  // Rounded up, so a partly filled last block is still visited: 16385 corners make two blocks, the
  // second holding only corner 16384.
  const std::size_t blocks = (opposite.size() + kBlock - 1) / kBlock;
  std::vector<std::vector<std::uint32_t>> found(blocks);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const auto end = static_cast<std::uint32_t>(std::min(opposite.size(), (b + 1) * kBlock));
    // The normal of the corners' triangle is made once for its three corners.
    std::uint32_t at = kNoIndex;
    // Kept per block, because 16384 is not a multiple of 3 and a triangle can straddle two blocks:
    // corner 16383 ends block 0 while 16384 and 16385 of the same triangle open block 1, which
    // makes the normal again.
    Vector3 n;
    for (auto c = static_cast<std::uint32_t>(b * kBlock); c < end; ++c) {
      const std::uint32_t o = opposite[c];
      if (o == kNoIndex || o <= c) continue;
      TESSIVAR_CHECK(o < opposite.size(), "an opposite corner is out of range");
      if (c / 3 != at) {
        at = c / 3;
        n = unit_normal(at);
      }
      const Vector3 m = unit_normal(o / 3);
      // A zero normal has dot product 0 with everything, so without this test degenerate triangles
      // would be reported as sharp at every threshold above 0.
      if (n == zero || m == zero) continue;
      if (dot(n, m) < threshold) found[b].push_back(c);
    }
  });
  std::vector<std::uint32_t> corners;
  for (const std::vector<std::uint32_t>& part : found)
    corners.insert(corners.end(), part.begin(), part.end());
  return corners;
}

std::vector<double> cumulative_areas(const TriMesh& mesh, std::uint32_t first, std::uint32_t last,
                                     double running_total) {
  TESSIVAR_CHECK(first <= last && last <= mesh.triangle_count(),
                 "a triangle range is out of range");
  std::vector<double> totals;
  totals.reserve(last - first);
  for (std::uint32_t t = first; t < last; ++t) {
    // The incoming total is part of each entry, so a table can be built in consecutive ranges by
    // passing the last total on: starting at 10, norms 2 and 3 append 12 and 15.
    running_total += norm(mesh.area_vector(t));
    totals.push_back(running_total);
  }
  return totals;
}

std::vector<Vector3> sample_surface_points(const TriMesh& mesh, std::size_t count,
                                           std::uint64_t seed) {
  const std::vector<double> running =
      cumulative_areas(mesh, 0, static_cast<std::uint32_t>(mesh.triangle_count()), 0.0);
  const double total = running.empty() ? 0.0 : running.back();
  // Written as a negation so that a NaN total is turned away too, along with zero and a mesh
  // without triangles.
  if (!(total > 0.0)) return {};
  SplitMix64 generator{seed};
  return sample_surface_points(mesh, running, total, generator, count);
}

std::vector<std::uint32_t> face_of_fan_triangle(const PolyMesh& mesh) {
  std::vector<std::uint32_t> faces;
  for (std::uint32_t f = 0; f < mesh.face_count(); ++f) {
    const std::size_t m = mesh.faces[f].size();
    // The guard also keeps the unsigned m - 2 from wrapping for faces of fewer than two corners.
    // Faces of 3, 2 and 5 corners give 0, 2, 2, 2.
    if (m >= 3) faces.insert(faces.end(), m - 2, f);
  }
  return faces;
}

std::vector<DistanceSample> sample_distances(std::span<const Vector3> points, const Bvh& surface,
                                             std::span<const std::uint32_t> face_of_triangle,
                                             double scale) {
  // One slot per point, compacted afterwards in point order: the same list for any number
  // of threads.
  std::vector<DistanceSample> slots(points.size());
  // Tells a point without a hit from a true distance of 0. Bytes rather than vector<bool>, whose
  // neighbouring flags share a word and would race when several threads set them.
  std::vector<std::uint8_t> filled(points.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, points.size(), kGrain), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const ClosestPoint hit = surface.closest_point(points[i]);
      if (!hit.found) continue;
      TESSIVAR_CHECK(hit.triangle < face_of_triangle.size(),
                     "a triangle of the surface has no face");
      slots[i] = {std::sqrt(hit.squared_distance) * scale, face_of_triangle[hit.triangle]};
      filled[i] = 1;
    }
  });
  std::vector<DistanceSample> samples;
  samples.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    if (filled[i]) samples.push_back(slots[i]);
  return samples;
}

std::vector<EdgeAngle> edge_angle_pairs(const TriMesh& mesh, std::span<const std::uint32_t> corners,
                                        const EdgeAngleMeasure& measure) {
  std::vector<std::optional<double>> values(corners.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, corners.size(), 1), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) values[i] = measure(corners[i]);
  });
  std::vector<EdgeAngle> pairs;
  pairs.reserve(corners.size());
  for (std::size_t i = 0; i < corners.size(); ++i) {
    if (!values[i]) continue;
    const std::uint32_t c = corners[i];
    TESSIVAR_CHECK(c / 3 < mesh.triangle_count(), "a corner is out of range");
    // The pair keeps the direction of the corner's side and is not sorted, so the same edge seen
    // from the other triangle packs to a different word.
    pairs.push_back(
        {pack_edge(mesh.corner_vertex(c), mesh.corner_vertex(next_corner(c))), *values[i]});
  }
  return pairs;
}

std::vector<std::uint8_t> group_is_long(std::span<const std::uint32_t> parents,
                                        std::span<const AxisBox> boxes, double factor,
                                        double scale) {
  TESSIVAR_CHECK(parents.size() == boxes.size(), "every sharp edge needs a box entry");
  const double least = factor * scale;
  std::vector<std::uint8_t> flags(parents.size(), 0);
  for (std::size_t e = 0; e < parents.size(); ++e) {
    std::size_t root = e;
    // A forest reaches its root within n steps; more means a cycle.
    for (std::size_t steps = 0; parents[root] != root; ++steps) {
      // Tested before root moves, so the next read of parents stays in range. A chain of n entries
      // needs n - 1 steps and passes; a cycle trips the check once steps reaches n.
      TESSIVAR_CHECK(steps < parents.size() && parents[root] < parents.size(),
                     "the sharp-edge groups are not a forest");
      root = parents[root];
    }
    flags[e] = distance(boxes[root].lowest, boxes[root].highest) >= least ? 1 : 0;
  }
  return flags;
}

std::vector<std::vector<RingSlot>> empty_slots(std::span<const std::size_t> position_counts) {
  std::vector<std::vector<RingSlot>> rings;
  rings.reserve(position_counts.size());
  // emplace_back(c) calls the vector's sized constructor, which makes c empty optionals; a count
  // of 0 still adds an empty ring, so ring i matches count i.
  for (const std::size_t c : position_counts) rings.emplace_back(c);
  return rings;
}

std::vector<RingClosure> ring_closure(std::span<const SlotRing> rings) {
  std::vector<RingClosure> closures;
  closures.reserve(rings.size());
  std::vector<std::size_t> prefix;  // matches among the first k positions, wrapping once
  for (const SlotRing& ring : rings) {
    const std::size_t c = ring.slots.size();
    prefix.assign(2 * c + 1, 0);
    // Going round twice lets a stretch that crosses the end of the ring be counted with one
    // subtraction. Below, s and d are both at most c - 1, so the index s + d + 1 stays within the
    // 2c + 1 entries.
    for (std::size_t k = 0; k < 2 * c; ++k) prefix[k + 1] = prefix[k] + (ring.slots[k % c] ? 1 : 0);
    RingClosure closure{false, c};
    for (std::size_t p = 0; p < c; ++p) {
      if (!ring.slots[p]) continue;
      const auto [value, partner] = *ring.slots[p];
      const std::size_t u = partner;
      TESSIVAR_CHECK(u < c, "a ring match names a missing position");
      std::size_t s = 0;
      std::size_t d = 0;
      // The stretch is s and the d positions after it. On a closed ring of 6, p = 5 and u = 1 are
      // 2 apart going forward, so positions 5, 0, 1 are tested; p = 1 and u = 5 are 4 apart, more
      // than half, so the start moves to u and the same three are tested.
      if (!ring.closed) {
        s = std::min(p, u);
        d = std::max(p, u) - s;
      } else if ((u + c - p) % c <= c / 2) {
        s = p;
        d = (u + c - p) % c;
      } else {
        s = u;
        d = (p + c - u) % c;
      }
      if (prefix[s + d + 1] - prefix[s] != d + 1) continue;
      // found is asked first because smallest starts as the slot count, which a passing value may
      // exceed: on a ring of 3 slots a first value of 9 must still be taken.
      if (!closure.found || value < closure.smallest) closure = {true, value};
    }
    closures.push_back(closure);
  }
  return closures;
}

HalfEdges half_edges(const PolyMesh& mesh) {
  HalfEdges h;
  std::size_t total = 0;
  for (const auto& face : mesh.faces) total += face.size();
  // Keeps every half-edge number within 32 bits and distinct from kNoIndex, which marks a missing
  // one.
  TESSIVAR_CHECK(total < kNoIndex, "too many half-edges");
  h.origin.reserve(total);
  h.next.reserve(total);
  h.face.reserve(total);
  for (std::uint32_t f = 0; f < mesh.face_count(); ++f) {
    const auto& face = mesh.faces[f];
    const auto first = static_cast<std::uint32_t>(h.origin.size());
    const auto n = static_cast<std::uint32_t>(face.size());
    for (std::uint32_t k = 0; k < n; ++k) {
      h.origin.push_back(face[k]);
      h.next.push_back(first + (k + 1) % n);
      h.face.push_back(f);
    }
  }
  return h;
}

// Builds a compressed table: the edges leaving v occupy first_[v] up to first_[v + 1] in both
// ends_ and uses_, which grow in step. The half-edges are grouped by origin, each group is sorted
// by end vertex, and runs of equal ends collapse into one entry with a count.
DirectedEdgeMap::DirectedEdgeMap(const HalfEdges& half_edges) {
  const std::size_t n = half_edges.origin.size();
  TESSIVAR_CHECK(half_edges.next.size() == n, "half-edge lists differ in size");
  std::uint32_t vertex_count = 0;
  for (const std::uint32_t v : half_edges.origin) {
    // kNoIndex + 1 would wrap to 0 and leave the vertex count too small for the buckets.
    TESSIVAR_CHECK(v < kNoIndex, "a half-edge starts at no vertex");
    vertex_count = std::max(vertex_count, v + 1);
  }
  // Half-edges bucketed by origin (a counting sort keeps them ascending inside a bucket).
  std::vector<std::uint32_t> bucket(std::size_t{vertex_count} + 1, 0);
  // Counts go one place up so that the running sum turns bucket[v] into the start of v's group:
  // origins 0, 2, 0 give 0, 2, 0, 1 and then 0, 2, 2, 3, leaving vertex 1 an empty group.
  for (const std::uint32_t v : half_edges.origin) ++bucket[v + 1];
  for (std::uint32_t v = 0; v < vertex_count; ++v) bucket[v + 1] += bucket[v];
  std::vector<std::uint32_t> order(n);
  std::vector<std::uint32_t> fill(bucket.begin(), bucket.end() - 1);
  for (std::uint32_t h = 0; h < n; ++h) order[fill[half_edges.origin[h]]++] = h;

  std::vector<std::uint32_t> end_of(n);
  for (std::uint32_t h = 0; h < n; ++h) {
    TESSIVAR_CHECK(half_edges.next[h] < n, "a next half-edge is out of range");
    end_of[h] = half_edges.origin[half_edges.next[h]];
  }
  first_.reserve(std::size_t{vertex_count} + 1);
  for (std::uint32_t v = 0; v < vertex_count; ++v) {
    first_.push_back(static_cast<std::uint32_t>(ends_.size()));
    const auto begin = order.begin() + bucket[v];
    const auto end = order.begin() + bucket[v + 1];
    // Ties by number, so the first of a run is the smallest half-edge of that edge.
    std::sort(begin, end, [&](std::uint32_t a, std::uint32_t b) {
      return end_of[a] != end_of[b] ? end_of[a] < end_of[b] : a < b;
    });
    for (auto it = begin; it != end; ++it) {
      const std::uint32_t to = end_of[*it];
      // While the first condition holds, this vertex has no entry yet and ends_.back() is either
      // absent or the previous vertex's, so it must not be compared.
      if (ends_.size() == first_.back() || ends_.back() != to) {
        ends_.push_back(to);
        uses_.push_back({*it, 0});
      }
      ++uses_.back().count;
    }
  }
  // The closing entry gives the last vertex an end, and without half-edges it is the only one, so
  // find turns every vertex away.
  first_.push_back(static_cast<std::uint32_t>(ends_.size()));
}

DirectedEdgeUse DirectedEdgeMap::find(std::uint32_t from, std::uint32_t to) const {
  // Widened before adding, so that kNoIndex does not wrap to 0 and pass. Vertices above the
  // highest origin have no entry in first_ and end here as well.
  if (std::size_t{from} + 1 >= first_.size()) return {};
  const auto begin = ends_.begin() + first_[from];
  const auto end = ends_.begin() + first_[from + 1];
  const auto it = std::lower_bound(begin, end, to);
  if (it == end || *it != to) return {};
  return uses_[static_cast<std::size_t>(it - ends_.begin())];
}

std::vector<std::uint32_t> twin_half_edges(const HalfEdges& half_edges,
                                           const DirectedEdgeMap& edges) {
  const std::size_t n = half_edges.origin.size();
  std::vector<std::uint32_t> twin(n, kNoIndex);
  for (std::size_t h = 0; h < n; ++h) {
    const std::uint32_t a = half_edges.origin[h];
    const std::uint32_t b = half_edges.origin[half_edges.next[h]];
    // Built on the same half-edges, the map gives the smallest match, so twins need not be mutual:
    // if 3 and 7 run from a to b and 9 runs back, both get 9 but 9 gets 3.
    twin[h] = edges.find(b, a).first;
  }
  return twin;
}

std::vector<std::uint8_t> fan_is_broken(std::span<const std::uint32_t> outgoing,
                                        std::span<const std::uint8_t> skip,
                                        std::span<const std::uint32_t> outgoing_count,
                                        std::span<const std::uint32_t> twin,
                                        std::span<const std::uint32_t> next) {
  TESSIVAR_CHECK(skip.size() == outgoing.size() && outgoing_count.size() == outgoing.size(),
                 "per-vertex fan lists differ in size");
  TESSIVAR_CHECK(twin.size() == next.size(), "per-half-edge fan lists differ in size");
  std::vector<std::uint8_t> broken(outgoing.size(), 0);
  for (std::size_t v = 0; v < outgoing.size(); ++v) {
    const std::uint32_t h0 = outgoing[v];
    if (h0 == kNoIndex || skip[v]) continue;
    TESSIVAR_CHECK(h0 < next.size(), "an outgoing half-edge is out of range");
    const std::uint32_t n = outgoing_count[v];
    // h0 itself is the first edge counted, so a closed fan of 4 returns to h0 with k at 4.
    std::uint32_t k = 1;
    std::uint32_t h = h0;
    // k only grows while k <= n, so the walk ends within n + 1 steps.
    while (true) {
      const std::uint32_t x = twin[h];
      if (x == kNoIndex || n < k) break;
      TESSIVAR_CHECK(x < next.size(), "a twin half-edge is out of range");
      // The twin runs back into v, so the half-edge after it leaves v again, and the walk stays on
      // v's outgoing edges.
      h = next[x];
      TESSIVAR_CHECK(h < next.size(), "a next half-edge is out of range");
      if (h == h0) break;
      ++k;
    }
    // Two closed fans of 3 that meet only at v have a count of 6, but the walk comes back after 3,
    // so v is flagged. A walk that circles without meeting h0 stops with k at n + 1 and is flagged
    // too.
    broken[v] = k != n ? 1 : 0;
  }
  return broken;
}

}  // namespace tessivar
