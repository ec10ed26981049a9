// The full preprocessor end to end: even work meshes of the asked size, guide lines carried.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "src/mesh/edge_set.h"
#include "src/preprocess.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/work_surface_checks.h"

namespace tessivar {
namespace {

using testing::work_surface_sound;

constexpr double kPi = std::numbers::pi;

// testing::grid(n) scaled into the unit square.
TriMesh unit_square(int n) {
  TriMesh m = testing::grid(n);
  for (Vector3& p : m.positions) p = p * (1.0 / n);
  return m;
}

// The full run over unit_square(10) with guide lines, aiming at 2000 work triangles.
Result<WorkSurface> run_on_unit_square(std::span<const GuideCurve> lines, double length_scale) {
  PreprocessOptions options;
  options.lines = lines;
  options.length_scale = length_scale;
  options.work_triangles = 2000;
  return FullPreprocessor{}.run(unit_square(10), options);
}

double mean_edge(const TriMesh& mesh) { return mesh.edge_length_stats().mean; }

// The distance from p to the polyline.
double distance_to(const std::vector<Vector3>& line, bool closed, const Vector3& p) {
  double best = std::numeric_limits<double>::infinity();
  const std::size_t n = line.size();
  for (std::size_t i = 0; i + (closed ? 0 : 1) < n; ++i) {
    const Vector3 a = line[i], b = line[(i + 1) % n];
    const double t = std::clamp(dot(p - a, b - a) / squared_norm(b - a), 0.0, 1.0);
    best = std::min(best, distance(p, a + (b - a) * t));
  }
  return best;
}

TEST(FullPreprocessorTest, Refusals) {
  TriMesh not_finite = testing::tetrahedron();
  not_finite.positions[1].y = std::nan("");
  const TriMesh degenerate{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}};
  struct Row {
    TriMesh mesh;
    std::uint64_t n;
    std::string message;
  };
  const std::vector<Row> rows{
      {TriMesh{}, 0, "invalid parameters: work mesh size is zero"},
      {not_finite, 0, "invalid parameters: work mesh size is zero"},
      {TriMesh{}, 100, "invalid mesh: mesh has no triangles"},
      {not_finite, 100, "invalid mesh: vertex 1 is not finite"},
      {degenerate, 100, "invalid mesh: mesh has no non-degenerate triangle"},
  };
  for (const Row& row : rows) {
    PreprocessOptions options;
    options.work_triangles = row.n;
    const Result<WorkSurface> surface = FullPreprocessor{}.run(row.mesh, options);
    ASSERT_FALSE(surface.has_value());
    EXPECT_EQ(surface.error().message(), row.message);
  }
}

// The input's index that a run hands over is Bvh::from_mesh of the input, whether cleaning
// kept the input or only renumbered its vertices (the run's own index serves) or dropped a
// repeated triangle (built anew).
TEST(FullPreprocessorTest, HandsOverTheIndexOfItsInput) {
  const TriMesh sphere = testing::uv_sphere(1.0, 10, 20);
  TriMesh repeated = sphere;  // cleaning drops the repeat
  repeated.triangles.push_back(repeated.triangles[7]);
  // Vertices in reverse order and one unused: cleaning numbers them by first use.
  TriMesh renumbered;
  renumbered.positions.assign(sphere.positions.rbegin(), sphere.positions.rend());
  renumbered.positions.push_back({5.0, 5.0, 5.0});
  const auto last = static_cast<std::uint32_t>(sphere.vertex_count() - 1);
  for (const Triangle& t : sphere.triangles)
    renumbered.triangles.push_back({last - t[0], last - t[1], last - t[2]});
  for (const TriMesh* input : std::array<const TriMesh*, 3>{&sphere, &repeated, &renumbered}) {
    FullPreprocessor preprocessor;
    PreprocessOptions options;
    options.work_triangles = 200;
    ASSERT_TRUE(preprocessor.run(*input, options).has_value());
    const Bvh handed = preprocessor.take_input_index(*input);
    const Bvh built = Bvh::from_mesh(*input);
    EXPECT_EQ(handed.order, built.order);
    EXPECT_EQ(handed.triangles.size(), input->triangle_count());
    ASSERT_EQ(handed.nodes.size(), built.nodes.size());
    for (std::size_t i = 0; i < built.nodes.size(); ++i) {
      EXPECT_EQ(handed.nodes[i].box_min, built.nodes[i].box_min);
      EXPECT_EQ(handed.nodes[i].first, built.nodes[i].first);
    }
  }
}

TEST(FullPreprocessorTest, RemeshesASmoothSphereToTheAskedSize) {
  const TriMesh sphere = testing::uv_sphere(1.0, 30, 60);  // 3480 triangles
  for (const std::uint64_t n : {1000u, 6000u}) {
    SCOPED_TRACE(n);
    PreprocessOptions options;
    options.work_triangles = n;
    const Result<WorkSurface> surface = FullPreprocessor{}.run(sphere, options);
    ASSERT_TRUE(surface.has_value()) << surface.error().message();
    EXPECT_TRUE(work_surface_sound(*surface));
    const double count = static_cast<double>(surface->mesh.triangle_count());
    EXPECT_NEAR(count / static_cast<double>(n), 1.0, 0.15);
    // Remeshing ends a little below its target length L, the edge of n equilateral triangles
    // covering the area enlarged by 6 %.
    const double area = 4 * kPi;
    const double length = 1.06 * std::sqrt(4 * area / (static_cast<double>(n) * std::sqrt(3.0)));
    EXPECT_NEAR(mean_edge(surface->mesh) / length, 0.95, 0.1);
    EXPECT_TRUE(surface->hard_edges.empty());
    EXPECT_TRUE(surface->inner_hard_edges.empty());
    EXPECT_TRUE(surface->line_segments.empty());
  }
}

TEST(FullPreprocessorTest, CarriesOpenClosedLockedAndMarkedGuideLines) {
  // On the unit square: line 0 an open zigzag, marked and locked; line 1 a closed octagon,
  // unlocked; line 2 a single point, which is not imprinted.
  const std::vector<GuideCurve> lines{
      {{{0.1, 0.2, 0}, {0.3, 0.3, 0}, {0.5, 0.2, 0}, {0.7, 0.3, 0}, {0.9, 0.2, 0}}, 0, 1, 0},
      {{{0.7, 0.65, 0},
        {0.641, 0.791, 0},
        {0.5, 0.85, 0},
        {0.359, 0.791, 0},
        {0.3, 0.65, 0},
        {0.359, 0.509, 0},
        {0.5, 0.45, 0},
        {0.641, 0.509, 0}},
       1,
       0,
       1},
      {{{0.5, 0.5, 0}}, 0, 0, 0},
  };
  const Result<WorkSurface> surface = run_on_unit_square(lines, 0.05);
  ASSERT_TRUE(surface.has_value()) << surface.error().message();
  const WorkSurface& s = *surface;
  EXPECT_TRUE(work_surface_sound(s));

  EXPECT_EQ(s.guide_gaps, 0u);
  EXPECT_EQ(s.tip_edges_let_go, 0u);
  EXPECT_EQ(std::set<std::uint32_t>(s.segment_lines.begin(), s.segment_lines.end()),
            (std::set<std::uint32_t>{0, 1}));

  // Flat, without an edge angle: the hard edges are the border and the lines, and the inner
  // ones are exactly the line edges.
  EXPECT_TRUE(s.angle_edges.empty());
  std::map<std::uint32_t, std::vector<VertexPair>> by_line;
  for (const LineEdge& e : s.line_edges) by_line[e.line].push_back(e.edge);
  ASSERT_EQ(by_line.size(), 2u);
  EXPECT_EQ(s.line_edges.size(), s.inner_hard_edges.size());
  EXPECT_EQ(s.locked_line_edges, by_line[0]);
  EXPECT_EQ(s.marked_line_edges, by_line[0]);

  // Each line's edges lie on it; the octagon's form a closed chain.
  for (const auto& [line, edges] : by_line) {
    SCOPED_TRACE(line);
    std::map<std::uint32_t, int> degree;
    for (const auto& [a, b] : edges) {
      const Vector3 mid = (s.mesh.positions[a] + s.mesh.positions[b]) * 0.5;
      EXPECT_LT(distance_to(lines[line].points, lines[line].closed, mid), 0.01);
      ++degree[a];
      ++degree[b];
    }
    std::size_t ends = 0;
    for (const auto& [v, d] : degree) {
      EXPECT_LE(d, 2);
      ends += d == 1;
    }
    EXPECT_EQ(ends, line == 0 ? 2u : 0u);
  }
}

TEST(FullPreprocessorTest, LetsGoOfGuideEdgesRoundAnAcuteTip) {
  // Two lines cross at (0.5, 0.5), 30 degrees apart: the crossing is a tip.
  const Vector3 tip{0.5, 0.5, 0};
  const Vector3 leg{0.4 * std::cos(kPi / 12), 0.4 * std::sin(kPi / 12), 0};
  const Vector3 other_leg{leg.x, -leg.y, 0};
  const std::vector<GuideCurve> lines{{{tip - leg, tip + leg}, 0, 0, 0},
                                      {{tip - other_leg, tip + other_leg}, 0, 0, 0}};
  const double length_scale = 0.04;
  const Result<WorkSurface> surface = run_on_unit_square(lines, length_scale);
  ASSERT_TRUE(surface.has_value()) << surface.error().message();
  const WorkSurface& s = *surface;
  EXPECT_TRUE(work_surface_sound(s));
  EXPECT_EQ(s.guide_gaps, 0u);
  EXPECT_GE(s.tip_edges_let_go, 2u);
  EXPECT_FALSE(s.line_edges.empty());
  // Every guide edge within 1.5 length scales of the tip went, from every list.
  for (const auto& [a, b] : s.hard_edges) {
    const double nearer =
        std::min(distance(s.mesh.positions[a], tip), distance(s.mesh.positions[b], tip));
    EXPECT_GT(nearer, 1.5 * length_scale);
  }
  EXPECT_EQ(s.line_edges.size(), s.inner_hard_edges.size());
  EXPECT_EQ(s.locked_line_edges.size(), s.inner_hard_edges.size());
}

// One preprocessor run again and again on one input, at sizes going down and up, with target
// sizes, and after another input, gives what a fresh preprocessor gives each time.
TEST(FullPreprocessorTest, RunsAgainOnOneInputAsAFreshOneWould) {
  const TriMesh fandisk = testing::load_mesh("fandisk.obj");
  const TriMesh square = unit_square(40);
  TargetSizes halves;
  halves.mesh = unit_square(2);
  halves.index = Bvh::from_mesh(halves.mesh);
  for (const Vector3& p : halves.mesh.positions) halves.factors.push_back(p.x < 0.5 ? 1.0 : 0.5);
  struct Run {
    const TriMesh* mesh;
    std::uint64_t triangles;
    const TargetSizes* sizes;
  };
  const FullPreprocessor reused;
  for (const Run& run :
       {Run{&fandisk, 1500, nullptr}, Run{&fandisk, 800, nullptr}, Run{&fandisk, 800, &halves},
        Run{&fandisk, 1200, nullptr}, Run{&square, 600, nullptr}, Run{&fandisk, 500, nullptr}}) {
    SCOPED_TRACE(run.triangles);
    PreprocessOptions options;
    options.edge_angle = 30.0;
    options.length_scale = 0.05;
    options.work_triangles = run.triangles;
    options.target_sizes = run.sizes;
    const Result<WorkSurface> again = reused.run(*run.mesh, options);
    const Result<WorkSurface> fresh = FullPreprocessor{}.run(*run.mesh, options);
    ASSERT_TRUE(again && fresh);
    EXPECT_EQ(again->mesh.positions, fresh->mesh.positions);
    EXPECT_EQ(again->mesh.triangles, fresh->mesh.triangles);
    EXPECT_EQ(again->hard_edges, fresh->hard_edges);
  }
}

// A coarse curved part remeshed at sizes that vary over it: no corner gathers a fan of the
// edges split off the long triangles facing it, and the work mesh keeps near the count asked.
TEST(FullPreprocessorTest, VaryingSizesOnACoarseCurvedPartGrowNoFans) {
  const TriMesh mesh = testing::load_mesh("blade.off");
  PreprocessOptions options;
  options.edge_angle = 30.0;
  options.work_triangles = 2000;
  const Result<WorkSurface> plain = FullPreprocessor{}.run(mesh, options);
  ASSERT_TRUE(plain);
  TargetSizes sizes;
  sizes.mesh = plain->mesh;
  sizes.index = Bvh::from_mesh(sizes.mesh);
  for (const Vector3& p : sizes.mesh.positions) sizes.factors.push_back(p.y > 110.0 ? 0.4 : 0.8);
  options.target_sizes = &sizes;
  const Result<WorkSurface> sized = FullPreprocessor{}.run(mesh, options);
  ASSERT_TRUE(sized);
  std::vector<std::uint32_t> around(sized->mesh.vertex_count());
  for (const Triangle& t : sized->mesh.triangles)
    for (const std::uint32_t v : t) ++around[v];
  // Split in passes it came out at 111000 triangles; longest first with no bound on the fans,
  // at 128000 with a corner of 31000 triangles.
  EXPECT_LT(*std::ranges::max_element(around), 24u);
  EXPECT_LT(sized->mesh.triangle_count(), 10u * 2000u);
}

// Every shared test mesh, bad ones included, at two sizes (one under the slower sanitizers), with
// an edge angle, a length scale and a guide line across the model.
class FullPreprocessorRealMeshTest : public ::testing::TestWithParam<std::string> {};

#ifdef __SANITIZE_ADDRESS__
constexpr std::uint64_t kRealMeshSizes[] = {2000};
#else
constexpr std::uint64_t kRealMeshSizes[] = {2000, 6000};
#endif

TEST_P(FullPreprocessorRealMeshTest, EndsInASoundWorkSurfaceOrAClearError) {
  const TriMesh mesh = testing::load_mesh(GetParam());
  ASSERT_FALSE(mesh.positions.empty());
  Vector3 low = mesh.positions[0], high = low;
  for (const Vector3& p : mesh.positions) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  const double scale = distance(low, high) / 50;
  const std::size_t v = mesh.vertex_count();
  const std::vector<GuideCurve> lines{
      {{mesh.positions[0], mesh.positions[v / 3], mesh.positions[2 * v / 3]}, 0, 1, 0}};
  for (const std::uint64_t n : kRealMeshSizes) {
    SCOPED_TRACE(n);
    PreprocessOptions options;
    options.edge_angle = 30.0;
    options.length_scale = scale;
    options.lines = lines;
    options.work_triangles = n;
    options.give_way_radius = scale;
    const Result<WorkSurface> surface = FullPreprocessor{}.run(mesh, options);
    if (!surface) {
      // Only what cleaning refuses may fail, and then with its own message.
      EXPECT_EQ(surface.error().kind(), Error::InvalidMesh) << surface.error().message();
      continue;
    }
    EXPECT_TRUE(work_surface_sound(*surface));
    EXPECT_FALSE(surface->line_segments.empty());
  }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(SharedMeshes, FullPreprocessorRealMeshTest,
                         ::testing::ValuesIn(testing::all_mesh_names()), test_name);

}  // namespace
}  // namespace tessivar
