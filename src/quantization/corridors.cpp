#include "src/quantization/corridors.h"

#include "src/error.h"

namespace tessivar {

Way way_row(std::uint64_t way) {
  TESSIVAR_CHECK(way < 8, "a way number is above 7");
  Way row;
  row.offsets = (way & 1) ? std::vector<double>{0.2, 0.5, 0.8} : std::vector<double>{0.5};
  row.most_lean = (way & 2) ? 0.12 : 0.05;
  row.longest = (way & 4) ? 6.0 : 2.0;
  return row;
}

}  // namespace tessivar
