// The height-baking family: tessivar_bake_height and its handle.
#include "src/bake.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "capi/src/frame.h"
#include "tessivar.h"

// This global handle is not tessivar::BakedHeight, the result of bake_height; the leading :: in
// the code below tells the two apart. Success is judged by the empty error alone.
struct BakedHeight {
  std::vector<float> heights;  // width × height on success, empty on failure
  std::string error;           // empty on success
  std::string report;          // empty on failure
};

namespace tessivar::capi {
namespace {

// The first triangle entry at or beyond the vertex count, as the reader's message.
std::optional<std::string> missing_vertex(const std::uint32_t* triangles,
                                          std::uint64_t triangle_count,
                                          std::uint64_t vertex_count) {
  // read_triangles copies indices unchecked, so this runs before it. With 4 vertices an entry of 3
  // passes, and an entry of 4 is reported as "a triangle names vertex 4, of 4 vertices".
  for (std::uint64_t i = 0; i < 3 * triangle_count; ++i) {
    if (triangles[i] >= vertex_count) {
      return fmt::format("a triangle names vertex {}, of {} vertices", triangles[i], vertex_count);
    }
  }
  return std::nullopt;
}

std::string bake_report(const tessivar::BakedHeight& baked, double seconds) {
  return fmt::format(
      "width = {}\nheight = {}\ncovered = {}\nastray = {}\nlow = {}\nhigh = {}\nseconds = "
      "{:.3f}\n",
      baked.width, baked.height, baked.covered, baked.astray, format_real32(baked.low),
      format_real32(baked.high), seconds);
}

// Fills the handle or stops at the first problem, leaving its text in handle.error and returning
// normally. tessivar_bake_height then goes by that text.
void bake(::BakedHeight& handle, const float* tgt_positions, const float* tgt_normals,
          std::uint64_t tgt_vertex_count, const std::uint32_t* tgt_triangles, const float* uvs,
          std::uint64_t tgt_triangle_count, float reach, const float* src_positions,
          std::uint64_t src_vertex_count, const std::uint32_t* src_triangles,
          std::uint64_t src_triangle_count, std::uint32_t width, std::uint32_t height,
          std::uint32_t margin) {
  // All six arrays must be given, even where a count is zero.
  if (tgt_positions == nullptr || tgt_normals == nullptr || tgt_triangles == nullptr ||
      uvs == nullptr || src_positions == nullptr || src_triangles == nullptr) {
    handle.error = "the mesh arrays are missing";
    return;
  }
  BakeTarget target;
  target.positions = read_points(tgt_positions, 3 * tgt_vertex_count);
  target.normals = read_points(tgt_normals, 3 * tgt_vertex_count);
  if (auto message = missing_vertex(tgt_triangles, tgt_triangle_count, tgt_vertex_count)) {
    handle.error = *message;
    return;
  }
  target.triangles = read_triangles(tgt_triangles, 3 * tgt_triangle_count);
  target.uvs.resize(tgt_triangle_count);
  for (std::uint64_t t = 0; t < tgt_triangle_count; ++t) {
    // UVs come per triangle, not per vertex: six floats each, so triangle 2 takes uvs[12] to
    // uvs[17].
    for (int k = 0; k < 6; ++k) target.uvs[t][k] = double(uvs[6 * t + k]);
  }
  TriMesh source;
  source.positions = read_points(src_positions, 3 * src_vertex_count);
  if (auto message = missing_vertex(src_triangles, src_triangle_count, src_vertex_count)) {
    handle.error = *message;
    return;
  }
  source.triangles = read_triangles(src_triangles, 3 * src_triangle_count);

  // The clock starts after the arrays are copied, so the reported seconds cover bake_height alone.
  const auto start = std::chrono::steady_clock::now();
  Result<tessivar::BakedHeight> baked =
      bake_height(target, source, width, height, margin, double(reach));
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  if (!baked) {
    handle.error = to_c_string(baked.error().message());
    return;
  }
  handle.report = bake_report(*baked, seconds.count());
  handle.heights = std::move(baked->image);
}

}  // namespace

// Handed out when not even a handle can be allocated, so that the call still never returns
// NULL; freeing it does nothing.
::BakedHeight* spare_baked_height() {
  // The fields are set in order: no heights, the failure text, no report. The filled error makes
  // tessivar_baked_ok answer 0 for it.
  static ::BakedHeight kept{{}, "tessivar failed unexpectedly while baking", {}};
  return &kept;
}

}  // namespace tessivar::capi

using tessivar::capi::capture;

extern "C" {

TESSIVAR_API BakedHeight* tessivar_bake_height(
    const float* tgt_positions, const float* tgt_normals, uint64_t tgt_vertex_count,
    const uint32_t* tgt_triangles, const float* uvs, uint64_t tgt_triangle_count, float reach,
    const float* src_positions, uint64_t src_vertex_count, const uint32_t* src_triangles,
    uint64_t src_triangle_count, uint32_t width, uint32_t height, uint32_t margin) noexcept {
  // Plain new would throw, and an exception leaving a noexcept function ends the program; this
  // form gives NULL instead.
  BakedHeight* handle = new (std::nothrow) BakedHeight;
  if (handle == nullptr) return tessivar::capi::spare_baked_height();
  const bool finished = capture(handle->error, "tessivar failed unexpectedly while baking", [&] {
    tessivar::capi::bake(*handle, tgt_positions, tgt_normals, tgt_vertex_count, tgt_triangles, uvs,
                         tgt_triangle_count, reach, src_positions, src_vertex_count, src_triangles,
                         src_triangle_count, width, height, margin);
  });
  // A refusal in bake sets the text but leaves finished true, so both signs are tested. Clearing
  // the rest means a failed handle has nothing to copy or report.
  if (!finished || !handle->error.empty()) {
    handle->heights = {};
    handle->report.clear();
  }
  return handle;
}

// The out array must have room for width × height floats: a 4 × 2 image copies 8 of them. A failed
// handle has no heights, so nothing is written.
TESSIVAR_API void tessivar_baked_copy(const BakedHeight* b, float* out) noexcept {
  if (b == nullptr || out == nullptr || b->heights.empty()) return;
  std::memcpy(out, b->heights.data(), b->heights.size() * sizeof(float));
}

TESSIVAR_API int32_t tessivar_baked_ok(const BakedHeight* b) noexcept {
  return b != nullptr && b->error.empty() ? 1 : 0;
}

// The pointer reaches into the handle and ends with tessivar_baked_free.
TESSIVAR_API const char* tessivar_baked_error(const BakedHeight* b) noexcept {
  return b == nullptr ? "no result" : b->error.c_str();
}

TESSIVAR_API const char* tessivar_baked_report(const BakedHeight* b) noexcept {
  return b == nullptr ? "" : b->report.c_str();
}

// The spare has static storage and must not be deleted; deleting NULL does nothing, so it needs no
// test.
TESSIVAR_API void tessivar_baked_free(BakedHeight* b) noexcept {
  if (b != tessivar::capi::spare_baked_height()) delete b;
}

}  // extern "C"
