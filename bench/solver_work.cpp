// Remeshes one shared test mesh and prints the run's stage times and the sparse solver's work
// by kind: how often each ran and the seconds it took.
//   build/bench/solver_work MESH [key=value ...]   MESH: a file name in the shared meshes
#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

#include "bench/one_run.h"
#include "src/linalg.h"

int main(int argc, char** argv) {
  using namespace tessivar;
  const std::optional<bench::OneRun> run = bench::read_one_run(argc, argv);
  if (!run) return 2;
  SilentRecorder recorder;
  const LinalgCounts before = linalg_counts();
  const auto [result, seconds] = bench::run_timed(*run, recorder);
  const LinalgCounts work = linalg_counts().since(before);
  if (!result) {
    std::printf("%s: failed after %.2f s: %s\n", run->name.c_str(), seconds,
                result.error().message().c_str());
    return 1;
  }
  std::printf("%s %s: %.3f s\n", run->name.c_str(), run->shown.c_str(), seconds);
  for (const StageTime& stage : result->totals.stage_times.entries) {
    std::printf("  %-22s %8.3f s\n", stage.label,
                std::chrono::duration<double>(stage.elapsed).count());
  }
  const std::pair<const char*, LinalgWork> kinds[] = {
      {"analyses", work.analyses},
      {"factorisations", work.factorisations},
      {"factor copies", work.factor_copies},
      {"conversions", work.conversions},
      {"updates", work.updates},
      {"update estimates", work.update_estimates},
      {"pivot scans", work.pivot_scans},
      {"solve layouts", work.solve_layouts},
      {"solves", work.solves},
      {"  simplicial solves", work.simplicial_solves},
  };
  for (const auto& [name, kind] : kinds) {
    std::printf("  %-22s %8llu %8.3f s\n", name, static_cast<unsigned long long>(kind.count),
                kind.seconds);
  }
  return 0;
}
