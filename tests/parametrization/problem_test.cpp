#include "src/parametrization/problem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

#include "tests/support/map_fixtures.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

ParametrizationProblem build_or_fail(const WorkSurface& surface, const CrossField& field,
                                     double edge_length) {
  Result<ParametrizationProblem> problem =
      ParametrizationProblem::build(surface, field, edge_length);
  if (!problem) throw std::runtime_error(problem.error().message());
  return std::move(*problem);
}

TEST(ParametrizationProblem, RefusesEdgeLengthsThatAreNotPositive) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(2), {}, false);
  const CrossField field = testing::constant_field(surface.mesh, {1, 0, 0});
  const struct {
    double length;
    const char* message;
  } cases[] = {
      {0.0, "invalid parameters: edge length 0 is not positive"},
      {-1.0, "invalid parameters: edge length -1 is not positive"},
      {std::numeric_limits<double>::infinity(),
       "invalid parameters: edge length inf is not positive"},
      {std::numeric_limits<double>::quiet_NaN(),
       "invalid parameters: edge length NaN is not positive"},
  };
  for (const auto& c : cases) {
    const auto problem = ParametrizationProblem::build(surface, field, c.length);
    ASSERT_FALSE(problem.has_value());
    EXPECT_EQ(problem.error().message(), c.message);
  }
  EXPECT_TRUE(ParametrizationProblem::build(surface, field, 1e-310).has_value());  // subnormal

  const WorkSurface empty = testing::surface_with_lines(TriMesh{}, {}, false);
  const auto refused = ParametrizationProblem::build(empty, CrossField{}, 1.0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid mesh: work mesh has no triangles");
}

// On a flat grid with a constant field and only the pins, the map is the projection onto the
// field's directions divided by the edge length, up to a translation, and the solve needs no
// condition iteration beyond the first.
TEST(ParametrizationProblem, FlatGridMapIsTheScaledProjection) {
  const double angle = 0.4;
  const Vector3 d1{std::cos(angle), std::sin(angle), 0.0};
  const Vector3 d2{-std::sin(angle), std::cos(angle), 0.0};
  const WorkSurface surface = testing::surface_with_lines(testing::grid(5), {}, false);
  const CrossField field = testing::constant_field(surface.mesh, d1);
  const double h = 0.5;
  const ParametrizationProblem problem = build_or_fail(surface, field, h);
  const std::vector<Condition> conditions = problem.seam_conditions();
  EXPECT_EQ(conditions.size(), 2u);  // no seam: the two pins only
  EXPECT_EQ(problem.unknown_count(), 2 * surface.mesh.vertex_count());

  const std::vector<double> multipliers(surface.mesh.triangle_count(), 1.0);
  const auto solution = problem.solve(multipliers, conditions, {});
  ASSERT_TRUE(solution.has_value()) << solution.error().message();
  EXPECT_LE(solution->mismatch, 1e-9);
  const auto uv = problem.corner_uv(solution->values);
  ASSERT_EQ(uv.size(), 3 * surface.mesh.triangle_count());
  double du = 0.0, dv = 0.0;
  for (std::uint32_t c = 0; c < uv.size(); ++c) {
    const Vector3& p = surface.mesh.positions[surface.mesh.corner_vertex(c)];
    const double offset_u = uv[c][0] - dot(p, d1) / h;
    const double offset_v = uv[c][1] - dot(p, d2) / h;
    if (c == 0) {
      du = offset_u;
      dv = offset_v;
    }
    // The tiny regularisation that keeps every unknown solvable pulls values toward 0.
    EXPECT_NEAR(offset_u, du, 1e-4);
    EXPECT_NEAR(offset_v, dv, 1e-4);
  }
  const MapMeasure measure = problem.measure(uv);
  EXPECT_TRUE(measure.folded.empty());
  EXPECT_NEAR(measure.mean_distortion, 0.0, 1e-5);
  EXPECT_NEAR(measure.largest_stretch, 1.0, 1e-4);
}

// Separate pieces share one system, yet the map of one must not follow how stiff another is:
// the rounds stiffen the folds of a speck a millionfold and more, and a large piece beside it
// must not be pulled towards its pin (nor the speck by a stiffened large piece).
TEST(ParametrizationProblem, APieceMapDoesNotFollowTheStiffnessOfAnother) {
  TriMesh mesh = testing::grid(4);
  const std::size_t large_triangles = mesh.triangle_count();
  const TriMesh speck = testing::grid(2);
  const auto first = static_cast<std::uint32_t>(mesh.vertex_count());
  for (const Vector3& p : speck.positions) mesh.positions.push_back(0.03 * p + Vector3{10, 0, 0});
  for (const Triangle& t : speck.triangles)
    mesh.triangles.push_back({t[0] + first, t[1] + first, t[2] + first});
  const WorkSurface surface = testing::surface_with_lines(std::move(mesh), {}, false);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(surface.mesh, {1, 0, 0}), 0.5);
  const std::vector<Condition> conditions = problem.seam_conditions();
  const std::size_t triangles = surface.mesh.triangle_count();
  const auto plain = problem.solve(std::vector<double>(triangles, 1.0), conditions, {});
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  const auto plain_uv = problem.corner_uv(plain->values);

  const struct {
    const char* name;
    bool stiffen_speck;
    double factor;
  } cases[] = {
      {"speck a thousandfold", true, 1e3},
      {"speck ten millionfold", true, 1e7},
      {"large piece ten millionfold", false, 1e7},
  };
  for (const auto& c : cases) {
    std::vector<double> multipliers(triangles, 1.0);
    for (std::size_t t = 0; t < triangles; ++t)
      if ((t >= large_triangles) == c.stiffen_speck) multipliers[t] = c.factor;
    const auto stiff = problem.solve(multipliers, conditions, {});
    ASSERT_TRUE(stiff.has_value()) << c.name << ": " << stiff.error().message();
    const auto uv = problem.corner_uv(stiff->values);
    // The other piece's corners; its map spans 8 units (large) or 0.24 (speck).
    double largest_gap = 0.0;
    for (std::size_t corner = 0; corner < uv.size(); ++corner) {
      if ((corner / 3 >= large_triangles) == c.stiffen_speck) continue;
      largest_gap = std::max({largest_gap, std::abs(uv[corner][0] - plain_uv[corner][0]),
                              std::abs(uv[corner][1] - plain_uv[corner][1])});
    }
    EXPECT_LT(largest_gap, 1e-7) << c.name;
  }
}

TEST(ParametrizationProblem, SolvesWithoutConditionsOnce) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(3), {}, false);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(surface.mesh, {1, 0, 0}), 1.0);
  const std::vector<double> multipliers(surface.mesh.triangle_count(), 1.0);
  const auto solution = problem.solve(multipliers, {}, {});
  ASSERT_TRUE(solution.has_value());
  EXPECT_EQ(solution->mismatch, 0.0);
}

TEST(ParametrizationProblem, ReportsConditionsThatCannotBeMet) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(3), {}, false);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(surface.mesh, {1, 0, 0}), 1.0);
  const std::vector<double> multipliers(surface.mesh.triangle_count(), 1.0);
  const std::vector<Condition> contradiction{{{{0, 1.0}}, 0.0}, {{{0, 1.0}}, 1.0}};

  const auto stuck = problem.solve(multipliers, contradiction, {});
  ASSERT_FALSE(stuck.has_value());
  const std::string message = stuck.error().message();
  const std::string start = "numerical failure: conditions cannot all be met (mismatch stuck at ";
  ASSERT_EQ(message.rfind(start, 0), 0u) << message;
  const std::size_t after = message.find(" after ");
  const int iterations = std::stoi(message.substr(after + 7));
  EXPECT_LT(iterations, 40) << message;

  const auto at_once = problem.solve(multipliers, contradiction, {.iteration_limit = 0});
  ASSERT_FALSE(at_once.has_value());
  EXPECT_EQ(at_once.error().message(),
            "numerical failure: conditions not met after 0 iterations (mismatch inf)");

  const auto limited = problem.solve(multipliers, contradiction, {.iteration_limit = 3});
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().message().rfind(
                "numerical failure: conditions not met after 3 iterations (mismatch ", 0),
            0u);
}

// Two conditions on one unknown a gap apart leave half the gap as the mismatch for good; that is
// met when it is within 1e-8 of the largest unknown, and a failure otherwise.
TEST(ParametrizationProblem, MismatchesBelowPrecisionAreMet) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(3), {}, false);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(surface.mesh, {1, 0, 0}), 1.0);
  const std::vector<double> multipliers(surface.mesh.triangle_count(), 1.0);
  const struct {
    double at, gap;
    bool met;
  } cases[] = {{0.0, 1e-8, true}, {0.0, 1e-6, false}, {1000.0, 2e-6, true}, {1000.0, 1e-4, false}};
  for (const auto& c : cases) {
    const std::vector<Condition> pair{{{{0, 1.0}}, c.at}, {{{0, 1.0}}, c.at + c.gap}};
    for (const SolveParameters parameters :
         {SolveParameters{}, SolveParameters{.iteration_limit = 3}}) {
      const auto solution = problem.solve(multipliers, pair, parameters);
      ASSERT_EQ(solution.has_value(), c.met) << c.at << " " << c.gap;
      if (c.met) {
        EXPECT_NEAR(solution->values[0], c.at + c.gap / 2.0, c.gap);
      }
    }
  }
}

// Mismatches print with exactly three decimals, however small or large.
TEST(ParametrizationProblem, MismatchTextsHaveThreeDecimals) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(3), {}, false);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(surface.mesh, {1, 0, 0}), 1.0);
  const std::vector<double> multipliers(surface.mesh.triangle_count(), 1.0);
  const struct {
    double gap;  // between two conditions on one unknown: the mismatch settles at half of it
    const char* mismatch;
  } cases[] = {{0.00574, "0.003"}, {25.0, "12.500"}, {0.0004, "0.000"}};
  for (const auto& c : cases) {
    const std::vector<Condition> contradiction{{{{0, 1.0}}, 0.0}, {{{0, 1.0}}, c.gap}};
    const auto stuck = problem.solve(multipliers, contradiction, {});
    ASSERT_FALSE(stuck.has_value());
    const std::string message = stuck.error().message();
    const std::string start =
        "numerical failure: conditions cannot all be met (mismatch stuck at " +
        std::string(c.mismatch) + " after ";
    EXPECT_EQ(message.rfind(start, 0), 0u) << message;
    EXPECT_EQ(message.substr(message.size() - 12), " iterations)") << message;

    const auto limited = problem.solve(multipliers, contradiction, {.iteration_limit = 3});
    ASSERT_FALSE(limited.has_value());
    EXPECT_EQ(limited.error().message(),
              "numerical failure: conditions not met after 3 iterations (mismatch " +
                  std::string(c.mismatch) + ")");
  }
}

TEST(ParametrizationProblem, ReusesOneAnalysisForOneConditionList) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(4), {}, false);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(surface.mesh, {1, 0, 0}), 1.0);
  std::vector<double> multipliers(surface.mesh.triangle_count(), 1.0);
  const std::vector<Condition> conditions = problem.seam_conditions();
  ASSERT_TRUE(problem.solve(multipliers, conditions, {}).has_value());
  multipliers[3] = 8.0;
  ASSERT_TRUE(problem.solve(multipliers, conditions, {}).has_value());
  EXPECT_EQ(problem.factor_counts().analyses, 1u);
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// Solves take what earlier solves left where their matrix allows: conditions with other
// right-hand sides or in another order reuse a factor, an exact repeat takes the earlier
// outcome, added conditions make one new factor (on a system this small a factorisation is
// cheaper than updating). Each answer is that of a problem solving afresh.
TEST(ParametrizationProblem, KeptFactorsGiveTheSolutionsOfFreshSolves) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(12), {}, false);
  const CrossField field = testing::constant_field(surface.mesh, {1, 0, 0});
  const ParametrizationProblem problem = build_or_fail(surface, field, 1.0);
  std::vector<double> multipliers(surface.mesh.triangle_count(), 1.0);
  const std::vector<Condition> base = problem.seam_conditions();
  const auto fresh = [&](const std::vector<Condition>& conditions) {
    const ParametrizationProblem own = build_or_fail(surface, field, 1.0);
    return own.solve(multipliers, conditions, {})->values;
  };
  const auto counts = [&] {
    const auto r = problem.reuse_counts();
    return std::array<std::uint64_t, 3>{problem.factor_counts().factorisations + r.updated,
                                        r.reused, r.repeated};
  };
  // The base conditions and two more with these right-hand sides.
  const auto plus = [&](double a, double b) {
    std::vector<Condition> c = base;
    c.push_back({{{10, 1.0}}, a});
    c.push_back({{{20, 1.0}, {301, -1.0}}, b});
    return c;
  };
  std::vector<Condition> reordered = plus(3.0, 0.5);
  std::rotate(reordered.begin(), reordered.end() - 1, reordered.end());
  const struct {
    const char* name;
    std::vector<Condition> conditions;
    std::array<std::uint64_t, 3> counts;  // new factors, reused, repeated
  } steps[] = {
      {"the first solve factorises", base, {1, 0, 0}},
      {"added conditions make a factor", plus(2.0, 1.0), {2, 0, 0}},
      {"other right-hand sides reuse", plus(3.0, -1.0), {2, 1, 0}},
      {"an exact repeat takes the outcome", plus(3.0, -1.0), {2, 1, 1}},
      {"another order reuses", reordered, {2, 2, 1}},
  };
  for (const auto& step : steps) {
    const auto solution = problem.solve(multipliers, step.conditions, {});
    ASSERT_TRUE(solution.has_value()) << step.name;
    EXPECT_LT(largest_difference(solution->values, fresh(step.conditions)), 1e-8) << step.name;
    EXPECT_EQ(counts(), step.counts) << step.name;
  }
  multipliers[4] = 3.0;
  const auto stiffer = problem.solve(multipliers, steps[1].conditions, {});
  ASSERT_TRUE(stiffer.has_value());
  EXPECT_LT(largest_difference(stiffer->values, fresh(steps[1].conditions)), 1e-8);
  EXPECT_EQ(counts()[0], 3u);
}

// Releasing the factors of one set of multipliers leaves the others: a solve with other
// multipliers still repeats its outcome, one with the released multipliers factorises anew,
// into the memory of the released factor, and comes out bit for bit as the first time.
TEST(ParametrizationProblem, ReleasedFactorsAreMadeAgainAndTheOthersStay) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(8), {}, false);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(surface.mesh, {1, 0, 0}), 1.0);
  const std::vector<Condition> conditions = problem.seam_conditions();
  const std::vector<double> plain(surface.mesh.triangle_count(), 1.0);
  std::vector<double> stiffer = plain;
  stiffer[5] = 4.0;
  const auto first = problem.solve(plain, conditions, {});
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(problem.solve(stiffer, conditions, {}).has_value());
  EXPECT_EQ(problem.factor_counts().factorisations, 2u);

  problem.release_factors(plain);
  ASSERT_TRUE(problem.solve(stiffer, conditions, {}).has_value());
  EXPECT_EQ(problem.reuse_counts().repeated, 1u);
  EXPECT_EQ(problem.factor_counts().factorisations, 2u);

  const auto again = problem.solve(plain, conditions, {});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(problem.factor_counts().factorisations, 3u);
  EXPECT_EQ(problem.factor_counts().refilled, 1u);
  EXPECT_EQ(problem.reuse_counts().repeated, 1u);
  ASSERT_EQ(again->values.size(), first->values.size());
  for (std::size_t i = 0; i < first->values.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(again->values[i]),
              std::bit_cast<std::uint64_t>(first->values[i]))
        << i;
}

// Solves that only change the multipliers hand the factor cache their values alone; the
// answers are bit for bit those of a problem solving afresh, also when exact zeros (a triangle
// without weight) take entries out of the system and put them back.
TEST(ParametrizationProblem, RefilledSystemsSolveAsFreshOnes) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(12), {}, false);
  const CrossField field = testing::constant_field(surface.mesh, {1, 0, 0});
  const ParametrizationProblem problem = build_or_fail(surface, field, 1.0);
  std::vector<Condition> conditions = problem.seam_conditions();
  conditions.push_back({{{20, 1.0}, {301, -1.0}}, 0.5});
  const std::size_t faces = surface.mesh.triangle_count();
  const auto with = [&](std::size_t t, double m) {
    std::vector<double> multipliers(faces, 1.0);
    multipliers[t] = m;
    return multipliers;
  };
  const struct {
    const char* name;
    std::vector<double> multipliers;
    std::uint64_t patterns;
  } steps[] = {
      {"the first solve lists the positions", with(0, 1.0), 1},
      {"new multipliers keep them", with(40, 4.0), 1},
      {"a triangle without weight leaves entries out", with(40, 0.0), 2},
      {"the same zeros keep the positions", with(41, 0.0), 3},
      {"weight again puts them back", with(41, 2.0), 4},
      {"and keeps them", with(7, 2.0), 4},
  };
  for (const auto& step : steps) {
    const auto solution = problem.solve(step.multipliers, conditions, {});
    const ParametrizationProblem own = build_or_fail(surface, field, 1.0);
    const auto fresh = own.solve(step.multipliers, conditions, {});
    ASSERT_TRUE(solution.has_value() && fresh.has_value()) << step.name;
    EXPECT_EQ(solution->values, fresh->values) << step.name;
    EXPECT_EQ(problem.factor_counts().patterns_built, step.patterns) << step.name;
  }
}

// Problems of one surface that share a factor cache analyse their common structure once, and
// solve as with caches of their own.
TEST(ParametrizationProblem, ProblemsSharingACacheAnalyseOnce) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(10), {}, false);
  const CrossField field = testing::constant_field(surface.mesh, {1, 0, 0});
  const auto cache = std::make_shared<FactorCache>();
  const std::vector<double> multipliers(surface.mesh.triangle_count(), 1.0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto shared = ParametrizationProblem::build(surface, field, 1.0, cache);
    ASSERT_TRUE(shared.has_value());
    const auto solution = shared->solve(multipliers, shared->seam_conditions(), {});
    const ParametrizationProblem own = build_or_fail(surface, field, 1.0);
    const auto fresh = own.solve(multipliers, own.seam_conditions(), {});
    ASSERT_TRUE(solution.has_value() && fresh.has_value());
    EXPECT_EQ(solution->values, fresh->values);
  }
  EXPECT_EQ(cache->counts().analyses, 1u);
  EXPECT_EQ(cache->counts().patterns_built, 1u);
  EXPECT_EQ(cache->counts().factorisations, 2u);
  EXPECT_EQ(cache->counts().refilled, 1u);  // the first problem's factor, given back
}

// A problem takes the shape of an earlier one only when it was made from the same mesh, size
// factors, field and edge length; its own hard edges still decide what it sets aside.
TEST(ParametrizationProblem, SharedShapesOnlyForTheSameMeshFieldAndLength) {
  TriMesh mesh{{{0, 0, 0}, {1, -0.1, 0}, {2, 0, 0}, {1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
  const WorkSurface lines = testing::surface_with_lines(mesh, {{0, 1}, {1, 2}, {2, 3}}, false);
  const CrossField field = testing::constant_field(mesh, {1, 0, 0});
  const ParametrizationProblem first = build_or_fail(lines, field, 1.0);
  const WorkSurface no_lines = testing::surface_with_lines(mesh, {}, false);
  WorkSurface moved = no_lines;
  moved.mesh.positions[3] = {1, 1.5, 0};
  WorkSurface resized = no_lines;
  resized.weights[2] = 2.0;
  CrossField turned = field;
  turned.angles[1] += 0.25;
  const struct {
    const char* name;
    const WorkSurface& surface;
    const CrossField& field;
    double length;
    bool shared;
  } cases[] = {
      {"hard edges let go", no_lines, field, 1.0, true},
      {"another position", moved, field, 1.0, false},
      {"another size factor", resized, field, 1.0, false},
      {"another field angle", no_lines, turned, 1.0, false},
      {"another edge length", no_lines, field, 2.0, false},
  };
  for (const auto& c : cases) {
    const auto problem =
        ParametrizationProblem::build(c.surface, c.field, c.length, nullptr, first.shape());
    ASSERT_TRUE(problem.has_value()) << c.name;
    EXPECT_EQ(problem->shape() == first.shape(), c.shared) << c.name;
    const ParametrizationProblem own = build_or_fail(c.surface, c.field, c.length);
    EXPECT_EQ(problem->set_aside_flags(), own.set_aside_flags()) << c.name;
    EXPECT_EQ(problem->local_corners(), own.local_corners()) << c.name;
    EXPECT_EQ(problem->cut().corner_slots, own.cut().corner_slots) << c.name;
  }
  EXPECT_EQ(first.set_aside_flags(), (std::vector<std::uint8_t>{1, 0}));
}

TEST(ParametrizationProblem, TermsAreMergedAndTransitionsFollowTheRotation) {
  Terms terms{{5, 1.0}, {2, 2.0}, {5, -1.0}, {2, 0.5}, {7, std::nan("")}};
  merge_terms(terms);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0], (Term{2, 2.5}));
  EXPECT_EQ(terms[1].index, 7u);

  const WorkSurface surface = testing::surface_with_lines(testing::grid(2), {}, false);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(surface.mesh, {1, 0, 0}), 1.0);
  const auto [u, v] = problem.transition_terms(0, 0, 0);
  EXPECT_TRUE(u.empty());
  EXPECT_TRUE(v.empty());
}

// A seam of rotation r relates the two sides by B = R^r(A) + t: the forms read the rotation
// of the rotation corner.
TEST(ParametrizationProblem, TransitionFormsOfEveryRotation) {
  const WorkSurface surface = testing::surface_with_lines(testing::torus(8, 6), {}, false);
  const CrossField field = testing::gauge_field(surface.mesh, 5);
  ParametrizationProblem problem = build_or_fail(surface, field, 1.0);
  const CutGraph& cut = problem.cut();
  std::uint32_t seam = kNoIndex;
  for (std::uint32_t c = 0; c < cut.seam_flags.size() && seam == kNoIndex; ++c)
    if (cut.seam_flags[c]) seam = c;
  ASSERT_NE(seam, kNoIndex);
  const std::uint32_t o = problem.topology().opposite[seam];
  const std::uint64_t a = cut.corner_slots[seam], b = cut.corner_slots[next_corner(o)];
  ASSERT_NE(a, b);
  EXPECT_EQ(cut.corner_rotations[seam], 0);
  const auto [u, v] = problem.transition_terms(seam, seam, next_corner(o));
  auto sorted = [](Terms t) {
    merge_terms(t);
    return t;
  };
  EXPECT_EQ(u, sorted({{2 * b, 1.0}, {2 * a, -1.0}}));
  EXPECT_EQ(v, sorted({{2 * b + 1, 1.0}, {2 * a + 1, -1.0}}));
}

TEST(ParametrizationProblem, PinsEveryComponent) {
  TriMesh mesh = testing::cube();
  const TriMesh other = testing::cube();
  const auto offset = static_cast<std::uint32_t>(mesh.vertex_count());
  for (const Vector3& p : other.positions) mesh.positions.push_back(p + Vector3{3, 0, 0});
  for (const Triangle& t : other.triangles)
    mesh.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  const WorkSurface surface = testing::surface_with_lines(mesh, {}, false);
  const ParametrizationProblem problem = build_or_fail(surface, testing::gauge_field(mesh, 1), 1.0);
  const std::vector<Condition> conditions = problem.seam_conditions();
  std::size_t pins = 0;
  for (const Condition& c : conditions) pins += c.terms.size() == 1;
  EXPECT_EQ(pins, 4u);
}

// Hard edges: sides along a field direction become grid-line conditions; a triangle with two
// sides on one line, or spanning a straight run of hard edges, gets no weight.
TEST(ParametrizationProblem, AlignsHardEdgesAndSetsAsideSquashedTriangles) {
  TriMesh mesh{{{0, 0, 0}, {1, -0.1, 0}, {2, 0, 0}, {1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
  const WorkSurface surface = testing::surface_with_lines(mesh, {{0, 1}, {1, 2}, {2, 3}}, false);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(mesh, {1, 0, 0}), 1.0);
  const std::vector<AlignedSide> sides = problem.aligned_sides();
  ASSERT_EQ(sides.size(), 2u);
  EXPECT_EQ(sides[0], (AlignedSide{0, 0, 1}));
  EXPECT_EQ(sides[1], (AlignedSide{0, 1, 1}));
  EXPECT_EQ(problem.set_aside_flags(), (std::vector<std::uint8_t>{1, 0}));
  const auto [conditions, quantities] = problem.alignment_conditions();
  ASSERT_EQ(conditions.size(), 2u);
  ASSERT_EQ(quantities.size(), 2u);
  // v of corner 0's slot equals v of corner 1's slot.
  const auto& slots = problem.cut().corner_slots;
  EXPECT_EQ(conditions[0].terms, (Terms{{2 * std::uint64_t{slots[0]} + 1, 1.0},
                                        {2 * std::uint64_t{slots[1]} + 1, -1.0}}));
  EXPECT_EQ(quantities[0].terms, (Terms{{2 * std::uint64_t{slots[0]} + 1, 1.0}}));
}

TEST(ParametrizationProblem, IntegerQuantitiesOfSingularSlotsAndFreeSeamArcs) {
  const TriMesh mesh = testing::torus(8, 6);
  const WorkSurface surface = testing::surface_with_lines(mesh, {}, false);
  const ParametrizationProblem plain = build_or_fail(surface, testing::gauge_field(mesh, 2), 1.0);
  const auto quantities = plain.integer_quantities();
  // The torus's seam cycles form arcs without singular vertices: their translations (u and v
  // each) are the quantities.
  EXPECT_FALSE(quantities.empty());
  EXPECT_EQ(quantities.size() % 2, 0u);

  const WorkSurface grid = testing::surface_with_lines(testing::grid(3), {}, false);
  CrossField field = testing::constant_field(grid.mesh, {1, 0, 0});
  field.indices[5] = 1;  // an interior vertex: the first two quantities are its u and v
  const ParametrizationProblem singular = build_or_fail(grid, field, 1.0);
  const auto made = singular.integer_quantities();
  ASSERT_GE(made.size(), 2u);
  EXPECT_EQ(made[0].terms.size(), 1u);
  EXPECT_EQ(made[0].terms[0].index % 2, 0u);
  EXPECT_EQ(made[1].terms[0].index, made[0].terms[0].index + 1);
}

// The diamond's four sides are all held on one grid line, which squashes everything inside:
// the same triangles stay folded, so stiffening stops by round 10 whatever the limit, and
// the report is that of the kept round.
TEST(SolveRounds, StopsOnATriangleThatStaysFoldedAndKeepsTheBestRound) {
  const WorkSurface surface =
      testing::surface_with_lines(testing::diamond_grid(), testing::diamond_loop(), true);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(surface.mesh, {1, 0, 0}), 1.0);
  std::vector<Condition> conditions = problem.seam_conditions();
  const auto aligned = problem.alignment_conditions();
  ASSERT_EQ(aligned.first.size(), 16u);  // both sides of the 8 loop edges
  conditions.insert(conditions.end(), aligned.first.begin(), aligned.first.end());

  const std::size_t faces = surface.mesh.triangle_count();
  std::vector<double> long_run(faces, 1.0), ten(faces, 1.0);
  MapReport report, report_ten;
  const auto uv = solve_rounds(problem, conditions, long_run, {}, 40, report);
  ASSERT_TRUE(uv.has_value()) << uv.error().message();
  EXPECT_LE(problem.factor_counts().factorisations, 11u);
  ASSERT_TRUE(solve_rounds(problem, conditions, ten, {}, 10, report_ten).has_value());
  EXPECT_EQ(long_run, ten);  // no solve after round 10
  EXPECT_EQ(report, report_ten);

  EXPECT_GT(report.first_round_folded, 0u);
  EXPECT_GT(report.folded_at_end, 0u);
  EXPECT_LE(report.folded_at_end, report.first_round_folded);
  EXPECT_LE(report.stiffening_rounds, 10u);
  EXPECT_EQ(problem.measure(*uv).folded.size(), report.folded_at_end);
  EXPECT_EQ(problem.factor_counts().analyses, 1u);
  EXPECT_EQ(problem.factor_counts().patterns_built, 1u);
}

TEST(SolveRounds, AMapWithoutFoldsTakesOneSolve) {
  const WorkSurface surface = testing::surface_with_lines(testing::grid(4), {}, false);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(surface.mesh, {1, 0, 0}), 1.0);
  std::vector<double> multipliers(surface.mesh.triangle_count(), 1.0);
  MapReport report;
  report.seam_edges = 9;  // left alone
  const auto uv = solve_rounds(problem, problem.seam_conditions(), multipliers, {}, 40, report);
  ASSERT_TRUE(uv.has_value());
  EXPECT_EQ(report.first_round_folded, 0u);
  EXPECT_EQ(report.folded_at_end, 0u);
  EXPECT_EQ(report.stiffening_rounds, 0u);
  EXPECT_EQ(report.seam_edges, 9u);
  EXPECT_EQ(multipliers, std::vector<double>(surface.mesh.triangle_count(), 1.0));
  EXPECT_EQ(problem.factor_counts().factorisations, 1u);
  // Corners of one slot carry one pair.
  for (std::uint32_t a = 0; a < uv->size(); ++a)
    for (std::uint32_t b = a + 1; b < uv->size(); ++b)
      if (problem.cut().corner_slots[a] == problem.cut().corner_slots[b]) {
        EXPECT_EQ((*uv)[a], (*uv)[b]);
      }
}

TEST(MapMeasure, SetAsideTrianglesFoldOnlyWhenTurnedOver) {
  TriMesh mesh{{{0, 0, 0}, {1, -0.1, 0}, {2, 0, 0}, {1, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}};
  const WorkSurface surface = testing::surface_with_lines(mesh, {{0, 1}, {1, 2}}, false);
  const ParametrizationProblem problem =
      build_or_fail(surface, testing::constant_field(mesh, {1, 0, 0}), 1.0);
  ASSERT_EQ(problem.set_aside_flags()[0], 1);
  // Triangle 0 flat in uv: not folded; turned over: folded.
  std::vector<std::array<double, 2>> uv{{0, 0}, {1, 0}, {2, 0}, {0, 0}, {2, 0}, {1, 1}};
  EXPECT_TRUE(problem.measure(uv).folded.empty());
  uv[1] = {1, 0.5};
  EXPECT_EQ(problem.measure(uv).folded, (std::vector<std::uint64_t>{0}));
}

}  // namespace
}  // namespace tessivar
