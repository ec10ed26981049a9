/*
 * Checks ring values, the limits for accepting proposed lengths, and solve_rings as a whole on a
 * cylinder of two patches and six arcs. FixedSelector takes the place of a real selector:
 * solve_rings hands it a problem, and it stores a copy and returns its fixed answer, so tests can
 * count and inspect the questions. SlowLogFile collects the log lines, one per try, which reveal
 * tries that the returned rounds do not show. It works through an environment variable and a path
 * named by process id, so one instance may live at a time.
 */
#include "src/quantization/rings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "src/quantization/dumps.h"
#include "tests/support/cylinder_layouts.h"

namespace tessivar {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(RingValueTest, SmallestPathOnEitherSide) {
  const std::vector<double> x{0.5, 0.5, 0.4, kNaN, 0.0};
  // The value is the smallest path ahead plus the smallest behind, minus 1. Here 0.5 + 0.5 − 1 = 0
  // is just closed, while 0.4 + 0.5 − 1 below is negative and open. A side without paths makes the
  // value infinite.
  const Ring closed{{{{0, 1.0}}}, {{{1, 1.0}}}};
  EXPECT_EQ(ring_value(closed, x).value, 0.0);
  const Ring open{{{{2, 1.0}}}, {{{1, 1.0}}}};
  EXPECT_LT(ring_value(open, x).value, 0.0);
  const Ring one_sided{{{{0, 1.0}}}, {}};
  EXPECT_EQ(ring_value(one_sided, x).value, kInf);
  // Ties keep the first path, a NaN path is never taken, an empty path is 0.
  const Ring mixed{{{{3, 1.0}}, {{0, 1.0}}, {{1, 1.0}}}, {{{2, 1.0}}, {}, {{4, 1.0}}}};
  // Ahead, path 0 is NaN and paths 1 and 2 tie at 0.5, so index 1 wins. Behind, 0.4 loses to the
  // empty path, which ties with arc 4 at 0 and comes first, so index 1 again.
  EXPECT_EQ(ring_value(mixed, x), (RingValue{0.5 + 0.0 - 1.0, 1, 1}));
}

// One patch with arc 0 and arc 1 as its sides, held equal by the row. It starts at 2 × 2 = 4 quads
// and wants exactly 9, which {3, 3} meets. With the tolerance of 0.5 the limit on the deviation is
// 2 × 0.5 = 1, so tests raise it before they accept {3, 3}.
RingProblem two_arc_problem() {
  RingProblem problem;
  problem.rows = {{{0, 1.0}, {1, -1.0}}};
  problem.side_lists = {{{0}, {1}}};
  problem.targets = {2.0, 2.0};
  problem.start = {2, 2};
  problem.lower = {0, 0};
  problem.upper = {10, 10};
  problem.tolerance = 0.5;
  problem.wanted_quads = 9;
  problem.allowed = 0;
  return problem;
}

TEST(JudgeRingCandidateTest, ExactLimits) {
  RingProblem problem = two_arc_problem();
  const std::vector<std::int64_t> three{3, 3};
  // Deviation 2 = n × tolerance: accepted; the quad total 9 meets the wanted count.
  problem.tolerance = 1.0;
  EXPECT_TRUE(judge_ring_candidate(problem, three).accepted);
  EXPECT_EQ(judge_ring_candidate(problem, three).deviation, 2.0);
  // The limit becomes 1.999998, just under the deviation of 2.
  problem.tolerance = 0.999999;
  EXPECT_FALSE(judge_ring_candidate(problem, three).accepted);
  problem.tolerance = 1.0;
  // A quad difference of exactly `allowed`.
  problem.wanted_quads = 7;
  EXPECT_FALSE(judge_ring_candidate(problem, three).accepted);
  problem.allowed = 2;
  EXPECT_TRUE(judge_ring_candidate(problem, three).accepted);

  const std::vector<std::int64_t> short_one{3};
  EXPECT_FALSE(judge_ring_candidate(problem, short_one).accepted);
  // The wanted 7 ± 2 and the tolerance of 1 still hold, so {3, 2} with 6 quads and a deviation of
  // 1 is within both; the row alone refuses it.
  const std::vector<std::int64_t> unbalanced{3, 2};
  EXPECT_FALSE(judge_ring_candidate(problem, unbalanced).accepted);
  // {3, 3} passed above, so the new upper bound of 2 on arc 0 is what stops it.
  problem.upper = {2, 10};
  EXPECT_FALSE(judge_ring_candidate(problem, three).accepted);
  // A collapsed patch adds nothing to the total.
  problem = two_arc_problem();
  problem.wanted_quads = 0;
  // Both arcs end 2 below target, a deviation of 4, exactly 2 × 2.0.
  problem.tolerance = 2.0;
  EXPECT_TRUE(judge_ring_candidate(problem, std::vector<std::int64_t>{0, 0}).accepted);
}

// Proposes fixed lengths (or nothing) and counts the problems it was asked.
class FixedSelector final : public Selector {
 public:
  explicit FixedSelector(std::optional<std::vector<std::int64_t>> answer)
      : answer_(std::move(answer)) {}
  std::string_view name() const override { return "fixed"; }
  // False for any value, and the tests below still see propose called.
  bool accepts(double) const override { return false; }
  std::optional<std::vector<std::int64_t>> propose(const RingProblem& problem) const override {
    // propose is const, so the record and its mutex are mutable. The lock keeps the record whole
    // if calls overlap, and asked() hands out a copy for the same reason.
    std::lock_guard lock(mutex_);
    asked_.push_back(problem);
    return answer_;
  }
  std::vector<RingProblem> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::optional<std::vector<std::int64_t>> answer_;
  mutable std::mutex mutex_;
  mutable std::vector<RingProblem> asked_;
};

// Points TESSIVAR_SLOW_LOG at a fresh file for the test's lifetime.
class SlowLogFile {
 public:
  SlowLogFile()
      : path_(std::filesystem::temp_directory_path() /
              ("tessivar-slow-" + std::to_string(::getpid()) + ".log")) {
    // Lines are appended to the log, so a leftover file would spoil the line counts.
    std::filesystem::remove(path_);
    ::setenv("TESSIVAR_SLOW_LOG", path_.c_str(), 1);
  }
  ~SlowLogFile() {
    ::unsetenv("TESSIVAR_SLOW_LOG");
    // Comes after the variable is unset, so that later logging does not create the file again.
    std::filesystem::remove(path_);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::filesystem::path path_;
};

struct Cylinder {
  TMesh layout;
  std::vector<double> real;
  // The arcs come out as 4, 4, 2, 3, 2, 3: already whole, with 4 × 2 + 4 × 3 = 20 quads.
  Cylinder() {
    const double heights[] = {2.0, 3.0};
    layout = testing::stacked_cylinder(4.0, heights);
    for (const TMeshArc& arc : layout.arcs) real.push_back(arc.length);
  }
};

TEST(SolveRingsTest, AcceptedProposalsCloseTheRing) {
  const Cylinder c;
  const std::vector<std::int64_t> whole{4, 4, 2, 3, 2, 3};
  const auto selector = std::make_shared<FixedSelector>(whole);
  const SlowQuality slow{std::nullopt, std::chrono::seconds(3), selector};
  const ScaledLengths start{whole, 1.0, 20, std::vector<std::int64_t>(6, 0)};
  const SlowLogFile log;
  const auto rounds = solve_rings(c.layout, c.real, start, 20, 0.5, 0, slow, false);
  ASSERT_EQ(rounds.size(), 3u);
  for (const RingRound& round : rounds) {
    EXPECT_EQ(round.lengths, whole);
    EXPECT_EQ(round.closed, 1u);  // every loop of the cylinder has an empty shift: one key
  }
  // The same problem each round: asked once, then answered from the cache.
  const auto asked = selector->asked();
  ASSERT_EQ(asked.size(), 1u);
  // Two patches with two pairs of opposite sides each give four balance rows.
  EXPECT_EQ(asked[0].rows.size(), 4u);
  EXPECT_EQ(asked[0].rings.size(), 1u);
  EXPECT_EQ(asked[0].time_limit, std::chrono::seconds(3));
  EXPECT_EQ(asked[0].lower, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0}));
  // Upper bounds lie 4 above the start lengths: 4 + 4, 2 + 4 and 3 + 4.
  EXPECT_EQ(asked[0].upper, (std::vector<std::int64_t>{8, 8, 6, 7, 6, 7}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  // After the call id come the round, counted from 0, and the try, counted from 1.
  EXPECT_NE(lines[0].find(" solve " + call_id(c.layout) +
                          " 0 1: 1 rings, 6 arcs, 1 closed at the reference, 1 closed by the "
                          "selector, "),
            std::string::npos)
      << lines[0];
}

TEST(SolveRingsTest, AtMostSixTriesAndNoneWithoutAProposal) {
  const Cylinder c;
  // Zero-width patches: the lattice blames arcs 0 and 1 on every try.
  const std::vector<std::int64_t> collapsed{0, 0, 2, 3, 2, 3};
  const ScaledLengths start{collapsed, 1.0, 0, std::vector<std::int64_t>(6, 0)};
  const auto quiet = std::make_shared<FixedSelector>(std::nullopt);
  const SlowLogFile log;
  const auto rounds =
      solve_rings(c.layout, c.real, start, 20, 10.0, 20, {std::nullopt, {}, quiet}, false);
  ASSERT_EQ(rounds.size(), 3u);
  EXPECT_EQ(rounds[0].lengths, collapsed);
  // The clamps of the blamed arcs rise to 1 although the reported lengths keep their zeros.
  EXPECT_EQ(rounds[0].lower, (std::vector<std::int64_t>{1, 1, 0, 0, 0, 0}));
  // Try 1 and try 2 (raised clamps) reach the selector; every later problem repeats one.
  EXPECT_EQ(quiet->asked().size(), 2u);
  // Read before the second solve below, which appends to the same file.
  const auto lines = log.lines();
  // 3 rounds of 6 tries make 18 lines, so index 5 is the last try of round 0 and index 6 opens
  // round 1.
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_NE(lines[5].find(" 0 6: "), std::string::npos) << lines[5];
  EXPECT_NE(lines[6].find(" 1 1: "), std::string::npos) << lines[6];
  EXPECT_NE(lines[0].find("none closed by the selector"), std::string::npos) << lines[0];

  // A NaN tolerance never matches the cache.
  const auto asked_each_time = std::make_shared<FixedSelector>(std::nullopt);
  // NaN is unequal to itself, so a stored problem holding it does not match the next one, and the
  // selector is asked on all 18 tries.
  solve_rings(c.layout, c.real, start, 20, kNaN, 20, {std::nullopt, {}, asked_each_time}, false);
  EXPECT_EQ(asked_each_time->asked().size(), 18u);
}

TEST(SolveRingsTest, RefusedProposalsLeaveTheReference) {
  const Cylinder c;
  const std::vector<std::int64_t> whole{4, 4, 2, 3, 2, 3};
  // Unbalanced rows: refused, so each round stays on the start lengths.
  const auto selector =
      std::make_shared<FixedSelector>(std::vector<std::int64_t>{5, 4, 2, 3, 2, 3});
  const ScaledLengths start{whole, 1.0, 20, std::vector<std::int64_t>(6, -3)};
  const auto rounds =
      solve_rings(c.layout, c.real, start, 20, 0.5, 0, {std::nullopt, {}, selector}, false);
  for (const RingRound& round : rounds) {
    EXPECT_EQ(round.lengths, whole);
    EXPECT_EQ(round.lower, std::vector<std::int64_t>(6, 0));  // clamps start at 0 or more
  }
}

}  // namespace
}  // namespace tessivar
