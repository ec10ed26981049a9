// The least-squares machinery behind the maps of a piece: two unknowns (u, v) per slot of the
// cut graph, an energy that makes the gradients of u and v follow the combed cross field at
// the target edge length, linear conditions (seams, pins, hard edges on grid lines) held by
// the method of multipliers, and the rounds that stiffen folded triangles.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/error.h"
#include "src/linalg.h"
#include "src/mesh/topology.h"
#include "src/parametrization/cut.h"
#include "src/parametrization/seamless_map.h"
#include "src/preprocess/work_surface.h"
#include "src/terms.h"

namespace tessivar {

// In the terms of the maps, unknown 2s is the u of slot s, 2s + 1 its v.

// Σ coefficient × unknown = rhs.
struct Condition {
  Terms terms;  // normalised by merge_terms
  double rhs = 0.0;
};

// A linear form of the unknowns that an integer-grid map makes whole.
struct IntegerQuantity {
  Terms terms;
};

// A side of a triangle on a hard edge running along one of its combed directions.
struct AlignedSide {
  std::uint32_t triangle = 0;
  std::uint8_t edge = 0;      // k: corner k to corner k + 1 mod 3
  std::uint8_t along_d1 = 0;  // 1: along d1, v constant on it; 0: along d2, u constant

  bool operator==(const AlignedSide&) const = default;
};

struct SolveParameters {
  double penalty_factor = 1e4;
  double residual_tolerance = 1e-9;
  std::uint64_t iteration_limit = 400;
  std::uint64_t stall_limit = 12;
};

struct ConditionedSolution {
  std::vector<double> values;  // one per unknown
  double mismatch = 0.0;       // largest absolute condition residual of `values`
};

// The system of one solve: K + P CᵀC plus the regularisation, the energy's right-hand side
// f, and the penalty P.
struct AssembledSystem {
  SparseSystem system;
  std::vector<double> rhs;
  double penalty = 0.0;
  // Per connected component of the mesh, the regularisation on the diagonal of its unknowns.
  std::vector<double> regularisations;
};

struct MapMeasure {
  std::vector<std::uint64_t> folded;  // ascending
  double mean_distortion = 0.0;       // weighted mean of |J − I|_F over the measured triangles
  double largest_stretch = 1.0;       // over the measured, unfolded triangles; at least 1
};

// What a problem's build makes of the mesh, its size factors, the cross field and the edge
// length alone, before the hard edges set triangles aside: problems of one surface that differ
// only in their hard edges share it.
struct ProblemShape {
  Topology topology;
  FaceFrames frames;
  CutGraph cut;
  std::vector<std::array<std::array<double, 2>, 3>> local_corners;  // as local_corners()
  std::vector<std::array<Vector3, 2>> directions;                   // as directions()
  std::vector<std::uint8_t> singular;  // per vertex: a nonzero singularity index
  std::vector<double> weights;         // per triangle its area, 0 below the sliver floor
  // Per slot the number of its connected component of the mesh, numbered in the order of
  // their lowest triangle.
  std::vector<std::uint32_t> slot_components;
  std::uint32_t component_count = 0;
  // What it was made from, to tell whether another build may take it.
  TriMesh mesh;
  std::vector<double> size_factors;
  CrossField field;
  double edge_length = 0.0;
};

// Built once per map; it keeps a pointer to the surface, which must outlive it. Only the
// factor cache and the factors kept from recent solves change after the build; solves lock
// them.
class ParametrizationProblem {
 public:
  // Error::InvalidParameters "edge length {} is not positive" unless the edge length is
  // positive and finite; the errors of WorkMesh::build unchanged. The problem's solves use the
  // given factor cache, one that earlier problems of the same surface used, when there is one
  // (their systems mostly share a structure, whose analysis is then made once); else their own.
  // REQUIRES: the field covers the surface's mesh; weights has one entry per vertex.
  // It takes `shape`, that of an earlier problem, instead of making its own when that was
  // made from the same mesh, size factors, field and edge length.
  static Result<ParametrizationProblem> build(const WorkSurface& surface, const CrossField& field,
                                              double edge_length,
                                              std::shared_ptr<FactorCache> factor_cache = nullptr,
                                              std::shared_ptr<const ProblemShape> shape = nullptr);

  // The seam transitions (u then v per seam edge, in corner order) and two pins per
  // connected component.
  std::vector<Condition> seam_conditions() const;
  // Per triangle in order and per edge k that is a hard edge within about 18 degrees of d1
  // or d2.
  std::vector<AlignedSide> aligned_sides() const;
  // One condition and one quantity per aligned side, in the same order: the side lies on one
  // grid line.
  std::pair<std::vector<Condition>, std::vector<IntegerQuantity>> alignment_conditions() const;
  // The u and v of every singular slot, then the translations of the seam arcs that touch no
  // singular vertex.
  std::vector<IntegerQuantity> integer_quantities() const;
  // The u and the v form of B − R^r(A), A and B the (u, v) of the slots of corners a and b,
  // r the rotation stored for rotation_corner, R(u, v) = (v, −u).
  // REQUIRES: the three corners exist.
  std::pair<Terms, Terms> transition_terms(std::uint32_t rotation_corner, std::uint32_t a,
                                           std::uint32_t b) const;

  // Minimises Σ multiplier × weight × (|∇u − (1, 0)|² + |∇v − (0, 1)|²) under the conditions.
  // Error::NumericalFailure of the factorisation, "conditions not met after {} iterations
  // (mismatch {:.3f})" or "conditions cannot all be met (mismatch stuck at {:.3f} after {}
  // iterations)"; a solve whose iterations end with a mismatch within 1e-8 of the largest
  // unknown (at least 1) is met, not failed.
  // REQUIRES: one multiplier per triangle; every term's unknown below unknown_count().
  Result<ConditionedSolution> solve(std::span<const double> multipliers,
                                    std::span<const Condition> conditions,
                                    const SolveParameters& parameters) const;

  // Frees the factors kept from solves with these multipliers, for a caller that solves with
  // them no more; later solves come out as they would have.
  void release_factors(std::span<const double> multipliers) const;

  // The two steps of a solve before its iterations, for callers that time them apart:
  // the system for these multipliers and conditions, and its factorisation through the
  // problem's factor cache (Error::NumericalFailure of the factorisation, unchanged).
  // REQUIRES: as solve.
  AssembledSystem assemble(std::span<const double> multipliers,
                           std::span<const Condition> conditions, double penalty_factor) const;
  Result<SparseFactor> factor(const SparseSystem& system) const;

  // The (u, v) of every corner: the values of its slot.
  // REQUIRES: values.size() == unknown_count().
  std::vector<std::array<double, 2>> corner_uv(std::span<const double> values) const;

  // Folded triangles, mean distortion and largest stretch of a per-corner map.
  // REQUIRES: one uv pair per corner.
  MapMeasure measure(std::span<const std::array<double, 2>> uv) const;

  // 1 for every triangle whose weight is at or below 0.
  std::vector<std::uint8_t> set_aside_flags() const;

  const WorkSurface& surface() const { return *surface_; }
  const Topology& topology() const { return shape_->topology; }
  const FaceFrames& frames() const { return shape_->frames; }
  const CutGraph& cut() const { return shape_->cut; }
  // What the problem shares with problems of the same surface but for its hard edges.
  const std::shared_ptr<const ProblemShape>& shape() const { return shape_; }
  // Per triangle: its area, 0 where the build set it aside.
  const std::vector<double>& weights() const { return weights_; }
  // Per triangle its corners 0, 1, 2 as (x, y) in its combed frame, scaled to target edges.
  const std::vector<std::array<std::array<double, 2>, 3>>& local_corners() const {
    return shape_->local_corners;
  }
  // Per triangle the combed directions d1 and d2 = n × d1.
  const std::vector<std::array<Vector3, 2>>& directions() const { return shape_->directions; }
  std::uint64_t unknown_count() const { return unknown_count_; }
  FactorCacheCounts factor_counts() const { return factor_cache_->counts(); }
  // Solves that took a kept factor as it was, those that updated one with their added
  // conditions instead of factorising anew, and those that repeated an earlier solve exactly
  // and took its outcome.
  struct ReuseCounts {
    std::uint64_t reused = 0;
    std::uint64_t updated = 0;
    std::uint64_t repeated = 0;
  };
  ReuseCounts reuse_counts() const;

  ParametrizationProblem(ParametrizationProblem&&) noexcept;
  ParametrizationProblem& operator=(ParametrizationProblem&&) noexcept;
  ~ParametrizationProblem();

 private:
  struct KeptFactors;

  ParametrizationProblem();

  struct SystemValues;

  // The right-hand side of the energy, the penalty and the regularisations; the system
  // without entries.
  AssembledSystem assemble_rhs(std::span<const double> multipliers,
                               std::span<const Condition> conditions, double penalty_factor) const;
  // Calls visit(row, column, value) for every entry of the system in entry order, exact zeros
  // included (the system leaves them out).
  template <class Visit>
  void visit_entries(std::span<const double> multipliers, std::span<const Condition> conditions,
                     double penalty, std::span<const double> regularisations, Visit&& visit) const;
  // The number of entries of the system under these conditions, exact zeros included.
  std::size_t entry_bound(std::span<const Condition> conditions) const;
  // factor(the assembled system), handing the cache only values while the positions stay.
  Result<SparseFactor> factor_system(std::span<const double> multipliers,
                                     std::span<const Condition> conditions, double penalty,
                                     std::span<const double> regularisations) const;
  // The iterations of the method of multipliers on a factor of the assembled system.
  Result<ConditionedSolution> iterate(const SparseFactor& factor, const AssembledSystem& assembled,
                                      std::span<const Condition> conditions,
                                      const SolveParameters& parameters) const;

  const WorkSurface* surface_ = nullptr;
  std::shared_ptr<const ProblemShape> shape_;
  std::vector<double> weights_;
  std::uint64_t unknown_count_ = 0;
  std::shared_ptr<FactorCache> factor_cache_;
  std::unique_ptr<SystemValues> system_values_;
  std::unique_ptr<KeptFactors> kept_;  // the last few factors of solves, newest first
};

// Solves in rounds, stiffening the folded triangles (×4) and their neighbours across edges
// (×2) after each, until a round has no fold, a folded triangle's multiplier reaches 1e6 or
// the round limit is reached (at most round_limit + 1 solves). Keeps the round with the fewest
// folded triangles (the earlier on a tie), leaves its figures in the report and returns its
// per-corner uv. Multipliers are changed in place. The first error of a solve is returned.
// REQUIRES: one multiplier per triangle.
Result<std::vector<std::array<double, 2>>> solve_rounds(const ParametrizationProblem& problem,
                                                        std::span<const Condition> conditions,
                                                        std::span<double> multipliers,
                                                        const SolveParameters& parameters,
                                                        std::uint64_t round_limit,
                                                        MapReport& report);

}  // namespace tessivar
