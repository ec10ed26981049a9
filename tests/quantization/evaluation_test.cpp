#include "src/quantization/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "src/error.h"
#include "src/mesh/tri_mesh.h"
#include "src/quantization/arc_costs.h"
#include "src/quantization/lattice.h"
#include "src/quantization/quantizer.h"
#include "tests/support/grid_layouts.h"

namespace tessivar {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// `count` separate unit squares (square s: nodes 4s … 4s + 3 counter-clockwise from its lower
// left, arcs 4s bottom, 4s + 1 right, 4s + 2 top, 4s + 3 left) and glue arcs between the given
// nodes that bound no patch: at whole length 0 each glues its two nodes.
TMesh glued_squares(std::uint32_t count,
                    std::vector<std::pair<std::uint32_t, std::uint32_t>> glue) {
  TMesh tmesh;
  tmesh.traces.push_back(TMeshTrace{});
  const auto add_arc = [&](std::uint32_t from, std::uint32_t to) {
    const auto a = static_cast<std::uint32_t>(tmesh.arcs.size());
    TMeshArc arc;
    arc.nodes = {from, to};
    arc.span = {0.0, 1.0};
    arc.length = 1.0;
    tmesh.arcs.push_back(arc);
    tmesh.nodes[from].halves.push_back(2 * a);
    tmesh.nodes[to].halves.push_back(2 * a + 1);
  };
  for (std::uint32_t s = 0; s < count; ++s) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      TMeshNode corner;
      corner.kind = NodeKind::Corner;
      tmesh.nodes.push_back(corner);
    }
    for (std::uint32_t k = 0; k < 4; ++k) add_arc(4 * s + k, 4 * s + (k + 1) % 4);
    TMeshPatch patch;
    patch.shape = PatchShape::Rectangle;
    for (std::uint32_t k = 0; k < 4; ++k) patch.boundary.push_back(2 * (4 * s + k));
    patch.turns.assign(4, 1);
    for (const std::uint32_t h : patch.boundary) tmesh.arcs[h / 2].patches[h % 2] = s;
    patch.sides = patch_sides(patch, tmesh.arcs);
    tmesh.patches.push_back(std::move(patch));
  }
  for (const auto& [a, b] : glue) add_arc(a, b);
  measure_tmesh(tmesh, count);
  return tmesh;
}

std::vector<std::int64_t> square_lengths(const TMesh& tmesh, std::uint32_t count) {
  std::vector<std::int64_t> lengths(tmesh.arcs.size(), 0);
  for (std::uint32_t a = 0; a < 4 * count; ++a) lengths[a] = 1;
  return lengths;
}

TEST(EvaluateLengthsTest, UnusableQuadMeshesAreInfinite) {
  // The right sides of two squares glued the same way round.
  const TMesh same_way = glued_squares(2, {{1, 5}, {2, 6}});
  EXPECT_EQ(evaluate_lengths(same_way, square_lengths(same_way, 2)), kInf);
  // One square's right side glued to the left sides of two others: three quads on one edge.
  const TMesh thrice = glued_squares(3, {{2, 7}, {1, 4}, {2, 11}, {1, 8}});
  EXPECT_EQ(evaluate_lengths(thrice, square_lengths(thrice, 3)), kInf);
  // Glued the right way round, two squares make a sound strip.
  const TMesh strip = glued_squares(2, {{2, 7}, {1, 4}});
  EXPECT_EQ(evaluate_lengths(strip, square_lengths(strip, 2)), 0.0);
  // With the glue arcs kept open the squares stay apart.
  std::vector<std::int64_t> open = square_lengths(same_way, 2);
  open[8] = open[9] = 1;
  EXPECT_EQ(evaluate_lengths(same_way, open), 0.0);
}

TEST(EvaluateLengthsTest, GridOfRectanglesHasNoSpiral) {
  const double widths[] = {1.0, 2.0};
  const double heights[] = {1.5};
  const TMesh tmesh = testing::grid_layout(widths, heights);
  EXPECT_EQ(evaluate_lengths(tmesh, std::vector<std::int64_t>(tmesh.arcs.size(), 3)), 0.0);
  EXPECT_THROW(evaluate_lengths(tmesh, std::vector<std::int64_t>(3, 1)), InvariantBroken);
}

struct Candidate {
  TMesh layout;
  WalkGraph graph;
  std::vector<double> real;

  explicit Candidate(TMesh tmesh)
      : layout(std::move(tmesh)), graph(build_walk_graph(build_side_table(layout))) {
    for (const TMeshArc& arc : layout.arcs) real.push_back(arc.length);
  }
  LengthsEvaluation evaluate(const QuantizationRequest& request, double scale,
                             const std::vector<std::int64_t>& lengths,
                             const std::vector<std::int64_t>& lower,
                             const LengthsEvaluation& record = {}) const {
    return evaluate_candidate(layout, graph, real, request, scale, lengths,
                              quad_count(layout.patches, lengths), lower, record);
  }
};

TEST(EvaluateCandidateTest, FillsEveryField) {
  const double widths[] = {1.0, 2.0};
  const double heights[] = {1.5};
  const Candidate c(testing::grid_layout(widths, heights));
  // Arcs: 0, 1 bottom; 2, 3 top; 4, 5, 6 vertical (left, middle, right).
  const std::vector<std::int64_t> lengths = {2, 4, 2, 4, 3, 3, 3};
  const std::vector<std::int64_t> lower = {0, 3, 2, 0, 3};  // shorter than the arcs
  LengthsEvaluation record;
  record.spirals = 0.25;
  record.arc_count = 7;
  record.moves = 11;
  record.states_scanned = 99;
  record.turns_held = 2;
  record.from_selector = true;
  const LengthsEvaluation e = c.evaluate({}, 2.0, lengths, lower, record);
  EXPECT_FALSE(e.quad_error.has_value());
  EXPECT_EQ(e.spirals, 0.25);
  EXPECT_EQ(e.moves, 11u);
  EXPECT_EQ(e.states_scanned, 99u);
  EXPECT_EQ(e.turns_held, 2u);
  EXPECT_TRUE(e.from_selector);
  EXPECT_EQ(e.quads, 3u * 2 + 3 * 4);
  EXPECT_EQ(e.scale, 2.0);
  EXPECT_EQ(e.zero_arcs, 0u);
  EXPECT_EQ(e.at_lower, 2u);  // arcs 2 and 4; arc 0 sits on a bound of 0, which does not count
  EXPECT_EQ(e.collapsed_patches, 0u);
  // |2 − 2|, |4 − 4|, |2 − 2|, |4 − 4|, three times |3 − 3|.
  EXPECT_EQ(e.deviation, 0.0);
  EXPECT_EQ(e.most_deviation, 0.0);
  EXPECT_TRUE(e.sides_balanced);
  EXPECT_TRUE(e.lattice_sound);
  EXPECT_EQ(e.lengths, (std::vector<std::uint32_t>{2, 4, 2, 4, 3, 3, 3}));
  EXPECT_TRUE(e.alternatives.empty());

  const LengthsEvaluation wanted = c.evaluate({.wanted_quads = 20}, 2.0, lengths, lower);
  EXPECT_EQ(wanted.quad_error, 2.0 / 20.0);
  // A record that is already unsound stays so.
  record.lattice_sound = false;
  EXPECT_FALSE(c.evaluate({}, 2.0, lengths, lower, record).lattice_sound);
}

TEST(EvaluateCandidateTest, DeviationCollapseAndBalance) {
  const double widths[] = {1.0, 2.0};
  const double heights[] = {1.5};
  Candidate c(testing::grid_layout(widths, heights));
  c.real.resize(3);  // fewer real lengths than arcs: still divided by the whole lengths
  const std::vector<std::int64_t> flat = {2, 4, 2, 4, 0, 0, 0};
  const LengthsEvaluation e = c.evaluate({}, 1.0, flat, {0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(e.at_lower, 0u);  // zero arcs on bounds of 0 are not at a lower bound
  EXPECT_EQ(e.deviation, (1.0 + 2.0 + 1.0) / 7.0);
  EXPECT_EQ(e.most_deviation, 2.0);
  EXPECT_EQ(e.zero_arcs, 3u);
  EXPECT_EQ(e.collapsed_patches, 2u);  // both patches have side-0 totals of 0
  EXPECT_TRUE(e.sides_balanced);
  EXPECT_EQ(e.quads, 0u);

  const std::vector<std::int64_t> unbalanced = {2, 4, 3, 4, 1, 1, 1};
  const LengthsEvaluation u = c.evaluate({}, 1.0, unbalanced, {});
  EXPECT_FALSE(u.sides_balanced);
  EXPECT_FALSE(u.lattice_sound);
}

TEST(EvaluateCandidateTest, AnotherEulerCharacteristicClearsLatticeSound) {
  const double sizes[] = {1.0, 1.0};
  TMesh tmesh = testing::grid_layout(sizes, sizes);
  const std::vector<std::int64_t> lengths(tmesh.arcs.size(), 1);
  EXPECT_TRUE(Candidate(tmesh).evaluate({}, 1.0, lengths, {}).lattice_sound);
  tmesh.layout_euler = 2;  // the check itself stays clean
  const Candidate other(tmesh);
  const Lattice lattice = build_lattice(other.layout, lengths);
  EXPECT_EQ(check_lattice(lattice, other.layout, false), LatticeCheck{});
  EXPECT_FALSE(other.evaluate({}, 1.0, lengths, {}).lattice_sound);
}

}  // namespace
}  // namespace tessivar
