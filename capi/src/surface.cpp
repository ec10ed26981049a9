// The surface family: tessivar_surface, its geodesic queries and the laid polyline.
#include "src/surface.h"

#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "capi/src/frame.h"
#include "tessivar.h"

// tessivar_surface fills this once and the queries only read it through a const pointer, so
// whether the surface is present decides alone if the handle can answer.
struct SurfaceResult {
  std::optional<tessivar::Surface> surface;  // empty when the call failed
  std::string error;                         // empty on success
};

// The C handle for a laid line. It keeps bare positions, unlike tessivar::LaidPolyline, whose
// points carry more, and an empty one stands for a failed call, since it has no error text.
struct LaidPolyline {
  std::vector<tessivar::Vector3> points;
  std::vector<std::uint32_t> torn;
};

namespace tessivar::capi {
namespace {

// A null handle and a handle whose call failed both give nullptr, so one test covers the two. The
// pointer leads into the handle and ends with it.
const Surface* surface_of(const ::SurfaceResult* s) {
  return s != nullptr && s->surface ? &*s->surface : nullptr;
}

// A point or vector of the caller's; none when a coordinate is not finite, which no query can
// answer.
std::optional<Vector3> read_vector(const double* values) {
  // Reads three doubles without testing the pointer, so callers must rule out null first.
  const Vector3 v{values[0], values[1], values[2]};
  if (!is_finite(v)) return std::nullopt;
  return v;
}

// Every point located on the surface, with its two handles; none as soon as one cannot be.
std::optional<Polyline> read_surface_points(const Surface& surface, const double* points,
                                            const double* handles_in, const double* handles_out,
                                            const std::uint8_t* flags, std::uint64_t count,
                                            bool closed) {
  Polyline polyline;
  polyline.closed = closed;
  // A count too large to hold throws here, before any coordinate is read, and the capture around
  // the calling query turns that into a failure.
  polyline.points.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The arrays are packed three doubles to a point: point 2 is read from elements 6, 7 and 8 of
    // each array.
    const auto position = read_vector(points + 3 * i);
    const auto handle_in = read_vector(handles_in + 3 * i);
    const auto handle_out = read_vector(handles_out + 3 * i);
    if (!position || !handle_in || !handle_out) return std::nullopt;
    // Only the position is located on the surface; the two handles are passed on as the caller
    // gave them.
    const std::optional<SurfacePoint> located = surface.locate(*position);
    if (!located) return std::nullopt;
    // The flags array may be null, which reads as all false; otherwise any nonzero byte counts as
    // true.
    polyline.points.push_back(
        {*located, *handle_in, *handle_out, flags != nullptr && flags[i] != 0});
  }
  return polyline;
}

// The checks every polyline query shares: a surface, a step above 0, the three arrays and at
// least two points, each located.
std::optional<Polyline> polyline_query(const ::SurfaceResult* s, const double* points,
                                       const double* first_vectors, const double* second_vectors,
                                       const std::uint8_t* flags, std::uint64_t count, double step,
                                       std::int32_t closed) {
  // A returned polyline also proves that the surface exists, which is why along, at and lay can
  // use s->surface without testing it again.
  const Surface* surface = surface_of(s);
  // Written as !(step > 0.0) so that NaN, for which every comparison is false, is refused too;
  // isfinite then removes infinity. The flags are left out of the null tests because they are
  // optional.
  if (surface == nullptr || !(step > 0.0) || !std::isfinite(step) || points == nullptr ||
      first_vectors == nullptr || second_vectors == nullptr || count < 2) {
    return std::nullopt;
  }
  return read_surface_points(*surface, points, first_vectors, second_vectors, flags, count,
                             closed != 0);
}

void write_vector(const Vector3& v, double* out) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Handed out when not even a handle can be allocated, so that the constructors still never
// return NULL; freeing them does nothing.
::SurfaceResult* spare_surface() {
  // Being static, it has one address for the whole run, by which tessivar_surface_free recognises
  // it. Its empty surface makes every query answer 0.
  static ::SurfaceResult kept{std::nullopt, "tessivar failed unexpectedly while reading the mesh"};
  return &kept;
}
::LaidPolyline* spare_laid() {
  static ::LaidPolyline kept;
  return &kept;
}

// Runs a query; whatever escapes it answers 0.
template <class Query>
std::int32_t answer(Query&& query) noexcept {
  // Set only once the query has returned, so an exception leaves the 0 in place. The message is
  // dropped because these calls hand back nothing but a number.
  std::int32_t result = 0;
  std::string ignored;
  capture(ignored, "failed", [&] { result = query() ? 1 : 0; });
  return result;
}

}  // namespace
}  // namespace tessivar::capi

namespace capi = tessivar::capi;

extern "C" {

// Reads the arrays into a mesh and builds the surface from it. The result is never null, even on
// failure, so the caller has to ask tessivar_surface_ok, and must release it with
// tessivar_surface_free.
TESSIVAR_API SurfaceResult* tessivar_surface(const float* positions, uint64_t vertex_count,
                                             const uint32_t* triangles, uint64_t triangle_count,
                                             const uint32_t* corner_map,
                                             uint64_t corner_count) noexcept {
  // A throwing new would end the program here, because the function is noexcept.
  SurfaceResult* handle = new (std::nothrow) SurfaceResult;
  if (handle == nullptr) return capi::spare_surface();
  const bool finished =
      capi::capture(handle->error, "tessivar failed unexpectedly while reading the mesh", [&] {
        auto mesh = capi::read_mesh_arrays(positions, vertex_count, triangles, triangle_count,
                                           corner_map, corner_count);
        // Both refusals below leave the surface empty and put the reason in the handle, where
        // tessivar_surface_error finds it.
        if (!mesh) {
          handle->error = capi::to_c_string(mesh.error());
          return;
        }
        if (mesh->triangles.empty()) {
          handle->error = "the mesh has no triangle";
          return;
        }
        handle->surface.emplace(tessivar::Surface::from_mesh(std::move(*mesh)));
      });
  // Keeps the rule that a handle with a failed call has no surface, whatever point the work had
  // reached.
  if (!finished) handle->surface.reset();
  return handle;
}

// Locates the point, then follows the vector from there and writes the position reached, three
// doubles. On a 0 answer out is left untouched.
TESSIVAR_API int32_t tessivar_surface_exp(const SurfaceResult* s, const double* point,
                                          const double* vector, double* out) noexcept {
  return capi::answer([&] {
    const tessivar::Surface* surface = capi::surface_of(s);
    if (surface == nullptr || point == nullptr || vector == nullptr || out == nullptr) {
      return false;
    }
    const auto p = capi::read_vector(point);
    const auto v = capi::read_vector(vector);
    if (!p || !v) return false;
    const auto start = surface->locate(*p);
    if (!start) return false;
    capi::write_vector(surface->exp(*start, *v).position, out);
    return true;
  });
}

// Both ends must be located before log can run; the vector written belongs to the from end. On a 0
// answer out is left untouched.
TESSIVAR_API int32_t tessivar_surface_log(const SurfaceResult* s, const double* from,
                                          const double* to, double* out) noexcept {
  return capi::answer([&] {
    const tessivar::Surface* surface = capi::surface_of(s);
    if (surface == nullptr || from == nullptr || to == nullptr || out == nullptr) return false;
    const auto a = capi::read_vector(from);
    const auto b = capi::read_vector(to);
    if (!a || !b) return false;
    const auto start = surface->locate(*a);
    const auto target = surface->locate(*b);
    if (!start || !target) return false;
    capi::write_vector(surface->log(*start, *target), out);
    return true;
  });
}

TESSIVAR_API int32_t tessivar_surface_along(const SurfaceResult* s, const double* points,
                                            const double* first_vectors,
                                            const double* second_vectors, const uint8_t* flags,
                                            uint64_t count, double step, int32_t closed,
                                            const double* query, uint64_t* out_segment,
                                            double* out_fraction) noexcept {
  return capi::answer([&] {
    // These cheap tests come before polyline_query, which locates every point; the handle, the
    // arrays and the step are tested there.
    if (query == nullptr || out_segment == nullptr || out_fraction == nullptr) return false;
    const auto q = capi::read_vector(query);
    if (!q) return false;
    const auto polyline =
        capi::polyline_query(s, points, first_vectors, second_vectors, flags, count, step, closed);
    if (!polyline) return false;
    const auto found = s->surface->along(*polyline, *q, step);
    if (!found) return false;
    *out_segment = found->first;
    *out_fraction = found->second;
    return true;
  });
}

TESSIVAR_API int32_t tessivar_surface_at(const SurfaceResult* s, const double* points,
                                         const double* first_vectors, const double* second_vectors,
                                         const uint8_t* flags, uint64_t count, double fraction,
                                         double step, int32_t closed, uint64_t segment,
                                         double* out) noexcept {
  return capi::answer([&] {
    // Only NaN is refused here. The segment number and the range of the fraction are left to at,
    // whose empty answer becomes 0.
    if (out == nullptr || std::isnan(fraction)) return false;
    const auto polyline =
        capi::polyline_query(s, points, first_vectors, second_vectors, flags, count, step, closed);
    if (!polyline) return false;
    const auto found = s->surface->at(*polyline, segment, fraction, step);
    if (!found) return false;
    capi::write_vector(found->position, out);
    return true;
  });
}

// Bad input and exceptions both give an empty handle rather than null, so a caller sees failure as
// a point count of 0. Release it with tessivar_laid_free.
TESSIVAR_API LaidPolyline* tessivar_surface_lay(const SurfaceResult* s, const double* points,
                                                const double* first_vectors,
                                                const double* second_vectors, const uint8_t* flags,
                                                uint64_t count, double step,
                                                int32_t closed) noexcept {
  LaidPolyline* handle = new (std::nothrow) LaidPolyline;
  if (handle == nullptr) return capi::spare_laid();
  std::string ignored;
  const bool finished = capi::capture(ignored, "failed", [&] {
    const auto polyline =
        capi::polyline_query(s, points, first_vectors, second_vectors, flags, count, step, closed);
    if (!polyline) return;
    // The namespace is spelled out because the plain name means the C handle in this scope.
    const tessivar::LaidPolyline laid = s->surface->lay(*polyline, step);
    handle->points.reserve(laid.points.size());
    for (const auto& p : laid.points) handle->points.push_back(p.position);
    handle->torn = laid.torn;
  });
  // An exception may strike after some points were copied; clearing both arrays keeps a partial
  // line from looking like a result.
  if (!finished) {
    handle->points = {};
    handle->torn = {};
  }
  return handle;
}

TESSIVAR_API int32_t tessivar_surface_ok(const SurfaceResult* s) noexcept {
  return capi::surface_of(s) != nullptr ? 1 : 0;
}

// The text belongs to the handle and must not be used after the handle is freed. It is empty on
// success.
TESSIVAR_API const char* tessivar_surface_error(const SurfaceResult* s) noexcept {
  return s == nullptr ? "no mesh" : s->error.c_str();
}

// The spare is a static object and must not be deleted; deleting null does nothing.
TESSIVAR_API void tessivar_surface_free(SurfaceResult* s) noexcept {
  if (s != capi::spare_surface()) delete s;
}

TESSIVAR_API uint64_t tessivar_laid_point_count(const LaidPolyline* l) noexcept {
  return l == nullptr ? 0 : l->points.size();
}

// The caller must provide room for three doubles per point, sized with tessivar_laid_point_count:
// 4 points need 12 doubles.
TESSIVAR_API void tessivar_laid_copy_points(const LaidPolyline* l, double* out) noexcept {
  if (l == nullptr || out == nullptr) return;
  for (std::size_t i = 0; i < l->points.size(); ++i) capi::write_vector(l->points[i], out + 3 * i);
}

TESSIVAR_API uint64_t tessivar_laid_torn_count(const LaidPolyline* l) noexcept {
  return l == nullptr ? 0 : l->torn.size();
}

TESSIVAR_API void tessivar_laid_copy_torn(const LaidPolyline* l, uint32_t* out) noexcept {
  // The empty test matters because data() of an empty vector may be null, which memcpy does not
  // allow even for zero bytes.
  if (l == nullptr || out == nullptr || l->torn.empty()) return;
  std::memcpy(out, l->torn.data(), l->torn.size() * sizeof(std::uint32_t));
}

TESSIVAR_API void tessivar_laid_free(LaidPolyline* l) noexcept {
  if (l != capi::spare_laid()) delete l;
}

}  // extern "C"
