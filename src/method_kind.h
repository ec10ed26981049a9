// The remeshing methods by number and by name.
#pragma once

#include <cstdint>
#include <string_view>

#include "src/error.h"

namespace tessivar {

// The `method` setting; the number is the method's id.
enum class MethodKind : std::uint8_t {
  InstantMeshes = 0,  // "instant-meshes"
  IntegerGrid = 1,    // "integer-grid"
  QuadLayout = 2,     // "quad-layout"
  Triangles = 3,      // "triangles"
};

// The method of that exact name (case-sensitive, no trimming), or Error::InvalidParameters
// "unknown method '{}' (known: instant-meshes, integer-grid, quad-layout, triangles)".
Result<MethodKind> parse_method(std::string_view text);

}  // namespace tessivar
