#include "tests/support/hard_shapes.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "src/geometry.h"
#include "src/mesh/orient.h"

namespace tessivar::testing {
namespace {

// Edges of one triangle (border), of two (closed) and of more, and V - E + F.
struct Census {
  std::size_t border = 0;
  std::size_t crowded = 0;
  long euler = 0;
};

Census census(const TriMesh& mesh) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
  for (const Triangle& t : mesh.triangles)
    for (int k = 0; k < 3; ++k) ++uses[std::minmax(t[k], t[(k + 1) % 3])];
  Census c;
  for (const auto& [edge, n] : uses) {
    c.border += n == 1;
    c.crowded += n > 2;
  }
  c.euler = static_cast<long>(mesh.vertex_count()) - static_cast<long>(uses.size()) +
            static_cast<long>(mesh.triangle_count());
  return c;
}

// Whether the boxes of a and b overlap without one holding the other (a hollow's inner wall
// lies in its outer one's box; two pieces of an assembly must not meet).
bool boxes_cross(const MappedMesh& a, const MappedMesh& b) {
  const auto box = [](const TriMesh& m) {
    Vector3 lo = m.positions[0], hi = lo;
    for (const Vector3& p : m.positions) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    return std::pair{lo, hi};
  };
  const auto [alo, ahi] = box(a.mesh);
  const auto [blo, bhi] = box(b.mesh);
  const auto holds = [](Vector3 lo, Vector3 hi, Vector3 in_lo, Vector3 in_hi) {
    return lo.x <= in_lo.x && lo.y <= in_lo.y && lo.z <= in_lo.z && in_hi.x <= hi.x &&
           in_hi.y <= hi.y && in_hi.z <= hi.z;
  };
  const bool apart = ahi.x < blo.x || bhi.x < alo.x || ahi.y < blo.y || bhi.y < alo.y ||
                     ahi.z < blo.z || bhi.z < alo.z;
  return !apart && !holds(alo, ahi, blo, bhi) && !holds(blo, bhi, alo, ahi);
}

// Every shape is what its name says: its pieces, whether it is closed and one-sided, its
// Euler characteristic (2 a sphere, 0 a Klein bottle or band, 1 a projective plane, so a
// wrongly glued grid shows), the share of its area on hard pieces, no flat triangle, and no
// two pieces meeting.
TEST(HardShapesTest, EachShapeIsWhatItsNameSays) {
  const struct {
    const char* name;
    std::size_t pieces;
    std::size_t border;  // edges of one triangle
    bool one_sided;
    long euler;
    double hard_share;  // to 0.02, or to 0.001 where the shape is scaled for it
  } cases[] = {
      {"spheres10", 10, 0, false, 20, 0.0},
      {"good30", 30, 0, false, 60, 0.0},
      {"good30-hollow-sphere-1pct", 32, 0, false, 64, 0.04},
      {"good40-hollow-cube-2pct", 42, 0, false, 84, 0.06},
      {"good30-book20", 50, 0, false, 100, 0.24},
      {"good24-plate", 25, 0, false, 50, 0.02},
      {"good4-klein70", 5, 0, true, 8, 0.70},
      {"good60-klein", 61, 0, true, 120, 0.009},
      {"good40-moebius", 41, 96, true, 80, 0.0028},
      {"good8-hollow-sphere-3pct-book", 30, 0, false, 60, 0.58},
      {"good12-plate-klein", 14, 0, true, 26, 0.07},
      {"good20-boy-cross-cap-hollow-cube", 24, 0, true, 46, 0.15},
      {"good6-klein-bottle-moebius-hollow-sphere-1pct", 10, 96, true, 16, 0.24},
      {"hollow-sphere-1pct", 2, 0, false, 4, 1.0},
      {"hollow-sphere-3pct", 2, 0, false, 4, 1.0},
      {"hollow-cube-2pct", 2, 0, false, 4, 1.0},
      {"book20", 20, 0, false, 40, 1.0},
      {"book40", 40, 0, false, 80, 1.0},
      {"plate", 1, 0, false, 2, 1.0},
      {"klein-fig8", 1, 0, true, 0, 1.0},
      {"klein-bottle", 1, 0, true, 0, 1.0},
      {"boy", 1, 0, true, 1, 1.0},
      {"cross-cap", 1, 0, true, 1, 1.0},
      {"moebius-r5-w0.2-t1", 1, 320, true, 0, 1.0},
      {"moebius-r5-w0.2-t3", 1, 320, true, 0, 1.0},
      {"moebius-r5-w0.2-t5", 1, 320, true, 0, 1.0},
      {"moebius-r5-w1-t1", 1, 320, true, 0, 1.0},
      {"moebius-r5-w1-t3", 1, 320, true, 0, 1.0},
      {"moebius-r5-w1-t5", 1, 320, true, 0, 1.0},
      {"moebius-r5-w3-t1", 1, 320, true, 0, 1.0},
      {"moebius-r5-w3-t3", 1, 320, true, 0, 1.0},
      {"moebius-r5-w3-t5", 1, 320, true, 0, 1.0},
      {"spike-octa-1e2", 1, 0, false, 2, 1.0},
      {"spike-octa-1e4", 1, 0, false, 2, 1.0},
      {"spike-octa-1e6", 1, 0, false, 2, 1.0},
      {"spike-tetra-1e4", 1, 0, false, 2, 1.0},
  };
  const std::vector<HardShape> shapes = hard_shapes();
  ASSERT_EQ(shapes.size(), std::size(cases));
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const auto& c = cases[s];
    const HardShape& shape = shapes[s];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(shape.name, c.name);
    const Census counted = census(shape.mesh);
    EXPECT_EQ(counted.border, c.border);
    EXPECT_EQ(counted.crowded, 0u);
    EXPECT_EQ(counted.euler, c.euler);
    EXPECT_EQ(one_sided(shape.mesh), c.one_sided);
    if (!c.one_sided) {
      EXPECT_GT(thrice_enclosed_volume(shape.mesh), 0.0);
    }
    const double area = surface_area(shape.mesh);
    const double tolerance = c.hard_share < 0.01 || c.hard_share == 0.70 ? 0.001 : 0.02;
    EXPECT_NEAR(shape.hard_area / area, c.hard_share, tolerance);
    const double mean = area / static_cast<double>(shape.mesh.triangle_count());
    for (std::uint32_t t = 0; t < shape.mesh.triangle_count(); ++t)
      ASSERT_GT(norm(shape.mesh.area_vector(t)), 1e-6 * mean) << "triangle " << t;
    const std::vector<MappedMesh> pieces = shape.mesh.split_into_pieces();
    EXPECT_EQ(pieces.size(), c.pieces);
    for (std::size_t a = 0; a < pieces.size(); ++a)
      for (std::size_t b = a + 1; b < pieces.size(); ++b)
        EXPECT_FALSE(boxes_cross(pieces[a], pieces[b])) << "pieces " << a << " and " << b;
  }
}

// The inner wall of a hollow body faces into the wall: the volume left is the outer body's
// less the hollow's, both cut the same way, so the share is exact.
TEST(HardShapesTest, HollowBodiesEncloseOnlyTheirWall) {
  const double sphere = thrice_enclosed_volume(icosphere(3, 1.0));
  const double cube = thrice_enclosed_volume(gridded_cube(2.0, 8));
  for (const double wall : {0.01, 0.03}) {
    EXPECT_NEAR(thrice_enclosed_volume(hollow_sphere(wall)) / sphere, 1.0 - std::pow(1.0 - wall, 3),
                1e-9);
    EXPECT_NEAR(thrice_enclosed_volume(hollow_cube(wall)) / cube, 1.0 - std::pow(1.0 - wall, 3),
                1e-9);
  }
}

}  // namespace
}  // namespace tessivar::testing
