// How far a polygon mesh lies from a reference triangle surface: distances from points spread
// over the reference to the mesh, as percentiles relative to the reference's size, with the
// spread of the mesh's edge lengths and a percentile per group of faces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "src/math.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/metrics.h"

namespace tessivar {

// Distances are in percent of the reference's bounding-box diagonal.
struct DeviationStatistics {
  std::uint64_t samples = 0;  // asked for, not obtained
  double p99 = std::numeric_limits<double>::quiet_NaN();
  double p50 = std::numeric_limits<double>::quiet_NaN();
  double p999 = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t long_edges = 0;  // distinct edges longer than 4 × the median edge
  double longest_ratio = 0.0;    // longest edge / median edge, +inf for a zero median
  double median_edge = 0.0;      // percent of the reference's diagonal
};

// The percentile q of distances sorted ascending, interpolated between neighbouring ranks;
// NaN for no distances.
double sorted_percentile(std::span<const double> sorted, double q);

// The interpolated 99th percentile of the distances in any order; 0 for none.
double percentile_99(std::span<const double> distances);

// Per point spread over the reference (samples of them, drawn from seed), in point order,
// its distance to the mesh's fan triangles in percent of the reference's diagonal and the
// face the nearest point lies on. A reference without area gives none. The distances are
// measured on the shared pool; the list is the same for any number of threads.
// REQUIRES: every corner of both meshes below their vertex counts.
std::vector<DistanceSample> distances_to_surface(const TriMesh& reference, const PolyMesh& mesh,
                                                 std::uint64_t samples, std::uint64_t seed);

// The statistics of distances sorted ascending (total order); samples is the count asked.
// REQUIRES: every corner of mesh below its vertex count.
DeviationStatistics deviation_statistics(std::span<const Vector3> reference_positions,
                                         const PolyMesh& mesh, std::uint64_t samples,
                                         std::span<const double> sorted);

struct GroupedDeviation {
  DeviationStatistics statistics;
  std::vector<double> group_p99;  // per group, 0 for a group no sample landed in
};

// distances_to_surface with each sample counted in the group of its face.
// REQUIRES: group_of_face has an entry for every face the samples land on, each below
// group_count.
GroupedDeviation measure_deviation(const TriMesh& reference, const PolyMesh& mesh,
                                   std::uint64_t samples, std::uint64_t seed,
                                   std::span<const std::uint32_t> group_of_face,
                                   std::size_t group_count);

// Sorts distances by the total order of 64-bit floats.
void sort_distances(std::vector<double>& distances);

}  // namespace tessivar
