/*
 * Prepares the frames on which the field is computed by writing corrections into
 * transport_adjustment, leaving transport itself alone. build_field_mesh builds the work mesh,
 * writes the size-ratio term, then hands the same frames to adjust_transport_for_poles. That
 * function solves for one potential per vertex and adds its differences along the edges. The order
 * matters, because the size term is assigned while the pole term is added to what is there.
 */
#include "src/crossfield/field_mesh.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "src/crossfield/cross_field.h"
#include "src/linalg.h"

namespace tessivar {

Result<WorkMesh> build_field_mesh(const WorkSurface& surface) {
  const TriMesh& mesh = surface.mesh;
  auto work = WorkMesh::build(mesh);
  if (!work) return std::unexpected(work.error());
  FaceFrames& frames = work->frames;

  bool sized = false;
  // Equal sizes of 1.0 would give ln 1 = 0 on every edge, so the pass is skipped for them, as it
  // is for an empty list.
  for (const double w : surface.weights) sized = sized || !(w == 1.0);
  if (sized) {
    TESSIVAR_CHECK(surface.weights.size() == mesh.vertex_count(),
                   "the sizes do not belong to the mesh");
    for (std::uint32_t c = 0; c < frames.across.size(); ++c) {
      const double w = frames.edge_weights[c];
      if (frames.across[c] == kNoIndex || !(w > 0.0)) continue;
      const std::uint32_t a = mesh.corner_vertex(c);
      const std::uint32_t b = mesh.corner_vertex(next_corner(c));
      // Sizes 2 and 1 at the ends of an edge of weight 1 give 2 ln 2 ≈ 1.386; the twin corner sees
      // a and b swapped and gets -1.386.
      frames.transport_adjustment[c] = 2.0 * std::log(surface.weights[a] / surface.weights[b]) / w;
    }
  }

  if (!surface.imposed_poles.empty()) {
    auto adjusted = adjust_transport_for_poles(frames, mesh, surface.imposed_poles);
    if (!adjusted) return std::unexpected(adjusted.error());
  }
  return work;
}

Result<void> adjust_transport_for_poles(FaceFrames& frames, const TriMesh& mesh,
                                        std::span<const ImposedPole> poles) {
  const std::size_t vertex_count = mesh.vertex_count();
  const std::size_t corner_count = frames.across.size();
  TESSIVAR_CHECK(corner_count == 3 * mesh.triangle_count(), "the frames do not belong to the mesh");
  const std::vector<double> defects = vertex_angle_defects(mesh, frames).defects;

  std::vector<double> areas(vertex_count, 0.0);
  for (std::size_t f = 0; f < mesh.triangle_count(); ++f)
    for (const std::uint32_t v : mesh.triangles[f]) areas[v] += frames.areas[f] / 3.0;

  std::vector<double> residual(vertex_count, 0.0);
  std::vector<std::uint8_t> fixed(vertex_count, 0);
  double pole_sum = 0.0;
  for (const ImposedPole& pole : poles) {
    TESSIVAR_CHECK(pole.vertex < vertex_count, "an imposed pole names a missing vertex");
    // A vertex whose defect is π/2 and whose imposed index is 1 needs no correction: -π/2 + π/2 =
    // 0. On a flat vertex the same index leaves -π/2.
    residual[pole.vertex] =
        static_cast<double>(pole.index) * (-std::numbers::pi / 2.0) + defects[pole.vertex];
    fixed[pole.vertex] = 1;
    pole_sum += residual[pole.vertex];
  }
  double free_area = -0.0;
  for (std::size_t v = 0; v < vertex_count; ++v)
    if (!fixed[v]) free_area += areas[v];
  // The free vertices together take up -pole_sum, in proportion to area. The Laplacian cannot see
  // a constant potential, so its right-hand side has to balance to zero.
  for (std::size_t v = 0; v < vertex_count; ++v)
    if (!fixed[v]) residual[v] = areas[v] * (-pole_sum) / free_area;

  SparseSystem system;
  system.size = vertex_count;
  double total_area = 0.0;
  for (const double a : areas) total_area += a;
  const double mean_area = total_area / static_cast<double>(vertex_count);
  for (std::size_t v = 0; v < vertex_count; ++v) {
    // This tiny diagonal makes the otherwise singular system solvable; a vertex of mean area gets
    // 1e-9.
    const double e = areas[v] * 1e-9 / mean_area;
    if (e != 0.0 || std::isnan(e)) system.entries.push_back({v, v, e});
  }
  for (std::uint32_t c = 0; c < corner_count; ++c) {
    const double w = frames.edge_weights[c];
    if (frames.across[c] == kNoIndex || !(w > 0.0)) continue;
    const std::uint32_t a = mesh.corner_vertex(c);
    const std::uint32_t b = mesh.corner_vertex(next_corner(c));
    // An inner edge is visited from both of its corners, so each visit enters half: with w = 0.5
    // each adds 2, and the edge's coupling comes to 4.
    const double h = (2.0 / w) * 0.5;
    if (h != 0.0) {
      system.entries.push_back({a, a, h});
      system.entries.push_back({b, b, h});
    }
    const double l = (2.0 / w) * -0.5;
    if (l != 0.0) {
      system.entries.push_back({a, b, l});
      system.entries.push_back({b, a, l});
    }
  }
  auto factor = system.factor();
  // Returning here leaves the frames as they were, since adjustments are written only after the
  // solve.
  if (!factor) return std::unexpected(factor.error());
  const std::vector<double> potential = factor->solve(residual);

  for (std::uint32_t c = 0; c < corner_count; ++c) {
    const double w = frames.edge_weights[c];
    if (frames.across[c] == kNoIndex || !(w > 0.0)) continue;
    const std::uint32_t a = mesh.corner_vertex(c);
    const std::uint32_t b = mesh.corner_vertex(next_corner(c));
    // The weight test matches the one used in assembly, so an edge left out of the system gets no
    // correction either.
    frames.transport_adjustment[c] += 2.0 * (potential[a] - potential[b]) / w;
  }
  return {};
}

}  // namespace tessivar
