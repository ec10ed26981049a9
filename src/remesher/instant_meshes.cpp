// The instant-meshes method: no opening or closing stages of the other chains, only its own.
#include "src/remesher/instant_meshes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "src/extract/faces.h"
#include "src/extract/graph.h"
#include "src/field/orientation.h"
#include "src/field/position.h"
#include "src/geometry.h"
#include "src/hierarchy/hierarchy.h"
#include "src/memory.h"
#include "src/mesh/orient.h"
#include "src/mesh/seal.h"
#include "src/mesh/subdivide.h"
#include "src/mesh/topology.h"
#include "src/relax/rounds.h"
#include "src/relax/targets.h"
#include "src/remesher/kept_pieces.h"
#include "src/remesher/method.h"
#include "src/remesher/pipeline_ops.h"
#include "src/spatial/bvh.h"

namespace tessivar {

Result<double> instant_meshes_edge_length(const SizeTarget& target, const TriMesh& mesh) {
  double h = 0.0;
  if (const auto* count = std::get_if<QuadCountTarget>(&target)) {
    if (count->quads == 0) {
      return std::unexpected(Error::invalid_parameters("target quad count is zero"));
    }
    h = std::sqrt(surface_area(mesh) / static_cast<double>(count->quads));
  } else if (const auto* length = std::get_if<EdgeLengthTarget>(&target)) {
    h = length->length;
  } else {
    const auto& sizes = std::get<QuadSizeTarget>(target);
    h = std::sqrt(sizes.largest * sizes.smallest);
  }
  if (!(h > 0.0 && h < std::numeric_limits<double>::infinity())) {
    return std::unexpected(
        Error::invalid_parameters(fmt::format("edge length {} is not positive", format_real(h))));
  }
  return h;
}

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

// The refined working mesh, refused before it is made when it would pass the bound: up front
// when the surface cannot be covered by fewer triangles with sides up to `limit` (none is
// larger than an equilateral one), else pass by pass.
Result<TriMesh> refine_within(const TriMesh& mesh, double limit, double h, std::uint64_t cap) {
  std::uint64_t bound = most_instant_meshes_triangles(mesh.triangle_count());
  if (cap != 0) {
    bound = std::min(bound, std::max(cap, 4 * static_cast<std::uint64_t>(mesh.triangle_count())));
  }
  const double fewest = surface_area(mesh) / (std::sqrt(3.0) / 4.0 * limit * limit);
  const auto too_many = [&] {
    return std::unexpected(Error::invalid_parameters(fmt::format(
        "edge length {} needs more than {} work-mesh triangles", format_real(h), bound)));
  };
  if (fewest > static_cast<double>(bound)) return too_many();
  std::optional<TriMesh> refined = subdivide_long_edges_within(mesh, limit, bound);
  if (!refined) return too_many();
  return std::move(*refined);
}

// The corners of the mesh's non-degenerate triangles in order: what an index over the cleaned
// mesh holds, without making the cleaned mesh again.
std::vector<TriangleCorners> non_degenerate_corners(const TriMesh& mesh) {
  std::vector<TriangleCorners> corners;
  corners.reserve(mesh.triangle_count());
  for (std::uint32_t t = 0; t < mesh.triangle_count(); ++t)
    if (!mesh.is_degenerate(t)) corners.push_back(mesh.triangle_corners(t));
  return corners;
}

}  // namespace

std::uint64_t most_instant_meshes_triangles(std::uint64_t input_triangles) {
  const std::uint64_t four_times = input_triangles > std::numeric_limits<std::uint64_t>::max() / 4
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : 4 * input_triangles;
  return std::max<std::uint64_t>(four_times, 16000000);
}

Result<PieceResult> run_instant_meshes(const TriMesh& mesh, const InstantMeshesInputs& inputs) {
  if (auto valid = mesh.validate(); !valid) return std::unexpected(valid.error());
  // The cleaned input is let go once the working mesh is made: the relaxation index takes the
  // same surface from the input's non-degenerate triangles. Where dropping a triangle, or an
  // unwelded seam, would leave the surface open, the cleaned input is closed again: the fields
  // would part along the crack, and the lattice's loops round it would pass for the outer loop
  // of a border and be dropped, opening holes the input does not have.
  std::optional<TriMesh> cleaned = sealed_without_degenerate_triangles(mesh);
  // Two sides back to back on one set of vertices turn the surface onto itself along their
  // edges: their vertex normals cancel and the lattice folds between them. The repair gives
  // each side vertices of its own, so that each is meshed as a sheet.
  if (back_to_back_pairs(*cleaned) > 0) {
    if (std::optional<RepairedMesh> parted = cleaned->repair()) {
      cleaned = std::move(parted->mesh.mesh);
    }
  }
  if (cleaned->triangles.empty()) {
    return std::unexpected(Error::invalid_mesh("mesh has no non-degenerate triangle"));
  }
  const auto h = instant_meshes_edge_length(inputs.size_target, *cleaned);
  if (!h) return std::unexpected(h.error());
  const double spacing = inputs.split_faces_into_quads ? 2.0 * *h : *h;
  // A part thin all along loses its quads to the lattice anyway, and its long edges would
  // split into ever more slivers first.
  if (inputs.refuse_thin) {
    if (auto thick = check_thick_enough(*cleaned, *h, spacing); !thick) {
      return std::unexpected(thick.error());
    }
  }

  StageClock::time_point clock = StageClock::now();
  PieceResult result;
  RemeshTotals& totals = result.totals;
  totals.reference_length = *h;

  auto refined = refine_within(*cleaned, 0.5 * spacing, *h, inputs.most_work_triangles);
  cleaned.reset();
  if (!refined) return std::unexpected(refined.error());
  const TriMesh& work = *refined;
  Topology topology = Topology::build(work);
  // Vertex normals sum the triangles' normals: where neighbours face opposite ways they cancel,
  // the fields lose the surface's side and the faces are read off both ways, a second layer.
  // A mesh with no edge run twice one way has nothing to turn, and pays nothing.
  if (topology.repeated_edges > 0 && orient_consistently(*refined) > 0) {
    topology = Topology::build(work);
  }
  const MeshBorders borders = MeshBorders::of(work, topology.opposite);
  std::vector<Vector3> normals = vertex_normals(work);
  const std::vector<VertexPair> creases = edges_sharper_than(
      work, topology.opposite, inputs.crease_angle.has_value(), inputs.borders_are_creases,
      inputs.crease_angle.value_or(0.0) * kRadiansPerDegree);
  FieldConstraints constraints = FieldConstraints::from_creases(work.positions, normals, creases);
  std::optional<HardEdgeTarget> target;
  if (!creases.empty()) {
    target = HardEdgeTarget{
        Bvh::build(crease_segments(creases, work.positions)),
        Bvh::build(corner_points(constraints, work.positions, 0, work.vertex_count())),
        std::nullopt, 0.35 * *h};
  }
  totals.work_vertices = work.vertex_count();
  totals.work_hard_edges = creases.size();
  StageTimes::mark(clock, totals.stage_times, "preprocess");

  // What the fields no longer need is let go before the hierarchy is built: its levels and the
  // sweeps' working copies set the peak memory of a large run.
  std::vector<double> areas = vertex_areas(work);
  WeightedAdjacency adjacency = unit_adjacency(topology.neighbours);
  topology = {};
  Hierarchy hierarchy = Hierarchy::build(
      HierarchyLevel::make(std::move(refined->positions), std::move(normals), std::move(areas),
                           std::move(adjacency), std::move(constraints)));
  totals.hierarchy_levels = hierarchy.levels.size();
  StageTimes::mark(clock, totals.stage_times, "hierarchy");

  SplitMix64 random{inputs.seed};
  solve_orientation_field(hierarchy, inputs.orientation_sweeps, random);
  const HierarchyLevel& finest = hierarchy.levels.front();
  for (const OrientationSingularity& singular :
       find_orientation_singularities(work, finest.normals, finest.orientation)) {
    ++(singular.index > 0 ? totals.valence3_singularities : totals.valence5_singularities);
  }
  refined->triangles = {};
  StageTimes::mark(clock, totals.stage_times, "orientation field");

  solve_position_field(hierarchy, inputs.position_sweeps, random, spacing, CoarseLevels::Drop);
  StageTimes::mark(clock, totals.stage_times, "position field");

  ExtractedGraph graph = ExtractedGraph::from_position_field(hierarchy.levels.front(), spacing);
  hierarchy = {};  // the fields are read; the levels are not needed any more
  // The side limit keeps the outer loop of an open surface from becoming a face. A long loop
  // away from the input's borders is a patch the lattice could not cut into small faces (a
  // part about one lattice step thick), and dropping it would open a hole. A vertex of the
  // outer loop sits in a cell the border crosses, or one cell further in where that cell was
  // too sparse to keep: within two lattice steps of the border.
  const auto along_border = [&](std::span<const std::uint32_t> loop) {
    return borders.runs_along(graph.positions, loop, 2.0 * spacing);
  };
  ExtractedFaces faces = extract_cleaned_faces(graph, spacing, 8, along_border);
  graph = {};
  totals.dropped_faces = faces.skipped;
  PolyMesh& quads = result.mesh;
  quads = std::move(faces.mesh);
  if (quads.faces.empty()) {
    return std::unexpected(Error::numerical_failure("came out with no face"));
  }
  if (inputs.split_faces_into_quads) quads = quads.split_into_quads();
  StageTimes::mark(clock, totals.stage_times, "extraction");

  // The fields' arrays are gone, but the allocator keeps much of their memory in scattered free
  // stretches that the index's large arrays cannot use: it is handed back first, so that the
  // index does not add to it.
  release_free_memory();
  const Bvh input_index = Bvh::build(non_degenerate_corners(mesh));
  relax_rounds(quads, input_index, target ? &*target : nullptr, inputs.relaxation_rounds);
  StageTimes::mark(clock, totals.stage_times, "relaxation");
  totals.statistics = quads.statistics();
  return result;
}

Result<PieceResult> InstantMeshesMethod::run(const TriMesh& mesh, const RemeshGuides&,
                                             const RemeshSettings& settings, Recorder&) const {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  return run_instant_meshes_keeping_pieces(mesh, {.crease_angle = settings.crease_angle,
                                                  .size_target = settings.size_target,
                                                  .orientation_sweeps = orientation_sweeps,
                                                  .position_sweeps = position_sweeps,
                                                  .relaxation_rounds = relaxation_rounds,
                                                  .seed = settings.seed,
                                                  .split_faces_into_quads = split_faces_into_quads,
                                                  .borders_are_creases = true});
}

}  // namespace tessivar
