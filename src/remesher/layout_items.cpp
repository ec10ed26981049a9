/*
 * Turns a layout and its quantization into drawable items for a recorder: cut surfaces, coloured
 * points and length labels. Both entry points return before any work when the recorder wants
 * nothing, then draw the same trace cuts under their own prefix and add their points. The item
 * data is gathered in local vectors, which last only for the call.
 */
#include "src/remesher/layout_items.h"

#include <span>
#include <string>
#include <vector>

#include "src/recorder/items.h"
#include "src/recorder/map_emitters.h"

namespace tessivar {

namespace {

// A trace of the layout seen as a cut of the surface; borrows the trace's points.
struct CutPath {
  std::span<const Vector3> points;
  bool on_hard_edge = false;
  bool on_border = false;
};

void record_layout_cuts(Recorder& recorder, std::string_view prefix, const TriMesh& mesh,
                        const TMesh& tmesh) {
  std::vector<CutPath> paths;
  paths.reserve(tmesh.traces.size());
  for (const TMeshTrace& trace : tmesh.traces)
    paths.push_back({trace.points, trace.feature != 0, trace.border != 0});
  // The paths view the points of tmesh's traces, so tmesh must stay unchanged until this call
  // returns.
  record_cut_surface(recorder, prefix, mesh, std::span<const CutPath>(paths));
}

}  // namespace

void record_layout(Recorder& recorder, const TriMesh& mesh, const Layout& layout) {
  if (!recorder.wants()) return;
  const TMesh& tmesh = layout.tmesh;
  record_layout_cuts(recorder, "layout", mesh, tmesh);
  const std::span<const TMeshNode> nodes(tmesh.nodes);
  const auto record_nodes = [&](const char* key, NodeKind kind, Colour colour) {
    const std::vector<Vector3> points = collect_nodes_where(nodes, kind);
    if (!points.empty()) recorder.record(key, PointsItem{colour, points, std::nullopt});
  };
  record_nodes("layout/singularities", NodeKind::Singularity, {255, 80, 60});
  record_nodes("layout/corners", NodeKind::Corner, {120, 230, 120});
  record_nodes("layout/junctions", NodeKind::Junction, {245, 245, 245});
}

void record_quantization(Recorder& recorder, const TriMesh& mesh, const Layout& layout,
                         const QuantizationResult& result) {
  if (!recorder.wants()) return;
  const TMesh& tmesh = layout.tmesh;
  record_layout_cuts(recorder, "quantization", mesh, tmesh);
  // Labels and midpoints are matched by index, so a differing count would label the wrong arcs.
  // The cuts are already recorded by then, so a quantization without lengths still shows its
  // surface.
  if (result.lengths.empty() || result.lengths.size() != tmesh.arcs.size()) return;
  const std::vector<Vector3> points =
      arc_midpoints(std::span<const TMeshArc>(tmesh.arcs), std::span<const TMeshNode>(tmesh.nodes));
  const std::vector<std::string> labels = length_labels(result.lengths);
  recorder.record("quantization/lengths",
                  PointsItem{{255, 225, 80}, points, std::span<const std::string>(labels)});
}

}  // namespace tessivar
