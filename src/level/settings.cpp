/*
 * Reads settings text into a LevelSettings that starts from the defaults. parse_level_settings
 * cuts off one entry at a time, checks its key and then its value, and lets store write the field,
 * so a repeated key keeps its last value. The first bad entry ends the parse with an error and no
 * settings are returned.
 */
#include "src/level/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "src/math.h"
#include "src/text.h"

namespace tessivar {
namespace {

// Stores a value that passed the range test into the field its key names; false for a key
// that names no field.
bool store(LevelSettings& s, std::string_view key, double value) {
  if (key == "reach")
    s.reach = value;
  else if (key == "far")
    s.far = value;
  else if (key == "stretch")
    s.stretch = value;
  else if (key == "hug")
    s.hug = value;
  else if (key == "tilt")
    s.tilt = std::min(value, 180.0);
  else if (key == "crease_angle")
    s.crease_angle = std::min(value, 180.0);
  else if (key == "samples")
    s.samples = saturating_count(value);
  else if (key == "seed")
    s.seed = saturating_count(value);
  else if (key == "target")
    s.target = value;
  else if (key == "stall")
    s.stall = std::min(value, 1.0);
  else if (key == "stuck")
    s.stuck = std::min(value, 1.0);
  else
    return false;
  return true;
}

// Tries the key on a throwaway object, so the list of names exists only in store and a new setting
// is added in one place.
bool is_known(std::string_view key) {
  LevelSettings scratch;
  return store(scratch, key, 0.0);
}

}  // namespace

Result<LevelSettings> parse_level_settings(std::string_view text) {
  LevelSettings settings;
  for (;;) {
    const std::size_t cut = text.find_first_of(";\n");
    std::string_view entry = text.substr(0, cut);
    // The entry is already cut at the separator, so a ";" ends a comment too: "reach = 2 # near;
    // far = 4" sets both values.
    entry = entry.substr(0, entry.find('#'));
    entry = trim_white_space(entry);
    // Blank lines, pure comments and a trailing separator leave nothing and are skipped.
    if (!entry.empty()) {
      const std::size_t equals = entry.find('=');
      if (equals == std::string_view::npos) {
        return std::unexpected(Error::invalid_parameters(
            fmt::format("'{}' is not 'key = value'", std::string(entry))));
      }
      const std::string_view key = trim_white_space(entry.substr(0, equals));
      const std::string_view value_text = trim_white_space(entry.substr(equals + 1));
      // Tested before the value, so an unknown key with a bad value is reported as unknown.
      if (!is_known(key)) {
        return std::unexpected(
            Error::invalid_parameters(fmt::format("unknown setting '{}'", std::string(key))));
      }
      const std::optional<double> value = read_real(value_text);
      if (!value || *value < 0.0 || !std::isfinite(*value)) {
        return std::unexpected(Error::invalid_parameters(fmt::format(
            "{} wants a number not below 0, not '{}'", std::string(key), std::string(value_text))));
      }
      store(settings, key, *value);
    }
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return settings;
}

}  // namespace tessivar
