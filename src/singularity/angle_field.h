// The angle field: the cross field as one real angle per face and one whole, unreduced period
// jump per corner. Singularities move by exact integer edits of the jumps, and the angles
// round an edit are re-solved on a small set of free faces.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/mesh/face_frames.h"
#include "src/mesh/topology.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

struct SingularityGraph;

// F faces, 3F corners (corner c of face c / 3), V vertices. The surface, topology and frames
// are borrowed and must outlive the field.
//
// Energy over the free faces P: smoothness Σ w_c (θ_g − θ_f − shifts[c])² over the corners c of
// faces f in P with a face g across (an edge inside P counted once, from its larger face),
// plus alignment Σ target_weights[f] (θ_f − snapped_targets[f])² over P.
class AngleField {
 public:
  // Whole jumps recovered from the field's stored jumps and the actual angle differences;
  // targets from field_targets with the alignment.
  // REQUIRES: topology and frames are build_field_mesh's of the surface; the field belongs to
  // its mesh.
  static AngleField build(const WorkSurface& surface, const Topology& topology,
                          const FaceFrames& frames, const CrossField& field, double alignment);

  // shifts of the corner and its twin from the current whole jumps; nothing on a border.
  void update_shift(std::uint32_t corner);
  // whole_jumps[corner] −= 1, whole_jumps[twin] += 1: the index of the corner's vertex drops
  // by one and that of the other end of its edge rises by one.
  // REQUIRES: the corner has a twin.
  void move_unit(std::uint32_t corner);
  // The reverse of move_unit.
  // REQUIRES: the corner has a twin.
  void unmove_unit(std::uint32_t corner);

  void set_free(std::span<const std::uint32_t> faces, bool flag);
  void snap_targets(std::span<const std::uint32_t> faces);
  // Re-solves the listed faces, which must be exactly the faces marked free, holding the
  // others: diagonally preconditioned conjugate gradients from the current angles, then the
  // targets re-snapped; up to three passes while some snapped target moves by more than 1e-9.
  void solve(std::span<const std::uint32_t> faces);
  // (smoothness, alignment) over the listed faces, which must be marked free.
  std::pair<double, double> evaluate(std::span<const std::uint32_t> faces) const;

  // The field handed to CrossField::from_angles with the whole jumps.
  CrossField to_cross_field() &&;

  std::uint32_t twin(std::uint32_t corner) const { return (*opposite_)[corner]; }
  const FaceFrames& frames() const { return *frames_; }
  const TriMesh& mesh() const { return surface_->mesh; }

  std::vector<std::int32_t> whole_jumps;  // per corner; twins opposite; 0 on a border
  // Per corner whole_jumps × π/2 + transport + transport_adjustment; twins opposite.
  std::vector<double> shifts;
  std::vector<double> target_weights;     // per face
  std::vector<double> target_angles;      // per face, a quarter of the target's argument
  std::vector<double> snapped_targets;    // per face, the target turned nearest to the angle
  std::vector<double> angles;             // per face, the unknowns
  std::vector<std::uint8_t> free;         // per face
  std::vector<std::uint32_t> free_index;  // per free face, its place in the last solve's list
  std::vector<double> defects;            // per vertex
  std::vector<std::uint8_t> on_border;    // per vertex

 private:
  bool solve_pass(std::span<const std::uint32_t> faces);

  const WorkSurface* surface_ = nullptr;
  const FaceFrames* frames_ = nullptr;
  const std::vector<std::uint32_t>* opposite_ = nullptr;
  // Scratch of the solve, kept to avoid allocating per call.
  std::vector<double> diagonal_, rhs_, x_, r_, z_, p_, q_;
};

// The singularity index of a vertex implied by the whole jumps: 0 on the border, else
// round(4 s / 2π) of s = defect + Σ (whole_jumps[c] π/2 + transport[c]) over the corners at
// the vertex (the transport adjustment left out). +1 is valence 3, −1 valence 5.
// REQUIRES: the graph and field belong to the same surface; vertex in range.
std::int32_t vertex_index(const SingularityGraph& graph, const AngleField& field,
                          std::uint32_t vertex);

struct SingularVertex {
  std::uint32_t vertex = 0;
  std::int32_t index = 0;

  bool operator==(const SingularVertex&) const = default;
};

// The vertices of [first, end) with a nonzero vertex_index, ascending.
std::vector<SingularVertex> singular_vertices(const SingularityGraph& graph,
                                              const AngleField& field, std::uint32_t first,
                                              std::uint32_t end);

}  // namespace tessivar
