#include "src/quantization/turn_pass.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "src/quantization/corridors.h"
#include "tests/support/cylinder_layouts.h"
#include "tests/support/grid_layouts.h"

namespace tessivar {
namespace {

using testing::arc_lengths;

TEST(WaysTableTest, BitsPickTheRow) {
  const Way six = way_row(6);
  EXPECT_EQ(six.offsets, std::vector<double>{0.5});
  EXPECT_EQ(six.most_lean, 0.12);
  EXPECT_EQ(six.longest, 6.0);
  const Way one = way_row(1);
  EXPECT_EQ(one.offsets, (std::vector<double>{0.2, 0.5, 0.8}));
  EXPECT_EQ(one.most_lean, 0.05);
  EXPECT_EQ(one.longest, 2.0);
  EXPECT_THROW(way_row(8), InvariantBroken);
}

// The slanted cylinder's loop comes back shifted by b over a walk of 1: held by the ways that
// allow a lean of 0.12 when 0.05 < b ≤ 0.12.
TEST(TurnPassTest, WaysHoldingTheSameTurnsGiveOneJob) {
  const TMesh slanted = testing::slanted_cylinder(2.0, 0.1);
  const TurnPassResult pass = turn_pass(slanted, arc_lengths(slanted), {});
  ASSERT_EQ(pass.jobs.size(), 1u);
  const ClosingJob& job = pass.jobs[0];
  EXPECT_EQ(job.way, 2u);  // ways 3, 6 and 7 hold the same turn
  EXPECT_EQ(job.offsets, std::vector<double>{0.5});
  EXPECT_EQ(job.most_lean, 0.12);
  // The loop and the loop walked back are both found, but held once.
  ASSERT_EQ(job.found.size(), 2u);
  EXPECT_EQ(job.found[0].shift, (Terms{{1, -1.0}}));
  EXPECT_EQ(job.found[1].shift, (Terms{{1, 1.0}}));
  ASSERT_EQ(job.held.size(), 1u);
  EXPECT_EQ(job.held[0], job.found[0]);
  EXPECT_EQ(pass.most_found, 2u);
}

TEST(TurnPassTest, WhatHoldsNoJob) {
  struct Case {
    const char* name;
    double b;
    std::optional<std::vector<std::uint64_t>> ways;
    std::vector<std::uint64_t> jobs;
  };
  const Case cases[] = {
      {"shift within 0.05", 0.04, std::nullopt, {}},
      {"leans too much everywhere", 0.5, std::nullopt, {}},
      {"no valid way named", 0.1, std::vector<std::uint64_t>{}, {}},
      {"only lean-0.05 ways", 0.1, std::vector<std::uint64_t>{0, 1, 4, 5}, {}},
      {"one way named", 0.1, std::vector<std::uint64_t>{7}, {7}},
  };
  for (const Case& c : cases) {
    const TMesh slanted = testing::slanted_cylinder(2.0, c.b);
    TuningSwitches switches;
    switches.close_ways = c.ways;
    const TurnPassResult pass = turn_pass(slanted, arc_lengths(slanted), switches);
    std::vector<std::uint64_t> ways;
    for (const ClosingJob& job : pass.jobs) ways.push_back(job.way);
    EXPECT_EQ(ways, c.jobs) << c.name;
    if (ways.empty()) {
      EXPECT_EQ(pass.most_found, 0u) << c.name;
    }
  }
  // A grid walled all round holds no loop.
  const double sizes[] = {1.0, 2.0};
  const TMesh grid = testing::grid_layout(sizes, sizes);
  EXPECT_TRUE(turn_pass(grid, arc_lengths(grid), {}).jobs.empty());
}

}  // namespace
}  // namespace tessivar
