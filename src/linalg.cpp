#include "src/linalg.h"

#include <cholmod.h>
#include <dlfcn.h>
#include <fmt/format.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace tessivar {
namespace {

using Index = SuiteSparse_long;

// Runs CHOLMOD's numeric work in the calling thread. The supernodal factorisation opens
// OpenMP regions of a fixed width inside CHOLMOD; allowing no active level for the duration of
// a call makes each region a team of one. The setting belongs to the calling thread alone and
// is restored afterwards. The BLAS it calls is expected to be a serial build; a threaded
// OpenBLAS is told to use one thread, once. A serial OpenBLAS shares its work buffers between
// callers without a lock, so calls that reach BLAS (supernodal factorisations and solves) take
// the process-wide lock given; the others run concurrently.
std::mutex& blas_mutex() {
  static std::mutex mutex;
  return mutex;
}

class InCallingThread {
 public:
  explicit InCallingThread(bool uses_blas) {
    if (uses_blas) blas_ = std::unique_lock(blas_mutex());
    const Runtime& runtime = Runtime::get();
    if (runtime.set_levels != nullptr) {
      saved_ = runtime.get_levels();
      runtime.set_levels(0);
    }
  }
  InCallingThread(const InCallingThread&) = delete;
  InCallingThread& operator=(const InCallingThread&) = delete;
  ~InCallingThread() {
    const Runtime& runtime = Runtime::get();
    if (runtime.set_levels != nullptr) runtime.set_levels(saved_);
  }

 private:
  // The OpenMP runtime that CHOLMOD brought into the process, if any; looked up once.
  struct Runtime {
    int (*get_levels)() = nullptr;
    void (*set_levels)(int) = nullptr;

    static const Runtime& get() {
      static const Runtime runtime = [] {
        Runtime r;
        if (void* omp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
          r.get_levels = reinterpret_cast<int (*)()>(dlsym(omp, "omp_get_max_active_levels"));
          r.set_levels = reinterpret_cast<void (*)(int)>(dlsym(omp, "omp_set_max_active_levels"));
          if (r.get_levels == nullptr) r.set_levels = nullptr;
        }
        for (const char* name : {"libblas.so.3", "libopenblas.so.0"}) {
          void* blas = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
          if (blas == nullptr) continue;
          auto parallel = reinterpret_cast<int (*)()>(dlsym(blas, "openblas_get_parallel"));
          auto threads = reinterpret_cast<void (*)(int)>(dlsym(blas, "openblas_set_num_threads"));
          if (parallel != nullptr && threads != nullptr && parallel() != 0) threads(1);
        }
        return r;
      }();
      return runtime;
    }
  };

  std::unique_lock<std::mutex> blas_;
  int saved_ = 0;
};

// One CHOLMOD workspace. CHOLMOD keeps its status and scratch memory here, so every
// factorisation, analysis and solve gets its own: they may run on many threads at once.
//
// The factorisation is supernodal LL' (dense blocks through BLAS, several times faster than
// the simplicial loops on the maps' systems). The ordering is AMD alone (the default would
// try METIS too when AMD fills in much), which keeps the analysis the same on every machine.
//
// CHOLMOD comes in two flavours, with 64-bit and with 32-bit indices, each taking only
// objects made by its own kind of workspace. The analysis and the supernodal factors use 64
// bits; updated factors, whose solves stream an index beside every value, use 32 bits where
// they fit (see narrowed_copy).
class CholmodCommon {
 public:
  explicit CholmodCommon(bool narrow = false) : narrow_(narrow) {
    if (narrow_) {
      cholmod_start(&common_);
    } else {
      cholmod_l_start(&common_);
    }
    common_.supernodal = CHOLMOD_SUPERNODAL;
    common_.final_ll = 1;  // LL', so a pivot that is not positive stops the factorisation
    common_.nmethods = 1;
    common_.method[0].ordering = CHOLMOD_AMD;
    common_.postorder = 1;
    common_.useGPU = 0;
    common_.print = 0;  // failures come back as values, never on stdout
    common_.error_handler = nullptr;
  }
  CholmodCommon(const CholmodCommon&) = delete;
  CholmodCommon& operator=(const CholmodCommon&) = delete;
  ~CholmodCommon() {
    if (narrow_) {
      cholmod_finish(&common_);
    } else {
      cholmod_l_finish(&common_);
    }
  }

  cholmod_common* get() { return &common_; }
  int status() const { return common_.status; }
  bool narrow() const { return narrow_; }

 private:
  cholmod_common common_;
  bool narrow_;
};

// Whether a factor holds 32-bit indices.
bool is_narrow(const cholmod_factor& factor) { return factor.itype == CHOLMOD_INT; }

// Entry k of one of a factor's index arrays, whichever its width.
Index index_at(const cholmod_factor& factor, const void* array, std::size_t k) {
  return is_narrow(factor) ? static_cast<const int*>(array)[k]
                           : static_cast<const Index*>(array)[k];
}

void free_factor(cholmod_factor*& factor, CholmodCommon& common) {
  if (factor != nullptr)
    (common.narrow() ? cholmod_free_factor : cholmod_l_free_factor)(&factor, common.get());
}

void free_dense(cholmod_dense*& dense, CholmodCommon& common) {
  if (dense != nullptr)
    (common.narrow() ? cholmod_free_dense : cholmod_l_free_dense)(&dense, common.get());
}

// The process's tally of one kind of numeric work (see LinalgCounts).
struct WorkTally {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> nanoseconds{0};

  LinalgWork read() const {
    return {count.load(std::memory_order_relaxed),
            1e-9 * double(nanoseconds.load(std::memory_order_relaxed))};
  }
};

WorkTally analyses_done;
WorkTally factorisations_done;
WorkTally factor_copies_done;
WorkTally conversions_done;
WorkTally updates_done;
WorkTally update_estimates_done;
WorkTally pivot_scans_done;
WorkTally solve_layouts_done;
WorkTally solves_done;
WorkTally simplicial_solves_done;

// Adds one to a tally (none: nothing) and, at stop() or when it goes out of scope, the time
// since it was made.
class Tallied {
 public:
  explicit Tallied(WorkTally* tally) : tally_(tally), start_(std::chrono::steady_clock::now()) {
    if (tally_ != nullptr) tally_->count.fetch_add(1, std::memory_order_relaxed);
  }
  Tallied(const Tallied&) = delete;
  Tallied& operator=(const Tallied&) = delete;
  ~Tallied() { stop(); }

  void stop() {
    if (tally_ == nullptr) return;
    const auto spent = std::chrono::steady_clock::now() - start_;
    tally_->nanoseconds.fetch_add(
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
        std::memory_order_relaxed);
    tally_ = nullptr;
  }

 private:
  WorkTally* tally_;
  std::chrono::steady_clock::time_point start_;
};

std::string status_text(int status) {
  switch (status) {
    case CHOLMOD_OUT_OF_MEMORY:
      return "out of memory";
    case CHOLMOD_TOO_LARGE:
      return "integer overflow in the factor's size";
    case CHOLMOD_INVALID:
      return "invalid input";
    case CHOLMOD_NOT_POSDEF:
      return "not positive definite";
    default:
      return fmt::format("CHOLMOD status {}", status);
  }
}

Error assembly_failure(const std::string& text) {
  return Error::numerical_failure("cannot assemble the sparse system: " + text);
}

Error factorisation_failure(const std::string& text) {
  return Error::numerical_failure("the system is not positive definite: " + text);
}

// The lower triangle (row >= column) of the distinct positions in compressed-column form,
// rows ascending within a column. The factorisation reads nothing else, so the upper entries
// are checked for range and then left out: the structure, its comparison and the values to
// scatter are half the size.
struct Structure {
  std::uint64_t size = 0;
  std::vector<Index> column_starts;  // size + 1 values
  std::vector<Index> rows;

  bool operator==(const Structure&) const = default;
};

// Weights of the update estimate, in multiply-adds of a numeric factorisation (which runs in
// dense blocks at several per cycle): an entry of an updated column costs about a dozen, and
// each stored entry of the factor, copied and converted to the form the update works on, a
// few dozen (measured on map systems of 50k to 200k unknowns).
constexpr double kUpdateEntryCost = 12.0;
constexpr double kCopyEntryCost = 40.0;

// Factors that a cache keeps for their memory: as many as the map problems keep of their own.
constexpr std::size_t kSpareFactors = 3;

// Marks a value-order entry whose position repeats that of the entry before it.
constexpr std::uint64_t kRepeatsPosition = std::uint64_t{1} << 63;

// A structure and, for each of its lower-triangle entries in column-major order, the number
// of the system entry that supplies it (with kRepeatsPosition when it adds to the position
// before it instead of starting a new one).
struct Assembly {
  Structure structure;
  std::vector<std::uint64_t> value_order;
};

Result<Assembly> assemble_checked(const SparseSystem& system) {
  const std::uint64_t n = system.size;
  // Column starts need n + 1 signed 64-bit values.
  if (n >= static_cast<std::uint64_t>(std::numeric_limits<Index>::max())) {
    return std::unexpected(
        assembly_failure(fmt::format("{} unknowns overflow the 64-bit index range", n)));
  }
  std::uint64_t lower = 0;
  for (std::size_t e = 0; e < system.entries.size(); ++e) {
    const SparseEntry& entry = system.entries[e];
    if (entry.row >= n || entry.column >= n) {
      return std::unexpected(assembly_failure(
          fmt::format("entry {} at row {}, column {} lies outside a system of {} unknowns", e,
                      entry.row, entry.column, n)));
    }
    if (entry.row >= entry.column) ++lower;
  }

  // A counting sort by column, in entry order, then a stable sort of each column by row leave
  // every column's entries with rows ascending and, at one position, in entry order: the order
  // in which they are summed. Columns hold a few dozen entries; the pairs keep each sort local.
  const std::size_t count = static_cast<std::size_t>(n);
  std::vector<std::uint64_t> column_entry_start(count + 1, 0);
  for (const SparseEntry& entry : system.entries) {
    if (entry.row >= entry.column) ++column_entry_start[entry.column + 1];
  }
  for (std::size_t c = 0; c < count; ++c) column_entry_start[c + 1] += column_entry_start[c];
  struct RowEntry {
    std::uint64_t row;
    std::uint64_t entry;
  };
  std::vector<RowEntry> sorted(lower);
  {
    std::vector<std::uint64_t> next(column_entry_start.begin(), column_entry_start.end() - 1);
    for (std::size_t e = 0; e < system.entries.size(); ++e) {
      const SparseEntry& entry = system.entries[e];
      if (entry.row >= entry.column) sorted[next[entry.column]++] = {entry.row, e};
    }
  }
  const auto by_row = [](const RowEntry& a, const RowEntry& b) { return a.row < b.row; };
  for (std::size_t c = 0; c < count; ++c) {
    RowEntry* first = sorted.data() + column_entry_start[c];
    RowEntry* last = sorted.data() + column_entry_start[c + 1];
    if (last - first > 32) {
      std::stable_sort(first, last, by_row);
      continue;
    }
    for (RowEntry* i = first + 1; i < last; ++i) {  // insertion sort, stable
      const RowEntry moved = *i;
      RowEntry* j = i;
      for (; j > first && moved.row < (j - 1)->row; --j) *j = *(j - 1);
      *j = moved;
    }
  }

  Assembly out;
  out.structure.size = n;
  std::vector<std::uint64_t>& order = out.value_order;
  order.resize(lower);
  std::vector<Index>& starts = out.structure.column_starts;
  std::vector<Index>& rows = out.structure.rows;
  starts.assign(count + 1, 0);
  rows.reserve(lower);
  for (std::size_t c = 0; c < count; ++c) {
    starts[c] = static_cast<Index>(rows.size());
    for (std::uint64_t k = column_entry_start[c]; k < column_entry_start[c + 1]; ++k) {
      const auto row = static_cast<Index>(sorted[k].row);
      order[k] = sorted[k].entry;
      if (k > column_entry_start[c] && rows.back() == row) {
        order[k] |= kRepeatsPosition;
      } else {
        rows.push_back(row);
      }
    }
  }
  starts[count] = static_cast<Index>(rows.size());
  return out;
}

Result<Assembly> assemble(const SparseSystem& system) {
  try {
    return assemble_checked(system);
  } catch (const std::bad_alloc&) {
    return std::unexpected(assembly_failure("out of memory"));
  } catch (const std::length_error&) {
    return std::unexpected(assembly_failure("the system is too large to hold"));
  }
}

// The values of the distinct positions, in the order of the structure's rows; value(e) is
// the value of entry e.
template <class Value>
Result<std::vector<double>> scatter(const Assembly& assembly, const Value& value) {
  std::vector<double> values;
  try {
    values.resize(assembly.structure.rows.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(assembly_failure("out of memory"));
  }
  std::size_t position = 0;
  for (const std::uint64_t item : assembly.value_order) {
    const double v = value(item & ~kRepeatsPosition);
    if ((item & kRepeatsPosition) != 0) {
      values[position - 1] += v;
    } else {
      values[position++] = v;
    }
  }
  return values;
}

Result<std::vector<double>> scatter(const Assembly& assembly, const SparseSystem& system) {
  return scatter(assembly, [&](std::uint64_t e) { return system.entries[e].value; });
}

// A view of the structure that CHOLMOD reads (it never writes through these pointers).
// Empty arrays point at a dummy so that CHOLMOD's null checks pass.
cholmod_sparse lower_triangle_view(const Structure& structure, const std::vector<double>* values) {
  static Index empty_index = 0;
  static double empty_value = 0.0;
  cholmod_sparse a{};
  a.nrow = a.ncol = static_cast<std::size_t>(structure.size);
  a.nzmax = structure.rows.size();
  a.p = const_cast<Index*>(structure.column_starts.data());
  a.i = structure.rows.empty() ? &empty_index : const_cast<Index*>(structure.rows.data());
  a.stype = -1;  // lower triangle
  a.itype = CHOLMOD_LONG;
  a.dtype = CHOLMOD_DOUBLE;
  a.sorted = 1;
  a.packed = 1;
  if (values == nullptr) {
    a.xtype = CHOLMOD_PATTERN;
  } else {
    a.xtype = CHOLMOD_REAL;
    a.x = values->empty() ? &empty_value : const_cast<double*>(values->data());
  }
  return a;
}

// The lower triangle of P·A·Pᵀ (P the analysis's ordering) that the supernodal factorisation
// reads, in compressed-column form with rows ascending, as CHOLMOD would make it from the
// structure by transposing it twice; and for each of its entries the index of the value in the
// structure's order that it takes. A factorisation then only gathers values.
struct PermutedLower {
  std::vector<Index> column_starts;  // size + 1 values
  std::vector<Index> rows;
  std::vector<Index> sources;
};

PermutedLower permuted_lower(const Structure& structure, const Index* perm) {
  const auto n = static_cast<std::size_t>(structure.size);
  const std::size_t count = structure.rows.size();
  std::vector<Index> position(n);
  for (std::size_t k = 0; k < n; ++k) position[static_cast<std::size_t>(perm[k])] = Index(k);
  std::vector<Index> upper(count);  // per entry: its row (the larger index) in P·A·Pᵀ
  std::vector<Index> lower(count);  // and its column
  for (std::size_t c = 0; c < n; ++c) {
    for (auto p = static_cast<std::size_t>(structure.column_starts[c]);
         p < static_cast<std::size_t>(structure.column_starts[c + 1]); ++p) {
      const Index a = position[static_cast<std::size_t>(structure.rows[p])];
      const Index b = position[c];
      upper[p] = std::max(a, b);
      lower[p] = std::min(a, b);
    }
  }
  // Two stable counting sorts, by row and then by column, leave rows ascending per column.
  std::vector<Index> by_row(count);
  {
    std::vector<Index> next(n + 1, 0);
    for (const Index r : upper) ++next[static_cast<std::size_t>(r) + 1];
    for (std::size_t r = 0; r < n; ++r) next[r + 1] += next[r];
    for (std::size_t p = 0; p < count; ++p)
      by_row[static_cast<std::size_t>(next[static_cast<std::size_t>(upper[p])]++)] = Index(p);
  }
  PermutedLower out;
  out.column_starts.assign(n + 1, 0);
  for (const Index c : lower) ++out.column_starts[static_cast<std::size_t>(c) + 1];
  for (std::size_t c = 0; c < n; ++c) out.column_starts[c + 1] += out.column_starts[c];
  out.rows.resize(count);
  out.sources.resize(count);
  std::vector<Index> next(out.column_starts.begin(), out.column_starts.end() - 1);
  for (const Index p : by_row) {
    const auto q = static_cast<std::size_t>(next[static_cast<std::size_t>(lower[p])]++);
    out.rows[q] = upper[p];
    out.sources[q] = p;
  }
  return out;
}

// The order of a supernodal factorisation's updates. Supernode s takes the updates of its
// descendants in the order of CHOLMOD's left-looking pass over the supernodes, in which a
// descendant, once it has updated one supernode, joins the front of the list of the next
// supernode it updates. Listed once per analysis, so a factorisation only reads it.
struct SupernodeSchedule {
  std::vector<Index> update_starts;  // per supernode + 1: where its updates start below
  std::vector<Index> updaters;       // per update: the descendant
  std::vector<Index> offsets;        // per update: the descendant's first row in the supernode
};

SupernodeSchedule schedule_of(const cholmod_factor& factor) {
  const auto nsuper = static_cast<std::size_t>(factor.nsuper);
  const auto* super = static_cast<const Index*>(factor.super);
  const auto* pi = static_cast<const Index*>(factor.pi);
  const auto* ls = static_cast<const Index*>(factor.s);
  std::vector<Index> super_of(factor.n);
  for (std::size_t s = 0; s < nsuper; ++s)
    for (Index k = super[s]; k < super[s + 1]; ++k)
      super_of[static_cast<std::size_t>(k)] = Index(s);
  SupernodeSchedule schedule;
  schedule.update_starts.assign(nsuper + 1, 0);
  std::vector<Index> head(nsuper, -1);
  std::vector<Index> next(nsuper, -1);
  std::vector<Index> position(nsuper, 0);
  // The descendant joins the list of the supernode of its row at `offset`, if it has one.
  const auto pass_on = [&](Index d, Index offset) {
    position[static_cast<std::size_t>(d)] = offset;
    const Index row_index = pi[d] + offset;
    if (row_index >= pi[d + 1]) return;
    const Index ancestor = super_of[static_cast<std::size_t>(ls[row_index])];
    next[static_cast<std::size_t>(d)] = head[static_cast<std::size_t>(ancestor)];
    head[static_cast<std::size_t>(ancestor)] = d;
  };
  for (std::size_t s = 0; s < nsuper; ++s) {
    const Index k2 = super[s + 1];
    Index dnext = -1;
    for (Index d = head[s]; d != -1; d = dnext) {
      const Index offset = position[static_cast<std::size_t>(d)];
      schedule.updaters.push_back(d);
      schedule.offsets.push_back(offset);
      Index row_index = pi[d] + offset;
      while (row_index < pi[d + 1] && ls[row_index] < k2) ++row_index;
      dnext = next[static_cast<std::size_t>(d)];
      pass_on(d, row_index - pi[d]);
    }
    schedule.update_starts[s + 1] = Index(schedule.updaters.size());
    const Index columns = super[s + 1] - super[s];
    if (pi[s] + columns < pi[s + 1]) pass_on(Index(s), columns);
    head[s] = -1;
  }
  return schedule;
}

// The fill-reducing ordering and elimination structure of one structure: a symbolic CHOLMOD
// factor, copied by every numeric factorisation that uses it and otherwise only read.
struct ChainedStructure;

struct SymbolicAnalysis {
  CholmodCommon common;  // allocated the factor, frees it
  cholmod_factor* symbolic = nullptr;
  PermutedLower permuted;      // of a supernodal analysis; empty otherwise
  SupernodeSchedule schedule;  // of a supernodal analysis
  // The solve structure last made for a factor of this analysis. Factors updated from
  // different factorisations usually keep the analysis's pattern, so they share it instead of
  // each holding a copy of their row indices.
  mutable std::mutex chained_mutex;
  mutable std::weak_ptr<const ChainedStructure> chained;

  SymbolicAnalysis() = default;
  SymbolicAnalysis(const SymbolicAnalysis&) = delete;
  SymbolicAnalysis& operator=(const SymbolicAnalysis&) = delete;
  ~SymbolicAnalysis() {
    if (symbolic != nullptr) cholmod_l_free_factor(&symbolic, common.get());
  }
};

Result<std::shared_ptr<const SymbolicAnalysis>> analyse(const Structure& structure) {
  Tallied tallied(&analyses_done);
  auto analysis = std::make_shared<SymbolicAnalysis>();
  cholmod_sparse a = lower_triangle_view(structure, nullptr);
  analysis->symbolic = cholmod_l_analyze(&a, analysis->common.get());
  if (analysis->symbolic == nullptr || analysis->common.status() < 0) {
    return std::unexpected(factorisation_failure(status_text(analysis->common.status())));
  }
  if (analysis->symbolic->is_super) {
    try {
      analysis->permuted =
          permuted_lower(structure, static_cast<const Index*>(analysis->symbolic->Perm));
      analysis->schedule = schedule_of(*analysis->symbolic);
    } catch (const std::bad_alloc&) {
      return std::unexpected(factorisation_failure(status_text(CHOLMOD_OUT_OF_MEMORY)));
    }
  }
  return analysis;
}

// A simplicial LDL' factor in the form that its solves read. In a run of columns in which each
// column's pattern is the next column's with that column put in front (a chain: the columns of
// a supernode), every column's rows are a tail of the first column's, listed once for the
// chain, so a solve reads little more than the values; the solves are bound by memory
// traffic. The columns are solved in the groups of one to three that CHOLMOD's simplicial
// solve forms, with its arithmetic in its order, so that the solution has the same bits as
// CHOLMOD's.
struct ChainedStructure {
  std::uint64_t size = 0;
  std::vector<std::uint32_t> column_counts;  // per column: D and the rows below the diagonal
  std::vector<std::uint32_t> chain_of;       // per column
  std::vector<std::uint32_t> chain_starts;   // per chain: its first column
  std::vector<std::uint32_t> chain_ends;     // per chain: its last column
  // Per chain (+ 1) the start in `rows` of the rows below its first column: the chain's own
  // columns after the first, then the rows below the chain.
  std::vector<std::uint64_t> row_starts;
  std::vector<std::uint32_t> rows;
  std::vector<std::uint8_t> forward_groups;  // group sizes, from column 0 up
  // The backward solve's groups as (last column, size), from the last column down.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> backward_groups;
  std::vector<std::int64_t> permutation;  // the factor's: row k of the factor is Perm[k]
};

// The values are those of the CHOLMOD factor itself, column by column in place. Each column
// carries the stamp of the update that last changed it (every update and every full solve
// form takes a new one), so that two factors of one structure tell which columns they hold
// alike: an update changes only the columns on its paths to the root.
struct ChainedLdl {
  std::shared_ptr<const ChainedStructure> structure;
  // The factor's values and column starts (its index type: int when narrow, else Index),
  // read in place: column j is D_jj, then L below the diagonal. Nothing is copied per column,
  // as several factors are often kept at once.
  const double* values = nullptr;
  const void* starts = nullptr;
  bool narrow = false;
  std::vector<std::uint64_t> stamps;  // per column
};

// Column j of the factor (see ChainedLdl), with the factor's index type I.
template <class I>
const double* chained_column(const ChainedLdl& f, std::size_t j) {
  return f.values + static_cast<const I*>(f.starts)[j];
}

std::uint64_t next_stamp() {
  static std::atomic<std::uint64_t> stamps{0};
  return stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The rows below column j, which belongs to the structure's chain `chain`: the chain's
// columns after j, then the rows below the chain.
std::span<const std::uint32_t> rows_below(const ChainedStructure& st, std::uint32_t chain,
                                          std::size_t j) {
  const std::uint64_t first = st.row_starts[chain] + (j - st.chain_starts[chain]);
  return {st.rows.data() + first, st.row_starts[chain + 1] - first};
}

// The structure of a packed or unpacked simplicial LDL' factor with index type I; none when
// its columns are not laid out as a Cholesky factor's are (a chain whose columns do not nest,
// rows out of order) or are too many for 32-bit rows: its solves are then left to CHOLMOD.
template <class I>
std::shared_ptr<const ChainedStructure> chained_structure(const cholmod_factor& l) {
  const std::size_t n = l.n;
  const auto* lp = static_cast<const I*>(l.p);
  const auto* li = static_cast<const I*>(l.i);
  const auto* lnz = static_cast<const I*>(l.nz);
  const auto* perm = static_cast<const I*>(l.Perm);
  if (n >= std::numeric_limits<std::uint32_t>::max() || lp == nullptr || li == nullptr ||
      lnz == nullptr || l.x == nullptr || perm == nullptr) {
    return nullptr;
  }
  auto out = std::make_shared<ChainedStructure>();
  out->size = n;
  out->column_counts.resize(n);
  out->chain_of.resize(n);
  out->permutation.assign(perm, perm + n);
  for (std::size_t j = 0; j < n; ++j) {
    if (lnz[j] < 1 || static_cast<std::uint64_t>(lnz[j]) > n - j) return nullptr;
    out->column_counts[j] = static_cast<std::uint32_t>(lnz[j]);
  }
  // CHOLMOD's test for columns j and j + 1 to be solved together (both directions use it).
  const auto pair = [&](std::size_t j) {
    return j + 1 < n && lnz[j] == lnz[j + 1] + 1 && lnz[j] >= 2 &&
           li[lp[j] + 1] == static_cast<I>(j + 1);
  };
  for (std::size_t j = 0; j < n; ++j) {
    const auto p = static_cast<std::size_t>(lp[j]);
    const auto count = static_cast<std::size_t>(lnz[j]);
    if (li[p] != static_cast<I>(j)) return nullptr;
    out->chain_of[j] = static_cast<std::uint32_t>(out->chain_ends.size());
    if (out->chain_starts.size() == out->chain_ends.size()) {
      out->chain_starts.push_back(static_cast<std::uint32_t>(j));
      out->row_starts.push_back(out->rows.size());
      for (std::size_t k = p + 1; k < p + count; ++k)
        out->rows.push_back(static_cast<std::uint32_t>(li[k]));
    }
    if (pair(j)) {
      // Column j + 1's rows must be column j's after j.
      const auto q = static_cast<std::size_t>(lp[j + 1]);
      if (!std::equal(li + p + 1, li + p + count, li + q)) return nullptr;
      continue;
    }
    // j ends a chain: its rows below the diagonal lie below the chain.
    for (std::size_t k = p + 1; k < p + count; ++k) {
      if (li[k] <= li[k - 1] || static_cast<std::size_t>(li[k]) >= n) return nullptr;
    }
    out->chain_ends.push_back(static_cast<std::uint32_t>(j));
  }
  out->row_starts.push_back(out->rows.size());
  for (std::size_t j = 0; j < n;) {
    const auto p = static_cast<std::size_t>(lp[j]);
    const I count = lnz[j];
    std::uint8_t group = 1;
    if (!(count < 4 || count != lnz[j + 1] + 1 || li[p + 1] != static_cast<I>(j + 1))) {
      group = (count != lnz[j + 2] + 2 || li[p + 2] != static_cast<I>(j + 2)) ? 2 : 3;
    }
    out->forward_groups.push_back(group);
    j += group;
  }
  for (std::size_t j = n; j-- > 0;) {
    const I count = lnz[j];
    std::uint8_t group = 1;
    if (!(j < 4 || count != lnz[j - 1] - 1 || li[lp[j - 1] + 1] != static_cast<I>(j))) {
      group = (count != lnz[j - 2] - 2 || li[lp[j - 2] + 2] != static_cast<I>(j)) ? 2 : 3;
    }
    out->backward_groups.emplace_back(static_cast<std::uint32_t>(j), group);
    j -= group - 1;
  }
  // Every group must lie within one chain (CHOLMOD's tests imply it for chains that nest,
  // which was checked above).
  for (std::size_t j = 0, g = 0; j < n; j += out->forward_groups[g++]) {
    if (out->chain_of[j + out->forward_groups[g] - 1] != out->chain_of[j]) return nullptr;
  }
  for (const auto& [last, group] : out->backward_groups) {
    if (out->chain_of[last + 1 - group] != out->chain_of[last]) return nullptr;
  }
  return out;
}

// Whether st is the structure of the simplicial factor l with index type I.
template <class I>
bool is_structure_of(const ChainedStructure& st, const cholmod_factor& l) {
  const std::size_t n = l.n;
  const auto* lp = static_cast<const I*>(l.p);
  const auto* li = static_cast<const I*>(l.i);
  const auto* lnz = static_cast<const I*>(l.nz);
  const auto* perm = static_cast<const I*>(l.Perm);
  if (st.size != n || lp == nullptr || li == nullptr || lnz == nullptr || perm == nullptr ||
      !std::equal(perm, perm + n, st.permutation.begin())) {
    return false;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const auto p = static_cast<std::size_t>(lp[j]);
    if (static_cast<std::uint64_t>(lnz[j]) != st.column_counts[j] || li[p] != static_cast<I>(j))
      return false;
    const std::span<const std::uint32_t> below = rows_below(st, st.chain_of[j], j);
    if (below.size() + 1 != st.column_counts[j] ||
        !std::equal(below.begin(), below.end(), li + p + 1,
                    [](std::uint32_t a, I b) { return static_cast<I>(a) == b; }))
      return false;
  }
  return true;
}

// The first of the given columns (ascending) whose D is not a positive finite number, or the
// factor's size.
template <class I>
std::uint64_t first_bad_chained_pivot(const ChainedLdl& f, std::span<const std::uint32_t> columns) {
  for (const std::uint32_t j : columns) {
    const double pivot = chained_column<I>(f, j)[0];
    if (!(pivot > 0.0) || !std::isfinite(pivot)) return j;
  }
  return f.structure->size;
}

// Per vector, the position in the factor's order of its first row (of a nonzero coefficient,
// as the update takes them), or the last row for a vector without one: where the update's path
// to the root starts.
template <class I>
std::vector<std::uint32_t> first_rows(const cholmod_factor& l, std::span<const Terms> vectors) {
  const std::size_t n = l.n;
  const auto* perm = static_cast<const I*>(l.Perm);
  std::vector<std::uint32_t> position(n);
  for (std::size_t k = 0; k < n; ++k)
    position[static_cast<std::size_t>(perm[k])] = static_cast<std::uint32_t>(k);
  std::vector<std::uint32_t> firsts;
  firsts.reserve(vectors.size());
  for (const Terms& vector : vectors) {
    std::uint32_t first = static_cast<std::uint32_t>(n - 1);
    for (const Term& term : vector) {
      if (term.coefficient != 0.0) first = std::min(first, position[term.index]);
    }
    firsts.push_back(first);
  }
  return firsts;
}

// The solve form of a simplicial factor with index type I. When `from` is the solve form of
// the factor that this one was updated from and the update left the pattern as it was, the
// structure is from's and the columns on the update's paths (from each vector's first row to
// the root) get a new stamp; otherwise the structure is made anew. *bad gets the first column
// whose D is not a positive finite number (of those changed: the others are from's), or the
// size. False when the factor cannot take this form.
template <class I>
bool make_chained(const cholmod_factor& l, const ChainedLdl* from,
                  std::span<const std::uint32_t> first_rows, const SymbolicAnalysis* analysis,
                  ChainedLdl& out, std::uint64_t& bad) {
  const std::size_t n = l.n;
  bad = n;
  const auto* lp = static_cast<const I*>(l.p);
  const auto* li = static_cast<const I*>(l.i);
  const auto* lnz = static_cast<const I*>(l.nz);
  const auto* lx = static_cast<const double*>(l.x);
  if (lx == nullptr) return false;
  std::vector<std::uint32_t> changed;
  bool same = from != nullptr && from->structure != nullptr && from->structure->size == n;
  if (same) {
    std::vector<std::uint8_t> seen(n, 0);
    const std::vector<std::uint32_t>& counts = from->structure->column_counts;
    for (const std::uint32_t first : first_rows) {
      for (std::size_t j = first; j < n && same && !seen[j];) {
        seen[j] = 1;
        changed.push_back(static_cast<std::uint32_t>(j));
        same = static_cast<std::uint64_t>(lnz[j]) == counts[j];
        j = lnz[j] > 1 ? static_cast<std::size_t>(li[lp[j] + 1]) : n;
      }
    }
  }
  const std::uint64_t stamp = next_stamp();
  if (same) {
    std::sort(changed.begin(), changed.end());
    out.structure = from->structure;
    out.stamps.assign(from->stamps.begin(), from->stamps.end());
    for (const std::uint32_t j : changed) out.stamps[j] = stamp;
  } else {
    std::shared_ptr<const ChainedStructure> last;
    if (analysis != nullptr) {
      const std::lock_guard lock(analysis->chained_mutex);
      last = analysis->chained.lock();
    }
    if (last != nullptr && is_structure_of<I>(*last, l)) {
      out.structure = std::move(last);
    } else {
      out.structure = chained_structure<I>(l);
      if (out.structure == nullptr) return false;
      if (analysis != nullptr) {
        const std::lock_guard lock(analysis->chained_mutex);
        analysis->chained = out.structure;
      }
    }
    changed.resize(n);
    std::iota(changed.begin(), changed.end(), 0u);
    out.stamps.assign(n, stamp);
  }
  out.values = lx;
  out.starts = lp;
  out.narrow = std::is_same_v<I, int>;
  bad = first_bad_chained_pivot<I>(out, changed);
  return true;
}

// y[row] −= Σ_c a_c[k]·v_c over the rows below a group of G columns, k counting them: first
// the chain's own rows, from first_row on (inner of them), then the rows below the chain. The
// products are summed in column order as CHOLMOD sums them. Two rows go through the two lanes
// of an SSE2 register at a time: each lane rounds as the scalar operations do.
template <int G>
void subtract_below(double* y, std::size_t first_row, std::size_t inner, const std::uint32_t* tail,
                    std::size_t tail_count, const std::array<const double*, G>& a,
                    const std::array<double, G>& v) {
  const auto single = [&](std::size_t i, std::size_t k) {
    double sum = a[0][k] * v[0];
    for (int c = 1; c < G; ++c) sum = sum + a[c][k] * v[c];
    y[i] -= sum;
  };
  std::size_t k = 0;
  std::size_t t = 0;
#ifdef __SSE2__
  __m128d lanes[G];
  for (int c = 0; c < G; ++c) lanes[c] = _mm_set1_pd(v[c]);
  const auto sum_at = [&](std::size_t at) {
    __m128d sum = _mm_mul_pd(_mm_loadu_pd(a[0] + at), lanes[0]);
    for (int c = 1; c < G; ++c)
      sum = _mm_add_pd(sum, _mm_mul_pd(_mm_loadu_pd(a[c] + at), lanes[c]));
    return sum;
  };
  for (; k + 2 <= inner; k += 2) {
    double* row = y + first_row + k;
    _mm_storeu_pd(row, _mm_sub_pd(_mm_loadu_pd(row), sum_at(k)));
  }
  for (; t + 2 <= tail_count; t += 2) {
    double* r0 = y + tail[t];
    double* r1 = y + tail[t + 1];
    const __m128d done = _mm_sub_pd(_mm_loadh_pd(_mm_load_sd(r0), r1), sum_at(inner + t));
    _mm_storel_pd(r0, done);
    _mm_storeh_pd(r1, done);
  }
#endif
  for (; k < inner; ++k) single(first_row + k, k);
  for (; t < tail_count; ++t) single(tail[t], inner + t);
}

// One group of the backward solve, columns last − G + 1 … last, as CHOLMOD solves it: v_c
// starts as y[last − c] divided by its D and loses (its value)·y[row] for each row below the
// group in order, then the group's own entries are taken off.
template <int G, class Column>
void solve_backward(std::size_t last, const Column& column, std::span<const std::uint32_t> below,
                    double* y) {
  const double* c0 = column(last);
  const double* c1 = G >= 2 ? column(last - 1) : nullptr;
  const double* c2 = G == 3 ? column(last - 2) : nullptr;
  double v0 = y[last] / c0[0];
  double v1 = G >= 2 ? y[last - 1] / c1[0] : 0.0;
  double v2 = G == 3 ? y[last - 2] / c2[0] : 0.0;
  // Column last − c holds c entries of the group below its D.
  const double* a0 = c0 + 1;
  const double* a1 = G >= 2 ? c1 + 2 : nullptr;
  const double* a2 = G == 3 ? c2 + 3 : nullptr;
  for (std::size_t k = 0; k < below.size(); ++k) {
    const double xi = y[below[k]];
    v0 -= a0[k] * xi;
    if constexpr (G >= 2) v1 -= a1[k] * xi;
    if constexpr (G == 3) v2 -= a2[k] * xi;
  }
  if constexpr (G >= 2) v1 -= c1[1] * v0;
  if constexpr (G == 3) v2 -= c2[2] * v0 + c2[1] * v1;
  y[last] = v0;
  if constexpr (G >= 2) y[last - 1] = v1;
  if constexpr (G == 3) y[last - 2] = v2;
}

// x with L·D·Lᵀ·(P x) = P b, as cholmod_solve2 computes it for a simplicial LDL' factor: the
// forward solve with L (unit diagonal), then D⁻¹ and the backward solve with Lᵀ, each group
// of columns with the expressions of CHOLMOD's. y is scratch of the factor's size.
template <class I>
void solve_chained(const ChainedLdl& f, const double* b, double* x, double* y) {
  const ChainedStructure& st = *f.structure;
  const std::size_t n = st.size;
  for (std::size_t k = 0; k < n; ++k) y[k] = b[st.permutation[k]];
  const double* values = f.values;
  const I* starts = static_cast<const I*>(f.starts);
  const auto column = [&](std::size_t j) { return values + starts[j]; };
  // Forward: the rows below columns j … j + G − 1 lose the group's values times its solution.
  const auto subtract = [&]<int G>(std::size_t j, const std::array<double, G>& v) {
    const std::size_t last = j + G - 1;
    std::array<const double*, G> a;
    for (int c = 0; c < G; ++c) a[c] = column(j + c) + (last + 1 - (j + c));
    const std::uint32_t chain = st.chain_of[j];
    const std::size_t inner = st.chain_ends[chain] - last;
    const std::span<const std::uint32_t> below = rows_below(st, chain, last);
    subtract_below<G>(y, last + 1, inner, below.data() + inner, below.size() - inner, a, v);
  };
  std::size_t group = 0;
  for (std::size_t j = 0; j < n; ++group) {
    const std::size_t g = st.forward_groups[group];
    const double* c0 = column(j);
    const double y0 = y[j];
    if (g == 1) {
      subtract.template operator()<1>(j, {y0});
    } else if (g == 2) {
      const double y1 = y[j + 1] - c0[1] * y0;
      y[j + 1] = y1;
      subtract.template operator()<2>(j, {y0, y1});
    } else {
      const double y1 = y[j + 1] - c0[1] * y0;
      const double y2 = y[j + 2] - c0[2] * y0 - column(j + 1)[1] * y1;
      y[j + 1] = y1;
      y[j + 2] = y2;
      subtract.template operator()<3>(j, {y0, y1, y2});
    }
    j += g;
  }
  for (const auto& [last, size] : st.backward_groups) {
    const std::span<const std::uint32_t> below = rows_below(st, st.chain_of[last], last);
    if (size == 1) {
      solve_backward<1>(last, column, below, y);
    } else if (size == 2) {
      solve_backward<2>(last, column, below, y);
    } else {
      solve_backward<3>(last, column, below, y);
    }
  }
  for (std::size_t k = 0; k < n; ++k) x[st.permutation[k]] = y[k];
}

// The arrays of one solve: CHOLMOD's status, its permuted right-hand side, scratch and the
// solution, all n long. A factor keeps one for its solves, so that the many right-hand sides
// solved against one factor neither allocate nor touch fresh pages.
struct SolveWorkspace {
  CholmodCommon common;
  cholmod_dense* solution = nullptr;
  cholmod_dense* permuted = nullptr;
  cholmod_dense* scratch = nullptr;
  std::vector<double> chained;  // the permuted right-hand side of a solve with a ChainedLdl

  explicit SolveWorkspace(bool narrow) : common(narrow) {}
  SolveWorkspace(const SolveWorkspace&) = delete;
  SolveWorkspace& operator=(const SolveWorkspace&) = delete;
  ~SolveWorkspace() {
    free_dense(solution, common);
    free_dense(permuted, common);
    free_dense(scratch, common);
  }
};

}  // namespace

struct SparseFactor::State {
  std::shared_ptr<const SymbolicAnalysis> analysis;  // none for a system of no unknowns
  CholmodCommon common;  // allocated the factor, frees it; of the factor's index width
  cholmod_factor* factor = nullptr;
  std::uint64_t size = 0;
  // The workspace of this factor's solves; a solve that finds it in use by another thread
  // makes its own.
  std::mutex workspace_mutex;
  std::unique_ptr<SolveWorkspace> workspace;
  // The solve form of an updated factor, when it could be made (else CHOLMOD solves).
  ChainedLdl chained;
  bool solves_chained = false;

  explicit State(bool narrow = false) : common(narrow) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { free_factor(factor, common); }
};

namespace {

Error bad_pivot(std::uint64_t column, std::uint64_t size) {
  return factorisation_failure(
      fmt::format("pivot {} of {} is not a positive finite number", column + 1, size));
}

// The first column (in the factor's order) whose pivot is not a positive finite number, or the
// size when there is none. A supernodal factor holds each supernode as a dense column-major
// block whose leading square is the diagonal block; a simplicial one starts each column with
// its diagonal (D of LDL', or L of LL').
std::uint64_t first_bad_pivot(const cholmod_factor& factor) {
  const auto* x = static_cast<const double*>(factor.x);
  const auto bad = [](double pivot) { return !(pivot > 0.0) || !std::isfinite(pivot); };
  if (factor.is_super) {
    const auto* super = static_cast<const Index*>(factor.super);
    const auto* row_starts = static_cast<const Index*>(factor.pi);
    const auto* value_starts = static_cast<const Index*>(factor.px);
    for (std::size_t s = 0; s < factor.nsuper; ++s) {
      const Index rows = row_starts[s + 1] - row_starts[s];
      for (Index k = 0; k < super[s + 1] - super[s]; ++k) {
        if (bad(x[value_starts[s] + k * rows + k])) return static_cast<std::uint64_t>(super[s] + k);
      }
    }
  } else {
    for (std::size_t j = 0; j < factor.n; ++j) {
      if (bad(x[index_at(factor, factor.p, j)])) return j;
    }
  }
  return factor.n;
}

// Whether a factor's state can be factorised again in place for this analysis: a supernodal
// factor made with it, whose every supernode the factorisation overwrites.
bool refactorisable(const SparseFactor::State& state,
                    const std::shared_ptr<const SymbolicAnalysis>& analysis) {
  return analysis != nullptr && state.analysis == analysis && state.factor != nullptr &&
         !state.common.narrow() && state.factor->is_super && state.factor->xtype == CHOLMOD_REAL &&
         !analysis->permuted.sources.empty();
}

// The dense kernels that CHOLMOD's supernodal factorisation calls, as the process binds them,
// so that the same calls give the same bits. None when one cannot be found.
struct DenseKernels {
  void (*syrk)(const char*, const char*, const int*, const int*, const double*, const double*,
               const int*, const double*, double*, const int*) = nullptr;
  void (*gemm)(const char*, const char*, const int*, const int*, const int*, const double*,
               const double*, const int*, const double*, const int*, const double*, double*,
               const int*) = nullptr;
  void (*potrf)(const char*, const int*, double*, const int*, int*) = nullptr;
  void (*trsm)(const char*, const char*, const char*, const char*, const int*, const int*,
               const double*, const double*, const int*, double*, const int*) = nullptr;

  static const DenseKernels* get() {
    static const std::optional<DenseKernels> kernels = []() -> std::optional<DenseKernels> {
      DenseKernels k;
      k.syrk = reinterpret_cast<decltype(k.syrk)>(dlsym(RTLD_DEFAULT, "dsyrk_"));
      k.gemm = reinterpret_cast<decltype(k.gemm)>(dlsym(RTLD_DEFAULT, "dgemm_"));
      k.potrf = reinterpret_cast<decltype(k.potrf)>(dlsym(RTLD_DEFAULT, "dpotrf_"));
      k.trsm = reinterpret_cast<decltype(k.trsm)>(dlsym(RTLD_DEFAULT, "dtrsm_"));
      if (k.syrk == nullptr || k.gemm == nullptr || k.potrf == nullptr || k.trsm == nullptr)
        return std::nullopt;
      return k;
    }();
    return kernels ? &*kernels : nullptr;
  }
};

// Per thread, kept between factorisations (fresh pages cost more than the work that fills
// them): where each row of the supernode at work sits in it, the same for a descendant's rows,
// and the descendant's update.
struct SupernodeScratch {
  std::vector<Index> map;
  std::vector<Index> relative;
  std::vector<double> update;
};

// The numeric supernodal LL' factorisation of `values` (on the analysis's permuted lower
// pattern) into `factor`, whose values are already allocated: CHOLMOD's left-looking
// algorithm with its dense calls and its order of sums, so the factor has CHOLMOD's bits,
// without the library's per-supernode parallel regions and workspace allocations. False when
// a diagonal block is not positive definite or a size does not fit the BLAS, with the
// factor's values then unspecified: CHOLMOD's own factorisation gives that verdict and its
// state.
bool factor_supernodes(const SymbolicAnalysis& analysis, std::span<const double> values,
                       cholmod_factor& factor) {
  const DenseKernels* blas = DenseKernels::get();
  constexpr Index kIntLimit = std::numeric_limits<int>::max();
  if (blas == nullptr || factor.xtype != CHOLMOD_REAL || !factor.is_super ||
      factor.maxcsize > static_cast<std::size_t>(kIntLimit))
    return false;
  const auto nsuper = static_cast<std::size_t>(factor.nsuper);
  const auto* super = static_cast<const Index*>(factor.super);
  const auto* pi = static_cast<const Index*>(factor.pi);
  const auto* px = static_cast<const Index*>(factor.px);
  const auto* ls = static_cast<const Index*>(factor.s);
  auto* lx = static_cast<double*>(factor.x);
  for (std::size_t s = 0; s < nsuper; ++s)
    if (pi[s + 1] - pi[s] > kIntLimit) return false;
  const PermutedLower& a = analysis.permuted;
  const SupernodeSchedule& schedule = analysis.schedule;
  thread_local SupernodeScratch scratch;
  if (scratch.map.size() < factor.n) scratch.map.resize(factor.n);
  if (scratch.relative.size() < factor.n) scratch.relative.resize(factor.n);
  if (scratch.update.size() < factor.maxcsize) scratch.update.resize(factor.maxcsize);
  Index* map = scratch.map.data();
  Index* relative = scratch.relative.data();
  double* c = scratch.update.data();
  const double one = 1.0;
  const double zero = 0.0;
  const std::lock_guard lock(blas_mutex());
  for (std::size_t s = 0; s < nsuper; ++s) {
    const Index k1 = super[s];
    const Index k2 = super[s + 1];
    const Index nscol = k2 - k1;
    const Index psi = pi[s];
    const Index psx = px[s];
    const Index nsrow = pi[s + 1] - psi;
    std::fill(lx + psx, lx + psx + nsrow * nscol, 0.0);
    for (Index k = 0; k < nsrow; ++k) map[ls[psi + k]] = k;
    Index pk = psx;
    for (Index k = k1; k < k2; ++k) {
      for (Index p = a.column_starts[static_cast<std::size_t>(k)];
           p < a.column_starts[static_cast<std::size_t>(k) + 1]; ++p) {
        const Index i = a.rows[static_cast<std::size_t>(p)];
        if (i < k) continue;
        const Index at = map[i];
        if (at >= 0 && at < nsrow) lx[at + pk] = values[static_cast<std::size_t>(p)];
      }
      pk += nsrow;
    }
    for (Index u = schedule.update_starts[s]; u < schedule.update_starts[s + 1]; ++u) {
      const Index d = schedule.updaters[static_cast<std::size_t>(u)];
      const Index offset = schedule.offsets[static_cast<std::size_t>(u)];
      const Index pdi = pi[d];
      const Index pdend = pi[d + 1];
      const int ndcol = static_cast<int>(super[d + 1] - super[d]);
      const int ndrow = static_cast<int>(pdend - pdi);
      const Index pdi1 = pdi + offset;
      const Index pdx1 = px[d] + offset;
      Index pdi2 = pdi1;
      while (pdi2 < pdend && ls[pdi2] < k2) ++pdi2;
      const int ndrow1 = static_cast<int>(pdi2 - pdi1);
      const int ndrow2 = static_cast<int>(pdend - pdi1);
      const int ndrow3 = ndrow2 - ndrow1;
      // The lower triangle of the rows in s times their transpose, then the rows below.
      blas->syrk("L", "N", &ndrow1, &ndcol, &one, lx + pdx1, &ndrow, &zero, c, &ndrow2);
      if (ndrow3 > 0) {
        blas->gemm("N", "C", &ndrow3, &ndrow1, &ndcol, &one, lx + pdx1 + ndrow1, &ndrow,
                   lx + pdx1, &ndrow, &zero, c + ndrow1, &ndrow2);
      }
      for (int i = 0; i < ndrow2; ++i) relative[i] = map[ls[pdi1 + i]];
      for (int j = 0; j < ndrow1; ++j) {
        double* column = lx + psx + relative[j] * nsrow;
        const double* from = c + static_cast<std::size_t>(j) * static_cast<std::size_t>(ndrow2);
        for (int i = j; i < ndrow2; ++i) column[relative[i]] -= from[i];
      }
    }
    const int columns = static_cast<int>(nscol);
    const int rows = static_cast<int>(nsrow);
    int info = 0;
    blas->potrf("L", &columns, lx + psx, &rows, &info);
    if (info != 0) return false;
    const int below = rows - columns;
    if (below > 0) {
      blas->trsm("R", "L", "C", "N", &below, &columns, &one, lx + psx, &rows, lx + psx + nscol,
                 &rows);
    }
  }
  factor.minor = factor.n;
  return true;
}

// reuse: the state of a spent factor that is refactorisable for this analysis, or none.
Result<SparseFactor> factorise(std::shared_ptr<const SymbolicAnalysis> analysis,
                               const Structure& structure, const std::vector<double>& values,
                               std::unique_ptr<SparseFactor::State> reuse = nullptr,
                               bool by_library = false) {
  std::unique_ptr<SparseFactor::State> state =
      reuse != nullptr ? std::move(reuse) : std::make_unique<SparseFactor::State>();
  state->size = structure.size;
  state->analysis = std::move(analysis);
  if (structure.size == 0) return SparseFactor(std::move(state));
  Tallied numeric(&factorisations_done);
  // The shared analysis is only read here; the factor gets a copy to fill in.
  if (state->factor == nullptr)
    state->factor = cholmod_l_copy_factor(state->analysis->symbolic, state->common.get());
  if (state->factor == nullptr) {
    return std::unexpected(factorisation_failure(status_text(state->common.status())));
  }
  cholmod_sparse a = lower_triangle_view(structure, &values);
  int done = 0;
  const PermutedLower& permuted = state->analysis->permuted;
  if (state->factor->is_super && !permuted.sources.empty()) {
    // What cholmod_l_factorize would hand the supernodal factorisation, made by a gather.
    std::vector<double> permuted_values;
    try {
      permuted_values.resize(permuted.sources.size());
    } catch (const std::bad_alloc&) {
      return std::unexpected(factorisation_failure(status_text(CHOLMOD_OUT_OF_MEMORY)));
    }
    for (std::size_t q = 0; q < permuted_values.size(); ++q)
      permuted_values[q] = values[static_cast<std::size_t>(permuted.sources[q])];
    a.p = const_cast<Index*>(permuted.column_starts.data());
    a.i = const_cast<Index*>(permuted.rows.data());
    a.x = permuted_values.data();
    if (state->factor->xtype == CHOLMOD_PATTERN) {
      cholmod_l_change_factor(CHOLMOD_REAL, true, true, true, true, state->factor,
                              state->common.get());
    }
    done = !by_library && state->common.status() == CHOLMOD_OK &&
           factor_supernodes(*state->analysis, permuted_values, *state->factor);
    if (!done) {
      double beta[2] = {0.0, 0.0};
      InCallingThread serial(true);
      done = cholmod_l_super_numeric(&a, nullptr, beta, state->factor, state->common.get());
    }
  } else {
    InCallingThread serial(state->factor->is_super);
    done = cholmod_l_factorize(&a, state->factor, state->common.get());
  }
  numeric.stop();
  const int status = state->common.status();
  if (done == 0 || status < 0) return std::unexpected(factorisation_failure(status_text(status)));
  auto minor = static_cast<std::uint64_t>(state->factor->minor);
  // CHOLMOD lets infinite pivots through (and NaN ones on the simplicial path); they would
  // make every solution NaN or zero without a word.
  if (status != CHOLMOD_NOT_POSDEF && minor >= structure.size) {
    Tallied scan(&pivot_scans_done);
    minor = first_bad_pivot(*state->factor);
  }
  if (status == CHOLMOD_NOT_POSDEF || minor < structure.size) {
    return std::unexpected(bad_pivot(minor, structure.size));
  }
  return SparseFactor(std::move(state));
}

template <class I>
void copy_simplicial_arrays(const cholmod_factor& from, cholmod_factor& to) {
  const std::size_t n = from.n;
  const auto copy = [](const void* source, void* target, std::size_t count) {
    std::copy_n(static_cast<const I*>(source), count, static_cast<I*>(target));
  };
  copy(from.Perm, to.Perm, n);
  copy(from.ColCount, to.ColCount, n);
  if (from.IPerm != nullptr) copy(from.IPerm, to.IPerm, n);
  copy(from.p, to.p, n + 1);
  copy(from.nz, to.nz, n);
  copy(from.next, to.next, n + 2);
  copy(from.prev, to.prev, n + 2);
  copy(from.i, to.i, from.nzmax);
  std::copy_n(static_cast<const double*>(from.x), from.nzmax, static_cast<double*>(to.x));
}

// Copies a simplicial factor into the arrays of another one of the same size whose arrays are
// at least as large, so that a factor no longer needed lends its memory instead of the copy
// taking (and the system clearing) fresh pages. False, with nothing changed, when they do not
// fit.
bool copy_simplicial_into(const cholmod_factor& from, cholmod_factor& to) {
  if (from.is_super || to.is_super || from.n != to.n || to.nzmax < from.nzmax ||
      from.xtype != CHOLMOD_REAL || to.xtype != CHOLMOD_REAL || from.itype != to.itype ||
      from.dtype != to.dtype || (from.IPerm == nullptr) != (to.IPerm == nullptr) ||
      from.Perm == nullptr || to.Perm == nullptr || from.ColCount == nullptr ||
      to.ColCount == nullptr || from.p == nullptr || to.p == nullptr || from.nz == nullptr ||
      to.nz == nullptr || from.next == nullptr || to.next == nullptr || from.prev == nullptr ||
      to.prev == nullptr || from.i == nullptr || to.i == nullptr || from.x == nullptr ||
      to.x == nullptr) {
    return false;
  }
  if (is_narrow(from)) {
    copy_simplicial_arrays<int>(from, to);
  } else {
    copy_simplicial_arrays<Index>(from, to);
  }
  to.minor = from.minor;
  to.ordering = from.ordering;
  to.is_ll = from.is_ll;
  to.is_monotonic = from.is_monotonic;
  return true;
}

// Brings the simplicial factor of `to` to that of `from` when both are solved in the chained
// form of one structure (factors of one line of updates without fill, whose arrays agree but
// for the values of the columns that the updates since their common source changed): only the
// columns whose stamps differ are copied. False, with nothing changed, otherwise.
template <class I>
bool copy_changed_columns(const SparseFactor::State& from, SparseFactor::State& to) {
  if (!from.solves_chained || !to.solves_chained || from.factor == nullptr ||
      to.factor == nullptr || from.chained.structure != to.chained.structure) {
    return false;
  }
  const cholmod_factor& a = *from.factor;
  cholmod_factor& b = *to.factor;
  const std::size_t n = a.n;
  if (a.is_super || b.is_super || a.itype != b.itype || b.n != n || b.nzmax < a.nzmax ||
      a.x == nullptr || b.x == nullptr || a.p == nullptr || b.p == nullptr || a.nz == nullptr ||
      b.nz == nullptr) {
    return false;
  }
  const auto* ap = static_cast<const I*>(a.p);
  const auto* anz = static_cast<const I*>(a.nz);
  if (!std::equal(ap, ap + n + 1, static_cast<const I*>(b.p)) ||
      !std::equal(anz, anz + n, static_cast<const I*>(b.nz))) {
    return false;
  }
  const auto* ax = static_cast<const double*>(a.x);
  auto* bx = static_cast<double*>(b.x);
  const std::vector<std::uint64_t>& theirs = from.chained.stamps;
  const std::vector<std::uint64_t>& ours = to.chained.stamps;
  for (std::size_t j = 0; j < n; ++j) {
    if (theirs[j] != ours[j]) std::copy_n(ax + ap[j], anz[j], bx + ap[j]);
  }
  const auto copy = [](const void* source, void* target, std::size_t count) {
    std::copy_n(static_cast<const I*>(source), count, static_cast<I*>(target));
  };
  copy(a.ColCount, b.ColCount, n);
  copy(a.next, b.next, n + 2);
  copy(a.prev, b.prev, n + 2);
  b.minor = a.minor;
  return true;
}

// Factors up to this many stored entries (and unknowns) are narrowed to 32-bit indices; the
// margin leaves room for the columns that later updates lengthen.
constexpr std::size_t kNarrowLimit = std::size_t{1} << 30;

// The simplicial LDL' form, packed and with 32-bit indices, of a supernodal LL' factor with
// 64-bit ones, made by the given 32-bit workspace: column j holds D_jj = L_jj² and then
// L_ij / L_jj for the rows below the diagonal in the supernode's order, as CHOLMOD's own
// conversion makes them (a pivot that is not positive is kept as D and divides by 1), so
// every update and solve gives the same bits as with that conversion, reading a quarter
// less. Null when the factor is too large for 32-bit indices or memory runs out.
cholmod_factor* narrowed_copy(const cholmod_factor& from, CholmodCommon& common) {
  const std::size_t n = from.n;
  if (!from.is_super || from.xtype != CHOLMOD_REAL || is_narrow(from) || n >= kNarrowLimit)
    return nullptr;
  const auto* super = static_cast<const Index*>(from.super);
  const auto* row_starts = static_cast<const Index*>(from.pi);
  const auto* value_starts = static_cast<const Index*>(from.px);
  const auto* row_numbers = static_cast<const Index*>(from.s);
  const auto* values = static_cast<const double*>(from.x);
  std::size_t stored = 0;
  for (std::size_t s = 0; s < from.nsuper; ++s) {
    const auto rows = static_cast<std::size_t>(row_starts[s + 1] - row_starts[s]);
    const auto columns = static_cast<std::size_t>(super[s + 1] - super[s]);
    stored += columns * rows - columns * (columns - 1) / 2;
  }
  if (stored >= kNarrowLimit) return nullptr;
  cholmod_factor* to = cholmod_allocate_factor(n, common.get());
  if (to == nullptr) return nullptr;
  const auto* perm = static_cast<const Index*>(from.Perm);
  auto* to_perm = static_cast<int*>(to->Perm);
  auto* to_counts = static_cast<int*>(to->ColCount);
  for (std::size_t j = 0; j < n; ++j) to_perm[j] = static_cast<int>(perm[j]);
  for (std::size_t s = 0; s < from.nsuper; ++s) {
    const Index rows = row_starts[s + 1] - row_starts[s];
    for (Index k = super[s]; k < super[s + 1]; ++k)
      to_counts[k] = static_cast<int>(rows - (k - super[s]));
  }
  to->ordering = from.ordering;
  // Numeric, simplicial LDL', packed and in column order; the columns are laid out below.
  if (!cholmod_change_factor(CHOLMOD_REAL, false, false, true, true, to, common.get()) ||
      to->is_super || to->is_ll || !to->is_monotonic ||
      (to->nzmax < stored && !cholmod_reallocate_factor(stored, to, common.get()))) {
    free_factor(to, common);
    return nullptr;
  }
  auto* to_starts = static_cast<int*>(to->p);
  auto* to_rows = static_cast<int*>(to->i);
  auto* to_values = static_cast<double*>(to->x);
  auto* to_lengths = static_cast<int*>(to->nz);
  std::size_t q = 0;
  for (std::size_t s = 0; s < from.nsuper; ++s) {
    const Index rows = row_starts[s + 1] - row_starts[s];
    for (Index k = 0; k < super[s + 1] - super[s]; ++k) {
      const auto j = static_cast<std::size_t>(super[s] + k);
      const Index column = value_starts[s] + k * rows;
      to_starts[j] = static_cast<int>(q);
      to_lengths[j] = static_cast<int>(rows - k);
      double pivot = values[column + k];
      to_rows[q] = static_cast<int>(j);
      if (pivot <= 0.0) {
        to_values[q++] = pivot;
        pivot = 1.0;
      } else {
        to_values[q++] = pivot * pivot;
      }
      for (Index r = k + 1; r < rows; ++r, ++q) {
        to_rows[q] = static_cast<int>(row_numbers[row_starts[s] + r]);
        to_values[q] = values[column + r] / pivot;
      }
    }
  }
  to_starts[n] = static_cast<int>(q);
  // The column counts of the analysis served only to size the columns above.
  const auto* column_counts = static_cast<const Index*>(from.ColCount);
  for (std::size_t j = 0; j < n; ++j) to_counts[j] = static_cast<int>(column_counts[j]);
  to->minor = from.minor;
  return to;
}

// Adds root² · Σ a·aᵀ over the vectors to a simplicial LDL' factor with index type I.
template <class I>
bool update_factor(cholmod_factor& l, double root, std::span<const Terms> vectors,
                   cholmod_common* common) {
  const std::size_t n = l.n;
  // CHOLMOD takes the update's rows in the factor's order.
  const auto* perm = static_cast<const I*>(l.Perm);
  std::vector<I> position(n);
  for (std::size_t k = 0; k < n; ++k)
    position[static_cast<std::size_t>(perm[k])] = static_cast<I>(k);
  std::size_t count = 0;
  for (const Terms& vector : vectors) count += vector.size();
  std::vector<I> starts(vectors.size() + 1, 0);
  std::vector<std::pair<I, double>> entries;
  entries.reserve(count);
  for (std::size_t c = 0; c < vectors.size(); ++c) {
    const std::size_t first = entries.size();
    for (const Term& term : vectors[c]) {
      if (term.coefficient != 0.0)
        entries.emplace_back(position[term.index], root * term.coefficient);
    }
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    starts[c + 1] = static_cast<I>(entries.size());
  }
  if (entries.empty()) return true;
  std::vector<I> rows(entries.size());
  std::vector<double> values(entries.size());
  for (std::size_t e = 0; e < entries.size(); ++e) {
    rows[e] = entries[e].first;
    values[e] = entries[e].second;
  }
  cholmod_sparse update{};
  update.nrow = n;
  update.ncol = vectors.size();
  update.nzmax = entries.size();
  update.p = starts.data();
  update.i = rows.data();
  update.x = values.data();
  update.stype = 0;
  update.itype = l.itype;
  update.xtype = CHOLMOD_REAL;
  update.dtype = CHOLMOD_DOUBLE;
  update.sorted = 1;
  update.packed = 1;
  InCallingThread serial(false);
  if constexpr (std::is_same_v<I, int>) {
    return cholmod_updown(true, &update, &l, common) != 0;
  } else {
    return cholmod_l_updown(true, &update, &l, common) != 0;
  }
}

Result<std::shared_ptr<const SymbolicAnalysis>> analyse_unless_empty(const Structure& structure) {
  if (structure.size == 0) return std::shared_ptr<const SymbolicAnalysis>();
  return analyse(structure);
}

}  // namespace

SparseFactor::SparseFactor(std::unique_ptr<State> state) : state_(std::move(state)) {}
SparseFactor::SparseFactor(SparseFactor&&) noexcept = default;
SparseFactor& SparseFactor::operator=(SparseFactor&&) noexcept = default;
SparseFactor::~SparseFactor() = default;

std::uint64_t SparseFactor::size() const { return state_->size; }

bool SparseFactor::shares_analysis_with(const SparseFactor& other) const {
  return state_->analysis != nullptr && state_->analysis == other.state_->analysis;
}

Result<SparseFactor> SparseFactor::with_outer_products(double weight,
                                                       std::span<const Terms> vectors,
                                                       SparseFactor* spent) const {
  const std::uint64_t n = state_->size;
  for (const Terms& vector : vectors) {
    for (const Term& term : vector)
      TESSIVAR_CHECK(term.index < n, "an update names a missing unknown");
  }
  TESSIVAR_CHECK(weight >= 0.0, "an update has a negative weight");
  TESSIVAR_CHECK(spent != this, "a factor lends its memory to its own update");
  const bool narrow = state_->factor != nullptr && is_narrow(*state_->factor);
  std::unique_ptr<State> state;
  Tallied copying(n > 0 && !state_->factor->is_super ? &factor_copies_done : nullptr);
  // A spent factor of the same line of updates differs from this one in a few columns only.
  const auto lend = [&](const State& from, State& to) {
    return (is_narrow(*from.factor) ? copy_changed_columns<int>(from, to)
                                    : copy_changed_columns<Index>(from, to)) ||
           copy_simplicial_into(*from.factor, *to.factor);
  };
  if (n > 0 && spent != nullptr && spent->state_ != nullptr && spent->state_->factor != nullptr &&
      lend(*state_, *spent->state_)) {
    state = std::move(spent->state_);
  } else {
    state = std::make_unique<State>(narrow);
  }
  state->size = n;
  state->analysis = state_->analysis;
  if (n == 0) return SparseFactor(std::move(state));
  // A supernodal factor is converted to the form the update works on (below) and narrowed
  // to 32-bit indices in one pass when it fits; so are the factors updated from it later.
  if (state->factor == nullptr && state_->factor->is_super) {
    Tallied converting(&conversions_done);
    auto narrowed = std::make_unique<State>(true);
    narrowed->size = n;
    narrowed->analysis = state->analysis;
    narrowed->factor = narrowed_copy(*state_->factor, narrowed->common);
    if (narrowed->factor != nullptr) state = std::move(narrowed);
  }
  if (state->factor == nullptr) {
    auto* source = const_cast<cholmod_factor*>(state_->factor);  // only read
    state->factor = narrow ? cholmod_copy_factor(source, state->common.get())
                           : cholmod_l_copy_factor(source, state->common.get());
  }
  copying.stop();
  if (state->factor == nullptr)
    return std::unexpected(factorisation_failure(status_text(state->common.status())));

  // The update works on a simplicial LDL' factor. It is kept packed: the solves against it
  // then stream one contiguous run of columns (a supernodal factor converted in place would
  // leave the upper triangle of every diagonal block as gaps between them), and a column
  // that an update makes longer is moved to the end by the update itself.
  if ((state->factor->is_super || state->factor->is_ll) &&
      !cholmod_l_change_factor(CHOLMOD_REAL, false, false, true, true, state->factor,
                               state->common.get())) {
    return std::unexpected(factorisation_failure(status_text(state->common.status())));
  }
  cholmod_factor* l = state->factor;
  const double root = std::sqrt(weight);
  Tallied updating(&updates_done);
  const bool done = is_narrow(*l) ? update_factor<int>(*l, root, vectors, state->common.get())
                                  : update_factor<Index>(*l, root, vectors, state->common.get());
  updating.stop();
  if (!done || state->common.status() < 0)
    return std::unexpected(factorisation_failure(status_text(state->common.status())));
  // The solve form checks the pivots of the columns it takes from the factor; the others are
  // the source's, checked when it was made.
  std::uint64_t minor = n;
  {
    Tallied laying_out(&solve_layouts_done);
    const ChainedLdl* from = state_->solves_chained ? &state_->chained : nullptr;
    try {
      state->solves_chained =
          is_narrow(*l)
              ? make_chained<int>(*l, from, first_rows<int>(*l, vectors),
                                  state->analysis.get(), state->chained, minor)
              : make_chained<Index>(*l, from, first_rows<Index>(*l, vectors),
                                    state->analysis.get(), state->chained, minor);
    } catch (const std::bad_alloc&) {
      return std::unexpected(factorisation_failure(status_text(CHOLMOD_OUT_OF_MEMORY)));
    }
  }
  if (!state->solves_chained) {
    Tallied scanning(&pivot_scans_done);
    minor = first_bad_pivot(*l);
  }
  if (minor < n) return std::unexpected(bad_pivot(minor, n));
  return SparseFactor(std::move(state));
}

bool SparseFactor::lends_to_updates() const {
  return state_ != nullptr && state_->factor != nullptr && !state_->factor->is_super;
}

double SparseFactor::update_share(std::span<const Terms> vectors) const {
  const std::uint64_t n = state_->size;
  for (const Terms& vector : vectors) {
    for (const Term& term : vector)
      TESSIVAR_CHECK(term.index < n, "an update names a missing unknown");
  }
  if (n == 0 || vectors.empty()) return 0.0;
  Tallied tallied(&update_estimates_done);
  // The elimination tree and the column lengths of L, in the factor's order.
  const cholmod_factor& l = *state_->factor;
  const auto count = static_cast<std::size_t>(n);
  std::vector<Index> parent(count, -1);
  std::vector<double> length(count, 0.0);
  if (l.is_super) {
    const auto* super = static_cast<const Index*>(l.super);
    const auto* row_starts = static_cast<const Index*>(l.pi);
    const auto* row_numbers = static_cast<const Index*>(l.s);
    for (std::size_t s = 0; s < l.nsuper; ++s) {
      const Index columns = super[s + 1] - super[s];
      const Index rows = row_starts[s + 1] - row_starts[s];
      for (Index k = 0; k < columns; ++k) {
        const auto j = static_cast<std::size_t>(super[s] + k);
        length[j] = static_cast<double>(rows - k);
        if (k + 1 < columns) {
          parent[j] = super[s] + k + 1;
        } else if (rows > columns) {
          parent[j] = row_numbers[row_starts[s] + columns];
        }
      }
    }
  } else {
    for (std::size_t j = 0; j < count; ++j) {
      const Index column_length = index_at(l, l.nz, j);
      length[j] = static_cast<double>(column_length);
      if (column_length > 1) {
        parent[j] = index_at(l, l.i, static_cast<std::size_t>(index_at(l, l.p, j)) + 1);
      }
    }
  }
  double factorisation = 0.0;
  double stored = 0.0;
  for (const double c : length) {
    factorisation += c * c;
    stored += c;
  }
  std::vector<Index> position(count);
  for (std::size_t k = 0; k < count; ++k)
    position[static_cast<std::size_t>(index_at(l, l.Perm, k))] = static_cast<Index>(k);
  // Each vector changes the columns on the paths from its entries to the root.
  std::vector<std::size_t> seen(count, 0);
  double walked = 0.0;
  for (std::size_t v = 0; v < vectors.size(); ++v) {
    for (const Term& term : vectors[v]) {
      for (Index j = position[term.index]; j >= 0 && seen[static_cast<std::size_t>(j)] != v + 1;
           j = parent[static_cast<std::size_t>(j)]) {
        seen[static_cast<std::size_t>(j)] = v + 1;
        walked += length[static_cast<std::size_t>(j)];
      }
    }
  }
  // An updated entry costs a few times a factorisation's multiply-add, which runs in dense
  // blocks; the copy and conversion of the factor cost about one pass over it.
  return (kUpdateEntryCost * walked + kCopyEntryCost * stored) / std::max(factorisation, 1.0);
}

std::vector<double> SparseFactor::solve(std::span<const double> rhs) const {
  return solve_with(rhs, state_->solves_chained);
}

std::vector<double> SparseFactor::solve_by_library(std::span<const double> rhs) const {
  return solve_with(rhs, false);
}

std::vector<double> SparseFactor::solve_with(std::span<const double> rhs, bool chained) const {
  TESSIVAR_CHECK(rhs.size() == state_->size,
                 "a right-hand side does not match the size of its system");
  if (state_->size == 0) return {};
  Tallied tallied(&solves_done);
  Tallied simplicial(state_->factor->is_super ? nullptr : &simplicial_solves_done);
  std::unique_lock lock(state_->workspace_mutex, std::try_to_lock);
  std::unique_ptr<SolveWorkspace> own;
  SolveWorkspace* workspace = nullptr;
  if (lock.owns_lock()) {
    if (state_->workspace == nullptr)
      state_->workspace = std::make_unique<SolveWorkspace>(state_->common.narrow());
    workspace = state_->workspace.get();
  } else {
    own = std::make_unique<SolveWorkspace>(state_->common.narrow());
    workspace = own.get();
  }
  if (chained) {
    std::vector<double> x(rhs.size());
    workspace->chained.resize(rhs.size());
    (state_->chained.narrow ? solve_chained<int> : solve_chained<Index>)(
        state_->chained, rhs.data(), x.data(), workspace->chained.data());
    return x;
  }
  cholmod_dense b{};
  b.nrow = b.nzmax = b.d = rhs.size();
  b.ncol = 1;
  b.x = const_cast<double*>(rhs.data());  // read only
  b.xtype = CHOLMOD_REAL;
  b.dtype = CHOLMOD_DOUBLE;
  int done = 0;
  {
    InCallingThread serial(state_->factor->is_super);
    done =
        state_->common.narrow()
            ? cholmod_solve2(CHOLMOD_A, state_->factor, &b, nullptr, &workspace->solution, nullptr,
                             &workspace->permuted, &workspace->scratch, workspace->common.get())
            : cholmod_l_solve2(CHOLMOD_A, state_->factor, &b, nullptr, &workspace->solution,
                               nullptr, &workspace->permuted, &workspace->scratch,
                               workspace->common.get());
  }
  if (done == 0 || workspace->solution == nullptr) throw std::bad_alloc();
  const auto* first = static_cast<const double*>(workspace->solution->x);
  return std::vector<double>(first, first + rhs.size());
}

// The last assembled pattern: the positions in entry order (the reuse test), its assembly and
// the symbolic analysis, once one was needed.
struct FactorCache::Record {
  // Per entry, row × size + column: one word per entry, the map systems have millions. A
  // system too large for that key (size above 2³²) keeps none and never passes the test.
  std::vector<std::uint64_t> positions;
  std::size_t entry_count = 0;
  Assembly assembly;
  std::shared_ptr<const SymbolicAnalysis> analysis;
};

namespace {

bool has_position_keys(std::uint64_t size) { return size <= (std::uint64_t{1} << 32); }

std::uint64_t position_key(const SparseEntry& entry, std::uint64_t size) {
  return entry.row * size + entry.column;
}

}  // namespace

LinalgCounts linalg_counts() {
  return {analyses_done.read(),         factorisations_done.read(), factor_copies_done.read(),
          conversions_done.read(),      updates_done.read(),        update_estimates_done.read(),
          pivot_scans_done.read(),      solve_layouts_done.read(),  solves_done.read(),
          simplicial_solves_done.read()};
}

LinalgCounts LinalgCounts::since(const LinalgCounts& before) const {
  const auto minus = [](const LinalgWork& a, const LinalgWork& b) {
    return LinalgWork{a.count - b.count, a.seconds - b.seconds};
  };
  return {minus(analyses, before.analyses),
          minus(factorisations, before.factorisations),
          minus(factor_copies, before.factor_copies),
          minus(conversions, before.conversions),
          minus(updates, before.updates),
          minus(update_estimates, before.update_estimates),
          minus(pivot_scans, before.pivot_scans),
          minus(solve_layouts, before.solve_layouts),
          minus(solves, before.solves),
          minus(simplicial_solves, before.simplicial_solves)};
}

FactorCache::FactorCache() = default;
FactorCache::~FactorCache() = default;

FactorCacheCounts FactorCache::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

namespace {

Result<SparseFactor> factor_whole(const SparseSystem& system, bool by_library) {
  Result<Assembly> assembly = assemble(system);
  if (!assembly) return std::unexpected(assembly.error());
  Result<std::vector<double>> values = scatter(*assembly, system);
  if (!values) return std::unexpected(values.error());
  auto analysis = analyse_unless_empty(assembly->structure);
  if (!analysis) return std::unexpected(analysis.error());
  return factorise(std::move(*analysis), assembly->structure, *values, nullptr, by_library);
}

}  // namespace

Result<SparseFactor> SparseSystem::factor() const { return factor_whole(*this, false); }

Result<SparseFactor> SparseSystem::factor_by_library() const { return factor_whole(*this, true); }

Result<SparseFactor> SparseSystem::factor_cached(FactorCache& cache,
                                                 std::uint64_t* pattern_serial) const {
  return factor_with_cache(cache, nullptr, pattern_serial);
}

Result<SparseFactor> SparseSystem::take_factor_cached(FactorCache& cache,
                                                      std::uint64_t* pattern_serial) {
  return factor_with_cache(cache, &entries, pattern_serial);
}

Result<SparseFactor> SparseSystem::factor_with_cache(FactorCache& cache,
                                                     std::vector<SparseEntry>* taken,
                                                     std::uint64_t* pattern_serial) const {
  std::lock_guard lock(cache.mutex_);
  const FactorCache::Record* old = cache.record_.get();
  // Keys of entries inside the system name their positions alone; one outside it fails the
  // assembly below.
  bool same_positions = old != nullptr && old->assembly.structure.size == size &&
                        old->entry_count == entries.size() && has_position_keys(size);
  for (std::size_t e = 0; same_positions && e < entries.size(); ++e) {
    same_positions = entries[e].row < size && entries[e].column < size &&
                     old->positions[e] == position_key(entries[e], size);
  }
  if (!same_positions) {
    Result<Assembly> assembly = assemble(*this);
    if (!assembly) return std::unexpected(assembly.error());
    auto record = std::make_unique<FactorCache::Record>();
    record->entry_count = entries.size();
    if (has_position_keys(size)) {
      try {
        record->positions.resize(entries.size());
      } catch (const std::bad_alloc&) {
        return std::unexpected(assembly_failure("out of memory"));
      }
      for (std::size_t e = 0; e < entries.size(); ++e)
        record->positions[e] = position_key(entries[e], size);
    }
    record->assembly = std::move(*assembly);
    // The analysis depends on the structure alone, so an entry list in another order or with
    // other repetitions keeps it.
    if (old != nullptr && old->assembly.structure == record->assembly.structure) {
      record->analysis = old->analysis;
    }
    cache.record_ = std::move(record);
    ++cache.counts_.patterns_built;
    ++cache.serial_;
  }
  TESSIVAR_CHECK(cache.record_ != nullptr, "kept just above");
  if (pattern_serial != nullptr) *pattern_serial = cache.serial_;
  Result<std::vector<double>> values = scatter(cache.record_->assembly, *this);
  // A new vector, so that the memory goes: assigning {} would keep the capacity.
  if (taken != nullptr) *taken = std::vector<SparseEntry>();
  return cache.factor_record(std::move(values));
}

std::optional<Result<SparseFactor>> FactorCache::factor_values(std::uint64_t pattern_serial,
                                                               std::span<const double> values) {
  std::lock_guard lock(mutex_);
  if (record_ == nullptr || pattern_serial != serial_) return std::nullopt;
  TESSIVAR_CHECK(values.size() == record_->entry_count,
                 "the values do not match the entries of the cached pattern");
  return factor_record(scatter(record_->assembly, [&](std::uint64_t e) { return values[e]; }));
}

void FactorCache::give_back(SparseFactor&& spent) {
  SparseFactor factor = std::move(spent);
  std::lock_guard lock(mutex_);
  if (record_ == nullptr || factor.state_ == nullptr || spares_.size() >= kSpareFactors ||
      !refactorisable(*factor.state_, record_->analysis)) {
    return;
  }
  spares_.push_back(std::move(factor));
}

void FactorCache::drop_spares() {
  std::vector<SparseFactor> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(spares_);
  }
}

Result<SparseFactor> FactorCache::factor_record(Result<std::vector<double>> values) {
  if (!values) return std::unexpected(values.error());
  Record& record = *record_;
  const std::uint64_t size = record.assembly.structure.size;
  if (record.analysis == nullptr && size > 0) {
    auto analysis = analyse(record.assembly.structure);
    if (!analysis) return std::unexpected(analysis.error());
    record.analysis = std::move(*analysis);
    ++counts_.analyses;
  }
  ++counts_.factorisations;
  std::unique_ptr<SparseFactor::State> reuse;
  while (!spares_.empty() && reuse == nullptr) {
    if (refactorisable(*spares_.back().state_, record.analysis))
      reuse = std::move(spares_.back().state_);
    spares_.pop_back();
  }
  if (reuse != nullptr) ++counts_.refilled;
  return factorise(record.analysis, record.assembly.structure, *values, std::move(reuse));
}

bool dense_cholesky_rows(std::size_t n, std::span<const double> lower, std::vector<double>& l,
                         std::size_t from) {
  TESSIVAR_CHECK(from <= n && lower.size() == n * (n + 1) / 2,
                 "a packed dense matrix does not hold its lower triangle");
  TESSIVAR_CHECK(l.size() >= from * (from + 1) / 2, "a dense factor lacks its leading rows");
  // Every entry sums its products in k order; four rows are taken at a time only so that their
  // sums overlap in time. Rows before `from` are read, never written.
  l.resize(n * (n + 1) / 2);
  const auto at = [](std::size_t i, std::size_t j) { return i * (i + 1) / 2 + j; };
  const auto entry = [&](std::size_t i, std::size_t j, double products) {
    const double sum = lower[at(i, j)] - products;
    if (j < i) {
      l[at(i, j)] = sum / l[at(j, j)];
    } else if (sum > 0.0) {
      l[at(i, i)] = std::sqrt(sum);
    } else {  // zero, negative or NaN
      return false;
    }
    return true;
  };
  std::size_t i = from;
  for (; i + 4 <= n; i += 4) {
    const double* r0 = &l[at(i, 0)];
    const double* r1 = &l[at(i + 1, 0)];
    const double* r2 = &l[at(i + 2, 0)];
    const double* r3 = &l[at(i + 3, 0)];
    for (std::size_t j = 0; j <= i; ++j) {
      const double* rj = &l[at(j, 0)];
      double p0 = 0.0;
      double p1 = 0.0;
      double p2 = 0.0;
      double p3 = 0.0;
      for (std::size_t k = 0; k < j; ++k) {
        p0 += r0[k] * rj[k];
        p1 += r1[k] * rj[k];
        p2 += r2[k] * rj[k];
        p3 += r3[k] * rj[k];
      }
      if (!entry(i, j, p0) || !entry(i + 1, j, p1) || !entry(i + 2, j, p2) ||
          !entry(i + 3, j, p3)) {
        return false;
      }
    }
    // The corner of the block: rows i + 1 … i + 3 against the block's own rows.
    for (std::size_t row = i + 1; row < i + 4; ++row) {
      for (std::size_t j = i + 1; j <= row; ++j) {
        double products = 0.0;
        for (std::size_t k = 0; k < j; ++k) products += l[at(row, k)] * l[at(j, k)];
        if (!entry(row, j, products)) return false;
      }
    }
  }
  for (; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double products = 0.0;
      for (std::size_t k = 0; k < j; ++k) products += l[at(i, k)] * l[at(j, k)];
      if (!entry(i, j, products)) return false;
    }
  }
  return true;
}

std::vector<double> dense_cholesky_solve(std::size_t n, std::span<const double> l,
                                         std::span<const double> rhs) {
  TESSIVAR_CHECK(rhs.size() == n && l.size() >= n * (n + 1) / 2,
                 "a right-hand side does not match the size of its system");
  const auto at = [](std::size_t i, std::size_t j) { return i * (i + 1) / 2 + j; };
  std::vector<double> y(rhs.begin(), rhs.end());
  for (std::size_t j = 0; j < n; ++j) {
    double products = 0.0;
    for (std::size_t k = 0; k < j; ++k) products += l[at(j, k)] * y[k];
    y[j] = (y[j] - products) / l[at(j, j)];
  }
  for (std::size_t j = n; j-- > 0;) {
    double products = 0.0;
    for (std::size_t k = j + 1; k < n; ++k) products += l[at(k, j)] * y[k];
    y[j] = (y[j] - products) / l[at(j, j)];
  }
  return y;
}

Result<std::vector<double>> solve_dense_cholesky(std::size_t n, std::span<const double> matrix,
                                                 std::span<const double> rhs) {
  TESSIVAR_CHECK(rhs.size() == n, "a right-hand side does not match the size of its system");
  TESSIVAR_CHECK(n == 0 || (matrix.size() % n == 0 && matrix.size() / n == n),
                 "a dense matrix does not hold n × n values");
  TESSIVAR_CHECK(n != 0 || matrix.empty(), "a dense matrix does not hold n × n values");
  std::vector<double> lower;
  lower.reserve(n * (n + 1) / 2);
  for (std::size_t i = 0; i < n; ++i) {
    lower.insert(lower.end(), matrix.begin() + static_cast<std::ptrdiff_t>(i * n),
                 matrix.begin() + static_cast<std::ptrdiff_t>(i * n + i + 1));
  }
  std::vector<double> l;
  if (!dense_cholesky_rows(n, lower, l, 0)) {
    return std::unexpected(Error::numerical_failure("the dense system is not positive definite"));
  }
  return dense_cholesky_solve(n, l, rhs);
}

}  // namespace tessivar
