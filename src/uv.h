// The texture layout of a remeshing result.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "src/math.h"

namespace tessivar {

using Uv = std::array<double, 2>;

// Two texture-coordinate sets, one (u, v) per face corner in face order (the corners of face f
// follow those of the faces before it), and the seam edges of set 1.
struct UvLayout {
  // Set 0: every region of quads joined across shared edges unfolded on the integer grid, one
  // unit per quad, shifted to start at 0; regions that wrap round may overlap. The corners of
  // a face that is not a quad lie on the circle inscribed in the square (0, 0)-(1, 1).
  std::vector<Uv> unfolded_uv;
  // Set 1: the quads cut into charts that do not overlap, packed into one square atlas and
  // scaled into [0, 1]; each face that is not a quad is a chart of one cell.
  std::vector<Uv> atlas_uv;
  // The edges along which set 1 jumps, each (smaller, larger) vertex, ascending, no repeats.
  std::vector<std::array<std::uint32_t, 2>> seams;

  // The layout of a finished result. Purely combinatorial: it reads only the faces (positions
  // are not used). Two quads are neighbours across an edge only when they run through it in
  // opposite directions. The charts are packed on scoped threads of its own.
  // REQUIRES: fewer than 2^32 - 1 faces.
  static UvLayout build(const std::vector<Vector3>& positions,
                        const std::vector<std::vector<std::uint32_t>>& faces);
};

}  // namespace tessivar
