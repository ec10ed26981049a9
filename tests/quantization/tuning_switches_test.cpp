/*
 * Checks how a set of environment variables is turned into one settings object, or into an error
 * naming the variable, its raw value and what was expected. A guard object first empties the
 * listed variables, then sets those a test needs, and restores the earlier environment when its
 * scope ends. The process environment is the state that the tests share, so a guard has to exist
 * before the reader is called and stay alive during the call. Results are compared as whole
 * objects, which also catches a setting that changed by accident.
 */
#include "src/quantization/tuning_switches.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessivar {
namespace {

// The guard clears and restores by this list alone. A variable missing here would keep its outside
// value during a test, and one set by a test would stay set after it.
constexpr const char* kVariables[] = {
    "TESSIVAR_EXPORT_TURNS",     "TESSIVAR_LENGTHS",          "TESSIVAR_AIMED",
    "TESSIVAR_NO_CUT_ROUNDS",    "TESSIVAR_NO_AIMED_REPAIR",  "TESSIVAR_CORRIDORS",
    "TESSIVAR_NO_ACTIVE_SET",    "TESSIVAR_NO_DEVIATION_CAP", "TESSIVAR_NO_DEVIATION_FLOOR",
    "TESSIVAR_NO_FOLD_GUARD",    "TESSIVAR_JITTER_SEED",      "TESSIVAR_EXTRA_DRAWS",
    "TESSIVAR_ACTIVE_SET_FLOOR", "TESSIVAR_CLOSE_WAYS",
};

// Clears every switch for one scope, sets the given ones, and puts the old environment back.
class SwitchEnvironment {
 public:
  // Clearing finishes before the given values are set, so a test sees its own values and defaults
  // for the rest, whatever the shell had exported.
  explicit SwitchEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name : kVariables) {
      const char* old = std::getenv(name);
      // The value is copied into a string before unsetenv runs, because the pointer from getenv
      // need not stay valid once the environment changes. A null pointer becomes nullopt, which
      // keeps "not set" apart from "set to empty".
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name, value, 1);
  }
  // A variable that was absent is removed again and not set to an empty text: for a flag, an empty
  // value already counts as set.
  ~SwitchEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

 private:
  // The names are pointers to string literals from kVariables, so they outlive the guard; only the
  // values need owned copies.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(TuningSwitchesTest, UnsetEnvironmentGivesTheDefaults) {
  SwitchEnvironment environment({});
  const auto switches = read_tuning_switches();
  ASSERT_TRUE(switches.has_value());
  EXPECT_EQ(*switches, TuningSwitches{});
  EXPECT_TRUE(switches->cut_rounds && switches->fold_guard && !switches->corridors);
}

// For a flag the content plays no part: "0", "" and "no" each count as set, turning corridors on
// and the NO_ switches' settings off. For a text an empty value counts as unset, while blanks
// around a non-empty one are kept.
TEST(TuningSwitchesTest, FlagsCountByPresenceTextsByContent) {
  SwitchEnvironment environment({{"TESSIVAR_CORRIDORS", "0"},
                                 {"TESSIVAR_NO_FOLD_GUARD", ""},
                                 {"TESSIVAR_NO_CUT_ROUNDS", "no"},
                                 {"TESSIVAR_EXPORT_TURNS", ""},
                                 {"TESSIVAR_LENGTHS", "  dir with blanks "},
                                 {"TESSIVAR_AIMED", "\xff/aimed"}});
  const auto switches = read_tuning_switches();
  ASSERT_TRUE(switches.has_value());
  EXPECT_TRUE(switches->corridors);
  EXPECT_FALSE(switches->fold_guard);
  EXPECT_FALSE(switches->cut_rounds);
  EXPECT_TRUE(switches->aimed_repair);
  EXPECT_EQ(switches->export_turns, std::nullopt);
  EXPECT_EQ(switches->lengths, "  dir with blanks ");
  // The byte 0xFF cannot occur in UTF-8, so it comes back as the three bytes of the replacement
  // character U+FFFD. The slash after it also ends the hex escape in the literal.
  EXPECT_EQ(switches->aimed, "\xEF\xBF\xBD/aimed");
}

struct NumberCase {
  const char* name;
  const char* value;
  // Holds the complete settings and not just the one number, so a case fails too if reading one
  // variable disturbs another field.
  std::optional<TuningSwitches> expected;  // none: refused with `message`
  const char* message = "";
};

// Starts from the defaults and lets the callable alter them, so each case spells out just its
// difference from an unset environment.
TuningSwitches with(auto change) {
  TuningSwitches switches;
  change(switches);
  return switches;
}

TEST(TuningSwitchesTest, NumbersAreReadStrictly) {
  // Blanks around a number are dropped, Unicode ones such as U+00A0 and U+3000 included, but the
  // error quotes the value untrimmed: " -42 " keeps both blanks. The seed goes up to 2^64 - 1 =
  // 18446744073709551615, and one more is refused instead of wrapping to 0. Shares include both
  // ends, 0 and 1, and NaN is refused.
  const std::vector<NumberCase> cases = {
      {"TESSIVAR_JITTER_SEED", " 42 ", with([](auto& s) { s.jitter_seed = 42; })},
      {"TESSIVAR_JITTER_SEED", "+42", with([](auto& s) { s.jitter_seed = 42; })},
      {"TESSIVAR_JITTER_SEED", "\u00a042\u3000", with([](auto& s) { s.jitter_seed = 42; })},
      {"TESSIVAR_JITTER_SEED", "18446744073709551615",
       with([](auto& s) { s.jitter_seed = 18446744073709551615u; })},
      {"TESSIVAR_JITTER_SEED", "-42", std::nullopt,
       "invalid parameters: TESSIVAR_JITTER_SEED=-42: expected a whole number"},
      {"TESSIVAR_JITTER_SEED", " -42 ", std::nullopt,
       "invalid parameters: TESSIVAR_JITTER_SEED= -42 : expected a whole number"},
      {"TESSIVAR_JITTER_SEED", "18446744073709551616", std::nullopt,
       "invalid parameters: TESSIVAR_JITTER_SEED=18446744073709551616: expected a whole number"},
      {"TESSIVAR_EXTRA_DRAWS", "0", with([](auto& s) { s.extra_draws = 0; })},
      {"TESSIVAR_EXTRA_DRAWS", "", std::nullopt,
       "invalid parameters: TESSIVAR_EXTRA_DRAWS=: expected a whole number"},
      {"TESSIVAR_EXTRA_DRAWS", "+", std::nullopt,
       "invalid parameters: TESSIVAR_EXTRA_DRAWS=+: expected a whole number"},
      {"TESSIVAR_EXTRA_DRAWS", "1.0", std::nullopt,
       "invalid parameters: TESSIVAR_EXTRA_DRAWS=1.0: expected a whole number"},
      {"TESSIVAR_EXTRA_DRAWS", "0x10", std::nullopt,
       "invalid parameters: TESSIVAR_EXTRA_DRAWS=0x10: expected a whole number"},
      {"TESSIVAR_ACTIVE_SET_FLOOR", "1", with([](auto& s) { s.active_set_floor = 1.0; })},
      {"TESSIVAR_ACTIVE_SET_FLOOR", " 0 ", with([](auto& s) { s.active_set_floor = 0.0; })},
      {"TESSIVAR_ACTIVE_SET_FLOOR", "2.5e-1", with([](auto& s) { s.active_set_floor = 0.25; })},
      {"TESSIVAR_ACTIVE_SET_FLOOR", "1.0000001", std::nullopt,
       "invalid parameters: TESSIVAR_ACTIVE_SET_FLOOR=1.0000001: expected a share from 0 to 1"},
      {"TESSIVAR_ACTIVE_SET_FLOOR", "NaN", std::nullopt,
       "invalid parameters: TESSIVAR_ACTIVE_SET_FLOOR=NaN: expected a share from 0 to 1"},
      {"TESSIVAR_ACTIVE_SET_FLOOR", "-0.5", std::nullopt,
       "invalid parameters: TESSIVAR_ACTIVE_SET_FLOOR=-0.5: expected a share from 0 to 1"},
      {"TESSIVAR_ACTIVE_SET_FLOOR", "half", std::nullopt,
       "invalid parameters: TESSIVAR_ACTIVE_SET_FLOOR=half: expected a share from 0 to 1"},
      {"TESSIVAR_CLOSE_WAYS", "1, 3 7", with([](auto& s) {
         // Commas and blanks both separate entries, alone or together, so "1, 3 7" gives three
         // ways.
         s.close_ways = std::vector<std::uint64_t>{1, 3, 7};
       })},
      {"TESSIVAR_CLOSE_WAYS", "3,,3", with([](auto& s) {
         // Empty pieces between commas are skipped and duplicates stay. With nothing but
         // separators, or an empty text, the result is a present but empty list, which differs
         // from the nullopt of an unset variable.
         s.close_ways = std::vector<std::uint64_t>{3, 3};
       })},
      {"TESSIVAR_CLOSE_WAYS", ",,", with([](auto& s) { s.close_ways.emplace(); })},
      {"TESSIVAR_CLOSE_WAYS", "", with([](auto& s) { s.close_ways.emplace(); })},
      {"TESSIVAR_CLOSE_WAYS", "8", std::nullopt,
       "invalid parameters: TESSIVAR_CLOSE_WAYS=8: expected ways from 0 to 7"},
      {"TESSIVAR_CLOSE_WAYS", "2;3", std::nullopt,
       "invalid parameters: TESSIVAR_CLOSE_WAYS=2;3: expected ways from 0 to 7"},
      {"TESSIVAR_CLOSE_WAYS", "1,-2", std::nullopt,
       "invalid parameters: TESSIVAR_CLOSE_WAYS=1,-2: expected ways from 0 to 7"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // Built inside the loop body, so it is undone before the next case and no case sees the
    // variable of the one before.
    SwitchEnvironment environment({{c.name, c.value}});
    const auto switches = read_tuning_switches();
    if (c.expected) {
      ASSERT_TRUE(switches.has_value()) << switches.error().message();
      EXPECT_EQ(*switches, *c.expected);
    } else {
      ASSERT_FALSE(switches.has_value());
      EXPECT_EQ(switches.error().kind(), Error::InvalidParameters);
      EXPECT_EQ(switches.error().message(), c.message);
    }
  }
}

// The values are set in one order and reported in another: the seed is set last here, yet its
// error is the one returned. The order of reading decides, and the first refusal ends it.
TEST(TuningSwitchesTest, OnlyTheFirstBadValueIsReported) {
  SwitchEnvironment environment({{"TESSIVAR_CLOSE_WAYS", "9"},
                                 {"TESSIVAR_EXTRA_DRAWS", "many"},
                                 {"TESSIVAR_JITTER_SEED", "-1"}});
  const auto switches = read_tuning_switches();
  ASSERT_FALSE(switches.has_value());
  EXPECT_EQ(switches.error().message(),
            "invalid parameters: TESSIVAR_JITTER_SEED=-1: expected a whole number");
}

TEST(TuningSwitchesTest, EnvironmentIsReadAnewEachTime) {
  {
    // The inner scope ends before the second guard is built, so the seed is gone by then. A result
    // cached from the first read would still give 7 below.
    SwitchEnvironment environment({{"TESSIVAR_JITTER_SEED", "7"}});
    EXPECT_EQ(read_tuning_switches()->jitter_seed, 7u);
  }
  SwitchEnvironment environment({});
  EXPECT_EQ(read_tuning_switches()->jitter_seed, 0u);
}

}  // namespace
}  // namespace tessivar
