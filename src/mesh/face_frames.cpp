/*
 * Gives each face a tangent frame and area in a first pass, then links the faces across their
 * edges in a second. The second pass reads the axes and areas of both faces at an edge, so the
 * first must be complete before it starts. Border corners are skipped and keep the values assigned
 * beforehand.
 */
#include "src/mesh/face_frames.h"

#include <cmath>

#include "src/mesh/topology.h"

namespace tessivar {

FaceFrames FaceFrames::build(const TriMesh& mesh, const Topology& topology) {
  const std::size_t face_count = mesh.triangle_count();
  const std::size_t corner_count = 3 * face_count;
  TESSIVAR_CHECK(topology.opposite.size() == corner_count,
                 "the topology does not belong to the mesh");
  FaceFrames frames;
  frames.x_axes.reserve(face_count);
  frames.y_axes.reserve(face_count);
  frames.normals.reserve(face_count);
  frames.areas.reserve(face_count);
  for (std::uint32_t f = 0; f < face_count; ++f) {
    const Vector3 area = mesh.area_vector(f);
    const Vector3 n = normalized(area);
    Vector3 x;
    // Without a normal there is no tangent plane, so x stays zero, and the cross product below
    // makes y zero too.
    if (!(n.x == 0.0 && n.y == 0.0 && n.z == 0.0)) {
      const auto corners = mesh.triangle_corners(f);
      x = normalized(corners[1] - corners[0]);
    }
    frames.x_axes.push_back(x);
    frames.y_axes.push_back(cross(n, x));
    frames.normals.push_back(n);
    frames.areas.push_back(norm(area));
  }

  frames.across.assign(corner_count, kNoIndex);
  frames.transport.assign(corner_count, 0.0);
  frames.edge_weights.assign(corner_count, 0.0);
  frames.transport_adjustment.assign(corner_count, 0.0);
  for (std::uint32_t c = 0; c < corner_count; ++c) {
    const std::uint32_t o = topology.opposite[c];
    if (o == kNoIndex) continue;
    TESSIVAR_CHECK(o < corner_count, "an opposite corner is out of range");
    const std::uint32_t f = c / 3;
    const std::uint32_t g = o / 3;
    frames.across[c] = g;
    const Vector3 d = mesh.positions[mesh.corner_vertex(next_corner(c))] -
                      mesh.positions[mesh.corner_vertex(c)];
    // One side computes the angle for both, so the twins are exact negations. Both angles measure
    // the same vector d, and the sine and cosine wrap their difference: 3 - (-3) = 6 becomes about
    // -0.283.
    if (c < o) {
      const double theta_g = std::atan2(dot(d, frames.y_axes[g]), dot(d, frames.x_axes[g]));
      const double theta_f = std::atan2(dot(d, frames.y_axes[f]), dot(d, frames.x_axes[f]));
      const double turn = theta_g - theta_f;
      const double tau = std::atan2(std::sin(turn), std::cos(turn));
      frames.transport[c] = tau;
      frames.transport[o] = -tau;
    }
    if (frames.areas[f] > 0.0 && frames.areas[g] > 0.0) {
      // Each twin computes this itself and gets the same value, as d only changes sign. An edge of
      // length 2 between areas 1 and 2 gives 3 × 4 / 3 = 4.
      frames.edge_weights[c] =
          3.0 * (d.x * d.x + d.y * d.y + d.z * d.z) / (frames.areas[f] + frames.areas[g]);
    }
  }
  return frames;
}

}  // namespace tessivar
