/*
 * Checks the way from a surface and a SizingInput to one target size per vertex. build_size_field
 * validates the input and fills a SizeField with curvature sizes, thin-part caps and paint
 * densities, which size_at combines into a raw size under a SizeRequest. smoothed_log_sizes and
 * then graded_sizes turn such sizes into final ones, and calibrate_size_request picks a request
 * that keeps the quad count of a uniform length. The sizer from make_sizer returns sizes relative
 * to 1. Formula tests fill a small path_field by hand; the others build surfaces from meshes.
 */
#include "src/sizing.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "src/geometry.h"
#include "src/preprocess/work_surface.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

// Stands for no limit: an infinite cap or curvature size leaves the size to the other terms.
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN fails every ordered comparison, so a check written as "below 0 or above 1" would let it
// through. The rows that use it demand checks that accept a value only when it is proven to lie in
// range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

WorkSurface surface_of(TriMesh mesh) {
  return build_work_surface(std::move(mesh), {}, std::nullopt);
}

WorkSurface sphere_surface() { return surface_of(testing::uv_sphere(1.0, 16, 32)); }

// Edge-length mode without curvature, thin parts or paint.
SizingInput uniform_input(double edge_length) {
  // The zeros have to be written out. The ball and rod row further down leaves quads_around unset
  // and still expects thin vertices, so the default does not switch thin parts off.
  return {.edge_length = edge_length, .adaptivity = 0.0, .quads_around = 0.0};
}

double total_area(const std::vector<double>& areas) {
  double sum = 0.0;
  for (const double a : areas) sum += a;
  return sum;
}

// Σ area / size² over Σ area: 1 when the sizes ask for as many quads as size 1 does.
double mean_inverse_square(const std::vector<double>& areas, const std::vector<double>& sizes) {
  double sum = 0.0;
  // A quad of size s covers about s², so area / s² is the number of quads a vertex asks for. Sizes
  // of 2 everywhere give 0.25, a quarter of the quads. sizes needs an entry for each area.
  for (std::size_t i = 0; i < areas.size(); ++i) sum += areas[i] / (sizes[i] * sizes[i]);
  return sum / total_area(areas);
}

// Comparing bit patterns makes equal infinities and equal NaNs match and tells 0.0 from -0.0,
// which comparing the doubles would not do.
std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (const double x : values) out.push_back(std::bit_cast<std::uint64_t>(x));
  return out;
}

// A field over a path of vertices two apart along x, each joined to the next, every list as
// given; curvature does not count unless the test sets it.
SizeField path_field(std::vector<double> caps, std::vector<double> densities = {}) {
  // Read here because caps is moved into the field further down and may be empty after that.
  const std::size_t n = caps.size();
  SizeField field;
  // Neighbours are stored as one flat list with offsets, where vertex i owns the items from
  // offsets[i] up to offsets[i + 1]. Three vertices give items 1, 0, 2, 1 and offsets 0, 1, 3, 4,
  // so the leading 0 is needed and there is one offset more than vertices.
  field.topology.neighbours.offsets.push_back(0);
  for (std::size_t i = 0; i < n; ++i) {
    field.positions.push_back({2.0 * static_cast<double>(i), 0.0, 0.0});
    if (i > 0) field.topology.neighbours.items.push_back(static_cast<std::uint32_t>(i - 1));
    if (i + 1 < n) field.topology.neighbours.items.push_back(static_cast<std::uint32_t>(i + 1));
    field.topology.neighbours.offsets.push_back(field.topology.neighbours.items.size());
  }
  // Equal areas give every vertex the same weight in averages and shares; tests that need uneven
  // weights overwrite them.
  field.areas.assign(n, 1.0);
  field.curvature_sizes.assign(n, kInf);
  field.caps = std::move(caps);
  // An empty list means no paint, a factor of 1 everywhere. A list that is given must hold one
  // value per vertex, as its length is not checked here.
  field.densities = densities.empty() ? std::vector<double>(n, 1.0) : std::move(densities);
  return field;
}

// Both meshes in one, b moved by offset.
TriMesh joined(TriMesh a, const TriMesh& b, const Vector3& offset) {
  // Taken before the positions of b are appended. Read afterwards, it would count them too and
  // send the triangles of b past the end of the list.
  const auto base = static_cast<std::uint32_t>(a.vertex_count());
  for (const Vector3& p : b.positions) a.positions.push_back(p + offset);
  for (const auto& t : b.triangles) a.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
  return a;
}

struct BadInputRow {
  std::string name;
  SizingInput input;
  std::string message;
};

TEST(SizeFieldTest, RejectsBadInputsInOrderAndTheSizerPassesThemOn) {
  const WorkSurface surface = sphere_surface();
  const TriMesh painted_mesh = testing::tetrahedron();
  // The weight lists are named variables because PaintedWeights refers to them instead of copying:
  // they and the mesh must outlive each input that uses them.
  const std::vector<double> three = {0.0, 0.5, 1.0};
  const std::vector<double> too_heavy = {0.0, 0.5, 1.2, 1.0};
  const std::vector<double> not_a_number = {0.0, kNaN, 1.0, 1.0};
  const std::vector<double> sound = {0.0, 0.5, 1.0, 1.0};
  // Takes the input by value, so each row changes its own copy and base stays sound for the next.
  // A row then differs from a valid input just by what its lambda sets.
  const auto with = [](SizingInput input, auto change) {
    change(input);
    return input;
  };
  const SizingInput base{.edge_length = 0.2};
  const std::vector<BadInputRow> rows = {
      {"adaptivity above 1", with(base, [](auto& in) { in.adaptivity = 1.5; }),
       "invalid parameters: adaptivity 1.5 is not between 0 and 1"},
      {"adaptivity NaN", with(base, [](auto& in) { in.adaptivity = kNaN; }),
       "invalid parameters: adaptivity NaN is not between 0 and 1"},
      {"negative quads a turn", with(base, [](auto& in) { in.quads_a_turn = -1.0; }),
       "invalid parameters: quads to a turn: -1 is not a number of quads"},
      {"infinite quads a turn", with(base, [](auto& in) { in.quads_a_turn = kInf; }),
       "invalid parameters: quads to a turn: inf is not a number of quads"},
      {"negative quads around", with(base, [](auto& in) { in.quads_around = -2.5; }),
       "invalid parameters: quads around a thin part: -2.5 is not a number of quads"},
      {"zero edge length", with(base, [](auto& in) { in.edge_length = 0.0; }),
       "invalid parameters: edge length 0 is not positive"},
      {"infinite edge length", with(base, [](auto& in) { in.edge_length = kInf; }),
       "invalid parameters: edge length inf is not positive"},
      {"adaptivity reported before edge length",
       with(base,
            [](auto& in) {
              // Both values are bad, and the expected message names adaptivity, which fixes the
              // order of the checks.
              in.adaptivity = -0.5;
              in.edge_length = kNaN;
            }),
       "invalid parameters: adaptivity -0.5 is not between 0 and 1"},
      {"weight count",
       with(base,
            [&](auto& in) {
              in.painted = PaintedWeights{&painted_mesh, three};
            }),
       "invalid parameters: 3 weights painted for 4 vertices"},
      {"weight above 1",
       with(base,
            [&](auto& in) {
              // The count is right here, four weights for four vertices, so the check gets past it
              // to the 1.2.
              in.painted = PaintedWeights{&painted_mesh, too_heavy};
            }),
       "invalid parameters: painted weights must lie between 0 and 1"},
      {"weight NaN",
       with(base,
            [&](auto& in) {
              in.painted = PaintedWeights{&painted_mesh, not_a_number};
            }),
       "invalid parameters: painted weights must lie between 0 and 1"},
      {"density contrast below 1",
       with(base,
            [&](auto& in) {
              // The weights have to be sound for the contrast to be reached, and there has to be
              // paint at all: without it a contrast of 0.5 is accepted, as AcceptsBoundaryInputs
              // shows.
              in.painted = PaintedWeights{&painted_mesh, sound};
              in.density_contrast = 0.5;
            }),
       "invalid parameters: density contrast 0.5 is not 1 or more"},
      {"bad quads a turn fails even for uniform sizes",
       with(uniform_input(0.2), [](auto& in) { in.quads_a_turn = -1.0; }),
       "invalid parameters: quads to a turn: -1 is not a number of quads"},
  };
  for (const BadInputRow& row : rows) {
    // Each row goes through the field builder and through the sizer, which must hand on the same
    // message. The ASSERT lines stop the test before error() is asked of a result that holds a
    // value.
    const Result<SizeField> field = build_size_field({}, surface, row.input);
    ASSERT_FALSE(field.has_value()) << row.name;
    EXPECT_EQ(field.error().kind(), Error::InvalidParameters) << row.name;
    EXPECT_EQ(field.error().message(), row.message) << row.name;
    const Result<std::vector<double>> sizes = make_sizer()->run(surface, row.input);
    ASSERT_FALSE(sizes.has_value()) << row.name;
    EXPECT_EQ(sizes.error().message(), row.message) << row.name;
  }
  // A triangle that names vertex 7 of a four-vertex mesh breaks a precondition, unlike a bad
  // parameter, so it throws InvariantBroken instead of returning an error. Its four weights are
  // sound, which leaves the mesh as the sole fault.
  TriMesh broken = painted_mesh;
  broken.triangles[0][1] = 7;
  SizingInput bad_mesh = base;
  bad_mesh.painted = PaintedWeights{&broken, sound};
  EXPECT_THROW((void)build_size_field({}, surface, bad_mesh), InvariantBroken);
}

TEST(SizeFieldTest, AcceptsBoundaryInputs) {
  const WorkSurface surface = sphere_surface();
  const TriMesh painted_mesh = testing::tetrahedron();
  const std::vector<double> sound = {0.0, 0.5, 1.0, 1.0};
  // The allowed ends of the ranges: 0 quads switches a feature off, -0.0 counts as 0 and not as
  // negative, and adaptivity 1 and contrast 1 are included.
  const std::vector<std::pair<std::string, SizingInput>> rows = {
      {"no quads a turn", {.edge_length = 0.2, .quads_a_turn = 0.0}},
      {"negative zero quads", {.edge_length = 0.2, .quads_a_turn = -0.0, .quads_around = -0.0}},
      {"adaptivity 1", {.edge_length = 0.2, .adaptivity = 1.0}},
      {"contrast unread without paint", {.edge_length = 0.2, .density_contrast = 0.5}},
      {"contrast 1 with paint",
       {.edge_length = 0.2,
        .painted = PaintedWeights{&painted_mesh, sound},
        .density_contrast = 1.0}},
  };
  for (const auto& [name, input] : rows) {
    EXPECT_TRUE(build_size_field({}, surface, input).has_value()) << name;
    EXPECT_TRUE(make_sizer()->run(surface, input).has_value()) << name;
  }
}

TEST(SizeFieldTest, WithoutAdaptivityTheRawSizeIsTheEdgeLengthCappedAndPainted) {
  const WorkSurface surface = sphere_surface();
  const Result<SizeField> field = build_size_field({}, surface, uniform_input(0.2));
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->exponent, 0.0);
  EXPECT_TRUE(std::all_of(field->curvature_sizes.begin(), field->curvature_sizes.end(),
                          [](double s) { return s == kInf; }));
  EXPECT_TRUE(field->thin_vertices().empty());
  // The exponent is 0, so the curvature ratio counts as 1 whatever the reference is: 5.0 must
  // leave no trace in the size. In the second request the largest size of 0.25 wins over the
  // length of 0.3.
  const SizeRequest request{.reference = 5.0, .edge_length = 0.3, .contrast = 3.0};
  const SizeRequest limited{.reference = 5.0, .edge_length = 0.3, .largest = 0.25};
  for (std::size_t v = 0; v < field->vertex_count(); ++v) {
    EXPECT_EQ(field->size_at(v, request), 0.3);
    EXPECT_EQ(field->size_at(v, limited), 0.25);
  }
}

TEST(SizeFieldTest, RawSizeFollowsCurvatureWithinTheContrastThenPaintAndCap) {
  // The raw size is edge length × (curvature size / reference)^exponent × density, with the power
  // held between 1 / contrast and contrast and the result limited by the cap and the largest size.
  // Each vertex lets one of these terms decide: vertex 2 has ratio 10, held to 3, which gives 0.6,
  // and vertex 4 has ratio 1 and paint 0.5, which gives 0.1.
  SizeField field = path_field({kInf, kInf, kInf, 0.05, kInf}, {1.0, 1.0, 1.0, 1.0, 0.5});
  field.exponent = 1.0;
  field.curvature_sizes = {0.1, 1.0, 10.0, 1.0, 1.0};
  const SizeRequest request{.reference = 1.0, .edge_length = 0.2, .contrast = 3.0};
  EXPECT_DOUBLE_EQ(field.size_at(0, request), 0.2 / 3.0);  // clamped to 1 / contrast
  EXPECT_DOUBLE_EQ(field.size_at(1, request), 0.2);
  EXPECT_DOUBLE_EQ(field.size_at(2, request), 0.6);  // clamped to contrast
  EXPECT_EQ(field.size_at(3, request), 0.05);        // the cap
  EXPECT_EQ(field.size_at(4, request), 0.1);         // the paint
  SizeRequest unclamped = request;
  // Without the contrast limit vertex 2 keeps its ratio of 10, so 0.2 × 10 = 2, until the largest
  // size cuts it to 1.5. An exponent of 0.5 then gives about 0.63, below that limit again.
  unclamped.contrast = kInf;
  EXPECT_DOUBLE_EQ(field.size_at(2, unclamped), 2.0);
  unclamped.largest = 1.5;
  EXPECT_EQ(field.size_at(2, unclamped), 1.5);
  field.exponent = 0.5;
  EXPECT_DOUBLE_EQ(field.size_at(2, unclamped), 0.2 * std::sqrt(10.0));
  SizeRequest broken = request;
  // A contrast of 0.5 would put the lower bound, 1 / 0.5 = 2, above the upper bound of 0.5,
  // leaving no range to hold the ratio in.
  broken.contrast = 0.5;
  EXPECT_THROW((void)field.size_at(0, broken), InvariantBroken);
}

TEST(SizeFieldTest, EdgeLengthModeIgnoresQuadsATurn) {
  const WorkSurface surface = sphere_surface();
  const SizingInput twelve{.edge_length = 0.2, .adaptivity = 1.0, .quads_a_turn = 12.0};
  SizingInput twenty_four = twelve;
  twenty_four.quads_a_turn = 24.0;
  const Result<SizeField> a = build_size_field({}, surface, twelve);
  const Result<SizeField> b = build_size_field({}, surface, twenty_four);
  ASSERT_TRUE(a && b);
  // In this mode the exponent is half the adaptivity at full strength, so a size grows with the
  // square root of the curvature size; the size-range mode uses exponent 1.
  EXPECT_EQ(a->exponent, 0.5);
  EXPECT_EQ(bits(a->curvature_sizes), bits(b->curvature_sizes));
  EXPECT_EQ(bits(a->caps), bits(b->caps));
  EXPECT_EQ(a->rounds, b->rounds);
}

TEST(SizeFieldTest, CurvatureSizeIsAnArcOfATurn) {
  // Unit sphere: every curvature is about 1, so one of 12 steps round the turn is 2π / 12
  // without the offset (size-range mode) and 2π / ((1 + 0.05 / L) × 12) with it.
  const WorkSurface surface = sphere_surface();
  const Result<SizeField> sized = build_size_field({}, surface,
                                                   {.mode = SizingMode::BySizeRange,
                                                    .edge_length = 0.2,
                                                    .quads_a_turn = 12.0,
                                                    .quads_around = 0.0});
  // The length 0.5 makes the offset factor 1 + 0.05 / 0.5 = 1.1. That puts the two expected sizes
  // at about 0.524 and 0.476, further apart than the tolerance of 0.03, so a value from the other
  // mode's formula fails.
  const Result<SizeField> plain =
      build_size_field({}, surface, {.edge_length = 0.5, .adaptivity = 1.0, .quads_around = 0.0});
  ASSERT_TRUE(sized && plain);
  EXPECT_EQ(sized->exponent, 1.0);
  for (std::size_t v = 0; v < surface.mesh.vertex_count(); ++v) {
    EXPECT_NEAR(sized->curvature_sizes[v], 2 * std::numbers::pi / 12, 0.03) << v;
    EXPECT_NEAR(plain->curvature_sizes[v], 2 * std::numbers::pi / (1.1 * 12), 0.03) << v;
  }
  // Zero quads to a turn would mean dividing by zero. It switches curvature off instead, with
  // infinite sizes and exponent 0.
  const Result<SizeField> no_turns = build_size_field(
      {}, surface, {.mode = SizingMode::BySizeRange, .edge_length = 0.2, .quads_a_turn = 0.0});
  ASSERT_TRUE(no_turns.has_value());
  EXPECT_EQ(no_turns->exponent, 0.0);
  EXPECT_EQ(no_turns->curvature_sizes[0], kInf);
}

TEST(SizeFieldTest, SmoothingRoundsStayBetweenOneAndFourHundred) {
  // Unit grid: mean edge (2 + √2) / 3.
  const WorkSurface surface = surface_of(testing::grid(4));
  // This mean counts the three sides of each triangle, two of length 1 and one of √2, so an edge
  // shared by two triangles weighs twice. Averaging distinct edges would give about 1.118 and turn
  // the row with 8.4 into 9 rounds.
  const double mean = (2.0 + std::sqrt(2.0)) / 3.0;
  // The rows follow rounds = (1.5 × length / mean)², rounded and held between 1 and 400. A length
  // of 2 × mean / 1.5 gives 2² = 4; √8.4 in place of 2 gives 8.4, rounded to 8. A length of 0.01
  // gives about 0.0002, which rounds to 0 and is raised to 1.
  const std::vector<std::pair<double, std::uint64_t>> rows = {
      {0.01, 1},              // rounds to 0
      {mean / 1.5, 1},        // exactly 1
      {2.0 * mean / 1.5, 4},  // 4
      {std::sqrt(8.4) * mean / 1.5, 8},
      {1e6, 400},
  };
  for (const auto& [length, rounds] : rows) {
    const Result<SizeField> field = build_size_field({}, surface, uniform_input(length));
    ASSERT_TRUE(field.has_value());
    EXPECT_EQ(field->rounds, rounds) << length;
  }
}

TEST(SizeFieldTest, PaintShrinksSizesByUpToTheRootOfTheContrast) {
  const TriMesh grid = testing::grid(4);
  const WorkSurface surface = surface_of(grid);
  std::vector<double> weights(grid.vertex_count(), 0.25);
  SizingInput input = uniform_input(0.5);
  input.density_contrast = 4.0;
  input.painted = PaintedWeights{&grid, weights};
  const Result<SizeField> even = build_size_field({}, surface, input);
  ASSERT_TRUE(even.has_value());
  // Even paint asks for no difference between places, so it must not shrink anything. Applied as
  // it stands, a weight of 0.25 would give 4^-0.125, about 0.84, instead of exactly 1.
  EXPECT_EQ(even->densities, std::vector<double>(grid.vertex_count(), 1.0));

  // Weight 1 on the row y = 0, 0 elsewhere: factor 1 / √4 on that row, 1 two rows up.
  for (std::size_t v = 0; v < grid.vertex_count(); ++v) {
    // input still refers to this vector, so the new weights reach the second build without setting
    // painted again.
    weights[v] = grid.positions[v].y == 0.0 ? 1.0 : 0.0;
  }
  const Result<SizeField> painted = build_size_field({}, surface, input);
  ASSERT_TRUE(painted.has_value());
  for (std::size_t v = 0; v < grid.vertex_count(); ++v) {
    const double y = grid.positions[v].y;
    const double expected = y == 0.0 ? 0.5 : 1.0;
    EXPECT_NEAR(painted->densities[v], expected, 1e-12) << v;
    // The request leaves out reference, contrast and limits, so the paint factor alone scales the
    // length: 0.25 on the painted row, 0.5 elsewhere.
    EXPECT_NEAR(painted->size_at(v, {.edge_length = 0.5}), 0.5 * expected, 1e-12) << v;
  }
}

TEST(SizeFieldTest, PaintIsInterpolatedBetweenCorners) {
  // A work surface a little above a single painted triangle reads the blend at its foot.
  const TriMesh painted_mesh{.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                             .triangles = {{0, 1, 2}}};
  const std::vector<double> weights = {0.0, 1.0, 0.0};
  // The feet of these vertices fall inside the painted triangle. Only its corner at (1, 0, 0) has
  // weight 1, so the blended weight equals x: 0.25, 0.5 and 0.25.
  const WorkSurface surface =
      surface_of(TriMesh{.positions = {{0.25, 0.25, 0.1}, {0.5, 0.25, 0.1}, {0.25, 0.5, 0.1}},
                         .triangles = {{0, 1, 2}}});
  SizingInput input = uniform_input(1.0);
  input.painted = PaintedWeights{&painted_mesh, weights};
  input.density_contrast = 16.0;
  const Result<SizeField> field = build_size_field({}, surface, input);
  ASSERT_TRUE(field.has_value());
  // exp(-0.5 × w × ln 16) = 4^-w at w = 0.25 and 0.5.
  EXPECT_NEAR(field->densities[0], std::pow(4.0, -0.25), 1e-12);
  EXPECT_NEAR(field->densities[1], std::pow(4.0, -0.5), 1e-12);
  EXPECT_NEAR(field->densities[2], std::pow(4.0, -0.25), 1e-12);
}

struct GradingRow {
  std::string name;
  std::vector<double> sizes;  // before grading: exp(log) × edge length 1, uncapped
  std::vector<double> caps;
  SizeRequest request;
  std::vector<double> expected;
};

TEST(SizeFieldTest, GradedSizesCapClampAndGrowAtHalfTheDistance) {
  const SizeRequest open{.edge_length = 1.0};
  // Neighbours are 2 apart and a size may grow by half the distance, so by 1 an edge: {10, 1, 10,
  // 10} becomes {2, 1, 2, 3}. Caps, then the smallest size, then the growth limit apply in turn,
  // so a cap of 0.1 is raised to 0.3. The step does not scale with the edge length: at 0.5 the
  // sizes 0.5 and 5 become 0.5 and 1.5.
  const std::vector<GradingRow> rows = {
      {"two vertices", {1, 10}, {kInf, kInf}, open, {1, 2}},
      {"along a path", {10, 1, 10, 10}, {kInf, kInf, kInf, kInf}, open, {2, 1, 2, 3}},
      {"cap after smoothing", {1, 10, 10}, {kInf, 0.5, kInf}, open, {1, 0.5, 1.5}},
      {"smallest after the cap",
       {1, 1, 1},
       {kInf, 0.1, kInf},
       {.edge_length = 1.0, .smallest = 0.3},
       {1, 0.3, 1}},
      {"largest",
       {1, 10, 10},
       {kInf, kInf, kInf},
       {.edge_length = 1.0, .largest = 1.5},
       {1, 1.5, 1.5}},
      {"infinite sizes", {kInf, kInf, 4}, {kInf, kInf, kInf}, open, {6, 5, 4}},
      {"edge length scales", {1, 10}, {kInf, kInf}, {.edge_length = 0.5}, {0.5, 1.5}},
      {"even sizes untouched", {1, 1, 1}, {kInf, kInf, kInf}, {.edge_length = 3.0}, {3, 3, 3}},
  };
  for (const GradingRow& row : rows) {
    const SizeField field = path_field(row.caps);
    std::vector<double> logs;
    for (const double s : row.sizes) logs.push_back(std::log(s));
    // Exact comparison works here because log 1 is 0 and its exponential exactly 1, and each 10 is
    // replaced by a limit or by a neighbour plus its step, so the rounding of log 10 never reaches
    // the result.
    EXPECT_EQ(field.graded_sizes(logs, row.request), row.expected) << row.name;
  }
  // Preconditions of the call: the smallest size may not exceed the largest, neither may be NaN
  // when compared, and there must be one log for each of the two vertices.
  const SizeField field = path_field({kInf, kInf});
  const std::vector<double> logs = {0.0, 0.0};
  EXPECT_THROW((void)field.graded_sizes(logs, {.largest = 1.0, .smallest = 2.0}), InvariantBroken);
  EXPECT_THROW((void)field.graded_sizes(logs, {.smallest = kNaN}), InvariantBroken);
  EXPECT_THROW((void)field.graded_sizes(std::vector<double>{0.0}, open), InvariantBroken);
}

TEST(SizeFieldTest, SmoothingAveragesNeighboursByArea) {
  SizeField field = path_field({kInf, kInf}, {1.0, 0.5});
  // The raw sizes are 1 and 0.5, with logs 0 and log 0.5. One round replaces each by the
  // area-weighted mean over itself and its neighbours. Both vertices see the same two values, so
  // both get (1 × 0 + 3 × log 0.5) / 4.
  field.areas = {1.0, 3.0};
  field.rounds = 1;
  const std::vector<double> logs = field.smoothed_log_sizes({.edge_length = 1.0});
  const double mixed = 3.0 * std::log(0.5) / 4.0;
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_DOUBLE_EQ(logs[0], mixed);
  EXPECT_DOUBLE_EQ(logs[1], mixed);
  // A vertex with no weight round it keeps its value; the largest size limits before smoothing.
  field.areas = {0.0, 0.0};
  EXPECT_EQ(field.smoothed_log_sizes({.edge_length = 1.0}),
            (std::vector<double>{0.0, std::log(0.5)}));
  // Logs are taken relative to the edge length: a length of 2 limited to 1 is stored as log(1 /
  // 2). graded_sizes multiplies the length back in, so both calls need the same request.
  field.densities = {1.0, 1.0};
  EXPECT_EQ(field.smoothed_log_sizes({.edge_length = 2.0, .largest = 1.0}),
            (std::vector<double>{std::log(0.5), std::log(0.5)}));
}

TEST(SizeFieldTest, ConstantFieldPassesSmoothingAndGradingUnchanged) {
  const WorkSurface surface = sphere_surface();
  const Result<SizeField> field = build_size_field({}, surface, uniform_input(0.2));
  ASSERT_TRUE(field.has_value());
  const SizeRequest request{.edge_length = 0.2, .smallest = 0.05};
  const std::vector<double> logs = field->smoothed_log_sizes(request);
  // The sizes equal the edge length, so their logs are exactly 0 and averaging zeros adds no
  // rounding. Any drift would show up in this exact comparison and in the one for the graded
  // sizes.
  EXPECT_EQ(logs, std::vector<double>(surface.mesh.vertex_count(), 0.0));
  EXPECT_EQ(field->graded_sizes(logs, request),
            std::vector<double>(surface.mesh.vertex_count(), 0.2));
  const double area = total_area(surface.areas);
  // The estimate is the sum of area / size², here with 0.2² = 0.04 at each vertex.
  EXPECT_DOUBLE_EQ(field->estimate_quads(request), area / 0.04);
}

// Grading starts only where a size lowers a neighbour, so its result must be the fixed point
// that lowering every edge again and again, in any order, reaches: checked bit for bit on
// sizes with steep steps and plateaus of equal sizes.
TEST(SizeFieldTest, GradingEqualsRelaxingEveryEdgeUntilNothingChanges) {
  const WorkSurface surface = sphere_surface();
  const Result<SizeField> field = build_size_field({}, surface, uniform_input(0.2));
  ASSERT_TRUE(field.has_value());
  const std::size_t n = surface.mesh.vertex_count();
  std::vector<double> logs(n);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    // A fixed start and unsigned arithmetic, which wraps by definition, give the same sizes on
    // each run and platform.
    state = state * 1664525u + 1013904223u;
    // A quarter of the vertices share one size; the rest spread over a factor of about 50.
    logs[i] = state % 4 == 0 ? 0.0 : static_cast<double>(state >> 8) / 16777216.0 * 4.0 - 2.0;
  }
  const SizeRequest request{.edge_length = 0.2, .smallest = 0.01};
  std::vector<double> expected(n);
  // The starting values are formed as in grading: the log is undone, scaled by the edge length and
  // raised to the smallest size. The caps are infinite without thin parts, so they need no step
  // here.
  for (std::size_t i = 0; i < n; ++i) expected[i] = std::fmax(0.01, std::exp(logs[i]) * 0.2);
  const std::vector<double> ungraded = expected;
  const VertexLists& lists = field->topology.neighbours;
  // Sizes only fall and cannot drop below the least starting size, so the sweeps come to an end; a
  // full sweep without a change marks the fixed point.
  for (bool changed = true; changed;) {
    changed = false;
    // Counts down from n - 1 to 0. Testing before the decrement keeps the unsigned index from
    // wrapping inside the loop, and works for n = 0 too.
    for (std::size_t i = n; i-- > 0;) {
      for (const std::uint32_t j : lists[i]) {
        const double reach =
            expected[i] + field->grading_rate * distance(field->positions[i], field->positions[j]);
        if (expected[j] > reach) {
          expected[j] = reach;
          changed = true;
        }
      }
    }
  }
  const std::vector<double> graded = field->graded_sizes(logs, request);
  EXPECT_EQ(bits(graded), bits(expected));
  // Guards the test itself: had grading nothing to lower on these sizes, the comparison above
  // would prove nothing.
  EXPECT_NE(bits(graded), bits(ungraded));
}

TEST(SizeFieldTest, ShareBelowCountsRawSizesUnderTheSmallest) {
  SizeField field = path_field({kInf, 0.1, kInf, kInf}, {1.0, 1.0, 1.0, 0.2});
  // The raw sizes are 1, 0.1, 1 and 0.2 and the areas add up to 10. A smallest size of 0.15
  // catches vertex 1 alone, 2 / 10; 0.5 catches vertex 3 as well, 6 / 10.
  field.areas = {1.0, 2.0, 3.0, 4.0};
  EXPECT_EQ(field.share_below({.edge_length = 1.0, .smallest = 0.05}), 0.0);
  EXPECT_EQ(field.share_below({.edge_length = 1.0, .smallest = 0.15}), 0.2);  // the cap
  EXPECT_EQ(field.share_below({.edge_length = 1.0, .smallest = 0.5}), 0.6);   // and the paint
  EXPECT_EQ(field.share_below({.edge_length = 1.0, .smallest = 2.0}), 1.0);
  field.areas = {0.0, 0.0, 0.0, 0.0};
  // A total area of zero must give 0, not the NaN of 0 / 0.
  EXPECT_EQ(field.share_below({.edge_length = 1.0, .smallest = 2.0}), 0.0);
}

TEST(SizeFieldTest, SurfaceWithoutVerticesGivesEmptyAnswers) {
  const WorkSurface empty;
  // Curvature and thin parts are both asked for, so their steps too have to cope with a surface
  // that has no vertices.
  const SizingInput input{.edge_length = 0.1, .adaptivity = 1.0, .quads_around = 6.0};
  const Result<SizeField> field = build_size_field({}, empty, input);
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->vertex_count(), 0u);
  const SizeRequest request{.edge_length = 0.1, .smallest = 0.05};
  EXPECT_EQ(field->estimate_quads(request), 0.0);
  EXPECT_EQ(field->share_below(request), 0.0);
  EXPECT_TRUE(field->thin_vertices().empty());
  EXPECT_TRUE(field->graded_sizes(field->smoothed_log_sizes(request), request).empty());
  const SizeRequest calibrated = calibrate_size_request(*field, {}, 0.1);
  // There are no curvature sizes to take a reference from, so it falls back to 1, which can still
  // serve as a divisor.
  EXPECT_EQ(calibrated.reference, 1.0);
  const Result<std::vector<double>> sizes = make_sizer()->run(empty, input);
  ASSERT_TRUE(sizes.has_value());
  EXPECT_TRUE(sizes->empty());
}

TEST(SizeFieldTest, ThinCylinderSizesAreCappedByItsGirth) {
  // Radius 0.1, 4 long: six quads round it are about 2π × 0.1 / 6 long, far below the asked 0.5.
  const WorkSurface surface = surface_of(testing::tube(0.1, 4.0, 24, 60, true));
  // Adaptivity 0 rules curvature out, so the small sizes on this tube can come from the thin-part
  // caps alone.
  const SizingInput input{.edge_length = 0.5, .adaptivity = 0.0, .quads_around = 6.0};
  const Result<SizeField> field = build_size_field({}, surface, input);
  ASSERT_TRUE(field.has_value());
  const double cap = 2 * std::numbers::pi * 0.1 / 6;
  const auto thin = field->thin_vertices();
  std::size_t side = 0;
  for (std::size_t v = 0; v < surface.mesh.vertex_count(); ++v) {
    const double z = surface.mesh.positions[v].z;
    // Near the flat ends the distance across the part is not simply the girth, so those vertices
    // are left out of the comparison.
    if (z < 0.5 || z > 3.5) continue;  // away from the caps
    ++side;
    EXPECT_NEAR(field->caps[v], cap, 0.1 * cap) << v;
    EXPECT_LE(field->size_at(v, {.edge_length = 0.5}), field->caps[v]) << v;
  }
  // An inequality, because vertices near the ends may count as thin as well.
  EXPECT_GE(thin.size(), side);
  const SizeRequest request{.edge_length = 0.5};
  const std::vector<double> graded =
      field->graded_sizes(field->smoothed_log_sizes(request), request);
  for (std::size_t v = 0; v < surface.mesh.vertex_count(); ++v) {
    const double z = surface.mesh.positions[v].z;
    if (z > 0.5 && z < 3.5) {
      // Smoothing could lift a size above its cap, but grading applies the cap again afterwards.
      // The margin of 1.1 matches the 10 % allowed above between the measured cap and the ideal
      // one.
      EXPECT_LE(graded[v], 1.1 * cap) << v;
    }
  }
}

TEST(CalibrateSizeRequestTest, KeepsTheQuadCountOfTheUniformLength) {
  const WorkSurface sphere = sphere_surface();
  // A ball with a thin rod beside it: the rod's caps take quads from the ball.
  const WorkSurface ball_and_rod = surface_of(
      joined(testing::uv_sphere(1.0, 16, 32), testing::tube(0.05, 1.5, 16, 30, true), {3, 0, 0}));
  const WorkSurface fandisk = surface_of(testing::load_mesh("fandisk.obj"));
  // The length at which uniform quads of area length² would cover the surface with count of them,
  // so that the fandisk row does not depend on the scale of the mesh.
  const auto diagonal_length = [](const WorkSurface& s, double count) {
    return std::sqrt(total_area(s.areas) / count);
  };
  struct Row {
    std::string name;
    const WorkSurface* surface;
    SizingInput input;
  };
  const std::vector<Row> rows = {
      {"sphere, curvature", &sphere, {.edge_length = 0.15, .adaptivity = 1.0, .quads_around = 0.0}},
      {"ball and rod, thin part", &ball_and_rod, {.edge_length = 0.15, .adaptivity = 0.5}},
      {"fandisk, curvature and thin parts",
       &fandisk,
       {.edge_length = diagonal_length(fandisk, 2000), .adaptivity = 1.0}},
  };
  for (const Row& row : rows) {
    const Result<SizeField> field = build_size_field({}, *row.surface, row.input);
    ASSERT_TRUE(field.has_value()) << row.name;
    const double length = row.input.edge_length;
    // The sphere row is the one that sets quads_around to 0; the other two leave the default and
    // have parts thin enough to be capped.
    EXPECT_EQ(field->thin_vertices().empty(), row.surface == &sphere) << row.name;
    const SizeRequest request = calibrate_size_request(*field, {}, length);
    EXPECT_EQ(request.contrast, 3.0) << row.name;
    EXPECT_EQ(request.largest, kInf) << row.name;
    EXPECT_EQ(request.smallest, length / 4) << row.name;
    // Uniform quads of this length would number area / length². Caps and curvature change the
    // sizes from place to place, and the calibrated edge length has to make up for it in total.
    const double target = total_area(row.surface->areas) / (length * length);
    EXPECT_NEAR(field->estimate_quads(request) / target, 1.0, 1e-6) << row.name;

    // The sizer's result asks for the same count relative to 1.
    const Result<std::vector<double>> sizes = make_sizer()->run(*row.surface, row.input);
    ASSERT_TRUE(sizes.has_value()) << row.name;
    // The tolerance is tighter than for the calibrated request, so the returned sizes meet the
    // count more closely than the estimate has to.
    EXPECT_NEAR(mean_inverse_square(row.surface->areas, *sizes), 1.0, 1e-9) << row.name;
  }
}

TEST(CalibrateSizeRequestTest, UniformFieldKeepsTheEdgeLength) {
  const WorkSurface surface = sphere_surface();
  const Result<SizeField> field = build_size_field({}, surface, uniform_input(0.2));
  ASSERT_TRUE(field.has_value());
  // The field was built for 0.2 and is calibrated for 0.3, so the length passed here decides. With
  // infinite curvature sizes throughout, the reference falls back to that length.
  const SizeRequest request = calibrate_size_request(*field, {}, 0.3);
  EXPECT_EQ(request.reference, 0.3);
  EXPECT_NEAR(request.edge_length, 0.3, 1e-9);
  EXPECT_THROW((void)calibrate_size_request(*field, {}, 0.0), InvariantBroken);
}

TEST(SizerTest, UniformSizingIsExactlyOne) {
  const WorkSurface surface = sphere_surface();
  const Result<std::vector<double>> sizes = make_sizer()->run(surface, uniform_input(0.2));
  ASSERT_TRUE(sizes.has_value());
  // Sizes are multiples of the edge length, so uniform sizing gives 1 and not 0.2, with no
  // rounding left over from calibration.
  EXPECT_EQ(*sizes, std::vector<double>(surface.mesh.vertex_count(), 1.0));
}

TEST(SizerTest, SphereSizesAreEven) {
  const WorkSurface surface = sphere_surface();
  const Result<std::vector<double>> sizes =
      make_sizer()->run(surface, {.edge_length = 0.15, .adaptivity = 1.0, .quads_around = 6.0});
  ASSERT_TRUE(sizes.has_value());
  const auto [least, most] = std::minmax_element(sizes->begin(), sizes->end());
  // Curvature on a ball is nearly the same everywhere, so adapting to it must not spread the sizes
  // by more than 5 % around 1.
  EXPECT_GT(*least, 0.95);
  EXPECT_LT(*most, 1.05);
}

TEST(SizerTest, SizeRangeIsCheckedAndWithoutAdaptationEven) {
  const WorkSurface surface = sphere_surface();
  struct Row {
    double smallest;
    double largest;
    std::string message;  // empty when the range is sound
  };
  // A sound range has a positive smallest size, a finite largest one, and the smallest no greater
  // than the largest. Equal ends are allowed, and a wide range alone causes no variation while
  // curvature is off.
  const std::vector<Row> rows = {
      {2.0, 1.0, "invalid parameters: quads from 2 to 1: not a smallest and a largest size"},
      {0.0, 1.0, "invalid parameters: quads from 0 to 1: not a smallest and a largest size"},
      {kNaN, 1.0, "invalid parameters: quads from NaN to 1: not a smallest and a largest size"},
      {0.1, kInf, "invalid parameters: quads from 0.1 to inf: not a smallest and a largest size"},
      {0.2, 0.2, ""},
      {0.05, 0.4, ""},
  };
  for (const Row& row : rows) {
    const SizingInput input{.mode = SizingMode::BySizeRange,
                            .largest = row.largest,
                            .smallest = row.smallest,
                            .edge_length = 0.2,
                            .quads_a_turn = 0.0,
                            .quads_around = 0.0};
    const Result<std::vector<double>> sizes = make_sizer()->run(surface, input);
    if (!row.message.empty()) {
      ASSERT_FALSE(sizes.has_value()) << row.message;
      EXPECT_EQ(sizes.error().message(), row.message);
      // The rejected rows hold no sizes, so they must not reach the checks below.
      continue;
    }
    ASSERT_TRUE(sizes.has_value()) << row.smallest;
    for (const double s : *sizes) EXPECT_NEAR(s, 1.0, 1e-12);
  }
}

TEST(SizerTest, SizeRangeWithCurvatureStaysWithinTheRangeBeforeScaling) {
  const WorkSurface surface = surface_of(testing::tube(0.3, 3.0, 24, 30, true));
  const SizingInput input{.mode = SizingMode::BySizeRange,
                          .largest = 0.6,
                          .smallest = 0.05,
                          .edge_length = 0.2,
                          .quads_a_turn = 12.0,
                          .quads_around = 0.0};
  const Result<std::vector<double>> sizes = make_sizer()->run(surface, input);
  ASSERT_TRUE(sizes.has_value());
  EXPECT_NEAR(mean_inverse_square(surface.areas, *sizes), 1.0, 1e-9);
  const auto [least, most] = std::minmax_element(sizes->begin(), sizes->end());
  // Scaling to the quad count multiplies all sizes by one factor, so single sizes may leave the
  // range but their ratio may not exceed 0.6 / 0.05 = 12.
  EXPECT_LE(*most / *least, 0.6 / 0.05);
  EXPECT_GT(*most / *least, 1.01);  // the rim and the flat caps differ
}

TEST(SizerTest, ResultsDoNotDependOnTheThreadCount) {
  const WorkSurface surface = surface_of(testing::load_mesh("fandisk.obj"));
  const std::vector<double> weights = [&] {
    std::vector<double> w;
    for (const Vector3& p : surface.mesh.positions) w.push_back(p.x > 0.0 ? 1.0 : 0.0);
    return w;
  }();
  // The length that corresponds to about 3000 uniform quads. Curvature, paint and thin parts are
  // all switched on, so each of the stages takes part in the comparison.
  const SizingInput input{.edge_length = std::sqrt(total_area(surface.areas) / 3000),
                          .adaptivity = 1.0,
                          .painted = PaintedWeights{&surface.mesh, weights},
                          .quads_around = 6.0};
  const auto run = [&] {
    const Result<SizeField> field = build_size_field({}, surface, input);
    const Result<std::vector<double>> sizes = make_sizer()->run(surface, input);
    // EXPECT instead of ASSERT, because ASSERT returns without a value and this lambda has to
    // return one. On failure it hands back an empty pair, which avoids reading a result that is
    // absent.
    EXPECT_TRUE(field && sizes);
    if (!field || !sizes) return std::pair<SizeField, std::vector<double>>{};
    return std::pair{*field, *sizes};
  };
  const auto [field, sizes] = run();
  const auto [serial_field, serial_sizes] = [&] {
    // The limit lasts as long as this object, so it covers the run in the return statement and is
    // lifted before the comparisons. The first run has already finished with the default number of
    // threads.
    tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    return run();
  }();
  // Compared bit for bit, because floating-point sums depend on the order of addition: work
  // divided differently between threads would show in the last digits, where a tolerance would
  // hide it.
  EXPECT_EQ(bits(field.curvature_sizes), bits(serial_field.curvature_sizes));
  EXPECT_EQ(bits(field.caps), bits(serial_field.caps));
  EXPECT_EQ(bits(field.densities), bits(serial_field.densities));
  EXPECT_EQ(bits(sizes), bits(serial_sizes));
}

}  // namespace
}  // namespace tessivar
