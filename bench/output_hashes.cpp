// Runs a method on a shared test mesh and prints one hash line over the output arrays
// (positions, faces, hard edges, creases), or the refusal's text, so that a change meant to keep
// every result can be checked byte for byte. Without a mesh, every method on every shared mesh
// at 1000 quads, one run after another (scripts/output-hashes runs them as separate processes).
// With `large`, only the triangles method at its defaults on the bunny midpoint-subdivided
// twice (1.1M triangles), with the run's time.
//   build/bench/output_hashes [threads [large | MESH METHOD QUADS]]
//   threads: the pool's width, all if absent or 0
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
#include "src/method_kind.h"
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

// One line: the mesh, the method, the quads asked and the hashes; the run's seconds go to
// stderr.
void print_run(const std::string& name, const std::string& method, std::uint64_t quads) {
  const Result<MethodKind> kind = parse_method(method);
  if (!kind) {
    std::fprintf(stderr, "%s\n", kind.error().message().c_str());
    std::exit(2);
  }
  RemeshSettings settings = default_settings();
  settings.method = *kind;
  settings.size_target = QuadCountTarget{quads};
  const auto start = std::chrono::steady_clock::now();
  const std::string line = run(name, settings);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%-28s %-15s %6llu %s\n", name.c_str(), method.c_str(),
              static_cast<unsigned long long>(quads), line.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "%-28s %-15s %6llu %.1f s\n", name.c_str(), method.c_str(),
               static_cast<unsigned long long>(quads), took.count());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<tbb::global_control> width;
  const unsigned long threads = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  if (threads > 0) width.emplace_back(tbb::global_control::max_allowed_parallelism, threads);
  if (argc > 2 && std::strcmp(argv[2], "large") == 0) {
    RemeshSettings settings = default_settings();
    settings.method = MethodKind::Triangles;
    const TriMesh mesh = bench::midpoint_subdivided(bench::read_mesh("stanford-bunny.obj"), 2);
    const auto start = std::chrono::steady_clock::now();
    const std::string line = run(mesh, settings);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%-28s %s\n", "stanford-bunny.obj/1.1M", line.c_str());
    std::fprintf(stderr, "%.3f s\n", took.count());
    return 0;
  }
  if (argc > 4) {
    print_run(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    return 0;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(TESSIVAR_MESH_DIR)) {
    if (entry.path().extension() != ".md") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    for (const char* method : {"instant-meshes", "integer-grid", "quad-layout", "triangles"}) {
      print_run(name, method, 1000);
    }
  }
  return 0;
}
