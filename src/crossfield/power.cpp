/*
 * Finds a smooth cross field by solving linear systems in one complex number per face, then hands
 * a quarter of each argument to CrossField::from_angles. PowerFieldSolver::solve builds the field
 * mesh, the targets and the operator, then either solves toward the targets or, when none has
 * weight, runs a power iteration. Both routes use one FieldCg, which overwrites z in place, so
 * each solve starts from the previous result. The operator is applied directly from the frames'
 * arrays, with the diagonal and rotations computed beforehand.
 */
#include "src/crossfield/power.h"

#include <fmt/core.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "src/crossfield/field_mesh.h"
#include "src/math.h"

namespace tessivar {
namespace {

// out = A z, face by face; returns ⟨z, A z⟩ accumulated in the same pass. Templated on the
// mass so that the massless applications read no mass array.
template <bool kWithMass>
double apply_and_inner(const FieldOperator& op, const Complex* z, const double* mass, Complex* out,
                       std::size_t face_count) {
  const std::uint32_t* across = op.frames->across.data();
  const double* weights = op.frames->edge_weights.data();
  const Complex* rotations = op.corner_rotations.data();
  const double* diagonal = op.diagonal.data();
  double dot_sum = 0.0;
  for (std::size_t f = 0; f < face_count; ++f) {
    // The choice is made at compile time, so the massless form never touches mass, which is null
    // there.
    const double d = kWithMass ? diagonal[f] + mass[f] : diagonal[f];
    double re = d * z[f].real();
    double im = d * z[f].imag();
    for (std::size_t c = 3 * f; c < 3 * f + 3; ++c) {
      const std::uint32_t g = across[c];
      if (g == kNoIndex) continue;
      const double rr = rotations[c].real();
      const double ri = rotations[c].imag();
      const double zr = z[g].real();
      const double zi = z[g].imag();
      // This subtracts weight × rotation × z_g, written out in real and imaginary parts. The
      // rotation brings the neighbour's value into this face's frame before the two are compared.
      re -= weights[c] * (rr * zr - ri * zi);
      im -= weights[c] * (rr * zi + ri * zr);
    }
    // out must not share storage with z, because later faces still read z[f] as their neighbour.
    out[f] = {re, im};
    // Only the real part of the inner product is summed; for a Hermitian operator the imaginary
    // part is zero.
    dot_sum += z[f].real() * re + z[f].imag() * im;
  }
  return dot_sum;
}

double apply_and_inner(const FieldOperator& op, std::span<const Complex> z,
                       std::span<const double> mass, std::span<Complex> out) {
  return mass.empty() ? apply_and_inner<false>(op, z.data(), nullptr, out.data(), z.size())
                      : apply_and_inner<true>(op, z.data(), mass.data(), out.data(), z.size());
}

// The conjugate gradient's vectors, kept across the solves of one field so that the power
// iteration's rounds allocate nothing.
class FieldCg {
 public:
  // The operator is held by reference and must outlive this object; its diagonal fixes the size of
  // all work vectors.
  explicit FieldCg(const FieldOperator& op) : op_(op) {
    const std::size_t n = op.diagonal.size();
    r_.resize(n);
    p_.resize(n);
    q_.resize(n);
    inverse_.resize(n);
  }

  // x holds the start and receives the result.
  void solve(std::span<const Complex> b, std::span<const double> mass, double tolerance,
             std::span<Complex> x, std::uint64_t max_iterations) {
    const std::size_t n = x.size();
    TESSIVAR_CHECK(b.size() == n && n == op_.diagonal.size() && (mass.empty() || mass.size() == n),
                   "a field vector does not have one entry per face");
    // The preconditioner is rebuilt for each solve because the mass may differ from one call to
    // the next.
    for (std::size_t f = 0; f < n; ++f)
      inverse_[f] = 1.0 / (mass.empty() ? op_.diagonal[f] : op_.diagonal[f] + mass[f]);
    // The first residual is b - A x, so a good start in x saves iterations.
    apply_and_inner(op_, x, mass, q_);
    double rho = 0.0;
    for (std::size_t f = 0; f < n; ++f) {
      r_[f] = {b[f].real() - q_[f].real(), b[f].imag() - q_[f].imag()};
      p_[f] = {r_[f].real() * inverse_[f], r_[f].imag() * inverse_[f]};
      rho += r_[f].real() * p_[f].real() + r_[f].imag() * p_[f].imag();
    }
    // rho is a squared norm, hence the squared tolerance: 1e-7 asks for a fall by 1e-14. The
    // threshold is relative to the residual of the given start, not to b, so a start that is
    // already close must still improve by the same factor.
    const double threshold =
        std::max(rho, std::numeric_limits<double>::min()) * (tolerance * tolerance);
    for (std::uint64_t iteration = 0; iteration < max_iterations && !(rho <= threshold);
         ++iteration) {
      // One pass both fills q_ with A p and returns ⟨p, A p⟩, so the step length costs no second
      // sweep. The residual update below relies on that q_.
      const double alpha = rho / apply_and_inner(op_, p_, mass, q_);
      double next_rho = 0.0;
      for (std::size_t f = 0; f < n; ++f) {
        x[f] = {x[f].real() + alpha * p_[f].real(), x[f].imag() + alpha * p_[f].imag()};
        const double rr = r_[f].real() - alpha * q_[f].real();
        const double ri = r_[f].imag() - alpha * q_[f].imag();
        r_[f] = {rr, ri};
        next_rho += rr * (rr * inverse_[f]) + ri * (ri * inverse_[f]);
      }
      // beta needs the complete next_rho, so the directions are updated in a second loop. It mixes
      // in the old direction so that the new one is conjugate to it with respect to A.
      const double beta = next_rho / rho;
      for (std::size_t f = 0; f < n; ++f) {
        p_[f] = {r_[f].real() * inverse_[f] + beta * p_[f].real(),
                 r_[f].imag() * inverse_[f] + beta * p_[f].imag()};
      }
      rho = next_rho;
    }
  }

 private:
  const FieldOperator& op_;
  std::vector<Complex> r_;
  std::vector<Complex> p_;  // the search direction; holds the preconditioned residual at first
  std::vector<Complex> q_;
  std::vector<double> inverse_;  // the preconditioner, 1 / (diagonal + mass)
};

}  // namespace

std::vector<Complex> corner_rotations(const FaceFrames& frames) {
  std::vector<Complex> rotations(frames.transport.size());
  for (std::size_t c = 0; c < rotations.size(); ++c) {
    // The factor 4 makes the four directions of a cross equivalent: a transport of π/2 gives a
    // rotation of 1. The minus sign undoes the transport from f to g; π/8 gives the angle -π/2,
    // that is -i.
    const double turn = (frames.transport[c] + frames.transport_adjustment[c]) * -4.0;
    rotations[c] = {std::cos(turn), std::sin(turn)};
  }
  return rotations;
}

std::vector<double> field_operator_diagonal(const FaceFrames& frames,
                                            std::span<const double> target_weights) {
  const std::size_t face_count = frames.areas.size();
  TESSIVAR_CHECK(target_weights.size() == face_count, "the target weights are not per face");
  std::vector<double> diagonal(face_count);
  for (std::size_t f = 0; f < face_count; ++f) {
    // The small constant keeps the diagonal above zero on a face whose weights are all zero, since
    // FieldCg divides by it.
    diagonal[f] = frames.edge_weights[3 * f] + frames.edge_weights[3 * f + 1] +
                  frames.edge_weights[3 * f + 2] + target_weights[f] + 1e-12;
  }
  return diagonal;
}

void apply_field_operator(const FieldOperator& op, std::span<const Complex> z,
                          std::span<const double> mass, std::span<Complex> out) {
  const std::size_t n = op.diagonal.size();
  TESSIVAR_CHECK(z.size() == n && out.size() == n && (mass.empty() || mass.size() == n),
                 "a field vector does not have one entry per face");
  apply_and_inner(op, z, mass, out);
}

std::vector<Complex> solve_field_cg(const FieldOperator& op, std::span<const Complex> b,
                                    std::span<const double> mass, double tolerance,
                                    std::span<const Complex> x0, std::uint64_t max_iterations) {
  std::vector<Complex> x(x0.begin(), x0.end());
  FieldCg(op).solve(b, mass, tolerance, x, max_iterations);
  return x;
}

std::vector<Complex> axis_initial_field(const FaceFrames& frames) {
  std::vector<Complex> z(frames.normals.size());
  for (std::size_t f = 0; f < z.size(); ++f) {
    const Vector3& n = frames.normals[f];
    // For a unit normal, mx is the squared sine of the angle between the x axis and the normal, so
    // the larger value marks the axis nearer the plane. Normal (0, 1, 0) gives mx = 1 and my = 0,
    // so x is taken.
    const double mx = n.y * n.y + n.z * n.z;
    const double my = n.x * n.x + n.z * n.z;
    const Vector3 axis =
        total_order_key(mx) > total_order_key(my) ? Vector3{1.0, 0.0, 0.0} : Vector3{0.0, 1.0, 0.0};
    const double alpha = std::atan2(dot(axis, frames.y_axes[f]), dot(axis, frames.x_axes[f]));
    z[f] = {std::cos(4.0 * alpha), std::sin(4.0 * alpha)};
  }
  return z;
}

std::vector<Complex> constraint_round_rhs(std::span<const Complex> b, std::span<const double> mass,
                                          std::span<const Complex> z) {
  TESSIVAR_CHECK(b.size() == z.size() && mass.size() == z.size(),
                 "a field vector does not have one entry per face");
  std::vector<Complex> rhs(z.size());
  for (std::size_t f = 0; f < z.size(); ++f) {
    const double squared = z[f].real() * z[f].real() + z[f].imag() * z[f].imag();
    Complex u;
    // Only the direction of z is used: 3 + 4i with mass 0.01 adds 0.006 + 0.008i. Where z is zero,
    // u stays zero and no division takes place.
    if (squared > 0.0) {
      const double length = std::sqrt(squared);
      u = {z[f].real() / length, z[f].imag() / length};
    }
    rhs[f] = {b[f].real() + mass[f] * u.real(), b[f].imag() + mass[f] * u.imag()};
  }
  return rhs;
}

Result<CrossField> PowerFieldSolver::solve(const WorkSurface& surface,
                                           const CrossFieldInputs& inputs) const {
  auto work = build_field_mesh(surface);
  if (!work) return std::unexpected(work.error());
  const FaceFrames& frames = work->frames;
  const std::size_t face_count = frames.areas.size();
  const PowerFieldParameters& p = parameters_;

  const FieldTargets targets = field_targets(surface, frames, inputs.alignment);
  // The operator points at the frames inside work, which therefore has to live until the last
  // solve.
  const FieldOperator op{corner_rotations(frames), field_operator_diagonal(frames, targets.weights),
                         &frames};
  FieldCg cg(op);
  double total_area = 0.0;
  for (const double a : frames.areas) total_area += a;
  const double mean_area = total_area / static_cast<double>(face_count);

  bool weighted = false;
  bool constrained = false;
  for (const double w : targets.weights) {
    // One positive weight anywhere selects the target route; a hard-edge weight also turns on the
    // constraint rounds.
    weighted = weighted || w > 0.0;
    constrained = constrained || w >= kHardEdgeTargetWeight;
  }

  std::vector<Complex> z;
  std::vector<double> mass(face_count);
  if (weighted) {
    std::vector<Complex> b(face_count);
    for (std::size_t f = 0; f < face_count; ++f) {
      // The target weight is already part of the operator's diagonal, so weight × target on this
      // side completes a pull of strength weight toward the target.
      b[f] = {targets.weights[f] * targets.targets[f].real(),
              targets.weights[f] * targets.targets[f].imag()};
    }
    z = targets.targets;
    cg.solve(b, {}, p.tolerance, z, p.max_cg_iterations);
    if (constrained) {
      // Scaling by area over mean area makes the pull independent of the model's size: at 0.01, a
      // face of twice the mean area gets 0.02.
      for (std::size_t f = 0; f < face_count; ++f)
        mass[f] = frames.areas[f] * p.constraint_mass / mean_area;
      for (std::uint64_t round = 0; round < p.constraint_rounds; ++round) {
        // The right-hand side is taken from the last field before the solve overwrites z. With the
        // mass on both sides, each round draws z toward length 1 while keeping the target pull.
        const std::vector<Complex> rhs = constraint_round_rhs(b, mass, z);
        cg.solve(rhs, mass, p.constraint_tolerance, z, p.max_cg_iterations);
      }
    }
  } else {
    std::vector<double> area_weights(face_count);
    for (std::size_t f = 0; f < face_count; ++f) {
      area_weights[f] = frames.areas[f] / mean_area;
      // The mass is proportional to the weights on the right-hand side, so it shifts the
      // eigenvalues by 0.001 without changing the eigenvectors. It also keeps the system well away
      // from singular, as no target adds to the diagonal here.
      mass[f] = 0.001 * area_weights[f];
    }
    z = axis_initial_field(frames);
    std::vector<Complex> rhs(face_count);
    std::vector<Complex> applied(face_count);
    const double scale_up = std::sqrt(static_cast<double>(face_count));
    double previous = std::numeric_limits<double>::infinity();
    for (std::uint64_t round = 0; round < p.max_rounds; ++round) {
      for (std::size_t f = 0; f < face_count; ++f)
        rhs[f] = {area_weights[f] * z[f].real(), area_weights[f] * z[f].imag()};
      cg.solve(rhs, mass, p.tolerance, z, p.max_cg_iterations);
      double r = 0.0;
      for (std::size_t f = 0; f < face_count; ++f)
        r += area_weights[f] * (z[f].real() * z[f].real() + z[f].imag() * z[f].imag());
      // A field that has vanished cannot be normalised; z stays zero and the angles below stay 0.
      if (r == 0.0) break;
      const double scale_down = 1.0 / std::sqrt(r);
      // Afterwards the area-weighted sum of |z|² equals the face count: with 4 faces and r = 16,
      // values are scaled by 2 / 4, which brings the sum to 4.
      for (Complex& value : z)
        value = {value.real() * scale_up * scale_down, value.imag() * scale_up * scale_down};
      // The empty mass leaves the shift out, so the energy measures the field operator alone.
      const double energy = apply_and_inner(op, z, {}, applied) / static_cast<double>(face_count);
      if (std::getenv("TESSIVAR_TRACE") != nullptr)
        fmt::print(stderr, "round {}: energy {:.9f}\n", round, energy);
      // From 1.0 to 0.99999995 the fall is 5e-8, below 1e-7 of the energy, so the loop ends; a
      // rise ends it too. The infinite starting value lets a finite first round pass.
      if (std::fabs(energy) * 1e-7 >= previous - energy) break;
      previous = energy;
    }
  }

  std::vector<double> angles(face_count, 0.0);
  for (std::size_t f = 0; f < face_count; ++f) {
    const double squared = z[f].real() * z[f].real() + z[f].imag() * z[f].imag();
    // A quarter of the argument undoes the fourfold angle: z = i gives π/8. The result lies within
    // ±π/4, and a zero z keeps the angle 0.
    if (squared > 0.0) angles[f] = std::atan2(z[f].imag(), z[f].real()) * 0.25;
  }
  return CrossField::from_angles(surface.mesh, frames, std::move(angles));
}

}  // namespace tessivar
