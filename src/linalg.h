// Sparse and dense Cholesky solves of symmetric positive-definite systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "src/error.h"
#include "src/terms.h"

namespace tessivar {

struct SparseEntry {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  double value = 0.0;
};

class SparseFactor;
class FactorCache;

// A symmetric positive-definite system of size × size unknowns. Callers list the full
// symmetric matrix (each off-diagonal value at (i, j) and at (j, i)); entries at one position
// are summed, in entry order; only the entries with row >= column are read by the
// factorisation.
struct SparseSystem {
  std::vector<SparseEntry> entries;
  std::uint64_t size = 0;

  // Assembles, orders (approximate minimum degree), analyses and factorises.
  // Error::NumericalFailure "cannot assemble the sparse system: {}" for an entry outside the
  // system or an index that overflows, "the system is not positive definite: {}" when a
  // pivot is not positive (a variable no entry touches, NaN values) or the analysis fails.
  Result<SparseFactor> factor() const;

  // factor by the linear-algebra library's own numeric factorisation, which factor matches
  // bit for bit while it runs on the pool; for tests that compare the two.
  Result<SparseFactor> factor_by_library() const;

  // The same result, reusing what the cache holds: an entry list with the positions of the
  // last one in the same order only scatters values; one that assembles to the same structure
  // keeps the symbolic analysis. Calls on one cache run one at a time. The cache keeps the
  // last pattern that assembled, also when the numeric factorisation fails.
  // pattern_serial, when given, receives the number of the cache's pattern that the
  // factorisation used (see FactorCache::factor_values).
  Result<SparseFactor> factor_cached(FactorCache& cache,
                                     std::uint64_t* pattern_serial = nullptr) const;

  // As factor_cached, with the entries emptied once their values are read, so that their
  // memory is free before the factorisation takes its own.
  Result<SparseFactor> take_factor_cached(FactorCache& cache,
                                          std::uint64_t* pattern_serial = nullptr);

 private:
  // Empties *taken (the entries themselves, or null) once the values are read.
  Result<SparseFactor> factor_with_cache(FactorCache& cache, std::vector<SparseEntry>* taken,
                                         std::uint64_t* pattern_serial) const;
};

// The Cholesky factor of a SparseSystem; it holds its symbolic analysis itself (shared with
// the cache and other factors made from it), so it outlives the cache's later patterns.
// Solves may run on any number of threads at once.
class SparseFactor {
 public:
  struct State;

  explicit SparseFactor(std::unique_ptr<State> state);
  SparseFactor(SparseFactor&&) noexcept;
  SparseFactor& operator=(SparseFactor&&) noexcept;
  ~SparseFactor();

  std::uint64_t size() const;

  // x with A·x = rhs.
  // REQUIRES: rhs.size() == size().
  std::vector<double> solve(std::span<const double> rhs) const;

  // solve by the linear-algebra library's own routine, which solve matches bit for bit while
  // it reads an updated factor in a form of its own; for tests that compare the two.
  // REQUIRES: rhs.size() == size().
  std::vector<double> solve_by_library(std::span<const double> rhs) const;

  // Whether both factors were computed with one and the same symbolic analysis.
  bool shares_analysis_with(const SparseFactor& other) const;

  // The factor of A + weight · Σ a·aᵀ over the given vectors a (terms of unknowns), made by
  // updating a copy of this factor; this one stays as it is. The result shares this factor's
  // analysis. A spent factor (one the caller has no more use for, of a system of the same
  // size) may lend its memory to the copy; it is then left empty, fit only to be destroyed.
  // Error::NumericalFailure "the system is not positive definite: {}" when a pivot of the
  // result is not a positive finite number or memory runs out.
  // REQUIRES: weight >= 0; every term's index below size(); spent is not this factor.
  Result<SparseFactor> with_outer_products(double weight, std::span<const Terms> vectors,
                                           SparseFactor* spent = nullptr) const;

  // Whether this factor, once spent, can lend its memory to with_outer_products: an updated
  // factor can; a factorised one, held in another form, cannot.
  bool lends_to_updates() const;

  // The work of with_outer_products(·, vectors) as a share of a numeric factorisation of a
  // system with this factor's structure: a rough, deterministic estimate from the
  // elimination tree (the columns each vector's update walks through).
  // REQUIRES: every term's index below size().
  double update_share(std::span<const Terms> vectors) const;

 private:
  friend class FactorCache;

  // solve, reading the factor's own solve form when `chained`.
  std::vector<double> solve_with(std::span<const double> rhs, bool chained) const;

  std::unique_ptr<State> state_;
};

// What a FactorCache has done so far, for callers that watch the reuse.
struct FactorCacheCounts {
  std::uint64_t patterns_built = 0;  // entry lists whose positions had to be assembled anew
  std::uint64_t analyses = 0;        // symbolic analyses computed
  std::uint64_t factorisations = 0;  // numeric factorisations attempted
  std::uint64_t refilled = 0;        // of them, those that filled a factor given back
};

// The last sparsity pattern seen by SparseSystem::factor_cached with its symbolic analysis.
// The caller creates it empty and passes it to every factorisation of systems it expects to
// share a pattern.
class FactorCache {
 public:
  struct Record;

  FactorCache();
  FactorCache(const FactorCache&) = delete;
  FactorCache& operator=(const FactorCache&) = delete;
  ~FactorCache();

  FactorCacheCounts counts() const;

  // SparseSystem::factor_cached of the system with the positions of the cache's pattern, in
  // its entry order, and these values, for a caller that refills the values of one pattern
  // without listing its positions again; none when the cache holds no longer the pattern
  // numbered pattern_serial (another system's call moved it on). Errors as factor_cached.
  // REQUIRES: values.size() is the entry count of that pattern.
  std::optional<Result<SparseFactor>> factor_values(std::uint64_t pattern_serial,
                                                    std::span<const double> values);

  // Takes a factor that its caller has no more use for: a later factorisation with the same
  // analysis fills its memory instead of fresh pages, which the system would clear first. A
  // factor of another analysis or form, or one beyond the few kept, is destroyed.
  void give_back(SparseFactor&& spent);

  // Frees the factors given back, for a caller that expects no factorisation with the
  // current analysis for a while: updates never take them.
  void drop_spares();

 private:
  friend struct SparseSystem;

  // Analyses the record's structure when it has no analysis yet and factorises these values
  // of its distinct positions. REQUIRES: the lock held, a record.
  Result<SparseFactor> factor_record(Result<std::vector<double>> values);

  mutable std::mutex mutex_;
  std::unique_ptr<Record> record_;  // none until the first pattern assembles
  std::uint64_t serial_ = 0;        // grows with every new record
  std::vector<SparseFactor> spares_;  // given back, of the record's analysis
  FactorCacheCounts counts_;
};

// One kind of numeric work done by the process so far: how often it ran and the seconds it
// took, summed over the threads that ran it.
struct LinalgWork {
  std::uint64_t count = 0;
  double seconds = 0.0;
};

// Numeric work done by the process so far, by kind, for benchmarks that count it.
struct LinalgCounts {
  LinalgWork analyses;           // symbolic analyses
  LinalgWork factorisations;     // numeric factorisations attempted
  LinalgWork factor_copies;      // simplicial factors copied for an update to change
  LinalgWork conversions;        // supernodal factors converted to the simplicial form
  LinalgWork updates;            // updates of a copied factor (SparseFactor::with_outer_products)
  LinalgWork update_estimates;   // SparseFactor::update_share
  LinalgWork pivot_scans;        // factors searched for a pivot that is not positive and finite
  LinalgWork solve_layouts;      // updated factors given their solve form (pivots checked)
  LinalgWork solves;             // right-hand sides solved by SparseFactor::solve
  LinalgWork simplicial_solves;  // of them, those against a simplicial (updated) factor

  // The work done between `before` and these counts.
  LinalgCounts since(const LinalgCounts& before) const;
};
LinalgCounts linalg_counts();

// Rows from … n − 1 of the Cholesky factor L of the symmetric matrix whose lower triangle is
// `lower`, both packed by rows (entry (i, j), j ≤ i, at i (i + 1) / 2 + j); the rows before
// `from` are taken as they stand in l, so a factor of a matrix that shares a leading block
// with an earlier one continues from it. l is resized to n rows. False when a pivot is not
// above 0 (or NaN); the rows before `from` are then still as given.
// REQUIRES: lower.size() == n (n + 1) / 2, from ≤ n, l holds at least `from` rows.
bool dense_cholesky_rows(std::size_t n, std::span<const double> lower, std::vector<double>& l,
                         std::size_t from);

// Solves L Lᵀ x = rhs for a packed factor of dense_cholesky_rows.
// REQUIRES: rhs.size() == n, l holds n rows.
std::vector<double> dense_cholesky_solve(std::size_t n, std::span<const double> l,
                                         std::span<const double> rhs);

// Solves A·x = rhs for the symmetric matrix whose lower triangle is that of matrix (n × n
// values, row by row); the upper triangle is not read. Error::NumericalFailure "the dense
// system is not positive definite" when a pivot is not above 0 (or NaN).
// REQUIRES: matrix.size() == n * n, rhs.size() == n.
Result<std::vector<double>> solve_dense_cholesky(std::size_t n, std::span<const double> matrix,
                                                 std::span<const double> rhs);

}  // namespace tessivar
