// Runs the triangles method on every shared test mesh, and the integer-grid method on a few
// small ones at 1000 quads, and prints one hash line per run over the output arrays
// (positions, faces, hard edges, creases), so that a change meant to keep every result can be
// checked byte for byte. With `large`, only the triangles method at its defaults on the bunny
// midpoint-subdivided twice (1.1M triangles), with the run's time.
//   build/bench/output_hashes [threads] [large]   threads: the pool's width, all if absent or 0
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_meshes.h"
#include "src/remesh.h"

namespace {

using namespace tessivar;

// FNV-1a over raw bytes: doubles are hashed by their bits, so any change shows.
struct Hash {
  std::uint64_t value = 14695981039346656037ull;
  void bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value = (value ^ p[i]) * 1099511628211ull;
  }
  template <class T>
  void add(const T& v) {
    bytes(&v, sizeof v);
  }
};

std::string run(const TriMesh& mesh, const RemeshSettings& settings) {
  SilentRecorder recorder;
  const Result<PieceResult> result = remesh(settings, mesh, RemeshGuides{}, recorder);
  if (!result) return "error " + result.error().message();
  Hash positions, faces, hard, creases;
  for (const Vector3& p : result->mesh.positions) positions.add(p);
  for (const auto& f : result->mesh.faces) {
    faces.add(f.size());
    faces.bytes(f.data(), f.size() * sizeof f[0]);
  }
  for (const VertexPair& e : result->totals.hard_edges) hard.add(e);
  for (const Crease& c : result->totals.creases) {
    creases.add(c.a);
    creases.add(c.b);
    creases.add(c.weight);
  }
  char line[160];
  std::snprintf(
      line, sizeof line, "v%zu f%zu %016llx %016llx %016llx %016llx", result->mesh.positions.size(),
      result->mesh.faces.size(), static_cast<unsigned long long>(positions.value),
      static_cast<unsigned long long>(faces.value), static_cast<unsigned long long>(hard.value),
      static_cast<unsigned long long>(creases.value));
  return line;
}

std::string run(const std::string& name, const RemeshSettings& settings) {
  return run(bench::read_mesh(name), settings);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<tbb::global_control> width;
  const unsigned long threads = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  if (threads > 0) width.emplace_back(tbb::global_control::max_allowed_parallelism, threads);
  RemeshSettings settings = default_settings();
  settings.method = MethodKind::Triangles;
  if (argc > 2 && std::strcmp(argv[2], "large") == 0) {
    const TriMesh mesh = bench::midpoint_subdivided(bench::read_mesh("stanford-bunny.obj"), 2);
    const auto start = std::chrono::steady_clock::now();
    const std::string line = run(mesh, settings);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%-28s %s\n", "stanford-bunny.obj/1.1M", line.c_str());
    std::fprintf(stderr, "%.3f s\n", took.count());
    return 0;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TESSIVAR_MESH_DIR)) {
    if (entry.path().extension() != ".md") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::printf("%-28s %s\n", name.c_str(), run(name, settings).c_str());
    std::fflush(stdout);
  }
  RemeshSettings quads = settings;
  quads.size_target = QuadCountTarget{20000};
  std::printf("%-28s %s\n", "stanford-bunny.obj/20000", run("stanford-bunny.obj", quads).c_str());
  RemeshSettings grid = default_settings();
  grid.method = MethodKind::IntegerGrid;
  grid.size_target = QuadCountTarget{1000};
  for (const char* name : {"couplingdown.off", "fandisk.obj", "fertility.off", "spot.obj"}) {
    std::printf("%-28s %s\n", (std::string(name) + "/integer-grid").c_str(),
                run(name, grid).c_str());
    std::fflush(stdout);
  }
  return 0;
}
