#include "src/remesh.h"

#include "src/ngons/road.h"
#include "src/remesher/result_checks.h"
#include "src/symmetry.h"

namespace tessivar {
namespace {

Result<PieceResult> remesh_by_road(const RemeshSettings& settings, const TriMesh& mesh,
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

}  // namespace

Result<PieceResult> remesh(const RemeshSettings& settings, const TriMesh& mesh,
                           const RemeshGuides& guides, Recorder& recorder,
                           const MethodMaker& maker) {
  Result<PieceResult> result = remesh_by_road(settings, mesh, guides, recorder, maker);
  if (!result) return result;
  // Whatever a method's clean-ups let through, a folded or torn mesh is never handed out.
  if (auto sound = check_result_sound(result->mesh, mesh); !sound) {
    return std::unexpected(sound.error());
  }
  return result;
}

}  // namespace tessivar
