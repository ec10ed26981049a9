#include "src/fitting.h"

#include <fmt/format.h>

namespace tessivar {

Result<FitterKind> parse_fitter_name(std::string_view text) {
  if (text == "least-squares") return FitterKind::LeastSquares;
  if (text == "limit-surface") return FitterKind::LimitSurface;
  return std::unexpected(Error::invalid_parameters(
      fmt::format("unknown fitter '{}' (known: least-squares, limit-surface)", text)));
}

}  // namespace tessivar
