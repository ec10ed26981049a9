#include "src/meshing/patch_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "tests/support/meshes.h"
#include "tests/support/tmesh_layouts.h"

namespace tessivar {
namespace {

WorkSurface flat_surface(int n, std::vector<VertexPair> hard_edges = {}) {
  WorkSurface surface;
  surface.mesh = testing::grid(n);
  surface.hard_edges = std::move(hard_edges);
  return surface;
}

// Sound whole lengths chosen per arc.
template <class Whole>
QuantizationResult quantized(const TMesh& tmesh, Whole whole) {
  QuantizationResult result;
  result.sides_balanced = true;
  result.lattice_sound = true;
  for (const TMeshArc& arc : tmesh.arcs) result.lengths.push_back(whole(arc));
  return result;
}

bool runs_along_x(const TMesh& tmesh, const TMeshArc& arc) {
  return tmesh.nodes[arc.nodes[0]].at.y == tmesh.nodes[arc.nodes[1]].at.y;
}

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t v) {
  return std::binary_search(list.begin(), list.end(), v);
}

// A 4 × 4 square cut into n × n quads: every point on the grid of the flat map, every quad
// counter-clockwise, the corners held and the other border points on the border's hard edge.
TEST(PatchGridMesher, SquaresComeOutAsEvenGrids) {
  const WorkSurface surface = flat_surface(4);
  const Layout layout = flat_layout(surface);
  ASSERT_EQ(layout.tmesh.rectangle_count, 1u);
  for (const std::uint32_t n : {1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(n);
    const auto made = PatchGridMesher{}.mesh(
        surface, layout, quantized(layout.tmesh, [n](const auto&) { return n; }));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    const PolyMesh& mesh = made->mesh;
    EXPECT_EQ(made->lattice_vertex_count, (n + 1) * (n + 1));
    EXPECT_EQ(made->lattice_quad_count, n * n);
    EXPECT_EQ(mesh.vertex_count(), (n + 1) * (n + 1));
    EXPECT_EQ(made->lost_points, 0u);
    const double step = 4.0 / n;
    std::set<std::pair<long, long>> cells;
    for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) {
      const Vector3& p = mesh.positions[v];
      const double i = p.x / step, j = p.y / step;
      EXPECT_NEAR(i, std::round(i), 1e-9);
      EXPECT_NEAR(j, std::round(j), 1e-9);
      EXPECT_EQ(p.z, 0.0);
      cells.insert({std::lround(i), std::lround(j)});
      const bool corner = (p.x < 1e-9 || p.x > 4 - 1e-9) && (p.y < 1e-9 || p.y > 4 - 1e-9);
      const bool border = p.x < 1e-9 || p.x > 4 - 1e-9 || p.y < 1e-9 || p.y > 4 - 1e-9;
      EXPECT_EQ(contains(made->held_vertices, v), corner) << v;
      EXPECT_EQ(contains(made->line_vertices, v), border && !corner) << v;
    }
    EXPECT_EQ(cells.size(), mesh.vertex_count());
    ASSERT_EQ(mesh.face_count(), n * n);
    for (const auto& face : mesh.faces) {
      ASSERT_EQ(face.size(), 4u);
      double area = 0.0;
      for (std::size_t k = 0; k < 4; ++k) {
        const Vector3& a = mesh.positions[face[k]];
        const Vector3& b = mesh.positions[face[(k + 1) % 4]];
        area += a.x * b.y - b.x * a.y;
      }
      EXPECT_NEAR(area / 2.0, step * step, 1e-9);
    }
  }
}

// A hard line at y = 1 whose crossing arcs get no quads glues the line's points onto the
// border's. A guide line gives way to the border; a preferred edge is a hard edge like the
// border, and the two are averaged.
TEST(PatchGridMesher, GluedPointsTakeTheStrongerRole) {
  std::vector<VertexPair> line;
  for (std::uint32_t i = 0; i < 4; ++i) line.push_back({5 + i, 6 + i});
  struct Case {
    const char* name;
    bool preferred;
    double bottom;
  };
  for (const Case& c : {Case{"guide line", false, 0.0}, Case{"preferred edges", true, 0.5}}) {
    SCOPED_TRACE(c.name);
    WorkSurface surface = flat_surface(4, line);
    surface.inner_hard_edges = line;
    if (c.preferred) surface.angle_edges = line;
    const Layout layout = flat_layout(surface);
    ASSERT_EQ(layout.tmesh.rectangle_count, 2u);
    const TMesh& tmesh = layout.tmesh;
    const auto made =
        PatchGridMesher{}.mesh(surface, layout, quantized(tmesh, [&](const auto& arc) {
                                 return runs_along_x(tmesh, arc)                      ? 4u
                                        : static_cast<std::uint32_t>(arc.length) == 1 ? 0u
                                                                                      : 3u;
                               }));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(made->mesh.face_count(), 12u);
    EXPECT_EQ(made->lost_points, 0u);
    std::size_t bottom_row = 0;
    for (std::uint32_t v = 0; v < made->mesh.vertex_count(); ++v) {
      const Vector3& p = made->mesh.positions[v];
      const bool side = p.x < 1e-9 || p.x > 4 - 1e-9;
      if (side) {
        continue;
      }
      EXPECT_NEAR(p.x, std::round(p.x), 1e-9);
      if (p.y < 1.5) {
        ++bottom_row;
        EXPECT_NEAR(p.y, c.bottom, 1e-12) << v;
        EXPECT_TRUE(contains(made->line_vertices, v)) << v;
        EXPECT_FALSE(contains(made->held_vertices, v)) << v;
      } else {
        EXPECT_NEAR(p.y, std::round(p.y), 1e-9) << v;
      }
    }
    EXPECT_EQ(bottom_row, 3u);
    for (const std::uint32_t v : made->held_vertices) {
      const Vector3& p = made->mesh.positions[v];
      EXPECT_TRUE(p.x < 1e-9 || p.x > 4 - 1e-9) << v;
      EXPECT_FALSE(contains(made->line_vertices, v)) << v;
    }
  }
}

TEST(PatchGridMesher, UnsoundQuantizationsAreRefused) {
  const WorkSurface surface = flat_surface(2);
  const Layout layout = flat_layout(surface);
  const QuantizationResult sound = quantized(layout.tmesh, [](const auto&) { return 2u; });
  ASSERT_TRUE(PatchGridMesher{}.mesh(surface, layout, sound).has_value());
  struct Case {
    const char* name;
    void (*spoil)(QuantizationResult&);
  };
  const Case cases[] = {
      {"sides out of balance", [](QuantizationResult& q) { q.sides_balanced = false; }},
      {"lattice unsound", [](QuantizationResult& q) { q.lattice_sound = false; }},
      {"a length missing", [](QuantizationResult& q) { q.lengths.pop_back(); }},
      {"a length too many", [](QuantizationResult& q) { q.lengths.push_back(2); }},
  };
  for (const Case& c : cases) {
    QuantizationResult spoilt = sound;
    c.spoil(spoilt);
    const auto made = PatchGridMesher{}.mesh(surface, layout, spoilt);
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_EQ(made.error().kind(), Error::InvalidMesh) << c.name;
    EXPECT_EQ(made.error().message(),
              "invalid mesh: the quantization does not stand for a sound quad mesh")
        << c.name;
  }
}

// A slit across the square stops the walks that would cross it: those points are
// interpolated between the sides instead, which on a flat square still finds the grid.
TEST(PatchGridMesher, WalksStoppedByABorderFallBackToTheSides) {
  WorkSurface surface = flat_surface(4);
  const Layout layout = flat_layout(surface);
  const auto lengths = quantized(layout.tmesh, [](const auto&) { return 3u; });
  const auto sides = sample_patch_side(layout.tmesh, lengths.lengths, 0);
  ASSERT_TRUE(sides.has_value());
  // Walks run across side 0: cut the mesh parallel to it through the middle vertex (2, 2).
  const bool side_0_along_x =
      runs_along_x(layout.tmesh, layout.tmesh.arcs[sides->entries[0][0].first / 2]);
  const std::uint32_t middle = 12;
  const auto copy = static_cast<std::uint32_t>(surface.mesh.positions.size());
  surface.mesh.positions.push_back(surface.mesh.positions[middle]);
  for (std::uint32_t t = 0; t < surface.mesh.triangle_count(); ++t) {
    const auto corners = surface.mesh.triangle_corners(t);
    const Vector3 centre = (corners[0] + corners[1] + corners[2]) * (1.0 / 3.0);
    if ((side_0_along_x ? centre.y : centre.x) < 2.0) continue;
    for (auto& v : surface.mesh.triangles[t])
      if (v == middle) v = copy;
  }
  const auto made = PatchGridMesher{}.mesh(surface, layout, lengths);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  // Of the four inner points, the two that lie beyond the slit.
  EXPECT_EQ(made->lost_points, 2u);
  for (const Vector3& p : made->mesh.positions) {
    EXPECT_NEAR(p.x * 0.75, std::round(p.x * 0.75), 1e-9);
    EXPECT_NEAR(p.y * 0.75, std::round(p.y * 0.75), 1e-9);
  }
}

// Traces without segments: arc points are interpolated between their nodes, and inner points
// that have no side to start from land at the origin.
TEST(PatchGridMesher, TracesWithoutSegmentsAreInterpolated) {
  const WorkSurface surface = flat_surface(4);
  Layout layout = flat_layout(surface);
  for (TMeshTrace& trace : layout.tmesh.traces) trace.segments.clear();
  const auto made = PatchGridMesher{}.mesh(surface, layout,
                                           quantized(layout.tmesh, [](const auto&) { return 2u; }));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(made->lost_points, 5u);
  std::multiset<std::pair<double, double>> at;
  for (const Vector3& p : made->mesh.positions) at.insert({p.x, p.y});
  const std::multiset<std::pair<double, double>> expected{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 0},
                                                          {4, 2}, {2, 4}, {0, 2}, {0, 0}};
  EXPECT_EQ(at, expected);
}

// A side made of two arcs, the first of no quads: it adds no grid point, yet its length moves
// the second arc's points along. Hard lines at y = 1 and y = 2 and one from (2, 2) up: the
// trace that goes on down from (2, 2) stops at y = 1, so the strip below has a side of two arcs.
TEST(PatchGridMesher, ZeroArcsOnASideStillTakeUpTheirLength) {
  std::vector<VertexPair> hard;
  for (std::uint32_t i = 0; i < 4; ++i) {
    hard.push_back({5 + i, 6 + i});
    hard.push_back({10 + i, 11 + i});
  }
  hard.push_back({12, 17});
  hard.push_back({17, 22});
  const WorkSurface surface = flat_surface(4, hard);
  const Layout layout = flat_layout(surface);
  const TMesh& tmesh = layout.tmesh;
  ASSERT_TRUE(layout_is_sound(tmesh));
  std::uint32_t lower = kNoIndex;
  for (std::uint32_t p = 0; p < tmesh.patches.size(); ++p)
    if (tmesh.patches[p].boundary.size() == 5) lower = p;
  ASSERT_NE(lower, kNoIndex);
  std::vector<std::uint32_t> lengths(tmesh.arcs.size());
  for (std::uint32_t a = 0; a < lengths.size(); ++a)
    lengths[a] = static_cast<std::uint32_t>(tmesh.arcs[a].length);
  const auto plain = sample_patch_side(tmesh, lengths, lower);
  ASSERT_TRUE(plain.has_value());
  std::uint32_t split = 4;
  for (std::uint32_t s = 0; s < 4; ++s)
    if (plain->entries[s].size() == 2) split = s;
  ASSERT_LT(split, 4u);
  const std::uint32_t first = plain->entries[split][0].first / 2;
  const std::uint32_t second = plain->entries[split][1].first / 2;
  const std::uint32_t across = plain->entries[(split + 2) % 4][0].first / 2;
  lengths[first] = 0;
  lengths[second] = 2;
  lengths[across] = 2;
  const auto sides = sample_patch_side(tmesh, lengths, lower);
  ASSERT_TRUE(sides.has_value());
  EXPECT_EQ(sides->entries[split],
            (std::vector<std::pair<std::uint32_t, double>>{{plain->entries[split][0].first, 0.0},
                                                           {plain->entries[split][1].first, 2.0}}));
  EXPECT_EQ(sides->positions[split], (std::vector<double>{0.0, 3.0, 4.0}));
  EXPECT_EQ(sides->lengths[split], 4.0);

  // Sides whose grid points do not match across give none.
  lengths[across] = 3;
  EXPECT_FALSE(sample_patch_side(tmesh, lengths, lower).has_value());
}

// Every side runs round the patch counter-clockwise with the patch on its left.
TEST(PatchGridMesher, SidePointsLookIntoThePatch) {
  const WorkSurface surface = flat_surface(4);
  const Layout layout = flat_layout(surface);
  const std::vector<std::uint32_t> lengths(layout.tmesh.arcs.size(), 4);
  const auto sides = sample_patch_side(layout.tmesh, lengths, 0);
  ASSERT_TRUE(sides.has_value());
  EXPECT_EQ(sides->lengths, (std::array<double, 4>{4, 4, 4, 4}));
  for (std::uint32_t s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    const auto start = side_point(*sides, layout.tmesh, s, 0.0);
    const auto at = side_point(*sides, layout.tmesh, s, 1.0);
    const auto next = side_point(*sides, layout.tmesh, (s + 1) % 4, 0.0);
    ASSERT_TRUE(start && at && next);
    const MapPoint inward = direction_vector(at->direction);
    const double u = at->point[0] + 0.5 * inward[0], v = at->point[1] + 0.5 * inward[1];
    EXPECT_TRUE(u > 0 && u < 4 && v > 0 && v < 4) << u << ", " << v;
    // The side's start lies 4 before the next side's start, turning left.
    const double dx = next->point[0] - start->point[0], dy = next->point[1] - start->point[1];
    EXPECT_NEAR(std::hypot(dx, dy), 4.0, 1e-12);
    EXPECT_NEAR(dx * inward[1] - dy * inward[0], 4.0, 1e-12);
  }
}

TEST(PatchGridMesher, PointsAlongATraceAreClampedToItsSegments) {
  TMeshTrace trace;
  EXPECT_FALSE(point_at_arclength(trace, 0.0).has_value());
  trace.segments = {{{0.0, 0.0}, 1.0, 0.0, 5, 0}, {{1.0, 0.0}, 2.0, 1.0, 7, 5}};
  struct Case {
    double x;
    std::uint32_t triangle;
    MapPoint point;
    std::uint8_t direction;
  };
  const Case cases[] = {{-1.0, 5, {0.0, 0.0}, 0},
                        {0.5, 5, {0.5, 0.0}, 0},
                        {1.0, 7, {1.0, 0.0}, 1},
                        {2.5, 7, {1.0, 1.5}, 1},
                        {9.0, 7, {1.0, 2.0}, 1}};
  for (const Case& c : cases) {
    const auto at = point_at_arclength(trace, c.x);
    ASSERT_TRUE(at.has_value()) << c.x;
    EXPECT_EQ(at->triangle, c.triangle) << c.x;
    EXPECT_EQ(at->point, c.point) << c.x;
    EXPECT_EQ(at->direction, c.direction) << c.x;
  }
  trace.segments[1].length = std::nan("");
  EXPECT_THROW(point_at_arclength(trace, 2.0), InvariantBroken);
}

}  // namespace
}  // namespace tessivar
