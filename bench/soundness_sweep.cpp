// Remeshes one shared test mesh with one settings text and prints one row of the soundness
// sweep: whether the method's own result (before the entry refuses an unsound one; with a
// symmetry axis, the mirrored whole) has an edge used by three faces or more, an edge used
// twice in one direction, or a border the input lacks, other than those the input brought; for
// a sound result also what it keeps of the input's faults, its quads, share of regular inner
// vertices, hard-edge distance (percent of the diagonal, bench/quality.h) and pieces meshed
// through the fallback; for every result its area over the input's (faces fanned from their
// first corner) and a hash of its positions and faces, so that results meant to stay can be
// compared byte for byte between two sweeps.
//   build/bench/soundness_sweep MESH [key=value ...]   MESH: a file name in the shared meshes
// Exit status: 0 sound or failed with an error, 3 unsound. scripts/soundness-sweep runs it
// over every shared mesh, method and size, each run in a process of its own under a time limit.
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "bench/one_run.h"
#include "bench/quality.h"
#include "src/geometry.h"
#include "src/remesher/result_checks.h"

namespace {

using namespace tessivar;

// FNV-1a over the positions' bits and the faces.
std::uint64_t hash_of(const PolyMesh& mesh) {
  std::uint64_t value = 14695981039346656037ull;
  const auto bytes = [&value](const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 1099511628211ull;
  };
  for (const Vector3& p : mesh.positions) bytes(&p, sizeof p);
  for (const auto& f : mesh.faces) {
    const std::size_t size = f.size();
    bytes(&size, sizeof size);
    bytes(f.data(), f.size() * sizeof f[0]);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessivar;
  const std::optional<bench::OneRun> run = bench::read_one_run(argc, argv);
  if (!run) return 2;
  SilentRecorder recorder;
  const auto [result, seconds] = bench::run_timed(*run, recorder);

  std::string outcome = "sound";
  int status = 0;
  if (!result) {
    outcome = "failed: " + result.error().message();
  } else if (auto sound = check_result_sound(result->mesh, run->mesh); !sound) {
    outcome = "UNSOUND: " + sound.error().message();
    status = 3;
  } else {
    const ResultFaults faults = count_result_faults(result->mesh, run->mesh, [&run] {
      return welded_border_loops(run->mesh);
    });
    if (faults.kept.crowded + faults.kept.same_direction + faults.kept.borders > 0) {
      outcome += fmt::format(" keeping the input's {} crowded, {} same-direction, {} borders",
                             faults.kept.crowded, faults.kept.same_direction, faults.kept.borders);
    }
    const PolyMeshStatistics stats = result->mesh.statistics();
    const double hard = bench::hard_edge_distance(run->mesh, result->mesh,
                                                  bench::diagonal_of(run->mesh), run->settings);
    outcome +=
        fmt::format("  quads {} regular {:.2f}% hard {:.3f}% fallback {}", stats.quads,
                    bench::regular_share(stats), hard, result->totals.pieces_through_fallback);
  }
  if (result) {
    const double input_area = surface_area(run->mesh);
    outcome += fmt::format("  area {:.4f} hash {:016x}",
                           input_area > 0.0 ? face_area(result->mesh) / input_area : 0.0,
                           hash_of(result->mesh));
  }
  std::printf("%-26s %-36s %8.1f  %s\n", run->name.c_str(), run->shown.c_str(), seconds,
              outcome.c_str());
  return status;
}
