#include "src/remesh.h"

#include "src/ngons/road.h"
#include "src/symmetry.h"

namespace tessivar {

Result<PieceResult> remesh(const RemeshSettings& settings, const TriMesh& mesh,
                           const RemeshGuides& guides, Recorder& recorder,
                           const MethodMaker& maker) {
  if (settings.faces == FaceKind::Ngons) {
    return remesh_ngons(
        settings, mesh, guides, recorder,
        [&](const RemeshSettings& quads, const TriMesh& input, const RemeshGuides& carried) {
          return remesh(quads, input, carried, recorder, maker);
        });
  }
  if (settings.symmetry) {
    return remesh_symmetric(settings, mesh, guides, *settings.symmetry, recorder, maker);
  }

  if (guides.painted_weights) {
    recorder.record("input/surface", SurfaceItem{&mesh, std::span<const double>(*guides.painted_weights)});
  } else {
    recorder.record("input/surface", SurfaceItem{&mesh, std::nullopt});
  }
  const std::unique_ptr<Method> method = maker(settings.method);
  TESSIVAR_CHECK(method != nullptr, "no method was made");
  Result<PieceResult> result = method->run(mesh, guides, settings, recorder);
  if (!result) return result;
  recorder.record("result/quads", PolyMeshItem{&result->mesh});
  return result;
}

}  // namespace tessivar
