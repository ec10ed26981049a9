// The frame every exported function follows: the readers of the caller's arrays, the text
// hand-out and the capture of unexpected failures.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/error.h"
#include "src/guides.h"
#include "src/math.h"
#include "src/mesh/tri_mesh.h"

namespace tessivar::capi {

// A reader's message: handed out unchanged, without a kind prefix.
template <class T>
using Read = std::expected<T, std::string>;

// The text as it is handed out: a text holding a NUL byte becomes the empty text.
std::string to_c_string(std::string text);

// Generic record readers: cut `value_count` values into records of `width` values (a trailing
// partial record is ignored) and keep the leading values of each.
// REQUIRES: width >= 3 (points, triangles), width >= 6 (segments), width >= 1 (faces).
std::vector<Vector3> read_points(const float* values, std::uint64_t value_count,
                                 std::uint64_t width = 3);
std::vector<Segment> read_segments(const float* values, std::uint64_t value_count,
                                   std::uint64_t width = 6);
std::vector<Triangle> read_triangles(const std::uint32_t* values, std::uint64_t value_count,
                                     std::uint64_t width = 3);
std::vector<std::vector<std::uint32_t>> read_faces(const std::uint32_t* values,
                                                   std::uint64_t value_count,
                                                   std::uint64_t width);

struct WeightedPair {
  std::array<std::uint32_t, 2> vertices;
  double weight = 0.0;

  bool operator==(const WeightedPair&) const = default;
};
// Pair i is pairs[i * stride], pairs[i * stride + 1] with weights[i].
// REQUIRES: stride >= 2.
std::vector<WeightedPair> read_weighted_pairs(const std::uint32_t* pairs, std::uint64_t stride,
                                              const float* weights, std::uint64_t count);

// Narrows to 32-bit floats, rounding to nearest; writes nothing when out is NULL.
void write_floats(const std::vector<double>& values, float* out);
void write_points(const std::vector<Vector3>& points, float* out);

// The triangle mesh from the caller's arrays; with a corner map the triangles name corners,
// which the map turns into vertices.
Read<TriMesh> read_mesh_arrays(const float* positions, std::uint64_t vertex_count,
                               const std::uint32_t* triangles, std::uint64_t triangle_count,
                               const std::uint32_t* corner_map, std::uint64_t corner_count);

// Curve i takes the next point_counts[i] points; flag byte i gives bit 0 closed, bit 1 mark,
// bit 2 unlocked (all clear without flags, so the caller's curves are locked by default).
std::vector<GuideCurve> read_curves(const float* points, const std::uint32_t* point_counts,
                                    const std::uint8_t* flags, std::uint64_t curve_count);

Read<std::vector<PoleRequest>> read_poles(const float* positions, const std::uint8_t* valences,
                                          std::uint64_t count);

// Checks the guide edges against the mesh's vertex count and joins them into unlocked,
// marked curves (closed where a chain returns to its start).
Read<std::vector<GuideCurve>> chain_guide_edges(const std::uint32_t* edges,
                                                std::uint64_t edge_count, const TriMesh& mesh);

// Absent (empty optional) when the pointer is NULL; otherwise one value per element.
std::optional<std::vector<double>> read_painted_weights(const float* weights,
                                                        std::uint64_t vertex_count);
std::optional<std::vector<std::uint32_t>> read_triangle_groups(const std::uint32_t* groups,
                                                               std::uint64_t triangle_count);

// A polygon mesh with weighted creases, as the reflection calls take it.
struct MeshWithCreases {
  std::vector<Vector3> positions;
  std::vector<std::vector<std::uint32_t>> faces;
  std::vector<WeightedPair> creases;
};
Read<MeshWithCreases> read_mesh_and_creases(const float* positions, std::uint64_t vertex_count,
                                            const std::uint32_t* corner_counts,
                                            std::uint64_t face_count,
                                            const std::uint32_t* corners,
                                            std::uint64_t corner_total,
                                            const std::uint32_t* crease_pairs,
                                            const float* crease_weights,
                                            std::uint64_t crease_count);

// Handed out when not even a handle can be allocated, so that a constructor still never
// returns NULL: one per handle type, failed with the family's text (the same text at every
// call for a type). Its _free must leave it alone.
template <class Handle>
Handle* spare_handle(const char* failure_text) noexcept {
  static Handle* const spare = [failure_text] {
    static Handle kept;
    kept.error = failure_text;
    return &kept;
  }();
  return spare;
}

// A new handle, or the spare one when memory runs out.
template <class Handle>
Handle* new_handle(const char* failure_text) noexcept {
  Handle* handle = new (std::nothrow) Handle;
  return handle != nullptr ? handle : spare_handle<Handle>(failure_text);
}

// Frees a handle of new_handle; NULL and the spare are left alone.
template <class Handle>
void delete_handle(Handle* handle, const char* failure_text) noexcept {
  if (handle != spare_handle<Handle>(failure_text)) delete handle;
}

// Runs work(); whatever escapes it is caught and its text stored in error. With an empty
// fixed_text (the remeshing call) the text is "tessivar failed unexpectedly: " followed by a
// broken invariant's own text, or "unknown cause"; otherwise it is fixed_text itself.
// Returns false when something was caught: the caller then drops any partial results.
template <class Work>
bool capture(std::string& error, std::string_view fixed_text, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (const InvariantBroken& broken) {
    error = fixed_text.empty() ? std::string("tessivar failed unexpectedly: ") + broken.what()
                               : std::string(fixed_text);
  } catch (...) {
    error = fixed_text.empty() ? std::string("tessivar failed unexpectedly: unknown cause")
                               : std::string(fixed_text);
  }
  return false;
}

}  // namespace tessivar::capi
