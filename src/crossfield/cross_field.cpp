/*
 * Turns per-face angles into a stored cross field. from_angles folds the angles into one quarter
 * turn, finds the jump across each inner edge, and sums unreduced jumps and transport round the
 * vertices, so that this sum plus the defect from vertex_angle_defects rounds to an index.
 * corner_turn_sum forms the same kind of sum from stored jumps, and face_angles_from_directions
 * makes angles that from_angles can take. No state is kept between calls.
 */
#include "src/crossfield/cross_field.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "src/crossfield/constraints.h"
#include "src/error.h"

namespace tessivar {
namespace {

constexpr double kQuarterTurn = std::numbers::pi / 2.0;
constexpr double kFullTurn = 2.0 * std::numbers::pi;

// Reduced modulo 4 on the two's-complement bits, into -1 … 2.
std::int32_t reduce_jump(std::int32_t w) {
  // Adding 1 before the mask and removing it after moves the range from 0 … 3 to -1 … 2: w = 3
  // gives 4 & 3 = 0, so -1, and w = -2 gives 2. Unsigned arithmetic lets the addition wrap at the
  // largest w.
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(w) + 1u) & 3u) - 1;
}

}  // namespace

CrossField CrossField::from_angles(const TriMesh& mesh, const FaceFrames& frames,
                                   std::vector<double> angles,
                                   std::optional<std::vector<std::int32_t>> whole_jumps) {
  const std::size_t face_count = mesh.triangle_count();
  const std::size_t corner_count = 3 * face_count;
  const std::size_t vertex_count = mesh.vertex_count();
  TESSIVAR_CHECK(angles.size() == face_count && frames.across.size() == corner_count,
                 "the angles or frames do not belong to the mesh");
  TESSIVAR_CHECK(!whole_jumps || whole_jumps->size() == corner_count,
                 "the given jumps do not belong to the mesh");

  std::vector<std::int32_t> turns(face_count);
  for (std::size_t f = 0; f < face_count; ++f) {
    // An angle of 2.0 is 1.27 quarter turns, so k = 1 and about 0.429 remains. The removed k is
    // kept in turns because given jumps refer to the unreduced angles.
    const double k = round_half_away_real(angles[f] / kQuarterTurn);
    angles[f] -= k * kQuarterTurn;
    turns[f] = round_half_away_i32(k);
  }

  CrossField field;
  field.jumps.assign(corner_count, 0);
  // Σ over each vertex's inner corners, in corner order, of w π/2 + transport.
  std::vector<double> turn_sums(vertex_count, -0.0);
  for (std::uint32_t c = 0; c < corner_count; ++c) {
    const std::uint32_t g = frames.across[c];
    if (g == kNoIndex) continue;
    const std::uint32_t f = c / 3;
    std::int32_t w;
    if (whole_jumps) {
      // The given jump relates the unreduced angles, so the turns taken off f are added and those
      // taken off g subtracted; without this the jump would not fit the reduced angles. Unsigned
      // operands make overflow wrap.
      w = static_cast<std::int32_t>(static_cast<std::uint32_t>(turns[f]) +
                                    static_cast<std::uint32_t>((*whole_jumps)[c]) -
                                    static_cast<std::uint32_t>(turns[g]));
    } else {
      const double m =
          (angles[g] - angles[f] - (frames.transport[c] + frames.transport_adjustment[c])) /
          kQuarterTurn;
      w = round_half_away_i32(m);
    }
    // The sum below takes the whole w, not this reduced value: dropping four quarter turns here
    // would shift the vertex's index by 4.
    field.jumps[c] = reduce_jump(w);
    const std::uint32_t v = mesh.corner_vertex(c);
    TESSIVAR_CHECK(v < vertex_count, "a triangle names a missing vertex");
    turn_sums[v] += static_cast<double>(w) * kQuarterTurn + frames.transport[c];
  }
  if (whole_jumps) whole_jumps->clear();

  const AngleDefects defects = vertex_angle_defects(mesh, frames);
  field.indices.assign(vertex_count, 0);
  for (std::size_t v = 0; v < vertex_count; ++v) {
    if (defects.on_border[v]) continue;
    const double s = defects.defects[v] + turn_sums[v];
    // One quarter turn is one unit: s = π/2 gives 4 · (π/2) / 2π = 1. Rounding absorbs the
    // floating-point error of the sum.
    const std::int32_t index = round_half_away_i32(4.0 * s / kFullTurn);
    field.indices[v] = static_cast<std::int8_t>(static_cast<std::uint8_t>(index & 0xff));
  }
  field.angles = std::move(angles);
  return field;
}

AngleDefects vertex_angle_defects(const TriMesh& mesh, const FaceFrames& frames) {
  const std::size_t vertex_count = mesh.vertex_count();
  TESSIVAR_CHECK(frames.across.size() == 3 * mesh.triangle_count(),
                 "the frames do not belong to the mesh");
  AngleDefects out{std::vector<double>(vertex_count, kFullTurn),
                   std::vector<std::uint8_t>(vertex_count, 0)};
  for (std::uint32_t f = 0; f < mesh.triangle_count(); ++f) {
    const Triangle& t = mesh.triangles[f];
    for (std::uint32_t k = 0; k < 3; ++k) {
      const std::uint32_t a = t[k];
      const std::uint32_t b = t[(k + 1) % 3];
      const std::uint32_t c = t[(k + 2) % 3];
      TESSIVAR_CHECK(a < vertex_count && b < vertex_count && c < vertex_count,
                     "a triangle names a missing vertex");
      const Vector3 u = normalized(mesh.positions[b] - mesh.positions[a]);
      const Vector3 w = normalized(mesh.positions[c] - mesh.positions[a]);
      // Rounding can push the dot product of two unit vectors just past ±1, where acos returns
      // NaN, hence the clamp.
      out.defects[a] -= std::acos(std::min(1.0, std::max(-1.0, dot(u, w))));
      // Corner k stands for the edge from its own vertex to the next one, so a border edge marks a
      // and b but not c.
      if (frames.across[3 * f + k] == kNoIndex) {
        out.on_border[a] = 1;
        out.on_border[b] = 1;
      }
    }
  }
  return out;
}

double corner_turn_sum(std::span<const std::uint32_t> corners, std::span<const std::int32_t> jumps,
                       const FaceFrames& frames, double start) {
  // With a vertex's defect as start and its inner corners in ascending order, this follows the sum
  // in from_angles, but may differ by full turns because stored jumps are reduced modulo 4.
  for (const std::uint32_t c : corners) {
    TESSIVAR_CHECK(c < jumps.size() && c < frames.transport.size(), "a corner is out of range");
    start += static_cast<double>(jumps[c]) * kQuarterTurn + frames.transport[c];
  }
  return start;
}

std::vector<double> face_angles_from_directions(std::uint32_t first_face,
                                                std::span<const Triangle> faces,
                                                std::span<const Vector3> normals,
                                                std::span<const Vector3> directions,
                                                const FaceFrames& frames) {
  std::vector<double> angles;
  angles.reserve(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const std::size_t f = first_face + i;
    TESSIVAR_CHECK(f < frames.areas.size(), "a face is out of range");
    const Triangle& t = faces[i];
    for (const std::uint32_t v : t)
      TESSIVAR_CHECK(v < normals.size() && v < directions.size(), "a face names a missing vertex");
    const Vector3& oa = directions[t[0]];
    const Vector3& na = normals[t[0]];
    Vector3 sum = oa;
    for (int k = 1; k < 3; ++k) {
      // Both later vertices are matched to the first one, not to the running sum. Unmatched, two
      // directions half a turn apart would cancel although they describe the same cross.
      const QuarterTurnMatch m = match_quarter_turn(oa, na, directions[t[k]], normals[t[k]]);
      sum += m.y * m.sign;
    }
    if ((sum.x == 0.0 && sum.y == 0.0 && sum.z == 0.0) || frames.areas[f] == 0.0) {
      // A value is pushed even here, so that entry i still belongs to face first_face + i.
      angles.push_back(0.0);
    } else {
      // Projecting on the two frame axes drops the part of the sum along the normal, and atan2
      // ignores its length. The result spans a full turn and is not yet reduced.
      angles.push_back(std::atan2(dot(sum, frames.y_axes[f]), dot(sum, frames.x_axes[f])));
    }
  }
  return angles;
}

}  // namespace tessivar
