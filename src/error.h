// The library's one error type, and the broken-invariant check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessivar {

// A failure that an operation reports as a value. Stages pass errors up unchanged; the C
// interface turns the one that ends a call into the handle's error text with message().
class Error {
 public:
  // The kind's number is its position here.
  enum Kind : std::uint8_t {
    Io,
    Parse,
    InvalidMesh,
    InvalidParameters,
    NumericalFailure,
    Stopped,
    LockedCurves,
  };

  static Error io(std::string system_text) { return Error(Io, std::move(system_text)); }
  static Error parse(std::size_t line, std::string text) {
    Error e(Parse, std::move(text));
    e.line_ = line;
    return e;
  }
  static Error invalid_mesh(std::string text) { return Error(InvalidMesh, std::move(text)); }
  static Error invalid_parameters(std::string text) {
    return Error(InvalidParameters, std::move(text));
  }
  static Error numerical_failure(std::string text) {
    return Error(NumericalFailure, std::move(text));
  }
  static Error stopped() { return Error(Stopped, {}); }
  // Curve numbers are counted from 0; the message shows them counted from 1.
  static Error locked_curves(std::vector<std::size_t> curves, std::string reason) {
    Error e(LockedCurves, std::move(reason));
    e.curves_ = std::move(curves);
    return e;
  }

  Kind kind() const { return kind_; }
  // The payload text: the message of most kinds, the reason of LockedCurves, empty for Stopped.
  const std::string& text() const { return text_; }
  // The line of a Parse error, else 0.
  std::size_t line() const { return line_; }
  // The curve numbers of a LockedCurves error, else empty.
  const std::vector<std::size_t>& curves() const { return curves_; }

  // The full sentence, e.g. "invalid mesh: mesh has no triangles".
  std::string message() const;

  // The same error with `more` added at the end of its text.
  Error with_more(std::string_view more) const {
    Error e = *this;
    e.text_ += more;
    return e;
  }

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::size_t line_ = 0;
  std::vector<std::size_t> curves_;
};

template <class T>
using Result = std::expected<T, Error>;

// Thrown only by TESSIVAR_CHECK: a broken invariant, never an ordinary failure. The C
// boundary catches it and stores its fixed text.
class InvariantBroken : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void throw_invariant_broken(const char* text);

}  // namespace tessivar

// Always on, in every build type: the C boundary's failure texts depend on it.
#define TESSIVAR_CHECK(condition, text)                                 \
  do {                                                                  \
    if (!(condition)) [[unlikely]] ::tessivar::throw_invariant_broken(text); \
  } while (false)
