// The level projection's report: "key = value" lines of the vertex statuses, the missing
// measure, the advice and the cage-face verdicts, ending with the seconds spent placing.
#pragma once

#include <string>

#include "src/level.h"

namespace tessivar {

// The status counts always; the measure when the level was measured; the advice when there is
// one; the verdict counts with cage results; the seconds last. Reals in the shortest plain
// form ("NaN", "inf"), seconds with three decimals.
std::string write_level_report(const ProjectedLevel& level);

}  // namespace tessivar
