/*
 * Looks a method name up in a fixed table and returns its enum value, or an invalid-parameters
 * error quoting the text that matched nothing.
 */
#include "src/method_kind.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tessivar {

Result<MethodKind> parse_method(std::string_view text) {
  // The error text below lists these names by hand, so both change together.
  static constexpr std::array<std::pair<std::string_view, MethodKind>, 4> kNames{{
      {"instant-meshes", MethodKind::InstantMeshes},
      {"integer-grid", MethodKind::IntegerGrid},
      {"quad-layout", MethodKind::QuadLayout},
      {"triangles", MethodKind::Triangles},
  }};
  for (const auto& [name, kind] : kNames) {
    if (text == name) return kind;
  }
  return std::unexpected(Error::invalid_parameters(fmt::format(
      "unknown method '{}' (known: instant-meshes, integer-grid, quad-layout, triangles)", text)));
}

}  // namespace tessivar
