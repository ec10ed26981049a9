#include "src/metrics/folds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/flawed_meshes.h"
#include "tests/support/poly_meshes.h"

namespace tessivar {
namespace {

// The flat nx × ny grid of unit quads with the part beyond x = fold_at turned about that line
// by `degrees`: the faces on its two sides part by that angle, the others lie flat.
PolyMesh folded_grid(int nx, int ny, int fold_at, double degrees) {
  PolyMesh grid = testing::quad_grid(nx, ny);
  const double turn = degrees * std::numbers::pi / 180.0;
  for (Vector3& p : grid.positions) {
    const double beyond = p.x - fold_at;
    if (beyond > 0.0) p = {fold_at + beyond * std::cos(turn), p.y, beyond * std::sin(turn)};
  }
  return grid;
}

// twisted_band's squares as quads: triangles (a, c, d) and (a, d, b) make (a, c, d, b).
PolyMesh quad_band(double radius, double width, std::uint32_t steps, std::uint32_t across,
                   std::uint32_t half_twists) {
  const TriMesh band = testing::twisted_band(radius, width, steps, across, half_twists);
  PolyMesh quads;
  quads.positions = band.positions;
  for (std::size_t t = 0; t + 1 < band.triangles.size(); t += 2) {
    const auto& [a, c, d] = band.triangles[t];
    quads.faces.push_back({a, c, d, band.triangles[t + 1][2]});
  }
  return quads;
}

// A Moebius band whose vertex 3 rows round and in the middle across is dragged along the band
// past the row beyond its neighbours: the quads round it turn over in place.
PolyMesh band_with_dragged_vertex() {
  PolyMesh band = quad_band(5.0, 1.0, 48, 4, 1);
  band.positions[3 * 5 + 2] = band.positions[5 * 5 + 2];
  band.positions[3 * 5 + 2].z += 0.01;
  return band;
}

TEST(FoldsTest, FlatGridHasNoFold) {
  const Folds folds = measure_folds(testing::quad_grid(6, 4));
  EXPECT_EQ(folds.edges, 0u);
  EXPECT_EQ(folds.folded_area, 0.0);
  EXPECT_DOUBLE_EQ(folds.area, 24.0);
  EXPECT_EQ(folds.share, 0.0);
}

TEST(FoldsTest, GridFoldsOnlyWhereItsSidesPartByMoreThanTheAngle) {
  struct Case {
    std::string name;
    double turn;   // degrees the grid is folded by
    double limit;  // FoldParams::angle_degrees
    std::uint64_t edges;
  };
  const std::vector<Case> cases = {
      {"not folded", 0.0, 120.0, 0},
      {"folded square", 90.0, 120.0, 0},
      {"just under the angle", 118.0, 120.0, 0},
      {"just over it", 122.0, 120.0, 4},
      {"folded sharply", 150.0, 120.0, 4},
      {"folded flat onto itself", 180.0, 120.0, 4},
      {"square, to a lower angle", 90.0, 80.0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folds folds = measure_folds(folded_grid(6, 4, 3, c.turn), {.angle_degrees = c.limit});
    EXPECT_EQ(folds.edges, c.edges);
    // The two columns on either side of the line, each face once.
    const double folded = c.edges > 0 ? 8.0 : 0.0;
    EXPECT_NEAR(folds.folded_area, folded, 1e-12);
    EXPECT_NEAR(folds.area, 24.0, 1e-12);
    EXPECT_NEAR(folds.share, folded / 24.0, 1e-12);
  }
}

PolyMesh faces_of(const TriMesh& mesh) {
  PolyMesh faces;
  faces.positions = mesh.positions;
  for (const auto& [a, b, c] : mesh.triangles) faces.faces.push_back({a, b, c});
  return faces;
}

TEST(FoldsTest, OneSidedSurfacesHaveNoFold) {
  // A walk that turns each face to agree with the one before comes back reversed round these;
  // the seam it would leave is not a fold.
  struct Case {
    std::string name;
    PolyMesh mesh;
  };
  const std::vector<Case> cases = {
      {"Moebius band", quad_band(5.0, 1.0, 48, 4, 1)},
      {"band of three half twists", quad_band(5.0, 1.0, 48, 4, 3)},
      {"band of five half twists", quad_band(5.0, 1.0, 48, 4, 5)},
      {"Klein bottle", faces_of(testing::klein_bottle(24))},
      {"Klein bottle with a neck", faces_of(testing::klein_bottle_with_neck(48, 16))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folds folds = measure_folds(c.mesh);
    EXPECT_EQ(folds.edges, 0u);
    EXPECT_EQ(folds.share, 0.0);
    EXPECT_GT(folds.area, 0.0);
  }
}

TEST(FoldsTest, QuadsTurnedOverOnABandFold) {
  const Folds folds = measure_folds(band_with_dragged_vertex());
  EXPECT_GT(folds.edges, 0u);
  EXPECT_GT(folds.share, 0.0);
  EXPECT_LT(folds.share, 0.1);
}

// Renumbered, reversed, started at another corner or with a corner repeated, the faces are the
// same surface.
PolyMesh renumbered(const PolyMesh& mesh) {
  PolyMesh out;
  const auto n = static_cast<std::uint32_t>(mesh.vertex_count());
  // Vertex v becomes (k v + 3) mod n, a permutation for k prime to n; faces go backwards.
  std::uint32_t k = 7;
  while (std::gcd(k, n) != 1) ++k;
  out.positions.resize(n);
  for (std::uint32_t v = 0; v < n; ++v) out.positions[(k * v + 3) % n] = mesh.positions[v];
  for (std::size_t f = mesh.face_count(); f-- > 0;) {
    std::vector<std::uint32_t> corners;
    for (const std::uint32_t v : mesh.faces[f]) corners.push_back((k * v + 3) % n);
    out.faces.push_back(std::move(corners));
  }
  return out;
}

PolyMesh every_other_reversed(PolyMesh mesh) {
  for (std::size_t f = 0; f < mesh.face_count(); f += 2)
    std::reverse(mesh.faces[f].begin(), mesh.faces[f].end());
  return mesh;
}

PolyMesh first_corner_repeated(PolyMesh mesh) {
  for (std::vector<std::uint32_t>& corners : mesh.faces)
    corners.insert(corners.begin(), corners[0]);
  return mesh;
}

PolyMesh started_elsewhere(PolyMesh mesh) {
  for (std::size_t f = 0; f < mesh.face_count(); ++f)
    std::rotate(mesh.faces[f].begin(), mesh.faces[f].begin() + f % 4, mesh.faces[f].end());
  return mesh;
}

TEST(FoldsTest, SameUnderRenumberingAndReversal) {
  struct Case {
    std::string name;
    PolyMesh mesh;
  };
  const std::vector<Case> cases = {
      {"folded grid", folded_grid(6, 4, 3, 150.0)},
      {"Moebius band with quads turned over", band_with_dragged_vertex()},
      {"band of three half twists", quad_band(5.0, 3.0, 40, 6, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folds plain = measure_folds(c.mesh);
    for (const PolyMesh& other :
         {renumbered(c.mesh), every_other_reversed(c.mesh), started_elsewhere(c.mesh),
          first_corner_repeated(c.mesh), renumbered(every_other_reversed(c.mesh))}) {
      const Folds folds = measure_folds(other);
      EXPECT_EQ(folds.edges, plain.edges);
      EXPECT_NEAR(folds.folded_area, plain.folded_area, 1e-9 * plain.area);
      EXPECT_NEAR(folds.area, plain.area, 1e-9 * plain.area);
    }
  }
}

TEST(FoldsTest, EdgesThatJoinNoTwoFacesWithAreaDoNotFold) {
  // A third page, first of the faces, on the spine (1, 4) of two quads, lying back over the
  // first of them: taken with it alone, it would fold.
  PolyMesh book = testing::quad_grid(2, 1);
  book.positions.push_back({0.0, 0.0, 1e-3});
  book.positions.push_back({0.0, 1.0, 1e-3});
  book.faces.insert(book.faces.begin(), {4, 1, 6, 7});

  // Faces of no area but rounding on a border edge and on each other's edges; the first, read
  // as it winds, would lie back over the quad.
  PolyMesh flat = testing::quad_grid(1, 1);
  flat.positions.push_back({-1.0, -1e-14, 0.0});
  flat.positions.push_back({-2.0, 0.0, 0.0});
  flat.faces.push_back({1, 0, 4, 5});
  flat.faces.push_back({0, 5, 4});

  // One face that runs its side (0, 1) twice the same way, around two triangles of area.
  PolyMesh twice;
  twice.positions = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.5, 1.0, 0.0}, {0.2, 2.0, 0.0}};
  twice.faces = {{0, 1, 2, 0, 1, 3}};

  struct Case {
    std::string name;
    PolyMesh mesh;
  };
  const std::vector<Case> cases = {
      {"edge of three faces", book},
      {"faces of no area", flat},
      {"one face twice on an edge", twice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(measure_folds(c.mesh).edges, 0u);
  }
}

}  // namespace
}  // namespace tessivar
