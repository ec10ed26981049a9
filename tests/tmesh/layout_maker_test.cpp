#include "src/tmesh/layout_maker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "src/tmesh/construction.h"
#include "tests/support/meshes.h"
#include "tests/support/tmesh_layouts.h"

namespace tessivar {
namespace {

// Flat maps of whatever surface it is given, changed by the test's hook; counts its maps.
class FlatParametrizer final : public Parametrizer {
 public:
  std::function<Result<void>(const WorkSurface&, SeamlessMap&)> hook;
  // Mutable because parametrize is const yet has to count.
  mutable std::size_t maps = 0;

  bool flag() const override { return false; }
  Result<SeamlessMap> parametrize(const WorkSurface& surface, const CrossField&, double,
                                  std::uint64_t) const override {
    // Counted before the hook runs, so a hook sees 1 during the first map.
    ++maps;
    SeamlessMap map = flat_map(surface.mesh);
    if (hook) {
      // A failing hook ends the call with its error, and the flat map is dropped.
      if (Result<void> done = hook(surface, map); !done) return std::unexpected(done.error());
    }
    return map;
  }
};

// Index 0 at each vertex stands for a field without singularities.
CrossField regular_field(const TriMesh& mesh) {
  CrossField field;
  field.indices.assign(mesh.vertex_count(), 0);
  return field;
}

bool holds(const std::vector<VertexPair>& edges, const VertexPair& e) {
  return std::find(edges.begin(), edges.end(), e) != edges.end();
}

// Traces through the triangles round a vertex whose map is not a number get lost there.
void spoil_round(const TriMesh& mesh, SeamlessMap& map, std::uint32_t vertex) {
  // The map is stored per corner, so all three corners of each triangle touching the vertex are
  // spoiled, while triangles further out keep their own values even at shared vertices.
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t)
    if (std::ranges::find(mesh.triangles[t], vertex) != mesh.triangles[t].end())
      for (std::uint32_t c = 3 * t; c < 3 * t + 3; ++c) map.uv[c] = {std::nan(""), 0.0};
}

// A 16 × 16 grid with a guide edge D in the middle and another, X, far from it.
struct GuideGrid {
  static constexpr int n = 16;
  // Vertices run row by row, n + 1 to a row: at(7, 8) is 8 × 17 + 7 = 143.
  static std::uint32_t at(int i, int j) { return static_cast<std::uint32_t>(j * (n + 1) + i); }
  const VertexPair d{at(7, 8), at(8, 8)};
  const VertexPair x{at(12, 4), at(13, 4)};
  WorkSurface surface;
  CrossField field;

  GuideGrid() {
    surface.mesh = testing::grid(n);
    // Both lists need the edges: build_tmesh cuts along hard_edges, while the hooks look at
    // inner_hard_edges.
    surface.hard_edges = surface.inner_hard_edges = {d, x};
    field = regular_field(surface.mesh);
  }
};

// With no guide edge to let go there is nothing to retry, so even an unsound layout comes back as
// a success after one map.
TEST(TMeshLayoutMaker, WithoutGuideEdgesTheFirstLayoutIsReturned) {
  WorkSurface surface;
  surface.mesh = testing::grid(4);
  const CrossField field = regular_field(surface.mesh);
  FlatParametrizer parametrizer;
  parametrizer.hook = [&](const WorkSurface& s, SeamlessMap& map) -> Result<void> {
    spoil_round(s.mesh, map, 12);
    return {};
  };
  const TMeshLayoutMaker maker;
  const Result<Layout> layout = maker.make_with(parametrizer, surface, field, 1.0);
  ASSERT_TRUE(layout);
  EXPECT_EQ(parametrizer.maps, 1u);
  EXPECT_FALSE(layout_is_sound(layout->tmesh));
  EXPECT_TRUE(std::isnan(layout->tmesh.area_excess));  // the map area is not a number
  // Arcs and patches are compared by themselves because area_excess is NaN here, and NaN never
  // equals itself.
  const TMesh again =
      build_tmesh(surface, field, layout->map, trace_budget(surface.mesh, 1.0, 20.0));
  EXPECT_EQ(layout->tmesh.arcs, again.arcs);
  EXPECT_EQ(layout->tmesh.patches, again.patches);
}

TEST(TMeshLayoutMaker, ASoundRetryKeepsWhatItsOwnMapLetGo) {
  GuideGrid grid;
  FlatParametrizer parametrizer;
  parametrizer.hook = [&](const WorkSurface& s, SeamlessMap& map) -> Result<void> {
    // The map stays spoiled until the maker passes a surface without D, so only a retry that lets
    // D go can be sound.
    if (holds(s.inner_hard_edges, grid.d))
      spoil_round(s.mesh, map, GuideGrid::at(7, 10));
    else
      map.lines_let_go = {grid.x};  // the retry's map lets X go by itself
    return {};
  };
  const Result<Layout> layout =
      TMeshLayoutMaker{}.make_with(parametrizer, grid.surface, grid.field, 1.0);
  ASSERT_TRUE(layout);
  EXPECT_EQ(parametrizer.maps, 2u);  // the first map, then one round of the first retry
  EXPECT_TRUE(layout_is_sound(layout->tmesh));
  // The result joins D, let go by the maker, with X, let go by the map. It is expected in sorted
  // order: X is (80, 81) and comes before D, (143, 144).
  std::vector<VertexPair> both{grid.d, grid.x};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(layout->map.lines_let_go, both);
  EXPECT_EQ(layout->map.report.some_lines_let_go, 1);
}

TEST(TMeshLayoutMaker, AtMostNineMaps) {
  GuideGrid grid;
  grid.surface.angle_edges = {grid.x};  // two retry modes
  FlatParametrizer parametrizer;
  parametrizer.hook = [&](const WorkSurface& s, SeamlessMap& map) -> Result<void> {
    // Spoils whatever guides remain, so no retry can succeed and the maker has to stop at its
    // limit and fall back.
    spoil_round(s.mesh, map, GuideGrid::at(7, 10));
    return {};
  };
  const Result<Layout> layout =
      TMeshLayoutMaker{}.make_with(parametrizer, grid.surface, grid.field, 1.0);
  ASSERT_TRUE(layout);
  EXPECT_GT(parametrizer.maps, 2u);
  EXPECT_LE(parametrizer.maps, 9u);
  EXPECT_FALSE(layout_is_sound(layout->tmesh));
  EXPECT_TRUE(layout->map.lines_let_go.empty());  // the first layout
}

TEST(TMeshLayoutMaker, HeldEdgesAreNeverLetGo) {
  GuideGrid grid;
  grid.surface.locked_line_edges = {grid.d, grid.x};
  FlatParametrizer parametrizer;
  // The number of guide edges in each surface passed in; 2 means that D and X are both still
  // there.
  std::vector<std::size_t> guides_seen;
  parametrizer.hook = [&](const WorkSurface& s, SeamlessMap& map) -> Result<void> {
    guides_seen.push_back(s.inner_hard_edges.size());
    spoil_round(s.mesh, map, GuideGrid::at(7, 10));
    return {};
  };
  ASSERT_TRUE(TMeshLayoutMaker{}.make_with(parametrizer, grid.surface, grid.field, 1.0));
  // The first retry lets nothing go; the second parametrizes a copy without any let-go edge.
  EXPECT_EQ(guides_seen, (std::vector<std::size_t>{2, 2}));
}

TEST(TMeshLayoutMaker, ParametrizerErrorsEndTheCall) {
  GuideGrid grid;
  FlatParametrizer parametrizer;
  parametrizer.hook = [&](const WorkSurface& s, SeamlessMap& map) -> Result<void> {
    // The first map is spoiled to force a retry, and the second call fails. That error is returned
    // even though a first layout exists.
    if (parametrizer.maps > 1) return std::unexpected(Error::numerical_failure("no map"));
    spoil_round(s.mesh, map, GuideGrid::at(7, 10));
    return {};
  };
  const Result<Layout> layout =
      TMeshLayoutMaker{}.make_with(parametrizer, grid.surface, grid.field, 1.0);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().message(), "numerical failure: no map");
}

TEST(TMeshLayoutMaker, TraceBudget) {
  EXPECT_EQ(trace_budget(TriMesh{}, 1.0, 20.0), 20.0);
  // 160 is 20 × 4 / 0.5 for a grid of side 4. With 100 in place of 0.5 the same sum gives 0.8, but
  // 20 is expected, as for an empty mesh.
  EXPECT_DOUBLE_EQ(trace_budget(testing::grid(4), 0.5, 20.0), 160.0);
  EXPECT_DOUBLE_EQ(trace_budget(testing::grid(4), 100.0, 20.0), 20.0);

  EdgeSet preferred, held;
  preferred.insert(1, 2);
  // Inserted as (3, 2) but matched against the guide {2, 3}, so the order of the ends does not
  // matter. Held edges are left out in both modes, preferred ones only in mode 1.
  held.insert(3, 2);
  const std::vector<VertexPair> guide{{0, 1}, {1, 2}, {2, 3}};
  EXPECT_EQ(free_guide_edges(guide, 0, preferred, held), (std::vector<VertexPair>{{0, 1}, {1, 2}}));
  EXPECT_EQ(free_guide_edges(guide, 1, preferred, held), (std::vector<VertexPair>{{0, 1}}));
}

}  // namespace
}  // namespace tessivar
