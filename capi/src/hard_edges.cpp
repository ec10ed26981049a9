// The hard-edge family: the finder handle, its searches, the one-call search and the result.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capi/src/frame.h"
#include "src/config.h"
#include "src/remesher/hard_edge_finders.h"
#include "tessivar.h"

// Runs hard-edge searches for C callers, who receive a handle, ask it for success, read counts,
// copy pairs into their own arrays and free it. A finder keeps one mesh and a search state, so
// several searches with other weights or settings share one reading of the mesh, while the
// one-call search uses a mesh and a state that end with the call. Both routes meet in find_into,
// and a failure ends as text in the result. No lock guards the finder's state here, so searches on
// one finder should run one at a time.
struct HardEdgeFinder {
  std::optional<tessivar::TriMesh> mesh;  // empty when the call failed
  tessivar::HardEdgeFinderState state;    // filled by the first search, reused by later ones
  std::string error;                      // empty on success
  std::uint64_t vertex_count = 0;         // painted weights are read for this many vertices
};

// The two lists differ in length, so a caller sizes each output array from that list's own count.
struct HardEdgesResult {
  std::vector<tessivar::VertexPair> kept;
  std::vector<tessivar::VertexPair> left_out;
  std::string error;  // empty on success; both lists are empty on failure
};

namespace tessivar::capi {
namespace {

constexpr const char* kReadFailure = "tessivar failed unexpectedly while reading the mesh";
constexpr const char* kFindFailure = "tessivar failed unexpectedly while finding the hard edges";

// Clears the lists first, so that a result never holds pairs together with an error.
void fail(HardEdgesResult& result, std::string message) {
  result.kept.clear();
  result.left_out.clear();
  result.error = to_c_string(std::move(message));
  // An empty message would read as success, because tessivar_hard_edges_ok tests only whether the
  // error is empty.
  if (result.error.empty()) result.error = kFindFailure;
}

// Reads the weights and the settings and runs the search on the mesh with its state.
void find_into(HardEdgesResult& result, const TriMesh& mesh, HardEdgeFinderState& state,
               std::uint64_t vertex_count, const float* painted_weights, const char* preset_name,
               const char* settings_text) {
  RemeshGuides guides;
  // The weights arrive without a length of their own; the vertex count is what bounds the read.
  guides.painted_weights = read_painted_weights(painted_weights, vertex_count);
  // The settings are read before the search, so a refused text ends the call with the search state
  // untouched.
  auto settings = read_settings_text(preset_name, settings_text);
  if (!settings) return fail(result, std::move(settings.error()));
  Result<HardEdgeLists> found = find_hard_edges(mesh, state, guides, *settings);
  if (!found) return fail(result, found.error().message());
  result.kept = std::move(found->kept);
  result.left_out = std::move(found->left_out);
  result.error.clear();
}

// A new result filled by work, packed as a failure when anything escapes it.
template <class Work>
HardEdgesResult* make_hard_edges_result(Work&& work) noexcept {
  HardEdgesResult* result = new_handle<HardEdgesResult>(kFindFailure);
  // The spare handle goes back as it is: running work on it would write one call's outcome into an
  // object that other calls can receive too.
  if (result == spare_handle<HardEdgesResult>(kFindFailure)) return result;
  std::string caught;
  // If work throws after it has filled part of the result, fail clears that part before it stores
  // the caught text.
  if (!capture(caught, kFindFailure, [&] { work(*result); })) fail(*result, std::move(caught));
  return result;
}

// Writes the pairs flat: pair i takes out[2i] and out[2i + 1], so three pairs need six slots and
// the last one lands in out[4] and out[5]. The caller must provide twice the matching count.
void copy_pairs(const std::vector<VertexPair>& pairs, uint32_t* out) {
  if (out == nullptr) return;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    out[2 * i] = pairs[i][0];
    out[2 * i + 1] = pairs[i][1];
  }
}

}  // namespace
}  // namespace tessivar::capi

using namespace tessivar;

extern "C" {

HardEdgeFinder* tessivar_hard_edge_finder(const float* positions, uint64_t vertex_count,
                                          const uint32_t* triangles, uint64_t triangle_count,
                                          const uint32_t* corner_map,
                                          uint64_t corner_count) noexcept {
  HardEdgeFinder* finder = capi::new_handle<HardEdgeFinder>(capi::kReadFailure);
  if (finder == capi::spare_handle<HardEdgeFinder>(capi::kReadFailure)) return finder;
  std::string caught;
  const bool finished = capi::capture(caught, capi::kReadFailure, [&] {
    finder->vertex_count = vertex_count;
    auto mesh = capi::read_mesh_arrays(positions, vertex_count, triangles, triangle_count,
                                       corner_map, corner_count);
    if (!mesh) {
      finder->error = capi::to_c_string(std::move(mesh.error()));
      return;
    }
    finder->mesh = std::move(*mesh);
  });
  // Two cases end here: something was thrown, or the mesh was refused with an empty message. A
  // refusal that brought its own text skips the block and keeps it. Afterwards a finder has either
  // a mesh or a non-empty error.
  if (!finished || (!finder->mesh && finder->error.empty())) {
    finder->mesh.reset();
    finder->error = finished ? capi::kReadFailure : std::move(caught);
  }
  return finder;
}

HardEdgesResult* tessivar_hard_edge_finder_find(HardEdgeFinder* f, const float* painted_weights,
                                                const char* preset_name,
                                                const char* settings_text) noexcept {
  return capi::make_hard_edges_result([&](HardEdgesResult& result) {
    if (f == nullptr) return capi::fail(result, "no mesh");
    // A finder whose reading failed still gives a result, which repeats the finder's error so that
    // the cause reaches the caller.
    if (!f->mesh) return capi::fail(result, f->error);
    capi::find_into(result, *f->mesh, f->state, f->vertex_count, painted_weights, preset_name,
                    settings_text);
  });
}

HardEdgesResult* tessivar_hard_edges(const float* positions, uint64_t vertex_count,
                                     const uint32_t* triangles, uint64_t triangle_count,
                                     const uint32_t* corner_map, uint64_t corner_count,
                                     const float* painted_weights, const char* preset_name,
                                     const char* settings_text) noexcept {
  return capi::make_hard_edges_result([&](HardEdgesResult& result) {
    // Mesh and state live inside this lambda and are gone when the call returns; the result keeps
    // nothing but its own lists.
    auto mesh = capi::read_mesh_arrays(positions, vertex_count, triangles, triangle_count,
                                       corner_map, corner_count);
    if (!mesh) return capi::fail(result, std::move(mesh.error()));
    HardEdgeFinderState state;  // a fresh finder for this one search
    capi::find_into(result, *mesh, state, vertex_count, painted_weights, preset_name,
                    settings_text);
  });
}

// Zero can mean a null handle, a failed call or a search that kept nothing; tessivar_hard_edges_ok
// tells the last from the others.
uint64_t tessivar_hard_edges_kept_count(const HardEdgesResult* h) noexcept {
  return h == nullptr ? 0 : h->kept.size();
}

void tessivar_hard_edges_copy_kept(const HardEdgesResult* h, uint32_t* out) noexcept {
  if (h != nullptr) capi::copy_pairs(h->kept, out);
}

uint64_t tessivar_hard_edges_left_out_count(const HardEdgesResult* h) noexcept {
  return h == nullptr ? 0 : h->left_out.size();
}

void tessivar_hard_edges_copy_left_out(const HardEdgesResult* h, uint32_t* out) noexcept {
  if (h != nullptr) capi::copy_pairs(h->left_out, out);
}

// A search that found no edges is still a success, since the error text decides and not the lists.
int32_t tessivar_hard_edges_ok(const HardEdgesResult* h) noexcept {
  return h != nullptr && h->error.empty() ? 1 : 0;
}

// The text belongs to the handle, so the pointer must not be used after tessivar_hard_edges_free.
const char* tessivar_hard_edges_error(const HardEdgesResult* h) noexcept {
  return h == nullptr ? "no hard edges" : h->error.c_str();
}

void tessivar_hard_edges_free(HardEdgesResult* h) noexcept {
  // This text matches the one make_hard_edges_result gives to new_handle and spare_handle; keep
  // the three the same.
  capi::delete_handle(h, capi::kFindFailure);
}

// Goes by the mesh and not by the error text, as searching needs the mesh;
// tessivar_hard_edge_finder keeps the two in step.
int32_t tessivar_hard_edge_finder_ok(const HardEdgeFinder* f) noexcept {
  return f != nullptr && f->mesh ? 1 : 0;
}

const char* tessivar_hard_edge_finder_error(const HardEdgeFinder* f) noexcept {
  return f == nullptr ? "no mesh" : f->error.c_str();
}

void tessivar_hard_edge_finder_free(HardEdgeFinder* f) noexcept {
  capi::delete_handle(f, capi::kReadFailure);
}

}  // extern "C"
