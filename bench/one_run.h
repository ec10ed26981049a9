// One run of a method on one shared test mesh, given on the command line as
//   MESH [key=value ...]   MESH: a file name in the shared meshes
// for the tools that print a line or a row per run (soundness_sweep, chain_notes).
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "bench/bench_meshes.h"
#include "src/remesh.h"
#include "src/symmetry.h"

namespace tessivar::bench {

struct OneRun {
  std::string name;   // the mesh's file name
  std::string shown;  // the settings words, one space apart
  RemeshSettings settings;
  TriMesh mesh;
};

// The mesh and the settings (on the defaults) of the command line; nothing, with the usage or
// the settings' error printed, when they are missing or do not parse.
inline std::optional<OneRun> read_one_run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MESH [key=value ...]\n", argv[0]);
    return std::nullopt;
  }
  OneRun run{argv[1], "", default_settings(), {}};
  std::string text;
  for (int i = 2; i < argc; ++i) {
    text += std::string(argv[i]) + "\n";
    if (i > 2) run.shown += ' ';
    run.shown += argv[i];
  }
  if (auto parsed = parse_settings(run.settings, text); !parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().message().c_str());
    return std::nullopt;
  }
  run.mesh = read_mesh(run.name);
  return run;
}

// The settings' method itself on the mesh, or the symmetric road when the settings name an axis
// (not the entry, which would turn an unsound result into an error), and the seconds it took.
// The symmetric road's own cut run goes through the entry, so an unsound cut run fails.
inline std::pair<Result<PieceResult>, double> run_timed(const OneRun& run, Recorder& recorder) {
  const auto start = std::chrono::steady_clock::now();
  Result<PieceResult> result =
      run.settings.symmetry
          ? remesh_symmetric(run.settings, run.mesh, RemeshGuides{}, *run.settings.symmetry,
                             recorder)
          : make_method(run.settings.method)->run(run.mesh, RemeshGuides{}, run.settings, recorder);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {std::move(result), seconds};
}

}  // namespace tessivar::bench
