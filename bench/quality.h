// Quality measures of a remeshing result, reported as benchmark counters: share of quads and
// of regular inner vertices, mean deviation of quad corners from 90 degrees, the two-sided
// distance to the input and the largest distance from the input's hard edges to the result's
// edges (distances in percent of the input's bounding-box diagonal).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "src/config.h"
#include "src/metrics/deviation.h"
#include "src/recorder.h"
#include "src/remesher/hard_edge_finders.h"
#include "src/remesher/method.h"
#include "src/remesher/stage_times.h"
#include "src/spatial/bvh.h"

namespace tessivar::bench {

inline double diagonal_of(const TriMesh& mesh) {
  Vector3 lo = mesh.positions[0], hi = mesh.positions[0];
  for (const Vector3& p : mesh.positions) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return distance(lo, hi);
}

inline double mean_angle_deviation(const PolyMesh& mesh) {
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

inline double mean_of(const std::vector<DistanceSample>& samples) {
  double sum = 0.0;
  for (const auto& s : samples) sum += s.distance;
  return samples.empty() ? 0.0 : sum / double(samples.size());
}

// Points every tenth of the way along each hard edge the settings' method finds on the input,
// their largest distance to the result's edges.
inline double hard_edge_distance(const TriMesh& input, const PolyMesh& result, double diagonal,
                                 const RemeshSettings& settings) {
  HardEdgeFinderState state;
  const auto edges = find_hard_edges(input, state, RemeshGuides{}, settings);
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

// Percent of the inner vertices that have four edges.
inline double regular_share(const PolyMeshStatistics& s) {
  std::uint64_t inner = 0;
  for (const auto& [valence, count] : s.valence_histogram) inner += count;
  const auto four = s.valence_histogram.find(4);
  return 100.0 * double(four == s.valence_histogram.end() ? 0 : four->second) /
         double(std::max<std::uint64_t>(inner, 1));
}

// Every stage's time in seconds as an s_ counter; a stage that ran more than once adds up.
inline void count_stage_times(benchmark::State& state, const StageTimes& times) {
  for (const StageTime& t : times.entries) {
    state.counters[std::string("s_") + t.label] += double(t.elapsed.count()) * 1e-9;
  }
}

// faces, quads_pct, regular_pct, irregular and angle_dev_deg of the result.
inline void count_shape(benchmark::State& state, const PolyMesh& result) {
  const PolyMeshStatistics s = result.statistics();
  state.counters["faces"] = double(s.faces);
  state.counters["quads_pct"] =
      100.0 * double(s.quads) / double(std::max<std::uint64_t>(s.faces, 1));
  state.counters["regular_pct"] = regular_share(s);
  state.counters["irregular"] = double(s.irregular_vertices);
  state.counters["angle_dev_deg"] = mean_angle_deviation(result);
}

// distance_pct: the mean of the two one-sided mean distances between input and result.
inline double two_sided_distance(const TriMesh& input, const PolyMesh& result) {
  const double forward = mean_of(distances_to_surface(input, result, 100000, 1));
  PolyMesh as_poly;
  as_poly.positions = input.positions;
  for (const auto& t : input.triangles) as_poly.faces.push_back({t[0], t[1], t[2]});
  const double backward = mean_of(distances_to_surface(result.triangulate(), as_poly, 100000, 2));
  return 0.5 * (forward + backward);
}

// Runs the method on the input once per benchmark iteration and puts the last result's mesh in
// result (and, when asked, how many of its pieces went through the fallback); false, with the
// benchmark marked as failed, when a run fails.
inline bool run_method(benchmark::State& state, const Method& method, const TriMesh& input,
                       const RemeshSettings& settings, PolyMesh& result,
                       std::uint64_t* pieces_through_fallback = nullptr) {
  for (auto _ : state) {
    SilentRecorder recorder;
    auto run = method.run(input, RemeshGuides{}, settings, recorder);
    if (!run) {
      state.SkipWithError(run.error().message().c_str());
      return false;
    }
    result = std::move(run->mesh);
    if (pieces_through_fallback != nullptr)
      *pieces_through_fallback = run->totals.pieces_through_fallback;
  }
  return true;
}

}  // namespace tessivar::bench
