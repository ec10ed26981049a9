#include "src/remesher/quad_layout.h"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/geometry.h"
#include "src/judgement.h"
#include "src/mesh/orient.h"
#include "src/mesh/topology.h"
#include "src/remesher/piece_fallbacks.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/stage_ops.h"
#include "src/spatial/bvh.h"

namespace tessivar {
namespace {

Result<void> check_count(std::size_t given, const char* what, std::size_t wanted, const char* of) {
  if (given == wanted) return {};
  return std::unexpected(
      Error::invalid_parameters(fmt::format("{} {} for {} {}", given, what, wanted, of)));
}

std::uint32_t group_near(const Bvh& index, std::span<const std::uint32_t> groups,
                         const Vector3& point) {
  const ClosestPoint found = index.closest_point(point);
  if (!found.found) return 0;
  TESSIVAR_CHECK(found.triangle < groups.size(), "a meshed triangle has no group");
  return groups[found.triangle];
}

// The group under each face's centroid; a face counts as straddling when a point 80 % of the
// way from its centroid to one of its corners lies over another group.
void carry_face_groups(const PolyMesh& result, const TriMesh& meshed,
                       std::span<const std::uint32_t> groups, RemeshTotals& totals) {
  const Bvh index = Bvh::from_mesh(meshed);
  totals.face_groups.clear();
  totals.face_groups.reserve(result.face_count());
  for (const std::vector<std::uint32_t>& face : result.faces) {
    Vector3 centroid;
    for (const std::uint32_t v : face) centroid = centroid + result.positions[v];
    if (!face.empty()) {
      const auto n = static_cast<double>(face.size());
      centroid = {centroid.x / n, centroid.y / n, centroid.z / n};
    }
    const std::uint32_t group = group_near(index, groups, centroid);
    for (const std::uint32_t v : face) {
      const Vector3 probe = result.positions[v] * 0.8 + centroid * (1.0 - 0.8);
      if (group_near(index, groups, probe) != group) {
        ++totals.faces_across_groups;
        break;
      }
    }
    totals.face_groups.push_back(group);
  }
}

// One run of the method, at the size the settings ask for.
Result<PieceResult> run_quad_layout_once(const QuadLayoutMethod& method, const TriMesh& mesh,
                                         const RemeshGuides& guides, const RemeshSettings& settings,
                                         Recorder& recorder, const PieceRunner& runner) {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  if (guides.painted_weights) {
    if (auto valid = check_count(guides.painted_weights->size(), "weights painted",
                                 mesh.vertex_count(), "vertices");
        !valid) {
      return std::unexpected(valid.error());
    }
  }
  if (guides.triangle_groups) {
    if (auto valid = check_count(guides.triangle_groups->size(), "groups", mesh.triangle_count(),
                                 "triangles");
        !valid) {
      return std::unexpected(valid.error());
    }
  }

  std::optional<RepairedMesh> repair = mesh.repair();
  // Flipped triangles of a file (a scan's, a patch written inside out) are turned to agree with
  // their neighbours first: the work mesh needs every edge run once each way, and a refusal
  // counting its edges would name a mesh the caller never made. The corners keep their
  // numbers, so the guides' maps still hold.
  std::optional<TriMesh> turned;
  if (Topology::build(repair ? repair->mesh.mesh : mesh).repeated_edges > 0) {
    turned = repair ? std::move(repair->mesh.mesh) : mesh;
    orient_consistently(*turned);
  }
  const TriMesh& meshed = turned ? *turned : repair ? repair->mesh.mesh : mesh;
  // The repair drops triangles whose corners it welds into one: an input of only those is told
  // apart as every method tells it, not as a mesh of no triangles. A NaN area passes.
  if (surface_area(meshed) == 0.0) {
    return std::unexpected(Error::invalid_mesh("mesh has no non-degenerate triangle"));
  }
  std::optional<std::vector<double>> weights;
  std::optional<std::vector<std::uint32_t>> groups;
  if (guides.painted_weights) {
    weights = repair ? gather_by_index(std::span<const std::uint32_t>(repair->mesh.source_vertices),
                                       std::span<const double>(*guides.painted_weights))
                     : *guides.painted_weights;
  }
  if (guides.triangle_groups) {
    groups = repair ? gather_by_index(std::span<const std::uint32_t>(repair->triangle_sources),
                                      std::span<const std::uint32_t>(*guides.triangle_groups))
                    : *guides.triangle_groups;
  }
  std::vector<Segment> segments = guides.hard_edge_segments;
  if (groups) {
    for (const Segment& s : group_border_edges(meshed, *groups)) segments.push_back(s);
  }
  PieceGuides piece_guides{.curves = guides.curves,
                           .hard_edge_segments = segments,
                           .plane_segments = guides.plane_segments,
                           .poles = guides.poles,
                           .painted_weights = std::nullopt};
  if (weights) piece_guides.painted_weights = std::span<const double>(*weights);

  Result<PieceResult> run = run_pieces(method, meshed, piece_guides, settings, recorder, runner);
  if (!run) return run;
  RemeshTotals& totals = run->totals;
  if (repair) {
    totals.welded_vertices = repair->welded_vertices;
    totals.edges_taken_apart = repair->non_manifold_edges;
  }
  const ResultValences valences = result_valences(run->mesh);
  const Bvh input_index = Bvh::from_mesh(mesh);
  totals.poles = result_poles(valences.edge_counts, valences.border,
                              {.positions = run->mesh.positions,
                               .input_index = input_index,
                               .requests = guides.poles,
                               .reach = 2.0 * totals.reference_length});
  if (groups) carry_face_groups(run->mesh, meshed, *groups, totals);
  return run;
}

// What a failed layout of the mesh adds in the mesh's terms, at the quads' edge length h: its
// wall where it is thinner than the quads (wall_thickness at 4h facing back by kWallFacing, the
// mesh turned to agree with itself); empty where no wall is that thin.
std::string thin_wall_advice(const TriMesh& mesh, double h) {
  TriMesh surface = mesh;
  orient_consistently(surface);
  const double thickness = wall_thickness(surface, 4.0 * h, kWallFacing);
  if (!(thickness < h)) return "";
  return fmt::format("; its wall is {} thick where half of it is as thin (quads of {})",
                     three_figures(thickness), three_figures(h));
}

}  // namespace

Result<PieceResult> run_quad_layout(const QuadLayoutMethod& method, const TriMesh& mesh,
                                    const RemeshGuides& guides, const RemeshSettings& settings,
                                    Recorder& recorder, const PieceRunner& runner) {
  Result<PieceResult> result =
      run_quad_layout_once(method, mesh, guides, settings, recorder, runner);
  if (!result && came_out_with_no_face(result.error())) {
    const auto again = [&](const RemeshSettings& more, Recorder& notes) {
      return run_quad_layout_once(method, mesh, guides, more, notes, runner);
    };
    if (std::optional<Error> fault = size_at_fault(mesh, settings, recorder, again)) {
      return std::unexpected(std::move(*fault));
    }
  } else if (!result && result.error().kind() == Error::NumericalFailure) {
    // The solver's words name no part of the input: where a wall is thinner than the quads,
    // the layout cannot hold it on every work mesh, and the error says so.
    const double h = asked_edge_length(settings.size_target, surface_area(mesh));
    if (std::string words = thin_wall_advice(mesh, h); !words.empty()) {
      return std::unexpected(Error::numerical_failure(result.error().text() + words));
    }
  }
  return result;
}

Result<PieceResult> QuadLayoutMethod::run(const TriMesh& mesh, const RemeshGuides& guides,
                                          const RemeshSettings& settings,
                                          Recorder& recorder) const {
  return run_quad_layout(*this, mesh, guides, settings, recorder, real_piece_runner());
}

}  // namespace tessivar
