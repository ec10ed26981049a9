/*
 * Moves arc lengths as little as a weighted least-squares measure asks, so that linear rows over
 * them hold, then lifts any length below its bound up to it. build_projector factorises the base
 * rows M = A V Aᵀ once and keeps the multipliers y that solve them alone. corridor_rows then
 * couples each further row to that base and appends one column to the Schur complement, so rows
 * must be added before active_bounds can select them. active_bounds solves the small dense system
 * for λ, corrects y by it and reads the lengths off; project_active_set repeats this over rebuilt
 * bases with low arcs held.
 */
#include "src/quantization/projection.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "src/error.h"

namespace tessivar {

// Rows added to one base, by their normalised terms compared bit for bit. The ways and rounds of
// a call add the same turns many times; their solves against the base are done once. Shared by
// the call's threads; a row is the same whichever thread made it first.
class AddedRowMemo {
 public:
  // The shared pointer keeps the row alive after the lock is released. Only terms, coupling and
  // solved may be read from it: at_start and through_multipliers are still 0 when corridor_rows
  // stores the row.
  std::shared_ptr<const AddedRow> find(const Terms& terms) const {
    const std::lock_guard lock(mutex_);
    const auto it = rows_.find(terms);
    return it == rows_.end() ? nullptr : it->second;
  }
  void keep(const AddedRow& row) {
    // The copy is made before the lock is taken, so other threads wait only for the map insertion.
    // When two threads miss the same terms, try_emplace leaves the first row in place and drops
    // the second.
    auto kept = std::make_shared<const AddedRow>(row);
    const std::lock_guard lock(mutex_);
    rows_.try_emplace(row.terms, std::move(kept));
  }

 private:
  // Comparing coefficients as bit patterns gives a strict order even for NaN, which the map needs,
  // and keeps 0.0 and −0.0 as different keys. Two rows therefore share an entry only when their
  // solves have identical input.
  struct BitwiseLess {
    bool operator()(const Terms& a, const Terms& b) const {
      return std::ranges::lexicographical_compare(a, b, [](const Term& x, const Term& y) {
        return std::pair(x.index, std::bit_cast<std::uint64_t>(x.coefficient)) <
               std::pair(y.index, std::bit_cast<std::uint64_t>(y.coefficient));
      });
    }
  };
  mutable std::mutex mutex_;
  std::map<Terms, std::shared_ptr<const AddedRow>, BitwiseLess> rows_;
};

namespace {

// Keeps an empty or dependent row from making the normal matrix singular.
constexpr double kRegularisation = 1e-9;
// When the rounds run out, the last clamped lengths are still returned, so the bounds hold while
// the rows may be slightly or clearly off.
constexpr int kActiveSetRounds = 20;

std::span<const ProjectorEntry> column(const Projector& base, std::uint64_t arc) {
  return std::span<const ProjectorEntry>(base.column_entries)
      .subspan(base.column_starts[arc], base.column_starts[arc + 1] - base.column_starts[arc]);
}

double value_at(const Terms& terms, std::span<const double> values) {
  double value = 0.0;
  for (const Term& term : terms) value += term.coefficient * values[term.index];
  return value;
}

void check_arcs(const Terms& terms, std::size_t arcs) {
  for (const Term& term : terms) {
    TESSIVAR_CHECK(term.index < arcs, "a projection row names a missing arc");
  }
}

// Σ γ_a γ_b v over the arcs both sorted term lists name.
double shared_arcs_product(const Terms& a, const Terms& b, std::span<const double> inverse) {
  double sum = 0.0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    // A merge walk that relies on ascending indices in both lists: the side with the smaller index
    // advances. For arcs {1, 3} and {3, 5} only arc 3 adds to the sum.
    if (i->index < j->index) {
      ++i;
    } else if (j->index < i->index) {
      ++j;
    } else {
      sum += i->coefficient * j->coefficient * inverse[i->index];
      ++i;
      ++j;
    }
  }
  return sum;
}

// out −= Σ λ_k z_k, entry by entry in k order. The arrays never overlap: restrict lets the
// loops run on vector registers, which give the same sums lane by lane.
void subtract_four(double* __restrict out, std::size_t count, std::array<double, 4> lambda,
                   const double* __restrict z0, const double* __restrict z1,
                   const double* __restrict z2, const double* __restrict z3) {
  const double l0 = lambda[0];
  const double l1 = lambda[1];
  const double l2 = lambda[2];
  const double l3 = lambda[3];
  std::size_t r = 0;
  for (; r + 2 <= count; r += 2) {  // two entries side by side, for the pairs of a register
    double v0 = out[r];
    double v1 = out[r + 1];
    v0 -= l0 * z0[r];
    v1 -= l0 * z0[r + 1];
    v0 -= l1 * z1[r];
    v1 -= l1 * z1[r + 1];
    v0 -= l2 * z2[r];
    v1 -= l2 * z2[r + 1];
    v0 -= l3 * z3[r];
    v1 -= l3 * z3[r + 1];
    out[r] = v0;
    out[r + 1] = v1;
  }
  // Runs at most once, for an odd count: with 5 entries the pairs start at 0 and 2 and entry 4 is
  // left. The terms are subtracted in the same order as in the paired loop.
  for (; r < count; ++r) {
    out[r] = out[r] - l0 * z0[r] - l1 * z1[r] - l2 * z2[r] - l3 * z3[r];
  }
}

void subtract_one(double* __restrict out, std::size_t count, double lambda,
                  const double* __restrict z) {
  for (std::size_t r = 0; r < count; ++r) out[r] -= lambda * z[r];
}

double schur_entry(const CorridorProjector& projector, std::uint64_t j, std::uint64_t k) {
  // S is symmetric and only j ≤ k is stored, while a selection may name rows in any order. For (3,
  // 1) the swap reads column 3 at 3 · 4 / 2 + 1 = 7.
  if (j > k) std::swap(j, k);
  return projector.schur[k * (k + 1) / 2 + j];
}

}  // namespace

std::optional<Projector> projector_rows(std::span<const TMeshPatch> patches,
                                        std::span<const double> targets,
                                        std::span<const double> weights, double floor) {
  std::vector<Terms> rows;
  for (const RectangleCondition& condition : rectangle_conditions(patches)) {
    Terms row;
    row.reserve(condition.terms.size());
    for (const auto& [arc, coefficient] : condition.terms) row.push_back({arc, coefficient});
    rows.push_back(std::move(row));
  }
  std::vector<double> lower(targets.size());
  // The bound scales with the target: a target of 4 with a floor of 0.25 may shrink to 1.
  for (std::size_t i = 0; i < targets.size(); ++i) lower[i] = targets[i] * floor;
  std::optional<Projector> base = build_projector(rows, targets, weights, lower, {});
  // The memo belongs to exactly this base. Bases rebuilt with held arcs have other inverse
  // weights, hence other couplings and solves, and get no memo from build_projector.
  if (base) base->added_rows = std::make_shared<AddedRowMemo>();
  return base;
}

std::optional<Projector> build_projector(std::span<const Terms> rows, std::span<const double> start,
                                         std::span<const double> weights,
                                         std::span<const double> lower,
                                         std::span<const std::uint64_t> held) {
  const std::size_t n = start.size();
  TESSIVAR_CHECK(weights.size() == n && lower.size() == n,
                 "a projection needs a weight and a lower bound for every arc");
  Projector base;
  base.rows.assign(rows.begin(), rows.end());
  for (Terms& row : base.rows) {
    merge_terms(row);
    check_arcs(row, n);
  }
  base.start.assign(start.begin(), start.end());
  base.weights.assign(weights.begin(), weights.end());
  base.lower.assign(lower.begin(), lower.end());
  base.inverse_weights.resize(n);
  for (std::size_t i = 0; i < n; ++i) base.inverse_weights[i] = 1.0 / weights[i];
  for (const std::uint64_t h : held) {
    TESSIVAR_CHECK(h < n, "a held arc is missing");
    // Start at the bound and a zero inverse weight together fix the arc: its length comes out as
    // start + 0 · pull. The entry in base.weights stays as given. Naming an arc twice in held
    // changes nothing.
    base.start[h] = lower[h];
    base.inverse_weights[h] = 0.0;
  }

  // The rows transposed, as flat columns.
  base.column_starts.assign(n + 1, 0);
  for (const Terms& row : base.rows) {
    // Counts go one slot to the right so that the running sum below turns them into offsets. Arcs
    // named 2, 0 and 1 times give 0, 2, 0, 1 and then 0, 2, 2, 3; arc 1 has an empty range.
    for (const Term& term : row) ++base.column_starts[term.index + 1];
  }
  for (std::size_t i = 0; i < n; ++i) base.column_starts[i + 1] += base.column_starts[i];
  base.column_entries.resize(base.column_starts[n]);
  // One write cursor per arc, starting at its offset. Rows are visited in ascending order, which
  // leaves every column in row order.
  std::vector<std::uint64_t> fill(base.column_starts.begin(), base.column_starts.end() - 1);
  for (std::uint64_t r = 0; r < base.rows.size(); ++r) {
    for (const Term& term : base.rows[r]) {
      base.column_entries[fill[term.index]++] = {r, term.coefficient};
    }
  }

  const std::uint64_t m = base.rows.size();
  SparseSystem system;
  system.size = m;
  // An upper bound on the entries: one regularisation entry per row, plus named² pairs for each
  // arc. An arc in two rows gives 4.
  std::size_t products = m;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t named = base.column_starts[i + 1] - base.column_starts[i];
    products += named * named;
  }
  system.entries.reserve(products);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double v = base.inverse_weights[i];
    for (const ProjectorEntry& first : column(base, i)) {
      for (const ProjectorEntry& second : column(base, i)) {
        const double value = first.coefficient * v * second.coefficient;
        // Held arcs have v = 0 and drop out here. A row whose arcs are all held is left with only
        // its regularisation entry on the diagonal. One position can be pushed several times, once
        // per arc the two rows share, and M is the sum.
        if (value != 0.0) system.entries.push_back({first.row, second.row, value});
      }
    }
  }
  for (std::uint64_t r = 0; r < m; ++r) system.entries.push_back({r, r, kRegularisation});
  Result<SparseFactor> factor = system.factor();
  if (!factor) return std::nullopt;
  base.factor = std::make_shared<const SparseFactor>(std::move(*factor));

  std::vector<double> rhs(m);
  // The base rows have target 0, so the correction must cancel A x0. The multipliers found here
  // give the projection with no added row, which active_bounds later adjusts.
  for (std::uint64_t r = 0; r < m; ++r) rhs[r] = -value_at(base.rows[r], base.start);
  base.multipliers = base.factor->solve(rhs);
  return base;
}

std::uint64_t corridor_rows(CorridorProjector& projector, Terms terms) {
  TESSIVAR_CHECK(projector.base != nullptr, "a corridor projector without its base");
  const Projector& base = *projector.base;
  const std::span<const double> v = base.inverse_weights;
  AddedRow row;
  row.terms = std::move(terms);
  merge_terms(row.terms);
  check_arcs(row.terms, base.start.size());

  // The lookup needs the merged terms as its key, so normalising has to come first. A hit saves
  // the sparse solve, the costly part of adding a row.
  if (const auto kept = base.added_rows ? base.added_rows->find(row.terms) : nullptr) {
    row.coupling = kept->coupling;
    row.solved = kept->solved;
  } else {
    for (const Term& term : row.terms) {
      for (const ProjectorEntry& entry : column(base, term.index)) {
        row.coupling.push_back({entry.row, entry.coefficient * term.coefficient * v[term.index]});
      }
    }
    // Two arcs of the new row may lie in the same base row and give two entries for it. They must
    // be merged first, because the dense vector below is assigned, not summed.
    merge_terms(row.coupling);
    std::vector<double> dense(base.rows.size(), 0.0);
    for (const Term& entry : row.coupling) dense[entry.index] = entry.coefficient;
    row.solved = base.factor->solve(dense);
    if (base.added_rows) base.added_rows->keep(row);
  }

  row.at_start = value_at(row.terms, base.start);
  row.through_multipliers = value_at(row.coupling, base.multipliers);

  // The new row spread over the arcs, so that each earlier row is read once, term by term; the
  // products are those of shared_arcs_product, in the same order.
  std::vector<double> spread(base.start.size());
  // A 0.0 in spread cannot tell an unnamed arc from a zero coefficient, so the flags decide which
  // products enter the sum.
  std::vector<std::uint8_t> named(base.start.size(), 0);
  for (const Term& term : row.terms) {
    spread[term.index] = term.coefficient;
    named[term.index] = 1;
  }
  const std::uint64_t k = projector.added.size();
  for (std::uint64_t j = 0; j < k; ++j) {
    const AddedRow& earlier = projector.added[j];
    double through_base = 0.0;
    // This is b_k M⁻¹ b_j, read from the earlier row's stored solve, so no new solve is needed per
    // pair. Only the base rows in the coupling contribute.
    for (const Term& entry : row.coupling) {
      through_base += entry.coefficient * earlier.solved[entry.index];
    }
    double shared = 0.0;
    for (const Term& term : earlier.terms) {
      if (named[term.index]) shared += term.coefficient * spread[term.index] * v[term.index];
    }
    projector.schur.push_back(shared - through_base);
  }
  double through_base = 0.0;
  for (const Term& entry : row.coupling)
    through_base += entry.coefficient * row.solved[entry.index];
  // The diagonal closes column k after its k entries above. For a row that already follows from
  // the base rows the difference is close to 0, and the added 1e-9 is what keeps the pivot from
  // vanishing.
  projector.schur.push_back(shared_arcs_product(row.terms, row.terms, v) - through_base +
                            kRegularisation);
  // Appended only after its column is complete, so added and the columns of schur stay in step and
  // the returned k names both.
  projector.added.push_back(std::move(row));
  return k;
}

std::optional<BoundedProjection> active_bounds(const CorridorProjector& projector,
                                               std::span<const std::uint64_t> selected,
                                               std::span<const double> targets,
                                               SchurFactor* reuse) {
  TESSIVAR_CHECK(projector.base != nullptr, "a corridor projector without its base");
  const Projector& base = *projector.base;
  const std::size_t p = std::min(selected.size(), targets.size());
  for (std::size_t a = 0; a < p; ++a) {
    TESSIVAR_CHECK(selected[a] < projector.added.size(), "a selected row was never added");
  }

  SchurFactor fresh;
  SchurFactor& factor = reuse != nullptr ? *reuse : fresh;
  // Counts the leading rows shared with the stored factor. After {2, 5, 7}, a selection {2, 5, 9}
  // starts from 2 and fills only the last packed row; a different order of the same rows matches
  // less.
  std::size_t from = 0;
  while (from < p && from < factor.rows.size() && factor.rows[from] == selected[from]) ++from;
  // Only the rows the factor continues from are read.
  std::vector<double> lower(p * (p + 1) / 2);
  for (std::size_t a = from; a < p; ++a) {
    for (std::size_t b = 0; b <= a; ++b) {
      lower[a * (a + 1) / 2 + b] = schur_entry(projector, selected[a], selected[b]);
    }
  }
  const bool factored = dense_cholesky_rows(p, lower, factor.lower, from);
  factor.rows.assign(selected.begin(), selected.begin() + static_cast<std::ptrdiff_t>(p));
  if (!factored) {
    // Only the matched prefix is still a valid factor. Keeping the failed rows on record would let
    // the next call continue from them.
    factor.rows.resize(from);
    return std::nullopt;
  }
  std::vector<double> rhs(p);
  for (std::size_t a = 0; a < p; ++a) {
    const AddedRow& row = projector.added[selected[a]];
    // What λ still has to supply: the target less what the start and the base correction already
    // give. A target of 5 with 3 at the start and 0.5 through the multipliers leaves 1.5.
    rhs[a] = targets[a] - row.at_start - row.through_multipliers;
  }
  const std::vector<double> lambda = dense_cholesky_solve(p, factor.lower, rhs);

  // y − Σ λ_a z_a, each entry subtracting in selection order; taken in slices of the base rows
  // and four selected rows at a time so that the slice stays in cache.
  std::vector<double> multipliers = base.multipliers;
  const std::size_t m = multipliers.size();
  constexpr std::size_t kSlice = 1024;
  for (std::size_t r0 = 0; r0 < m; r0 += kSlice) {
    // The last slice may be short: 2500 base rows are taken as 1024, 1024 and 452.
    const std::size_t count = std::min(m, r0 + kSlice) - r0;
    double* const out = multipliers.data() + r0;
    const auto z = [&](std::size_t a) { return projector.added[selected[a]].solved.data() + r0; };
    std::size_t a = 0;
    for (; a + 4 <= p; a += 4) {
      subtract_four(out, count, {lambda[a], lambda[a + 1], lambda[a + 2], lambda[a + 3]},
                    z(a), z(a + 1), z(a + 2), z(a + 3));
    }
    for (; a < p; ++a) subtract_one(out, count, lambda[a], z(a));
  }
  const std::size_t n = base.start.size();
  // Per arc, the sum of coefficient times multiplier over the base rows and the selected rows
  // naming it. Scaled by the inverse weight it is the arc's move, so heavy arcs move less.
  std::vector<double> pull(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (const ProjectorEntry& entry : column(base, i)) {
      pull[i] += entry.coefficient * multipliers[entry.row];
    }
  }
  for (std::size_t a = 0; a < p; ++a) {
    for (const Term& term : projector.added[selected[a]].terms) {
      pull[term.index] += lambda[a] * term.coefficient;
    }
  }

  BoundedProjection result;
  result.lengths.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = base.start[i] + base.inverse_weights[i] * pull[i];
    // The 1e-9 slack keeps rounding from marking an arc active; such an arc is still clamped. With
    // start 4, inverse weight 0.5 and pull −3, x is 2.5, so under a bound of 3 the arc is active
    // and gets 3. A NaN is not marked, yet receives the bound.
    if (base.lower[i] - 1e-9 > x) result.active.push_back(i);
    // fmax keeps the number when either side is NaN.
    result.lengths[i] = std::fmax(x, base.lower[i]);
  }
  return result;
}

std::optional<std::vector<double>> project_active_set(const CorridorProjector& projector,
                                                      std::span<const std::uint64_t> selected,
                                                      std::span<const double> targets,
                                                      bool active_set, SchurFactor* reuse) {
  std::optional<BoundedProjection> current = active_bounds(projector, selected, targets, reuse);
  if (!current) return std::nullopt;
  // These lengths are already clamped, and a clamp can break the rows that held before it. The
  // rounds below exist to restore them.
  if (!active_set) return std::move(current->lengths);
  const Projector& given = *projector.base;
  const std::size_t p = std::min(selected.size(), targets.size());
  std::vector<std::uint64_t> held;
  for (int round = 0; round < kActiveSetRounds; ++round) {
    if (current->active.empty()) break;
    // Held arcs accumulate and are not released in later rounds, even if a later solution would
    // let them grow again.
    held.insert(held.end(), current->active.begin(), current->active.end());
    const std::optional<Projector> base =
        build_projector(given.rows, given.start, given.weights, given.lower, held);
    if (!base) break;
    CorridorProjector again{.base = &*base};
    std::vector<std::uint64_t> rows;
    rows.reserve(p);
    for (std::size_t a = 0; a < p; ++a) {
      // The new projector numbers its rows from 0, so the old indices do not apply. Adding them in
      // selection order keeps rows paired with targets.
      rows.push_back(corridor_rows(again, projector.added[selected[a]].terms));
    }
    // No reuse record is passed, since the stored factor belongs to the Schur matrix of the
    // original projector, not to this one.
    current = active_bounds(again, rows, targets);
    if (!current) return std::nullopt;
  }
  return std::move(current->lengths);
}

}  // namespace tessivar
