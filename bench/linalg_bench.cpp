// Sparse Cholesky on a cotangent Laplacian plus a small diagonal, on a sphere of about 200k
// vertices: cold (assembly, ordering, analysis and factorisation), warm (the cached analysis
// reused, values scattered and factorised) and one solve.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "src/geometry.h"
#include "src/linalg.h"
#include "tests/support/meshes.h"

namespace tessivar {
namespace {

// L + 1e-3 · diag(vertex areas), L the cotangent Laplacian (half the cotangent of the angle
// opposite each edge, per triangle); entries are listed per triangle, so positions repeat.
SparseSystem cotangent_system(const TriMesh& mesh) {
  SparseSystem system;
  system.size = mesh.vertex_count();
  system.entries.reserve(12 * mesh.triangle_count() + mesh.vertex_count());
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t) {
    const auto corners = mesh.triangle_corners(t);
    for (int k = 0; k < 3; ++k) {
      const Vector3 a = corners[(k + 1) % 3] - corners[k];
      const Vector3 b = corners[(k + 2) % 3] - corners[k];
      const double w = 0.5 * dot(a, b) / norm(cross(a, b));
      const std::uint64_t i = mesh.triangles[t][(k + 1) % 3];
      const std::uint64_t j = mesh.triangles[t][(k + 2) % 3];
      system.entries.push_back({i, j, -w});
      system.entries.push_back({j, i, -w});
      system.entries.push_back({i, i, w});
      system.entries.push_back({j, j, w});
    }
  }
  const std::vector<double> areas = vertex_areas(mesh);
  for (std::uint64_t v = 0; v < system.size; ++v) system.entries.push_back({v, v, 1e-3 * areas[v]});
  return system;
}

const TriMesh& sphere() {
  static const TriMesh mesh = testing::uv_sphere(1.0, 400, 500);  // 199502 vertices
  return mesh;
}

const SparseSystem& system() {
  static const SparseSystem s = cotangent_system(sphere());
  return s;
}

void label(benchmark::State& state) {
  state.counters["vertices"] = static_cast<double>(system().size);
  state.counters["entries"] = static_cast<double>(system().entries.size());
}

void BM_FactorCold(benchmark::State& state) {
  for (auto _ : state) {
    auto factor = system().factor();
    if (!factor) state.SkipWithError(factor.error().message().c_str());
    benchmark::DoNotOptimize(factor);
  }
  label(state);
}
BENCHMARK(BM_FactorCold)->Unit(benchmark::kMillisecond);

void BM_FactorWarm(benchmark::State& state) {
  FactorCache cache;
  if (!system().factor_cached(cache)) state.SkipWithError("the first factorisation failed");
  for (auto _ : state) {
    auto factor = system().factor_cached(cache);
    benchmark::DoNotOptimize(factor);
  }
  label(state);
}
BENCHMARK(BM_FactorWarm)->Unit(benchmark::kMillisecond);

void BM_Solve(benchmark::State& state) {
  const auto factor = system().factor();
  std::vector<double> rhs(system().size);
  for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = std::sin(0.001 * static_cast<double>(i));
  for (auto _ : state) benchmark::DoNotOptimize(factor->solve(rhs));
  label(state);
}
BENCHMARK(BM_Solve)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessivar
