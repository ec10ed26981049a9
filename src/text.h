// Reading the host's texts: UTF-8 checks, white-space trimming and strict number readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivar {

// Whether the bytes are well-formed UTF-8: no stray continuation bytes, no truncated or
// overlong sequences, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The bytes with every ill-formed subsequence replaced by U+FFFD: one replacement for each
// maximal prefix of a well-formed sequence, else for each stray byte.
std::string to_valid_utf8(std::string_view bytes);

// Whether the code point has the Unicode White_Space property (space, tab, line feed, carriage
// return, no-break space, the typographic spaces, line and paragraph separators, ...).
bool is_white_space(char32_t code_point);

// The text without White_Space characters at either end. Bytes that are not well-formed UTF-8
// count as ordinary characters.
std::string_view trim_white_space(std::string_view text);

// The pieces between separators, each separator being the ASCII character `separator` or a
// White_Space character; empty pieces are skipped.
// REQUIRES: text is well-formed UTF-8 (else ill-formed bytes count as ordinary characters).
std::vector<std::string_view> split_at_blanks_and(std::string_view text, char separator);

// A 64-bit float in the strict decimal grammar: an optional "+" or "-", then digits with an
// optional fractional part (at least one digit before or after the point) and an optional
// exponent ("e" or "E", an optional sign, at least one digit), or one of inf, infinity and nan
// in any letter case. Correctly rounded to nearest; values beyond the range give ±inf, values
// below the smallest subnormal ±0. None for anything else (blanks, hex, "nan(...)", ...).
std::optional<double> read_real(std::string_view text);

// A whole number: an optional "+", then one or more decimal digits, at most 2^64 - 1. None
// for anything else (a "-" sign, an empty text, an overflow).
std::optional<std::uint64_t> read_whole_number(std::string_view text);

}  // namespace tessivar
