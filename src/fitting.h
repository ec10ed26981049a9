// Fitting the finished quads back onto the input surface: the fitter kinds.
#pragma once

#include <cstdint>
#include <string_view>

#include "src/error.h"

namespace tessivar {

// The `fitter` setting: where the fit samples the surface that the quads stand for.
enum class FitterKind : std::uint8_t {
  LeastSquares = 0,  // "least-squares": each quad as a bilinear patch
  LimitSurface = 1,  // "limit-surface": the Catmull–Clark limit surface of the whole mesh
};

// The fitter of that exact name (case-sensitive, no trimming), or Error::InvalidParameters
// "unknown fitter '{}' (known: least-squares, limit-surface)".
Result<FitterKind> parse_fitter_name(std::string_view text);

}  // namespace tessivar
