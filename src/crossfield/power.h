// The power cross-field solver: one complex number z per face whose argument is four times the
// cross's angle in the face frame, smoothed against the frames' transport and pulled toward
// the field targets, by a Jacobi-preconditioned conjugate gradient that never forms a matrix.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/crossfield/targets.h"
#include "src/error.h"
#include "src/mesh/face_frames.h"
#include "src/preprocess/work_surface.h"

namespace tessivar {

// What the pipeline hands a cross-field solver from the settings.
struct CrossFieldInputs {
  double alignment = 0.05;  // weight of the curvature targets
  std::uint64_t seed = 1;   // for solvers that draw random numbers
};

// The stage object of the cross-field stage: made per stage run, called once.
class CrossFieldSolver {
 public:
  CrossFieldSolver() = default;
  CrossFieldSolver(const CrossFieldSolver&) = delete;
  CrossFieldSolver& operator=(const CrossFieldSolver&) = delete;
  virtual ~CrossFieldSolver() = default;

  // The field on the surface's field mesh (build_field_mesh), whose errors it returns.
  virtual Result<CrossField> solve(const WorkSurface& surface,
                                   const CrossFieldInputs& inputs) const = 0;
};

struct PowerFieldParameters {
  double tolerance = 1e-7;  // relative tolerance of the weighted and power-iteration solves
  std::uint64_t max_cg_iterations = 20000;
  std::uint64_t max_rounds = 200;  // of the power iteration
  std::uint64_t constraint_rounds = 5;
  double constraint_mass = 0.01;  // per-face mass of the constraint rounds, × area / mean area
  double constraint_tolerance = 0.001;
};

// With some face target of positive weight: one solve of the smoothness system pulled toward
// the targets, followed by constraint rounds (each adding a mass toward the normalised field)
// when a hard-edge target exists. Without: an inverse power iteration from crosses aligned to
// the world axis closest to each face's plane, until the energy stops falling by more than
// 1e-7 of itself or max_rounds; each round writes "round {}: energy {:.9f}" to standard error
// while TESSIVAR_TRACE is set. Single-threaded.
class PowerFieldSolver final : public CrossFieldSolver {
 public:
  explicit PowerFieldSolver(PowerFieldParameters parameters = {}) : parameters_(parameters) {}

  Result<CrossField> solve(const WorkSurface& surface,
                           const CrossFieldInputs& inputs) const override;

 private:
  PowerFieldParameters parameters_;
};

// The operator A of the field's linear systems, for a per-face mass m:
//   (A z)_f = (diagonal_f + m_f) z_f − Σ over inner corners c of f of
//             edge_weights[c] × corner_rotations[c] × z_(across[c]).
// Hermitian: twins carry conjugate rotations and equal weights.
struct FieldOperator {
  std::vector<Complex> corner_rotations;  // per corner
  std::vector<double> diagonal;           // per face
  const FaceFrames* frames = nullptr;     // across and edge_weights; must outlive the operator
};

// Per corner, e^{-4i (transport + transport_adjustment)}.
std::vector<Complex> corner_rotations(const FaceFrames& frames);

// Per face, the sum of its three corners' edge weights, plus its target weight, plus 1e-12.
// REQUIRES: one target weight per face.
std::vector<double> field_operator_diagonal(const FaceFrames& frames,
                                            std::span<const double> target_weights);

// out = A z with the given mass (an empty mass means 0 everywhere).
// REQUIRES: z and out have one entry per face; the mass one per face or none.
void apply_field_operator(const FieldOperator& op, std::span<const Complex> z,
                          std::span<const double> mass, std::span<Complex> out);

// Conjugate gradient on A x = b from x0, preconditioned by 1 / (diagonal + m); stops when
// ⟨r, M⁻¹r⟩ falls to tolerance² times its first value (floored at the smallest normal double),
// or after max_iterations. Never fails: the last iterate is returned.
// REQUIRES: b, x0 and the mass (or an empty mass) have one entry per face.
std::vector<Complex> solve_field_cg(const FieldOperator& op, std::span<const Complex> b,
                                    std::span<const double> mass, double tolerance,
                                    std::span<const Complex> x0, std::uint64_t max_iterations);

// Per face, e^{4iα} for the angle α of the world x axis when it lies closer to the face's
// plane than the y axis, else of the y axis (ties go to y).
std::vector<Complex> axis_initial_field(const FaceFrames& frames);

// Per face b + m × z / |z| (b where z is 0).
std::vector<Complex> constraint_round_rhs(std::span<const Complex> b, std::span<const double> mass,
                                          std::span<const Complex> z);

}  // namespace tessivar
