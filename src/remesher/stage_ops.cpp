/*
 * Free functions that turn the data of one remeshing stage into what the next one reads. They keep
 * no state: lists go in as spans and come out as new vectors, and indices are checked before they
 * are used to read. Several project points through a Bvh and pick up what belongs to the closest
 * triangle. result_valences produces the two per-vertex lists that result_poles filters, and
 * result_poles calls make_result_pole for each irregular vertex. The two field samplers share
 * interpolate, and both write one entry per sample so that their output stays aligned with the
 * samples.
 */
#include "src/remesher/stage_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/remesher/pipeline_ops.h"

namespace tessivar {

// There are three outcomes to tell apart: an error when the new preprocessing run fails, an empty
// optional when no refinement is asked for, and the rebuilt surface otherwise. The caller keeps
// its present surface in the empty case.
Result<std::optional<WorkSurface>> refine_work_surface(
    const Preprocessor& preprocessor, const TriMesh& input, const PreprocessOptions& options,
    const WorkSurface& surface, std::span<const double> target_lengths, double most_triangles) {
  std::optional<TargetSizes> targets = make_target_sizes(
      surface, target_lengths, static_cast<double>(options.work_triangles), most_triangles);
  if (!targets) return std::optional<WorkSurface>();
  PreprocessOptions refined = options;
  // refined stores only a pointer to the local targets, so targets has to outlive the run call.
  // Working on a copy leaves the caller's options without a pointer into this function.
  refined.target_sizes = &*targets;
  Result<WorkSurface> rebuilt = preprocessor.run(input, refined);
  if (!rebuilt) return std::unexpected(rebuilt.error());
  return std::optional<WorkSurface>(std::move(*rebuilt));
}

// Lists all sides of all triangles, sorts them by edge key and looks at each run of equal keys.
// Triangles (0, 1, 2) of group 5 and (1, 2, 3) of group 7 give six uses; only key (1, 2) occurs
// twice with different groups, so the result is one segment from vertex 1 to vertex 2.
std::vector<Segment> group_border_edges(const TriMesh& mesh,
                                        std::span<const std::uint32_t> groups) {
  // One entry per side use, sorted by key: the uses of an edge then stand together, in
  // triangle order, which is all the state machine of the uses needs.
  struct Use {
    EdgeKey key;
    std::uint32_t group;
  };
  const std::size_t considered = std::min(mesh.triangle_count(), groups.size());
  std::vector<Use> uses;
  uses.reserve(3 * considered);
  for (std::size_t t = 0; t < considered; ++t) {
    const Triangle& tri = mesh.triangles[t];
    uses.push_back({edge_key(tri[0], tri[1]), groups[t]});
    uses.push_back({edge_key(tri[1], tri[2]), groups[t]});
    uses.push_back({edge_key(tri[0], tri[2]), groups[t]});
  }
  std::stable_sort(uses.begin(), uses.end(),
                   [](const Use& a, const Use& b) { return a.key < b.key; });
  std::vector<Segment> borders;
  // Each pass handles the uses [i, j) of one edge and then jumps to j, so no edge is looked at
  // twice.
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t j = i + 1;
    while (j < uses.size() && uses[j].key == uses[i].key) ++j;
    // An open edge has one use and an edge shared by three or more triangles has more than two;
    // neither becomes a border, whatever its groups. A triangle (a, a, b) uses edge (a, b) twice
    // by itself, but with the same group, so it makes no border either.
    if (j - i == 2 && uses[i].group != uses[i + 1].group) {
      const EdgeKey& k = uses[i].key;
      // The key holds the smaller vertex first, so checking the larger one covers both reads
      // below.
      TESSIVAR_CHECK(k[1] < mesh.vertex_count(), "a triangle names a missing vertex");
      borders.push_back({mesh.positions[k[0]], mesh.positions[k[1]]});
    }
    i = j;
  }
  return borders;
}

std::vector<std::vector<std::uint32_t>> triangles_to_faces(std::span<const Triangle> triangles) {
  std::vector<std::vector<std::uint32_t>> faces;
  faces.reserve(triangles.size());
  for (const Triangle& t : triangles) faces.push_back({t[0], t[1], t[2]});
  return faces;
}

// Only the ends are swapped where needed: (7, 3, curve 2) becomes (3, 7, curve 2). Duplicates stay
// and nothing is sorted, so entry i still belongs to input edge i.
std::vector<CurveEdge> normalise_curve_edges(std::span<const CurveEdge> edges) {
  std::vector<CurveEdge> out;
  out.reserve(edges.size());
  for (const CurveEdge& e : edges) out.push_back({std::min(e.a, e.b), std::max(e.a, e.b), e.curve});
  return out;
}

std::vector<std::uint32_t> carry_triangle_values(const TriMesh& result, const Bvh& input_index,
                                                 std::span<const std::uint32_t> values) {
  std::vector<std::uint32_t> out;
  out.reserve(result.triangle_count());
  for (std::uint32_t t = 0; t < result.triangle_count(); ++t) {
    const auto [a, b, c] = result.triangle_corners(t);
    const ClosestPoint found = input_index.closest_point((a + b + c) * (1.0 / 3.0));
    if (!found.found) {
      // The filler keeps out at one entry per result triangle; skipping the triangle would shift
      // the values of those after it.
      out.push_back(0);
      continue;
    }
    TESSIVAR_CHECK(found.triangle < values.size(), "an input triangle has no value");
    out.push_back(values[found.triangle]);
  }
  return out;
}

// Walks the distinct edges once and credits both ends, so a vertex's count is its number of edges
// and not of faces.
ResultValences result_valences(const PolyMesh& mesh) {
  ResultValences out;
  out.edge_counts.assign(mesh.vertex_count(), 0);
  out.border.assign(mesh.vertex_count(), 0);
  for (const auto& [key, uses] : mesh.edge_use_counts()) {
    for (const std::uint32_t v : key) {
      TESSIVAR_CHECK(v < mesh.vertex_count(), "a polygon face names a missing vertex");
      // The counter stops at 255 because a byte would wrap to 0 at the 256th edge, and
      // result_poles would then take the vertex for an unused one.
      if (out.edge_counts[v] != 255) ++out.edge_counts[v];
      if (uses == 1) out.border[v] = 1;
    }
  }
  return out;
}

// Projects the vertex onto the input, picks the request it answers, then solves for the weights of
// the projected point. Reach is measured from the vertex itself, not from its projection. A pole
// that answers no request is still returned, with an empty request.
std::optional<ResultPole> make_result_pole(const PoleMaker& maker, std::uint32_t vertex,
                                           std::uint8_t valence) {
  TESSIVAR_CHECK(vertex < maker.positions.size(), "a pole names a missing vertex");
  const Vector3& p = maker.positions[vertex];
  const ClosestPoint hit = maker.input_index.closest_point(p);
  if (!hit.found) return std::nullopt;

  ResultPole pole;
  pole.position = hit.point;
  pole.triangle = hit.triangle;
  pole.valence = valence;
  double nearest = 0.0;
  for (std::size_t i = 0; i < maker.requests.size(); ++i) {
    const PoleRequest& request = maker.requests[i];
    if (request.valence != valence) continue;
    const double d = norm(request.position - p);
    // Written as a negated comparison so that a NaN distance is rejected too.
    if (!(d <= maker.reach)) continue;
    // The empty request lets the first candidate in, so the initial 0.0 of nearest is never
    // compared. The strict comparison keeps the earlier request on a tie.
    if (!pole.request || d < nearest) {
      pole.request = static_cast<std::uint32_t>(i);
      nearest = d;
    }
  }

  // Writes d as beta * e1 + gamma * e2 and solves the two equations got by taking dot products
  // with e1 and e2. With e1 = (2, 0, 0), e2 = (0, 2, 0) and d = (1, 0.5, 0), det is 16, beta 8 /
  // 16 = 0.5 and gamma 4 / 16 = 0.25, so the weights are (0.25, 0.5, 0.25).
  const auto& [p0, p1, p2] = maker.input_index.triangles[hit.triangle];
  const Vector3 e1 = p1 - p0, e2 = p2 - p0, d = hit.point - p0;
  const double a11 = dot(e1, e1), a22 = dot(e2, e2), a12 = dot(e1, e2);
  const double b1 = dot(e1, d), b2 = dot(e2, d);
  const double det = a11 * a22 - a12 * a12;
  // Parallel or zero-length sides make det vanish; the division is then skipped and the pole keeps
  // its default weights.
  if (!(std::abs(det) < 1e-300)) {
    const double beta = (a22 * b1 - a12 * b2) / det;
    const double gamma = (a11 * b2 - a12 * b1) / det;
    pole.barycentric = {1.0 - beta - gamma, beta, gamma};
  }
  return pole;
}

std::vector<ResultPole> result_poles(std::span<const std::uint8_t> edge_counts,
                                     std::span<const std::uint8_t> border, const PoleMaker& maker) {
  TESSIVAR_CHECK(
      edge_counts.size() == maker.positions.size() && border.size() == maker.positions.size(),
      "pole inputs do not cover the result's vertices");
  std::vector<ResultPole> poles;
  for (std::uint32_t v = 0; v < edge_counts.size(); ++v) {
    // A count of 4 is the regular case of a quad mesh and 0 means that no edge uses the vertex.
    // Border vertices are left out whatever their count. A count of 255 stands for 255 or more.
    if (edge_counts[v] == 0 || edge_counts[v] == 4 || border[v]) continue;
    if (std::optional<ResultPole> pole = make_result_pole(maker, v, edge_counts[v])) {
      poles.push_back(*pole);
    }
  }
  return poles;
}

std::vector<std::uint8_t> points_near(std::span<const Vector3> points, const Bvh& index,
                                      double squared_bound) {
  std::vector<std::uint8_t> near;
  near.reserve(points.size());
  for (const Vector3& p : points) {
    const ClosestPoint found = index.closest_point(p);
    // The bound is compared with a squared distance, so a caller who means a distance of 0.5
    // passes 0.25.
    near.push_back(found.found && found.squared_distance <= squared_bound ? 1 : 0);
  }
  return near;
}

namespace {

// The weights are applied as given and not normalised. Every corner is checked before the first
// read, and the sample has to be placed, since piece and corners mean nothing otherwise.
double interpolate(const VertexPlace& sample, std::span<const std::vector<double>> fields) {
  TESSIVAR_CHECK(sample.piece < fields.size(), "a sample names a missing piece");
  const std::vector<double>& field = fields[sample.piece];
  for (const std::uint32_t v : sample.corners)
    TESSIVAR_CHECK(v < field.size(), "a sample names a missing vertex");
  return sample.weights[0] * field[sample.corners[0]] +
         sample.weights[1] * field[sample.corners[1]] +
         sample.weights[2] * field[sample.corners[2]];
}

}  // namespace

std::vector<double> sample_field(std::span<const VertexPlace> samples,
                                 std::span<const std::vector<double>> fields) {
  std::vector<double> values;
  values.reserve(samples.size());
  for (const VertexPlace& sample : samples) {
    // NaN keeps the values aligned with the samples and cannot be mistaken for a sampled number;
    // testing for it needs std::isnan, as NaN equals nothing.
    values.push_back(sample.placed ? interpolate(sample, fields)
                                   : std::numeric_limits<double>::quiet_NaN());
  }
  return values;
}

SampleBelow sample_field_below(std::span<const VertexPlace> samples,
                               std::span<const std::vector<double>> fields,
                               std::span<const std::vector<double>> bounded, double bound) {
  SampleBelow out;
  out.values.reserve(samples.size());
  out.below.reserve(samples.size());
  for (const VertexPlace& sample : samples) {
    if (!sample.placed) {
      out.values.push_back(std::numeric_limits<double>::quiet_NaN());
      out.below.push_back(0);
      continue;
    }
    out.values.push_back(interpolate(sample, fields));
    // The comparison is strict, so a sample equal to the bound gives 0, and so does a NaN sample.
    out.below.push_back(bound > interpolate(sample, bounded) ? 1 : 0);
  }
  return out;
}

// Works on its own copy of the edge and returns it. With cleaned_to_input[4] = 9,
// cleaned_to_input[2] = 5, repair_map[9] = 7 and repair_map[5] = 8, edge (4, 2) becomes (7, 8).
// The smaller end need not come first afterwards, so the result is not an edge key as it stands.
VertexPair map_edge_to_input(VertexPair edge, std::span<const std::uint32_t> cleaned_to_input,
                             std::optional<std::span<const std::uint32_t>> repair_map) {
  for (std::uint32_t& end : edge) {
    TESSIVAR_CHECK(end < cleaned_to_input.size(), "an edge end has no input vertex");
    end = cleaned_to_input[end];
    // The repair map is indexed by the vertex just looked up, so the two steps cannot change
    // places.
    if (repair_map) {
      TESSIVAR_CHECK(end < repair_map->size(), "an edge end is beyond the repair's vertex map");
      end = (*repair_map)[end];
    }
  }
  return edge;
}

}  // namespace tessivar
