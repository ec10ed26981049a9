// Decimation of the editable mesh by quadric-error edge collapses, hard edges kept in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess/dynamic_mesh.h"

namespace tessivar {

// The error of a point x against a sum of planes: xᵀ A x + 2 b · x + c, A symmetric.
struct Quadric {
  double a_xx = 0.0, a_xy = 0.0, a_xz = 0.0, a_yy = 0.0, a_yz = 0.0, a_zz = 0.0;
  double b_x = 0.0, b_y = 0.0, b_z = 0.0;
  double c = 0.0;

  // The plane through q with unit normal m, weighted: weight · (m mᵀ, d m, d²), d = −m · q.
  static Quadric plane(const Vector3& m, const Vector3& q, double weight);

  // Inline: the decimation's inner loop sums and evaluates one per neighbour of each collapse.
  Quadric& operator+=(const Quadric& o) {
    a_xx += o.a_xx;
    a_xy += o.a_xy;
    a_xz += o.a_xz;
    a_yy += o.a_yy;
    a_yz += o.a_yz;
    a_zz += o.a_zz;
    b_x += o.b_x;
    b_y += o.b_y;
    b_z += o.b_z;
    c += o.c;
    return *this;
  }
  Quadric operator+(const Quadric& o) const {
    Quadric sum = *this;
    sum += o;
    return sum;
  }
  double error(const Vector3& x) const {
    const double ax = a_xx * x.x + a_xy * x.y + a_xz * x.z;
    const double ay = a_xy * x.x + a_yy * x.y + a_yz * x.z;
    const double az = a_xz * x.x + a_yz * x.y + a_zz * x.z;
    return (x.x * ax + x.y * ay + x.z * az) + 2.0 * (b_x * x.x + b_y * x.y + b_z * x.z) + c;
  }
};

// One queued collapse: `removed` goes into `kept`, which moves to `position`. The versions are
// those of the two vertices when the entry was made; a later change makes the entry stale.
struct CollapseCandidate {
  double cost = 0.0;  // the summed quadric's error at position, never below 0
  Vector3 position;
  std::uint32_t removed_version = 0;
  std::uint32_t kept_version = 0;
  std::uint32_t removed = kNoIndex;
  std::uint32_t kept = kNoIndex;
};

// Collapses edges in order of increasing quadric error (ties: smaller removed, then kept
// vertex) until the mesh has at most `count` live triangles or no allowed collapse is left.
// Each triangle's plane weighs with its area; a hard edge adds the plane through it
// perpendicular to each of its triangles, 1000 times as heavy. Vertices on hard lines never
// move, and two of them merge only along the hard edge that joins them.
void decimate_to_count(DynamicMesh& mesh, std::uint64_t count);

// One collapse as decimation made it: removed went into kept, placed at position.
struct CollapseStep {
  Vector3 position;
  std::uint32_t removed = kNoIndex;
  std::uint32_t kept = kNoIndex;
};

// One decimation serving several counts: mesh_at(count) is the live_part of what
// decimate_to_count leaves of the mesh DynamicMesh::from_tri_mesh(mesh, hard) makes, for any
// counts in any order. Stopping
// at a count and going on to a lower one is the same run, so lower counts carry on from where
// the decimation stands; higher ones replay the collapses made so far on a fresh mesh,
// without computing costs again, unless the decimation would stop where it stands. mesh and
// hard are borrowed and must outlive the decimation.
class Decimation {
 public:
  Decimation(const TriMesh& mesh, std::span<const VertexPair> hard);
  Decimation(const Decimation&) = delete;
  Decimation& operator=(const Decimation&) = delete;
  ~Decimation();

  // before_collapses, when given, is called once the collapses toward count are about to
  // run (after the set-up's parallel loops), and not at all when none are needed.
  DynamicMesh mesh_at(std::uint64_t count, const std::function<void()>& before_collapses = {});

 private:
  struct Progress;  // the decimated mesh and the queue's state
  const TriMesh& mesh_;
  std::span<const VertexPair> hard_;
  std::unique_ptr<Progress> progress_;
  std::uint64_t start_triangles_ = 0;  // live triangles before any collapse
  std::uint64_t last_count_ = 0;       // the count the decimation last ran to
  std::vector<CollapseStep> log_;      // every collapse made so far, in order
};

// The collapse of the edge b–c and its cost under Q_b + Q_c: along hard lines (the vertex on a
// hard line stays; two such vertices only across a hard edge, a corner kept), else b into c
// at the best of the quadric's minimum (when well posed and within one edge length of the
// midpoint), p_b, p_c and the midpoint. Nothing when both ends are on hard lines but b–c is
// not hard. REQUIRES: b and c are vertices of the mesh and have quadrics and versions.
std::optional<CollapseCandidate> collapse_candidate(const DynamicMesh& mesh,
                                                    std::span<const Quadric> quadrics,
                                                    std::span<const std::uint32_t> versions,
                                                    std::uint32_t b, std::uint32_t c);

// The point of least error under q: first, then each further point that is strictly better.
Vector3 best_collapse_point(const Vector3& first, std::span<const Vector3> further,
                            const Quadric& q);

}  // namespace tessivar
