/*
 * Checks how a requested size, given as a quad count, an edge length or a range of quad sizes, is
 * turned into budgets per piece, triangle counts and lengths. Small helpers build closed and open
 * meshes and scale them, so that a piece's area, and with it its expected share, can be worked out
 * by hand. The first tests cover the split of one request over several pieces, and the later ones
 * cover the sizing of a single mesh. Caches and recorders are passed in by the caller, so several
 * tests repeat calls on the same object and look at what it holds afterwards. Bad requests come
 * back as errors with exact messages, while bounds given in the wrong order throw InvariantBroken.
 */
#include "src/remesher/sizing_plan.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// Scaling lengths by `scale` multiplies the area by its square, which is why callers pass the
// square root of the area ratio they want. The source vertices are numbered from 0 for each piece,
// so two pieces made here both point at the same first vertices of a whole mesh. That is enough
// where no weights are painted.
MappedMesh piece_of(TriMesh mesh, double scale = 1.0) {
  for (Vector3& p : mesh.positions) p = p * scale;
  MappedMesh piece{std::move(mesh), {}};
  for (std::uint32_t v = 0; v < piece.mesh.vertex_count(); ++v) piece.source_vertices.push_back(v);
  return piece;
}

// Builds a closed ring with nu * nv vertices and twice as many triangles. `big` is the radius of
// the ring's centre line and `small` that of the tube.
TriMesh torus(double big, double small, int nu, int nv) {
  TriMesh m;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      const double u = 2 * std::numbers::pi * i / nu, v = 2 * std::numbers::pi * j / nv;
      m.positions.push_back({(big + small * std::cos(v)) * std::cos(u),
                             (big + small * std::cos(v)) * std::sin(u), small * std::sin(v)});
    }
  // The remainders wrap the last row and column back to the first, so the seam shares vertices
  // instead of doubling them. Without that the mesh would have open borders and would no longer
  // test a closed piece. For nu = 12 and nv = 8, at(12, 3) is vertex 3.
  auto at = [&](int i, int j) { return static_cast<std::uint32_t>((i % nu) * nv + (j % nv)); };
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      m.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

double area_of(const TriMesh& m) {
  double a = 0;
  for (std::uint32_t t = 0; t < m.triangle_count(); ++t) a += norm(m.area_vector(t));
  return a;
}

// Changes nothing but the target, so the other settings, such as the skip limit and the cap on
// quads, keep their defaults unless a test sets them afterwards.
RemeshSettings asking(SizeTarget target) {
  RemeshSettings s = default_settings();
  s.size_target = target;
  return s;
}

// Keeps the order of the budgets, which matches the order of the pieces, so a test can compare the
// whole split at once.
std::vector<std::uint64_t> quads_of(const SizePlan& plan) {
  std::vector<std::uint64_t> out;
  for (const PieceBudget& b : plan.budgets) out.push_back(b.quads);
  return out;
}

TEST(CheckSizesTest, SharesLeastCountsAndTrim) {
  const TriMesh sphere = testing::uv_sphere(1.0, 10, 16);
  {
    // Two pieces of equal area split 2000 evenly. The shares are taken from the summed area of the
    // pieces: the mesh passed as the whole is only one sphere here, yet each piece gets 1000.
    const std::vector<MappedMesh> pieces{piece_of(sphere), piece_of(sphere)};
    const auto plan = check_sizes(sphere, pieces, std::nullopt, asking(QuadCountTarget{2000}));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(quads_of(*plan), (std::vector<std::uint64_t>{1000, 1000}));
    EXPECT_FALSE(plan->sizes_fixed);
  }
  {
    // Shares 2, 2 and 3000 of 3004: least counts 6, 6 and the excess cut where there is slack.
    const std::vector<MappedMesh> pieces{piece_of(sphere), piece_of(sphere),
                                         piece_of(sphere, std::sqrt(1500.0))};
    // The areas are 1, 1 and 1500, so 3004 / 1502 gives 2 quads per unit. Raising two shares from
    // 2 to 6 adds 8 quads, and the large piece gives them up: 3000 - 8 = 2992. The sum is still
    // 3004.
    const auto plan = check_sizes(sphere, pieces, std::nullopt, asking(QuadCountTarget{3004}));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(quads_of(*plan), (std::vector<std::uint64_t>{6, 6, 2992}));
  }
  {
    // An open patch and a torus with tiny shares get 1 and 16. The torus is too fat to be
    // thin all along (a thin ring gets the quads that go round it).
    const double big = area_of(sphere) * 10000;
    // The last sphere is scaled by 100, so it takes nearly the whole target and the other two
    // shares fall far below one quad. Their budgets therefore come from the least counts alone,
    // and those depend on the shape: 1 for the open patch, 16 for the torus, against 6 for a
    // sphere above.
    const std::vector<MappedMesh> pieces{piece_of(testing::grid(2), 0.01),
                                         piece_of(torus(1.0, 0.6, 12, 8), 0.05),
                                         piece_of(sphere, std::sqrt(big / area_of(sphere)))};
    const auto plan = check_sizes(sphere, pieces, std::nullopt, asking(QuadCountTarget{2000}));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->budgets[0].quads, 1u);
    EXPECT_EQ(plan->budgets[1].quads, 16u);
  }
}

TEST(CheckSizesTest, SkippedPieces) {
  const TriMesh sphere = testing::uv_sphere(1.0, 10, 16);
  RemeshSettings settings = asking(QuadCountTarget{1000});
  // The limit is compared with a piece's share in quads, not with its triangles or its area. The
  // areas below add up to 1000 units for a target of 1000, so each share equals the squared scale,
  // and 49.9 falls just under 50.
  settings.skip_pieces_under = 50;
  // Shares 49.9 and 950.1.
  const std::vector<MappedMesh> pieces{piece_of(sphere, std::sqrt(49.9)),
                                       piece_of(sphere, std::sqrt(950.1))};
  const auto plan = check_sizes(sphere, pieces, std::nullopt, settings);
  ASSERT_TRUE(plan.has_value());
  // A skipped piece keeps its place in the budgets with zero quads, so indexes still line up with
  // the pieces.
  EXPECT_EQ(plan->budgets[0], (PieceBudget{false, 0}));
  EXPECT_TRUE(plan->budgets[1].kept);
  // A piece of 1e-13 of the whole area is never kept.
  const std::vector<MappedMesh> tiny{piece_of(sphere, std::sqrt(1e-13)), piece_of(sphere)};
  // The skip limit is at its default here, so this piece is dropped for its tiny part of the area.
  EXPECT_FALSE(check_sizes(sphere, tiny, std::nullopt, asking(QuadCountTarget{1000}))
                   ->budgets[0].kept);
}

TEST(CheckSizesTest, Refusals) {
  const TriMesh sphere = testing::uv_sphere(1.0, 6, 8);
  const std::vector<MappedMesh> pieces{piece_of(sphere)};
  const double inf = std::numeric_limits<double>::infinity();
  // QuadSizeTarget takes the largest size first and the smallest second, while the message names
  // the smallest first. So {2, 3} is out of order and reads "from 3 to 2".
  const struct {
    SizeTarget target;
    const char* message;
  } cases[] = {
      {QuadCountTarget{0}, "invalid parameters: target quad count is zero"},
      {EdgeLengthTarget{-1}, "invalid parameters: edge length -1 is not positive"},
      {EdgeLengthTarget{0}, "invalid parameters: edge length 0 is not positive"},
      {EdgeLengthTarget{inf}, "invalid parameters: edge length inf is not positive"},
      {QuadSizeTarget{2, 3}, "invalid parameters: quads from 3 to 2: not a smallest and a largest size"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_sizes(sphere, pieces, std::nullopt, asking(c.target)).error().message(),
              c.message);
  }
  // One weight is needed per vertex of the whole mesh. This sphere has 5 rings of 8 vertices and 2
  // poles, which makes 42, so 3 weights are refused.
  const std::vector<double> weights(3, 0.5);
  EXPECT_EQ(check_sizes(sphere, pieces, weights, asking(QuadCountTarget{100})).error().message(),
            "invalid parameters: 3 weights painted for 42 vertices");
}

TEST(CheckSizesTest, PaintedWeightsShiftTheShares) {
  const TriMesh sphere = testing::uv_sphere(1.0, 6, 8);
  TriMesh both = sphere;
  const auto n = static_cast<std::uint32_t>(sphere.vertex_count());
  // The shift of 5 keeps the two unit spheres apart, and the added triangles are offset by n so
  // that they refer to the copied vertices. The result is one mesh with two unconnected parts.
  for (const Vector3& p : sphere.positions) both.positions.push_back(p + Vector3{5, 0, 0});
  for (const Triangle& t : sphere.triangles) both.triangles.push_back({t[0] + n, t[1] + n, t[2] + n});
  std::vector<double> weights(2 * n, 0.0);
  for (std::uint32_t v = n; v < 2 * n; ++v) weights[v] = 1.0;  // the second sphere, contrast 4
  // The pieces must come from splitting here, because the weights are indexed by the vertices of
  // `both`. With piece_of the second sphere would be numbered from 0 and point at the first
  // sphere's zeros.
  const auto pieces = both.split_into_pieces();
  const auto plan = check_sizes(both, pieces, weights, asking(QuadCountTarget{1000}));
  ASSERT_TRUE(plan.has_value());
  // With equal areas the weights alone decide: the parts count 1 to 4, so 1000 / 5 = 200 goes to
  // the first sphere and 4 * 200 = 800 to the second.
  EXPECT_EQ(quads_of(*plan), (std::vector<std::uint64_t>{200, 800}));
}

TEST(PieceSettingsTest, BudgetUnlessSizesAreFixed) {
  SizePlan plan;
  const RemeshSettings settings = asking(QuadSizeTarget{2, 1});
  // A fresh plan does not have its sizes fixed, so the piece's budget of 77 replaces the requested
  // range. Once they are fixed, the request passes through unchanged and the budget is ignored.
  EXPECT_EQ(piece_settings(plan, settings, 77).size_target, SizeTarget(QuadCountTarget{77}));
  plan.sizes_fixed = true;
  EXPECT_EQ(piece_settings(plan, settings, 77).size_target, settings.size_target);
}

TEST(SizeTrianglesTest, CountsAndLengths) {
  const TriMesh grid = testing::grid(10);  // area 100
  RemeshTotals totals;
  SilentRecorder silent;
  WorkSurfaceCache cache;
  // The first two arguments are the lower and upper bound on the triangle count. A quad count
  // target is read here directly as a number of triangles, so 1000 gives 1000, and the length
  // follows from the area per triangle: sqrt(100 / 433.01), about 0.48.
  const auto by_count = size_triangles(100, 2000000, grid, asking(QuadCountTarget{1000}),
                                       std::nullopt, totals, silent, cache);
  ASSERT_TRUE(by_count.has_value());
  EXPECT_EQ(by_count->triangles, 1000u);
  EXPECT_DOUBLE_EQ(by_count->reference_length, std::sqrt(100 / (0.4330127018922193 * 1000)));
  const auto by_length = size_triangles(100, 2000000, grid, asking(EdgeLengthTarget{0.5}),
                                        std::nullopt, totals, silent, cache);
  ASSERT_TRUE(by_length.has_value());
  // 100 / (0.433 * 0.5 * 0.5) is about 923.76 and is cut down to 923, not rounded. The reference
  // length stays at the requested 0.5 and is not worked out again from 923.
  EXPECT_EQ(by_length->triangles, static_cast<std::uint64_t>(400 / 0.4330127018922193));
  EXPECT_EQ(by_length->reference_length, 0.5);
  // A request beyond the bounds is sized for the bound it is clamped to, not for itself.
  const struct {
    SizeTarget target;
    std::uint64_t triangles;
  } clamped[] = {
      {QuadCountTarget{10}, 100},
      {QuadCountTarget{1}, 100},
      {QuadCountTarget{5000000}, 2000000},
      {QuadCountTarget{std::numeric_limits<std::uint64_t>::max()}, 2000000},
      {EdgeLengthTarget{1e-300}, 2000000},
      {EdgeLengthTarget{1e-3}, 2000000},
  };
  for (const auto& c : clamped) {
    const auto sized = size_triangles(100, 2000000, grid, asking(c.target), std::nullopt, totals,
                                      silent, cache);
    ASSERT_TRUE(sized.has_value());
    EXPECT_EQ(sized->triangles, c.triangles);
    EXPECT_DOUBLE_EQ(sized->reference_length,
                     std::sqrt(100 / (0.4330127018922193 * static_cast<double>(c.triangles))));
  }
  EXPECT_EQ(size_triangles(100, 2000000, grid, asking(QuadCountTarget{0}), std::nullopt, totals,
                           silent, cache).error().message(),
            "invalid parameters: target count is zero");
  // A lower bound above the upper one is a caller's mistake, not a bad request, so it throws
  // instead of returning an error.
  EXPECT_THROW(size_triangles(10, 5, grid, asking(QuadCountTarget{10}), std::nullopt, totals,
                              silent, cache),
               InvariantBroken);
}

TEST(HardEdgeLengthTest, CachesPerSettings) {
  const TriMesh grid = testing::grid(10);
  HardEdgeFinderState state;
  const WorkMeshBudget budget;
  // An area of 100 shared by 100 quads gives an edge of 1. The second, identical call must find
  // the first one's entry, so the cache still holds one.
  EXPECT_DOUBLE_EQ(*hard_edge_length(state, grid, asking(QuadCountTarget{100}), budget, std::nullopt), 1.0);
  EXPECT_DOUBLE_EQ(*hard_edge_length(state, grid, asking(QuadCountTarget{100}), budget, std::nullopt), 1.0);
  EXPECT_EQ(state.edge_lengths.size(), 1u);
  for (std::uint64_t q = 1; q <= 20; ++q) {
    ASSERT_TRUE(hard_edge_length(state, grid, asking(QuadCountTarget{q}), budget, std::nullopt));
  }
  // The loop adds 20 counts to the one already stored, 21 different keys in total, but the cache
  // stops growing at 16. Calls beyond that limit still have to succeed.
  EXPECT_EQ(state.edge_lengths.size(), 16u);
  // Other weights are another key, even of the same count.
  const std::vector<double> a(grid.vertex_count(), 0.25), b(grid.vertex_count(), 0.75);
  HardEdgeFinderState weighted;
  ASSERT_TRUE(hard_edge_length(weighted, grid, asking(QuadCountTarget{100}), budget, a));
  ASSERT_TRUE(hard_edge_length(weighted, grid, asking(QuadCountTarget{100}), budget, b));
  EXPECT_EQ(weighted.edge_lengths.size(), 2u);
  EXPECT_EQ(hard_edge_length(weighted, grid, asking(QuadCountTarget{0}), budget, a).error().message(),
            "invalid parameters: target quad count is zero");
  // A refused request leaves no entry behind.
  EXPECT_EQ(weighted.edge_lengths.size(), 2u);
}

// Notes "analysis" and keeps it; can be told to refuse.
class NoteList final : public Recorder {
 public:
  bool wants() const override { return false; }
  void record(std::string_view, const RecordItem&) override {}
  // The text is stored before the refusal, so a refused note still shows up in `notes`.
  Result<void> note(std::string_view text) override {
    notes.emplace_back(text);
    if (refuse) return std::unexpected(Error::stopped());
    return {};
  }
  std::vector<std::string> notes;
  bool refuse = false;
};

TEST(AnalysePieceTest, MeasuresASizeRangeAndCachesTheSurface) {
  const TriMesh sphere = testing::uv_sphere(1.0, 16, 24);
  const WorkMeshBudget budget{10.0, 2000, 4000};
  WorkSurfaceCache cache;
  NoteList recorder;
  // The range is given as largest 0.2 and smallest 0.1. The budget's last two numbers are a lower
  // and an upper limit and must be in that order, as the end of this test shows.
  const auto sized = analyse_piece(sphere, asking(QuadSizeTarget{0.2, 0.1}), budget,
                                   std::nullopt, recorder, cache);
  ASSERT_TRUE(sized.has_value()) << sized.error().message();
  EXPECT_EQ(recorder.notes, (std::vector<std::string>{"analysis"}));
  EXPECT_EQ(sized->mode, SizingRoad::Sized);
  EXPECT_TRUE(sized->measured);
  EXPECT_GE(sized->quads_wanted, 1.0);
  EXPECT_EQ(sized->largest, 0.2);  // well below most_quads: no scaling
  EXPECT_DOUBLE_EQ(sized->reference_length, std::sqrt(area_of(sphere) / sized->quads));
  ASSERT_TRUE(cache.entry.has_value());
  const WorkSurface* kept = &cache.entry->second;

  // The same key reuses the surface; a cap below the estimate scales both sizes by
  // sqrt(estimate / cap) and aims at the cap, with quads_wanted unchanged.
  RemeshSettings capped = asking(QuadSizeTarget{0.2, 0.1});
  // Half the estimate makes the cap bind. The scale is then about sqrt(2), since doubling the area
  // of each quad halves their number: 0.2 becomes roughly 0.28 and 0.1 roughly 0.14.
  capped.most_quads = static_cast<std::uint64_t>(sized->quads_wanted / 2);
  const auto scaled = analyse_piece(sphere, capped, budget, std::nullopt, recorder, cache);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(&cache.entry->second, kept);
  const double scale = std::sqrt(sized->quads_wanted / static_cast<double>(capped.most_quads));
  EXPECT_DOUBLE_EQ(scaled->largest, 0.2 * scale);
  EXPECT_DOUBLE_EQ(scaled->smallest, 0.1 * scale);
  EXPECT_EQ(scaled->quads, static_cast<double>(capped.most_quads));
  EXPECT_EQ(scaled->quads_wanted, sized->quads_wanted);

  // A recorder that refuses the note ends the analysis, and its error is handed back as Stopped.
  // The last check needs a fresh recorder, so that the throw comes from the limits 5 and 4 being
  // out of order.
  recorder.refuse = true;
  EXPECT_EQ(analyse_piece(sphere, capped, budget, std::nullopt, recorder, cache).error().kind(),
            Error::Stopped);
  NoteList quiet;
  EXPECT_THROW(analyse_piece(sphere, capped, {10.0, 5, 4}, std::nullopt, quiet, cache),
               InvariantBroken);
}

// Sizes whose product underflows to 0 or overflows are refused as an unusable pair before any
// note or preprocessing, in the same words as a pair out of order.
TEST(AnalysePieceTest, RefusesASizePairWithoutAUsableProduct) {
  const TriMesh sphere = testing::uv_sphere(1.0, 6, 8);
  // Each value is a positive finite double and no smallest size exceeds its largest, so only the
  // product rules the pairs out: 1e-600 and 1e-330 underflow to zero, and 1e400 overflows.
  const QuadSizeTarget cases[] = {{1e-300, 1e-300}, {1e-160, 1e-170}, {1e200, 1e200}};
  for (const auto& c : cases) {
    WorkSurfaceCache cache;
    NoteList recorder;
    const auto sized =
        analyse_piece(sphere, asking(c), {10.0, 2000, 4000}, std::nullopt, recorder, cache);
    ASSERT_FALSE(sized.has_value());
    EXPECT_EQ(sized.error().message(),
              fmt::format("invalid parameters: quads from {} to {}: not a smallest and a largest "
                          "size",
                          format_real(c.smallest), format_real(c.largest)));
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_FALSE(cache.entry.has_value());
  }
}

TEST(HardEdgeLengthTest, OtherPaintedWeightsAreNotAStaleHit) {
  const TriMesh sphere = testing::uv_sphere(1.0, 16, 24);
  const WorkMeshBudget budget{10.0, 2000, 4000};
  const RemeshSettings settings = asking(QuadSizeTarget{0.2, 0.1});
  // Both weight lists have the same length and differ only in their values, so a key built from
  // the settings and the number of weights would return the first length for the second call.
  std::vector<double> light(sphere.vertex_count(), 0.0), heavy(sphere.vertex_count(), 0.0);
  for (std::size_t v = 0; v < sphere.vertex_count(); ++v) {
    if (sphere.positions[v].z > 0) heavy[v] = 1.0;
  }
  HardEdgeFinderState state;
  const auto first = hard_edge_length(state, sphere, settings, budget, light);
  const auto second = hard_edge_length(state, sphere, settings, budget, heavy);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(state.edge_lengths.size(), 2u);
  // Going back to the first weights must return the very same value and add no third entry, which
  // shows that the second call did not overwrite the first.
  EXPECT_EQ(*hard_edge_length(state, sphere, settings, budget, light), *first);
  EXPECT_EQ(state.edge_lengths.size(), 2u);
}

}  // namespace
}  // namespace tessivar
