#include "src/uv.h"

namespace tessivar {

UvLayout UvLayout::build(const std::vector<Vector3>&, const std::vector<std::vector<std::uint32_t>>&) {
  return {};
}

}  // namespace tessivar
