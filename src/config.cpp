/*
 * Turns text into remeshing settings: a named preset supplies starting values, then "key = value"
 * lines override them in order. Each key is looked up in a table that pairs it with a reader,
 * which parses the value and stores it in one field. Numeric readers check only that the text is a
 * number; ranges are checked once, on the whole set, after the last line. The lines work on a copy
 * that replaces the caller's settings only when everything passed, so a failed parse changes
 * nothing.
 */
#include "src/config.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "src/math.h"
#include "src/text.h"

namespace tessivar {
namespace {

// The plain defaults with the caller's size target; the other presets start from the same defaults
// and change a few fields.
RemeshSettings fill_organic(const SizeTarget& size_target) {
  RemeshSettings settings;
  settings.size_target = size_target;
  return settings;
}

RemeshSettings fill_animation(const SizeTarget& size_target) {
  RemeshSettings settings;
  settings.size_target = size_target;
  settings.singularity_reach = 3.0;
  return settings;
}

// Adaptivity and both quads_ fields go to 0, the lowest value validate_settings accepts for them;
// fields not named here keep their defaults.
RemeshSettings fill_hard_surface(const SizeTarget& size_target) {
  RemeshSettings settings;
  settings.size_target = size_target;
  settings.alignment = 0.02;
  settings.adaptivity = 0.0;
  settings.quads_a_turn = 0.0;
  settings.quads_around = 0.0;
  return settings;
}

Result<void> invalid(std::string text) {
  return std::unexpected(Error::invalid_parameters(std::move(text)));
}

// A line's reader gives nothing, or the message of the parse error at that line.
using LineResult = std::expected<void, std::string>;
using LineReader = std::function<LineResult(RemeshSettings&, std::string_view value)>;

// A row of the table in setting_keys. The name is a view, so it must point at text that outlives
// the table, as the string literals there do.
struct SettingKey {
  std::string_view name;
  LineReader read;
};

std::string not_a(std::string_view value, std::string_view kind) {
  return fmt::format("'{}' is not a {}", value, kind);
}

// Builds a reader for one field through a member pointer, so the table needs no lambda of its own
// per number. The reader keeps kind as a view, so it must be passed text that lives as long as the
// table. No range is checked here; validate_settings does that later.
LineReader number(double RemeshSettings::*field, std::string_view kind) {
  return [field, kind](RemeshSettings& settings, std::string_view value) -> LineResult {
    const std::optional<double> read = read_real(value);
    if (!read) return std::unexpected(not_a(value, kind));
    settings.*field = *read;
    return {};
  };
}

LineReader whole_number(std::uint64_t RemeshSettings::*field, std::string_view kind) {
  return [field, kind](RemeshSettings& settings, std::string_view value) -> LineResult {
    const std::optional<std::uint64_t> read = read_whole_number(value);
    if (!read) return std::unexpected(not_a(value, kind));
    settings.*field = *read;
    return {};
  };
}

// Only the exact lower-case words count: "True" or "1" is an error and leaves the field as it was.
LineReader boolean(bool RemeshSettings::*field) {
  return [field](RemeshSettings& settings, std::string_view value) -> LineResult {
    if (value == "true") {
      settings.*field = true;
    } else if (value == "false") {
      settings.*field = false;
    } else {
      return std::unexpected(fmt::format("'{}' is not true or false", value));
    }
    return {};
  };
}

// "none" empties the optional, which is a different state from 0: validate_settings skips an empty
// crease_angle but refuses 0.
LineReader degrees_or_none(std::optional<double> RemeshSettings::*field) {
  return [field](RemeshSettings& settings, std::string_view value) -> LineResult {
    if (value == "none") {
      (settings.*field).reset();
      return {};
    }
    const std::optional<double> read = read_real(value);
    if (!read) return std::unexpected(not_a(value, "number of degrees, nor 'none'"));
    settings.*field = *read;
    return {};
  };
}

// Readers that report an Error are wrapped: its whole text becomes the line's message.
template <class T>
LineResult store_or_wrap(Result<T> read, T& field) {
  // On failure the field keeps its old value, and only the text of the error is passed on;
  // parse_settings adds the line number.
  if (!read) return std::unexpected(read.error().message());
  field = *read;
  return {};
}

// The known names are spelled out in the message as well as in the comparisons, so a new quality
// has to be added in both places.
Result<Quality> parse_quality(std::string_view text) {
  if (text == "standard") return Quality::Standard;
  if (text == "slow") return Quality::Slow;
  return std::unexpected(
      Error::invalid_parameters(fmt::format("unknown quality '{}' (known: standard, slow)", text)));
}

Result<FaceKind> parse_faces(std::string_view text) {
  if (text == "quads") return FaceKind::Quads;
  if (text == "ngons") return FaceKind::Ngons;
  return std::unexpected(
      Error::invalid_parameters(fmt::format("unknown faces '{}' (known: quads, ngons)", text)));
}

// Changes the smaller bound of a size target that is already a QuadSizeTarget. After "largest_quad
// = 8" the line "smallest_quad = 2" gives 8 and 2. If a "quads" or "edge_length" line comes
// between them, the target has changed its kind and this line fails.
LineResult read_smallest_quad(RemeshSettings& settings, std::string_view value) {
  // largest_quad resets the smallest size, so only a later smallest_quad can stand.
  QuadSizeTarget* sizes = std::get_if<QuadSizeTarget>(&settings.size_target);
  if (sizes == nullptr)
    return std::unexpected(std::string("smallest_quad comes after largest_quad"));
  const std::optional<double> read = read_real(value);
  if (!read) return std::unexpected(not_a(value, "length"));
  sizes->smallest = *read;
  return {};
}

// Built on the first call and kept until the program ends, so the pointers find_key returns into
// it stay valid. The readers must not hold state of their own, since all parses share them.
const std::vector<SettingKey>& setting_keys() {
  using S = RemeshSettings;
  static const std::vector<SettingKey> keys = {
      {"crease_angle", degrees_or_none(&S::crease_angle)},
      {"edge_angle", degrees_or_none(&S::edge_angle)},
      {"quads",
       [](S& settings, std::string_view value) -> LineResult {
         const std::optional<std::uint64_t> read = read_whole_number(value);
         if (!read) return std::unexpected(not_a(value, "quad count"));
         // size_target holds one alternative at a time, so among quads, edge_length and
         // largest_quad the last line wins and the earlier choice is lost.
         settings.size_target = QuadCountTarget{*read};
         return {};
       }},
      {"edge_length",
       [](S& settings, std::string_view value) -> LineResult {
         const std::optional<double> read = read_real(value);
         if (!read) return std::unexpected(not_a(value, "length"));
         settings.size_target = EdgeLengthTarget{*read};
         return {};
       }},
      {"largest_quad",
       [](S& settings, std::string_view value) -> LineResult {
         const std::optional<double> read = read_real(value);
         if (!read) return std::unexpected(not_a(value, "length"));
         // The smallest size starts at an eighth of the largest: "largest_quad = 8" gives 8 and 1
         // until a later smallest_quad line replaces the 1.
         settings.size_target = QuadSizeTarget{*read, *read * 0.125};
         return {};
       }},
      {"smallest_quad", read_smallest_quad},
      {"alignment", number(&S::alignment, "number")},
      {"singularity_reach", number(&S::singularity_reach, "number")},
      {"singularity_tolerance", number(&S::singularity_tolerance, "number")},
      {"adaptivity", number(&S::adaptivity, "number")},
      {"quads_a_turn", number(&S::quads_a_turn, "number")},
      {"quads_around", number(&S::quads_around, "number")},
      {"most_quads", whole_number(&S::most_quads, "quad count")},
      {"volume_fit", number(&S::volume_fit, "number")},
      {"density_contrast", number(&S::density_contrast, "number")},
      {"skip_pieces_under", number(&S::skip_pieces_under, "number")},
      {"closing_work", whole_number(&S::closing_work, "whole number")},
      {"slow_time_limit", number(&S::slow_time_limit, "number of seconds")},
      {"slow_work_limit", number(&S::slow_work_limit, "number")},
      {"seed", whole_number(&S::seed, "seed")},
      {"fitter",
       [](S& settings, std::string_view value) {
         return store_or_wrap(parse_fitter_name(value), settings.fitter);
       }},
      {"close_loops", boolean(&S::close_loops)},
      {"merge_singularities", boolean(&S::merge_singularities)},
      {"quality",
       [](S& settings, std::string_view value) {
         return store_or_wrap(parse_quality(value), settings.quality);
       }},
      {"faces",
       [](S& settings, std::string_view value) {
         return store_or_wrap(parse_faces(value), settings.faces);
       }},
      {"method",
       [](S& settings, std::string_view value) {
         return store_or_wrap(parse_method(value), settings.method);
       }},
      {"symmetry",
       [](S& settings, std::string_view value) -> LineResult {
         // Taken before the axis parser, which knows only x, y and z and would report "none" as an
         // unknown axis. It also lets a line switch off a symmetry set earlier.
         if (value == "none") {
           settings.symmetry.reset();
           return {};
         }
         const Result<Axis> axis = parse_symmetry_axis(value);
         if (!axis) return std::unexpected(axis.error().message());
         settings.symmetry = *axis;
         return {};
       }},
      // Accepted whatever its value, which is never looked at.
      {"preserve_volumes", [](S&, std::string_view) -> LineResult { return {}; }},
  };
  return keys;
}

// Compares names exactly, case included, and returns null for an unknown key, which parse_settings
// turns into an error with its line number.
const SettingKey* find_key(std::string_view name) {
  for (const SettingKey& key : setting_keys()) {
    if (key.name == name) return &key;
  }
  return nullptr;
}

}  // namespace

// Each row holds a name, a description and the function that fills the settings. apply_preset
// searches this table, but its error message lists the names by hand, so a change to the rows
// needs one there too.
const std::array<Preset, 3>& presets() {
  static const std::array<Preset, 3> table{{
      {"organic",
       "sculpts and characters: edges follow the shape closely, quads are smaller where it bends",
       fill_organic},
      {"animation", "meshes meant to deform: fewer irregular vertices, at some cost in fidelity",
       fill_animation},
      {"hard-surface",
       "mechanical parts: edges sharper than 30 degrees are kept, exactly, wherever the mesh can",
       fill_hard_surface},
  }};
  return table;
}

RemeshSettings default_settings() { return RemeshSettings{}; }

Result<RemeshSettings> apply_preset(std::string_view name, const SizeTarget& size_target) {
  for (const Preset& preset : presets()) {
    if (preset.name == name) return preset.fill(size_target);
  }
  return std::unexpected(Error::invalid_parameters(
      fmt::format("unknown preset '{}' (known: organic, animation, hard-surface)", name)));
}

// Stops at the first value out of range, so one call reports one problem even when several fields
// are wrong.
Result<void> validate_settings(const RemeshSettings& s) {
  // Every comparison is written so that NaN fails it.
  if (!(s.slow_time_limit > 0.0 && std::isfinite(s.slow_time_limit))) {
    return invalid(fmt::format("slow_time_limit must be a positive number of seconds, not {}",
                               format_real(s.slow_time_limit)));
  }
  // These share one rule: zero is allowed, negative numbers, infinity and NaN are not. The name is
  // kept beside the value so the message can say which key failed.
  const std::pair<std::string_view, double> non_negative[] = {
      {"skip_pieces_under", s.skip_pieces_under},
      {"slow_work_limit", s.slow_work_limit},
      {"quads_around", s.quads_around},
      {"quads_a_turn", s.quads_a_turn},
      {"alignment", s.alignment},
      {"singularity_reach", s.singularity_reach},
      {"singularity_tolerance", s.singularity_tolerance},
  };
  for (const auto& [key, value] : non_negative) {
    if (!(value >= 0.0 && std::isfinite(value))) {
      return invalid(
          fmt::format("{} must be a non-negative number, not {}", key, format_real(value)));
    }
  }
  // No isfinite is needed here, since the upper bound already shuts out infinity.
  if (!(s.volume_fit >= 0.0 && s.volume_fit <= 1.0)) {
    return invalid(
        fmt::format("volume_fit must be between 0 and 1, not {}", format_real(s.volume_fit)));
  }
  if (!(s.adaptivity >= 0.0 && s.adaptivity <= 1.0)) {
    return invalid(
        fmt::format("adaptivity must be between 0 and 1, not {}", format_real(s.adaptivity)));
  }
  if (!(std::isfinite(s.density_contrast) && s.density_contrast >= 1.0)) {
    return invalid(
        fmt::format("density_contrast must be 1 or more, not {}", format_real(s.density_contrast)));
  }
  // Checked only when set, and both ends are excluded: 0 and 180 are refused.
  if (s.crease_angle && !(*s.crease_angle > 0.0 && *s.crease_angle < 180.0)) {
    return invalid(fmt::format("crease_angle must be between 0 and 180 degrees, not {}",
                               format_real(*s.crease_angle)));
  }
  return {};
}

// Takes exactly one letter in either case. Empty or longer text, such as "xy", skips the switch
// and ends in the same error as an unknown letter.
Result<Axis> parse_symmetry_axis(std::string_view text) {
  if (text.size() == 1) {
    switch (text.front()) {
      case 'x':
      case 'X':
        return Axis::X;
      case 'y':
      case 'Y':
        return Axis::Y;
      case 'z':
      case 'Z':
        return Axis::Z;
      default:
        break;
    }
  }
  return std::unexpected(Error::invalid_parameters(
      fmt::format("unknown axis of symmetry '{}' (known: x, y, z)", text)));
}

// Applies the lines from top to bottom, so a repeated key takes its last value. Keys that do not
// appear keep what the caller passed in, which is how a preset shows through.
Result<void> parse_settings(RemeshSettings& settings, std::string_view text) {
  RemeshSettings work = settings;
  std::size_t line_number = 0;
  // start moves past each line feed, so a final one adds no empty line, and text without one still
  // has its last line read.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t feed = text.find('\n', start);
    std::string_view line =
        text.substr(start, feed == std::string_view::npos ? text.size() - start : feed - start);
    start = feed == std::string_view::npos ? text.size() : feed + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // part of the line break

    line = trim_white_space(line);
    // '#' starts a comment only at the front of a line; after a value it belongs to the value, so
    // "seed = 1 # note" does not read as 1.
    if (line.empty() || line.front() == '#') continue;
    // The first '=' divides the line; any further ones stay in the value.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return std::unexpected(Error::parse(line_number, "expected 'key = value'"));
    }
    const std::string_view key = trim_white_space(line.substr(0, equals));
    const std::string_view value = trim_white_space(line.substr(equals + 1));
    const SettingKey* setting = find_key(key);
    if (setting == nullptr) {
      return std::unexpected(Error::parse(line_number, fmt::format("unknown setting '{}'", key)));
    }
    if (LineResult read = setting->read(work, value); !read) {
      return std::unexpected(Error::parse(line_number, std::move(read.error())));
    }
  }
  // Ranges are judged on the final values, so a bad number that a later line corrects is accepted.
  // The error has no line number, as the value may also come from the settings passed in.
  if (Result<void> valid = validate_settings(work); !valid) return valid;
  settings = std::move(work);
  return {};
}

// Entry point for C strings. A null or empty preset name means the defaults, and null settings
// text means no lines; each error comes back as plain text.
std::expected<RemeshSettings, std::string> read_settings_text(const char* preset_name,
                                                              const char* settings_text) {
  RemeshSettings settings = default_settings();
  if (preset_name != nullptr) {
    const std::string_view name(preset_name, std::strlen(preset_name));
    // Checked before the lookup, because an unknown name is quoted in the error message.
    if (!is_valid_utf8(name))
      return std::unexpected(std::string("the preset name is not valid UTF-8"));
    if (!name.empty()) {
      // A preset builds its settings afresh, so the default size target is handed through it; a
      // size line in the text can still replace it.
      Result<RemeshSettings> preset = apply_preset(name, settings.size_target);
      if (!preset) return std::unexpected(preset.error().message());
      settings = std::move(*preset);
    }
  }
  if (settings_text != nullptr) {
    const std::string_view text(settings_text, std::strlen(settings_text));
    if (!is_valid_utf8(text))
      return std::unexpected(std::string("the settings is not valid UTF-8"));
    if (Result<void> parsed = parse_settings(settings, text); !parsed) {
      return std::unexpected(parsed.error().message());
    }
  }
  return settings;
}

}  // namespace tessivar
