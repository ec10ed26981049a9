/*
 * Pins down what callers can observe of an error: its message text, its kind number and a parse
 * error's line, plus the exception thrown by a failed check. One table drives the message
 * comparisons; separate tests cover the numbers and the throw.
 */
#include "src/error.h"

#include <gtest/gtest.h>

namespace tessivar {
namespace {

struct MessageCase {
  const char* name;
  Error error;
  const char* expected;
};

TEST(ErrorTest, MessagesOfEveryKind) {
  // Curve indices count from 0 but are printed from 1, so {0, 2} reads "1, 3". Exactly one curve
  // takes the singular wording; an empty list takes the plural and leaves two spaces after
  // "curves".
  const MessageCase cases[] = {
      {"io", Error::io("disk full"), "i/o error: disk full"},
      {"parse", Error::parse(7, "expected 'key = value'"),
       "parse error at line 7: expected 'key = value'"},
      {"invalid mesh", Error::invalid_mesh("mesh has no triangles"),
       "invalid mesh: mesh has no triangles"},
      {"invalid parameters", Error::invalid_parameters("x"), "invalid parameters: x"},
      {"numerical", Error::numerical_failure("y"), "numerical failure: y"},
      {"stopped", Error::stopped(), "stopped on request"},
      {"two curves", Error::locked_curves({0, 2}, "a wall"),
       "locked curves 1, 3 could not be held (a wall): unlock them to let the quads go their "
       "way there, or draw them elsewhere"},
      {"one curve", Error::locked_curves({4}, "a wall"),
       "locked curve 5 could not be held (a wall): unlock it to let the quads go their way "
       "there, or draw it elsewhere"},
      {"no curves", Error::locked_curves({}, "a wall"),
       "locked curves  could not be held (a wall): unlock them to let the quads go their way "
       "there, or draw them elsewhere"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
  for (const MessageCase& c : cases) EXPECT_EQ(c.error.message(), c.expected) << c.name;
}

TEST(ErrorTest, KindsAreNumberedInOrder) {
  EXPECT_EQ(Error::io("").kind(), 0);
  EXPECT_EQ(Error::stopped().kind(), 5);
  EXPECT_EQ(Error::locked_curves({}, "").kind(), 6);
  EXPECT_EQ(Error::parse(3, "m").line(), 3u);
}

TEST(ErrorTest, CheckThrowsItsFixedText) {
  try {
    TESSIVAR_CHECK(1 + 1 == 3, "arithmetic is broken");
    // Reached only if nothing was thrown; without it a check that does nothing would pass.
    FAIL() << "the check did not throw";
  } catch (const InvariantBroken& broken) {
    // Compares characters, not pointers, and the whole text: the condition or source position must
    // not be added to it.
    EXPECT_STREQ(broken.what(), "arithmetic is broken");
  }
  EXPECT_NO_THROW(TESSIVAR_CHECK(true, "never"));
}

}  // namespace
}  // namespace tessivar
