/*
 * Puts an Error into words, with a fixed lead-in for its kind before the payload text, and throws
 * the exception behind TESSIVAR_CHECK. The two paths are separate: errors travel as values, broken
 * invariants as exceptions.
 */
#include "src/error.h"

#include <fmt/format.h>

namespace tessivar {

std::string Error::message() const {
  switch (kind_) {
    case Io:
      return fmt::format("i/o error: {}", text_);
    case Parse:
      return fmt::format("parse error at line {}: {}", line_, text_);
    case InvalidMesh:
      return fmt::format("invalid mesh: {}", text_);
    case InvalidParameters:
      return fmt::format("invalid parameters: {}", text_);
    case NumericalFailure:
      return fmt::format("numerical failure: {}", text_);
    case Stopped:
      return "stopped on request";
    case LockedCurves: {
      std::string numbers;
      for (std::size_t i = 0; i < curves_.size(); ++i) {
        if (i > 0) numbers += ", ";
        // Curves {0, 4} read "1, 5".
        numbers += std::to_string(curves_[i] + 1);
      }
      const bool one = curves_.size() == 1;
      const char* noun = one ? "curve" : "curves";
      const char* pronoun = one ? "it" : "them";
      return fmt::format(
          "locked {} {} could not be held ({}): unlock {} to let the quads go their way there, "
          "or draw {} elsewhere",
          noun, numbers, text_, pronoun, pronoun);
    }
  }
  // Reached only if kind_ holds a number outside the enumeration, since each enumerator returns
  // above.
  return "unknown error";
}

void throw_invariant_broken(const char* text) { throw InvariantBroken(text); }

}  // namespace tessivar
