// The seamless map of a work surface of about 200k triangles (fandisk through the opening
// stages): building the problem, the assembly, the symbolic analysis with the numeric
// factorisation (cold) and the numeric factorisation alone (warm), one solve with a factor as
// factorised and with one updated, updates of a factor with added conditions, and stiffening
// rounds with their reuse of one analysis.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "bench/openings.h"
#include "src/parametrization/seamless.h"
#include "src/remesher/preamble.h"

namespace tessivar {
namespace {

const bench::Opening& opening() {
  static const bench::Opening made =
      bench::run_opening("fandisk.obj", WorkMeshBudget{100.0, 200000, 200000});
  return made;
}

ParametrizationProblem problem() {
  auto built =
      ParametrizationProblem::build(opening().surface, opening().field, opening().edge_length);
  if (!built) std::abort();
  return std::move(*built);
}

std::vector<Condition> all_conditions(const ParametrizationProblem& p) {
  std::vector<Condition> conditions = p.seam_conditions();
  auto aligned = p.alignment_conditions();
  conditions.insert(conditions.end(), aligned.first.begin(), aligned.first.end());
  return conditions;
}

void label(benchmark::State& state, const ParametrizationProblem& p) {
  state.counters["triangles"] = double(opening().surface.mesh.triangle_count());
  state.counters["unknowns"] = double(p.unknown_count());
}

void BM_MapProblemBuild(benchmark::State& state) {
  opening();  // made once, outside the timing
  for (auto _ : state) {
    ParametrizationProblem p = problem();
    benchmark::DoNotOptimize(all_conditions(p));
  }
  label(state, problem());
}

// Assembly, ordering, symbolic analysis and numeric factorisation with an empty cache.
void BM_MapFactorCold(benchmark::State& state) {
  const ParametrizationProblem p = problem();
  const std::vector<double> multipliers(opening().surface.mesh.triangle_count(), 1.0);
  const AssembledSystem assembled = p.assemble(multipliers, all_conditions(p), 1e4);
  for (auto _ : state) {
    FactorCache cache;
    benchmark::DoNotOptimize(assembled.system.factor_cached(cache));
  }
  label(state, p);
  state.counters["entries"] = double(assembled.system.entries.size());
}

// The numeric factorisation alone: the cached analysis reused with other multipliers.
void BM_MapFactorNumeric(benchmark::State& state) {
  const ParametrizationProblem p = problem();
  std::vector<double> multipliers(opening().surface.mesh.triangle_count(), 1.0);
  const std::vector<Condition> conditions = all_conditions(p);
  if (!p.factor(p.assemble(multipliers, conditions, 1e4).system)) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    multipliers[state.iterations() % multipliers.size()] *= 2.0;
    const AssembledSystem assembled = p.assemble(multipliers, conditions, 1e4);
    state.ResumeTiming();
    benchmark::DoNotOptimize(p.factor(assembled.system));
  }
  label(state, p);
  state.counters["factorisations"] = double(p.factor_counts().factorisations);
  state.counters["analyses"] = double(p.factor_counts().analyses);
  state.counters["patterns"] = double(p.factor_counts().patterns_built);
}

// The same factorisations with the values alone handed to the cache, as the solves do while
// the positions stay: no positions listed, compared or copied.
void BM_MapFactorValues(benchmark::State& state) {
  const ParametrizationProblem p = problem();
  std::vector<double> multipliers(opening().surface.mesh.triangle_count(), 1.0);
  const std::vector<Condition> conditions = all_conditions(p);
  FactorCache cache;
  std::uint64_t serial = 0;
  if (!p.assemble(multipliers, conditions, 1e4).system.factor_cached(cache, &serial)) std::abort();
  std::vector<double> values;
  for (auto _ : state) {
    state.PauseTiming();
    multipliers[state.iterations() % multipliers.size()] *= 2.0;
    const AssembledSystem assembled = p.assemble(multipliers, conditions, 1e4);
    values.clear();
    for (const SparseEntry& e : assembled.system.entries) values.push_back(e.value);
    state.ResumeTiming();
    benchmark::DoNotOptimize(cache.factor_values(serial, values));
  }
  label(state, p);
  state.counters["factorisations"] = double(cache.counts().factorisations);
  state.counters["refilled"] = double(cache.counts().refilled);
}

void BM_MapAssemble(benchmark::State& state) {
  const ParametrizationProblem p = problem();
  const std::vector<double> multipliers(opening().surface.mesh.triangle_count(), 1.0);
  const std::vector<Condition> conditions = all_conditions(p);
  for (auto _ : state) benchmark::DoNotOptimize(p.assemble(multipliers, conditions, 1e4));
  label(state, p);
}

// The map's system under all its conditions, assembled and factorised.
struct FactoredMap {
  ParametrizationProblem problem;
  AssembledSystem assembled;
  SparseFactor factor;
};

FactoredMap factored_map() {
  ParametrizationProblem p = problem();
  const std::vector<double> multipliers(opening().surface.mesh.triangle_count(), 1.0);
  AssembledSystem assembled = p.assemble(multipliers, all_conditions(p), 1e4);
  auto factor = p.factor(assembled.system);
  if (!factor) std::abort();
  return {std::move(p), std::move(assembled), std::move(*factor)};
}

// One iteration's triangular solves.
void BM_MapTriangularSolve(benchmark::State& state) {
  const FactoredMap map = factored_map();
  for (auto _ : state) benchmark::DoNotOptimize(map.factor.solve(map.assembled.rhs));
  label(state, map.problem);
}

// One iteration's triangular solves against a factor updated with a condition, as every solve
// of the integer-grid rounding after its first batch runs: the update leaves the factor
// simplicial.
void BM_MapTriangularSolveUpdated(benchmark::State& state) {
  const FactoredMap map = factored_map();
  const auto updated =
      map.factor.with_outer_products(map.assembled.penalty, std::vector<Terms>{{{0, 1.0}}});
  if (!updated) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(updated->solve(map.assembled.rhs));
  label(state, map.problem);
}

// A factor updated with range(0) conditions that each hold one unknown, as the integer-grid
// rounding adds them, against the numeric factorisation above; share is the estimate the
// problem compares with a factorisation.
void BM_MapFactorUpdate(benchmark::State& state) {
  const FactoredMap map = factored_map();
  std::vector<Terms> vectors;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    vectors.push_back({{std::uint64_t(i * 7919) % map.problem.unknown_count(), 1.0}});
  for (auto _ : state)
    benchmark::DoNotOptimize(map.factor.with_outer_products(map.assembled.penalty, vectors));
  state.counters["share"] = map.factor.update_share(vectors);
}

// Three stiffening rounds of one map (round limit 2): every solve after the first reuses the
// analysis. The parametrizer's rounds go up to 40, each costing about one numeric
// factorisation.
void BM_MapSolveRounds(benchmark::State& state) {
  std::uint64_t rounds = 0, factorisations = 0, analyses = 0, patterns = 0;
  std::uint64_t folded_first = 0, folded_kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const ParametrizationProblem p = problem();
    const std::vector<Condition> conditions = all_conditions(p);
    std::vector<double> multipliers(opening().surface.mesh.triangle_count(), 1.0);
    MapReport report;
    state.ResumeTiming();
    benchmark::DoNotOptimize(solve_rounds(p, conditions, multipliers, {}, 2, report));
    state.PauseTiming();
    rounds = report.stiffening_rounds;
    folded_first = report.first_round_folded;
    folded_kept = report.folded_at_end;
    factorisations = p.factor_counts().factorisations;
    analyses = p.factor_counts().analyses;
    patterns = p.factor_counts().patterns_built;
    state.ResumeTiming();
  }
  state.counters["kept_round"] = double(rounds);
  state.counters["folded_first"] = double(folded_first);
  state.counters["folded_kept"] = double(folded_kept);
  state.counters["factorisations"] = double(factorisations);
  state.counters["analyses"] = double(analyses);
  state.counters["patterns"] = double(patterns);
}

BENCHMARK(BM_MapProblemBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapAssemble)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFactorCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFactorNumeric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFactorValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapTriangularSolve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapTriangularSolveUpdated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapFactorUpdate)->Arg(1)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapSolveRounds)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tessivar
