#include "src/uv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "tests/support/poly_meshes.h"
#include "tests/support/uv_checks.h"

namespace tessivar {
namespace {

using Faces = std::vector<std::vector<std::uint32_t>>;
using Seams = std::vector<std::array<std::uint32_t, 2>>;

UvLayout layout_of(const Faces& faces) { return UvLayout::build({}, faces); }

// The corners of face f in a set.
std::vector<Uv> corners_of(const Faces& faces, const std::vector<Uv>& set, std::size_t f) {
  std::size_t first = 0;
  for (std::size_t g = 0; g < f; ++g) first += faces[g].size();
  return {set.begin() + first, set.begin() + first + faces[f].size()};
}

void expect_corners(const std::vector<Uv>& actual, const std::vector<Uv>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t k = 0; k < actual.size(); ++k) {
    EXPECT_NEAR(actual[k][0], expected[k][0], 1e-12) << "corner " << k;
    EXPECT_NEAR(actual[k][1], expected[k][1], 1e-12) << "corner " << k;
  }
}

// k quads in a row, each across side 1 of the one before.
Faces quad_row(std::uint32_t k) {
  Faces faces;
  for (std::uint32_t i = 0; i < k; ++i) faces.push_back({i, i + 1, k + 2 + i, k + 1 + i});
  return faces;
}

// The quads round a vertex 0 of the given valence: quad i is (0, e_i, c_i, e_(i+1)) with
// e_i = 1 + i and c_i = 1 + valence + i.
Faces fan(std::uint32_t valence) {
  Faces faces;
  for (std::uint32_t i = 0; i < valence; ++i) {
    faces.push_back({0, 1 + i, 1 + valence + i, 1 + (i + 1) % valence});
  }
  return faces;
}

TEST(UvLayoutTest, OneQuad) {
  const Faces faces = {{4, 7, 2, 9}};
  const UvLayout layout = layout_of(faces);
  expect_corners(layout.unfolded_uv, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  // Packed at width 5 with side 5: divided by 5 / 4 + 1, half a cell in from the corner.
  expect_corners(layout.atlas_uv,
                 {{2. / 9, 2. / 9}, {2. / 3, 2. / 9}, {2. / 3, 2. / 3}, {2. / 9, 2. / 3}});
  EXPECT_TRUE(layout.seams.empty());
}

TEST(UvLayoutTest, FacesThatAreNotQuadsLieOnCircles) {
  const Faces faces = {{0, 1, 2}, {2, 1, 3}, {3, 4, 5, 6, 7}};
  const UvLayout layout = layout_of(faces);
  const double r = std::sqrt(3.0) / 4;
  for (std::size_t f = 0; f < 2; ++f) {
    expect_corners(corners_of(faces, layout.unfolded_uv, f),
                   {{1, 0.5}, {0.25, 0.5 + r}, {0.25, 0.5 - r}});
  }
  const std::vector<Uv> pentagon = corners_of(faces, layout.unfolded_uv, 2);
  for (const Uv& p : pentagon) EXPECT_NEAR(std::hypot(p[0] - 0.5, p[1] - 0.5), 0.5, 1e-12);
  EXPECT_TRUE(layout.seams.empty());
  EXPECT_EQ(testing::layout_fault(faces, layout), "");
  // Equal charts keep their order: the first face is packed first, at the left.
  EXPECT_LT(corners_of(faces, layout.atlas_uv, 0)[0][0],
            corners_of(faces, layout.atlas_uv, 1)[0][0]);
}

TEST(UvLayoutTest, QuadsJoinOnlyAcrossEdgesRunInOppositeDirections) {
  const Faces opposite = {{0, 1, 2, 3}, {1, 0, 4, 5}};
  const UvLayout joined = layout_of(opposite);
  // The second quad lies below the first, turned half round, and the region starts at 0.
  expect_corners(joined.unfolded_uv,
                 {{0, 1}, {1, 1}, {1, 2}, {0, 2}, {1, 1}, {0, 1}, {0, 0}, {1, 0}});
  EXPECT_TRUE(joined.seams.empty());
  EXPECT_EQ(testing::charts_from_seams(opposite, joined), (std::vector<std::size_t>{0, 0}));

  const Faces same = {{0, 1, 2, 3}, {0, 1, 5, 4}};
  const UvLayout apart = layout_of(same);
  expect_corners(apart.unfolded_uv,
                 {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1}});
  EXPECT_TRUE(apart.seams.empty());
  EXPECT_EQ(testing::layout_fault(same, apart), "");
  EXPECT_EQ(testing::charts_from_seams(same, apart), (std::vector<std::size_t>{0, 1}));
}

TEST(UvLayoutTest, QuadsRoundAPoleAreCut) {
  const struct {
    std::uint32_t valence;
    bool overlap_in_set_0;
    Seams seams;
    std::vector<std::size_t> charts;
  } cases[] = {
      // Three quads fit round a grid point; the last edge closes across it, cut in the chart.
      {3, false, {{0, 3}}, {0, 0, 0}},
      // The fifth lands on the first one's cell. The first quad's two neighbours take their
      // grid points, so the two quads after them cannot join and make a second chart.
      {5, true, {{0, 3}, {0, 5}}, {0, 0, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    const Faces faces = fan(c.valence);
    const UvLayout layout = layout_of(faces);
    std::set<std::vector<Uv>> squares;
    for (std::size_t f = 0; f < faces.size(); ++f) {
      std::vector<Uv> corners = corners_of(faces, layout.unfolded_uv, f);
      std::sort(corners.begin(), corners.end());
      squares.insert(corners);
    }
    EXPECT_EQ(squares.size() < faces.size(), c.overlap_in_set_0) << c.valence;
    EXPECT_EQ(layout.seams, c.seams) << c.valence;
    EXPECT_EQ(testing::layout_fault(faces, layout), "") << c.valence;
    EXPECT_EQ(testing::charts_from_seams(faces, layout), c.charts) << c.valence;
  }
}

TEST(UvLayoutTest, ChartsReachAtMostSixteenCellsOnASmallGrid) {
  // 40 by 40 quads: the reach is 16, so charts from the first quad of each 17-cell block.
  const PolyMesh grid = testing::quad_grid(40);
  const UvLayout layout = layout_of(grid.faces);
  EXPECT_EQ(testing::layout_fault(grid.faces, layout), "");
  const std::vector<std::size_t> charts = testing::charts_from_seams(grid.faces, layout);
  std::map<std::size_t, std::array<double, 4>> boxes;  // chart -> set-0 box
  for (std::size_t f = 0; f < grid.faces.size(); ++f) {
    const Uv low = corners_of(grid.faces, layout.unfolded_uv, f)[0];
    auto [box, fresh] = boxes.try_emplace(charts[f], std::array{low[0], low[1], low[0], low[1]});
    box->second = {std::min(box->second[0], low[0]), std::min(box->second[1], low[1]),
                   std::max(box->second[2], low[0]), std::max(box->second[3], low[1])};
  }
  ASSERT_EQ(boxes.size(), 9u);
  EXPECT_EQ(boxes[0], (std::array<double, 4>{0, 0, 16, 16}));
  for (const auto& [chart, box] : boxes) {
    EXPECT_LE(box[2] - box[0], 16) << chart;
    EXPECT_LE(box[3] - box[1], 16) << chart;
  }
  // The seams are the block borders: 2 lines of 40 edges each way.
  EXPECT_EQ(layout.seams.size(), 160u);
}

TEST(UvLayoutTest, NarrowAtlasesStillTakeRowsOfQuads) {
  // Two quads in a row are 8 units wide and three 12; every candidate width takes them, so the
  // side is that width, the divisor a quarter of it plus 1.
  const struct {
    std::uint32_t quads;
    double divisor;
  } cases[] = {{2, 3}, {3, 4}};
  for (const auto& c : cases) {
    const Faces faces = quad_row(c.quads);
    const UvLayout layout = layout_of(faces);
    EXPECT_EQ(testing::layout_fault(faces, layout), "");
    EXPECT_TRUE(layout.seams.empty());
    for (std::uint32_t i = 0; i < c.quads; ++i) {
      const double x0 = (i + 0.5) / c.divisor;
      const double x1 = (i + 1.5) / c.divisor;
      const double y0 = 0.5 / c.divisor;
      const double y1 = 1.5 / c.divisor;
      expect_corners(corners_of(faces, layout.atlas_uv, i),
                     {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    }
  }
}

TEST(UvLayoutTest, QuadsMixedWithOtherFaces) {
  // A row of quads with a triangle on its top, a pentagon on its end and a lone face without
  // corners: the other faces are charts of their own, and their edges are no seams.
  Faces faces = quad_row(3);
  faces.push_back({5, 6, 9});
  faces.push_back({3, 10, 11, 12, 7});
  faces.push_back({});
  const UvLayout layout = layout_of(faces);
  EXPECT_EQ(testing::layout_fault(faces, layout), "");
  EXPECT_TRUE(layout.seams.empty());
  EXPECT_EQ(testing::charts_from_seams(faces, layout),
            (std::vector<std::size_t>{0, 0, 0, 1, 2, 3}));
  expect_corners(corners_of(faces, layout.unfolded_uv, 2), {{2, 0}, {3, 0}, {3, 1}, {2, 1}});
}

TEST(UvLayoutTest, NoFacesAndFacesThatRepeatVertices) {
  const UvLayout none = layout_of({});
  EXPECT_TRUE(none.unfolded_uv.empty());
  EXPECT_TRUE(none.atlas_uv.empty());
  EXPECT_TRUE(none.seams.empty());

  // A quad that holds both directions of one edge is its own neighbour there; it sits in one
  // cell with vertex 0 on two grid points, so that edge is a seam.
  const Faces faces = {{0, 1, 0, 2}, {5, 5, 5, 5}, {3, 3, 4}};
  const UvLayout layout = layout_of(faces);
  EXPECT_EQ(testing::layout_fault(faces, layout), "");
  EXPECT_EQ(layout.seams, (Seams{{0, 1}, {0, 2}}));
}

}  // namespace
}  // namespace tessivar
