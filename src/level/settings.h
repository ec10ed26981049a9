// The level projection's settings text: "key = value" entries separated by ";" or line feeds,
// "#" starting a comment that runs to the end of its entry, later entries overriding earlier
// ones.
#pragma once

#include <string_view>

#include "src/error.h"
#include "src/level.h"

namespace tessivar {

// The defaults changed by the text's entries. Error::InvalidParameters at the first bad entry:
// "'{}' is not 'key = value'", "unknown setting '{}'", "{} wants a number not below 0, not
// '{}'". Keys are matched exactly; values are decimal numbers not below 0, finite; tilt and
// crease_angle are cut to 180, stall and stuck to 1, samples and seed to their whole part.
// REQUIRES: text is UTF-8.
Result<LevelSettings> parse_level_settings(std::string_view text);

}  // namespace tessivar
