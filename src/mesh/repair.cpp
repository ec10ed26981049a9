// TriMesh::repair: welding of border vertices, dropping of collapsed and repeated triangles and
// taking apart of vertices where separate fans meet.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <numeric>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/memory.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {
namespace {

// An undirected edge: the smaller vertex number in the high half, the larger in the low half,
// so that keys sort by smaller and then larger vertex.
using EdgeKey = std::uint64_t;

EdgeKey edge_key(std::uint32_t a, std::uint32_t b) {
  return a < b ? (EdgeKey{a} << 32) | b : (EdgeKey{b} << 32) | a;
}
std::uint32_t smaller_end(EdgeKey key) { return static_cast<std::uint32_t>(key >> 32); }
std::uint32_t larger_end(EdgeKey key) { return static_cast<std::uint32_t>(key); }

bool distinct(const Triangle& t) { return t[0] != t[1] && t[1] != t[2] && t[2] != t[0]; }

// The triangle turned so that its smallest vertex comes first: equal for two triangles with the
// same vertices in the same cyclic order, different for a triangle and its reverse.
Triangle turned_to_smallest(const Triangle& t) {
  const std::size_t first = t[0] < t[1] ? (t[0] < t[2] ? 0 : 2) : (t[1] < t[2] ? 1 : 2);
  return {t[first], t[(first + 1) % 3], t[(first + 2) % 3]};
}

// Items counted into buckets, each bucket's items in a stretch of `items` starting at
// offsets[b].
struct Buckets {
  std::vector<std::uint32_t> offsets;  // one more than there are buckets
  std::vector<std::uint64_t> items;
};

// The `count` items item(i) = (bucket below `buckets`, 64-bit value), grouped by bucket in two
// passes and each bucket sorted by value on the pool: the order of a sort by (bucket, value)
// at the cost of a few passes, as the buckets here are a vertex's few edges or triangles.
template <class Item>
Buckets bucket_sorted(std::size_t buckets, std::size_t count, Item item) {
  Buckets out;
  out.offsets.assign(buckets + 1, 0);
  for (std::size_t i = 0; i < count; ++i) ++out.offsets[item(i).first + 1];
  for (std::size_t b = 0; b < buckets; ++b) out.offsets[b + 1] += out.offsets[b];
  reserve_fresh(out.items, count);
  out.items.resize(count);
  std::vector<std::uint32_t> fill(out.offsets.begin(), out.offsets.end() - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const auto [bucket, value] = item(i);
    out.items[fill[bucket]++] = value;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, buckets, 4096), [&](const auto& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b)
      std::sort(out.items.begin() + out.offsets[b], out.items.begin() + out.offsets[b + 1]);
  });
  return out;
}

// The same items as one sorted list of (bucket << 32 | value) for values below 2^32.
std::vector<std::uint64_t> joined(const Buckets& sorted) {
  std::vector<std::uint64_t> keys;
  reserve_fresh(keys, sorted.items.size());
  keys.resize(sorted.items.size());
  const std::size_t buckets = sorted.offsets.size() - 1;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, buckets, 4096), [&](const auto& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b)
      for (std::uint32_t i = sorted.offsets[b]; i < sorted.offsets[b + 1]; ++i)
        keys[i] = (std::uint64_t{b} << 32) | sorted.items[i];
  });
  return keys;
}

// Flags every triangle that repeats an earlier one vertex for vertex in the same cyclic order.
// Such copies would never pair at their crowded edges (they run the same way) and would tear a
// closed surface into loose sheets; a triangle and its reverse are both kept.
std::vector<std::uint8_t> repeated_triangles(std::span<const Triangle> triangles,
                                             std::size_t vertex_count) {
  // Grouped by the smallest vertex, each group in triangle order, then ordered by the other two
  // vertices with ties kept in triangle order: a repeat follows the triangle it repeats.
  Buckets groups = bucket_sorted(vertex_count, triangles.size(), [&](std::size_t t) {
    return std::pair{turned_to_smallest(triangles[t])[0], std::uint64_t{t}};
  });
  std::vector<std::uint8_t> repeated(triangles.size(), 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vertex_count, 4096), [&](const auto& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b) {
      const auto begin = groups.items.begin() + groups.offsets[b];
      const auto end = groups.items.begin() + groups.offsets[b + 1];
      if (end - begin < 2) continue;
      const auto rest = [&](std::uint64_t t) {
        const Triangle turned = turned_to_smallest(triangles[t]);
        return std::pair{turned[1], turned[2]};
      };
      std::stable_sort(begin, end,
                       [&](std::uint64_t x, std::uint64_t y) { return rest(x) < rest(y); });
      for (auto it = begin + 1; it != end; ++it)
        if (rest(*it) == rest(*(it - 1))) repeated[*it] = 1;
    }
  });
  return repeated;
}

std::vector<std::uint32_t> identity_map(std::size_t n) {
  std::vector<std::uint32_t> v(n);
  std::iota(v.begin(), v.end(), 0u);
  return v;
}

// The sorted edge keys of every side of every triangle.
// Every side of every triangle, as (smaller vertex, larger vertex << 32 | corner) bucketed by
// the smaller vertex and sorted: the edges in key order, and within an edge its uses in corner
// order.
Buckets corner_uses(std::size_t vertex_count, std::span<const Triangle> triangles) {
  return bucket_sorted(vertex_count, 3 * triangles.size(), [&](std::size_t i) {
    const auto c = static_cast<std::uint32_t>(i);
    const EdgeKey key = edge_key(triangles[c / 3][c % 3], triangles[c / 3][(c + 1) % 3]);
    return std::pair{smaller_end(key), (std::uint64_t{larger_end(key)} << 32) | c};
  });
}

// The edge keys of corner_uses, sorted.
std::vector<EdgeKey> all_edges(const Buckets& uses) {
  std::vector<EdgeKey> keys;
  reserve_fresh(keys, uses.items.size());
  keys.resize(uses.items.size());
  const std::size_t buckets = uses.offsets.size() - 1;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, buckets, 4096), [&](const auto& range) {
    for (std::size_t b = range.begin(); b != range.end(); ++b)
      for (std::uint32_t i = uses.offsets[b]; i < uses.offsets[b + 1]; ++i)
        keys[i] = (std::uint64_t{b} << 32) | (uses.items[i] >> 32);
  });
  return keys;
}

// The quick test over all_edges: every edge key occurs exactly twice, no triangle names a
// vertex twice, and every vertex is used. Orientation and geometry play no part.
bool needs_nothing(const TriMesh& mesh, const std::vector<EdgeKey>& keys) {
  std::vector<std::uint8_t> used(mesh.vertex_count(), 0);
  for (std::size_t i = 0; i < keys.size(); i += 2) {
    if (i + 1 == keys.size() || keys[i] != keys[i + 1]) return false;
    if (smaller_end(keys[i]) == larger_end(keys[i])) return false;
    if (i + 2 < keys.size() && keys[i + 2] == keys[i]) return false;
    used[smaller_end(keys[i])] = 1;
    used[larger_end(keys[i])] = 1;
  }
  return std::find(used.begin(), used.end(), 0) == used.end();
}

// The sorted edge keys, one per side, of the triangles whose three vertices stay distinct
// once every vertex v is replaced by weld[v].
std::vector<EdgeKey> counted_edges(const TriMesh& mesh, const std::vector<std::uint32_t>& weld) {
  std::vector<EdgeKey> keys;
  reserve_fresh(keys, 3 * mesh.triangle_count());
  for (const Triangle& input : mesh.triangles) {
    const Triangle t{weld[input[0]], weld[input[1]], weld[input[2]]};
    if (!distinct(t)) continue;
    for (int k = 0; k < 3; ++k) keys.push_back(edge_key(t[k], t[(k + 1) % 3]));
  }
  return joined(bucket_sorted(mesh.vertex_count(), keys.size(), [&](std::size_t i) {
    return std::pair{smaller_end(keys[i]), std::uint64_t{larger_end(keys[i])}};
  }));
}

// Calls visit(key, first, count) for every run of equal keys in a sorted list.
template <class Visit>
void for_each_run(const std::vector<EdgeKey>& keys, Visit visit) {
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    visit(keys[i], i, j - i);
    i = j;
  }
}

struct CellHash {
  std::size_t operator()(const std::array<std::int64_t, 3>& cell) const {
    std::uint64_t h = 0;
    for (const std::int64_t c : cell) {
      h = (h ^ static_cast<std::uint64_t>(c)) * 0x100000001b3ull;
      h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
  }
};

constexpr int kMostWeldPasses = 4;

using WeldCell = std::array<std::int64_t, 3>;

// The grid that welding snaps border vertices to: pitch 1e-9 × the diagonal of the box of all
// positions, cells counted from the box's low corner.
struct WeldGrid {
  Vector3 low;
  double pitch = 0.0;

  explicit WeldGrid(const TriMesh& mesh) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Vector3 high{-kInf, -kInf, -kInf};
    low = {kInf, kInf, kInf};
    for (const Vector3& p : mesh.positions) {
      low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
      high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    pitch = std::max(1e-9 * norm(high - low), std::numeric_limits<double>::min());
  }

  WeldCell cell(const Vector3& p) const {
    return {round_half_away((p.x - low.x) / pitch), round_half_away((p.y - low.y) / pitch),
            round_half_away((p.z - low.z) / pitch)};
  }
};

// The cell of a position when only bit-for-bit equal positions weld.
WeldCell exact_cell(const Vector3& p) {
  return {std::bit_cast<std::int64_t>(p.x), std::bit_cast<std::int64_t>(p.y),
          std::bit_cast<std::int64_t>(p.z)};
}

// Per vertex, whether it ends an edge that `original` (counted_edges) counts once.
std::vector<std::uint8_t> border_vertices(std::size_t vertex_count,
                                          const std::vector<EdgeKey>& original) {
  std::vector<std::uint8_t> border(vertex_count, 0);
  for_each_run(original, [&](EdgeKey key, std::size_t, std::size_t count) {
    if (count == 1) border[smaller_end(key)] = border[larger_end(key)] = 1;
  });
  return border;
}

// The weld map: weldable vertices in one cell (cell_of a position) go onto the cell's
// smallest weldable vertex. A pass whose welds make new edges of more than two triangles takes
// the vertices involved out of welding and runs again.
// `original` is counted_edges of the unwelded mesh.
template <class CellOf>
std::vector<std::uint32_t> weld_border_vertices(const TriMesh& mesh,
                                                const std::vector<EdgeKey>& original,
                                                std::vector<std::uint8_t> weldable,
                                                CellOf cell_of) {
  const std::size_t n = mesh.vertex_count();
  const std::vector<std::uint32_t> identity = identity_map(n);

  std::vector<std::uint32_t> weld;
  std::unordered_map<WeldCell, std::uint32_t, CellHash> representative;
  std::vector<std::uint8_t> crowded_by_weld(n, 0);
  for (int pass = 0; pass < kMostWeldPasses; ++pass) {
    weld = identity;
    representative.clear();
    bool welded = false;
    for (std::uint32_t v = 0; v < n; ++v) {
      if (!weldable[v]) continue;
      const auto [it, first] = representative.try_emplace(cell_of(mesh.positions[v]), v);
      if (!first) {
        weld[v] = it->second;
        welded = true;
      }
    }
    // Without a weld the edges are the original ones, none of them made by a weld.
    if (!welded) break;
    // Ends of the edges the weld made that more than two triangles use; an edge that was
    // there before welding never counts, whatever its use.
    std::fill(crowded_by_weld.begin(), crowded_by_weld.end(), 0);
    bool any = false;
    for_each_run(counted_edges(mesh, weld), [&](EdgeKey key, std::size_t, std::size_t count) {
      if (count > 2 && !std::binary_search(original.begin(), original.end(), key)) {
        crowded_by_weld[smaller_end(key)] = crowded_by_weld[larger_end(key)] = 1;
        any = true;
      }
    });
    if (!any) break;
    for (std::uint32_t v = 0; v < n; ++v) {
      if (crowded_by_weld[weld[v]]) weldable[v] = 0;
    }
  }
  return weld;
}

// Fans as sets of corners; a root is always the smallest corner of its set, whatever the
// order of joins.
class CornerSets {
 public:
  explicit CornerSets(std::size_t count) {
    reserve_fresh(parent_, count);
    parent_.resize(count);
    std::iota(parent_.begin(), parent_.end(), 0u);
  }

  std::uint32_t find(std::uint32_t c) {
    while (parent_[c] != c) {
      parent_[c] = parent_[parent_[c]];  // path halving
      c = parent_[c];
    }
    return c;
  }

  // find of every corner without changing the sets: a parent is never larger than its child,
  // so the roots follow in increasing order.
  std::vector<std::uint32_t> roots() const {
    std::vector<std::uint32_t> root;
    reserve_fresh(root, parent_.size());
    root.resize(parent_.size());
    for (std::size_t c = 0; c < parent_.size(); ++c)
      root[c] = parent_[c] == c ? static_cast<std::uint32_t>(c) : root[parent_[c]];
    return root;
  }

  void join(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ra = find(a);
    const std::uint32_t rb = find(b);
    if (ra < rb) parent_[rb] = ra;
    if (rb < ra) parent_[ra] = rb;
  }

 private:
  std::vector<std::uint32_t> parent_;
};

// One side of a kept triangle along an edge: from the vertex of corner to that of the next.
struct Use {
  EdgeKey key;
  std::uint32_t corner;

  bool operator<(const Use& o) const { return key != o.key ? key < o.key : corner < o.corner; }
};

// The kept triangles with welded vertices, their fans, and the pairing at crowded edges.
class FanBuilder {
 public:
  FanBuilder(const TriMesh& mesh, std::vector<Triangle> kept)
      : mesh_(mesh), kept_(std::move(kept)), fans_(3 * kept_.size()) {}

  // `sorted` is corner_uses of the kept triangles when the caller has it, else empty.
  std::size_t run(Buckets sorted) {
    // By edge key, then in triangle and corner order; corners differ, so the order is total.
    if (sorted.offsets.empty()) sorted = corner_uses(mesh_.vertex_count(), kept_);
    std::vector<Use> uses;
    reserve_fresh(uses, sorted.items.size());
    uses.resize(sorted.items.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, mesh_.vertex_count(), 4096),
                      [&](const auto& range) {
                        for (std::size_t v = range.begin(); v != range.end(); ++v)
                          for (std::uint32_t i = sorted.offsets[v]; i < sorted.offsets[v + 1]; ++i)
                            uses[i] = {(std::uint64_t{v} << 32) | (sorted.items[i] >> 32),
                                       static_cast<std::uint32_t>(sorted.items[i])};
                      });

    std::vector<std::size_t> crowded;  // first use of each crowded edge, keys ascending
    for (std::size_t i = 0; i < uses.size();) {
      std::size_t j = i + 1;
      while (j < uses.size() && uses[j].key == uses[i].key) ++j;
      if (j - i == 2 && !back_to_back(uses[i].corner, uses[i + 1].corner)) {
        join_opposite(uses[i].corner, uses[i + 1].corner);
      }
      if (j - i > 2) crowded.push_back(i);
      i = j;
    }
    for (const std::size_t first : crowded) {
      std::size_t last = first;
      while (last < uses.size() && uses[last].key == uses[first].key) ++last;
      pair_sheets(uses.data() + first, last - first);
    }
    return crowded.size();
  }

  std::uint32_t vertex(std::uint32_t corner) const { return kept_[corner / 3][corner % 3]; }
  std::uint32_t fan(std::uint32_t corner) { return fans_.find(corner); }
  // Every corner's fan, in one pass over the sets.
  std::vector<std::uint32_t> all_fans() const { return fans_.roots(); }

 private:
  // Joins two uses of an edge at both ends: start with start when they run the same way,
  // else start with end.
  void join_opposite(std::uint32_t a, std::uint32_t c) {
    const std::uint32_t b = next_corner(a);
    const std::uint32_t d = next_corner(c);
    if (vertex(a) == vertex(c)) {
      fans_.join(a, c);
      fans_.join(b, d);
    } else {
      fans_.join(a, d);
      fans_.join(b, c);
    }
  }

  // Whether two uses of an edge belong to a triangle and its reverse on the same three
  // vertices. Joined there, the surface would turn back onto itself with no angle between its
  // sides, which no later stage can mesh: each side keeps vertices of its own along the edge.
  bool back_to_back(std::uint32_t a, std::uint32_t c) const {
    return vertex(a) != vertex(c) && vertex(prev_corner(a)) == vertex(prev_corner(c));
  }

  // The direction from a use's start to its triangle's third vertex, without its component
  // along the edge, normalised (zero when degenerate).
  Vector3 wing(std::uint32_t corner) const {
    const Vector3 s = mesh_.positions[vertex(corner)];
    const Vector3 e = normalized(mesh_.positions[vertex(next_corner(corner))] - s);
    const Vector3 w = mesh_.positions[vertex(prev_corner(corner))] - s;
    return normalized(w - e * dot(w, e));
  }

  struct Candidate {
    double score;
    std::uint32_t i, j;
  };

  struct HeldPair {
    std::uint32_t low_fan, high_fan;
    bool forward;  // the use runs from the smaller vertex to the larger
  };

  // Pairs the sheets at an edge of more than two uses, most nearly opposite wings first.
  void pair_sheets(const Use* uses, std::size_t count) {
    wings_.clear();
    for (std::size_t u = 0; u < count; ++u) wings_.push_back(wing(uses[u].corner));
    candidates_.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
      for (std::uint32_t j = i + 1; j < count; ++j) {
        if (vertex(uses[i].corner) == vertex(uses[j].corner)) continue;  // same direction
        const double d = dot(wings_[i], wings_[j]);
        if (d <= -0.7) candidates_.push_back({-d, i, j});
      }
    }
    std::sort(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.i != b.i ? a.i < b.i : a.j < b.j;
    });
    taken_.assign(count, 0);
    for (const Candidate& c : candidates_) {
      if (taken_[c.i] || taken_[c.j] || !pairing_stays_sound(uses, count, c.i, c.j)) continue;
      taken_[c.i] = taken_[c.j] = 1;
      join_opposite(uses[c.i].corner, uses[c.j].corner);
    }
  }

  // The corners of a use at the smaller and at the larger vertex of its edge.
  std::array<std::uint32_t, 2> ends(const Use& use) const {
    const std::uint32_t start = use.corner;
    const std::uint32_t end = next_corner(start);
    return vertex(start) < vertex(end) ? std::array{start, end} : std::array{end, start};
  }

  // Whether joining uses i and j leaves every pair of fans (at the smaller end, at the larger
  // end) held by at most two uses, and two that hold the same pair run opposite ways.
  bool pairing_stays_sound(const Use* uses, std::size_t count, std::uint32_t i, std::uint32_t j) {
    const auto [i_low, i_high] = ends(uses[i]);
    const auto [j_low, j_high] = ends(uses[j]);
    const std::uint32_t fi_low = fan(i_low), fi_high = fan(i_high);
    const std::uint32_t fj_low = fan(j_low), fj_high = fan(j_high);
    held_.clear();
    for (std::size_t u = 0; u < count; ++u) {
      const auto [low, high] = ends(uses[u]);
      std::uint32_t low_fan = fan(low), high_fan = fan(high);
      if (low_fan == fj_low) low_fan = fi_low;
      if (high_fan == fj_high) high_fan = fi_high;
      held_.push_back({low_fan, high_fan, low == uses[u].corner});
    }
    std::sort(held_.begin(), held_.end(), [](const HeldPair& a, const HeldPair& b) {
      return a.low_fan != b.low_fan ? a.low_fan < b.low_fan : a.high_fan < b.high_fan;
    });
    for (std::size_t a = 0; a < held_.size();) {
      std::size_t b = a + 1;
      while (b < held_.size() && held_[b].low_fan == held_[a].low_fan &&
             held_[b].high_fan == held_[a].high_fan) {
        ++b;
      }
      if (b - a > 2 || (b - a == 2 && held_[a].forward == held_[a + 1].forward)) return false;
      a = b;
    }
    return true;
  }

  const TriMesh& mesh_;
  std::vector<Triangle> kept_;
  CornerSets fans_;
  // Scratch of pair_sheets, kept between edges.
  std::vector<Vector3> wings_;
  std::vector<Candidate> candidates_;
  std::vector<std::uint8_t> taken_;
  std::vector<HeldPair> held_;
};

// What the triangles at each vertex tell about the whole mesh. Every use of an edge a–b is a
// triangle at a and at b, so a vertex's own triangles give the use count and directions of each
// of its edges, and its fans.
struct LocalLook {
  bool crowded = false;       // an edge of three or more triangles
  bool same_way = false;      // an edge of two triangles that run it the same way
  bool split_fan = false;     // a vertex with more than one fan
  bool unused = false;        // a vertex without triangles
  bool border = false;        // an edge of one triangle
  bool back_to_back = false;  // an edge of a triangle and its reverse on the same vertices

  LocalLook& operator|=(const LocalLook& o) {
    crowded |= o.crowded;
    back_to_back |= o.back_to_back;
    same_way |= o.same_way;
    split_fan |= o.split_fan;
    unused |= o.unused;
    border |= o.border;
    return *this;
  }
};

// One vertex's edges as its corners see them: the vertex across each side at the corner, the
// corner's place in the vertex's list, and whether the side runs away from the vertex.
struct SideEnd {
  std::uint32_t across;
  std::uint32_t slot;
  bool outgoing;
};

// The vertex of corner c's triangle that is neither c's own nor `across`.
std::uint32_t third_vertex(const TriMesh& mesh, std::uint32_t c, std::uint32_t across) {
  const Triangle& t = mesh.triangles[c / 3];
  const std::uint32_t next = t[(c + 1) % 3];
  return next == across ? t[(c + 2) % 3] : next;
}

// Looks at v's corners (each corner c is corner c % 3 of triangle c / 3); marks v in `border`
// when one of its edges has a single triangle. REQUIRES: every triangle names three vertices.
void look_at_vertex(const TriMesh& mesh, std::uint32_t v, std::span<const std::uint32_t> corners,
                    std::vector<SideEnd>& ends, std::vector<std::uint32_t>& fan,
                    std::vector<std::uint8_t>& border, LocalLook& look) {
  if (corners.empty()) {
    look.unused = true;
    return;
  }
  ends.clear();
  for (std::uint32_t i = 0; i < corners.size(); ++i) {
    const Triangle& t = mesh.triangles[corners[i] / 3];
    const std::uint32_t k = corners[i] % 3;
    ends.push_back({t[(k + 1) % 3], i, true});
    ends.push_back({t[(k + 2) % 3], i, false});
  }
  std::sort(ends.begin(), ends.end(),
            [](const SideEnd& a, const SideEnd& b) { return a.across < b.across; });
  fan.resize(corners.size());
  std::iota(fan.begin(), fan.end(), 0u);
  const auto root = [&fan](std::uint32_t i) {
    while (fan[i] != i) i = fan[i] = fan[fan[i]];
    return i;
  };
  std::size_t fans = corners.size();
  for (std::size_t i = 0; i < ends.size();) {
    std::size_t j = i + 1;
    while (j < ends.size() && ends[j].across == ends[i].across) ++j;
    if (j - i == 1) {
      border[v] = 1;
      look.border = true;
    } else if (j - i > 2) {
      look.crowded = true;
    } else if (ends[i].outgoing == ends[i + 1].outgoing) {
      look.same_way = true;
    } else if (third_vertex(mesh, corners[ends[i].slot], ends[i].across) ==
               third_vertex(mesh, corners[ends[i + 1].slot], ends[i].across)) {
      look.back_to_back = true;
    } else {
      const std::uint32_t a = root(ends[i].slot), b = root(ends[i + 1].slot);
      if (a != b) {
        fan[std::max(a, b)] = std::min(a, b);
        --fans;
      }
    }
    i = j;
  }
  if (fans != 1) look.split_fan = true;
}

enum class QuickVerdict { Undecided, NeedsRepair, NothingToRepair, DropUnused };

// The repair decided without sorting every edge and joining every corner into fans, for the
// common input: every triangle names three vertices, every edge has at most two triangles and
// two run it opposite ways (so no triangle repeats another), every vertex has a single fan and
// no two border vertices share a weld cell. Nothing is then welded, dropped or taken apart,
// and the repair only drops the unused vertices, if any. NeedsRepair when a triangle and its
// reverse share an edge of theirs alone, which the quick test of the edge keys cannot tell;
// Undecided for every other mesh.
QuickVerdict quick_verdict(const TriMesh& mesh) {
  if (!std::all_of(mesh.triangles.begin(), mesh.triangles.end(), distinct))
    return QuickVerdict::Undecided;
  const std::size_t n = mesh.vertex_count();
  std::vector<std::uint32_t> starts(n + 1, 0);
  for (const Triangle& t : mesh.triangles)
    for (const std::uint32_t v : t) ++starts[v + 1];
  for (std::size_t v = 0; v < n; ++v) starts[v + 1] += starts[v];
  std::vector<std::uint32_t> corners;
  reserve_fresh(corners, starts[n]);
  corners.resize(starts[n]);
  {
    std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
    const auto corner_count = static_cast<std::uint32_t>(corners.size());
    for (std::uint32_t c = 0; c < corner_count; ++c)
      corners[fill[mesh.triangles[c / 3][c % 3]]++] = c;
  }
  std::vector<std::uint8_t> border(n, 0);
  const LocalLook look = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n, 4096), LocalLook{},
      [&](const tbb::blocked_range<std::size_t>& range, LocalLook found) {
        std::vector<SideEnd> ends;
        std::vector<std::uint32_t> fan;
        for (std::size_t v = range.begin(); v != range.end(); ++v) {
          const std::span<const std::uint32_t> at(corners.data() + starts[v],
                                                  starts[v + 1] - starts[v]);
          look_at_vertex(mesh, static_cast<std::uint32_t>(v), at, ends, fan, border, found);
        }
        return found;
      },
      [](LocalLook a, const LocalLook& b) { return a |= b; });
  if (look.back_to_back) return QuickVerdict::NeedsRepair;
  // Every edge in exactly two triangles and every vertex used: as the full repair's first test.
  if (!look.crowded && !look.border && !look.unused) return QuickVerdict::NothingToRepair;
  if (look.crowded || look.same_way || look.split_fan) return QuickVerdict::Undecided;
  if (look.border) {
    const WeldGrid grid(mesh);
    std::unordered_set<WeldCell, CellHash> cells;
    for (std::uint32_t v = 0; v < n; ++v)
      if (border[v] && !cells.insert(grid.cell(mesh.positions[v])).second)
        return QuickVerdict::Undecided;
  }
  return look.unused ? QuickVerdict::DropUnused : QuickVerdict::NothingToRepair;
}

// Vertex and corner numbers fit in 32 bits, and every triangle names existing vertices.
void check_corner_numbers(const TriMesh& mesh) {
  const std::size_t n = mesh.vertex_count();
  TESSIVAR_CHECK(n <= kNoIndex && mesh.triangle_count() <= kNoIndex / 3,
                 "a mesh too large for 32-bit corner numbers");
  for (const Triangle& t : mesh.triangles) {
    TESSIVAR_CHECK(t[0] < n && t[1] < n && t[2] < n, "a triangle names a missing vertex");
  }
}

// The mesh without its unused vertices, the others numbered in order of first use: the full
// repair's output when each used vertex is one fan and nothing is welded or dropped.
RepairedMesh without_unused_vertices(const TriMesh& input) {
  RepairedMesh out;
  out.mesh = renumbered_by_first_use(input);
  out.triangle_sources = identity_map(input.triangle_count());
  return out;
}

}  // namespace

MappedMesh renumbered_by_first_use(const TriMesh& input) {
  MappedMesh out;
  TriMesh& mesh = out.mesh;
  std::vector<std::uint32_t> renumbered(input.vertex_count(), kNoIndex);
  reserve_fresh(mesh.positions, input.vertex_count());
  out.source_vertices.reserve(input.vertex_count());
  reserve_fresh(mesh.triangles, input.triangle_count());
  mesh.triangles.resize(input.triangle_count());
  for (std::size_t t = 0; t < input.triangle_count(); ++t)
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t v = input.triangles[t][k];
      std::uint32_t& made = renumbered[v];
      if (made == kNoIndex) {
        made = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.push_back(input.positions[v]);
        out.source_vertices.push_back(v);
      }
      mesh.triangles[t][k] = made;
    }
  return out;
}

std::size_t back_to_back_pairs(const TriMesh& mesh) {
  check_corner_numbers(mesh);
  // Each triangle as its vertices in increasing order, then 1 when its cyclic order is the
  // reverse of that order: a pair back to back differs in the last entry only.
  std::vector<std::array<std::uint32_t, 4>> keyed;
  reserve_fresh(keyed, mesh.triangle_count());
  for (const Triangle& t : mesh.triangles) {
    if (!distinct(t)) continue;
    const Triangle turned = turned_to_smallest(t);
    const bool reversed = turned[1] > turned[2];
    keyed.push_back({turned[0], std::min(turned[1], turned[2]), std::max(turned[1], turned[2]),
                     reversed ? 1u : 0u});
  }
  std::sort(keyed.begin(), keyed.end());
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < keyed.size();) {
    std::size_t j = i, reversed = 0;
    for (; j < keyed.size() && std::equal(keyed[i].begin(), keyed[i].begin() + 3, keyed[j].begin());
         ++j) {
      reversed += keyed[j][3];
    }
    pairs += std::min(reversed, j - i - reversed);
    i = j;
  }
  return pairs;
}

std::optional<TriMesh> TriMesh::with_cracks_welded() const {
  check_corner_numbers(*this);
  const std::size_t n = vertex_count();
  const std::vector<EdgeKey> keys = counted_edges(*this, identity_map(n));
  const std::vector<std::uint8_t> border = border_vertices(n, keys);
  // Border vertices by position: the smallest at each position stands for the others. With
  // every border vertex at a place of its own there is nothing to weld.
  std::unordered_map<WeldCell, std::uint32_t, CellHash> first_at;
  std::vector<std::uint32_t> place(n, kNoIndex);
  bool shared = false;
  for (std::uint32_t v = 0; v < n; ++v) {
    if (!border[v]) continue;
    const auto [it, first] = first_at.try_emplace(exact_cell(positions[v]), v);
    place[v] = it->second;
    shared = shared || !first;
  }
  if (!shared) return std::nullopt;
  // Border sides (a triangle side along an edge of one use) by the places of their ends.
  std::vector<std::array<std::uint32_t, 2>> sides;
  std::unordered_map<EdgeKey, std::uint32_t> sides_between;
  for (const Triangle& t : triangles) {
    if (!distinct(t)) continue;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = t[k], b = t[(k + 1) % 3];
      const auto run = std::equal_range(keys.begin(), keys.end(), edge_key(a, b));
      if (run.second - run.first != 1) continue;
      sides.push_back({a, b});
      ++sides_between[(EdgeKey{place[a]} << 32) | place[b]];
    }
  }
  // Only the ends of a side that meets one side running back between the same places weld.
  std::vector<std::uint8_t> weldable(n, 0);
  const auto count = [&](EdgeKey key) {
    const auto it = sides_between.find(key);
    return it == sides_between.end() ? 0u : it->second;
  };
  bool any = false;
  for (const auto& [a, b] : sides) {
    if (place[a] == place[b]) continue;
    if (count((EdgeKey{place[a]} << 32) | place[b]) != 1 ||
        count((EdgeKey{place[b]} << 32) | place[a]) != 1)
      continue;
    weldable[a] = weldable[b] = 1;
    any = true;
  }
  if (!any) return std::nullopt;
  const std::vector<std::uint32_t> weld =
      weld_border_vertices(*this, keys, std::move(weldable), exact_cell);
  bool welded = false;
  for (std::uint32_t v = 0; v < n && !welded; ++v) welded = weld[v] != v;
  if (!welded) return std::nullopt;
  TriMesh joined{positions, {}};
  joined.triangles.reserve(triangle_count());
  for (const Triangle& t : triangles) {
    const Triangle w{weld[t[0]], weld[t[1]], weld[t[2]]};
    if (distinct(w)) joined.triangles.push_back(w);
  }
  return renumbered_by_first_use(joined).mesh;
}

std::optional<RepairedMesh> TriMesh::repair() const {
  check_corner_numbers(*this);
  const std::size_t n = vertex_count();
  const QuickVerdict verdict = quick_verdict(*this);
  switch (verdict) {
    case QuickVerdict::NothingToRepair:
      return std::nullopt;
    case QuickVerdict::DropUnused:
      return without_unused_vertices(*this);
    case QuickVerdict::Undecided:
    case QuickVerdict::NeedsRepair:
      break;
  }
  Buckets uses = corner_uses(n, triangles);
  std::vector<EdgeKey> keys = all_edges(uses);
  if (verdict == QuickVerdict::Undecided && needs_nothing(*this, keys)) return std::nullopt;
  // With every triangle's vertices distinct, the keys are those of the unwelded count.
  const bool all_distinct = std::all_of(triangles.begin(), triangles.end(), distinct);
  if (!all_distinct) {
    keys = counted_edges(*this, identity_map(n));
  }
  const WeldGrid grid(*this);
  const std::vector<std::uint32_t> weld = weld_border_vertices(
      *this, keys, border_vertices(n, keys), [&](const Vector3& p) { return grid.cell(p); });
  keys = {};
  std::vector<Triangle> welded;
  reserve_fresh(welded, triangle_count());
  welded.resize(triangle_count());
  for (std::uint32_t t = 0; t < triangle_count(); ++t) {
    welded[t] = {weld[triangles[t][0]], weld[triangles[t][1]], weld[triangles[t][2]]};
  }
  const std::vector<std::uint8_t> repeated = repeated_triangles(welded, n);
  std::vector<Triangle> kept;
  std::vector<std::uint32_t> kept_sources;
  reserve_fresh(kept, triangle_count());
  kept_sources.reserve(triangle_count());
  for (std::uint32_t t = 0; t < triangle_count(); ++t) {
    if (!distinct(welded[t]) || repeated[t]) continue;
    kept.push_back(welded[t]);
    kept_sources.push_back(t);
  }

  // Without a weld or a dropped triangle the kept triangles are the input's, and so are their
  // corners' uses.
  bool unchanged = kept.size() == triangle_count();
  for (std::uint32_t v = 0; v < n && unchanged; ++v) unchanged = weld[v] == v;
  if (!unchanged) uses = {};
  FanBuilder fans(*this, std::move(kept));
  RepairedMesh out;
  out.non_manifold_edges = fans.run(std::move(uses));
  for (std::uint32_t v = 0; v < n; ++v) {
    if (weld[v] != v) ++out.welded_vertices;
  }

  const std::vector<std::uint32_t> fan_of_corner = fans.all_fans();
  // Nothing welded and every triangle kept: nothing to repair when every vertex has exactly
  // one fan (a fan's root is its smallest corner), which is found without building the mesh.
  if (out.welded_vertices == 0 && kept_sources.size() == triangle_count()) {
    std::vector<std::uint32_t> fans_at(n, 0);
    for (std::uint32_t c = 0; c < fan_of_corner.size(); ++c)
      if (fan_of_corner[c] == c) ++fans_at[fans.vertex(c)];
    if (std::all_of(fans_at.begin(), fans_at.end(), [](std::uint32_t f) { return f == 1; }))
      return std::nullopt;
  }

  // One output vertex per fan, made on its first corner in triangle order.
  std::vector<std::uint32_t> vertex_of_fan;
  reserve_fresh(vertex_of_fan, 3 * kept_sources.size());
  vertex_of_fan.assign(3 * kept_sources.size(), kNoIndex);
  std::vector<std::uint32_t> outputs_per_input(n, 0);
  TriMesh& mesh = out.mesh.mesh;
  reserve_fresh(mesh.triangles, kept_sources.size());
  reserve_fresh(mesh.positions, n);  // taken-apart vertices may add a few
  out.mesh.source_vertices.reserve(n);
  for (std::uint32_t k = 0; k < kept_sources.size(); ++k) {
    Triangle t;
    for (std::uint32_t i = 0; i < 3; ++i) {
      std::uint32_t& made = vertex_of_fan[fan_of_corner[3 * k + i]];
      if (made == kNoIndex) {
        const std::uint32_t source = fans.vertex(3 * k + i);
        made = static_cast<std::uint32_t>(mesh.positions.size());
        mesh.positions.push_back(positions[source]);
        out.mesh.source_vertices.push_back(source);
        ++outputs_per_input[source];
      }
      t[i] = made;
    }
    mesh.triangles.push_back(t);
  }
  out.triangle_sources = std::move(kept_sources);

  // Nothing to repair only when every input vertex gives exactly one output vertex (none
  // unused, taken apart or welded) and every triangle stays; equal vertex counts alone could
  // hide an unused vertex behind a vertex taken apart.
  const bool one_to_one = std::all_of(outputs_per_input.begin(), outputs_per_input.end(),
                                      [](std::uint32_t c) { return c == 1; });
  if (out.welded_vertices == 0 && one_to_one && out.triangle_sources.size() == triangle_count()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tessivar
