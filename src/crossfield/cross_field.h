// The cross field: a four-fold direction field on a triangle mesh, one cross per face stored
// as an angle in the face's frame, with the period jumps between neighbouring faces and the
// singularity index of every vertex. Every producer of a field ends with
// CrossField::from_angles.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/face_frames.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

// F faces, 3F corners (corner c of face c / 3), V vertices. Owned, moved or copied whole.
struct CrossField {
  // Per face, the angle of one of its four directions in the face frame (FaceFrames), reduced
  // to [-π/4, π/4]; the others are this angle plus multiples of π/2.
  std::vector<double> angles;
  // Per corner, the period jump of its edge in quarter turns, always -1, 0, 1 or 2: the turns
  // (mod 4) from this face's direction, carried across by transport + transport_adjustment, to
  // the direction of the face across. 0 on a border.
  std::vector<std::int32_t> jumps;
  // Per vertex, the singularity index in quarter turns: +1 where three quads meet, -1 where
  // five do, 0 regular; always 0 on a border vertex. Other values can occur.
  std::vector<std::int8_t> indices;

  // Reduces every angle by its nearest whole number k of quarter turns (round_half_away_real,
  // so π/4 becomes -π/4). Without given jumps, each corner's whole jump w is the rounded
  // difference of the reduced angles across its edge, less the transport and its adjustment,
  // in quarter turns; with given whole jumps J (one per corner, not reduced), w = Kf + J − Kg.
  // jumps = ((w + 1) mod 4) − 1. A vertex's index is the rounded quarter turns of its angle
  // defect plus Σ (w π/2 + transport) round it, in corner order (the adjustment is left out).
  // REQUIRES: frames belong to the mesh; angles has one entry per face; given jumps one per
  // corner.
  static CrossField from_angles(const TriMesh& mesh, const FaceFrames& frames,
                                std::vector<double> angles,
                                std::optional<std::vector<std::int32_t>> whole_jumps = {});
};

struct AngleDefects {
  std::vector<double> defects;          // per vertex, 2π minus the corner angles round it
  std::vector<std::uint8_t> on_border;  // 1 for both ends of every border edge
};

// REQUIRES: frames belong to the mesh.
AngleDefects vertex_angle_defects(const TriMesh& mesh, const FaceFrames& frames);

// start + Σ over the corners in order of (jumps[c] × π/2 + transport[c]).
// REQUIRES: every corner below jumps.size() and the frames' corner count.
double corner_turn_sum(std::span<const std::uint32_t> corners, std::span<const std::int32_t> jumps,
                       const FaceFrames& frames, double start);

// Per face of the range (faces[i] is face first_face + i), the angle in its frame of the sum
// of its three vertex directions, those of the second and third vertex first matched to the
// first's cross (match_quarter_turn). 0 for a face of zero area or a sum of exactly zero.
// REQUIRES: normals and directions cover every vertex named; the faces exist in frames.
std::vector<double> face_angles_from_directions(std::uint32_t first_face,
                                                std::span<const Triangle> faces,
                                                std::span<const Vector3> normals,
                                                std::span<const Vector3> directions,
                                                const FaceFrames& frames);

}  // namespace tessivar
