#include "src/quantization/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "src/error.h"
#include "src/linalg.h"
#include "tests/support/grid_layouts.h"

namespace tessivar {
namespace {

// One rectangle: arcs 0 bottom, 1 top, 2 left, 3 right.
TMesh one_rectangle() {
  const double sizes[] = {1.0};
  return testing::grid_layout(sizes, sizes);
}

std::vector<double> driver_weights(const std::vector<double>& targets) {
  std::vector<double> weights;
  for (const double t : targets) weights.push_back(1.0 / (t + 1.0));
  return weights;
}

// Three columns of rectangles by two rows, of unequal sizes.
TMesh three_by_two() {
  const double widths[] = {2.0, 3.0, 1.5};
  const double heights[] = {1.0, 2.5};
  return testing::grid_layout(widths, heights);
}

// Each arc's length, stretched more the higher its number.
std::vector<double> graded_targets(const TMesh& tmesh) {
  std::vector<double> targets;
  for (std::size_t i = 0; i < tmesh.arcs.size(); ++i) {
    targets.push_back(tmesh.arcs[i].length * (1.0 + 0.07 * static_cast<double>(i)));
  }
  return targets;
}

double weighted_mean(double a, double wa, double b, double wb) {
  return (wa * a + wb * b) / (wa + wb);
}

TEST(ProjectorTest, OppositeSidesMeetAtTheirWeightedMean) {
  const TMesh tmesh = one_rectangle();
  const std::vector<double> targets = {2.0, 5.0, 3.0, 7.5};
  const std::vector<double> weights = driver_weights(targets);
  const auto base = projector_rows(tmesh.patches, targets, weights, 0.0);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->rows, (std::vector<Terms>{{{2, -1.0}, {3, 1.0}}, {{0, -1.0}, {1, 1.0}}}));

  const CorridorProjector corridor{.base = &*base};
  const auto projected = active_bounds(corridor, {}, {});
  ASSERT_TRUE(projected);
  const double bottom_top = weighted_mean(2.0, weights[0], 5.0, weights[1]);
  const double left_right = weighted_mean(3.0, weights[2], 7.5, weights[3]);
  EXPECT_NEAR(projected->lengths[0], bottom_top, 1e-6);
  EXPECT_NEAR(projected->lengths[1], bottom_top, 1e-6);
  EXPECT_NEAR(projected->lengths[2], left_right, 1e-6);
  EXPECT_NEAR(projected->lengths[3], left_right, 1e-6);
  EXPECT_TRUE(projected->active.empty());
  // Nothing below its bound: the active-set loop returns the first projection as it is.
  EXPECT_EQ(project_active_set(corridor, {}, {}, true), projected->lengths);
}

TEST(ProjectorTest, EmptySelectionGivesTheClampedBaseProjection) {
  const TMesh tmesh = one_rectangle();
  const std::vector<double> targets = {1.0, 9.0, 4.0, 4.0};
  const std::vector<double> weights = driver_weights(targets);
  // With floor 0.5 the top may not go below 4.5, above the bottom and top's mean.
  const auto base = projector_rows(tmesh.patches, targets, weights, 0.5);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->lower, (std::vector<double>{0.5, 4.5, 2.0, 2.0}));
  const CorridorProjector corridor{.base = &*base};
  const auto projected = active_bounds(corridor, {}, {});
  ASSERT_TRUE(projected);
  const double mean = weighted_mean(1.0, weights[0], 9.0, weights[1]);
  ASSERT_LT(mean, 4.5);
  EXPECT_NEAR(projected->lengths[0], mean, 1e-6);
  EXPECT_EQ(projected->lengths[1], 4.5);
  EXPECT_NEAR(projected->lengths[2], 4.0, 1e-6);
  EXPECT_EQ(projected->active, std::vector<std::uint64_t>{1});
}

TEST(ProjectorTest, FloorZeroClampsAndTheActiveSetHoldsTheBound) {
  const TMesh tmesh = one_rectangle();
  const std::vector<double> targets = {1.0, 1.0, 9.0, 9.0};
  const auto base = projector_rows(tmesh.patches, targets, driver_weights(targets), 0.0);
  ASSERT_TRUE(base);
  CorridorProjector corridor{.base = &*base};
  // bottom + left = 1: unbounded, the bottom and top go to −0.5 and the sides to 1.5.
  const std::uint64_t row = corridor_rows(corridor, {{2, 1.0}, {0, 1.0}});
  EXPECT_EQ(row, 0u);
  EXPECT_EQ(corridor.added[0].terms, (Terms{{0, 1.0}, {2, 1.0}}));
  const std::vector<std::uint64_t> selected = {row};
  const std::vector<double> wanted = {1.0};

  const auto first = active_bounds(corridor, selected, wanted);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->active, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(first->lengths[0], 0.0);
  EXPECT_EQ(first->lengths[1], 0.0);
  EXPECT_NEAR(first->lengths[2], 1.5, 1e-6);
  EXPECT_NEAR(first->lengths[3], 1.5, 1e-6);

  const auto off = project_active_set(corridor, selected, wanted, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, first->lengths);
  // Held at 0, the bottom leaves the whole row to the left side.
  const auto on = project_active_set(corridor, selected, wanted, true);
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)[0], 0.0);
  EXPECT_EQ((*on)[1], 0.0);
  EXPECT_NEAR((*on)[2], 1.0, 1e-6);
  EXPECT_NEAR((*on)[3], 1.0, 1e-6);
}

TEST(ProjectorTest, HeldArcKeepsItsBound) {
  const TMesh tmesh = one_rectangle();
  const std::vector<double> targets = {4.0, 4.0, 6.0, 6.0};
  const std::vector<double> lower = {2.0, 0.0, 0.0, 0.0};
  std::vector<Terms> rows;
  for (const RectangleCondition& condition : rectangle_conditions(tmesh)) {
    Terms row;
    for (const auto& [arc, coefficient] : condition.terms) row.push_back({arc, coefficient});
    rows.push_back(row);
  }
  const std::vector<std::uint64_t> held = {0};
  const auto base = build_projector(rows, targets, driver_weights(targets), lower, held);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->start[0], 2.0);
  EXPECT_EQ(base->inverse_weights[0], 0.0);
  CorridorProjector corridor{.base = &*base};
  // Both rows pull the bottom: one to 7, the other below 0.
  const std::vector<std::uint64_t> selected = {corridor_rows(corridor, {{0, 1.0}}),
                                               corridor_rows(corridor, {{0, 1.0}, {2, 1.0}})};
  const std::vector<double> wanted = {7.0, -3.0};
  const auto projected = active_bounds(corridor, selected, wanted);
  ASSERT_TRUE(projected);
  EXPECT_EQ(projected->lengths[0], 2.0);
  const auto held_again = project_active_set(corridor, selected, wanted, true);
  ASSERT_TRUE(held_again);
  EXPECT_EQ((*held_again)[0], 2.0);
}

// The rows added one by one and joined through the Schur complement give the lengths of one
// dense solve of the stacked system [A; C] V [A; C]ᵀ μ = [0; t] − [A; C] x0.
TEST(ProjectorTest, SchurRowsAgreeWithADenseSolve) {
  const double widths[] = {2.0, 3.0, 1.5};
  const double heights[] = {1.0, 2.5};
  const TMesh tmesh = testing::grid_layout(widths, heights);
  const std::size_t n = tmesh.arcs.size();
  std::vector<double> targets;
  for (std::size_t i = 0; i < n; ++i) targets.push_back(tmesh.arcs[i].length * (1.0 + 0.07 * i));
  const std::vector<double> weights = driver_weights(targets);
  const auto base = projector_rows(tmesh.patches, targets, weights, 0.0);
  ASSERT_TRUE(base);
  CorridorProjector corridor{.base = &*base};
  const std::vector<Terms> added = {
      {{0, 1.0}, {4, -1.0}}, {{9, 1.0}, {12, 0.5}}, {{3, 1.0}, {1, 1.0}, {13, -2.0}}};
  const std::vector<double> wanted = {0.25, 4.0, 1.0};
  for (const Terms& row : added) corridor_rows(corridor, row);

  struct Case {
    std::vector<std::uint64_t> selected;
  };
  const Case cases[] = {{{0}}, {{2, 0}}, {{0, 1, 2}}, {{1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.selected));
    std::vector<double> targets_of_selection;
    std::vector<Terms> stacked = base->rows;
    std::vector<double> right(base->rows.size(), 0.0);
    for (const std::uint64_t k : c.selected) {
      targets_of_selection.push_back(wanted[k]);
      stacked.push_back(added[k]);
      right.push_back(wanted[k]);
    }
    const std::size_t size = stacked.size();
    std::vector<double> matrix(size * size, 0.0);
    for (std::size_t a = 0; a < size; ++a) {
      for (const Term& s : stacked[a]) right[a] -= s.coefficient * targets[s.index];
      for (std::size_t b = 0; b < size; ++b) {
        for (const Term& s : stacked[a]) {
          for (const Term& t : stacked[b]) {
            if (s.index == t.index)
              matrix[a * size + b] += s.coefficient * t.coefficient / weights[s.index];
          }
        }
      }
      matrix[a * size + a] += 1e-9;
    }
    const auto mu = solve_dense_cholesky(size, matrix, right);
    ASSERT_TRUE(mu);
    std::vector<double> dense = targets;
    for (std::size_t a = 0; a < size; ++a) {
      for (const Term& s : stacked[a])
        dense[s.index] += (*mu)[a] * s.coefficient / weights[s.index];
    }

    const auto projected = active_bounds(corridor, c.selected, targets_of_selection);
    ASSERT_TRUE(projected);
    EXPECT_TRUE(projected->active.empty());
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(projected->lengths[i], dense[i], 1e-7) << i;
  }
}

// Rows added again over one base, in another order and spelled another way, reuse the base's
// share of the work; what a projector holds must equal, bit for bit, a base that keeps nothing.
TEST(ProjectorTest, RowsAddedAgainMatchABaseThatKeepsNothing) {
  const TMesh tmesh = three_by_two();
  const std::vector<double> targets = graded_targets(tmesh);
  const auto base = projector_rows(tmesh.patches, targets, driver_weights(targets), 0.0);
  ASSERT_TRUE(base);
  Projector keeps_nothing = *base;
  keeps_nothing.added_rows = nullptr;

  const std::vector<Terms> first = {
      {{0, 1.0}, {4, -1.0}}, {{9, 1.0}, {12, 0.5}}, {{3, 1.0}, {1, 1.0}, {13, -2.0}}};
  CorridorProjector earlier{.base = &*base};
  for (const Terms& row : first) corridor_rows(earlier, row);

  // The same rows reversed, one written unsorted with a repeated arc, one over the arcs of an
  // added row with other coefficients, and one never added.
  const std::vector<Terms> again = {{{13, -1.0}, {1, 1.0}, {3, 1.0}, {13, -1.0}},
                                    {{9, 1.0}, {12, 0.5}},
                                    {{0, 1.0}, {4, 1.0}},
                                    {{2, 1.0}, {7, 1.0}},
                                    {{0, 1.0}, {4, -1.0}}};
  CorridorProjector kept{.base = &*base};
  CorridorProjector plain{.base = &keeps_nothing};
  for (const Terms& row : again) {
    EXPECT_EQ(corridor_rows(kept, row), corridor_rows(plain, row));
  }
  EXPECT_EQ(kept.added, plain.added);
  EXPECT_EQ(kept.schur, plain.schur);
}

// A factor continued from the rows a selection shares with the one before it must give, bit for
// bit, what a projection from scratch gives: after a row is dropped from the middle or the end,
// after rows are appended, for an unrelated selection and for one repeated as it was.
TEST(ProjectorTest, ContinuedSchurFactorChangesNoBit) {
  const TMesh tmesh = three_by_two();
  const std::vector<double> targets = graded_targets(tmesh);
  const auto base = projector_rows(tmesh.patches, targets, driver_weights(targets), 0.0);
  ASSERT_TRUE(base);
  CorridorProjector corridor{.base = &*base};
  const std::vector<Terms> added = {{{0, 1.0}, {4, -1.0}},          {{9, 1.0}, {12, 0.5}},
                                    {{3, 1.0}, {1, 1.0}, {13, -2.0}}, {{2, 1.0}, {7, 1.0}},
                                    {{5, -1.0}, {8, 2.0}},           {{6, 1.0}, {10, -1.0}},
                                    {{11, 1.0}, {0, 0.5}, {9, -1.0}}, {{1, 1.0}, {2, -1.0}}};
  for (const Terms& row : added) corridor_rows(corridor, row);

  const std::vector<std::vector<std::uint64_t>> selections = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 4, 5, 6, 7}, {0, 1, 2, 4, 5, 6},
      {0, 1, 2, 4, 5, 6, 3, 7}, {0, 1, 2, 4, 5, 6, 3, 7}, {7, 6, 5},
      {7, 6, 5, 4, 3, 2, 1}, {}, {1}};
  SchurFactor reuse;
  for (const auto& selected : selections) {
    SCOPED_TRACE(::testing::PrintToString(selected));
    std::vector<double> wanted;
    for (const std::uint64_t k : selected) wanted.push_back(0.25 * static_cast<double>(k) - 0.5);
    const auto fresh = active_bounds(corridor, selected, wanted);
    const auto continued = active_bounds(corridor, selected, wanted, &reuse);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(continued);
    EXPECT_EQ(continued->lengths, fresh->lengths);
    EXPECT_EQ(continued->active, fresh->active);
    EXPECT_EQ(reuse.rows, selected);
  }
}

TEST(ProjectorTest, RowsOfAPatchWithAnArcOnOppositeSides) {
  // A rectangle whose sides 1 and 3 are arc 0 both ways: its second row cancels and stays.
  TMeshPatch patch;
  patch.shape = PatchShape::Rectangle;
  patch.boundary = {0, 2, 1, 5};
  patch.turns = {1, 1, 1, 1};
  const std::vector<TMeshPatch> patches = {patch};
  const std::vector<double> targets = {3.0, 2.0, 4.0};
  const auto base = projector_rows(patches, targets, driver_weights(targets), 0.0);
  ASSERT_TRUE(base);
  ASSERT_EQ(base->rows.size(), 2u);
  EXPECT_EQ(base->rows[0], (Terms{{1, 1.0}, {2, -1.0}}));
  EXPECT_TRUE(base->rows[1].empty());
  const CorridorProjector corridor{.base = &*base};
  const auto projected = active_bounds(corridor, {}, {});
  ASSERT_TRUE(projected);
  EXPECT_NEAR(projected->lengths[0], 3.0, 1e-9);
  EXPECT_NEAR(projected->lengths[1], projected->lengths[2], 1e-6);
}

TEST(ProjectorTest, FailuresAndBrokenInvariants) {
  const TMesh tmesh = one_rectangle();
  const std::vector<double> targets = {1.0, 1.0, 2.0, 2.0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A weight that makes the normal matrix not a number: no base.
  EXPECT_FALSE(
      projector_rows(tmesh.patches, targets, std::vector<double>{nan, 1.0, 1.0, 1.0}, 0.0));

  const auto base = projector_rows(tmesh.patches, targets, driver_weights(targets), 0.0);
  ASSERT_TRUE(base);
  CorridorProjector corridor{.base = &*base};
  const std::vector<std::uint64_t> broken = {corridor_rows(corridor, {{0, nan}})};
  const std::vector<double> wanted = {1.0};
  EXPECT_FALSE(active_bounds(corridor, broken, wanted));
  EXPECT_FALSE(project_active_set(corridor, broken, wanted, true));

  EXPECT_THROW(corridor_rows(corridor, {{4, 1.0}}), InvariantBroken);
  EXPECT_THROW(active_bounds(corridor, std::vector<std::uint64_t>{1}, wanted), InvariantBroken);
  const std::vector<Terms> rows = {{{7, 1.0}}};
  EXPECT_THROW(build_projector(rows, targets, targets, targets, {}), InvariantBroken);
  const std::vector<std::uint64_t> held = {4};
  EXPECT_THROW(build_projector({}, targets, targets, targets, held), InvariantBroken);
}

}  // namespace
}  // namespace tessivar
