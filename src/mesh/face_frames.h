// Per-face tangent frames of a work mesh, and how the frames of neighbouring faces turn
// against each other. Every direction field is stored as angles in these frames.
#pragma once

#include <cstdint>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar {

struct Topology;

// F faces, 3F corners; corner c belongs to face c / 3. The angle of a tangent vector v in face
// f is atan2(v · y_axes[f], v · x_axes[f]), counter-clockwise about normals[f].
struct FaceFrames {
  // Unit direction of the edge from corner 0 to corner 1; zero when the face has no normal or
  // that edge no length.
  std::vector<Vector3> x_axes;
  std::vector<Vector3> y_axes;   // normals × x_axes
  std::vector<Vector3> normals;  // unit normal; zero for a degenerate face
  std::vector<double> areas;     // |area_vector|
  // The face across the corner's edge; kNoIndex on a border.
  std::vector<std::uint32_t> across;
  // Angle in [-π, π] carrying angles of this face's frame into the frame of the face across:
  // α in this face is α + transport[c] there. The twin corner holds exactly its negation; 0 on
  // a border.
  std::vector<double> transport;
  // 3 |e|² / (area here + area across) for the edge vector e; 0 on a border and where either
  // area is not positive.
  std::vector<double> edge_weights;
  // An extra angle the field stages add to transport (the size and pole corrections of the
  // field mesh), antisymmetric between twins; all 0 here.
  std::vector<double> transport_adjustment;

  // REQUIRES: topology is the mesh's; every vertex and opposite corner in range.
  static FaceFrames build(const TriMesh& mesh, const Topology& topology);
};

}  // namespace tessivar
