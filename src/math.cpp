#include "src/math.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <string_view>

namespace tessivar {

double round_half_away_real(double value) {
  // The largest double below one half, so that values just under a half round down.
  return std::trunc(value + std::copysign(0.49999999999999994, value));
}

std::int64_t round_half_away(double value) { return saturating_whole(round_half_away_real(value)); }

std::int64_t saturating_whole(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 0x1.0p63) return std::numeric_limits<std::int64_t>::max();
  if (value < -0x1.0p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::int32_t round_half_away_i32(double value) {
  const std::int64_t r = round_half_away(value);
  if (r > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (r < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

std::uint64_t round_count(double value) {
  return saturating_count(std::trunc(value + std::copysign(0.49999999999999994, value)));
}

std::uint64_t saturating_count(double value) {
  if (!(value > 0.0)) return 0;  // NaN, zero and negatives
  if (value >= 0x1.0p64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

namespace {

// The shortest round-trip digits come from the scientific form; they are then written out in
// positional form with zeros (fixed notation of to_chars would print a large integer's exact
// digits instead of the shortest ones).
template <class Real>
std::string shortest_positional(Real value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";  // cannot happen with this buffer
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  for (const char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // value = 0.d1d2d3... × 10^(exponent + 1)
  const int point = exponent + 1;
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string format_real(double value) { return shortest_positional(value); }

std::string format_real32(float value) { return shortest_positional(value); }

std::string three_figures(double value) {
  const std::string rounded = fmt::format("{:.3g}", value);
  double parsed = value;
  std::from_chars(rounded.data(), rounded.data() + rounded.size(), parsed);
  return format_real(parsed);
}

}  // namespace tessivar
