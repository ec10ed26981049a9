/*
 * Checks the text helpers: UTF-8 validation and repair, white space trimming, strict reading of
 * numbers and splitting into pieces. Most tests run a table of inputs with their expected results
 * and print the input when a row fails. The rows sit mainly at the edges of what is allowed, such
 * as the last code point before the surrogates or the first integer that no longer fits.
 */
#include "src/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tessivar {
namespace {

// Picks the sequence length by the size of the code point, then spreads its bits over the bytes,
// six to each continuation byte. U+3000 takes the three-byte branch: 3 goes into the lead byte as
// 0xE3 and the remaining bits are zero, giving E3 80 80. Surrogates are not refused, so callers
// must not pass them.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(TextTest, Utf8Validity) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii = 1", true},
      {"\xC3\xA9", true},               // é
      {"\xE2\x82\xAC", true},           // €
      {"\xF0\x90\x8D\x88", true},       // U+10348
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xED\x9F\xBF", true},           // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},           // U+E000, just above them
      {"\x80", false},                  // stray continuation byte
      {"\xC0\x80", false},              // overlong NUL
      {"\xC1\xBF", false},              // overlong
      {"\xE0\x80\x80", false},          // overlong
      {"\xF0\x80\x80\x80", false},      // overlong
      {"\xED\xA0\x80", false},          // surrogate U+D800
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"\xFF", false},
      {"ok \xC3", false},   // truncated at the end
      {"\xE2\x82", false},  // truncated
      {"a\xC3(b", false},   // continuation byte missing
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(TextTest, TrimsExactlyTheWhiteSpaceSet) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t c : white) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    // The character between x and y has to survive, as trimming works on the ends alone; the
    // doubled one at the end shows that trimming repeats.
    const std::string text = utf8(c) + "x" + utf8(c) + "y" + utf8(c) + utf8(c);
    EXPECT_EQ(trim_white_space(text), "x" + utf8(c) + "y") << static_cast<unsigned>(c);
  }
  // Look-alikes without the property stay.
  for (const char32_t c : {0x180Eu, 0x200Bu, 0x2060u, 0xFEFFu, 0x1Fu, 0xA1u}) {
    // The cast prints the code point as a number in the failure message.
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
    const std::string text = utf8(c) + "x" + utf8(c);
    EXPECT_EQ(trim_white_space(text), text) << static_cast<unsigned>(c);
  }
}

TEST(TextTest, TrimKeepsMalformedBytes) {
  // Malformed bytes count as text: they end the trimming and protect the blanks behind them, as in
  // the row with a lone byte at both ends. From the back, a multi-byte blank can be recognised
  // only as a whole sequence, so the last row removes U+3000 and then U+0085.
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {" \t \r ", ""},
      {"\xA0 x \xA0", "\xA0 x \xA0"},                // a lone byte is not U+00A0
      {" x \xC2", "x \xC2"},                         // truncated lead byte at the end
      {"\xE3\x80 x", "\xE3\x80 x"},                  // truncated U+3000 at the start
      {" x\x80\x80\x80\x80 ", "x\x80\x80\x80\x80"},  // a run of continuation bytes
      {" \xE3\x80\x80", ""},                         // U+3000 alone
      {"x\xC2\x85\xE3\x80\x80", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

TEST(TextTest, RealsFollowTheStrictGrammarAndRoundCorrectly) {
  const double inf = std::numeric_limits<double>::infinity();
  // Values too large or too small for a double are still accepted and become infinity or zero,
  // even when the exponent itself is too long for an integer type. A zero mantissa wins over any
  // exponent. 4e-324 lies nearer to the smallest denormal than to zero, and 9007199254740993 is
  // 2^53 + 1, a tie that goes to the even 2^53.
  const struct {
    const char* text;
    double value;
  } accepted[] = {
      {"0", 0.0},
      {"1e-1", 0.1},
      {"+0.25", 0.25},
      {"-2.5", -2.5},
      {".5", 0.5},
      {"3.", 3.0},
      {"1E+3", 1000.0},
      {"007", 7.0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"+INF", inf},
      {"1e400", inf},
      {"-1e99999999999999999999999", -inf},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1.7976931348623159e308", inf},  // past the halfway point to 2^1024
      {"1e-400", 0.0},
      {"4e-324", std::numeric_limits<double>::denorm_min()},
      {"0e999999999999", 0.0},
      {"0.1000000000000000055511151231257827", 0.1},
      // Exact ties between 1 and its successor go to even; a hair above goes up.
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},
      {"1.00000000000000011102230246251565404236316680908203126", std::nextafter(1.0, 2.0)},
      {"9007199254740993", 9007199254740992.0},
  };
  for (const auto& c : accepted) {
    const std::optional<double> read = read_real(c.text);
    ASSERT_TRUE(read.has_value()) << c.text;
    // An exact comparison is intended, since one unit in the last place is what separates correct
    // rounding from nearly correct.
    EXPECT_EQ(*read, c.value) << c.text;
  }
  // 0.0 and -0.0 compare equal and NaN equals nothing, so the table above could not check these
  // results.
  EXPECT_TRUE(std::signbit(*read_real("-0")));
  EXPECT_TRUE(std::signbit(*read_real("-1e-400")));
  EXPECT_TRUE(std::isnan(*read_real("nan")));
  EXPECT_TRUE(std::isnan(*read_real("-NaN")));

  // Several of these, such as the leading blank, the hexadecimal forms and nan(1), are accepted by
  // strtod, so reading with it alone would not pass.
  const char* rejected[] = {
      "",      "+",     "-",     ".",   "e5",    "1e",   "1e+",          "1.2.3",
      "1,5",   "1 000", "1_000", " 1",  "1 ",    "0x10", "0x1p3",        "nan(1)",
      "nanx",  "infin", "++1",   "+-1", "1e5.5", "1d5",  "\xEF\xBC\x91",  // fullwidth digit one
      "--inf", "1f"};
  for (const char* text : rejected) EXPECT_FALSE(read_real(text).has_value()) << text;
}

TEST(TextTest, WholeNumbers) {
  EXPECT_EQ(read_whole_number("0"), 0u);
  EXPECT_EQ(read_whole_number("+7"), 7u);
  EXPECT_EQ(read_whole_number("0042"), 42u);
  EXPECT_EQ(read_whole_number("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  // 18446744073709551616 is 2^64, one past the largest value, and must be refused instead of
  // wrapping round to 0. A minus sign is refused even before zero.
  const char* rejected[] = {"",    "+",  "-1",   "-0",  "18446744073709551616",   "1.0",
                            "1e3", " 1", "0x10", "++1", "99999999999999999999999"};
  for (const char* text : rejected) EXPECT_FALSE(read_whole_number(text).has_value()) << text;
}

TEST(TextTest, IllFormedBytesBecomeReplacementCharacters) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // The literal "a\xFF" "b" is split because a hex escape takes in every hex digit that follows,
  // and b is one.
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},  // well-formed text is kept
      {"a\xFF" "b", "a" + r + "b"},              // a stray byte
      {"\x80\x80", r + r},                    // continuation bytes, one each
      {"\xE2\x82", r},                        // a truncated sequence: one for all of it
      {"\xE2\x82x", r + "x"},
      {"\xE0\x80\x80", r + r + r},            // overlong: the second byte is out of range
      {"\xED\xA0\x80", r + r + r},            // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},    // above U+10FFFF
      {"\xF0\x9F\x98", r},
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.bytes), c.text) << c.bytes;
}

TEST(TextTest, SplitAtBlanksAndASeparator) {
  using Pieces = std::vector<std::string_view>;
  // The pieces are views into the argument; the literals live as long as the program, so comparing
  // them afterwards is valid.
  EXPECT_EQ(split_at_blanks_and("1, 3 7", ','), (Pieces{"1", "3", "7"}));
  // Neighbouring separators give no empty piece between them, and an input of nothing else gives
  // no pieces at all.
  EXPECT_EQ(split_at_blanks_and("3,,3", ','), (Pieces{"3", "3"}));
  EXPECT_EQ(split_at_blanks_and(",, \t", ','), Pieces{});
  EXPECT_EQ(split_at_blanks_and("2;3", ','), Pieces{"2;3"});
  EXPECT_EQ(split_at_blanks_and("a\u3000b\u00a0", ','), (Pieces{"a", "b"}));
}

}  // namespace
}  // namespace tessivar
