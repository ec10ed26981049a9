/*
 * Turns a projected level into a text report, one "key = value" line at a time. It first tallies
 * the vertex statuses by their numeric value, then appends the optional blocks that the level's
 * flags and optional members call for, so a reader must not expect each key in every report.
 */
#include "src/level/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "src/math.h"

namespace tessivar {
namespace {

// Indexed by the numeric value of VertexStatus, so the order must follow the enum: PutBack is 4
// and finds "put_back". A new status needs a name here, or the check in write_level_report rejects
// it.
constexpr std::array<const char*, 6> kStatusNames = {"moved",     "on_line",  "reached",
                                                     "not_found", "put_back", "held"};

const char* advice_word(LevelAdvice advice) {
  switch (advice) {
    case LevelAdvice::Done:
      return "done";
    case LevelAdvice::More:
      return "more";
    case LevelAdvice::Denser:
      return "denser";
    case LevelAdvice::None:
      break;
  }
  return "";
}

}  // namespace

std::string write_level_report(const ProjectedLevel& level) {
  std::array<std::uint64_t, kStatusNames.size()> counts{};
  for (const VertexStatus s : level.statuses) {
    const auto code = static_cast<std::size_t>(s);
    TESSIVAR_CHECK(code < counts.size(), "a vertex status beyond the known ones");
    ++counts[code];
  }
  std::string out = fmt::format("vertices = {}\n", level.positions.size());
  for (std::size_t s = 0; s < counts.size(); ++s) {
    out += fmt::format("{} = {}\n", kStatusNames[s], counts[s]);
  }
  if (level.measured) {
    const DeviationStatistics& d = level.statistics;
    out += fmt::format("missing_p99 = {}\n", format_real(d.p99));
    out += fmt::format("missing_p50 = {}\n", format_real(d.p50));
    out += fmt::format("missing_p999 = {}\n", format_real(d.p999));
    out += fmt::format("stretched = {}\n", d.long_edges);
    out += fmt::format("longest_over_median = {}\n", format_real(d.longest_ratio));
  }
  if (level.advice != LevelAdvice::None) {
    out += fmt::format("advice = {}\n", advice_word(level.advice));
  }
  if (level.cage_results) {
    const auto& v = level.cage_results->verdicts;
    const auto denser = std::count(v.begin(), v.end(), LevelVerdict::Denser);
    const auto above = std::count(v.begin(), v.end(), LevelVerdict::AboveTarget);
    out += fmt::format("denser_faces = {}\n", denser);
    // Denser cage faces miss the target too, so they are included here: 2 denser and 3 above
    // target are reported as 2 and 5.
    out += fmt::format("above_target_faces = {}\n", denser + above);
  }
  out += fmt::format("seconds = {:.3f}\n", level.seconds);
  return out;
}

}  // namespace tessivar
