/*
 * Decodes UTF-8 one character at a time and reads numbers by a checked grammar. Validation,
 * repair, splitting and trimming walk the bytes through one strict decoder, which yields a code
 * point with its byte length or nothing; each caller decides whether ill-formed bytes are refused,
 * replaced or kept as ordinary characters. The number readers check the whole text as well as
 * handing it to std::from_chars, so a partial match is never accepted. Pieces and trimmed texts
 * are views into the caller's bytes, which must outlive them.
 */
#include "src/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

namespace tessivar {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The well-formed UTF-8 sequence that starts at byte `at`, or none.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t least = 0;  // below this the sequence is overlong
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code_point = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code_point = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code_point = lead & 0x07;
    least = 0x10000;
  } else {
    return std::nullopt;  // a continuation byte or 0xF8..0xFF
  }
  // Callers pass `at` below the size, so the subtraction cannot wrap, and the reads in the loop
  // stay inside the text.
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(at + k);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte appends six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // C0 80 would decode to 0, below its least value 0x80, and F4 90 80 80 to 0x110000; both are
  // refused here.
  if (code_point < least || code_point > 0x10FFFF) return std::nullopt;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return std::nullopt;
  return Decoded{code_point, length};
}

// How many bytes from `at` form the longest prefix of some well-formed sequence (at least 1):
// the stretch that one U+FFFD stands for when the sequence there is ill-formed.
std::size_t ill_formed_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;  // range of the second byte
  unsigned char high = 0xBF;
  // C0 and C1 could only begin overlong sequences, so they fall through to the single-byte case.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // These leads narrow the second byte: after E0 or F0 a lower one would be overlong, after ED a
    // higher one a surrogate, after F4 a higher one beyond U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t taken = 1;
  while (taken < length && at + taken < text.size()) {
    const unsigned char next = byte(at + taken);
    // Only the second byte has a lead-dependent range. E2 82 41 yields 2, leaving the 41 to be
    // read as a character of its own, while ED A0 80 yields 1.
    const bool fits = taken == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
    if (!fits) break;
    ++taken;
  }
  return taken;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only text is lowered, so word must be given in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

std::size_t count_digits(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - at;
}

// Decimal exponent of the leading nonzero digit of a grammar-checked significand with its
// exponent, clamped far beyond the double range so that no digit string can overflow it.
long long decimal_magnitude(std::string_view whole, std::string_view fraction, long long exponent) {
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // The digits after this one count towards the exponent: 1234e5 gives 4 - 0 - 1 + 5 = 8.
    if (whole[i] != '0') return static_cast<long long>(whole.size() - i) - 1 + exponent;
  }
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    // For 0.00012 the first nonzero digit is at i = 3, which gives -4.
    if (fraction[i] != '0') return exponent - static_cast<long long>(i) - 1;
  }
  // A significand of zeros has no leading digit; 0 keeps the caller from taking it for an
  // overflow.
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<Decoded> decoded = decode_at(text, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (const std::optional<Decoded> decoded = decode_at(bytes, at)) {
      text.append(bytes.substr(at, decoded->length));
      at += decoded->length;
    } else {
      text.append("\xEF\xBF\xBD");
      // The length is at least 1, so the loop moves on even at a stray byte.
      at += ill_formed_length(bytes, at);
    }
  }
  return text;
}

std::vector<std::string_view> split_at_blanks_and(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::optional<Decoded> decoded = decode_at(text, at);
    // An ill-formed byte is stepped over alone and stays in the current piece.
    const std::size_t length = decoded ? decoded->length : 1;
    const bool splits = decoded && (decoded->code_point == static_cast<char32_t>(separator) ||
                                    is_white_space(decoded->code_point));
    if (splits) {
      // With a comma as separator, "a,, b" gives "a" and "b": at the second comma and at the
      // blank, begin equals at, so no empty piece is added.
      if (at > begin) pieces.push_back(text.substr(begin, at - begin));
      begin = at + length;
    }
    at += length;
  }
  if (text.size() > begin) pieces.push_back(text.substr(begin));
  return pieces;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::optional<Decoded> decoded = decode_at(text, begin);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back over at most three continuation bytes to the start of the last character.
    std::size_t start = end - 1;
    // The start never moves before begin, so the front already trimmed is not looked at again.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    // The character must end exactly at end. For the bytes 20 80 the step back lands on the blank,
    // whose length 1 does not reach end, so the stray 80 stops the trimming and both bytes stay.
    const std::optional<Decoded> decoded = decode_at(text.substr(0, end), start);
    if (!decoded || start + decoded->length != end || !is_white_space(decoded->code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<double> read_real(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const std::string_view unsigned_part = text.substr(at);
  if (equals_ignoring_case(unsigned_part, "inf") ||
      equals_ignoring_case(unsigned_part, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  // The sign is accepted but not applied: "-nan" gives the same quiet NaN as "nan".
  if (equals_ignoring_case(unsigned_part, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // The grammar is checked here: from_chars alone would take "nan(...)", stop early at any
  // stray character, and refuse a leading "+".
  const std::size_t whole_digits = count_digits(text, at);
  const std::string_view whole = text.substr(at, whole_digits);
  at += whole_digits;
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t fraction_digits = count_digits(text, at);
    fraction = text.substr(at, fraction_digits);
    at += fraction_digits;
  }
  // Refuses the empty text, a lone sign, "." and "e5", so the text has at least one digit from
  // here on.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  long long exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool exponent_negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      exponent_negative = text[at] == '-';
      ++at;
    }
    const std::size_t exponent_digits = count_digits(text, at);
    if (exponent_digits == 0) return std::nullopt;
    for (const char c : text.substr(at, exponent_digits)) {
      // Capping at every step keeps the sum in range however many digits follow, since even ten
      // times the cap plus 9 fits a long long.
      exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
    }
    if (exponent_negative) exponent = -exponent;
    at += exponent_digits;
  }
  // Anything left over, such as the "x" of "1.5x" or a trailing blank, refuses the whole text.
  if (at != text.size()) return std::nullopt;

  // front() needs a non-empty text, which the digit check above ensures. A minus is left in place
  // because from_chars reads it itself.
  const char* first = text.data() + (text.front() == '+' ? 1 : 0);
  const char* last = text.data() + text.size();
  double value = 0.0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when the rounded result is infinite or zero.
    const bool overflow = decimal_magnitude(whole, fraction, exponent) > 0;
    // 1e400 has magnitude 400 and becomes infinity; 1e-400 has -400 and becomes zero. The sign is
    // put back below, so -1e-400 gives -0.
    const double magnitude = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_whole_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Checked after the plus is removed, so a lone "+", "++5" and "+-5" are all refused.
  if (text.empty() || count_digits(text, 0) != text.size()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits are already checked, so what fails here is a number above 2^64 - 1; it is refused
  // rather than wrapped or clamped.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tessivar
