#include "src/remesh.h"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <memory>
#include <optional>
#include <string_view>

#include "src/ngons/road.h"
#include "src/remesher/pipeline_ops.h"
#include "src/remesher/result_checks.h"
#include "src/symmetry.h"

namespace tessivar {
namespace {

// Passes a run's notes on, so that the host may still stop it, and records nothing: a run made
// only to word a refusal must not stand in the dumps for the run refused.
class NotesOnly final : public Recorder {
 public:
  explicit NotesOnly(Recorder& inner) : inner_(inner) {}
  bool wants() const override { return false; }
  void record(std::string_view, const RecordItem&) override {}
  Result<void> note(std::string_view text) override { return inner_.note(text); }

 private:
  Recorder& inner_;
};

// A quad method's refusal of the input for its shape (shape_refusal) names the triangles method
// only where a run of it, with the same settings, meshes the input: every piece kept, the
// result sound. What a method can mesh is told by running it, not by a measure of the input (a
// spike thin all along is kept by a few long triangles along its flat sides). The run passes
// its notes on, so that the host may still stop it.
Error advised(Error refused, const RemeshSettings& settings, const TriMesh& mesh,
              const RemeshGuides& guides, Recorder& recorder, const MethodMaker& maker) {
  if (settings.method == MethodKind::Triangles || !shape_refusal(refused)) return refused;
  RemeshSettings other = settings;
  other.method = MethodKind::Triangles;
  if (!validate_settings(other)) return refused;
  const std::unique_ptr<Method> method = maker(MethodKind::Triangles);
  if (method == nullptr) return refused;
  NotesOnly notes(recorder);
  const Result<PieceResult> run = method->run(mesh, guides, other, notes);
  if (!run) return run.error().kind() == Error::Stopped ? run.error() : refused;
  if (run->mesh.faces.empty() || run->totals.pieces_failed > 0 || run->totals.pieces_boxed > 0 ||
      !check_result_sound(run->mesh, mesh)) {
    return refused;
  }
  return refused.with_more("; method=triangles meshes it");
}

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
  if (!result) {
    return std::unexpected(advised(std::move(result.error()), settings, mesh, guides, recorder,
                                   maker));
  }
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
