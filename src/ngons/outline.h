// Tests on closed polygon outlines that lie nearly in a known plane: whether one face with
// that outline is acceptable, judged in the plane's 2-D frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "src/math.h"

namespace tessivar {

struct PlanePoint {
  double x = 0.0;
  double y = 0.0;
};

// A right-handed frame: first_axis × second_axis = normal. An outline that runs
// counter-clockwise seen from the side normal points to has a positive area in 2-D.
struct RegionPlane {
  Vector3 first_axis;
  Vector3 second_axis;  // normal × first_axis
  Vector3 centroid;     // origin of the frame
  Vector3 normal;       // unit

  // The frame of a unit normal, built without branching on the normal's components; the
  // sign of n.z (its sign bit, so -0 counts as negative) picks the chart.
  static RegionPlane from_normal(const Vector3& n, const Vector3& centroid);

  // ((p - centroid) · first_axis, (p - centroid) · second_axis).
  PlanePoint map(const Vector3& p) const {
    const Vector3 d = p - centroid;
    return {dot(d, first_axis), dot(d, second_axis)};
  }

  // The mapped point of every outline corner.
  // REQUIRES: every outline index below positions.size().
  std::vector<PlanePoint> project(std::span<const Vector3> positions,
                                  std::span<const std::uint32_t> outline) const;
};

// True when the outline runs counter-clockwise in the plane, no corner turns clockwise by more
// than turn_tolerance (radians), the clockwise turns add up to at most twice it, the turns sum
// to 2π within 0.5, and every fan triangle from the corners' mean has more than a twentieth of
// the mean fan area. Outlines of fewer than three corners fail.
// REQUIRES: every outline index below positions.size().
bool ngon_region_is_valid(const RegionPlane& plane, std::span<const Vector3> positions,
                          std::span<const std::uint32_t> outline, double turn_tolerance);

// True when the outline, taken as one face in its plane, subdivides three times by the
// Catmull–Clark rules (held corners stay put, the outline follows the border rules) without
// a quad, or a limit quad, of area at most 1e-12 of the outline's. Clockwise or zero-area
// outlines fail at once.
// REQUIRES: every outline index below positions.size(); held.size() == outline.size().
bool ngon_survives_subdivision(const RegionPlane& plane, std::span<const Vector3> positions,
                               std::span<const std::uint32_t> outline,
                               std::span<const std::uint8_t> held);

using DirectedPair = std::pair<std::uint32_t, std::uint32_t>;

// The one closed loop of at least three vertices that uses every pair once, listed from the
// first pair's start in walking order; none otherwise (two pairs leaving one vertex, an open
// chain, several loops).
std::optional<std::vector<std::uint32_t>> edge_pairs_to_loops(std::span<const DirectedPair> pairs);

}  // namespace tessivar
