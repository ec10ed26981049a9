#include "src/spatial/bvh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "src/memory.h"

namespace tessivar {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kLeafSize = 4;
// Subtrees at least this large are built as separate tasks. Every subtree's node numbers are
// fixed in advance, so the index is the same for any number of threads.
constexpr std::uint32_t kParallelRange = 4096;
constexpr std::uint32_t kFillGrain = 8192;
// The tree halves every range, so it is at most 31 levels deep below 2^32 triangles; a depth-
// first walk never holds more than one entry per level plus one.
constexpr int kStackSize = 64;

// A triangle's centroid travels with its number while the ranges are reordered, so the
// selection and the centroid boxes read contiguous memory.
struct BuildItem {
  double centroid[3];
  std::uint32_t triangle;
};

// Nodes of the subtree over m triangles: a pair (f(m), f(m + 1)), since the halves of m and
// m + 1 are always ⌊m/2⌋ or ⌊m/2⌋ + 1.
std::pair<std::uint32_t, std::uint32_t> subtree_nodes_pair(std::uint32_t m) {
  if (m + 1 <= kLeafSize) return {1, 1};
  const auto [a, b] = subtree_nodes_pair(m / 2);
  const bool even = m % 2 == 0;
  const std::uint32_t f_m = m <= kLeafSize ? 1 : (even ? 1 + 2 * a : 1 + a + b);
  const std::uint32_t f_next = even ? 1 + a + b : 1 + 2 * b;
  return {f_m, f_next};
}

std::uint32_t subtree_nodes(std::uint32_t m) { return subtree_nodes_pair(m).first; }

void grow_box(Vector3& lo, Vector3& hi, const Vector3& p) {
  // A NaN coordinate never replaces a bound.
  lo.x = p.x < lo.x ? p.x : lo.x;
  lo.y = p.y < lo.y ? p.y : lo.y;
  lo.z = p.z < lo.z ? p.z : lo.z;
  hi.x = p.x > hi.x ? p.x : hi.x;
  hi.y = p.y > hi.y ? p.y : hi.y;
  hi.z = p.z > hi.z ? p.z : hi.z;
}

class Builder {
 public:
  Builder(const std::vector<TriangleCorners>& triangles, std::vector<BvhNode>& nodes)
      : triangles_(triangles), nodes_(nodes) {}

  // Filled by the caller; left uninitialised until then so its pages are first touched by
  // the parallel fill.
  std::unique_ptr<BuildItem[]> items;

  // Splits node `node` over items [s, e); its descendants take the node numbers from
  // next_free on, first child's subtree before the second's.
  void split(std::uint32_t node, std::uint32_t s, std::uint32_t e, std::uint32_t next_free) {
    BvhNode& n = nodes_[node];
    if (e - s <= kLeafSize) {
      Vector3 lo{kInfinity, kInfinity, kInfinity};
      Vector3 hi{-kInfinity, -kInfinity, -kInfinity};
      for (std::uint32_t k = s; k < e; ++k) {
        for (const Vector3& p : triangles_[items[k].triangle]) grow_box(lo, hi, p);
      }
      n = {lo, hi, s, e - s};
      return;
    }

    double lo[3] = {kInfinity, kInfinity, kInfinity};
    double hi[3] = {-kInfinity, -kInfinity, -kInfinity};
    for (std::uint32_t k = s; k < e; ++k) {
      for (int axis = 0; axis < 3; ++axis) {
        const double c = items[k].centroid[axis];
        lo[axis] = c < lo[axis] ? c : lo[axis];
        hi[axis] = c > hi[axis] ? c : hi[axis];
      }
    }
    int axis = 0;
    if (hi[1] - lo[1] > hi[0] - lo[0]) axis = 1;
    if (hi[2] - lo[2] > hi[axis] - lo[axis]) axis = 2;

    const std::uint32_t mid = s + (e - s) / 2;  // ⌊(s + e) / 2⌋ without overflow
    std::nth_element(items.get() + s, items.get() + mid, items.get() + e,
                     [axis](const BuildItem& a, const BuildItem& b) {
                       return total_order_key(a.centroid[axis]) <
                              total_order_key(b.centroid[axis]);
                     });

    const std::uint32_t first = next_free;
    const std::uint32_t second_free = first + 2 + (subtree_nodes(mid - s) - 1);
    if (e - s >= kParallelRange) {
      tbb::parallel_invoke([&] { split(first, s, mid, first + 2); },
                           [&] { split(first + 1, mid, e, second_free); });
    } else {
      split(first, s, mid, first + 2);
      split(first + 1, mid, e, second_free);
    }
    // The union of the children's corner boxes is exactly the box of all corners below.
    const BvhNode& a = nodes_[first];
    const BvhNode& b = nodes_[first + 1];
    Vector3 box_lo = a.box_min;
    Vector3 box_hi = a.box_max;
    grow_box(box_lo, box_hi, b.box_min);
    grow_box(box_lo, box_hi, b.box_max);
    nodes_[node] = {box_lo, box_hi, first, 0};
  }

 private:
  const std::vector<TriangleCorners>& triangles_;
  std::vector<BvhNode>& nodes_;
};

// Squared distance from q to the box; 0 inside.
inline double clamped_offset(double v, double lo, double hi) {
  double c = v < lo ? lo : v;
  c = c > hi ? hi : c;
  return v - c;
}

inline double box_squared_distance(const BvhNode& node, const Vector3& q) {
  const double dx = clamped_offset(q.x, node.box_min.x, node.box_max.x);
  const double dy = clamped_offset(q.y, node.box_min.y, node.box_max.y);
  const double dz = clamped_offset(q.z, node.box_min.z, node.box_max.z);
  return dx * dx + dy * dy + dz * dz;
}

// A corner whose opposite side is shorter than this share of the longest (squared) is the
// tip of a needle.
constexpr double kTipSide = 1.0 / 256.0;

// The corners turned (orientation kept) to start at the widest one where the first is the tip
// of a needle. Measured from a tip, both sides are long and nearly parallel, and the closest
// point's region products cancel to their rounding: a needle 1e5 times longer than wide
// answered points 3 % of its width off, one 1e6 times as long points off it.
TriangleCorners from_tip_turned(const TriangleCorners& tri) {
  const double longest = std::max(squared_norm(tri[1] - tri[0]), squared_norm(tri[2] - tri[0]));
  // A segment (a, b, b) is answered exactly as it is.
  const double bc = squared_norm(tri[2] - tri[1]);
  if (!(bc > 0.0 && bc < kTipSide * longest)) return tri;
  const int w = widest_corner(tri);
  return {tri[w], tri[(w + 1) % 3], tri[(w + 2) % 3]};
}

// Inlined into the walks, which call it for every leaf triangle.
[[gnu::always_inline]] inline Vector3 nearest_on_triangle(const Vector3& p, const Vector3& a,
                                                          const Vector3& b, const Vector3& c) {
  // Comparisons with NaN are false and fall through to the next region.
  const Vector3 ab = b - a;
  const Vector3 ac = c - a;
  const Vector3 ap = p - a;
  const double d1 = dot(ab, ap);
  const double d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;

  const Vector3 bp = p - b;
  const double d3 = dot(ab, bp);
  const double d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;

  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return a + ab * (d1 / (d1 - d3));

  const Vector3 cp = p - c;
  const double d5 = dot(ab, cp);
  const double d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;

  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return a + ac * (d2 / (d2 - d6));

  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return b + (c - b) * w;
  }

  const double denom = va + vb + vc;
  if (denom == 0.0) return a;
  return a + ab * (vb / denom) + ac * (vc / denom);
}

struct AcceptAll {
  bool operator()(std::uint32_t) const { return true; }
};

template <class Accept>
ClosestPoint closest_walk(const Bvh& bvh, const Vector3& query, double best,
                          const Accept& accept) {
  ClosestPoint result;
  if (bvh.triangles.empty()) return result;
  struct Entry {
    std::uint32_t node;
    double distance;
  };
  Entry stack[kStackSize];
  int top = 0;
  const BvhNode* nodes = bvh.nodes.data();
  Entry entry{0, box_squared_distance(nodes[0], query)};
  for (;;) {
    // Re-tested here: entries pushed before best improved are dropped unvisited.
    if (!(entry.distance < best)) {
      if (top == 0) break;
      entry = stack[--top];
      continue;
    }
    const BvhNode& node = nodes[entry.node];
    if (node.count == 0) {
      const std::uint32_t first = node.first;
      const double left = box_squared_distance(nodes[first], query);
      const double right = box_squared_distance(nodes[first + 1], query);
      // The nearer child is walked next, the second one on a tie; the other waits on the stack.
      if (right > left) {
        if (right < best) stack[top++] = {first + 1, right};
        entry = {first, left};
      } else {
        if (left < best) stack[top++] = {first, left};
        entry = {first + 1, right};
      }
      continue;
    }
    for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
      const TriangleCorners& tri = bvh.leaf_triangles[k];
      const Vector3 p = nearest_on_triangle(query, tri[0], tri[1], tri[2]);
      const double d2 = squared_norm(p - query);
      // Strictly nearer only: ties keep the first met, NaN never replaces.
      if (d2 < best && accept(bvh.order[k])) {
        best = d2;
        result = {true, p, d2, bvh.order[k]};
      }
    }
    if (top == 0) break;
    entry = stack[--top];
  }
  return result;
}

// min and max that ignore a NaN operand and return the other.
inline double min_number(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}
inline double max_number(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b > a ? b : a;
}

// Two lanes of doubles; GCC lowers its arithmetic to packed instructions where the target has
// them, with the same correctly rounded results as scalar arithmetic.
typedef double DoublePair __attribute__((vector_size(16)));

// One axis of the slab test: t1, t2 the parameters where the ray crosses the box's two planes.
inline bool meets_slab(double o, double d, double lo, double hi, DoublePair t, double& enter,
                       double& leave) {
  if (d != 0.0) {
    enter = max_number(enter, min_number(t[0], t[1]));
    leave = min_number(leave, max_number(t[0], t[1]));
    return true;
  }
  return lo <= o && o <= hi;
}

// Slab test of the ray against the box for parameters in [0, best]. The axes are spelled out
// and each axis's two divisions made at once: the test is most of a cast's work.
inline bool ray_meets_box(const BvhNode& node, const Vector3& origin, const Vector3& direction,
                          double best) {
  const Vector3& lo = node.box_min;
  const Vector3& hi = node.box_max;
  // A zero direction coordinate gives values that meets_slab does not read.
  const DoublePair tx = (DoublePair{lo.x, hi.x} - origin.x) / direction.x;
  const DoublePair ty = (DoublePair{lo.y, hi.y} - origin.y) / direction.y;
  const DoublePair tz = (DoublePair{lo.z, hi.z} - origin.z) / direction.z;
  double enter = 0.0;
  double leave = best;
  if (!meets_slab(origin.x, direction.x, lo.x, hi.x, tx, enter, leave)) return false;
  if (!meets_slab(origin.y, direction.y, lo.y, hi.y, ty, enter, leave)) return false;
  if (!meets_slab(origin.z, direction.z, lo.z, hi.z, tz, enter, leave)) return false;
  return enter <= leave;
}

template <class Accept>
RayHit ray_walk(const Bvh& bvh, const Vector3& origin, const Vector3& direction,
                double largest_t, RaySide side, const Accept& accept) {
  RayHit result;
  if (bvh.triangles.empty() || !(largest_t > 0.0)) return result;
  double best = largest_t;
  std::uint32_t stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  const BvhNode* nodes = bvh.nodes.data();
  while (top > 0) {
    const BvhNode& node = nodes[stack[--top]];
    if (!ray_meets_box(node, origin, direction, best)) continue;
    if (node.count == 0) {
      // The second child is visited first; children are not ordered by distance.
      stack[top++] = node.first;
      stack[top++] = node.first + 1;
      continue;
    }
    for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
      const TriangleCorners& tri = bvh.leaf_triangles[k];
      // Anchored at the corner opposite the longest side: from a far corner of a needle both
      // sides are long and nearly parallel, and the determinant drowns in their rounding.
      // Turning the corners keeps the orientation.
      const int anchor = widest_corner(tri);
      const Vector3& a = tri[anchor];
      const Vector3 e1 = tri[(anchor + 1) % 3] - a;
      const Vector3 e2 = tri[(anchor + 2) % 3] - a;
      const Vector3 p = cross(direction, e2);
      const double det = dot(e1, p);
      // The side first: it only needs the determinant's sign and spares the rest of the test
      // for about half the triangles of a one-sided cast.
      const bool front = det > 0.0;
      if ((side == RaySide::Front && !front) || (side == RaySide::Back && front)) continue;
      // Relative to the edge lengths, so scale does not matter; degenerate triangles have a
      // determinant at rounding level and are never hit. The widest corner's sine is at least
      // that of any other, so a needle of any length passes.
      if (1e-14 * norm(e1) * norm(e2) > std::abs(det)) continue;
      // The small margins let a ray through a shared edge or corner hit one of its triangles
      // instead of slipping between them.
      const Vector3 s = origin - a;
      const double u = dot(s, p) / det;
      if (!(u >= -1e-9 && u <= 1.000000001)) continue;
      const Vector3 q = cross(s, e1);
      const double v = dot(direction, q) / det;
      if (v < -1e-9 || u + v > 1.000000001) continue;
      const double hit_t = dot(e2, q) / det;
      if (!(hit_t > 0.0 && hit_t < best)) continue;
      const std::uint32_t t = bvh.order[k];
      if (!accept(t)) continue;
      best = hit_t;
      result = {true, hit_t, t};
    }
  }
  return result;
}

}  // namespace

Bvh Bvh::build(std::vector<TriangleCorners> triangles) {
  TESSIVAR_CHECK(triangles.size() < std::size_t{0xffffffffu}, "too many triangles to index");
  Bvh bvh;
  const auto n = static_cast<std::uint32_t>(triangles.size());
  bvh.triangles = std::move(triangles);
  if (n == 0) {
    bvh.nodes.push_back({{kInfinity, kInfinity, kInfinity},
                         {-kInfinity, -kInfinity, -kInfinity},
                         0,
                         0});
    return bvh;
  }

  reserve_fresh(bvh.nodes, subtree_nodes(n));
  bvh.nodes.resize(subtree_nodes(n));
  Builder builder(bvh.triangles, bvh.nodes);
  builder.items.reset(new BuildItem[n]);
  advise_large_pages(builder.items.get(), n * sizeof(BuildItem));
  BuildItem* items = builder.items.get();
  const std::vector<TriangleCorners>& corners = bvh.triangles;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n, kFillGrain), [&](const auto& r) {
    for (std::uint32_t t = r.begin(); t < r.end(); ++t) {
      const TriangleCorners& tri = corners[t];
      const Vector3 sum = tri[0] + tri[1] + tri[2];
      items[t] = {{sum.x / 3.0, sum.y / 3.0, sum.z / 3.0}, t};
    }
  });
  builder.split(0, 0, n, 1);
  reserve_fresh(bvh.order, n);
  bvh.order.resize(n);
  reserve_fresh(bvh.leaf_triangles, n);
  bvh.leaf_triangles.resize(n);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, n, kFillGrain), [&](const auto& r) {
    for (std::uint32_t k = r.begin(); k < r.end(); ++k) {
      bvh.order[k] = items[k].triangle;
      bvh.leaf_triangles[k] = from_tip_turned(corners[items[k].triangle]);
    }
  });
  return bvh;
}

Bvh Bvh::from_mesh(const TriMesh& mesh) {
  std::vector<TriangleCorners> triangles;
  reserve_fresh(triangles, mesh.triangle_count());
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    triangles.push_back(mesh.triangle_corners(t));
  }
  return build(std::move(triangles));
}

ClosestPoint Bvh::closest_point(const Vector3& query) const {
  return closest_walk(*this, query, kInfinity, AcceptAll{});
}

ClosestPoint Bvh::closest_point_where(const Vector3& query, double radius,
                                      TriangleTest accept) const {
  // Squaring would turn a negative radius into a positive bound; nothing lies nearer than it.
  if (radius < 0.0) return {};
  return closest_walk(*this, query, radius * radius, accept);
}

RayHit Bvh::cast_ray(const Vector3& origin, const Vector3& direction, double largest_t,
                     RaySide side) const {
  return ray_walk(*this, origin, direction, largest_t, side, AcceptAll{});
}

RayHit Bvh::cast_ray(const Vector3& origin, const Vector3& direction, double largest_t,
                     RaySide side, TriangleTest accept) const {
  return ray_walk(*this, origin, direction, largest_t, side, accept);
}

Vector3 closest_point_on_triangle(const Vector3& p, const Vector3& a, const Vector3& b,
                                  const Vector3& c) {
  const TriangleCorners t = from_tip_turned({a, b, c});
  return nearest_on_triangle(p, t[0], t[1], t[2]);
}

int widest_corner(const TriangleCorners& tri) {
  const double opposite[3] = {squared_norm(tri[2] - tri[1]), squared_norm(tri[0] - tri[2]),
                              squared_norm(tri[1] - tri[0])};
  int widest = 0;
  if (opposite[1] > opposite[widest]) widest = 1;
  if (opposite[2] > opposite[widest]) widest = 2;
  return widest;
}

}  // namespace tessivar
