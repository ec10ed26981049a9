#include "src/remesh.h"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <optional>

#include "src/ngons/road.h"
#include "src/remesher/pipeline_ops.h"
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
    recorder.record("input/surface",
                    SurfaceItem{&mesh, std::span<const double>(*guides.painted_weights)});
  } else {
    recorder.record("input/surface", SurfaceItem{&mesh, std::nullopt});
  }
  const std::unique_ptr<Method> method = maker(settings.method);
  TESSIVAR_CHECK(method != nullptr, "no method was made");
  Result<PieceResult> result = method->run(mesh, guides, settings, recorder);
  if (!result) return result;
  // Whatever the method, a result without a face is no answer.
  if (result->mesh.faces.empty()) {
    return std::unexpected(Error::numerical_failure("came out with no face"));
  }
  recorder.record("result/quads", PolyMeshItem{&result->mesh});
  return result;
}

}  // namespace

Result<PieceResult> remesh(const RemeshSettings& settings, const TriMesh& mesh,
                           const RemeshGuides& guides, Recorder& recorder,
                           const MethodMaker& maker) {
  // Every road, each method, n-gons and a symmetric half, meets a mesh that float positions
  // cannot hold here, before any stage works on it for minutes.
  if (validate_settings(settings)) {
    if (auto held = check_held_by_floats(mesh); !held) return std::unexpected(held.error());
  }
  // The input's borders, which the soundness check compares against, are found on the pool
  // while the method runs: on a large input that takes a good share of a second,
  // and every method has long stretches that leave cores idle. A count that fails (an input
  // the method will refuse) is made again in its place, so that its failure comes in order.
  // It runs at low priority: threads take it up when the method leaves them idle, instead of
  // slowing the method's own parallel loops.
  std::optional<InputBorders> input_borders;
  tbb::task_arena background(tbb::task_arena::automatic, 1, tbb::task_arena::priority::low);
  tbb::task_group counting;
  background.execute([&] {
    counting.run([&] {
      try {
        input_borders = welded_borders(mesh);
      } catch (...) {
        input_borders.reset();
      }
    });
  });
  const auto stop_counting = [&] {
    background.execute([&] {
      counting.cancel();
      counting.wait();
    });
  };
  Result<PieceResult> result = std::unexpected(Error::stopped());
  try {
    result = remesh_by_road(settings, mesh, guides, recorder, maker);
  } catch (...) {
    stop_counting();
    throw;
  }
  if (!result) {
    stop_counting();
    return result;
  }
  background.execute([&] { counting.wait(); });
  // Whatever a method's clean-ups let through, a folded or torn mesh is never handed out.
  const auto borders = [&](bool with_edges) {
    return input_borders ? std::move(*input_borders) : welded_borders(mesh, with_edges);
  };
  if (auto sound = check_result_sound(result->mesh, mesh, borders, result->stand_in_area); !sound) {
    return std::unexpected(sound.error());
  }
  return result;
}

}  // namespace tessivar
