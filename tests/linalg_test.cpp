#include "src/linalg.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "src/math.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The graph Laplacian of a grid's edges plus shift on the diagonal: symmetric and, for a
// positive shift, positive definite. Each edge adds its four entries separately, so positions
// repeat.
SparseSystem grid_system(int cells, double shift) {
  const TriMesh mesh = testing::grid(cells);
  SparseSystem system;
  system.size = mesh.vertex_count();
  for (const Triangle& t : mesh.triangles) {
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t a = t[k];
      const std::uint64_t b = t[(k + 1) % 3];
      system.entries.push_back({a, a, 0.5});
      system.entries.push_back({b, b, 0.5});
      system.entries.push_back({a, b, -0.5});
      system.entries.push_back({b, a, -0.5});
    }
  }
  for (std::uint64_t v = 0; v < system.size; ++v) {
    system.entries.push_back({v, v, shift * static_cast<double>(1 + v % 3)});
  }
  return system;
}

std::vector<double> ramp(std::size_t n) {
  std::vector<double> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::sin(0.3 * static_cast<double>(i)) + 0.1;
  return b;
}

// A·x, reading only the entries on and below the diagonal as the symmetric matrix.
std::vector<double> multiply_lower(const SparseSystem& system, const std::vector<double>& x) {
  std::vector<double> y(static_cast<std::size_t>(system.size), 0.0);
  for (const SparseEntry& e : system.entries) {
    if (e.row < e.column) continue;
    y[e.row] += e.value * x[e.column];
    if (e.row != e.column) y[e.column] += e.value * x[e.row];
  }
  return y;
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

const std::string kNotPositive = "numerical failure: the system is not positive definite: ";

// A grid system whose diagonal entry at one unknown is replaced by value: large enough that
// the factor has supernodes of several columns.
SparseSystem grid_with_pivot(std::uint64_t unknown, double value) {
  SparseSystem system = grid_system(10, 0.1);
  for (SparseEntry& e : system.entries) {
    if (e.row == unknown && e.column == unknown) e.value = 0.0;
  }
  system.entries.push_back({unknown, unknown, value});
  return system;
}

std::size_t thread_count() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(SparseSystemTest, EdgeCases) {
  const struct {
    const char* name;
    SparseSystem system;
    std::vector<double> rhs;
    std::vector<double> solution;  // when message is empty
    std::string message;           // the whole message, or its start when it ends in ": "
  } cases[] = {
      {"repeated positions are summed", {{{0, 0, 1.5}, {0, 0, 2.5}}, 1}, {2.0}, {0.5}, ""},
      {"upper triangle is not read",
       {{{0, 0, 2.0}, {1, 1, 2.0}, {1, 0, 1.0}, {0, 1, 123.0}}, 2},
       {3.0, 3.0},
       {1.0, 1.0},
       ""},
      {"no unknowns", {{}, 0}, {}, {}, ""},
      {"entry at row n",
       {{{0, 0, 1.0}, {2, 0, 1.0}}, 2},
       {},
       {},
       "numerical failure: cannot assemble the sparse system: entry 1 at row 2, column 0 lies "
       "outside a system of 2 unknowns"},
      {"entry at column n in the upper triangle",
       {{{0, 5, 1.0}}, 5},
       {},
       {},
       "numerical failure: cannot assemble the sparse system: entry 0 at row 0, column 5 lies "
       "outside a system of 5 unknowns"},
      {"entries with no unknowns",
       {{{0, 0, 1.0}}, 0},
       {},
       {},
       "numerical failure: cannot assemble the sparse system: entry 0 at row 0, column 0 lies "
       "outside a system of 0 unknowns"},
      {"size beyond the index range",
       {{}, std::numeric_limits<std::uint64_t>::max()},
       {},
       {},
       "numerical failure: cannot assemble the sparse system: 18446744073709551615 unknowns "
       "overflow the 64-bit index range"},
      {"a variable no entry touches", {{{0, 0, 1.0}, {2, 2, 1.0}}, 3}, {}, {}, kNotPositive},
      {"zero pivot",
       {{{0, 0, 0.0}}, 1},
       {},
       {},
       kNotPositive + "pivot 1 of 1 is not a positive finite number"},
      {"negative pivot",
       {{{0, 0, -1.0}}, 1},
       {},
       {},
       kNotPositive + "pivot 1 of 1 is not a positive finite number"},
      {"indefinite 2 x 2", {{{0, 0, 1.0}, {1, 1, 1.0}, {1, 0, 2.0}}, 2}, {}, {}, kNotPositive},
      {"NaN off the diagonal",
       {{{0, 0, 1.0}, {1, 1, 1.0}, {1, 0, kNaN}}, 2},
       {},
       {},
       kNotPositive + "pivot 2 of 2 is not a positive finite number"},
      {"infinite diagonal", {{{0, 0, kInf}}, 1}, {}, {}, kNotPositive},
      {"infinite pivot inside a grid", grid_with_pivot(57, kInf), {}, {}, kNotPositive},
      {"NaN pivot inside a grid", grid_with_pivot(57, kNaN), {}, {}, kNotPositive},
      {"negative pivot inside a grid", grid_with_pivot(57, -50.0), {}, {}, kNotPositive},
  };
  for (const auto& c : cases) {
    for (const bool cached : {false, true}) {
      FactorCache cache;
      const Result<SparseFactor> f = cached ? c.system.factor_cached(cache) : c.system.factor();
      if (c.message.empty()) {
        ASSERT_TRUE(f.has_value()) << c.name << ": " << f.error().message();
        const std::vector<double> x = f->solve(c.rhs);
        ASSERT_EQ(x.size(), c.solution.size()) << c.name;
        EXPECT_LT(largest_difference(x, c.solution), 1e-15) << c.name;
      } else {
        ASSERT_FALSE(f.has_value()) << c.name;
        EXPECT_EQ(f.error().kind(), Error::NumericalFailure) << c.name;
        if (c.message.ends_with(": ")) {
          EXPECT_TRUE(f.error().message().starts_with(c.message)) << f.error().message();
        } else {
          EXPECT_EQ(f.error().message(), c.message) << c.name;
        }
      }
    }
  }
}

TEST(SparseSystemTest, SolvesAGridLaplacian) {
  const SparseSystem system = grid_system(12, 0.01);
  const Result<SparseFactor> f = system.factor();
  ASSERT_TRUE(f.has_value()) << f.error().message();
  EXPECT_EQ(f->size(), system.size);
  const std::vector<double> b = ramp(system.size);
  const std::vector<double> x = f->solve(b);
  EXPECT_LT(largest_difference(multiply_lower(system, x), b), 1e-10);
  EXPECT_THROW(f->solve(std::vector<double>(3, 1.0)), InvariantBroken);
}

// The levels of reuse: same positions in the same order only scatter values; another order
// of the same positions keeps the analysis; one more position replaces it.
TEST(FactorCacheTest, ReusesWhatThePatternAllows) {
  FactorCache cache;
  const SparseSystem first = grid_system(6, 0.1);
  const std::vector<double> b = ramp(first.size);
  const Result<SparseFactor> f1 = first.factor_cached(cache);
  ASSERT_TRUE(f1.has_value());
  EXPECT_EQ(cache.counts().patterns_built, 1u);
  EXPECT_EQ(cache.counts().analyses, 1u);

  SparseSystem new_values = first;
  for (SparseEntry& e : new_values.entries) e.value *= (e.row == e.column ? 3.0 : 2.0);
  const Result<SparseFactor> f2 = new_values.factor_cached(cache);
  ASSERT_TRUE(f2.has_value());
  EXPECT_EQ(cache.counts().patterns_built, 1u);
  EXPECT_EQ(cache.counts().analyses, 1u);
  EXPECT_TRUE(f2->shares_analysis_with(*f1));
  EXPECT_EQ(f2->solve(b), new_values.factor()->solve(b));
  EXPECT_FALSE(new_values.factor()->shares_analysis_with(*f2));

  SparseSystem reordered = new_values;
  std::reverse(reordered.entries.begin(), reordered.entries.end());
  const Result<SparseFactor> f3 = reordered.factor_cached(cache);
  ASSERT_TRUE(f3.has_value());
  EXPECT_EQ(cache.counts().patterns_built, 2u);
  EXPECT_EQ(cache.counts().analyses, 1u);
  EXPECT_TRUE(f3->shares_analysis_with(*f1));
  EXPECT_LT(largest_difference(f3->solve(b), f2->solve(b)), 1e-12);

  SparseSystem one_more = new_values;
  one_more.entries.push_back({0, one_more.size - 1, 0.01});
  one_more.entries.push_back({one_more.size - 1, 0, 0.01});
  const Result<SparseFactor> f4 = one_more.factor_cached(cache);
  ASSERT_TRUE(f4.has_value());
  EXPECT_EQ(cache.counts().patterns_built, 3u);
  EXPECT_EQ(cache.counts().analyses, 2u);
  EXPECT_EQ(cache.counts().factorisations, 4u);
  EXPECT_FALSE(f4->shares_analysis_with(*f1));
  EXPECT_LT(largest_difference(multiply_lower(one_more, f4->solve(b)), b), 1e-10);

  // Factors outlive the cache's move to other patterns.
  EXPECT_EQ(f1->solve(b), first.factor()->solve(b));
}

// Taking the entries gives the factor that reading them gives, from the same cache state,
// and leaves the system without entries or their memory.
TEST(FactorCacheTest, TakingTheEntriesGivesTheSameFactor) {
  const SparseSystem system = grid_system(6, 0.1);
  const std::vector<double> b = ramp(system.size);
  FactorCache read_cache;
  FactorCache take_cache;
  for (int round = 0; round < 2; ++round) {  // a new pattern, then the kept one
    const Result<SparseFactor> read = system.factor_cached(read_cache);
    SparseSystem taken = system;
    const Result<SparseFactor> took = taken.take_factor_cached(take_cache);
    ASSERT_TRUE(read.has_value() && took.has_value());
    EXPECT_TRUE(taken.entries.empty());
    EXPECT_EQ(taken.entries.capacity(), 0u);  // their memory is free
    EXPECT_EQ(taken.size, system.size);
    EXPECT_EQ(took->solve(b), read->solve(b));
    EXPECT_EQ(take_cache.counts().patterns_built, 1u);
    EXPECT_EQ(take_cache.counts().analyses, 1u);
  }
}

TEST(FactorCacheTest, FailuresKeepWhatTheCacheHolds) {
  FactorCache cache;
  const SparseSystem good = grid_system(5, 0.1);
  const Result<SparseFactor> f1 = good.factor_cached(cache);
  ASSERT_TRUE(f1.has_value());

  // A failed numeric factorisation keeps the pattern and its analysis.
  SparseSystem indefinite = good;
  indefinite.entries.back().value = -100.0;
  const Result<SparseFactor> bad = indefinite.factor_cached(cache);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with(kNotPositive));
  const Result<SparseFactor> f2 = good.factor_cached(cache);
  ASSERT_TRUE(f2.has_value());
  EXPECT_TRUE(f2->shares_analysis_with(*f1));

  // A failed assembly leaves the last pattern in place.
  SparseSystem outside = good;
  outside.entries.push_back({good.size, 0, 1.0});
  ASSERT_FALSE(outside.factor_cached(cache).has_value());
  const Result<SparseFactor> f3 = good.factor_cached(cache);
  ASSERT_TRUE(f3.has_value());
  EXPECT_TRUE(f3->shares_analysis_with(*f1));
  EXPECT_EQ(cache.counts().patterns_built, 1u);
  EXPECT_EQ(cache.counts().analyses, 1u);
}

// An entry outside the system fails the assembly also where its row and column, read as one
// number, would name the position of the cached system's entry: (r − 1, c + n) for (r, c).
TEST(FactorCacheTest, AnEntryOutsideTheSystemNeverPassesForACachedPosition) {
  FactorCache cache;
  const SparseSystem good = grid_system(5, 0.1);
  ASSERT_TRUE(good.factor_cached(cache).has_value());
  const auto e = static_cast<std::size_t>(
      std::find_if(good.entries.begin(), good.entries.end(),
                   [](const SparseEntry& entry) { return entry.row > 0; }) -
      good.entries.begin());
  ASSERT_LT(e, good.entries.size());
  SparseSystem aliased = good;
  aliased.entries[e] = {good.entries[e].row - 1, good.entries[e].column + good.size, 1.0};
  const Result<SparseFactor> bad = aliased.factor_cached(cache);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message().find("lies outside a system"), std::string::npos);
  ASSERT_TRUE(good.factor_cached(cache).has_value());
  EXPECT_EQ(cache.counts().patterns_built, 1u);
}

// Values handed over for the cache's pattern factorise bit for bit as the system with those
// values; a pattern that another system replaced is refused, not mixed with these values.
TEST(FactorCacheTest, RefilledValuesFactoriseAsTheirSystem) {
  FactorCache cache;
  const SparseSystem first = grid_system(12, 0.01);
  const std::vector<double> b = ramp(first.size);
  std::uint64_t serial = 0;
  ASSERT_TRUE(first.factor_cached(cache, &serial).has_value());
  EXPECT_NE(serial, 0u);

  SparseSystem second = first;
  std::vector<double> values;
  for (SparseEntry& e : second.entries) {
    e.value *= (e.row == e.column ? 3.0 : 2.0);
    values.push_back(e.value);
  }
  const std::optional<Result<SparseFactor>> refilled = cache.factor_values(serial, values);
  ASSERT_TRUE(refilled.has_value());
  ASSERT_TRUE(refilled->has_value());
  EXPECT_EQ((*refilled)->solve(b), second.factor()->solve(b));
  EXPECT_EQ(cache.counts().patterns_built, 1u);
  EXPECT_EQ(cache.counts().analyses, 1u);

  std::vector<double> indefinite = values;
  indefinite.back() = -100.0;
  const std::optional<Result<SparseFactor>> bad = cache.factor_values(serial, indefinite);
  ASSERT_TRUE(bad.has_value());
  ASSERT_FALSE(bad->has_value());
  EXPECT_TRUE(bad->error().message().starts_with(kNotPositive));
  EXPECT_THROW((void)cache.factor_values(serial, std::span(values).first(3)), InvariantBroken);

  SparseSystem reordered = second;
  std::reverse(reordered.entries.begin(), reordered.entries.end());
  std::uint64_t moved = 0;
  ASSERT_TRUE(reordered.factor_cached(cache, &moved).has_value());
  EXPECT_NE(moved, serial);
  EXPECT_FALSE(cache.factor_values(serial, values).has_value());
  std::reverse(values.begin(), values.end());
  const std::optional<Result<SparseFactor>> again = cache.factor_values(moved, values);
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->solve(b), reordered.factor()->solve(b));
}

// A factor given back is filled by the next factorisation of its analysis, which comes out bit
// for bit as in fresh memory; factors of another form or analysis are dropped.
TEST(FactorCacheTest, GivenBackFactorsAreFilledAgain) {
  FactorCache cache;
  const SparseSystem first = grid_system(12, 0.01);
  SparseSystem second = first;
  for (SparseEntry& e : second.entries) e.value *= (e.row == e.column ? 3.0 : 2.0);
  const std::vector<double> b = ramp(first.size);

  Result<SparseFactor> f1 = first.factor_cached(cache);
  ASSERT_TRUE(f1.has_value());
  const std::vector<double> x1 = f1->solve(b);
  Result<SparseFactor> updated = f1->with_outer_products(1.0, std::vector<Terms>{{{3, 1.0}}});
  ASSERT_TRUE(updated.has_value());
  cache.give_back(std::move(*updated));
  Result<SparseFactor> other = grid_system(11, 0.01).factor();
  ASSERT_TRUE(other.has_value());
  cache.give_back(std::move(*other));
  cache.give_back(std::move(*f1));

  const Result<SparseFactor> f2 = second.factor_cached(cache);
  ASSERT_TRUE(f2.has_value());
  EXPECT_EQ(cache.counts().refilled, 1u);
  EXPECT_EQ(f2->solve(b), second.factor()->solve(b));
  const Result<SparseFactor> f3 = first.factor_cached(cache);
  ASSERT_TRUE(f3.has_value());
  EXPECT_EQ(cache.counts().refilled, 1u);  // the others were not kept
  EXPECT_EQ(f3->solve(b), x1);
}

// Dropped spares are not filled again, and the factorisation comes out as in fresh memory;
// only an updated factor can lend its memory to an update.
TEST(FactorCacheTest, DroppedSparesAreNotFilledAgain) {
  FactorCache cache;
  const SparseSystem system = grid_system(12, 0.01);
  const std::vector<double> b = ramp(system.size);
  Result<SparseFactor> f1 = system.factor_cached(cache);
  ASSERT_TRUE(f1.has_value());
  EXPECT_FALSE(f1->lends_to_updates());
  const Result<SparseFactor> updated =
      f1->with_outer_products(1.0, std::vector<Terms>{{{3, 1.0}}});
  ASSERT_TRUE(updated.has_value());
  EXPECT_TRUE(updated->lends_to_updates());
  const std::vector<double> x1 = f1->solve(b);
  cache.give_back(std::move(*f1));
  cache.drop_spares();
  const Result<SparseFactor> f2 = system.factor_cached(cache);
  ASSERT_TRUE(f2.has_value());
  EXPECT_EQ(cache.counts().refilled, 0u);
  EXPECT_EQ(f2->solve(b), x1);
}

// An updated copy solves like a factorisation of the system with the outer products added,
// new positions (fill) included, and the factor it came from is left as it was.
TEST(SparseFactorTest, OuterProductUpdatesMatchAFreshFactorisation) {
  const SparseSystem system = grid_system(20, 0.01);
  const std::uint64_t n = system.size;
  const Result<SparseFactor> base = system.factor();
  ASSERT_TRUE(base.has_value());
  const std::vector<double> b = ramp(n);
  const std::vector<double> base_solution = base->solve(b);
  const struct {
    const char* name;
    double weight;
    std::vector<Terms> vectors;
  } cases[] = {
      {"one unknown", 1e4, {{{7, 1.0}}}},
      {"a difference across the grid", 1e4, {{{3, 1.0}, {n - 5, -1.0}}}},
      {"several at once", 250.0, {{{0, 1.0}}, {{1, 2.0}, {n - 1, 0.5}}, {{40, -1.0}, {41, 1.0}}}},
      {"the same vector twice", 3.0, {{{100, 1.0}, {101, 1.0}}, {{100, 1.0}, {101, 1.0}}}},
      {"nothing", 5.0, {}},
  };
  for (const auto& c : cases) {
    SparseSystem added = system;
    for (const Terms& a : c.vectors) {
      for (const Term& x : a) {
        for (const Term& y : a)
          added.entries.push_back({x.index, y.index, c.weight * x.coefficient * y.coefficient});
      }
    }
    const Result<SparseFactor> updated = base->with_outer_products(c.weight, c.vectors);
    ASSERT_TRUE(updated.has_value()) << c.name << ": " << updated.error().message();
    EXPECT_TRUE(updated->shares_analysis_with(*base)) << c.name;
    const std::vector<double> x = updated->solve(b);
    EXPECT_LT(largest_difference(x, added.factor()->solve(b)), 1e-9) << c.name;
    EXPECT_LT(largest_difference(multiply_lower(added, x), b), 1e-8) << c.name;
    // An update of an updated factor works the same way.
    const Result<SparseFactor> again =
        updated->with_outer_products(1.0, std::vector<Terms>{{{9, 1.0}}});
    ASSERT_TRUE(again.has_value()) << c.name;
    added.entries.push_back({9, 9, 1.0});
    EXPECT_LT(largest_difference(again->solve(b), added.factor()->solve(b)), 1e-9) << c.name;
  }
  EXPECT_EQ(base->solve(b), base_solution);

  const Result<SparseFactor> broken =
      base->with_outer_products(1.0, std::vector<Terms>{{{4, kNaN}}});
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().message().starts_with(kNotPositive)) << broken.error().message();
  EXPECT_THROW((void)base->with_outer_products(1.0, std::vector<Terms>{{{n, 1.0}}}),
               InvariantBroken);
}

// Updated factors are solved in a form of their own, which must give the library's solution
// bit for bit: after a first update (from the supernodal factor), after updates that leave
// the pattern as it was (its form kept, the changed columns marked) and after one that fills
// in (its form made anew), along one line of updates and on a branch from an earlier one.
TEST(SparseFactorTest, UpdatedFactorsSolveAsTheLibraryDoes) {
  const Result<SparseFactor> base = grid_system(24, 0.01).factor();
  ASSERT_TRUE(base.has_value());
  const std::uint64_t n = base->size();
  const std::vector<double> b = ramp(n);
  const auto same_bits = [](const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(), [](double p, double q) {
             return std::bit_cast<std::uint64_t>(p) == std::bit_cast<std::uint64_t>(q);
           });
  };
  const struct {
    const char* name;
    int from;  // index of the factor updated: -1 for the supernodal one
    std::vector<Terms> vectors;
  } steps[] = {
      {"one unknown", -1, {{{7, 1.0}}}},
      {"neighbours", 0, {{{100, 1.0}, {101, -1.0}}}},
      {"across the grid (fill)", 1, {{{3, 1.0}, {n - 5, -1.0}}}},
      {"several at once", 2, {{{0, 1.0}}, {{40, -1.0}, {41, 1.0}}, {{n - 1, 0.5}}}},
      {"a zero coefficient", 3, {{{200, 0.0}}}},
      {"nothing", 4, {}},
      {"a branch from the first", 0, {{{300, 2.0}, {301, 1.0}}, {{5, 1.0}}}},
  };
  std::vector<SparseFactor> made;
  for (const auto& step : steps) {
    const SparseFactor& from = step.from < 0 ? *base : made[static_cast<std::size_t>(step.from)];
    Result<SparseFactor> updated = from.with_outer_products(1e3, step.vectors);
    ASSERT_TRUE(updated.has_value()) << step.name << ": " << updated.error().message();
    EXPECT_TRUE(same_bits(updated->solve(b), updated->solve_by_library(b))) << step.name;
    made.push_back(std::move(*updated));
  }
  // Each factor still solves as before once others were updated from it.
  for (std::size_t k = 0; k < made.size(); ++k)
    EXPECT_TRUE(same_bits(made[k].solve(b), made[k].solve_by_library(b))) << steps[k].name;
  EXPECT_TRUE(same_bits(base->solve(b), base->solve_by_library(b)));
  // A spent factor of the same line (after the fill) lends its memory, taking over only the
  // columns it holds apart; one of another line (before the fill) takes a whole copy.
  const std::vector<Terms> next{{{250, 1.0}, {251, 1.0}}};
  const Result<SparseFactor> fresh = made[4].with_outer_products(1e3, next);
  ASSERT_TRUE(fresh.has_value());
  for (const std::size_t spent : {std::size_t{2}, std::size_t{1}}) {
    const Result<SparseFactor> lent = made[4].with_outer_products(1e3, next, &made[spent]);
    ASSERT_TRUE(lent.has_value()) << spent;
    EXPECT_TRUE(same_bits(lent->solve(b), fresh->solve(b))) << spent;
    EXPECT_TRUE(same_bits(lent->solve_by_library(b), fresh->solve(b))) << spent;
  }
}

// A spent factor lends its memory to an update, which comes out bit for bit as a fresh copy's:
// a simplicial one (an earlier update, whose columns have grown) is taken over, a supernodal
// one does not fit and is left alone.
TEST(SparseFactorTest, SpentFactorsLendTheirMemoryToUpdates) {
  const Result<SparseFactor> base = grid_system(12, 0.01).factor();
  ASSERT_TRUE(base.has_value());
  const std::vector<double> b = ramp(base->size());
  const std::vector<Terms> first{{{3, 1.0}, {40, -1.0}}, {{77, 2.0}}};
  const std::vector<Terms> second{{{5, 1.0}, {120, 1.0}}};
  Result<SparseFactor> updated = base->with_outer_products(1e3, first);
  ASSERT_TRUE(updated.has_value());
  const Result<SparseFactor> fresh = updated->with_outer_products(1e3, second);
  ASSERT_TRUE(fresh.has_value());

  Result<SparseFactor> spent = base->with_outer_products(1e3, {{{{100, 5.0}, {101, 1.0}}}});
  ASSERT_TRUE(spent.has_value());
  const Result<SparseFactor> lent = updated->with_outer_products(1e3, second, &*spent);
  ASSERT_TRUE(lent.has_value());
  EXPECT_TRUE(lent->shares_analysis_with(*base));
  EXPECT_EQ(lent->solve(b), fresh->solve(b));

  Result<SparseFactor> supernodal = grid_system(12, 0.02).factor();
  ASSERT_TRUE(supernodal.has_value());
  const std::vector<double> before = supernodal->solve(b);
  const Result<SparseFactor> kept = updated->with_outer_products(1e3, second, &*supernodal);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->solve(b), fresh->solve(b));
  EXPECT_EQ(supernodal->solve(b), before);
  EXPECT_THROW((void)updated->with_outer_products(1e3, second, &*updated), InvariantBroken);
}

// The estimate grows with the vectors; on a system of this size one vector costs less than a
// factorisation, a few hundred cost more.
TEST(SparseFactorTest, UpdateShareGrowsWithTheVectors) {
  const Result<SparseFactor> f = grid_system(150, 0.01).factor();
  ASSERT_TRUE(f.has_value());
  std::vector<Terms> vectors;
  EXPECT_EQ(f->update_share(vectors), 0.0);
  vectors.push_back({{5, 1.0}});
  const double one = f->update_share(vectors);
  for (std::uint64_t i = 0; i < 300; ++i) vectors.push_back({{(7919 * i) % f->size(), 1.0}});
  const double many = f->update_share(vectors);
  EXPECT_GT(one, 0.0);
  EXPECT_LT(one, 1.0);
  EXPECT_GT(many, 1.0);
  // An updated factor is held in another form with other index widths; it has the same
  // elimination tree and about the same columns, so the estimates stay close.
  const Result<SparseFactor> updated = f->with_outer_products(1.0, std::vector<Terms>{{{9, 1.0}}});
  ASSERT_TRUE(updated.has_value());
  EXPECT_NEAR(updated->update_share(std::span(vectors).first(1)), one, 0.5 * one);
  EXPECT_NEAR(updated->update_share(vectors), many, 0.5 * many);
}

// Factorisations share nothing; calls on one cache take turns; solves against one factor,
// as factorised or updated, each get a workspace of their own. Every thread must get the
// result the calling thread gets alone, bit for bit.
TEST(SparseSystemTest, FactorsAndSolvesOnManyThreadsAtOnce) {
  constexpr int kThreads = 6;
  std::vector<SparseSystem> systems;
  std::vector<std::vector<double>> expected;
  for (int t = 0; t < kThreads; ++t) {
    systems.push_back(grid_system(8, 0.05 * (t + 1)));
    expected.push_back(systems.back().factor()->solve(ramp(systems.back().size)));
  }
  const Result<SparseFactor> shared = systems[0].factor();
  ASSERT_TRUE(shared.has_value());
  const Result<SparseFactor> updated =
      shared->with_outer_products(10.0, std::vector<Terms>{{{3, 1.0}, {20, -1.0}}});
  ASSERT_TRUE(updated.has_value());
  const std::vector<double> updated_expected = updated->solve(ramp(systems[0].size));
  FactorCache cache;
  std::vector<std::vector<double>> own(kThreads), cached(kThreads), shared_solves(kThreads);
  std::vector<std::vector<double>> updated_solves(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::vector<double> b = ramp(systems[t].size);
        for (int round = 0; round < 3; ++round) {
          own[t] = systems[t].factor()->solve(b);
          cached[t] = systems[t].factor_cached(cache)->solve(b);
          shared_solves[t] = shared->solve(b);
          updated_solves[t] = updated->solve(b);
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(own[t], expected[t]) << t;
    EXPECT_EQ(cached[t], expected[t]) << t;
    EXPECT_EQ(shared_solves[t], expected[0]) << t;
    EXPECT_EQ(updated_solves[t], updated_expected) << t;
  }
  EXPECT_EQ(cache.counts().analyses, 1u);
}

// The Laplacian of a cubic lattice's edges with varied weights plus a shift: its separators
// are planes, so supernodes are wide and take updates from many descendants.
SparseSystem lattice_system(int side, double shift) {
  SparseSystem system;
  const auto at = [side](int x, int y, int z) {
    return static_cast<std::uint64_t>((z * side + y) * side + x);
  };
  system.size = static_cast<std::uint64_t>(side) * side * side;
  for (int z = 0; z < side; ++z) {
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const std::uint64_t a = at(x, y, z);
        const std::array<std::array<int, 3>, 3> steps{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        for (const auto& [dx, dy, dz] : steps) {
          if (x + dx >= side || y + dy >= side || z + dz >= side) continue;
          const std::uint64_t b = at(x + dx, y + dy, z + dz);
          const double w = 1.0 + std::sin(0.7 * static_cast<double>(a + 3 * b));
          system.entries.push_back({a, a, w});
          system.entries.push_back({b, b, w});
          system.entries.push_back({a, b, -w});
          system.entries.push_back({b, a, -w});
        }
        system.entries.push_back({a, a, shift});
      }
    }
  }
  return system;
}

// The supernodal factorisation is done outside the library, with its dense calls: on any pool
// width it must give the library's own factor bit for bit, and the same verdict when a pivot
// is not positive.
TEST(SparseSystemTest, FactorsAsTheLibraryOnAnyPool) {
  const struct {
    const char* name;
    SparseSystem system;
  } cases[] = {
      {"grid", grid_system(120, 0.01)},
      {"lattice", lattice_system(16, 0.001)},
      {"small lattice", lattice_system(5, 1.0)},
      {"first pivot negative", grid_with_pivot(0, -1.0)},
      {"late pivot zero", grid_with_pivot(90, -10.0)},
      {"lattice, late pivot NaN",
       [] {
         SparseSystem s = lattice_system(12, 0.01);
         s.entries.push_back({1000, 1000, kNaN});
         return s;
       }()},
  };
  for (const auto& c : cases) {
    const Result<SparseFactor> library = c.system.factor_by_library();
    const std::vector<double> b = ramp(c.system.size);
    for (const int width : {1, 2, 4}) {
      tbb::task_arena arena(width);
      const Result<SparseFactor> own = arena.execute([&] { return c.system.factor(); });
      ASSERT_EQ(own.has_value(), library.has_value()) << c.name << ", width " << width;
      if (!own) {
        EXPECT_EQ(own.error().message(), library.error().message()) << c.name;
        continue;
      }
      const std::vector<double> x = own->solve(b);
      const std::vector<double> y = library->solve(b);
      EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end(),
                             [](double p, double q) {
                               return std::bit_cast<std::uint64_t>(p) ==
                                      std::bit_cast<std::uint64_t>(q);
                             }))
          << c.name << ", width " << width;
    }
  }
}

// The factorisation and the solves start no threads (CHOLMOD's OpenMP regions, a threaded
// BLAS): results must not depend on the processors, and the calling thread is the only one.
TEST(SparseSystemTest, RunsInTheCallingThread) {
  const SparseSystem system = grid_system(120, 0.01);
  const std::size_t before = thread_count();
  const Result<SparseFactor> f = system.factor();
  ASSERT_TRUE(f.has_value()) << f.error().message();
  const std::vector<double> b = ramp(system.size);
  EXPECT_LT(largest_difference(multiply_lower(system, f->solve(b)), b), 1e-9);
  EXPECT_EQ(thread_count(), before);
  for (const char* name : {"libblas.so.3", "libopenblas.so.0"}) {
    void* blas = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (blas == nullptr) continue;
    auto parallel = reinterpret_cast<int (*)()>(dlsym(blas, "openblas_get_parallel"));
    auto threads = reinterpret_cast<int (*)()>(dlsym(blas, "openblas_get_num_threads"));
    if (parallel != nullptr && parallel() != 0) {
      ASSERT_NE(threads, nullptr) << name;
      EXPECT_EQ(threads(), 1) << name << " is a threaded OpenBLAS";
    }
    dlclose(blas);
  }
}

TEST(DenseCholeskyTest, EdgeCases) {
  const std::string kFailure = "numerical failure: the dense system is not positive definite";
  const struct {
    const char* name;
    std::size_t n;
    std::vector<double> matrix;
    std::vector<double> rhs;
    std::vector<double> solution;  // when message is empty
    std::string message;
  } cases[] = {
      {"empty", 0, {}, {}, {}, ""},
      {"one by one", 1, {4.0}, {2.0}, {0.5}, ""},
      {"zero pivot", 1, {0.0}, {1.0}, {}, kFailure},
      {"negative pivot", 1, {-1.0}, {1.0}, {}, kFailure},
      {"NaN pivot", 1, {kNaN}, {1.0}, {}, kFailure},
      {"indefinite", 2, {1.0, 2.0, 2.0, 1.0}, {1.0, 1.0}, {}, kFailure},
      {"upper triangle not read", 2, {4.0, 99.0, 2.0, 2.0}, {6.0, 4.0}, {1.0, 1.0}, ""},
      {"diagonal", 3, {4, 0, 0, 0, 16, 0, 0, 0, 64}, {2, 4, 8}, {0.5, 0.25, 0.125}, ""},
  };
  for (const auto& c : cases) {
    const Result<std::vector<double>> x = solve_dense_cholesky(c.n, c.matrix, c.rhs);
    if (c.message.empty()) {
      ASSERT_TRUE(x.has_value()) << c.name;
      EXPECT_EQ(*x, c.solution) << c.name;
    } else {
      ASSERT_FALSE(x.has_value()) << c.name;
      EXPECT_EQ(x.error().kind(), Error::NumericalFailure) << c.name;
      EXPECT_EQ(x.error().message(), c.message) << c.name;
    }
  }
  const std::vector<double> two(2, 1.0);
  EXPECT_THROW((void)solve_dense_cholesky(2, two, two), InvariantBroken);
  EXPECT_THROW((void)solve_dense_cholesky(1, std::vector<double>{1.0}, two), InvariantBroken);
  EXPECT_THROW((void)solve_dense_cholesky(0, std::vector<double>{1.0}, {}), InvariantBroken);
}

// Rows are factored several at a time, the last few one by one; every entry must still sum
// its products in column order. A system padded with unit rows after it puts its rows at other
// places in those groups and must give bit for bit the same leading solution, and a pivot that
// is not positive fails wherever it sits.
TEST(DenseCholeskyTest, PaddingDoesNotChangeABit) {
  std::uint64_t state = 12345;
  const auto uniform = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
  };
  for (std::size_t n = 1; n <= 9; ++n) {
    std::vector<double> g(n * n);
    std::vector<double> b(n);
    for (double& v : g) v = uniform();
    for (double& v : b) v = uniform();
    std::vector<double> a(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < n; ++k) a[i * n + j] += g[i * n + k] * g[j * n + k];
      }
      a[i * n + i] += 0.01;
    }
    const Result<std::vector<double>> x = solve_dense_cholesky(n, a, b);
    ASSERT_TRUE(x.has_value()) << n;
    for (std::size_t pad = 1; pad <= 4; ++pad) {
      const std::size_t m = n + pad;
      std::vector<double> padded(m * m, 0.0);
      std::vector<double> rhs(m, 1.0);
      for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
          padded[i * m + j] = i < n && j < n ? a[i * n + j] : (i == j ? 1.0 : 0.0);
        }
      }
      std::copy(b.begin(), b.end(), rhs.begin());
      const Result<std::vector<double>> y = solve_dense_cholesky(m, padded, rhs);
      ASSERT_TRUE(y.has_value()) << n << " + " << pad;
      EXPECT_EQ(std::vector<double>(y->begin(), y->begin() + static_cast<std::ptrdiff_t>(n)), *x)
          << n << " + " << pad;
      EXPECT_EQ(std::vector<double>(y->begin() + static_cast<std::ptrdiff_t>(n), y->end()),
                std::vector<double>(pad, 1.0))
          << n << " + " << pad;
      for (std::size_t d = 0; d < m; ++d) {
        std::vector<double> broken = padded;
        broken[d * m + d] = -1.0;
        EXPECT_FALSE(solve_dense_cholesky(m, broken, rhs).has_value()) << m << " at " << d;
      }
    }
  }
}

// A factor continued from the leading rows of another matrix's factor is, bit for bit, the
// factor made from scratch whenever the two matrices share that leading block; a pivot that is
// not positive below those rows fails and leaves them as they were.
TEST(DenseCholeskyTest, ContinuedFactorChangesNoBit) {
  std::uint64_t state = 777;
  const auto uniform = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
  };
  const auto packed_gram = [&](std::size_t n) {
    std::vector<double> g(n * n);
    for (double& v : g) v = uniform();
    std::vector<double> lower;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j <= i; ++j) {
        double sum = i == j ? 0.01 : 0.0;
        for (std::size_t k = 0; k < n; ++k) sum += g[i * n + k] * g[j * n + k];
        lower.push_back(sum);
      }
    }
    return lower;
  };
  for (std::size_t n = 1; n <= 11; ++n) {
    const std::vector<double> a = packed_gram(n);
    std::vector<double> whole;
    ASSERT_TRUE(dense_cholesky_rows(n, a, whole, 0)) << n;
    for (std::size_t from = 0; from <= n; ++from) {
      SCOPED_TRACE(::testing::Message() << n << " from " << from);
      // b keeps a's leading block and replaces the rest by another positive definite matrix's.
      std::vector<double> b = packed_gram(n);
      std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(from * (from + 1) / 2),
                b.begin());
      std::vector<double> scratch;
      const bool made = dense_cholesky_rows(n, b, scratch, 0);
      std::vector<double> continued = whole;
      EXPECT_EQ(dense_cholesky_rows(n, b, continued, from), made);
      if (made) {
        EXPECT_EQ(continued, scratch);
      }
      for (std::size_t d = from; d < n; ++d) {
        std::vector<double> broken = b;
        broken[d * (d + 1) / 2 + d] = -1.0;
        std::vector<double> failed = whole;
        EXPECT_FALSE(dense_cholesky_rows(n, broken, failed, from)) << "pivot " << d;
        EXPECT_TRUE(std::equal(whole.begin(),
                               whole.begin() + static_cast<std::ptrdiff_t>(from * (from + 1) / 2),
                               failed.begin()));
      }
    }
    const std::vector<double> rhs(n, 1.0);
    const Result<std::vector<double>> x = solve_dense_cholesky(
        n,
        [&] {
          std::vector<double> full(n * n);
          for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j <= i; ++j)
              full[i * n + j] = full[j * n + i] = a[i * (i + 1) / 2 + j];
          }
          return full;
        }(),
        rhs);
    ASSERT_TRUE(x.has_value());
    EXPECT_EQ(dense_cholesky_solve(n, whole, rhs), *x);
  }
}

// A dense copy of a sparse system gives the sparse solution.
TEST(DenseCholeskyTest, AgreesWithTheSparseSolver) {
  const SparseSystem system = grid_system(4, 0.2);
  const std::size_t n = system.size;
  std::vector<double> dense(n * n, 0.0);
  for (const SparseEntry& e : system.entries) dense[e.row * n + e.column] += e.value;
  const std::vector<double> b = ramp(n);
  const Result<std::vector<double>> x = solve_dense_cholesky(n, dense, b);
  ASSERT_TRUE(x.has_value());
  EXPECT_LT(largest_difference(*x, system.factor()->solve(b)), 1e-12);
}

}  // namespace
}  // namespace tessivar
