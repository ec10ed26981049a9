// The analysis family: tessivar_analyse and the queries on its handle.
#include "src/remesher/analysis.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capi/src/frame.h"
#include "src/config.h"
#include "tessivar.h"

// A finished handle is either sound, with an analysis and an empty error, or failed, with no
// analysis and a text. capi::fail makes the failed state and the last steps of tessivar_analyse
// the sound one; the queries go by the optional, not by the text.
struct AnalysisResult {
  std::optional<tessivar::Analysis> analysis;  // empty when the call failed
  std::string error;                           // empty on success
  std::uint64_t vertex_count = 0;              // the per-vertex queries write this many
};

namespace tessivar::capi {
namespace {

constexpr const char* kAnalysisFailure = "tessivar failed unexpectedly while analysing";

// Puts the handle in its failed state. The text goes through to_c_string, which empties a text
// holding a NUL byte, so the fixed text steps in: a failed handle must not show an empty error,
// which stands for success.
void fail(AnalysisResult& handle, std::string message) {
  handle.analysis.reset();
  handle.error = to_c_string(std::move(message));
  if (handle.error.empty()) handle.error = kAnalysisFailure;
}

// 0 < smallest <= largest < inf: the interval the size fields are clamped into.
bool valid_sizes(double largest, double smallest) {
  // Comparisons with NaN are false, so a NaN in either size is refused. An infinite smallest needs
  // no test of its own, since no finite largest reaches it. The largest comes first: (2.0, 0.5)
  // passes and (0.5, 2.0) does not.
  return smallest > 0.0 && std::isfinite(largest) && largest >= smallest;
}

// Runs a query on a sound handle; it answers whether it wrote its outputs. Whatever escapes it
// counts as not written, and it writes only once everything is computed.
template <class Query>
int32_t answer(const AnalysisResult* handle, Query&& query) noexcept {
  if (handle == nullptr || !handle->analysis) return 0;
  bool written = false;
  std::string ignored;
  // The text goes to a throwaway string because the handle is const: a query that throws leaves
  // the handle's own error as it was, and written stays false.
  capture(ignored, kAnalysisFailure, [&] { written = query(*handle->analysis); });
  return written ? 1 : 0;
}

}  // namespace
}  // namespace tessivar::capi

using namespace tessivar;

extern "C" {

AnalysisResult* tessivar_analyse(const float* positions, uint64_t vertex_count,
                                 const uint32_t* triangles, uint64_t triangle_count,
                                 const char* preset_name, const char* settings_text,
                                 const float* painted_weights) noexcept {
  AnalysisResult* handle = capi::new_handle<AnalysisResult>(capi::kAnalysisFailure);
  // The spare handle is shared by the calls that ran out of memory, so it must go back with its
  // failure text before anything below writes to the handle.
  if (handle == capi::spare_handle<AnalysisResult>(capi::kAnalysisFailure)) return handle;
  std::string caught;
  // A refusal inside the lambda calls fail and returns normally, so finished is still true; it is
  // false only when an exception escaped.
  const bool finished = capi::capture(caught, capi::kAnalysisFailure, [&] {
    handle->vertex_count = vertex_count;
    // Unlike the other readers, empty arrays must still be given.
    if (positions == nullptr || triangles == nullptr) {
      return capi::fail(*handle, "the mesh arrays are missing");
    }
    auto mesh =
        capi::read_mesh_arrays(positions, vertex_count, triangles, triangle_count, nullptr, 0);
    if (!mesh) return capi::fail(*handle, std::move(mesh.error()));
    RemeshGuides guides;
    guides.painted_weights = capi::read_painted_weights(painted_weights, vertex_count);
    auto settings = read_settings_text(preset_name, settings_text);
    if (!settings) return capi::fail(*handle, std::move(settings.error()));
    Result<Analysis> analysis = analyse(*mesh, guides, *settings);
    if (!analysis) return capi::fail(*handle, analysis.error().message());
    handle->analysis = std::move(*analysis);
    handle->error.clear();
  });
  // An exception can come after any step, so fail also drops an analysis that was already stored.
  if (!finished) capi::fail(*handle, std::move(caught));
  return handle;
}

int32_t tessivar_analysis_count(const AnalysisResult* a, double* out_quads, double* out_share,
                                double largest, double smallest) noexcept {
  if (out_quads == nullptr || out_share == nullptr || !capi::valid_sizes(largest, smallest)) {
    return 0;
  }
  return capi::answer(a, [&](const Analysis& analysis) {
    // Both values are computed before either is stored: should share_below throw, the caller's
    // outputs keep their old values.
    const double quads = analysis.estimate_quads(largest, smallest);
    const double share = analysis.share_below(largest, smallest);
    *out_quads = quads;
    *out_share = share;
    return true;
  });
}

int32_t tessivar_analysis_thin(const AnalysisResult* a, double* out_thin_share,
                               double* out_share_not_below, double largest,
                               double smallest) noexcept {
  if (out_thin_share == nullptr || out_share_not_below == nullptr ||
      !capi::valid_sizes(largest, smallest)) {
    return 0;
  }
  return capi::answer(a, [&](const Analysis& analysis) {
    const auto [thin, not_below] = analysis.thin(largest, smallest);
    *out_thin_share = thin;
    *out_share_not_below = not_below;
    return true;
  });
}

int32_t tessivar_analysis_smallest(const AnalysisResult* a, double* out_smallest,
                                   double largest) noexcept {
  // Only the largest size is given here, so valid_sizes does not apply; the negated test refuses
  // NaN too.
  if (out_smallest == nullptr || !(largest > 0.0 && std::isfinite(largest))) return 0;
  return capi::answer(a, [&](const Analysis& analysis) {
    *out_smallest = analysis.smallest(largest);
    return true;
  });
}

int32_t tessivar_analysis_proposal_for(const AnalysisResult* a, double* out_largest,
                                       double* out_smallest, double wanted_quads) noexcept {
  if (out_largest == nullptr || out_smallest == nullptr) return 0;
  return capi::answer(a, [&](const Analysis& analysis) {
    const auto proposal = analysis.proposal_for(wanted_quads);
    // No proposal is answered with 0, and both outputs are left alone.
    if (!proposal) return false;
    *out_largest = proposal->first;
    *out_smallest = proposal->second;
    return true;
  });
}

int32_t tessivar_analysis_vertices(const AnalysisResult* a, float* out_sizes, uint8_t* out_flags,
                                   double largest, double smallest) noexcept {
  if (out_sizes == nullptr || out_flags == nullptr || !capi::valid_sizes(largest, smallest)) {
    return 0;
  }
  return capi::answer(a, [&](const Analysis& analysis) {
    const auto [sizes, flags] = analysis.vertices(largest, smallest);
    // The size array is filled for the vertex count given to tessivar_analyse, so the length is
    // checked before the first write. The handle can be read here because answer runs the query
    // only after testing it for NULL.
    TESSIVAR_CHECK(sizes.size() == a->vertex_count, "one size per vertex is needed");
    capi::write_floats(sizes, out_sizes);
    for (std::size_t v = 0; v < flags.size(); ++v) out_flags[v] = flags[v];
    return true;
  });
}

int32_t tessivar_analysis_vertices_for(const AnalysisResult* a, float* out_sizes,
                                       double wanted_quads) noexcept {
  if (out_sizes == nullptr || !(wanted_quads > 0.0 && std::isfinite(wanted_quads))) return 0;
  return capi::answer(a, [&](const Analysis& analysis) {
    const std::vector<double> sizes = analysis.vertices_for(wanted_quads);
    TESSIVAR_CHECK(sizes.size() == a->vertex_count, "one size per vertex is needed");
    capi::write_floats(sizes, out_sizes);
    return true;
  });
}

int32_t tessivar_analysis_ok(const AnalysisResult* a) noexcept {
  return a != nullptr && a->analysis ? 1 : 0;
}

// The text belongs to the handle and ends with tessivar_analysis_free, while the text for NULL is
// a literal that stays.
const char* tessivar_analysis_error(const AnalysisResult* a) noexcept {
  return a == nullptr ? "no analysis" : a->error.c_str();
}

void tessivar_analysis_free(AnalysisResult* a) noexcept {
  capi::delete_handle(a, capi::kAnalysisFailure);
}

}  // extern "C"
