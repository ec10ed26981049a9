#include "src/remesher/method.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessivar {

std::uint64_t WorkMeshBudget::triangles_for(double quads) const {
  if (least > most) {
    throw InvariantBroken(fmt::format("min > max. min = {}, max = {}", least, most));
  }
  return std::clamp(saturating_count(quads * triangles_per_quad), least, most);
}

Result<PieceResult> Method::run_plain(const TriMesh& mesh, const RemeshSettings& settings) const {
  return run_quiet(mesh, RemeshGuides{}, settings);
}

Result<PieceResult> Method::run_quiet(const TriMesh& mesh, const RemeshGuides& guides,
                                      const RemeshSettings& settings) const {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  SilentRecorder silent;
  return run(mesh, guides, settings, silent);
}

std::unique_ptr<Method> make_method(MethodKind kind) {
  switch (kind) {
    case MethodKind::InstantMeshes:
      return std::make_unique<InstantMeshesMethod>();
    case MethodKind::IntegerGrid:
      return std::make_unique<IntegerGridMethod>();
    case MethodKind::QuadLayout:
      return std::make_unique<QuadLayoutMethod>();
    case MethodKind::Triangles:
      return std::make_unique<TrianglesMethod>();
  }
  TESSIVAR_CHECK(false, "an unknown method kind");
  return nullptr;
}

}  // namespace tessivar
