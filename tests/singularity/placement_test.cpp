/*
 * Exercises the placement step that splits large indices of a cross field onto neighbours and
 * cancels opposite singular vertices, on small flat grids and two closed meshes. On the grids a
 * constant field is the start, and moved_field plants singular vertices at chosen places by moving
 * index units along edges. The field then goes through place, and the tests read the counters,
 * energies and new field it returns. The search reach steers which stage acts: 1e-9 leaves the
 * first pass no pair, while 3 or 10 brings pairs within range.
 */
#include "src/singularity/placement.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "src/singularity/pairs.h"
#include "tests/support/fields.h"
#include "tests/support/meshes.h"
#include "tests/support/real_meshes.h"

namespace tessivar {
namespace {

using testing::constant_field;
using testing::field_fixture;

// Vertex number on the 6 × 6 grid, whose rows hold 7 vertices: (3, 4) is 7 × 4 + 3 = 31. It fits
// grid(6) alone; i and j run from 0 to 6, and both 0 and 6 lie on the border.
constexpr std::uint32_t at(std::uint32_t i, std::uint32_t j) { return 7 * j + i; }

// A constant field on the flat 6 × 6 grid with units moved along the given directed edges:
// each move lowers the index of the first vertex by one and raises that of the second.
CrossField moved_field(const testing::FieldFixture& fx,
                       std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> moves) {
  // The graph is needed to turn a pair of vertices into the corner that move_unit takes, so the
  // two must be joined by an edge.
  const SingularityGraph graph =
      SingularityGraph::build(fx.surface, fx.work.topology, fx.work.frames);
  AngleField field = AngleField::build(fx.surface, fx.work.topology, fx.work.frames,
                                       constant_field(fx, {1, 0.2, 0}), 0.0);
  // Moves add up in list order. {(2, 3), (3, 3)} followed by {(3, 3), (4, 3)} takes (3, 3) to +1
  // and back to 0, which leaves -1 and +1 two edges apart.
  for (const auto& [a, b] : moves) field.move_unit(graph.corner_of_edge(a, b));
  return std::move(field).to_cross_field();
}

// Angles are compared as bytes, so a difference in the last bit counts and 0.0 differs from -0.0.
// The size test has to come before memcmp, which could otherwise read past the shorter array.
bool same_field(const CrossField& a, const CrossField& b) {
  return a.jumps == b.jumps && a.indices == b.indices && a.angles.size() == b.angles.size() &&
         std::memcmp(a.angles.data(), b.angles.data(), a.angles.size() * sizeof(double)) == 0;
}

SingularityPlacement place(const WorkSurface& surface, const CrossField& field,
                           PlacementInputs inputs, std::uint64_t trials = 2000) {
  // A failed placement is recorded without ending the test, and the default result returned below
  // lets the caller's checks run on instead of reading an absent value.
  Result<SingularityPlacement> placed = AngleFieldPlacer(trials).place(surface, field, inputs);
  EXPECT_TRUE(placed.has_value()) << (placed ? "" : placed.error().message());
  return placed ? std::move(*placed) : SingularityPlacement{};
}

TEST(AngleFieldPlacerTest, FieldWithoutSingularitiesComesBackUnchanged) {
  const auto fx = field_fixture(testing::grid(6));
  const CrossField field = constant_field(*fx, {1, 0.2, 0});
  const SingularityPlacement out = place(fx->surface, field, {.search_reach = 4.0});
  EXPECT_TRUE(same_field(out.cross_field, field));
  EXPECT_EQ(out.singular_before, 0u);
  EXPECT_EQ(out.singular_after, 0u);
  EXPECT_EQ(out.paths_tried, 0u);
  EXPECT_EQ(out.units_moved, 0u);
  EXPECT_EQ(out.energy_before, out.energy_after);
}

TEST(AngleFieldPlacerTest, SplitsLargeIndicesOntoFreeNeighbours) {
  const auto fx = field_fixture(testing::grid(6));
  struct Case {
    const char* name;
    CrossField field;
    std::uint64_t moves;
    std::vector<std::pair<std::uint32_t, int>> after;  // (vertex, index)
  };
  // A free neighbour has index 0 and lies off the border. Those of (3, 3) in the second case are
  // (2, 2), (3, 4) and (4, 4), numbered 16, 31 and 32; two moves bring -3 to -1, so the last one
  // stays at 0.
  const Case cases[] = {
      // +2 at (1, 1): (2, 1) and (1, 2) are singular and the rest border, so only (2, 2) is free.
      {"plus two",
       moved_field(*fx, {{at(2, 1), at(1, 1)}, {at(1, 2), at(1, 1)}}),
       1,
       {{at(1, 1), 1}, {at(2, 2), 1}, {at(2, 1), -1}, {at(1, 2), -1}}},
      // -3 at (3, 3): three neighbours took +1; the first two free ones in order get -1.
      {"minus three",
       moved_field(*fx, {{at(3, 3), at(2, 3)}, {at(3, 3), at(4, 3)}, {at(3, 3), at(3, 2)}}),
       2,
       {{at(3, 3), -1}, {at(2, 2), -1}, {at(3, 4), -1}, {at(4, 4), 0}, {at(2, 3), 1}}},
  };
  for (const Case& c : cases) {
    // A reach too short for any pair leaves only the splitting.
    const SingularityPlacement out = place(fx->surface, c.field, {.search_reach = 1e-9});
    EXPECT_EQ(out.units_moved, c.moves) << c.name;
    EXPECT_EQ(out.pairs_cancelled, 0u) << c.name;
    for (const auto& [v, index] : c.after)
      EXPECT_EQ(out.cross_field.indices[v], index) << c.name << " " << v;
    EXPECT_EQ(testing::index_sum(out.cross_field), testing::index_sum(c.field)) << c.name;
    // A split makes a regular vertex singular while its source stays singular, so the count grows
    // by one a move: from 3 to 4 in the first case, from 4 to 6 in the second.
    EXPECT_EQ(out.singular_after, out.singular_before + c.moves) << c.name;
  }
}

TEST(AngleFieldPlacerTest, RefusedPairsLeaveTheFieldExactlyAndTrialsAreBounded) {
  const auto fx = field_fixture(testing::grid(6));
  // Splitting happens even when every cancellation is refused. It leaves +1 at (1, 1) and (2, 2)
  // against -1 at (2, 1) and (1, 2), the 2 × 2 = 4 pairs behind the bound below. The refused run
  // is therefore compared with another split field, not with the input.
  const CrossField field = moved_field(*fx, {{at(2, 1), at(1, 1)}, {at(1, 2), at(1, 1)}});
  // Tolerance -1 refuses every cancellation; a tiny reach finds none to refuse.
  const SingularityPlacement refused =
      place(fx->surface, field, {.search_reach = 10.0, .singularity_tolerance = -1.0});
  const SingularityPlacement untried = place(fx->surface, field, {.search_reach = 1e-9});
  EXPECT_GT(refused.paths_tried, 0u);
  EXPECT_EQ(refused.pairs_cancelled, 0u);
  EXPECT_EQ(untried.paths_tried, 0u);
  EXPECT_TRUE(same_field(refused.cross_field, untried.cross_field));
  EXPECT_EQ(refused.energy_after, untried.energy_after);
  // Each refused pair is judged once: two starts, two ends.
  EXPECT_LE(refused.paths_tried, 4u);

  // The last argument replaces the default limit of 2000 trials, so the search has to stop after
  // its first path.
  const SingularityPlacement one =
      place(fx->surface, field, {.search_reach = 10.0, .singularity_tolerance = -1.0}, 1);
  EXPECT_EQ(one.paths_tried, 1u);
}

TEST(AngleFieldPlacerTest, CancelsANearbyPair) {
  const auto fx = field_fixture(testing::grid(6));
  const CrossField field = moved_field(*fx, {{at(2, 3), at(3, 3)}, {at(3, 3), at(4, 3)}});
  // -1 at (2, 3), +1 at (4, 3), two edges apart.
  const SingularityPlacement out = place(fx->surface, field, {.search_reach = 3.0});
  EXPECT_EQ(out.singular_before, 2u);
  EXPECT_EQ(out.pairs_cancelled, 1u);
  EXPECT_EQ(out.singular_after, 0u);
  EXPECT_LT(out.energy_after, out.energy_before);
  for (const std::int8_t i : out.cross_field.indices) EXPECT_EQ(i, 0);
}

TEST(AngleFieldPlacerTest, StrictPassRunsOnlyWithHardEdges) {
  const auto plain = field_fixture(testing::grid(6));
  const auto hard = field_fixture(testing::grid(6), {{at(5, 6), at(6, 6)}});
  for (const auto* fx : {plain.get(), hard.get()}) {
    // Built anew for each fixture, because the field rests on that fixture's topology and frames.
    // The hard edge lies on the border three rows from the pair, so the two runs differ in whether
    // the strict pass runs, not in the planted indices.
    const CrossField field = moved_field(*fx, {{at(2, 3), at(3, 3)}, {at(3, 3), at(4, 3)}});
    // The first pass reaches nothing; only the unbounded strict pass can pair.
    const SingularityPlacement out = place(fx->surface, field, {.search_reach = 1e-9});
    EXPECT_EQ(out.paths_tried, fx == hard.get() ? 1u : 0u);
  }
}

TEST(AngleFieldPlacerTest, BrokenFieldMeshIsAnError) {
  WorkSurface surface;
  // Called directly, since place would count the error as a test failure. A surface without
  // triangles gives an error value, not an exception.
  const Result<SingularityPlacement> out = AngleFieldPlacer().place(surface, CrossField{}, {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(), "invalid mesh: work mesh has no triangles");
}

TEST(AngleFieldPlacerTest, IndexDiagnosticsAtEntryAndAtExitWhenChanged) {
  const auto fx = field_fixture(testing::grid(6));
  const CrossField pair = moved_field(*fx, {{at(2, 3), at(3, 3)}, {at(3, 3), at(4, 3)}});
  const CrossField plain = constant_field(*fx, {1, 0.2, 0});
  // The environment belongs to the whole process, so the variable is cleared again before the
  // checks. Each capture is collected before the next one starts, as googletest allows one capture
  // of stderr at a time.
  setenv("TESSIVAR_DEBUG_INDEX", "", 1);
  ::testing::internal::CaptureStderr();
  place(fx->surface, pair, {.search_reach = 3.0});
  const std::string changed = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  place(fx->surface, plain, {.search_reach = 3.0});
  const std::string unchanged = ::testing::internal::GetCapturedStderr();
  unsetenv("TESSIVAR_DEBUG_INDEX");
  EXPECT_EQ(changed,
            "index entry: 0 disagreements, 2 singular for the map, 0 of index 2 or more\n"
            "index exit: 0 disagreements, 0 singular for the map, 0 of index 2 or more\n");
  // This run moved nothing, so the entry line stands alone.
  EXPECT_EQ(unchanged,
            "index entry: 0 disagreements, 0 singular for the map, 0 of index 2 or more\n");
}

// Closed real meshes: indices add up to 4χ before and after, and the count never grows.
TEST(AngleFieldPlacerTest, RealClosedMeshesKeepTheirIndexSum) {
  for (const char* name : {"spot.obj", "fertility.off"}) {
    const auto fx = field_fixture(testing::load_mesh(name));
    const CrossField field = testing::solved_field(*fx);
    const std::int64_t chi = testing::euler_characteristic(fx->surface.mesh);
    // Indices count quarter turns, so a closed surface with χ = 2 must add up to 8. Checking the
    // input first keeps a wrong starting field from being blamed on the placer.
    EXPECT_EQ(testing::index_sum(field), 4 * chi) << name;
    // Taking the reach from the mean edge makes it cover about two edges whatever the scale of the
    // mesh.
    const double length = fx->surface.mesh.edge_length_stats().mean;
    const SingularityPlacement out = place(fx->surface, field, {.search_reach = 2.0 * length});
    EXPECT_EQ(testing::index_sum(out.cross_field), 4 * chi) << name;
    EXPECT_LE(out.singular_after, out.singular_before) << name;
    // Counted afresh from the indices, so the reported counter is held against the field itself.
    std::uint64_t singular = 0;
    for (const std::int8_t i : out.cross_field.indices) singular += i != 0;
    EXPECT_EQ(singular, out.singular_after) << name;
    // Printed for reading, not checked. The casts make the arguments match %llu on platforms where
    // std::uint64_t is unsigned long.
    std::printf("%s: %llu singular before, %llu after, %llu pairs, %llu moved, %llu tried\n", name,
                static_cast<unsigned long long>(out.singular_before),
                static_cast<unsigned long long>(out.singular_after),
                static_cast<unsigned long long>(out.pairs_cancelled),
                static_cast<unsigned long long>(out.units_moved),
                static_cast<unsigned long long>(out.paths_tried));
  }
}

}  // namespace
}  // namespace tessivar
