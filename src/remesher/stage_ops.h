// Operations the methods' runs call between their stages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/error.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess.h"
#include "src/remesher/totals.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// The refinement step with a budget of its own: when make_target_sizes asks for refinement,
// preprocesses the input again with those target sizes; nothing when it does not.
// REQUIRES: target_lengths has one entry per work vertex.
Result<std::optional<WorkSurface>> refine_work_surface(const Preprocessor& preprocessor,
                                                       const TriMesh& input,
                                                       const PreprocessOptions& options,
                                                       const WorkSurface& surface,
                                                       std::span<const double> target_lengths,
                                                       double most_triangles);

// The edges used by exactly two triangles of different groups, sorted by key, as segments
// from the smaller to the larger vertex. Triangles beyond the group list are ignored.
std::vector<Segment> group_border_edges(const TriMesh& mesh,
                                        std::span<const std::uint32_t> groups);

// Each triangle (a, b, c) as the face (a, b, c).
std::vector<std::vector<std::uint32_t>> triangles_to_faces(std::span<const Triangle> triangles);

// (min(a, b), max(a, b), curve) of each entry, in order.
std::vector<CurveEdge> normalise_curve_edges(std::span<const CurveEdge> edges);

// Per result triangle, the value of the input triangle closest to its centroid (0 when none).
// REQUIRES: values has one entry per triangle the index was built over.
std::vector<std::uint32_t> carry_triangle_values(const TriMesh& result, const Bvh& input_index,
                                                 std::span<const std::uint32_t> values);

}  // namespace tessivar
