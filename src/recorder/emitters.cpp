#include "src/recorder/emitters.h"

#include <string>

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
  const std::vector<double> bend = vertex_bend_values(surface.curvature.k1, surface.curvature.k2);
  recorder.record("curvature/bend", SurfaceItem{&surface.mesh, std::span<const double>(bend)});
  record_hard_edges(recorder, "curvature", surface);
}

}  // namespace tessivar
