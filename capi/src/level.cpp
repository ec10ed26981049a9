// The level-projection family: tessivar_project_level and its handle.
#include "src/level.h"

#include <fmt/format.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capi/src/frame.h"
#include "src/level/report.h"
#include "src/level/settings.h"
#include "src/text.h"
#include "tessivar.h"

// Turns flat C arrays into a level of four-cornered faces, its creases and a source triangle mesh,
// projects the level and keeps the outcome in a handle. The function project checks and converts
// the input, calls project_level and fills the handle; on a refusal it only sets the error and
// returns. tessivar_project_level then makes sure that a failed handle carries no arrays and no
// report. The copy functions take no length, so the caller's arrays must be large enough for what
// the handle holds.
struct LevelProjection {
  std::vector<tessivar::Vector3> positions;
  std::vector<std::uint8_t> status;
  std::vector<double> missing;  // empty unless measured over cage faces
  std::vector<std::uint8_t> verdict;
  std::string error;   // empty on success
  std::string report;  // empty on failure
};

namespace tessivar::capi {
namespace {

constexpr const char* kFailed = "tessivar failed unexpectedly while placing the level";

void project(::LevelProjection& handle, const float* level_positions,
             std::uint64_t level_vertex_count, const std::uint32_t* level_faces,
             std::uint64_t level_face_count, const std::uint32_t* crease_vertices,
             const float* crease_weights, std::uint64_t crease_count,
             const std::uint32_t* cage_faces, std::uint64_t cage_face_count,
             const float* level_below, const float* src_positions, std::uint64_t src_vertex_count,
             const std::uint32_t* src_triangles, std::uint64_t src_triangle_count,
             const char* settings_text) {
  // These four arrays are required even when their counts are zero. The crease arrays, the cage
  // faces, the level below and the settings may be absent.
  if (level_positions == nullptr || level_faces == nullptr || src_positions == nullptr ||
      src_triangles == nullptr) {
    handle.error = "the mesh arrays are missing";
    return;
  }
  // Null crease arrays pass as long as the count is zero. Otherwise both are needed, since each
  // crease takes two vertices from one and a weight from the other.
  if (crease_count != 0 && (crease_vertices == nullptr || crease_weights == nullptr)) {
    handle.error = "the crease arrays are missing";
    return;
  }
  PolyMesh level;
  // The counts are in vertices and faces, but the readers take single values: 100 vertices are 300
  // floats, and 90 faces are 360 indices.
  level.positions = read_points(level_positions, 3 * level_vertex_count);
  level.faces = read_faces(level_faces, 4 * level_face_count, 4);
  std::vector<Crease> creases;
  creases.reserve(crease_count);
  for (const WeightedPair& p :
       read_weighted_pairs(crease_vertices, 2, crease_weights, crease_count)) {
    creases.push_back({p.vertices[0], p.vertices[1], p.weight});
  }
  for (std::uint64_t i = 0; i < 3 * src_triangle_count; ++i) {
    // Valid indices run from 0 to src_vertex_count - 1: with 8 vertices, 7 passes and 8 is
    // refused. The first bad index ends the call, before the source mesh is built.
    if (src_triangles[i] >= src_vertex_count) {
      handle.error = fmt::format("a triangle of the source names vertex {}, of {} vertices",
                                 src_triangles[i], src_vertex_count);
      return;
    }
  }
  TriMesh source;
  source.positions = read_points(src_positions, 3 * src_vertex_count);
  source.triangles = read_triangles(src_triangles, 3 * src_triangle_count);

  // Without a settings text the default-built settings apply.
  LevelSettings settings;
  if (settings_text != nullptr) {
    const std::string_view text(settings_text);
    // The encoding is tested first, so parse_level_settings is given nothing but valid UTF-8.
    if (!is_valid_utf8(text)) {
      handle.error = "the settings are not UTF-8";
      return;
    }
    Result<LevelSettings> parsed = parse_level_settings(text);
    if (!parsed) {
      handle.error = to_c_string(parsed.error().message());
      return;
    }
    settings = *parsed;
  }
  // Cage faces may come without a level below, but not the other way round, because the values
  // below are listed by cage face.
  if (level_below != nullptr && cage_faces == nullptr) {
    handle.error = "the level below is measured over cage faces, but none are named";
    return;
  }
  std::optional<CageFaces> cage;
  if (cage_faces != nullptr) {
    cage.emplace();
    // The two arrays have different lengths: this one has an entry for each level face, the level
    // below an entry for each cage face. With 24 level faces over 6 cage faces, 24 and 6 values
    // are read.
    cage->cage_face_of.assign(cage_faces, cage_faces + level_face_count);
    cage->cage_face_count = cage_face_count;
    if (level_below != nullptr) {
      cage->below.emplace(level_below, level_below + cage_face_count);
    }
  }

  Result<ProjectedLevel> projected = project_level(level, creases, source, settings, cage);
  if (!projected) {
    handle.error = to_c_string(projected.error().message());
    return;
  }
  // The report must be written before the moves below, which take the positions and the missing
  // values out of the projection.
  handle.report = write_level_report(*projected);
  handle.positions = std::move(projected->positions);
  handle.status.reserve(projected->statuses.size());
  // Each status is narrowed to one byte, so that the copy function can hand over the whole array
  // with one memcpy.
  for (const VertexStatus s : projected->statuses) handle.status.push_back(std::uint8_t(s));
  // Without cage results both arrays stay empty, and their copy functions write nothing.
  if (projected->cage_results) {
    handle.missing = std::move(projected->cage_results->missing);
    for (const LevelVerdict v : projected->cage_results->verdicts) {
      handle.verdict.push_back(std::uint8_t(v));
    }
  }
}

}  // namespace

// Handed out when not even a handle can be allocated, so that the call still never returns
// NULL; freeing it does nothing.
::LevelProjection* spare_level_projection() {
  // The values follow the order of the fields, with the error in fifth place. A field added before
  // it needs its own value here, or the text would land in the wrong member.
  static ::LevelProjection kept{{}, {}, {}, {}, kFailed, {}};
  return &kept;
}

}  // namespace tessivar::capi

using tessivar::capi::capture;

extern "C" {

TESSIVAR_API LevelProjection* tessivar_project_level(
    const float* level_positions, uint64_t level_vertex_count, const uint32_t* level_faces,
    uint64_t level_face_count, const uint32_t* crease_vertices, const float* crease_weights,
    uint64_t crease_count, const uint32_t* cage_faces, uint64_t cage_face_count,
    const float* level_below, const float* src_positions, uint64_t src_vertex_count,
    const uint32_t* src_triangles, uint64_t src_triangle_count,
    const char* settings_text) noexcept {
  // The function is noexcept, so an allocation that threw here would end the program; nothrow
  // gives a null pointer to test instead.
  LevelProjection* handle = new (std::nothrow) LevelProjection;
  if (handle == nullptr) return tessivar::capi::spare_level_projection();
  const bool finished = capture(handle->error, tessivar::capi::kFailed, [&] {
    tessivar::capi::project(*handle, level_positions, level_vertex_count, level_faces,
                            level_face_count, crease_vertices, crease_weights, crease_count,
                            cage_faces, cage_face_count, level_below, src_positions,
                            src_vertex_count, src_triangles, src_triangle_count, settings_text);
  });
  // Covers both ways to fail: project threw, or it set an error and returned. A throw can come
  // late, for example from a reserve after the positions were moved in, so everything is emptied.
  if (!finished || !handle->error.empty()) {
    handle->positions = {};
    handle->status = {};
    handle->missing = {};
    handle->verdict = {};
    handle->report.clear();
  }
  return handle;
}

TESSIVAR_API void tessivar_level_copy_positions(const LevelProjection* l, float* out) noexcept {
  if (l == nullptr || out == nullptr) return;
  tessivar::capi::write_points(l->positions, out);
}

TESSIVAR_API void tessivar_level_copy_status(const LevelProjection* l, uint8_t* out) noexcept {
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes.
  if (l == nullptr || out == nullptr || l->status.empty()) return;
  std::memcpy(out, l->status.data(), l->status.size());
}

TESSIVAR_API void tessivar_level_copy_missing(const LevelProjection* l, float* out) noexcept {
  if (l == nullptr || out == nullptr) return;
  tessivar::capi::write_floats(l->missing, out);
}

TESSIVAR_API void tessivar_level_copy_verdict(const LevelProjection* l, uint8_t* out) noexcept {
  if (l == nullptr || out == nullptr || l->verdict.empty()) return;
  std::memcpy(out, l->verdict.data(), l->verdict.size());
}

TESSIVAR_API int32_t tessivar_level_ok(const LevelProjection* l) noexcept {
  return l != nullptr && l->error.empty() ? 1 : 0;
}

TESSIVAR_API const char* tessivar_level_error(const LevelProjection* l) noexcept {
  return l == nullptr ? "no result" : l->error.c_str();
}

// The report is an empty string, not null, for a null or failed handle, so a caller can read it
// without a test. The pointer ends with the handle.
TESSIVAR_API const char* tessivar_level_report(const LevelProjection* l) noexcept {
  return l == nullptr ? "" : l->report.c_str();
}

TESSIVAR_API void tessivar_level_free(LevelProjection* l) noexcept {
  // The spare is a static object and must never be deleted. A null handle passes the comparison,
  // and delete ignores null.
  if (l != tessivar::capi::spare_level_projection()) delete l;
}

}  // extern "C"
