/*
 * Turns curvature directions and hard edges into one wanted cross per face, held as a unit complex
 * number with a weight. A first pass over the faces writes curvature targets and a second writes
 * hard-edge targets over them, so the two passes must keep this order. Both send directions
 * through the same fourfold map, where directions a quarter turn apart give the same number and
 * can be summed without first choosing among a cross's four arms.
 */
#include "src/crossfield/targets.h"

#include <cmath>

#include "src/error.h"
#include "src/mesh/edge_set.h"

namespace tessivar {
namespace {

// The length of d does not matter, only its angle: 10° and 100° both come out at angle 40°. A zero
// d gives about 1, not 0.
Complex fourfold(const Vector3& d, const FaceFrames& frames, std::size_t f) {
  const double beta = std::atan2(dot(d, frames.y_axes[f]), dot(d, frames.x_axes[f]));
  return {std::cos(4.0 * beta), std::sin(4.0 * beta)};
}

double magnitude(const Complex& z) { return std::hypot(z.real(), z.imag()); }

}  // namespace

FieldTargets field_targets(const WorkSurface& surface, const FaceFrames& frames, double alignment) {
  const TriMesh& mesh = surface.mesh;
  const std::size_t face_count = mesh.triangle_count();
  const std::size_t vertex_count = mesh.vertex_count();
  TESSIVAR_CHECK(frames.areas.size() == face_count, "the frames do not belong to the mesh");
  FieldTargets out{std::vector<double>(face_count, 0.0), std::vector<Complex>(face_count)};
  double total_area = 0.0;
  for (const double a : frames.areas) total_area += a;
  const double mean_area = total_area / static_cast<double>(face_count);

  if (alignment > 0.0) {
    const std::vector<Vector3>& d1 = surface.curvature.d1;
    TESSIVAR_CHECK(d1.size() == vertex_count && surface.anisotropy.size() == vertex_count,
                   "the curvature does not belong to the mesh");
    for (std::size_t f = 0; f < face_count; ++f) {
      if (frames.areas[f] == 0.0) continue;
      Complex s;
      for (const std::uint32_t v : mesh.triangles[f]) {
        TESSIVAR_CHECK(v < vertex_count, "a triangle names a missing vertex");
        s += surface.anisotropy[v] * fourfold(d1[v], frames, f);
      }
      const double length = magnitude(s);
      if (length / 3.0 > 0.0) {
        const double inverse = 1.0 / length;
        out.targets[f] = {s.real() * inverse, s.imag() * inverse};
        out.weights[f] = (length / 3.0) * alignment * frames.areas[f] / mean_area;
      }
    }
  }

  if (!surface.hard_edges.empty()) {
    EdgeSet hard;
    for (const auto& [a, b] : surface.hard_edges) {
      TESSIVAR_CHECK(a < vertex_count && b < vertex_count, "a hard edge names a missing vertex");
      hard.insert(a, b);
    }
    for (std::size_t f = 0; f < face_count; ++f) {
      if (!(frames.areas[f] > 0.0)) continue;
      const Triangle& t = mesh.triangles[f];
      Complex h;
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = t[k];
        const std::uint32_t b = t[(k + 1) % 3];
        if (!hard.contains(a, b)) continue;
        h += fourfold(mesh.positions[b] - mesh.positions[a], frames, f);
      }
      const double length = magnitude(h);
      // Each hard edge adds a number of length 1. Two at right angles sum to length 2 and count;
      // two at 40° sum to about 0.35, so the face keeps whatever the curvature pass gave it.
      if (length > 0.5) {
        out.targets[f] = h / length;
        out.weights[f] = kHardEdgeTargetWeight;
      }
    }
  }
  return out;
}

}  // namespace tessivar
