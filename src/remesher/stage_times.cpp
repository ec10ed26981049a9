/*
 * Collects labelled stage durations and decides how many worker threads to use. mark appends one
 * entry per call, so a label may repeat, while join folds another list in by label text.
 * thread_count reads the environment through a strict parser and falls back to the processor count
 * for text the parser refuses.
 */
#include "src/remesher/stage_times.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <thread>

#include "src/error.h"

namespace tessivar {

void StageTimes::mark(StageClock::time_point& clock, StageTimes& times, const char* label) {
  const StageClock::time_point now = StageClock::now();
  times.entries.push_back({label, std::chrono::duration_cast<std::chrono::nanoseconds>(now - clock)});
  clock = StageClock::now();
}

// A label that is new here but repeated in other is appended once and then added to, since the
// search also sees entries just appended. If a label repeats in this list, its first entry takes
// the sum.
void StageTimes::join(const StageTimes& other) {
  for (const StageTime& piece : other.entries) {
    StageTime* same = nullptr;
    for (StageTime& mine : entries) {
      // Compares the text, because equal labels may be stored at different addresses.
      if (std::strcmp(mine.label, piece.label) == 0) {
        same = &mine;
        break;
      }
    }
    if (same == nullptr) {
      entries.push_back(piece);
      continue;
    }
    const auto limit = std::chrono::nanoseconds::max();
    // Tested by subtraction before adding, as the sum itself could overflow a signed count. The
    // non-negative piece keeps the subtraction in range.
    TESSIVAR_CHECK(piece.elapsed.count() >= 0 && same->elapsed.count() >= 0 &&
                       same->elapsed <= limit - piece.elapsed,
                   "overflow when adding durations");
    same->elapsed += piece.elapsed;
  }
}

// 2,500,000,000 ns gives 2 seconds and 500,000,000 nanos.
SecondsAndNanos split_duration(std::chrono::nanoseconds elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  return {static_cast<std::uint64_t>(seconds.count()),
          static_cast<std::uint32_t>((elapsed - seconds).count())};
}

namespace {

// An unsigned decimal: one optional leading "+", then only digits, fitting 64 bits.
bool parse_thread_text(std::string_view text, std::uint64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses the digit before the multiplication can wrap. After 1844674407370955161 a 5 still
    // fits and gives the 64-bit maximum, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

std::size_t thread_count() {
  const char* text = std::getenv("TESSIVAR_THREADS");
  std::uint64_t value = 0;
  // Only ASCII digits pass, so text that is not valid Unicode is refused as well.
  if (text != nullptr && parse_thread_text(text, value)) {
    if (value == 0) return 1;
    // Matters where size_t is narrower than 64 bits: the value is clamped, not cut off.
    if (value > std::numeric_limits<std::size_t>::max()) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(value);
  }
  // Reached when the variable is unset or malformed, such as "-1" or "4 ". The standard lets
  // hardware_concurrency return 0 when the number is unknown.
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}

}  // namespace tessivar
