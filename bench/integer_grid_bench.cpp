// The integer-grid method end to end on shared meshes at the default 2000 quads, with the
// result's quality as counters: quads against the asked count, share of quads, share of
// regular inner vertices, mean deviation of corner angles from 90 degrees, the two-sided
// distance to the input and the largest distance from the input's hard edges to the result's
// edges (both in percent of the input's bounding-box diagonal).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bench/bench_meshes.h"
#include "src/config.h"
#include "src/metrics/deviation.h"
#include "src/remesher/hard_edge_finders.h"
#include "src/remesher/method.h"

namespace tessivar::bench {
namespace {

double diagonal_of(const TriMesh& mesh) {
  Vector3 lo = mesh.positions[0], hi = mesh.positions[0];
  for (const Vector3& p : mesh.positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return distance(lo, hi);
}

double mean_angle_deviation(const PolyMesh& mesh) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const auto& face : mesh.faces) {
    if (face.size() != 4) continue;
    for (std::size_t i = 0; i < 4; ++i) {
      const Vector3 p = mesh.positions[face[i]];
      const Vector3 a = normalized(mesh.positions[face[(i + 1) % 4]] - p);
      const Vector3 b = normalized(mesh.positions[face[(i + 3) % 4]] - p);
      const double angle = std::acos(std::clamp(dot(a, b), -1.0, 1.0)) * 180.0 / std::numbers::pi;
      sum += std::abs(angle - 90.0);
      ++count;
    }
  }
  return count == 0 ? 0.0 : sum / double(count);
}

double mean_of(const std::vector<DistanceSample>& samples) {
  double sum = 0.0;
  for (const auto& s : samples) sum += s.distance;
  return samples.empty() ? 0.0 : sum / double(samples.size());
}

// Points every tenth of the way along each hard edge of the input, their largest distance to
// the result's edges.
double hard_edge_distance(const TriMesh& input, const PolyMesh& result, double diagonal) {
  HardEdgeFinderState state;
  const auto edges = find_hard_edges(input, state, RemeshGuides{}, [] {
    RemeshSettings s = default_settings();
    s.method = MethodKind::IntegerGrid;
    return s;
  }());
  if (!edges || edges->kept.empty()) return 0.0;
  std::vector<TriangleCorners> segments;
  for (const auto& face : result.faces) {
    for (std::size_t i = 0; i < face.size(); ++i) {
      const Vector3 a = result.positions[face[i]];
      const Vector3 b = result.positions[face[(i + 1) % face.size()]];
      segments.push_back({a, b, b});
    }
  }
  const Bvh index = Bvh::build(std::move(segments));
  double largest = 0.0;
  for (const auto& [a, b] : edges->kept) {
    for (int k = 0; k <= 10; ++k) {
      const Vector3 p = input.positions[a] + (input.positions[b] - input.positions[a]) * (k / 10.0);
      largest = std::max(largest, std::sqrt(index.closest_point(p).squared_distance));
    }
  }
  return largest * 100.0 / diagonal;
}

void IntegerGridRun(benchmark::State& state, const char* name) {
  const TriMesh input = read_mesh(name);
  RemeshSettings settings = default_settings();
  settings.method = MethodKind::IntegerGrid;
  const auto method = make_method(MethodKind::IntegerGrid);
  PolyMesh result;
  for (auto _ : state) {
    SilentRecorder recorder;
    auto run = method->run(input, RemeshGuides{}, settings, recorder);
    if (!run) {
      state.SkipWithError(run.error().message().c_str());
      return;
    }
    result = std::move(run->mesh);
  }
  const PolyMeshStatistics s = result.statistics();
  std::uint64_t inner = 0;
  for (const auto& [valence, count] : s.valence_histogram) inner += count;
  const auto four = s.valence_histogram.find(4);
  const double diagonal = diagonal_of(input);
  state.counters["faces"] = double(s.faces);
  state.counters["quads_pct"] =
      100.0 * double(s.quads) / double(std::max<std::uint64_t>(s.faces, 1));
  state.counters["regular_pct"] = 100.0 *
                                  double(four == s.valence_histogram.end() ? 0 : four->second) /
                                  double(std::max<std::uint64_t>(inner, 1));
  state.counters["angle_dev_deg"] = mean_angle_deviation(result);
  const double forward = mean_of(distances_to_surface(input, result, 100000, 1));
  const double backward = mean_of(distances_to_surface(
      result.triangulate(),
      [&] {
        PolyMesh as_poly;
        as_poly.positions = input.positions;
        for (const auto& t : input.triangles) as_poly.faces.push_back({t[0], t[1], t[2]});
        return as_poly;
      }(),
      100000, 2));
  state.counters["distance_pct"] = 0.5 * (forward + backward);
  state.counters["hard_edge_pct"] = hard_edge_distance(input, result, diagonal);
}

BENCHMARK_CAPTURE(IntegerGridRun, fandisk, "fandisk.obj")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(IntegerGridRun, rocker_arm, "rocker-arm.obj")
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(IntegerGridRun, spot, "spot.obj")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(IntegerGridRun, bunny, "stanford-bunny.obj")
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace tessivar::bench
