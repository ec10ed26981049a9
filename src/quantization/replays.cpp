/*
 * Reads earlier or hand-made lengths and aims back from text files, appends lines to a log named
 * by the environment, and reads the process's CPU time. The replay readers share one path: a
 * tuning switch names the directory, call_id of the layout names the file or folder,
 * read_text_in_dir loads it, and small parsers split it into numbers. The text is checked as UTF-8
 * at loading because the white-space and character steppers rely on it. A missing or unfitting
 * file gives nullopt, not an error.
 */
#include "src/quantization/replays.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include "src/math.h"
#include "src/quantization/arc_costs.h"
#include "src/quantization/dumps.h"

namespace tessivar {

namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      code = c & 0x07;
    } else {
      // Reached by a continuation byte with no lead before it and by bytes from 0xf8 up, which
      // start no character.
      return false;
    }
    // The sequence would run past the end of the text, so the bytes read below are known to exist.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      code = (code << 6) | (d & 0x3f);
    }
    // Least code point for each number of extra bytes; smaller ones are overlong forms. The bytes
    // c0 80 decode to 0, below 0x80, and are refused, as are surrogates and codes beyond 0x10ffff.
    constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// The length in bytes of the white-space character (any Unicode White_Space code point) that
// starts at byte i of valid UTF-8 text, 0 when the character there is not white space.
std::size_t space_at(std::string_view text, std::size_t i) {
  // Bytes past the end read as 0, which matches no white space, so a cut-off sequence needs no
  // separate check.
  const auto byte = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
  };
  const unsigned c = byte(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;  // U+0085, U+00A0
  if (c == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;    // U+1680
  if (c == 0xe2 && byte(1) == 0x80) {
    const unsigned d = byte(2);
    // U+2000 to U+200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  if (c == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

// The length of the character that starts at byte i of valid UTF-8 text.
std::size_t character_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  const std::size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
  // Clamped so that a step can never go beyond the end of the text.
  return std::min(length, text.size() - i);
}

std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t space = space_at(text, begin);
    if (space == 0) break;
    begin += space;
  }
  std::size_t end = begin;
  // Finds the end by walking forward, since multi-byte white space can't be recognised reliably
  // from its last byte. end moves only past characters that are not white space, so inner spaces
  // stay and trailing ones fall away.
  for (std::size_t i = begin; i < text.size();) {
    const std::size_t space = space_at(text, i);
    i += space > 0 ? space : character_at(text, i);
    if (space == 0) end = i;
  }
  return text.substr(begin, end - begin);
}

// The tokens are views into text, which must outlive them.
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size()) {
      const std::size_t space = space_at(text, i);
      if (space == 0) break;
      i += space;
    }
    const std::size_t begin = i;
    while (i < text.size() && space_at(text, i) == 0) i += character_at(text, i);
    // After trailing white space begin equals i, and no empty token is added.
    if (i > begin) out.push_back(text.substr(begin, i - begin));
  }
  return out;
}

// A whole token as a real: sign, digits, point, exponent, or the infinity and not-a-number
// words.
std::optional<double> read_real(std::string_view token) {
  // std::from_chars takes no leading plus, so one is removed by hand; a second one makes the token
  // invalid.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty() || token.front() == '+') return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The whole token must be used up: "12x" is refused, as is a number out of double's range.
  if (error != std::errc{} || end != token.data() + token.size()) return std::nullopt;
  return value;
}

std::vector<double> reals(std::string_view text) {
  std::vector<double> values;
  for (const std::string_view token : tokens(text)) {
    // Unreadable tokens are dropped without notice, so "1 x 3" gives two values; the readers below
    // notice this through their comparison with the arc count.
    if (const auto value = read_real(token)) values.push_back(*value);
  }
  return values;
}

// Goes through reals, so a file may write 3.0 for 3.
std::vector<std::int64_t> wholes(std::string_view text) {
  std::vector<std::int64_t> values;
  for (const double value : reals(text)) values.push_back(round_half_away(value));
  return values;
}

// Splits off the first line (line feed, a carriage return before it dropped).
std::pair<std::string_view, std::string_view> first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return {line, end == std::string_view::npos ? std::string_view{} : text.substr(end + 1)};
}

}  // namespace

// Replayed lengths beyond these make no usable quad mesh and would only exhaust memory in the
// lattice checks.
constexpr std::int64_t kLongestReplayedArc = std::int64_t{1} << 24;
constexpr std::int64_t kMostReplayedQuads = std::int64_t{1} << 26;

// Each length is checked before quad_count runs, so its factors are sums of numbers from 0 to
// 2^24. Both limits are inclusive.
bool replay_is_usable(const TMesh& layout, std::span<const std::int64_t> lengths) {
  for (const std::int64_t l : lengths) {
    if (l < 0 || l > kLongestReplayedArc) return false;
  }
  return quad_count(layout.patches, lengths) <= kMostReplayedQuads;
}

std::optional<std::string> read_text_in_dir(std::string_view directory, std::string_view name) {
  const std::filesystem::path path = std::filesystem::path(directory) / std::filesystem::path(name);
  std::error_code error;
  // The error_code overload reports a missing or unreachable path as false instead of throwing.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets a fail bit on the string stream, not on in, so it comes back as an empty
  // string rather than nullopt.
  if (in.bad()) return std::nullopt;
  std::string contents = std::move(text).str();
  if (!valid_utf8(contents)) return std::nullopt;
  return contents;
}

std::optional<ReplayedLengths> read_lengths_file(const TuningSwitches& switches,
                                                 const TMesh& layout) {
  if (!switches.lengths) return std::nullopt;
  const auto text = read_text_in_dir(*switches.lengths, call_id(layout) + ".txt");
  if (!text) return std::nullopt;
  const auto [line, rest] = first_line(*text);
  ReplayedLengths replay;
  // A first line that is no number leaves the scale empty without rejecting the file.
  replay.scale = read_real(trimmed(line));
  replay.lengths = wholes(rest);
  // Only the count is compared here; values outside the limits of replay_is_usable are returned as
  // read.
  if (replay.lengths.size() != layout.arcs.size()) return std::nullopt;
  return replay;
}

std::optional<std::vector<std::int64_t>> read_way_lengths(const TuningSwitches& switches,
                                                          const TMesh& layout, std::uint64_t way) {
  if (!switches.lengths) return std::nullopt;
  const auto text = read_text_in_dir(*switches.lengths,
                                     fmt::format("{}/way-{}-integer.txt", call_id(layout), way));
  if (!text) return std::nullopt;
  // This file has no scale line: all its numbers are lengths.
  std::vector<std::int64_t> lengths = wholes(*text);
  if (lengths.size() != layout.arcs.size() || !replay_is_usable(layout, lengths))
    return std::nullopt;
  return lengths;
}

std::optional<ReplayedAim> read_aimed_file(const TuningSwitches& switches, const TMesh& layout,
                                           std::uint64_t way) {
  if (!switches.aimed) return std::nullopt;
  const auto text =
      read_text_in_dir(*switches.aimed, fmt::format("{}/aimed-{}.txt", call_id(layout), way));
  if (!text) return std::nullopt;
  const auto [line, rest] = first_line(*text);
  ReplayedAim aim;
  std::vector<double> real = reals(trimmed(line));
  // The first line is optional in content but not in place: one real per arc is taken over, a line
  // without readable numbers means none, and any other count rejects the file.
  if (real.size() == layout.arcs.size()) {
    aim.real_lengths = std::move(real);
  } else if (!real.empty()) {
    return std::nullopt;
  }
  // Only the second line holds turn indices; later lines are ignored.
  for (std::string_view token : tokens(first_line(rest).first)) {
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    std::uint64_t index = 0;
    if (token.empty() || token.front() < '0' || token.front() > '9') continue;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
    // Tokens such as "-5", "7a" or a number too large for 64 bits are skipped, and the rest are
    // kept in file order. The indices are not compared with any number of turns here.
    if (error == std::errc{} && end == token.data() + token.size()) aim.turns.push_back(index);
  }
  return aim;
}

void append_slow_log(std::string_view line) {
  const char* path = std::getenv("TESSIVAR_SLOW_LOG");
  if (path == nullptr || *path == '\0') return;
  // O_APPEND places each write at the current end of the file, so several processes can share the
  // log; the process id in front tells their lines apart.
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const std::string text = fmt::format("{} {}\n", ::getpid(), line);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // A write may be interrupted or take only part of the line, so the loop goes on from written.
    // Any other failure ends it silently, as logging must not disturb the run.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

double cpu_seconds_from_stat(std::string_view stat) {
  // The program name stands in parentheses and may itself hold spaces or a ')', so counting starts
  // after the last one.
  const std::size_t paren = stat.rfind(')');
  if (paren != std::string_view::npos) stat.remove_prefix(paren + 1);
  const std::vector<std::string_view> items = tokens(stat);
  const auto item = [&](std::size_t i) {
    if (i >= items.size()) return 0.0;
    return read_real(items[i]).value_or(0.0);
  };
  // With the process id and name cut off, item 0 is the state, and items 11 and 12 are user and
  // system time in clock ticks, taken as 100 per second: 250 and 50 give 3.0 seconds. Missing
  // items count as 0.
  return (item(11) + item(12)) / 100.0;
}

double cpu_seconds() {
  std::ifstream in("/proc/self/stat");
  // Where /proc is not available the time is 0, not an error.
  if (!in) return 0.0;
  std::ostringstream text;
  text << in.rdbuf();
  return cpu_seconds_from_stat(text.str());
}

}  // namespace tessivar
