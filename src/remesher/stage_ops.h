// Operations the methods' runs call between their stages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "src/error.h"
#include "src/guides.h"
#include "src/mesh/poly_mesh.h"
#include "src/mesh/tri_mesh.h"
#include "src/preprocess.h"
#include "src/remesher/totals.h"
#include "src/spatial/bvh.h"

namespace tessivar {

// The refinement step with a budget of its own: when make_target_sizes asks for refinement,
// preprocesses the input again with those target sizes; nothing when it does not.
// REQUIRES: target_lengths has one entry per work vertex.
Result<std::optional<WorkSurface>> refine_work_surface(
    const Preprocessor& preprocessor, const TriMesh& input, const PreprocessOptions& options,
    const WorkSurface& surface, std::span<const double> target_lengths, double most_triangles);

// The edges used by exactly two triangles of different groups, sorted by key, as segments
// from the smaller to the larger vertex. Triangles beyond the group list are ignored.
std::vector<Segment> group_border_edges(const TriMesh& mesh, std::span<const std::uint32_t> groups);

// Each triangle (a, b, c) as the face (a, b, c).
std::vector<std::vector<std::uint32_t>> triangles_to_faces(std::span<const Triangle> triangles);

// (min(a, b), max(a, b), curve) of each entry, in order.
std::vector<CurveEdge> normalise_curve_edges(std::span<const CurveEdge> edges);

// Per result triangle, the value of the input triangle closest to its centroid (0 when none).
// REQUIRES: values has one entry per triangle the index was built over.
std::vector<std::uint32_t> carry_triangle_values(const TriMesh& result, const Bvh& input_index,
                                                 std::span<const std::uint32_t> values);

// Per vertex of a result: its edge count (distinct edges, a side (a, a) counting twice for a;
// saturated at 255) and whether it ends an edge of exactly one face.
struct ResultValences {
  std::vector<std::uint8_t> edge_counts;
  std::vector<std::uint8_t> border;
};

// REQUIRES: every corner names an existing vertex.
ResultValences result_valences(const PolyMesh& mesh);

// What make_result_pole reads.
struct PoleMaker {
  std::span<const Vector3> positions;     // the result's vertices
  const Bvh& input_index;                 // over the caller's input triangles, as given
  std::span<const PoleRequest> requests;  // the caller's poles
  double reach = 0.0;                     // twice the run's reference edge length
};

// The pole of a result vertex of that valence: its closest input point with the triangle and
// the point's barycentric weights there ((1, 0, 0) for a degenerate triangle), answering the
// nearest request of the same valence within reach of the vertex (the earlier on a tie). None
// when the index finds no point.
// REQUIRES: vertex < maker.positions.size().
std::optional<ResultPole> make_result_pole(const PoleMaker& maker, std::uint32_t vertex,
                                           std::uint8_t valence);

// make_result_pole of every vertex, in order, whose edge count is neither 0 nor 4 and that is
// not on a border; the vertices without one are left out.
// REQUIRES: edge_counts and border have one entry per position of the maker.
std::vector<ResultPole> result_poles(std::span<const std::uint8_t> edge_counts,
                                     std::span<const std::uint8_t> border, const PoleMaker& maker);

// values[index[i]] for every i, in index-list order.
// REQUIRES: every index below values.size().
template <class T>
std::vector<T> gather_by_index(std::span<const std::uint32_t> index, std::span<const T> values) {
  std::vector<T> out;
  out.reserve(index.size());
  for (const std::uint32_t i : index) {
    TESSIVAR_CHECK(i < values.size(), "an index is beyond the values it gathers from");
    out.push_back(values[i]);
  }
  return out;
}

// Per point, 1 when the index holds a primitive within squared distance `squared_bound` of it
// (equal counts as near), else 0.
std::vector<std::uint8_t> points_near(std::span<const Vector3> points, const Bvh& index,
                                      double squared_bound);

// A point placed on a triangle of one piece, by barycentric weights of its corners.
struct VertexPlace {
  bool placed = false;  // when false the other fields mean nothing
  std::uint32_t piece = 0;
  std::array<std::uint32_t, 3> corners{};  // vertices of the piece
  std::array<double, 3> weights{};

  bool operator==(const VertexPlace&) const = default;
};

// Per sample Σ weight_k × fields[piece][corner_k]; NaN for a sample not placed.
// REQUIRES: placed samples name an existing piece and vertices of its field.
std::vector<double> sample_field(std::span<const VertexPlace> samples,
                                 std::span<const std::vector<double>> fields);

struct SampleBelow {
  std::vector<double> values;       // as sample_field of the first fields
  std::vector<std::uint8_t> below;  // 1 when bound > the sample of the second fields
};

// REQUIRES: as sample_field, for both field lists.
SampleBelow sample_field_below(std::span<const VertexPlace> samples,
                               std::span<const std::vector<double>> fields,
                               std::span<const std::vector<double>> bounded, double bound);

// Each end e of the edge as cleaned_to_input[e], then through the repair's vertex map when the
// input was repaired; the ends keep their order.
// REQUIRES: every index within the list it reads.
VertexPair map_edge_to_input(VertexPair edge, std::span<const std::uint32_t> cleaned_to_input,
                             std::optional<std::span<const std::uint32_t>> repair_map);

}  // namespace tessivar
