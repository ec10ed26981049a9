// The texture layout of a remeshing result.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "src/math.h"

namespace tessivar {

using Uv = std::array<double, 2>;

// Two texture-coordinate sets, one (u, v) per face corner in face order, and the seam edges.
struct UvLayout {
  std::vector<Uv> unfolded_uv;  // set 0: each chart's lattice coordinates
  std::vector<Uv> atlas_uv;     // set 1: the charts packed into the unit square
  std::vector<std::array<std::uint32_t, 2>> seams;

  // The layout of a finished result. Chart cutting and packing are not part of the library
  // yet, so the layout is empty: no coordinates and no seams.
  static UvLayout build(const std::vector<Vector3>& positions,
                        const std::vector<std::vector<std::uint32_t>>& faces);
};

}  // namespace tessivar
