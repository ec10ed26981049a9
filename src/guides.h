// What a remeshing run takes besides the mesh and the settings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "src/math.h"

namespace tessivar {

// A curve the result should follow.
struct GuideCurve {
  std::vector<Vector3> points;
  std::uint8_t closed = 0;    // the last point joins the first
  std::uint8_t mark = 0;      // carried for the stages that follow curves; set on chained guide edges
  std::uint8_t unlocked = 0;  // 0: a locked curve, which the quad-layout chain must hold

  bool operator==(const GuideCurve&) const = default;
};

// A pole the caller asks for.
struct PoleRequest {
  Vector3 position;
  std::uint8_t valence = 3;  // 3 or 5

  bool operator==(const PoleRequest&) const = default;
};

using Segment = std::array<Vector3, 2>;

struct RemeshGuides {
  std::vector<GuideCurve> curves;
  std::vector<Segment> hard_edge_segments;  // only the symmetric road fills these
  std::vector<Segment> plane_segments;      // segments on a symmetry plane; symmetric road only
  std::vector<PoleRequest> poles;
  std::optional<std::vector<double>> painted_weights;           // one per input vertex
  std::optional<std::vector<std::uint32_t>> triangle_groups;    // one per input triangle
};

}  // namespace tessivar
