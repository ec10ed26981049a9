// Inspection items and notes of a piece's map and of surfaces cut along a layout's paths,
// built only when the recorder wants them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "src/parametrization/seamless_map.h"
#include "src/preprocess/work_surface.h"
#include "src/recorder.h"
#include "src/recorder/items.h"

namespace tessivar {

// "map/surface", "map/u-lines", "map/v-lines" (the whole-number grid lines of every triangle
// whose coordinate spans at most 50), "map/folded-or-flat", "map/folded-with-every-line",
// "map/creases-and-borders", "map/lines-kept", "map/lines-let-go", the note "notes/map"; then,
// each only when its first count is above 0, "map/off-the-grid" with "notes/map off the grid",
// "notes/map turned" and "notes/map folds". Items without lines are left out.
// REQUIRES: the map is of the surface's mesh.
void record_map(Recorder& recorder, const WorkSurface& surface, const SeamlessMap& map);

// The segments where the whole-number levels of one map coordinate (0 u, 1 v) cross the
// triangles, in triangle order and rising level; triangles whose coordinate spans more than 50
// or is not finite give none.
// REQUIRES: the map has one uv pair per corner of the mesh.
std::vector<Polyline> collect_grid_lines(const TriMesh& mesh,
                                         std::span<const std::array<double, 2>> uv, int coordinate);

// "{prefix}/surface", then the paths on neither a border nor a hard edge as "{prefix}/cuts",
// those on a border as "{prefix}/borders", those on a hard edge and not on a border as
// "{prefix}/hard-edges". Called only by emitters that have already asked Recorder::wants.
// Path has `points`, `on_hard_edge` and `on_border`.
template <class Path>
void record_cut_surface(Recorder& recorder, std::string_view prefix, const TriMesh& mesh,
                        std::span<const Path> paths) {
  const std::string start(prefix);
  recorder.record(start + "/surface", SurfaceItem{&mesh, std::nullopt});
  auto record_paths = [&](const char* name, Colour colour, auto test) {
    const std::vector<Polyline> lines = collect_cut_paths_where(paths, test);
    if (!lines.empty()) recorder.record(start + "/" + name, PolylinesItem{colour, lines});
  };
  record_paths("cuts", {255, 225, 80}, [](bool hard, bool border) { return !hard && !border; });
  record_paths("borders", {80, 220, 255}, [](bool, bool border) { return border; });
  record_paths("hard-edges", {255, 140, 40},
               [](bool hard, bool border) { return hard && !border; });
}

}  // namespace tessivar
