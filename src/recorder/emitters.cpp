/*
 * Turns surfaces, sizes and cross fields into items for a recorder. The three stage emitters
 * return at once when the recorder wants nothing, then record the plain or valued surface before
 * its overlays. The work surface and sizing emitters repeat the hard edges under their own key
 * prefixes, while the cross field adds face crosses and irregular vertices.
 */
#include "src/recorder/emitters.h"

#include <string>

#include "src/mesh/topology.h"
#include "src/recorder/items.h"

namespace tessivar {

void record_hard_edges(Recorder& recorder, std::string_view prefix, const WorkSurface& surface) {
  if (surface.hard_edges.empty()) return;
  const std::vector<Polyline> lines =
      collect_hard_edge_segments(surface.hard_edges, surface.mesh.positions);
  recorder.record(std::string(prefix) + "/hard-edges", PolylinesItem{{255, 140, 40}, lines});
}

void record_work_surface(Recorder& recorder, const WorkSurface& surface) {
  if (!recorder.wants()) return;
  recorder.record("work/surface", SurfaceItem{&surface.mesh, std::nullopt});
  record_hard_edges(recorder, "work", surface);
  // The item only borrows these values, so the vector has to live until record returns.
  const std::vector<double> bend = vertex_bend_values(surface.curvature.k1, surface.curvature.k2);
  recorder.record("curvature/bend", SurfaceItem{&surface.mesh, std::span<const double>(bend)});
  record_hard_edges(recorder, "curvature", surface);
}

void record_sizing(Recorder& recorder, const WorkSurface& surface) {
  if (!recorder.wants()) return;
  recorder.record("sizing/edge-length",
                  SurfaceItem{&surface.mesh, std::span<const double>(surface.weights)});
  record_hard_edges(recorder, "sizing", surface);
}

void record_cross_field(Recorder& recorder, std::string_view prefix, const TriMesh& mesh,
                        const CrossField& field) {
  if (!recorder.wants()) return;
  const std::string head(prefix);
  // Recorded before the work mesh is attempted, so the surface appears even when no crosses can be
  // drawn.
  recorder.record(head + "/surface", SurfaceItem{&mesh, std::nullopt});
  // Only the frames are wanted; a mesh that makes no work mesh shows no crosses.
  if (auto work = WorkMesh::build(mesh)) {
    TESSIVAR_CHECK(field.angles.size() == mesh.triangle_count(),
                   "the cross field does not belong to the mesh");
    const FaceFrames& frames = work->frames;
    std::vector<Polyline> lines;
    lines.reserve(2 * mesh.triangle_count());
    for (std::uint32_t f = 0; f < mesh.triangle_count(); ++f) {
      const auto [a, b, c] = mesh.triangle_corners(f);
      const Vector3 sum = a + b + c;
      const Vector3 centre{sum.x / 3.0, sum.y / 3.0, sum.z / 3.0};
      // Half a segment is a tenth of the perimeter, so crosses scale with their face: sides of 1
      // give 0.3, a segment 0.6 long.
      const double half = 0.1 * (distance(a, b) + distance(b, c) + distance(c, a));
      const double angle = field.angles[f];
      const Vector3 d =
          (frames.x_axes[f] * std::cos(angle) + frames.y_axes[f] * std::sin(angle)) * half;
      // Crossing with the normal turns d by a quarter turn within the face, so the two centred
      // segments show all four directions of the cross.
      const Vector3 e = cross(frames.normals[f], d);
      lines.push_back({centre - d, centre + d});
      lines.push_back({centre - e, centre + e});
    }
    recorder.record(head + "/crosses", PolylinesItem{{210, 210, 210}, lines});
  }
  struct Valence {
    const char* name;
    Colour colour;
    bool (*test)(std::int8_t);
  };
  // The tests are disjoint and leave out only index 0. In a quad mesh the valence is 4 minus the
  // index: +1 gives 3, -1 gives 5, and 2 or -2 falls to the last row.
  static constexpr Valence kValences[] = {
      {"/valence-3", {60, 160, 255}, [](std::int8_t i) { return i == 1; }},
      {"/valence-5", {255, 80, 60}, [](std::int8_t i) { return i == -1; }},
      {"/valence-other", {255, 0, 255}, [](std::int8_t i) { return i != 0 && i != 1 && i != -1; }},
  };
  for (const Valence& valence : kValences) {
    const std::vector<Vector3> points =
        collect_vertices_where(field.indices, mesh.positions, valence.test);
    if (points.empty()) continue;
    recorder.record(head + valence.name, PointsItem{valence.colour, points, std::nullopt});
  }
}

}  // namespace tessivar
