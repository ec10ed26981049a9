#include "src/remesher/method.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <variant>

#include "src/geometry.h"
#include "src/math.h"
#include "src/remesher/pipeline_ops.h"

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

namespace {

constexpr std::string_view kNoFace = "came out with no face";

// Passes the run's notes on, so that the host may still stop it, and records nothing: a run
// made only to word a refusal must not stand in the dumps for the run refused.
class NotesOnlyRecorder final : public Recorder {
 public:
  explicit NotesOnlyRecorder(Recorder& inner) : inner_(inner) {}
  bool wants() const override { return false; }
  void record(std::string_view, const RecordItem&) override {}
  Result<void> note(std::string_view text) override { return inner_.note(text); }

 private:
  Recorder& inner_;
};

// The size target asking for k times the quads of one asking for quads of length h.
SizeTarget with_more_quads(const SizeTarget& target, double h, double k) {
  if (const auto* count = std::get_if<QuadCountTarget>(&target)) {
    return QuadCountTarget{saturating_count(k * static_cast<double>(count->quads))};
  }
  return EdgeLengthTarget{h / std::sqrt(k)};
}

std::string size_text(const SizeTarget& target, double h) {
  if (const auto* count = std::get_if<QuadCountTarget>(&target)) {
    return fmt::format("{} {}", count->quads, count->quads == 1 ? "quad" : "quads");
  }
  return fmt::format("edge length {}", three_figures(h));
}

}  // namespace

bool came_out_with_no_face(const Error& error) {
  return error.kind() == Error::NumericalFailure && error.text() == kNoFace;
}

std::optional<Error> size_at_fault(const TriMesh& mesh, const RemeshSettings& settings,
                                   Recorder& recorder, const SizedRun& run) {
  const double h = asked_edge_length(settings.size_target, surface_area(mesh));
  // A map folds a part that fewer than four quads go round flat, both its sides on the same
  // faces, which are then dropped as twins. Where a quarter of the surface is that thin (a
  // spike), that is why no face came out, and each run at more quads would grow its work mesh
  // round the part for a minute or more: the measure is told instead.
  if (const std::string thin = thin_quarter_words(mesh, h); !thin.empty()) {
    return Error::invalid_parameters(
        fmt::format("{} at {}: {}", kNoFace, size_text(settings.size_target, h), thin));
  }
  NotesOnlyRecorder notes(recorder);
  for (const double k : {2.0, 4.0, 16.0, 64.0}) {
    RemeshSettings more = settings;
    more.size_target = with_more_quads(settings.size_target, h, k);
    const Result<PieceResult> again = run(more, notes);
    if (again) {
      return Error::invalid_parameters(fmt::format(
          "{} at {}: quads of {} are too large for the surface; {} mesh it", kNoFace,
          size_text(settings.size_target, h), three_figures(h),
          size_text(more.size_target, h / std::sqrt(k))));
    }
    if (again.error().kind() == Error::Stopped) return again.error();
  }
  return std::nullopt;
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
