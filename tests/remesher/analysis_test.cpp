/*
 * Checks analyse() and the queries of the Analysis it returns, mostly on one shared mesh of
 * several separate shells. shells() builds that mesh and shells_analysis() analyses it, each on
 * its first call, after which the tests share the result read-only. The tests follow vertices from
 * the input mesh to their places on the pieces, then compare sizes, quad counts and proposals with
 * one another and with the known areas of the spheres. The last two tests cover refused input and
 * painted weights, with small grids of their own.
 */
#include "src/remesher/analysis.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "src/geometry.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// Three shells and a loose vertex: a small sphere first, a flat shell of zero area whose
// preprocessing fails, then a sphere of twice the radius, and one vertex no triangle uses.
struct Shells {
  TriMesh mesh;
  std::uint32_t small_end = 0;  // vertices [0, small_end) are the small sphere's
  std::uint32_t flat_end = 0;   // [small_end, flat_end) the flat shell's
  std::uint32_t large_end = 0;  // [flat_end, large_end) the large sphere's
  std::uint32_t loose = 0;      // the unused vertex
};

void append(TriMesh& mesh, const TriMesh& part, const Vector3& shift) {
  // Read before any position is added, because the part's triangles count from zero. The flat
  // shell's triangle {0, 1, 2} becomes {small_end, small_end + 1, small_end + 2}.
  const auto base = static_cast<std::uint32_t>(mesh.vertex_count());
  for (const Vector3& p : part.positions) mesh.positions.push_back(p + shift);
  for (const Triangle& t : part.triangles)
    mesh.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
}

// The small sphere goes in before the large one on purpose: pieces sorted by size then differ in
// order from the input, so a test can tell sorting from plain input order. Each end index is read
// right after its append, so the ranges follow the order of these calls.
const Shells& shells() {
  static const Shells s = [] {
    Shells out;
    append(out.mesh, testing::uv_sphere(0.5, 12, 24), {0, 0, 0});
    out.small_end = static_cast<std::uint32_t>(out.mesh.vertex_count());
    // Three collinear points: a triangle with no area.
    append(out.mesh, TriMesh{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}}, {0, 5, 0});
    out.flat_end = static_cast<std::uint32_t>(out.mesh.vertex_count());
    append(out.mesh, testing::uv_sphere(1.0, 12, 24), {5, 0, 0});
    out.large_end = static_cast<std::uint32_t>(out.mesh.vertex_count());
    out.loose = out.large_end;
    out.mesh.positions.push_back({9, 9, 9});
    return out;
  }();
  return s;
}

// A failed analysis is reported in whichever test calls this first, and an empty Analysis is kept
// for the rest, so they fail on their own checks instead of reading a missing value. The error
// message is only evaluated when the check fails.
const Analysis& shells_analysis() {
  static const Analysis analysis = [] {
    auto a = analyse(shells().mesh, {}, default_settings());
    EXPECT_TRUE(a.has_value()) << a.error().message();
    return a ? std::move(*a) : Analysis{};
  }();
  return analysis;
}

double area_of(const SizeField& field) {
  double a = 0.0;
  for (const double w : field.areas) a += w;
  return a;
}

// Radii 1 and 0.5 give areas of 4π and π, hence the factor of four. Piece 0 must therefore be the
// large sphere, although its vertices come after the small one's.
TEST(AnalysisTest, ShellsGiveOneFieldEachLargestFirst) {
  const Shells& s = shells();
  const Analysis& a = shells_analysis();
  // The flat shell could not be preprocessed: it has no field and its vertices no place.
  ASSERT_EQ(a.pieces.size(), 2u);
  EXPECT_NEAR(area_of(a.pieces[0]), 4 * area_of(a.pieces[1]), 0.1 * area_of(a.pieces[0]));
  ASSERT_EQ(a.vertex_places.size(), s.mesh.vertex_count());
  for (std::uint32_t v = 0; v < s.mesh.vertex_count(); ++v) {
    const VertexPlace& place = a.vertex_places[v];
    const bool flat = v >= s.small_end && v < s.flat_end;
    // Stops the test on a mismatch, since the lines below rely on the place being filled in.
    ASSERT_EQ(place.placed, !flat && v != s.loose) << v;
    if (!place.placed) continue;
    EXPECT_EQ(place.piece, v < s.small_end ? 1u : 0u) << v;
    EXPECT_NEAR(place.weights[0] + place.weights[1] + place.weights[2], 1.0, 1e-12);
    // The place is on the surface next to the vertex.
    Vector3 p{0, 0, 0};
    // Rebuilds the point from its three corners and weights. The corners index the piece's own
    // positions, not those of the input mesh.
    for (int k = 0; k < 3; ++k) {
      p = p + a.pieces[place.piece].positions[place.corners[k]] * place.weights[k];
    }
    EXPECT_LT(distance(p, s.mesh.positions[v]), 0.05) << v;
  }
}

// The arguments are the largest size, then the smallest. NaN marks a vertex without a size in both
// queries, and its flag stays 0, so callers must test for NaN before using a size.
TEST(AnalysisTest, VerticesOffTheSurfaceHaveNoSize) {
  const Shells& s = shells();
  const Analysis& a = shells_analysis();
  const auto [sizes, flags] = a.vertices(0.2, 0.02);
  const std::vector<double> for_count = a.vertices_for(500);
  ASSERT_EQ(sizes.size(), s.mesh.vertex_count());
  ASSERT_EQ(for_count.size(), s.mesh.vertex_count());
  for (std::uint32_t v = 0; v < s.mesh.vertex_count(); ++v) {
    const bool placed = a.vertex_places[v].placed;
    EXPECT_EQ(std::isnan(sizes[v]), !placed) << v;
    EXPECT_EQ(std::isnan(for_count[v]), !placed) << v;
    if (!placed) {
      EXPECT_EQ(flags[v], 0) << v;
    } else {
      EXPECT_TRUE(sizes[v] >= 0.02 && sizes[v] <= 0.2) << v << " " << sizes[v];
    }
  }
  // The small sphere's curvature asks for smaller quads there.
  EXPECT_LT(sizes[0], sizes[s.flat_end]);
}

TEST(AnalysisTest, CountsAndShares) {
  const Analysis& a = shells_analysis();
  const double area = a.total_area();
  // 4π for the large sphere plus π for the small one; the flat shell adds nothing. The tolerance
  // allows for flat triangles enclosing less area than a true sphere.
  EXPECT_NEAR(area, 5 * std::numbers::pi, 0.05 * area);
  // Every graded size clamped to the largest: the area over its square.
  for (const double largest : {0.05, 0.3, 10.0}) {
    EXPECT_NEAR(a.estimate_quads(largest, largest), area / (largest * largest),
                1e-12 * area / (largest * largest))
        << largest;
  }
  // Lowering the smallest size never asks for fewer quads nor leaves more area below it.
  double quads = 0.0, below = 2.0;
  // The sizes run downwards, so each step is compared with the one before. The starting values, 0
  // quads and a share of 2, let the first step pass whatever it returns.
  for (const double smallest : {0.3, 0.2, 0.1, 0.05, 0.01}) {
    const double q = a.estimate_quads(0.3, smallest);
    const double b = a.share_below(0.3, smallest);
    EXPECT_GE(q, quads) << smallest;
    EXPECT_LE(b, below) << smallest;
    EXPECT_TRUE(b >= 0.0 && b <= 1.0);
    quads = q;
    below = b;
  }
  // Spheres are not thin.
  EXPECT_EQ(a.thin(0.3, 0.05), (std::pair<double, double>{0.0, 1.0}));
  EXPECT_TRUE(a.thin_vertices_below(0.3).empty());
}

TEST(AnalysisTest, SmallestStaysWithinASixteenthOfTheLargest) {
  const Analysis& a = shells_analysis();
  // The values run from far below the sphere radii to far above them, so both bounds are tried at
  // the extremes. For a largest size of 0.1 the answer must lie between 0.00625 and 0.1.
  for (const double largest : {1e-6, 0.01, 0.1, 0.3, 1.0, 100.0}) {
    const double s = a.smallest(largest);
    EXPECT_GE(s, largest / 16) << largest;
    EXPECT_LE(s, largest) << largest;
  }
}

TEST(AnalysisTest, ProposalsMeetTheirCount) {
  const Analysis& a = shells_analysis();
  // A count below one is refused even when positive, as are infinity and NaN.
  for (const double count : {0.5, 0.0, -3.0, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(a.proposal_for(count).has_value()) << count;
  }
  for (const double count : {300.0, 2000.0, 20000.0}) {
    const auto proposal = a.proposal_for(count);
    ASSERT_TRUE(proposal.has_value()) << count;
    const auto [largest, smallest] = *proposal;
    EXPECT_TRUE(smallest > 0 && smallest <= largest) << count;
    // Feeds the proposed pair back into the estimate, which must return the requested count within
    // one percent: 1980 to 2020 for 2000.
    EXPECT_NEAR(a.estimate_quads(largest, smallest), count, 0.01 * count) << count;
  }
}

TEST(AnalysisTest, SameAnswersOnOneThread) {
  Analysis one;
  {
    // The limit lasts only as long as this object, so it ends with the block.
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    auto a = analyse(shells().mesh, {}, default_settings());
    ASSERT_TRUE(a.has_value());
    one = std::move(*a);
  }
  // Must stay outside the block above: when this test runs alone, this call builds the shared
  // analysis, and under the limit both sides would be made on one thread.
  const Analysis& many = shells_analysis();
  const auto [sizes_one, flags_one] = one.vertices(0.3, 0.03);
  const auto [sizes_many, flags_many] = many.vertices(0.3, 0.03);
  ASSERT_EQ(sizes_one.size(), sizes_many.size());
  // Compares bytes because the unplaced vertices hold NaN, which is unequal to itself. The size
  // check above keeps the read within both arrays.
  EXPECT_EQ(0, std::memcmp(sizes_one.data(), sizes_many.data(), sizes_one.size() * sizeof(double)));
  EXPECT_EQ(flags_one, flags_many);
  EXPECT_EQ(one.proposal_for(1000), many.proposal_for(1000));
}

TEST(AnalysisTest, Refusals) {
  TriMesh flat = testing::grid(2);
  for (Vector3& p : flat.positions) p.y = 0.0;  // every triangle collapses onto a line
  RemeshSettings bad = default_settings();
  bad.adaptivity = 2.0;
  TriMesh missing = testing::grid(2);
  // A grid of 2 by 2 cells has eight triangles, 0 to 7, so the added one is the triangle 8 named
  // in the expected message.
  missing.triangles.push_back({0, 1, 99});
  const struct {
    const char* name;
    const TriMesh* mesh;
    const RemeshSettings settings;
    const char* message;
  } cases[] = {
      {"no surface", &flat, default_settings(), "invalid mesh: a shape without a surface"},
      {"bad settings", &shells().mesh, bad,
       "invalid parameters: adaptivity must be between 0 and 1, not 2"},
      {"missing vertex", &missing, default_settings(),
       "invalid mesh: triangle 8 references a missing vertex"},
  };
  for (const auto& c : cases) {
    const auto a = analyse(*c.mesh, {}, c.settings);
    ASSERT_FALSE(a.has_value()) << c.name;
    EXPECT_EQ(a.error().message(), c.message) << c.name;
  }
}

TEST(AnalysisTest, PaintedWeights) {
  const TriMesh square = testing::grid(4);
  RemeshGuides guides;
  // One weight per vertex, all valid until the first is raised to 1.5; a single value out of range
  // is enough for a refusal.
  guides.painted_weights = std::vector<double>(square.vertex_count(), 0.0);
  (*guides.painted_weights)[0] = 1.5;
  const auto refused = analyse(square, guides, default_settings());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "invalid parameters: painted weights must lie between 0 and 1");

  // Painting the right half asks for smaller quads there.
  for (std::size_t v = 0; v < square.vertex_count(); ++v) {
    (*guides.painted_weights)[v] = square.positions[v].x > 2.0 ? 1.0 : 0.0;
  }
  const auto painted = analyse(square, guides, default_settings());
  ASSERT_TRUE(painted.has_value()) << painted.error().message();
  const std::vector<double> sizes = painted->vertices_for(200);
  EXPECT_LT(sizes[4], 0.75 * sizes[0]);  // (4, 0) against (0, 0)
  // Weights of another count are not read.
  guides.painted_weights->pop_back();
  // The remaining weights still mark vertex 4 as painted, so equal sizes at both corners show that
  // the whole list was passed over, not just its missing end.
  const auto unpainted = analyse(square, guides, default_settings());
  ASSERT_TRUE(unpainted.has_value());
  const std::vector<double> even = unpainted->vertices_for(200);
  EXPECT_NEAR(even[4], even[0], 1e-9 * even[0]);
}

}  // namespace
}  // namespace tessivar
