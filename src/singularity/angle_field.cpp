/*
 * Keeps a cross field as one real angle per face and a whole number of quarter turns per corner,
 * so that jumps can be edited first and the angles fitted to them afterwards. Building unrolls the
 * field into that form and derives from each jump a shift, the angle difference its edge asks for.
 * Units are moved and faces marked free before a solve, which fits the free angles to the shifts
 * and to direction targets while the other faces stay put. The energy is then read from the same
 * angles, shifts and snapped targets, whereas vertex indices depend on the jumps and frames and
 * need no solve.
 */
#include "src/singularity/angle_field.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "src/crossfield/targets.h"
#include "src/error.h"
#include "src/math.h"
#include "src/singularity/pairs.h"

namespace tessivar {
namespace {

constexpr double kQuarterTurn = std::numbers::pi / 2.0;
constexpr double kFullTurn = 2.0 * std::numbers::pi;
// Reaching this cap on conjugate gradient steps is no error: the pass keeps the angles it has by
// then.
constexpr std::uint64_t kMaxIterations = 20000;
constexpr int kMaxPasses = 3;

// Takes 64 bits because four times a rounded 32-bit turn count, and its negation, can leave the
// 32-bit range before the clamp.
std::int32_t saturate_i32(std::int64_t value) {
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace

AngleField AngleField::build(const WorkSurface& surface, const Topology& topology,
                             const FaceFrames& frames, const CrossField& field, double alignment) {
  const TriMesh& mesh = surface.mesh;
  const std::size_t face_count = mesh.triangle_count();
  const std::size_t corner_count = 3 * face_count;
  TESSIVAR_CHECK(field.angles.size() == face_count && field.jumps.size() == corner_count &&
                     frames.across.size() == corner_count &&
                     topology.opposite.size() == corner_count,
                 "the cross field or frames do not belong to the mesh");
  AngleField out;
  // Only pointers are kept, so the surface, frames and topology must outlive the field, up to and
  // including to_cross_field.
  out.surface_ = &surface;
  out.frames_ = &frames;
  out.opposite_ = &topology.opposite;

  // The stored jump is known modulo 4 only; the face angles tell which whole jump it is.
  out.whole_jumps.assign(corner_count, 0);
  // Each inner edge is handled once, from its lower corner, and the twin gets the negated jump;
  // border corners keep 0.
  for (std::uint32_t c = 0; c < corner_count; ++c) {
    const std::uint32_t t = topology.opposite[c];
    if (t == kNoIndex || t < c) continue;
    const double theta_f = field.angles[c / 3];
    const double theta_g = field.angles[t / 3];
    const std::int32_t j = field.jumps[c];
    const double turns =
        (theta_g - theta_f - (frames.transport[c] + frames.transport_adjustment[c]) -
         static_cast<double>(j) * kQuarterTurn) /
        kFullTurn;
    // Adds the full turns the angles show beyond the stored jump: with j = 1 and an angle
    // difference, less transport, of 5π/2, turns is (5π/2 - π/2) / 2π = 1 and the whole jump is 1
    // + 4 = 5.
    const std::int64_t k =
        static_cast<std::int64_t>(j) + 4 * static_cast<std::int64_t>(round_half_away_i32(turns));
    out.whole_jumps[c] = saturate_i32(k);
    out.whole_jumps[t] = saturate_i32(-k);
  }

  FieldTargets targets = field_targets(surface, frames, alignment);
  out.target_weights = std::move(targets.weights);
  out.target_angles.resize(face_count);
  for (std::size_t f = 0; f < face_count; ++f) {
    // The target is a complex number at four times the direction's angle, so quarter turns of a
    // direction coincide; a target at π/2 gives π/8, and the result lies within π/4 of zero.
    out.target_angles[f] = std::atan2(targets.targets[f].imag(), targets.targets[f].real()) * 0.25;
  }
  AngleDefects defects = vertex_angle_defects(mesh, frames);
  out.defects = std::move(defects.defects);
  out.on_border = std::move(defects.on_border);

  out.snapped_targets.assign(face_count, 0.0);
  out.free.assign(face_count, 0);
  out.free_index.assign(face_count, 0);
  out.shifts.assign(corner_count, 0.0);
  out.angles = field.angles;
  // The shifts need the whole jumps, and the snapping below needs both the angles and the target
  // angles, so these loops come last.
  for (std::uint32_t c = 0; c < corner_count; ++c) out.update_shift(c);
  for (std::uint32_t f = 0; f < face_count; ++f) {
    const std::uint32_t one[] = {f};
    out.snap_targets(one);
  }
  return out;
}

void AngleField::update_shift(std::uint32_t corner) {
  TESSIVAR_CHECK(corner < shifts.size(), "a corner is out of range");
  const std::uint32_t t = twin(corner);
  if (t == kNoIndex) return;
  // Both corners of an edge take their shift from the lower one's jump and transport, so the two
  // are exact negatives whichever corner is passed in.
  const std::uint32_t m = std::min(corner, t);
  const std::uint32_t n = std::max(corner, t);
  const FaceFrames& fr = *frames_;
  const double x = static_cast<double>(whole_jumps[m]) * kQuarterTurn +
                   (fr.transport[m] + fr.transport_adjustment[m]);
  shifts[m] = x;
  shifts[n] = -x;
}

// Lowers the jump by one on this corner and raises it on the twin, so the pair still sums to the
// same value; the shift here drops by a quarter turn. The angles stay as they were until the next
// solve.
void AngleField::move_unit(std::uint32_t corner) {
  TESSIVAR_CHECK(corner < whole_jumps.size(), "a corner is out of range");
  const std::uint32_t t = twin(corner);
  TESSIVAR_CHECK(t != kNoIndex, "a unit is moved across a border");
  whole_jumps[corner] -= 1;
  whole_jumps[t] += 1;
  update_shift(corner);
}

// Exact inverse of move_unit for the same corner, for taking back a trial move; angles already
// solved are not restored.
void AngleField::unmove_unit(std::uint32_t corner) {
  TESSIVAR_CHECK(corner < whole_jumps.size(), "a corner is out of range");
  const std::uint32_t t = twin(corner);
  TESSIVAR_CHECK(t != kNoIndex, "a unit is moved across a border");
  whole_jumps[corner] += 1;
  whole_jumps[t] -= 1;
  update_shift(corner);
}

void AngleField::set_free(std::span<const std::uint32_t> faces, bool flag) {
  for (const std::uint32_t f : faces) {
    TESSIVAR_CHECK(f < free.size(), "a face is out of range");
    free[f] = flag ? 1 : 0;
  }
}

void AngleField::snap_targets(std::span<const std::uint32_t> faces) {
  for (const std::uint32_t f : faces) {
    TESSIVAR_CHECK(f < angles.size(), "a face is out of range");
    const double theta = angles[f];
    const double d = theta - target_angles[f];
    // Picks the quarter-turn copy of the target nearest the present angle: for theta = 1.7 and a
    // target of 0.1, d = 1.6 rounds to one quarter turn, leaving 0.029, and the snapped target is
    // 1.671, which is 0.1 + π/2.
    snapped_targets[f] = theta - (d - round_half_away_real(d / kQuarterTurn) * kQuarterTurn);
  }
}

// Minimises the energy of evaluate over the given faces with the snaps held, by conjugate
// gradients with a diagonal preconditioner. Any free face next to one of these must itself be in
// `faces`, since its value is looked up through the free_index written here. Returns whether a
// snap changed.
bool AngleField::solve_pass(std::span<const std::uint32_t> faces) {
  const std::size_t n = faces.size();
  const FaceFrames& fr = *frames_;
  const std::vector<double>& w = fr.edge_weights;
  for (std::size_t i = 0; i < n; ++i) {
    TESSIVAR_CHECK(faces[i] < free.size() && free[faces[i]], "a solved face is not marked free");
    free_index[faces[i]] = static_cast<std::uint32_t>(i);
  }
  diagonal_.resize(n);
  rhs_.resize(n);
  x_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t f = faces[i];
    const std::uint32_t c0 = 3 * f;
    // The small term keeps the diagonal above zero where the weights vanish, and the system
    // solvable where no target or fixed neighbour pins the angles.
    diagonal_[i] = w[c0] + w[c0 + 1] + w[c0 + 2] + target_weights[f] + 1e-9;
    double b = target_weights[f] * snapped_targets[f];
    for (std::uint32_t c = c0; c < c0 + 3; ++c) {
      const std::uint32_t g = fr.across[c];
      if (g == kNoIndex) continue;
      // A fixed neighbour's angle is known and goes to the right-hand side; a free one's is an
      // unknown and is handled in apply.
      b -= w[c] * shifts[c] - (free[g] ? 0.0 : w[c] * angles[g]);
    }
    rhs_[i] = b;
    x_[i] = angles[f];
  }
  // y = A x, applied straight from the edge weights.
  const auto apply = [&](const std::vector<double>& in, std::vector<double>& out) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c0 = 3 * faces[i];
      double y = diagonal_[i] * in[i];
      for (std::uint32_t c = c0; c < c0 + 3; ++c) {
        const std::uint32_t g = fr.across[c];
        if (g != kNoIndex && free[g]) y -= w[c] * in[free_index[g]];
      }
      out[i] = y;
    }
  };
  r_.resize(n);
  z_.resize(n);
  p_.resize(n);
  q_.resize(n);
  apply(x_, q_);
  double rho = 0.0;
  double scale = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    r_[i] = rhs_[i] - q_[i];
    z_[i] = r_[i] / diagonal_[i];
    p_[i] = z_[i];
    rho += r_[i] * z_[i];
    scale += rhs_[i] * rhs_[i] / diagonal_[i];
  }
  // Measured on the right-hand side: a start that already solves the system stops at once.
  const double bound = 1e-14 * std::max(scale, 1e-300);
  for (std::uint64_t it = 0; it < kMaxIterations && !(rho <= bound); ++it) {
    apply(p_, q_);
    double pq = 0.0;
    for (std::size_t i = 0; i < n; ++i) pq += p_[i] * q_[i];
    const double alpha = rho / pq;
    double next = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      x_[i] += alpha * p_[i];
      r_[i] -= alpha * q_[i];
      z_[i] = r_[i] / diagonal_[i];
      next += r_[i] * z_[i];
    }
    const double beta = next / rho;
    for (std::size_t i = 0; i < n; ++i) p_[i] = z_[i] + beta * p_[i];
    rho = next;
  }
  bool moved = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t f = faces[i];
    angles[f] = x_[i];
    const double before = snapped_targets[f];
    const std::uint32_t one[] = {f};
    snap_targets(one);
    // A real change of snap is at least a quarter turn, so the tolerance only filters rounding.
    if (std::abs(snapped_targets[f] - before) > 1e-9) moved = true;
  }
  return moved;
}

void AngleField::solve(std::span<const std::uint32_t> faces) {
  if (faces.empty()) return;
  // A target half way between two quarter turns can flip its snap back and forth.
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (!solve_pass(faces)) break;
  }
}

// Returns the smoothness and alignment energies, meant for the set of free faces.
std::pair<double, double> AngleField::evaluate(std::span<const std::uint32_t> faces) const {
  const FaceFrames& fr = *frames_;
  double smoothness = 0.0;
  double alignment = 0.0;
  for (const std::uint32_t f : faces) {
    TESSIVAR_CHECK(f < angles.size(), "a face is out of range");
    for (std::uint32_t c = 3 * f; c < 3 * f + 3; ++c) {
      const std::uint32_t g = fr.across[c];
      // An edge between two free faces counts once, from the higher face: for free faces 4 and 7
      // it is added at 7. An edge to a fixed face is added from the free side.
      if (g == kNoIndex || (g > f && free[g])) continue;
      const double d = angles[g] - angles[f] - shifts[c];
      smoothness += fr.edge_weights[c] * d * d;
    }
    const double a = angles[f] - snapped_targets[f];
    alignment += target_weights[f] * a * a;
  }
  return {smoothness, alignment};
}

// Moves the angles and jumps out, so the object is spent afterwards.
CrossField AngleField::to_cross_field() && {
  return CrossField::from_angles(surface_->mesh, *frames_, std::move(angles),
                                 std::move(whole_jumps));
}

std::int32_t vertex_index(const SingularityGraph& graph, const AngleField& field,
                          std::uint32_t vertex) {
  TESSIVAR_CHECK(vertex < field.on_border.size() && vertex < graph.corners_at.size(),
                 "a vertex is out of range");
  if (field.on_border[vertex]) return 0;
  const double s = graph.defects[vertex] + corner_turn_sum(graph.corners_at[vertex],
                                                           field.whole_jumps, field.frames(), -0.0);
  // The index counts quarter turns: a sum of π/2 gives 1 and -π/2 gives -1, with rounding to
  // absorb floating-point error.
  return round_half_away_i32(4.0 * s / kFullTurn);
}

// Covers vertices from first up to but not including end, in ascending order; border vertices have
// index 0 and so drop out.
std::vector<SingularVertex> singular_vertices(const SingularityGraph& graph,
                                              const AngleField& field, std::uint32_t first,
                                              std::uint32_t end) {
  std::vector<SingularVertex> out;
  for (std::uint32_t v = first; v < end; ++v) {
    const std::int32_t index = vertex_index(graph, field, v);
    if (index != 0) out.push_back({v, index});
  }
  return out;
}

}  // namespace tessivar
