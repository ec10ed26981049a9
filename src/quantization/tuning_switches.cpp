/*
 * Turns environment variables into one TuningSwitches value. Small readers each handle one form of
 * value: text, presence, whole number, share or list of ways. The readers that parse return a
 * Result, so an unset variable gives a default while a malformed one gives an error naming the
 * variable. read_tuning_switches calls them one after another and stops at the first error.
 */
#include "src/quantization/tuning_switches.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "src/text.h"

namespace tessivar {
namespace {

// A set variable's value with ill-formed bytes replaced; none when unset.
std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return to_valid_utf8(value);
}

// Folds an empty value into the unset case, so callers test only for presence.
std::optional<std::string> read_text(const char* name) {
  std::optional<std::string> value = read_variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Presence alone counts: a variable set to "0" or to nothing is still set.
bool is_set(const char* name) { return std::getenv(name) != nullptr; }

Error refused(const char* name, std::string_view value, std::string_view expected) {
  return Error::invalid_parameters(fmt::format("{}={}: expected {}", name, value, expected));
}

// Three outcomes: unset is a success holding nullopt, a parsed number is a success holding it, and
// anything else is an error quoting the untrimmed value.
Result<std::optional<std::uint64_t>> read_whole(const char* name) {
  const std::optional<std::string> value = read_variable(name);
  if (!value) return std::nullopt;
  const std::optional<std::uint64_t> number = read_whole_number(trim_white_space(*value));
  if (!number) return std::unexpected(refused(name, *value, "a whole number"));
  return number;
}

Result<double> read_share(const char* name) {
  const std::optional<std::string> value = read_variable(name);
  if (!value) return 0.0;
  const std::optional<double> share = read_real(trim_white_space(*value));
  // Written so that NaN fails too.
  if (!share || !(*share >= 0.0 && *share <= 1.0)) {
    return std::unexpected(refused(name, *value, "a share from 0 to 1"));
  }
  return *share;
}

// Order and duplicates are kept, as turn_pass only asks whether a way is in the list. Unset gives
// nullopt, which lets all eight ways run; a value without pieces gives an empty list, which lets
// none run.
Result<std::optional<std::vector<std::uint64_t>>> read_ways(const char* name) {
  const std::optional<std::string> value = read_variable(name);
  if (!value) return std::nullopt;
  std::vector<std::uint64_t> ways;
  for (const std::string_view piece : split_at_blanks_and(*value, ',')) {
    const std::optional<std::uint64_t> way = read_whole_number(piece);
    if (!way || *way >= 8) return std::unexpected(refused(name, *value, "ways from 0 to 7"));
    ways.push_back(*way);
  }
  return ways;
}

}  // namespace

Result<TuningSwitches> read_tuning_switches() {
  TuningSwitches switches;
  switches.export_turns = read_text("TESSIVAR_EXPORT_TURNS");
  switches.lengths = read_text("TESSIVAR_LENGTHS");
  switches.aimed = read_text("TESSIVAR_AIMED");
  switches.cut_rounds = !is_set("TESSIVAR_NO_CUT_ROUNDS");
  switches.aimed_repair = !is_set("TESSIVAR_NO_AIMED_REPAIR");
  switches.corridors = is_set("TESSIVAR_CORRIDORS");
  switches.active_set = !is_set("TESSIVAR_NO_ACTIVE_SET");
  switches.deviation_cap = !is_set("TESSIVAR_NO_DEVIATION_CAP");
  switches.deviation_floor = !is_set("TESSIVAR_NO_DEVIATION_FLOOR");
  switches.fold_guard = !is_set("TESSIVAR_NO_FOLD_GUARD");

  const auto seed = read_whole("TESSIVAR_JITTER_SEED");
  if (!seed) return std::unexpected(seed.error());
  // An unset seed and a seed of 0 end up the same here, whereas extra_draws below keeps the two
  // apart.
  switches.jitter_seed = seed->value_or(0);
  const auto draws = read_whole("TESSIVAR_EXTRA_DRAWS");
  if (!draws) return std::unexpected(draws.error());
  switches.extra_draws = *draws;
  const auto floor = read_share("TESSIVAR_ACTIVE_SET_FLOOR");
  if (!floor) return std::unexpected(floor.error());
  switches.active_set_floor = *floor;
  // Not const, unlike the results above, so that the list can be moved out.
  auto ways = read_ways("TESSIVAR_CLOSE_WAYS");
  if (!ways) return std::unexpected(ways.error());
  switches.close_ways = std::move(*ways);
  return switches;
}

}  // namespace tessivar
