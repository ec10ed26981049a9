/*
 * Checks how the thread count is read from the environment and how stage times are kept.
 * StageTimes::mark appends a timed entry and restarts the clock, join merges another list by
 * label, and split_duration breaks a duration into seconds and nanoseconds.
 */
#include "src/remesher/stage_times.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "src/error.h"
#include "tests/support/scoped_variable.h"

namespace tessivar {
namespace {

using testing::ScopedVariable;

TEST(ThreadCountTest, ReadsTheVariableStrictly) {
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  // One optional plus and decimal digits that fit are accepted, and 0 is raised to 1. Spaces, a
  // minus, a second plus, hex or overflow fall back to the processor count.
  const struct {
    const char* value;
    std::size_t expected;
  } cases[] = {
      {nullptr, processors}, {"0", 1},          {"+8", 8},           {"8", 8},
      {"8 ", processors},    {" 8", processors}, {"-1", processors},  {"", processors},
      {"+", processors},     {"0x10", processors}, {"123456789012345678901", processors},
      {"++3", processors},   {"\xff", processors}, {"18446744073709551615", std::size_t(-1)},
  };
  for (const auto& c : cases) {
    // A null value stands for an unset variable.
    ScopedVariable variable("TESSIVAR_THREADS", c.value);
    EXPECT_EQ(thread_count(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(StageTimesTest, MarkAppendsAndRestartsTheClock) {
  StageTimes times;
  // Setting the clock 5 ms back gives the first entry a known least length without sleeping.
  StageClock::time_point clock = StageClock::now() - std::chrono::milliseconds(5);
  const StageClock::time_point before = StageClock::now();
  StageTimes::mark(clock, times, "layout");
  // The repeated label gets its own entry; merging by label is left to join.
  StageTimes::mark(clock, times, "layout");
  ASSERT_EQ(times.entries.size(), 2u);
  EXPECT_STREQ(times.entries[0].label, "layout");
  EXPECT_GE(times.entries[0].elapsed, std::chrono::milliseconds(5));
  EXPECT_LT(times.entries[1].elapsed, std::chrono::milliseconds(5));
  EXPECT_GE(clock, before);
}

TEST(StageTimesTest, JoinAddsByLabelInOrderOfFirstAppearance) {
  using std::chrono::nanoseconds;
  StageTimes run{{{"analysis", nanoseconds(1)}, {"layout", nanoseconds(10)}}};
  const StageTimes piece{{{"layout", nanoseconds(5)}, {"meshing", nanoseconds(2)}}};
  // Layout becomes 10 + 5 = 15 in its old place, and the new label meshing goes to the end.
  run.join(piece);
  ASSERT_EQ(run.entries.size(), 3u);
  EXPECT_STREQ(run.entries[1].label, "layout");
  EXPECT_EQ(run.entries[1].elapsed, nanoseconds(15));
  EXPECT_STREQ(run.entries[2].label, "meshing");

  StageTimes full{{{"layout", nanoseconds::max()}}};
  // Adding 5 to the largest duration would overflow, so join has to throw instead of wrapping.
  EXPECT_THROW(full.join(piece), InvariantBroken);
}

TEST(StageTimesTest, SplitDurationKeepsNanosBelowASecond) {
  const SecondsAndNanos s = split_duration(std::chrono::nanoseconds(3'000'000'007));
  EXPECT_EQ(s.seconds, 3u);
  EXPECT_EQ(s.nanos, 7u);
}

}  // namespace
}  // namespace tessivar
