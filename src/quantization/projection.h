// The constraint projection: real arc lengths moved as little as possible, under per-arc
// weights, until linear rows over them hold exactly and no arc falls below its lower bound.
// A base of rectangle rows is factorised once; rows added later join it through a Schur
// complement, so a projection over any selection of them solves only a small dense system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "src/linalg.h"
#include "src/terms.h"
#include "src/tmesh/tmesh.h"

namespace tessivar {

// A base row naming an arc: one entry of that arc's column.
struct ProjectorEntry {
  std::uint64_t row = 0;
  double coefficient = 0.0;

  bool operator==(const ProjectorEntry&) const = default;
};

class AddedRowMemo;

// The base of a projection, built once and then only read (shared by concurrent projections).
// n arcs, m base rows A; v = 1 / weight, or 0 for a held arc, which no projection moves.
struct Projector {
  std::vector<Terms> rows;                     // A, each in normal form; may hold empty rows
  std::vector<double> start;                   // x0, a held arc at its lower bound
  std::vector<double> weights;                 // w
  std::vector<double> lower;                   // L
  std::vector<double> inverse_weights;         // v
  std::vector<std::uint64_t> column_starts;    // n + 1 offsets into column_entries
  std::vector<ProjectorEntry> column_entries;  // per arc, the base rows naming it, in row order
  std::shared_ptr<const SparseFactor> factor;  // of M = A V Aᵀ + 1e-9 I
  std::vector<double> multipliers;             // y with M y = −A x0
  // The base's share of rows added to it (coupling and z, which depend on the base and the
  // row's terms only), kept for every corridor projector over this base; none keeps nothing.
  std::shared_ptr<AddedRowMemo> added_rows;
};

// A row added to a base: its terms c over arcs, its coupling b = A V cᵀ over base rows, and
// z = M⁻¹ b (m values), with c · x0 and b · y, which every projection over it reads.
struct AddedRow {
  Terms terms;
  Terms coupling;
  std::vector<double> solved;
  double at_start = 0.0;
  double through_multipliers = 0.0;

  bool operator==(const AddedRow&) const = default;
};

// Rows added to one base. Rows are never removed; a projection names the rows it uses.
struct CorridorProjector {
  std::vector<AddedRow> added{};
  // The Schur complement S = C V Cᵀ − B M⁻¹ Bᵀ (+ 1e-9 on the diagonal) by columns: column k
  // holds S[0][k] … S[k][k] from position k (k + 1) / 2.
  std::vector<double> schur{};
  const Projector* base = nullptr;  // must outlive the corridor projector
};

// The Cholesky factor of the Schur matrix of the rows last projected over one corridor
// projector. A projection whose selection starts with the same rows continues the factor from
// them instead of starting over: leading rows of a Cholesky factor depend only on the leading
// block. Used by one thread, with one corridor projector.
struct SchurFactor {
  std::vector<std::uint64_t> rows;  // the selection whose leading rows the factor holds
  std::vector<double> lower;        // packed rows (dense_cholesky_rows)
};

struct BoundedProjection {
  std::vector<double> lengths;        // each at least its lower bound
  std::vector<std::uint64_t> active;  // arcs whose unclamped length fell below, ascending
};

// The base over every rectangle's two side rows (sides 0 against 2, then 1 against 3), start
// = targets, lower bound targets × floor, no arc held, keeping the rows added to it. None when
// the factorisation fails.
// REQUIRES: targets and weights of one size, which every boundary arc lies below.
std::optional<Projector> projector_rows(std::span<const TMeshPatch> patches,
                                        std::span<const double> targets,
                                        std::span<const double> weights, double floor);

// The base over the rows (normalised here) with held arcs fixed at their lower bound. None
// when the factorisation fails.
// REQUIRES: start, weights and lower of one size n; every row's arc and held arc below n.
std::optional<Projector> build_projector(std::span<const Terms> rows, std::span<const double> start,
                                         std::span<const double> weights,
                                         std::span<const double> lower,
                                         std::span<const std::uint64_t> held);

// Adds a row (normalised here) and returns its index, counted from 0 in order of addition.
// REQUIRES: projector.base set; every arc of the terms below the base's arc count.
std::uint64_t corridor_rows(CorridorProjector& projector, Terms terms);

// The nearest lengths meeting the base rows and every selected row at its target (pairs up to
// the shorter list), clamped to the lower bounds. None when the dense system of the selected
// rows is not positive definite. With `reuse`, its factor is continued and then kept.
// REQUIRES: every selected index below the number of added rows; a `reuse` record only ever
// given with this corridor projector.
std::optional<BoundedProjection> active_bounds(const CorridorProjector& projector,
                                               std::span<const std::uint64_t> selected,
                                               std::span<const double> targets,
                                               SchurFactor* reuse = nullptr);

// active_bounds, then, with the switch on, up to 20 rounds that hold every arc found below its
// bound and project again over a rebuilt base. None when a projection has no solution; a base
// that cannot be rebuilt ends with the lengths so far. `reuse` serves the first projection, the
// one over this corridor projector.
// REQUIRES: as active_bounds.
std::optional<std::vector<double>> project_active_set(const CorridorProjector& projector,
                                                      std::span<const std::uint64_t> selected,
                                                      std::span<const double> targets,
                                                      bool active_set,
                                                      SchurFactor* reuse = nullptr);

}  // namespace tessivar
