#include "src/remesher/pipeline_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "src/geometry.h"
#include "src/remesh.h"
#include "src/remesher/method.h"
#include "tests/support/cad_meshes.h"
#include "tests/support/flawed_meshes.h"
#include "tests/support/mesh_edits.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"
#include "tests/support/thin_parts.h"

namespace tessivar {
namespace {

PolyMesh as_polygons(const TriMesh& mesh) {
  PolyMesh poly{mesh.positions, {}};
  for (const Triangle& t : mesh.triangles) poly.faces.push_back({t[0], t[1], t[2]});
  return poly;
}

TEST(PipelineOpsTest, ANoChangeResultHasNoTurnedOverFaces) {
  const TriMesh sphere = testing::uv_sphere(1.0, 8, 12);
  const Bvh index = Bvh::from_mesh(sphere);
  EXPECT_TRUE(check_turned_over_faces(sphere, index, as_polygons(sphere)).empty());
  // Turning every face over lists each of them.
  PolyMesh flipped = as_polygons(sphere);
  for (auto& f : flipped.faces) std::swap(f[1], f[2]);
  EXPECT_EQ(count_turned_over_faces(sphere, index, flipped), flipped.face_count());
}

// A flat grid whose mean edge length is about 1.14 (sides 1 and diagonals √2).
WorkSurface flat_surface() { return build_work_surface(testing::grid(4), {}, std::nullopt); }

TEST(PipelineOpsTest, TargetSizesOnlyWhenRefinementHelps) {
  const WorkSurface surface = flat_surface();
  const double mean = surface.mesh.edge_length_stats().mean;
  const std::size_t n = surface.mesh.vertex_count();

  std::vector<double> even(n, 0.8 * mean);
  EXPECT_FALSE(make_target_sizes(surface, even, 100, 1e9).has_value());
  EXPECT_FALSE(make_target_sizes(surface, std::vector<double>(n - 1, 0.1), 100, 1e9));

  std::vector<double> one_small(n, 5.0 * mean);  // above the mean: clamped to 1
  one_small[7] = 0.5 * mean;
  const auto sizes = make_target_sizes(surface, one_small, 100, 1e9);
  ASSERT_TRUE(sizes.has_value());
  EXPECT_DOUBLE_EQ(sizes->factors[7], 0.5);
  EXPECT_EQ(sizes->factors[0], 1.0);
  EXPECT_EQ(sizes->mesh.triangles, surface.mesh.triangles);

  // Sizes of 0.1 everywhere ask for 100 times the triangles; a budget of 1.5 times allows a
  // floor near 0.82 only, which is no refinement.
  std::vector<double> all_small(n, 0.1 * mean);
  EXPECT_FALSE(make_target_sizes(surface, all_small, 100, 150).has_value());
  // A budget of 400 times allows a floor of about 0.5.
  const auto floored = make_target_sizes(surface, all_small, 100, 400);
  ASSERT_TRUE(floored.has_value());
  EXPECT_NEAR(floored->factors[0], 0.5, 1e-9);
}

TEST(PipelineOpsTest, ThinPieceRule) {
  RemeshSettings settings = default_settings();
  settings.quads_around = 6.0;
  // A capped rod of radius 0.1 and length 10: girth about 0.63, so g is about 0.1.
  const TriMesh rod = testing::tube(0.1, 10.0, 24, 100, true);
  const auto need = thin_piece_quads(3, rod, 25, 0.1, settings);
  ASSERT_TRUE(need.has_value());
  EXPECT_EQ(need->piece, 3u);
  EXPECT_EQ(need->quads_wanted, 25u);
  EXPECT_GT(need->quads_needed, 500u);
  EXPECT_FALSE(thin_piece_quads(3, rod, 0, 0.1, settings).has_value());
  EXPECT_FALSE(thin_piece_quads(3, rod, std::nullopt, 0.1, settings).has_value());
  // A reference edge of 32 keeps g at 2 or more, above the rod's mean quad size here.
  EXPECT_FALSE(thin_piece_quads(3, rod, 25, 32.0, settings).has_value());
  // A cube is not thin.
  EXPECT_FALSE(thin_piece_quads(0, testing::cube(), 25, 0.1, settings).has_value());
  // quads_around 2 counts as 4.
  settings.quads_around = 2.0;
  const auto four = thin_piece_quads(3, rod, 25, 0.1, settings);
  settings.quads_around = 4.0;
  EXPECT_EQ(four, thin_piece_quads(3, rod, 25, 0.1, settings));
}

// Parts thin all along are refused at a size that puts fewer than three quads round them,
// closed or open, at any scale; CAD-like shapes cut into long facets, fans and strips, and
// plates of few corners, are not. A size target whose own check fails later passes.
TEST(PipelineOpsTest, TooThinForTheSizeAsked) {
  const TriMesh pipe = testing::tube(0.05, 100.0, 32, 1, true);
  const TriMesh rod = testing::box({150.0, 0.01, 0.01}, 1000.0);
  struct Row {
    const char* name;
    TriMesh mesh;
    SizeTarget target;
    bool refused;
  };
  const std::vector<Row> rows{
      {"pipe, 1000 quads", pipe, QuadCountTarget{1000}, true},
      {"pipe, 200 quads", pipe, QuadCountTarget{200}, true},
      {"pipe, edge 0.5", pipe, EdgeLengthTarget{0.5}, true},
      {"pipe, quads 0.1 to 0.4", pipe, QuadSizeTarget{0.4, 0.1}, true},
      {"pipe, edge 0.02", pipe, EdgeLengthTarget{0.02}, false},
      {"rod, 1000 quads", rod, QuadCountTarget{1000}, true},
      {"rod, edge 0.005", rod, EdgeLengthTarget{0.005}, false},
      {"open thin tube, 500 quads", testing::tube(0.01, 10.0, 16, 1, false), QuadCountTarget{500},
       true},
      {"needle to 1e4, 100 quads", testing::pulled_octahedron(1e4), QuadCountTarget{100}, true},
      {"needle to 1e6, 100 quads", testing::pulled_octahedron(1e6), QuadCountTarget{100}, true},
      {"needle to 1e15, 100 quads", testing::pulled_octahedron(1e15), QuadCountTarget{100}, true},
      {"needle to 1e30, 100 quads", testing::pulled_octahedron(1e30), QuadCountTarget{100}, true},
      {"sphere spiked to 4e6, 1000 quads", testing::spiked_sphere(4e6), QuadCountTarget{1000},
       true},
      {"cube, 1000 quads", testing::cube(), QuadCountTarget{1000}, false},
      {"cube, 2 quads", testing::cube(), QuadCountTarget{2}, false},
      {"pipe of radius 0.5, 1000 quads", testing::tube(0.5, 100.0, 32, 1, true),
       QuadCountTarget{1000}, false},
      {"pipe of radius 0.5, 4000 quads", testing::tube(0.5, 100.0, 32, 1, true),
       QuadCountTarget{4000}, false},
      {"can of 360 sides, 500 quads", testing::faceted_tower(0, 0, 1, 2, 360), QuadCountTarget{500},
       false},
      {"tower of 940 facets, 100 quads", testing::faceted_tower(0, 0, 4.5, 40, 940),
       QuadCountTarget{100}, false},
      {"square of 500 strips, 300 quads", testing::strip_square(500), QuadCountTarget{300}, false},
      {"disc of 1000 sectors, 300 quads", testing::fan_disc(1000), QuadCountTarget{300}, false},
      {"cube of strips, 300 quads", testing::strip_cube(300), QuadCountTarget{300}, false},
      {"plate 100 × 2 × 0.001, 500 quads", testing::box({100, 2, 0.001}, 1000),
       QuadCountTarget{500}, false},
      {"plate 100 × 3 × 0.01, 500 quads", testing::box({100, 3, 0.01}, 1000), QuadCountTarget{500},
       false},
      {"pipe, 0 quads", pipe, QuadCountTarget{0}, false},
      {"pipe, edge -1", pipe, EdgeLengthTarget{-1.0}, false},
  };
  for (const Row& row : rows) {
    RemeshSettings settings = default_settings();
    settings.size_target = row.target;
    const Result<void> checked = check_not_too_thin(row.mesh, settings);
    EXPECT_EQ(!checked.has_value(), row.refused) << row.name;
    if (!checked) {
      EXPECT_TRUE(thin_surface_refusal(checked.error())) << row.name;
      EXPECT_TRUE(checked.error().message().starts_with(
          "invalid parameters: the surface is thin all along"))
          << row.name << ": " << checked.error().message();
    }
  }
  RemeshSettings settings = default_settings();
  settings.size_target = QuadCountTarget{1000};
  EXPECT_EQ(check_not_too_thin(pipe, settings).error().message(),
            "invalid parameters: the surface is thin all along, 0.313 round: fewer than 3 quads "
            "of 0.177 go round it; 4 round take quads of 0.0782 or less");
  // A needle pulled to 1e30 is told its measure alone: a triangles run is not raised to the
  // triangles round it, and no count of quads is promised.
  settings.size_target = QuadCountTarget{100};
  const std::string needle =
      check_not_too_thin(testing::pulled_octahedron(1e30), settings).error().message();
  EXPECT_TRUE(needle.ends_with(" or less")) << needle;
  EXPECT_FALSE(thin_surface_refusal(Error::invalid_parameters("target quad count is zero")));
}

// A spike a quarter of which fewer than four quads go round is told its measure there; a
// surface that is thick enough at that share, or a size that is not a length, has no words.
TEST(PipelineOpsTest, AQuarterOfTheSurfaceThinnerThanFourQuads) {
  const TriMesh needle = testing::pulled_octahedron(100.0);
  const TriMesh pipe = testing::tube(0.05, 100.0, 32, 1, true);
  const double at_300 = asked_edge_length(QuadCountTarget{300}, surface_area(needle));
  const struct {
    const char* name;
    TriMesh mesh;
    double length;
    std::string words;
  } rows[] = {
      {"needle to 100, 300 quads", needle, at_300,
       "a quarter of the surface is 2.91 round or thinner: fewer than 4 quads of 0.977 go round "
       "it; 4 round take quads of 0.727 or less"},
      {"needle to 100, 1000 quads", needle,
       asked_edge_length(QuadCountTarget{1000}, surface_area(needle)), ""},
      {"pipe thin all along", pipe, 0.177,
       "a quarter of the surface is 0.313 round or thinner: fewer than 4 quads of 0.177 go round "
       "it; 4 round take quads of 0.0782 or less"},
      {"cube", testing::cube(), 0.5, ""},
      {"single triangle", TriMesh{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, {{0, 1, 2}}}, 5.0, ""},
      {"needle, length 0", needle, 0.0, ""},
      {"needle, NaN length", needle, std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(thin_quarter_words(row.mesh, row.length), row.words) << row.name;
    // Refused for its shape: another method may mesh it.
    if (!row.words.empty()) {
      EXPECT_TRUE(shape_refusal(
          Error::invalid_parameters("came out with no face at 300 quads: " + row.words)))
          << row.name;
    }
  }
}

// The mesh as float positions read it, turned so that +z points along direction and moved by
// offset.
TriMesh placed(TriMesh mesh, const Vector3& direction, const Vector3& offset = {}) {
  const Vector3 w = normalized(direction);
  const Vector3 u = normalized(cross(std::abs(w.x) < 0.9 ? Vector3{1, 0, 0} : Vector3{0, 1, 0}, w));
  const Vector3 v = cross(w, u);
  for (Vector3& p : mesh.positions) {
    const Vector3 q = p.x * u + p.y * v + p.z * w + offset;
    p = {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)};
  }
  return mesh;
}

// The corners of every triangle taken from the second and the triangles in reverse order.
TriMesh reordered(TriMesh mesh) {
  for (Triangle& t : mesh.triangles) t = {t[1], t[2], t[0]};
  std::reverse(mesh.triangles.begin(), mesh.triangles.end());
  return mesh;
}

// A one-sided surface is named by what it is: a Moebius band has a border, a Klein bottle has
// none; one that is neither gets no name.
TEST(PipelineOpsTest, OneSidedSurfacesAreNamedByWhatTheyAre) {
  TriMesh holed = testing::klein_bottle(12);
  holed.triangles.pop_back();
  const struct {
    const char* name;
    TriMesh mesh;
    std::optional<std::string> named;
  } cases[] = {
      {"Moebius band", testing::twisted_band(24, 2, 1), " (a Moebius band)"},
      {"band of three half twists", testing::twisted_band(30, 1, 3), " (a Moebius band)"},
      {"Klein bottle", testing::klein_bottle(12), " (a Klein bottle)"},
      {"Klein bottle beside a cube",
       testing::joined(testing::cube(), testing::klein_bottle(12), {5, 0, 0}), " (a Klein bottle)"},
      {"Klein bottle with a hole", holed, ""},
      {"band of two half twists", testing::twisted_band(24, 2, 2), std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> words = one_sided_words(c.mesh);
    ASSERT_EQ(words.has_value(), c.named.has_value()) << c.name;
    if (!words) continue;
    EXPECT_EQ(*words, "a loop of its triangles comes back turned over" + *c.named +
                          ", so they cannot be turned to agree")
        << c.name;
  }
}

// Needles pulled along a diagonal cannot be held in float positions, at any scale and in any
// corner order; along an axis their cross section stays in small coordinates, and sound parts
// far out, tiny or huge, or with a sliver or two, pass.
TEST(PipelineOpsTest, HeldByFloats) {
  struct Row {
    std::string name;
    TriMesh mesh;
    const char* refusal;  // the end of the message, or none
  };
  constexpr const char* kNone = "so no method meshes it";
  constexpr const char* kCentred = "centred on the origin they can";
  std::vector<Row> rows;
  for (const Vector3& d : {Vector3{1, 1, 1}, Vector3{1, -1, 0}, Vector3{1, 2, 3}}) {
    for (const double top : {1e10, 1e20, 3e38}) {
      const std::string name = fmt::format("needle to {} along ({}, {}, {})", top, d.x, d.y, d.z);
      rows.push_back({name, placed(testing::pulled_octahedron(top), d), kNone});
      rows.push_back(
          {name + ", reordered", reordered(placed(testing::pulled_octahedron(top), d)), kNone});
    }
  }
  TriMesh spiked_cube = testing::cube();
  spiked_cube.positions[7] = placed(TriMesh{{{0, 0, 1e20}}, {}}, {1, 1, 1}).positions[0];
  rows.push_back({"cube spiked to 1e20", spiked_cube, kNone});
  rows.push_back({"sphere spiked to 1e20 along (1, 1, 1)",
                  placed(testing::spiked_sphere(1e20), {1, 1, 1}), kNone});
  // Spread round the origin, half as far out, it would be held.
  rows.push_back({"needle to 3e6 along (1, 1, 1)",
                  placed(testing::pulled_octahedron(3e6), {1, 1, 1}), kCentred});
  rows.push_back({"unit octahedron at 1e7",
                  placed(testing::pulled_octahedron(1), {0, 0, 1}, {1e7, 0.7e7, 0.3e7}), kCentred});
  // Passing.
  rows.push_back({"needle to 1e6 along (1, 1, 1)",
                  placed(testing::pulled_octahedron(1e6), {1, 1, 1}), nullptr});
  rows.push_back({"needle to 1e30 along z", testing::pulled_octahedron(1e30), nullptr});
  rows.push_back({"needle to 1e7 tilted 1e-3 off z",
                  placed(testing::pulled_octahedron(1e7), {1e-3, 0, 1}), nullptr});
  rows.push_back({"sphere spiked to 1e20 along x", testing::spiked_sphere(1e20), nullptr});
  rows.push_back({"cube at (1234.5678, 2345.6789, 3456.7891)",
                  placed(testing::cube(), {0, 0, 1}, {1234.5678, 2345.6789, 3456.7891}), nullptr});
  TriMesh tiny = testing::cube(), huge = testing::cube();
  for (Vector3& p : tiny.positions) p = 1e-6 * p;
  for (Vector3& p : huge.positions) p = 1e6 * p;
  rows.push_back({"cube of side 1e-6", tiny, nullptr});
  rows.push_back({"cube of side 1e6", huge, nullptr});
  const TriMesh can = testing::faceted_tower(0, 0, 1, 2, 360);
  rows.push_back({"can of 360 facets", can, nullptr});
  TriMesh pin = can;
  for (Vector3& p : pin.positions) p = Vector3{1e5, 0, 0} + 0.2 * p;
  rows.push_back({"pin of 360 facets at 1e5", placed(pin, {0, 0, 1}), nullptr});
  const TriMesh plate = testing::box({100, 2, 0.001}, 1000);
  rows.push_back({"plate 100 × 2 × 0.001", plate, nullptr});
  rows.push_back({"plate at 1e5", placed(plate, {0, 0, 1}, {1e5, 0, 0}), nullptr});
  TriMesh slivers = testing::cube();
  const auto n = static_cast<std::uint32_t>(slivers.positions.size());
  slivers.positions.insert(
      slivers.positions.end(),
      {{0, 0, 5}, {1, 0, 5}, {0.5, 1e-9f, 5}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
  slivers.triangles.push_back({n, n + 1, n + 2});
  slivers.triangles.push_back({n + 3, n + 4, n + 5});
  rows.push_back({"cube with a loose sliver and a zero-area triangle", slivers, nullptr});
  for (const Row& row : rows) {
    const Result<void> held = check_held_by_floats(row.mesh);
    ASSERT_EQ(held.has_value(), row.refusal == nullptr) << row.name;
    if (held) continue;
    const std::string message = held.error().message();
    EXPECT_TRUE(message.starts_with("invalid mesh: ")) << row.name << ": " << message;
    EXPECT_TRUE(message.ends_with(row.refusal)) << row.name << ": " << message;
  }
  EXPECT_EQ(
      check_held_by_floats(placed(testing::pulled_octahedron(1e20), {1, 1, 1})).error().message(),
      "invalid mesh: all of its area lies on faces narrower than 12 float steps across: one "
      "1.41 wide reaches 5.77e+19 from the origin, where a float step across it "
      "is 6.94e+12; float positions cannot hold a mesh of it, so no method meshes it");
}

// The shared meshes as they are and as models in millimetres 1e5 from the origin are held.
TEST(PipelineOpsTest, SharedMeshesAreHeldByFloats) {
  for (const std::string& name : testing::all_mesh_names()) {
    if (name.ends_with(".md")) continue;
    const TriMesh mesh = testing::load_mesh(name);
    TriMesh far = mesh;
    for (Vector3& p : far.positions) {
      const Vector3 q = Vector3{1e5, 2e5, 3e4} + 1000.0 * p;
      p = {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)};
    }
    for (const TriMesh* m : {&mesh, static_cast<const TriMesh*>(&far)}) {
      const Result<void> held = check_held_by_floats(*m);
      EXPECT_TRUE(held.has_value()) << name << ": " << held.error().message();
    }
  }
}

// Every road a remesh takes, each method, n-gons and a symmetric half, refuses such a needle
// before its stages run.
TEST(PipelineOpsTest, EveryRoadRefusesWhatFloatsCannotHold) {
  const TriMesh needle = placed(testing::pulled_octahedron(1e20), {1, -1, 0});
  std::vector<RemeshSettings> roads;
  for (const MethodKind kind : {MethodKind::QuadLayout, MethodKind::IntegerGrid,
                                MethodKind::InstantMeshes, MethodKind::Triangles}) {
    RemeshSettings settings = default_settings();
    settings.method = kind;
    roads.push_back(settings);
  }
  roads.push_back(default_settings());
  roads.back().faces = FaceKind::Ngons;
  roads.push_back(default_settings());
  roads.back().symmetry = Axis::X;
  for (RemeshSettings& settings : roads) {
    settings.size_target = QuadCountTarget{1000};
    SilentRecorder recorder;
    const Result<PieceResult> result = remesh(settings, needle, {}, recorder, make_method);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().message().starts_with("invalid mesh: all of its area"))
        << result.error().message();
  }
}

TEST(PipelineOpsTest, LineMissedByMesh) {
  const PolyMesh grid = as_polygons(testing::grid(3));
  const std::vector<Segment> along{{Vector3{0, 1, 0}, Vector3{3, 1, 0}}};
  EXPECT_FALSE(line_missed_by_mesh(along, grid, 0.01));
  const std::vector<Segment> between{{Vector3{0.5, 0.5, 0}, Vector3{2.5, 0.5, 0}}};
  EXPECT_TRUE(line_missed_by_mesh(between, grid, 0.01));
  // Marked vertices that share no side: a diagonal through grid vertices whose faces join
  // them by a diagonal only in the other direction.
  const std::vector<Segment> anti{{Vector3{0, 3, 0}, Vector3{3, 0, 0}}};
  EXPECT_TRUE(line_missed_by_mesh(anti, grid, 0.01));
}

TEST(PipelineOpsTest, SetFilterAndSegments) {
  const std::vector<std::uint32_t> none, first{1, 2}, second{2};
  EXPECT_TRUE(passes_set_filter(none, none, 5));
  EXPECT_TRUE(passes_set_filter(first, second, 2));
  EXPECT_FALSE(passes_set_filter(first, second, 1));
  EXPECT_FALSE(passes_set_filter(first, none, 1));
  EXPECT_TRUE(passes_set_filter(first, none, 7));
  const std::vector<Vector3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const std::vector<VertexPair> edges{{2, 0}, {1, 2}};
  EXPECT_EQ(segments_of_edges(edges, positions),
            (std::vector<Segment>{{positions[2], positions[0]}, {positions[1], positions[2]}}));
  const std::vector<VertexPair> bad{{0, 3}};
  EXPECT_THROW(segments_of_edges(bad, positions), InvariantBroken);
}

}  // namespace
}  // namespace tessivar
