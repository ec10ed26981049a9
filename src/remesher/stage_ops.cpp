#include "src/remesher/stage_ops.h"

#include <algorithm>

#include "src/remesher/pipeline_ops.h"

namespace tessivar {

Result<std::optional<WorkSurface>> refine_work_surface(const Preprocessor& preprocessor,
                                                       const TriMesh& input,
                                                       const PreprocessOptions& options,
                                                       const WorkSurface& surface,
                                                       std::span<const double> target_lengths,
                                                       double most_triangles) {
  std::optional<TargetSizes> targets =
      make_target_sizes(surface, target_lengths, static_cast<double>(options.work_triangles),
                        most_triangles);
  if (!targets) return std::optional<WorkSurface>();
  PreprocessOptions refined = options;
  refined.target_sizes = &*targets;
  Result<WorkSurface> rebuilt = preprocessor.run(input, refined);
  if (!rebuilt) return std::unexpected(rebuilt.error());
  return std::optional<WorkSurface>(std::move(*rebuilt));
}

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
  for (std::size_t i = 0; i < uses.size();) {
    std::size_t j = i + 1;
    while (j < uses.size() && uses[j].key == uses[i].key) ++j;
    if (j - i == 2 && uses[i].group != uses[i + 1].group) {
      const EdgeKey& k = uses[i].key;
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
      out.push_back(0);
      continue;
    }
    TESSIVAR_CHECK(found.triangle < values.size(), "an input triangle has no value");
    out.push_back(values[found.triangle]);
  }
  return out;
}

}  // namespace tessivar
