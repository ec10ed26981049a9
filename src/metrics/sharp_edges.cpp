/*
 * Finds sharp edges whose fold holds up when smoothed over a ball, then keeps those that belong to
 * long enough groups. For each candidate, a walk over neighbouring triangles sums area vectors on
 * either side of the edge, and the angle between the sums decides. Surviving edges are joined
 * wherever their ends come close, using a sorted grid to find neighbours and a union-find forest
 * to hold the groups. Each group's bounding box then goes into the length test. The caller's x is
 * the unit of length that scales the ball radius and the join distance.
 */
#include "src/metrics/sharp_edges.h"

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "src/error.h"
#include "src/metrics.h"
#include "src/spatial/bvh.h"

namespace tessivar {
namespace {

constexpr double kDegrees = 57.29577951308232;

Vector3 centroid(const TriMesh& mesh, std::uint32_t t) {
  const auto [a, b, c] = mesh.triangle_corners(t);
  return (a + b + c) * (1.0 / 3.0);
}

double distance_to_triangle(const TriMesh& mesh, std::uint32_t t, const Vector3& p) {
  const auto [a, b, c] = mesh.triangle_corners(t);
  return distance(closest_point_on_triangle(p, a, b, c), p);
}

// Guards every division by a length here. Zero gives an infinite inverse, an infinite length gives
// 0, NaN fails both tests, and a tiny length such as 1e-310 is refused because its inverse
// overflows.
bool has_finite_inverse(double length) {
  const double inverse = 1.0 / length;
  return std::isfinite(inverse) && inverse > 0.0;
}

// The angle in degrees between two vectors, or nothing when either cannot be normalised.
std::optional<double> angle_between(const Vector3& u, const Vector3& v) {
  const double lu = norm(u);
  const double lv = norm(v);
  if (!has_finite_inverse(lu) || !has_finite_inverse(lv)) return std::nullopt;
  // Rounding can push the cosine of parallel vectors just past 1, where acos would give NaN.
  const double cosine = std::clamp(dot(u * (1.0 / lu), v * (1.0 / lv)), -1.0, 1.0);
  return std::acos(cosine) * kDegrees;
}

// The marks and stack of one ball walk, kept per thread between walks. A mark is current when
// it is the walk's stamp (taken into the ball) or one above it (tested and left out, which a
// later look from another side would only find again), so starting a walk costs nothing per
// triangle. A triangle taken in carries the area vector and distance its test measured.
class BallWalk {
 public:
  std::optional<double> measure(const SharpEdgeOptions& options, const TriMesh& mesh,
                                std::span<const std::uint32_t> opposite, std::uint32_t c, double x);

 private:
  struct Taken {
    std::uint32_t triangle;
    Vector3 area;
    double distance;  // from the edge's midpoint; unused for the edge's own two triangles
  };

  void start(std::size_t triangles) {
    // Marks are cleared only for a different triangle count or when the stamp nears its limit. The
    // margin leaves room for the step of 2 and for stamp + 1 without wrapping.
    if (marks_.size() != triangles || stamp_ >= std::numeric_limits<std::uint32_t>::max() - 2) {
      marks_.assign(triangles, 0);
      stamp_ = 0;
    }
    // Each walk uses two mark values, so stamps advance by 2 and older marks stay below the
    // current stamp.
    stamp_ += 2;
    stack_.clear();
  }
  // The subtraction is unsigned. With stamp 6, marks 6 and 7 give 0 and 1 and count as seen, while
  // an older 5 wraps to 4294967295 and does not.
  bool seen(std::uint32_t t) const { return marks_[t] - stamp_ <= 1; }
  // Marking on the push rather than on the pop keeps a triangle from entering the stack twice.
  void take(const Taken& taken) {
    marks_[taken.triangle] = stamp_;
    stack_.push_back(taken);
  }
  void leave_out(std::uint32_t t) { marks_[t] = stamp_ + 1; }

  std::vector<std::uint32_t> marks_;
  std::uint32_t stamp_ = 0;
  std::vector<Taken> stack_;
};

// Measures the fold at the edge that starts at corner c, in degrees, over a ball about its
// midpoint. Gives nothing for a degenerate edge or triangle, for a fold at or below the threshold,
// and for one spread too evenly over the ball. Both triangles of the edge must exist, so border
// edges may not be passed in.
std::optional<double> BallWalk::measure(const SharpEdgeOptions& options, const TriMesh& mesh,
                                        std::span<const std::uint32_t> opposite, std::uint32_t c,
                                        double x) {
  TESSIVAR_CHECK(opposite.size() == 3 * mesh.triangle_count(),
                 "the opposite corners do not match the mesh");
  TESSIVAR_CHECK(c < opposite.size() && opposite[c] < opposite.size(),
                 "a measured edge needs a triangle on either side");
  // Corners are numbered three to a triangle, so corner 7 belongs to triangle 2.
  const std::uint32_t f = c / 3;
  const std::uint32_t g = opposite[c] / 3;
  const Vector3 pa = mesh.positions[mesh.corner_vertex(c)];
  const Vector3 pb = mesh.positions[mesh.corner_vertex(next_corner(c))];

  const Vector3 m = (pa + pb) * 0.5;
  const double edge_length = norm(pb - pa);
  if (!has_finite_inverse(edge_length)) return std::nullopt;
  const Vector3 t = (pb - pa) * (1.0 / edge_length);

  // These stay fixed for the whole walk, so the test for another sheet compares with the edge
  // itself and does not drift along a curved surface.
  const Vector3 nf = normalized(mesh.area_vector(f));
  const Vector3 ng = normalized(mesh.area_vector(g));

  const auto df = centroid_direction_in_plane(mesh, f, m, t);
  const auto dg = centroid_direction_in_plane(mesh, g, m, t);
  if (!df || !dg) return std::nullopt;
  // On a flat surface the two directions are opposite and the length is 2. Where the triangles
  // fold shut onto each other it falls to 0, and no side can be told from the other.
  const double across_length = norm(*df - *dg);
  if (!has_finite_inverse(across_length)) return std::nullopt;
  // Points across the edge, from g's side to f's side.
  const Vector3 s = (*df - *dg) * (1.0 / across_length);

  const double big = x * options.ball_radius;
  // The near ball has a quarter of the radius: with ball_radius 2 and x 0.5 the radii are 1 and
  // 0.25.
  const double small = x * options.ball_radius * 0.25;

  std::array<Vector3, 2> wide_sum{};
  std::array<Vector3, 2> near_sum{};
  start(mesh.triangle_count());
  // The edge's own triangles go in untested, so neither side's sum lacks a contribution from the
  // edge itself.
  take({f, mesh.area_vector(f), 0.0});
  take({g, mesh.area_vector(g), 0.0});
  while (!stack_.empty()) {
    const Taken taken = stack_.back();
    stack_.pop_back();
    const std::uint32_t j = taken.triangle;
    // The two starting triangles have fixed sides; any other goes by the side of the plane through
    // m, across s, on which its centroid lies.
    const int side = j == f ? 0 : j == g ? 1 : (dot(centroid(mesh, j) - m, s) < 0.0 ? 1 : 0);
    wide_sum[side] += taken.area;
    // The near sums hold a subset of the wide ones, so one walk serves both radii.
    if (j == f || j == g || taken.distance <= small) near_sum[side] += taken.area;
    // The walk spreads only through triangles it has taken, so a part of the surface inside the
    // ball but not joined to the edge within it is not counted.
    for (std::uint32_t k = 3 * j; k < 3 * j + 3; ++k) {
      const std::uint32_t o = opposite[k];
      if (o == kNoIndex) continue;
      TESSIVAR_CHECK(o < opposite.size(), "an opposite corner is out of range");
      const std::uint32_t across = o / 3;
      if (seen(across)) continue;
      // Triangles turned away from both sides belong to another sheet of the surface.
      const Vector3 across_area = mesh.area_vector(across);
      if (dot(nf, across_area) <= 0.0 && dot(ng, across_area) <= 0.0) {
        leave_out(across);
        continue;
      }
      // The distance is to the triangle's closest point, not its centroid, so a large triangle
      // that only touches the ball is taken, and with its whole area.
      const double d = distance_to_triangle(mesh, across, m);
      if (d <= big) {
        take({across, across_area, d});
      } else {
        leave_out(across);
      }
    }
  }

  // Summed area vectors weight each triangle by its size, so slivers hardly turn the result. With
  // near_share 0.5, a wide fold of 40 degrees needs a near fold of at least 20.
  const auto wide_angle = angle_between(wide_sum[0], wide_sum[1]);
  const auto near_angle = angle_between(near_sum[0], near_sum[1]);
  if (!wide_angle || !near_angle) return std::nullopt;
  // A fillet folds evenly over the ball, so its near fold is a small share of the wide one;
  // a real edge folds at once.
  if (*wide_angle > options.threshold_angle && *near_angle >= options.near_share * *wide_angle)
    return wide_angle;
  return std::nullopt;
}

// floor(v) as a cell number: NaN gives 0, values beyond the range its ends.
std::int64_t cell_number(double v) {
  const double f = std::floor(v);
  if (std::isnan(f)) return 0;
  // The literal rounds to 2^63, one more than the largest cell number, so equality must be caught
  // too before the cast.
  if (f >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

// Stays put at either end of the range instead of overflowing. The same cell may then be searched
// twice, which is harmless because joining two joined edges changes nothing.
std::int64_t step_cell(std::int64_t cell, int step) {
  if (step > 0 && cell == std::numeric_limits<std::int64_t>::max()) return cell;
  if (step < 0 && cell == std::numeric_limits<std::int64_t>::min()) return cell;
  return cell + step;
}

using Cell = std::array<std::int64_t, 3>;

struct GridEntry {
  Cell cell;
  std::uint32_t edge;
  Vector3 point;
};

// std::equal_range compares entry with cell and cell with entry, hence both overloads.
struct CellOrder {
  bool operator()(const GridEntry& a, const Cell& b) const { return a.cell < b; }
  bool operator()(const Cell& a, const GridEntry& b) const { return a < b.cell; }
};

// Follows parents to the edge that is its own parent. On the way each visited edge is linked to
// its grandparent, which shortens later searches without changing any group.
std::uint32_t find_root(std::vector<std::uint32_t>& parent, std::uint32_t e) {
  while (parent[e] != e) {
    parent[e] = parent[parent[e]];
    e = parent[e];
  }
  return e;
}

}  // namespace

std::vector<std::uint32_t> sharp_edges(const TriMesh& mesh, const Topology& topology,
                                       double angle_degrees) {
  return sharp_corners(mesh, topology.opposite, angle_degrees);
}

// Direction from m to the triangle's centroid with the part along the edge removed. t must have
// unit length for this. An offset of (3, 4, 0) with t = (1, 0, 0) leaves (0, 4, 0) and gives (0,
// 1, 0). Nothing is returned when the centroid lies on the edge's line.
std::optional<Vector3> centroid_direction_in_plane(const TriMesh& mesh, std::uint32_t triangle,
                                                   const Vector3& m, const Vector3& t) {
  Vector3 d = centroid(mesh, triangle) - m;
  d -= t * dot(d, t);
  const double length = norm(d);
  if (!has_finite_inverse(length)) return std::nullopt;
  return d * (1.0 / length);
}

std::optional<double> smoothed_edge_angle(const SharpEdgeOptions& options, const TriMesh& mesh,
                                          std::span<const std::uint32_t> opposite, std::uint32_t c,
                                          double x) {
  // A fresh walk allocates marks for the whole mesh, which suits single queries; group_sharp_edges
  // reuses its walks.
  BallWalk walk;
  return walk.measure(options, mesh, opposite, c, x);
}

std::vector<MeasuredEdge> group_sharp_edges(const SharpEdgeOptions& options, const TriMesh& mesh,
                                            const Topology& topology, double x) {
  const std::vector<std::uint32_t> corners = sharp_edges(mesh, topology, options.threshold_angle);
  return group_sharp_edges(options, mesh, topology.opposite, x, corners);
}

std::vector<MeasuredEdge> group_sharp_edges(const SharpEdgeOptions& options, const TriMesh& mesh,
                                            std::span<const std::uint32_t> opposite, double x,
                                            std::span<const std::uint32_t> corners) {
  // measure writes to its marks and stack, so each thread needs a walk of its own.
  tbb::enumerable_thread_specific<BallWalk> walks;
  const std::vector<EdgeAngle> measured = edge_angle_pairs(mesh, corners, [&](std::uint32_t c) {
    return walks.local().measure(options, mesh, opposite, c, x);
  });
  const auto n = static_cast<std::uint32_t>(measured.size());

  // Both ends of every edge in a grid of cells as wide as the join distance, sorted by cell:
  // ends within the distance lie in neighbouring cells.
  const double d = options.join_distance * x;
  auto end_point = [&](std::uint32_t e, int end) {
    const VertexPair pair = unpack_edge(measured[e].edge);
    return mesh.positions[pair[end]];
  };
  auto cell_of = [&](const Vector3& p) {
    // With d = 0.5 a coordinate of 1.2 falls in cell 2. A zero d gives infinities or NaN, which
    // cell_number turns into definite cells.
    return Cell{cell_number(p.x / d), cell_number(p.y / d), cell_number(p.z / d)};
  };
  std::vector<GridEntry> grid;
  grid.reserve(2 * std::size_t{n});
  for (std::uint32_t e = 0; e < n; ++e)
    for (int end = 0; end < 2; ++end) {
      const Vector3 p = end_point(e, end);
      grid.push_back({cell_of(p), e, p});
    }
  // The binary search below needs equal cells side by side.
  std::stable_sort(grid.begin(), grid.end(),
                   [](const GridEntry& a, const GridEntry& b) { return a.cell < b.cell; });

  std::vector<std::uint32_t> parent(n);
  for (std::uint32_t e = 0; e < n; ++e) parent[e] = e;
  for (std::uint32_t e = 0; e < n; ++e) {
    for (int end = 0; end < 2; ++end) {
      const Vector3 p = end_point(e, end);
      const Cell home = cell_of(p);
      // Cells are d wide, so two points no more than d apart differ by at most one cell per axis:
      // with d = 1, 0.9 and 1.8 lie in cells 0 and 1. The 27 cells around home thus hold every
      // candidate.
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
          for (int k = -1; k <= 1; ++k) {
            const Cell cell{step_cell(home[0], i), step_cell(home[1], j), step_cell(home[2], k)};
            const auto [first, last] =
                std::equal_range(grid.begin(), grid.end(), cell, CellOrder{});
            for (auto it = first; it != last; ++it) {
              // Neighbouring cells also hold points farther than d, so the true distance decides.
              // Written as a negation, the test skips NaN distances too.
              if (!(distance(p, it->point) <= d)) continue;
              const std::uint32_t ra = find_root(parent, e);
              const std::uint32_t rb = find_root(parent, it->edge);
              // The smaller root wins, so a group's root is its lowest edge number whatever the
              // order of joining.
              if (ra < rb) parent[rb] = ra;
              if (rb < ra) parent[ra] = rb;
            }
          }
    }
  }

  std::vector<AxisBox> boxes(n);
  std::vector<std::uint8_t> boxed(n, 0);
  for (std::uint32_t e = 0; e < n; ++e) {
    // Only entries at roots are filled; the boxes of all other edges keep their initial value.
    const std::uint32_t root = find_root(parent, e);
    for (int end = 0; end < 2; ++end) {
      const Vector3 p = end_point(e, end);
      AxisBox& box = boxes[root];
      // The first end point sets both corners, so the box's initial value never enters the extent.
      if (!boxed[root]) {
        box = {p, p};
        boxed[root] = 1;
        continue;
      }
      box.lowest = {std::min(box.lowest.x, p.x), std::min(box.lowest.y, p.y),
                    std::min(box.lowest.z, p.z)};
      box.highest = {std::max(box.highest.x, p.x), std::max(box.highest.y, p.y),
                     std::max(box.highest.z, p.z)};
    }
  }

  const std::vector<std::uint8_t> keep = group_is_long(parent, boxes, options.min_extent, x);
  std::vector<MeasuredEdge> kept;
  // The flags are read per edge, and the survivors keep the order in which they were measured.
  for (std::uint32_t e = 0; e < n; ++e)
    if (keep[e]) kept.push_back({unpack_edge(measured[e].edge), measured[e].value});
  return kept;
}

}  // namespace tessivar
