// Remeshes one shared test mesh with one settings text and prints one row of the soundness
// sweep: whether the method's own result (before the entry refuses an unsound one) has an edge
// used by three faces or more, an edge used twice in one direction, or a border the input lacks;
// for a sound result also its quads, share of regular inner vertices, hard-edge distance (percent
// of the diagonal, bench/quality.h) and pieces meshed through the fallback.
//   build/bench/soundness_sweep MESH [key=value ...]   MESH: a file name in the shared meshes
// Exit status: 0 sound or failed with an error, 3 unsound. scripts/soundness-sweep runs it
// over every shared mesh, method and size, each run in a process of its own under a time limit.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_meshes.h"
#include "bench/quality.h"
#include "src/remesh.h"
#include "src/remesher/result_checks.h"

int main(int argc, char** argv) {
  using namespace tessivar;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MESH [key=value ...]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  std::string text, shown;
  for (int i = 2; i < argc; ++i) {
    text += std::string(argv[i]) + "\n";
    shown += (i > 2 ? " " : "") + std::string(argv[i]);
  }
  RemeshSettings settings = default_settings();
  if (auto parsed = parse_settings(settings, text); !parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().message().c_str());
    return 2;
  }
  const TriMesh mesh = bench::read_mesh(name);

  // The method itself, not the entry: the entry would turn an unsound result into an error.
  const auto start = std::chrono::steady_clock::now();
  SilentRecorder recorder;
  const Result<PieceResult> result =
      make_method(settings.method)->run(mesh, RemeshGuides{}, settings, recorder);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string outcome = "sound";
  int status = 0;
  if (!result) {
    outcome = "failed: " + result.error().message();
  } else if (auto sound = check_result_sound(result->mesh, mesh); !sound) {
    outcome = "UNSOUND: " + sound.error().message();
    status = 3;
  }
  if (status == 0 && result) {
    const PolyMeshStatistics stats = result->mesh.statistics();
    std::uint64_t inner = 0;
    for (const auto& [valence, count] : stats.valence_histogram) inner += count;
    const auto four = stats.valence_histogram.find(4);
    const double regular = 100.0 * double(four == stats.valence_histogram.end() ? 0 : four->second) /
                           double(std::max<std::uint64_t>(inner, 1));
    const double hard = bench::hard_edge_distance(mesh, result->mesh, bench::diagonal_of(mesh),
                                                  settings);
    outcome += fmt::format("  quads {} regular {:.2f}% hard {:.3f}% fallback {}", stats.quads,
                           regular, hard, result->totals.pieces_through_fallback);
  }
  std::printf("%-26s %-36s %8.1f  %s\n", name.c_str(), shown.c_str(), seconds, outcome.c_str());
  return status;
}
