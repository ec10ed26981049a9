/*
 * Checks how text of 'key = value' entries becomes level settings: what counts as blank, how
 * numbers are limited to a field's range, and which message a refused text gives. Accepted texts
 * go through a helper that unwraps the result, while refused ones call the parser directly to read
 * its error.
 */
#include "src/level/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tessivar {
namespace {

LevelSettings parse(const std::string& text) {
  const Result<LevelSettings> s = parse_level_settings(text);
  EXPECT_TRUE(s.has_value()) << text << ": " << s.error().message();
  // A refused text is recorded as a failure but yields the defaults, so the caller's remaining
  // checks still run.
  return s ? *s : LevelSettings{};
}

TEST(LevelSettingsTest, EmptyTextsGiveTheDefaults) {
  for (const char* text : {"", "# nothing\n\n", ";;\n ; \r\n", "  # reach = 3"}) {
    EXPECT_EQ(parse(text), LevelSettings{}) << text;
  }
}

TEST(LevelSettingsTest, ValuesAreLimitedAsTheirFields) {
  const LevelSettings s = parse("tilt = 270\nstall = 3; crease_angle = 180.5\r\nstuck=0.5");
  EXPECT_EQ(s.tilt, 180.0);
  EXPECT_EQ(s.stall, 1.0);
  EXPECT_EQ(s.crease_angle, 180.0);
  EXPECT_EQ(s.stuck, 0.5);
  EXPECT_EQ(parse("samples = 2.9").samples, 2u);
  // Too large for 64 bits, the value stops at the largest one, 2^64 - 1.
  EXPECT_EQ(parse("samples = 1e30").samples, 18446744073709551615u);
  EXPECT_EQ(parse("samples = 0").samples, 0u);
  EXPECT_EQ(parse("seed = 17").seed, 17u);
  const LevelSettings negative_zero = parse("reach = -0");
  EXPECT_EQ(negative_zero.reach, 0.0);
  // -0.0 equals 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(negative_zero.reach));
  EXPECT_EQ(parse("reach = 2 # wider").reach, 2.0);
  EXPECT_EQ(parse("# reach = 2\nfar = 3").reach, 1.0);
  const LevelSettings both = parse("reach = 2; far = 3");
  EXPECT_EQ(both.reach, 2.0);
  EXPECT_EQ(both.far, 3.0);
  EXPECT_EQ(parse("reach = 2\nreach = 3").reach, 3.0);
  // No-break and em spaces are trimmed like plain ones.
  EXPECT_EQ(parse("\u00a0target\u2003=\t+1.5E-1 ").target, 0.15);
}

TEST(LevelSettingsTest, BadEntriesAreRefused) {
  // An entry splits at its first '=', so 'hug = 1 = 2' has the value '1 = 2'.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"reach = -1", "reach wants a number not below 0, not '-1'"},
      {"reach = inf", "reach wants a number not below 0, not 'inf'"},
      {"reach = nan", "reach wants a number not below 0, not 'nan'"},
      {"hug = 1 = 2", "hug wants a number not below 0, not '1 = 2'"},
      {"reach =", "reach wants a number not below 0, not ''"},
      {"tilt = 0x10", "tilt wants a number not below 0, not '0x10'"},
      {"Reach = 2", "unknown setting 'Reach'"},
      {" = 2", "unknown setting ''"},
      {"far = 2; reach", "'reach' is not 'key = value'"},
  };
  for (const auto& [text, message] : cases) {
    const Result<LevelSettings> s = parse_level_settings(text);
    ASSERT_FALSE(s.has_value()) << text;
    EXPECT_EQ(s.error().message(), "invalid parameters: " + message);
  }
}

}  // namespace
}  // namespace tessivar
