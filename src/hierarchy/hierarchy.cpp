/*
 * Builds a stack of ever smaller vertex sets from one finest level. Hierarchy::build checks that
 * level, then hands the newest level to coarsen until nothing pairs, a single vertex is left or
 * the cap is reached. In coarsen, neighbouring pairs are scored and sorted, matched greedily in
 * one serial pass, and the members' data merged into arrays that HierarchyLevel::make wraps up.
 * The parallel loops write only to slots fixed by vertex or block number and the sort has no ties,
 * so pairing and merged lists do not depend on how the pool schedules its tasks.
 */
#include "src/hierarchy/hierarchy.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "src/error.h"

namespace tessivar {
namespace {

// Vertices a task of the pool takes at once.
constexpr std::uint32_t kBlock = 4096;

// One neighbouring pair, held with i < j because coarsen records an edge only from its lower end.
struct PairCandidate {
  std::int64_t key;  // total_order_key of the score
  std::uint32_t i;
  std::uint32_t j;
};

// Divides each component directly; multiplying by 1 / d would round twice and could shift coarse
// positions in their last bits.
Vector3 divided(const Vector3& v, double d) { return {v.x / d, v.y / d, v.z / d}; }

void check_level(const HierarchyLevel& level) {
  const std::size_t n = level.positions.size();
  TESSIVAR_CHECK(level.normals.size() == n && level.areas.size() == n &&
                     level.adjacency.vertex_count() == n && level.constraints.size() == n,
                 "a hierarchy level has one normal, area, list and constraint per vertex");
  const WeightedAdjacency& adjacency = level.adjacency;
  TESSIVAR_CHECK(adjacency.unit() || adjacency.weights.size() == adjacency.entry_count(),
                 "a hierarchy level has one weight per neighbour entry or none");
  // coarsen uses neighbours as indices into areas, normals and parent without a further test, so a
  // bad one has to be stopped here.
  for (const std::uint32_t j : adjacency.neighbours)
    TESSIVAR_CHECK(j < n, "a hierarchy neighbour names a missing vertex");
  const FieldConstraints& constraints = level.constraints;
  TESSIVAR_CHECK(constraints.wishes.size() == constraints.vertices.size(),
                 "a constrained vertex has one record of wishes");
  const std::vector<std::uint32_t>& constrained = constraints.vertices;
  for (std::size_t k = 0; k < constrained.size(); ++k) {
    // The k == 0 test comes first so that nothing is read before the start; the strict comparison
    // also rules out duplicates.
    TESSIVAR_CHECK(constrained[k] < n && (k == 0 || constrained[k - 1] < constrained[k]),
                   "constrained vertices are level vertices in ascending order");
  }
}

// The next coarser level, or none when no two vertices pair.
std::optional<HierarchyLevel> coarsen(const HierarchyLevel& fine) {
  const std::size_t n = fine.positions.size();
  const std::vector<double>& a = fine.areas;
  const std::vector<Vector3>& normals = fine.normals;

  // Each vertex's candidates with its later neighbours, gathered on the pool; their order here
  // does not matter, the sort below fixes it.
  std::vector<std::size_t> first(n + 1, 0);
  // Counting pass: each vertex stores its number of later neighbours one slot up, at first[i + 1],
  // ready for the running sum.
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, static_cast<std::uint32_t>(n), kBlock),
                    [&](const tbb::blocked_range<std::uint32_t>& r) {
                      for (std::uint32_t i = r.begin(); i < r.end(); ++i) {
                        std::size_t later = 0;
                        for (const std::uint32_t j : fine.adjacency[i]) later += j > i;
                        first[i + 1] = later;
                      }
                    });
  // Turns counts into start positions: counts 2, 0, 1 give first = 0, 2, 2, 3, so vertex 0 fills
  // slots 0 and 1 and vertex 2 fills slot 2. Tasks can then write candidates without a lock.
  for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
  std::vector<PairCandidate> candidates(first[n]);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, static_cast<std::uint32_t>(n), kBlock),
                    [&](const tbb::blocked_range<std::uint32_t>& r) {
                      for (std::uint32_t i = r.begin(); i < r.end(); ++i) {
                        std::size_t c = first[i];
                        for (const std::uint32_t j : fine.adjacency[i]) {
                          // Has to select the same entries as the counting pass, or c would run
                          // into the next vertex's slots.
                          if (j <= i) continue;
                          // Larger area over smaller, so areas 2 and 6 give 3, and a normal
                          // product of 0.5 makes the score 1.5. Zero areas can give infinity or
                          // NaN; comparing integer keys instead of doubles keeps the sort's
                          // ordering strict even then.
                          const double ratio = a[i] > a[j] ? a[i] / a[j] : a[j] / a[i];
                          candidates[c++] = {total_order_key(ratio * dot(normals[i], normals[j])),
                                             i, j};
                        }
                      }
                    });
  first = {};
  // No two candidates compare equal, so the parallel sort gives the one order.
  tbb::parallel_sort(candidates.begin(), candidates.end(),
                     [](const PairCandidate& x, const PairCandidate& y) {
                       if (x.key != y.key) return x.key > y.key;
                       if (x.i != y.i) return x.i < y.i;
                       return x.j < y.j;
                     });

  // The coarse vertex each fine vertex goes into; kNoIndex means it is not taken yet.
  std::vector<std::uint32_t> parent(n, kNoIndex);
  std::vector<std::array<std::uint32_t, 2>> children;
  children.reserve(n);
  // Best score first, and a vertex is taken once: with candidates in the order (0,1), (1,2),
  // (2,3), the first makes coarse vertex 0, the second is skipped because 1 is taken, and the
  // third makes coarse vertex 1. The outcome hangs on this order, so the loop stays serial.
  for (const PairCandidate& c : candidates) {
    if (parent[c.i] != kNoIndex || parent[c.j] != kNoIndex) continue;
    parent[c.i] = parent[c.j] = static_cast<std::uint32_t>(children.size());
    children.push_back({c.i, c.j});
  }
  // Unpaired vertices are numbered after all pairs. From here every fine vertex has a parent,
  // which the list merging below relies on.
  for (std::uint32_t v = 0; v < n; ++v) {
    if (parent[v] != kNoIndex) continue;
    parent[v] = static_cast<std::uint32_t>(children.size());
    children.push_back({v, kNoIndex});
  }
  // Each pair lowers the count by one (5 vertices with 2 pairs leave 3), so equal counts mean no
  // pair at all. Returning none also keeps build from adding identical levels up to the cap.
  if (children.size() == n) return std::nullopt;  // nothing paired

  const std::size_t m = children.size();
  std::vector<Vector3> positions(m);
  std::vector<Vector3> coarse_normals(m);
  std::vector<double> areas(m);
  // The coarse vertices are made block by block on the pool, each block's lists in a buffer of
  // its own; the buffers are then joined in block order, so the lists come out as one pass
  // would make them.
  const std::size_t blocks = (m + kBlock - 1) / kBlock;
  std::vector<std::vector<WeightedEntry>> block_entries(blocks);
  std::vector<std::uint32_t> list_sizes(m);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::uint32_t begin = static_cast<std::uint32_t>(b * kBlock);
    // The last block is cut short: m = 5000 makes two blocks, 0 to 4095 and 4096 to 4999.
    const std::uint32_t end = static_cast<std::uint32_t>(std::min(m, (b + 1) * kBlock));
    std::vector<WeightedEntry>& out = block_entries[b];
    std::size_t most = 0;  // the members' lists together bound the block's
    for (std::uint32_t k = begin; k < end; ++k) {
      for (const std::uint32_t member : children[k]) {
        if (member != kNoIndex) most += fine.adjacency[member].size();
      }
    }
    out.reserve(most);
    std::vector<WeightedEntry> scratch;
    // Coarse vertices come in pairing order, so their members lie all over the fine level: the
    // members' data of coarse vertices a few steps ahead are fetched early.
    constexpr std::uint32_t kFar = 16, kNear = 8;
    // Prefetches are hints and change no result.
    const auto fetch_member = [&](std::uint32_t v) {
      if (v == kNoIndex) return;
      __builtin_prefetch(&fine.positions[v]);
      __builtin_prefetch(&normals[v]);
      __builtin_prefetch(&a[v]);
      __builtin_prefetch(&fine.adjacency.offsets[v]);
    };
    // Walking the list reads the offsets of v, which fetch_member asked for eight steps earlier;
    // hence the two distances.
    const auto fetch_list = [&](std::uint32_t v) {
      if (v == kNoIndex) return;
      for (const std::uint32_t u : fine.adjacency[v]) __builtin_prefetch(&parent[u]);
    };
    for (std::uint32_t k = begin; k < end; ++k) {
      if (k + kFar < end) {
        fetch_member(children[k + kFar][0]);
        fetch_member(children[k + kFar][1]);
      }
      if (k + kNear < end) {
        fetch_list(children[k + kNear][0]);
        fetch_list(children[k + kNear][1]);
      }
      const auto [i, j] = children[k];
      if (j == kNoIndex) {
        // A lone vertex goes through the same weighting as a pair, which may round differently
        // from a plain copy. Zero area takes the copy, since dividing would give 0 / 0.
        positions[k] = a[i] > 0.0 ? divided(fine.positions[i] * a[i], a[i]) : fine.positions[i];
        const Vector3 sum = normals[i] * a[i];
        const Vector3 unit = normalized(sum);
        coarse_normals[k] = unit == Vector3{} ? normals[i] : unit;
        areas[k] = a[i];
      } else {
        const double area = a[i] + a[j];
        // Areas 1 and 3 at x = 0 and x = 4 give 12 / 4 = 3; without any area the midpoint is used.
        positions[k] = area > 0.0
                           ? divided(fine.positions[i] * a[i] + fine.positions[j] * a[j], area)
                           : (fine.positions[i] + fine.positions[j]) * 0.5;
        const Vector3 unit = normalized(normals[i] * a[i] + normals[j] * a[j]);
        // Opposite normals of equal area cancel, for instance; where the result is the zero
        // vector, the first member's normal is kept.
        coarse_normals[k] = unit == Vector3{} ? normals[i] : unit;
        areas[k] = area;
      }

      scratch.clear();
      for (const std::uint32_t member : {i, j}) {
        if (member == kNoIndex) continue;
        // Runs over entry numbers, not the neighbour span, because weight(e) needs the entry.
        for (std::uint32_t e = fine.adjacency.offsets[member];
             e < fine.adjacency.offsets[member + 1]; ++e) {
          const std::uint32_t to = parent[fine.adjacency.neighbours[e]];
          // An entry leading to k itself is the edge inside the pair; dropping it keeps coarse
          // lists free of self-loops.
          if (to != k) scratch.push_back({to, fine.adjacency.weight(e)});
        }
      }
      // Insertion sort: the lists are short and a stable order keeps the summation order fixed.
      for (std::size_t x = 1; x < scratch.size(); ++x) {
        const WeightedEntry item = scratch[x];
        std::size_t y = x;
        // The strict comparison stops at equal neighbours, leaving entries of i ahead of those of
        // j.
        for (; y > 0 && scratch[y - 1].neighbour > item.neighbour; --y) scratch[y] = scratch[y - 1];
        scratch[y] = item;
      }
      const std::size_t before = out.size();
      // Sums each run of equal neighbours: (2, 1.0), (5, 1.0), (5, 1.0) becomes (2, 1.0), (5,
      // 2.0). The inner loop's first ++x steps past the entry just taken, so the outer loop always
      // advances.
      for (std::size_t x = 0; x < scratch.size();) {
        WeightedEntry merged = scratch[x];
        for (++x; x < scratch.size() && scratch[x].neighbour == merged.neighbour; ++x)
          merged.weight += scratch[x].weight;
        out.push_back(merged);
      }
      list_sizes[k] = static_cast<std::uint32_t>(out.size() - before);
    }
  });
  WeightedAdjacency adjacency;
  adjacency.offsets.resize(m + 1);
  adjacency.offsets[0] = 0;
  std::size_t total = 0;
  for (std::size_t k = 0; k < m; ++k) {
    total += list_sizes[k];
    // Tested on the wide total before the cast below narrows it.
    TESSIVAR_CHECK(total <= std::numeric_limits<std::uint32_t>::max(),
                   "a hierarchy level has more neighbour entries than 32-bit offsets hold");
    adjacency.offsets[k + 1] = static_cast<std::uint32_t>(total);
  }
  list_sizes = {};
  adjacency.neighbours.resize(total);
  adjacency.weights.resize(total);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    // A block's entries start at the offset of its first coarse vertex, so blocks fill separate
    // ranges and need no lock.
    std::size_t at = adjacency.offsets[b * kBlock];
    for (const WeightedEntry& e : block_entries[b]) {
      adjacency.neighbours[at] = e.neighbour;
      adjacency.weights[at++] = e.weight;
    }
    block_entries[b] = {};
  });

  // Has to run before the moves below, as it reads positions and coarse_normals; children is
  // likewise moved only afterwards.
  FieldConstraints constraints = FieldConstraints::propagate_up(fine.constraints, children, normals,
                                                                positions, coarse_normals);
  HierarchyLevel coarse =
      HierarchyLevel::make(std::move(positions), std::move(coarse_normals), std::move(areas),
                           std::move(adjacency), std::move(constraints));
  coarse.children = std::move(children);
  return coarse;
}

}  // namespace

WeightedAdjacency unit_adjacency(const VertexLists& neighbours) {
  // Bounds the offsets before they are narrowed to 32 bits.
  TESSIVAR_CHECK(neighbours.items.size() <= std::numeric_limits<std::uint32_t>::max(),
                 "a hierarchy level has more neighbour entries than 32-bit offsets hold");
  WeightedAdjacency out;
  out.offsets.reserve(neighbours.offsets.size());
  for (const std::size_t offset : neighbours.offsets)
    out.offsets.push_back(static_cast<std::uint32_t>(offset));
  // An empty topology may bring no offsets at all; the lists still get their leading 0.
  if (out.offsets.empty()) out.offsets.push_back(0);
  out.neighbours.assign(neighbours.items.begin(), neighbours.items.end());
  // weights is left empty, which unit() and weight() read as 1.0 for every entry.
  return out;
}

HierarchyLevel HierarchyLevel::make(std::vector<Vector3> positions, std::vector<Vector3> normals,
                                    std::vector<double> areas, WeightedAdjacency adjacency,
                                    FieldConstraints constraints) {
  HierarchyLevel level;
  // The size and the position_field copy are taken before positions is moved from.
  level.orientation.assign(positions.size(), Vector3{});
  level.position_field = positions;
  level.positions = std::move(positions);
  level.normals = std::move(normals);
  level.areas = std::move(areas);
  level.adjacency = std::move(adjacency);
  level.constraints = std::move(constraints);
  return level;
}

Hierarchy Hierarchy::build(HierarchyLevel finest) {
  // Only the given level is checked; coarser ones come from coarsen.
  check_level(finest);
  Hierarchy hierarchy;
  hierarchy.levels.push_back(std::move(finest));
  // The cap counts the finest level too. An empty or one-vertex input returns as a single level.
  while (hierarchy.levels.size() < kMostHierarchyLevels &&
         hierarchy.levels.back().vertex_count() > 1) {
    std::optional<HierarchyLevel> coarse = coarsen(hierarchy.levels.back());
    if (!coarse) break;
    // push_back may move the levels in memory, so no reference to an earlier level may be held
    // across it; coarsen returns its level by value.
    hierarchy.levels.push_back(std::move(*coarse));
  }
  return hierarchy;
}

}  // namespace tessivar
