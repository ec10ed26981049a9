/*
 * Pins down real-number formatting, the seeded random generator, rounding and saturating
 * conversions, and vector normalizing. Tables hold exact expected results, while formatted text is
 * also read back with strtod to show that no precision was lost. The random tests use fixed seeds,
 * so a failure repeats on the next run.
 */
#include "src/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace tessivar {
namespace {

TEST(FormatRealTest, ShortestTextWithoutExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1.5, "1.5"},
      {123456789012345680000.0, "123456789012345680000"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {30.0, "30"},
      {-2.25, "-2.25"},
  };
  // Comparing text rather than numbers tells -0 from 0 and lets the NaN rows match, since NaN
  // never equals itself as a double.
  for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.text) << c.text;
}

TEST(FormatRealTest, SmallestSubnormalReadsBack) {
  const std::string text = format_real(5e-324);
  EXPECT_EQ(text.find('e'), std::string::npos);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("0.000", 0), 0u);
  EXPECT_EQ(text.back(), '5');
  EXPECT_EQ(std::strtod(text.c_str(), nullptr), 5e-324);
}

TEST(FormatRealTest, RoundTripsManyValues) {
  SplitMix64 generator{42};
  for (int i = 0; i < 2000; ++i) {
    double value;
    const std::uint64_t bits = generator.next();
    std::memcpy(&value, &bits, sizeof value);
    // Raw bits reach subnormals, huge values and both signs, but about one pattern in 2048 is an
    // infinity or NaN. NaN would fail the equality below even when formatted correctly.
    if (!std::isfinite(value)) continue;
    const std::string text = format_real(value);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
  }
}

TEST(SplitMix64Test, MatchesTheStandardSequence) {
  // The reference sequence of SplitMix64 from seed 1234567.
  SplitMix64 generator{1234567};
  EXPECT_EQ(generator.next(), 6457827717110365317ull);
  EXPECT_EQ(generator.next(), 3203168211198807973ull);
  EXPECT_EQ(generator.next(), 9817491932198370423ull);
}

TEST(SplitMix64Test, UnitDrawsLieInHalfOpenInterval) {
  SplitMix64 generator{7};
  for (int i = 0; i < 1000; ++i) {
    const double u = generator.next_unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(ConversionTest, RoundingAndSaturation) {
  EXPECT_EQ(round_half_away(2.5), 3);
  EXPECT_EQ(round_half_away(-2.5), -3);
  EXPECT_EQ(round_half_away(2.4999), 2);
  EXPECT_EQ(round_half_away(std::nan("")), 0);
  EXPECT_EQ(saturating_count(3.9), 3u);
  EXPECT_EQ(saturating_count(-1.0), 0u);
  EXPECT_EQ(saturating_count(std::nan("")), 0u);
  // 1e30 is beyond the 64-bit range, where a plain cast would be undefined, so the result must be
  // clamped first.
  EXPECT_EQ(saturating_count(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_whole(-3.9), -3);
  EXPECT_EQ(saturating_whole(std::nan("")), 0);
  EXPECT_EQ(saturating_whole(1e30), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_whole(-1e30), std::numeric_limits<std::int64_t>::min());
}

TEST(ConversionTest, HalvesAwayFromZeroWithoutRoundingJustBelowAHalfUp) {
  const struct {
    double value;
    double real;
    std::int32_t whole;
  } cases[] = {
      {0.5, 1.0, 1},
      {-0.5, -1.0, -1},
      {0.49999999999999994, 0.0, 0},
      {-0.49999999999999994, -0.0, 0},
      {1.5, 2.0, 2},
      {-2.5000000000000004, -3.0, -3},
      {1e12, 1e12, std::numeric_limits<std::int32_t>::max()},
      {-1e12, -1e12, std::numeric_limits<std::int32_t>::min()},
  };
  // 0.49999999999999994 is the largest double below 0.5: adding 0.5 to it rounds to 1.0, so taking
  // the floor of that sum would wrongly give 1. At 1e12 the real result stays exact while the
  // 32-bit one saturates.
  for (const auto& c : cases) {
    EXPECT_EQ(round_half_away_real(c.value), c.real) << c.value;
    EXPECT_EQ(round_half_away_i32(c.value), c.whole) << c.value;
  }
  // The table's equality check treats -0.0 and 0.0 as equal, so the kept sign needs its own check.
  EXPECT_TRUE(std::signbit(round_half_away_real(-0.2)));
  EXPECT_EQ(round_half_away_i32(std::nan("")), 0);
}

TEST(Vector3Test, NormalizedGivesZeroForDegenerateInput) {
  EXPECT_EQ(normalized({0, 0, 0}), (Vector3{}));
  EXPECT_EQ(normalized({std::nan(""), 0, 0}), (Vector3{}));
  EXPECT_EQ(normalized({std::numeric_limits<double>::infinity(), 0, 0}), (Vector3{}));
  EXPECT_EQ(normalized({0, 3, 0}), (Vector3{0, 1, 0}));
}

}  // namespace
}  // namespace tessivar
