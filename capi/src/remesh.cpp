// The remeshing family: tessivar_remesh, its result handle and the report.
#include "capi/src/remesh.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capi/src/frame.h"
#include "src/uv.h"

// Runs a remeshing for C callers and holds its outcome for them to read. remesh_call reads the
// guides, mesh, weights and settings, stops at the first it cannot use, runs the remesher, writes
// the report and only then moves the arrays into the handle. The exported readers accept a null
// handle and answer it with zero, a fixed text or no output. The UV layout alone is made later:
// the first seam or UV request builds it from the stored positions and faces, which therefore must
// not change once the handle is handed out.
struct RemeshResult {
  std::vector<tessivar::Vector3> positions;
  std::vector<std::vector<std::uint32_t>> faces;
  // The sum of all face sizes, stored so that the flat index array can be sized without a walk
  // over the faces.
  std::uint64_t corner_count = 0;
  std::vector<tessivar::VertexPair> hard_edges;
  std::vector<tessivar::Crease> creases;
  std::vector<tessivar::CurveEdge> curve_edges;
  std::vector<tessivar::ResultPole> poles;
  std::vector<std::uint32_t> face_groups;
  std::string error;   // empty on success
  std::string report;  // empty on failure

  // Built on the first request, once, even when several threads ask at the same time.
  mutable std::once_flag uv_once;
  mutable tessivar::UvLayout uv_layout;

  // If the build throws, call_once leaves the flag unset, so the next request tries again. Both
  // members are mutable because readers hold a const handle. The reference lives as long as the
  // handle.
  const tessivar::UvLayout& layout() const {
    std::call_once(uv_once, [this] { uv_layout = tessivar::UvLayout::build(positions, faces); });
    return uv_layout;
  }
};

namespace tessivar::capi {
namespace {

constexpr const char* kVersion = "0.41.0";

constexpr const char* kUnknownFailure = "tessivar failed unexpectedly: unknown cause";

// Writes one line for a quad count or an edge length and two for a pair of sizes: a target of 5000
// quads gives "quads_asked = 5000".
std::string size_lines(const SizeTarget& target) {
  if (const auto* quads = std::get_if<QuadCountTarget>(&target)) {
    return fmt::format("quads_asked = {}\n", quads->quads);
  }
  if (const auto* length = std::get_if<EdgeLengthTarget>(&target)) {
    return fmt::format("edge_length_asked = {}\n", format_real(length->length));
  }
  // Whatever is neither of the two kinds above must be this one; std::get throws if a new kind is
  // added to the target without its own branch.
  const auto& sizes = std::get<QuadSizeTarget>(target);
  return fmt::format("largest_asked = {}\nsmallest_asked = {}\n", format_real(sizes.largest),
                     format_real(sizes.smallest));
}

// Takes the arrays out of the result, so anything that still needs them, such as the report, must
// come first. Corners are counted from the stored faces: two quads and a triangle give 11.
void fill_result(RemeshResult& handle, PieceResult&& result) {
  handle.positions = std::move(result.mesh.positions);
  handle.faces = std::move(result.mesh.faces);
  handle.corner_count = 0;
  for (const auto& face : handle.faces) handle.corner_count += face.size();
  handle.hard_edges = std::move(result.totals.hard_edges);
  handle.creases = std::move(result.totals.creases);
  handle.curve_edges = std::move(result.totals.curve_edges);
  handle.poles = std::move(result.totals.poles);
  handle.face_groups = std::move(result.totals.face_groups);
}

// Leaves the handle as a failed call's: no arrays, no report, the message.
void fail(RemeshResult& handle, std::string message) {
  const std::string kept = std::move(message);
  handle.positions.clear();
  handle.faces.clear();
  handle.corner_count = 0;
  handle.hard_edges.clear();
  handle.creases.clear();
  handle.curve_edges.clear();
  handle.poles.clear();
  handle.face_groups.clear();
  handle.report.clear();
  handle.error = to_c_string(kept);
  // tessivar_result_ok takes an empty error for success, so a failure must always leave some text.
  // This also serves remesh_call, whose capture has an empty fallback.
  if (handle.error.empty()) handle.error = kUnknownFailure;
}

}  // namespace

// Builds the report as "key = value" lines, with the requested size first. It reads the lengths of
// several lists in the result, so it has to run before fill_result moves them out.
std::string report_text(const RemeshSettings& settings, const PieceResult& result,
                        double seconds) {
  const RemeshTotals& t = result.totals;
  const PolyMeshStatistics& s = t.statistics;
  std::string out = size_lines(settings.size_target);
  // Both helpers append to out by reference. Counts go through this one as they are, while real
  // numbers go through the next, which gives them the same format_real form as in size_lines.
  auto line = [&out](const char* key, auto value) { out += fmt::format("{} = {}\n", key, value); };
  auto real = [&out](const char* key, double value) {
    out += fmt::format("{} = {}\n", key, format_real(value));
  };
  line("vertices", s.vertices);
  line("faces", s.faces);
  line("quads", s.quads);
  line("irregular_vertices", s.irregular_vertices);
  line("pieces", t.pieces);
  line("pieces_through_fallback", t.pieces_through_fallback);
  line("pieces_failed", t.pieces_failed);
  line("pieces_skipped", t.pieces_skipped);
  line("pieces_boxed", t.pieces_boxed);
  line("thin_pieces", t.thin_pieces);
  line("quads_for_thin_pieces", t.quads_for_thin_pieces);
  line("guide_edges", t.guide_edges.size());
  line("sharp_curve_edges", t.sharp_curve_edges.size());
  line("faces_across_groups", t.faces_across_groups);
  line("welded_vertices", t.welded_vertices);
  line("edges_taken_apart", t.edges_taken_apart);
  line("guide_gaps", t.guide_gaps);
  line("guides_let_go", t.guides_let_go);
  line("tip_edges_let_go", t.tip_edges_let_go);
  line("turned_over", t.turned_over);
  real("quads_wanted", t.quads_wanted);
  real("below_smallest", t.below_smallest);
  real("largest_edge", t.largest_edge);
  real("smallest_edge", t.smallest_edge);
  line("off_the_plane", t.off_the_plane);
  line("crossing_faces", t.crossing_faces);
  line("poles", t.poles.size());
  line("poles_imposed", t.poles_imposed);
  // Time is kept to three decimals: 1.23456 becomes "seconds = 1.235".
  out += fmt::format("seconds = {:.3f}\n", seconds);
  // This line appears only when n-gons were asked for, after the seconds, so a reader of the
  // report must allow for its absence.
  if (settings.faces == FaceKind::Ngons) {
    out = fmt::format("{}merged_faces = {}\n", out, t.merged_faces);
  }
  return out;
}

// The maker of the methods is a parameter and is passed on to remesh; tessivar_remesh supplies
// make_method. Each outcome, failures included, comes back as a handle.
RemeshResult* remesh_call(const MethodMaker& maker, const float* positions,
                          std::uint64_t vertex_count, const std::uint32_t* triangles,
                          std::uint64_t triangle_count, const std::uint32_t* corner_map,
                          std::uint64_t corner_count, const float* painted_weights,
                          const std::uint32_t* triangle_groups, const std::uint32_t* guide_edges,
                          std::uint64_t guide_edge_count, const float* curve_points,
                          const std::uint32_t* curve_point_counts, const std::uint8_t* curve_flags,
                          std::uint64_t curve_count, const float* pole_positions,
                          const std::uint8_t* pole_valences, std::uint64_t pole_count,
                          const char* preset_name, const char* settings_text,
                          MessageCallback callback, void* user) noexcept {
  RemeshResult* handle = new_handle<RemeshResult>(kUnknownFailure);
  // The spare must stay as it is, so nothing is read or run when no handle of the call's own could
  // be made.
  if (handle == spare_handle<RemeshResult>(kUnknownFailure)) return handle;
  std::string caught;
  // The fallback text can be empty because fail puts kUnknownFailure in place of an empty message.
  const bool finished = capture(caught, "", [&] {
    RemeshGuides guides;
    // These curves take the first places in the list. Chained guide edges are appended further
    // down, so with three curves read and two chains found, the chains sit at places 3 and 4.
    guides.curves = read_curves(curve_points, curve_point_counts, curve_flags, curve_count);
    auto poles = read_poles(pole_positions, pole_valences, pole_count);
    // Leaving the lambda this way is a normal return, so finished is true and the message stored
    // by fail stands.
    if (!poles) return fail(*handle, std::move(poles.error()));
    guides.poles = std::move(*poles);
    auto mesh = read_mesh_arrays(positions, vertex_count, triangles, triangle_count, corner_map,
                                 corner_count);
    if (!mesh) return fail(*handle, std::move(mesh.error()));
    guides.painted_weights = read_painted_weights(painted_weights, vertex_count);
    auto settings = read_settings_text(preset_name, settings_text);
    if (!settings) return fail(*handle, std::move(settings.error()));

    // The clock starts after the mesh and settings are read, so the reported seconds cover the
    // chaining of guide edges and the remeshing, but not that reading.
    const auto start = std::chrono::steady_clock::now();
    // Chaining needs the finished mesh, so it cannot move up to the other curves.
    auto chained = chain_guide_edges(guide_edges, guide_edge_count, *mesh);
    if (!chained) return fail(*handle, std::move(chained.error()));
    for (GuideCurve& curve : *chained) guides.curves.push_back(std::move(curve));
    guides.triangle_groups = read_triangle_groups(triangle_groups, triangle_count);
    CallbackRecorder recorder(callback, user);

    Result<PieceResult> result = remesh(*settings, *mesh, guides, recorder, maker);
    if (!result) return fail(*handle, result.error().message());
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    // The report comes before fill_result on purpose: once the lists are moved out, lines such as
    // "poles" would show 0.
    handle->report = to_c_string(report_text(*settings, *result, seconds.count()));
    fill_result(*handle, std::move(*result));
    handle->error.clear();
  });
  // Reached when something threw. The handle may already hold a report or some arrays by then, and
  // fail empties them all.
  if (!finished) fail(*handle, std::move(caught));
  return handle;
}

}  // namespace tessivar::capi

using namespace tessivar;

extern "C" {

RemeshResult* tessivar_remesh(const float* positions, uint64_t vertex_count,
                              const uint32_t* triangles, uint64_t triangle_count,
                              const uint32_t* corner_map, uint64_t corner_count,
                              const float* painted_weights, const uint32_t* triangle_groups,
                              const uint32_t* guide_edges, uint64_t guide_edge_count,
                              const float* curve_points, const uint32_t* curve_point_counts,
                              const uint8_t* curve_flags, uint64_t curve_count,
                              const float* pole_positions, const uint8_t* pole_valences,
                              uint64_t pole_count, const char* preset_name,
                              const char* settings_text, MessageCallback callback,
                              void* user) noexcept {
  return capi::remesh_call(make_method, positions, vertex_count, triangles, triangle_count,
                           corner_map, corner_count, painted_weights, triangle_groups,
                           guide_edges, guide_edge_count, curve_points, curve_point_counts,
                           curve_flags, curve_count, pole_positions, pole_valences, pole_count,
                           preset_name, settings_text, callback, user);
}

// The text is a constant of the program: it needs no handle and must not be freed.
const char* tessivar_version(void) noexcept { return capi::kVersion; }

// Rests on the rule that fail always leaves a text and that a successful call clears it.
int32_t tessivar_result_ok(const RemeshResult* r) noexcept {
  return r != nullptr && r->error.empty() ? 1 : 0;
}

const char* tessivar_result_error(const RemeshResult* r) noexcept {
  return r == nullptr ? "no result" : r->error.c_str();
}

// Empty for a failed call, whose message is in tessivar_result_error instead. The pointer ends
// with the handle.
const char* tessivar_result_report(const RemeshResult* r) noexcept {
  return r == nullptr ? "" : r->report.c_str();
}

uint64_t tessivar_result_vertex_count(const RemeshResult* r) noexcept {
  return r == nullptr ? 0 : r->positions.size();
}

uint64_t tessivar_result_face_count(const RemeshResult* r) noexcept {
  return r == nullptr ? 0 : r->faces.size();
}

// The length that tessivar_result_copy_faces needs for its indices, while its corner counts need
// one slot for each face.
uint64_t tessivar_result_corner_count(const RemeshResult* r) noexcept {
  return r == nullptr ? 0 : r->corner_count;
}

void tessivar_result_copy_positions(const RemeshResult* r, float* out) noexcept {
  if (r == nullptr) return;
  capi::write_points(r->positions, out);
}

// Faces may differ in size, so they are written as sizes plus one flat list: a quad 0 1 2 3 and a
// triangle 3 2 4 give the counts 4, 3 and seven indices. Both arrays are needed, or nothing is
// written.
void tessivar_result_copy_faces(const RemeshResult* r, uint32_t* corner_counts,
                                uint32_t* indices) noexcept {
  if (r == nullptr || corner_counts == nullptr || indices == nullptr) return;
  // Runs on across faces and never restarts, which is what packs the indices without gaps.
  std::size_t next = 0;
  for (std::size_t f = 0; f < r->faces.size(); ++f) {
    corner_counts[f] = static_cast<uint32_t>(r->faces[f].size());
    for (const uint32_t v : r->faces[f]) indices[next++] = v;
  }
}

uint64_t tessivar_result_hard_edge_count(const RemeshResult* r) noexcept {
  return r == nullptr ? 0 : r->hard_edges.size();
}

// Needs two slots for each hard edge: edge i goes to out[2i] and out[2i + 1].
void tessivar_result_copy_hard_edges(const RemeshResult* r, uint32_t* out) noexcept {
  if (r == nullptr || out == nullptr) return;
  for (std::size_t i = 0; i < r->hard_edges.size(); ++i) {
    out[2 * i] = r->hard_edges[i][0];
    out[2 * i + 1] = r->hard_edges[i][1];
  }
}

uint64_t tessivar_result_crease_count(const RemeshResult* r) noexcept {
  return r == nullptr ? 0 : r->creases.size();
}

// Pairs and weights belong together here: if either is null, neither is written. Weights are
// narrowed to float.
void tessivar_result_copy_creases(const RemeshResult* r, uint32_t* pairs,
                                  float* weights) noexcept {
  if (r == nullptr || pairs == nullptr || weights == nullptr) return;
  for (std::size_t i = 0; i < r->creases.size(); ++i) {
    pairs[2 * i] = r->creases[i].a;
    pairs[2 * i + 1] = r->creases[i].b;
    weights[i] = static_cast<float>(r->creases[i].weight);
  }
}

uint64_t tessivar_result_curve_edge_count(const RemeshResult* r) noexcept {
  return r == nullptr ? 0 : r->curve_edges.size();
}

// Unlike the creases, each array can be left out by itself. Entry i of curves names the curve that
// edge i lies on.
void tessivar_result_copy_curve_edges(const RemeshResult* r, uint32_t* pairs,
                                      uint32_t* curves) noexcept {
  if (r == nullptr) return;
  for (std::size_t i = 0; i < r->curve_edges.size(); ++i) {
    if (pairs != nullptr) {
      pairs[2 * i] = r->curve_edges[i].a;
      pairs[2 * i + 1] = r->curve_edges[i].b;
    }
    if (curves != nullptr) curves[i] = r->curve_edges[i].curve;
  }
}

uint64_t tessivar_result_pole_count(const RemeshResult* r) noexcept {
  return r == nullptr ? 0 : r->poles.size();
}

// Barycentric and positions take three slots for each pole, the other arrays one; pole 1 fills
// slots 3, 4 and 5. Any array may be null.
void tessivar_result_copy_poles(const RemeshResult* r, uint32_t* triangles, float* barycentric,
                                float* positions, uint8_t* valences,
                                uint32_t* requests) noexcept {
  if (r == nullptr) return;
  for (std::size_t i = 0; i < r->poles.size(); ++i) {
    const ResultPole& p = r->poles[i];
    if (triangles != nullptr) triangles[i] = p.triangle;
    if (barycentric != nullptr) {
      for (int k = 0; k < 3; ++k) barycentric[3 * i + k] = static_cast<float>(p.barycentric[k]);
    }
    if (positions != nullptr) {
      positions[3 * i] = static_cast<float>(p.position.x);
      positions[3 * i + 1] = static_cast<float>(p.position.y);
      positions[3 * i + 2] = static_cast<float>(p.position.z);
    }
    if (valences != nullptr) valences[i] = p.valence;
    // A pole that answers no request gets kNoIndex, so callers must test for that value before
    // they use the entry as an index.
    if (requests != nullptr) requests[i] = p.request.value_or(kNoIndex);
  }
}

// The return value tells whether anything was written: 0 also covers a successful result without
// face groups, which is no error.
int32_t tessivar_result_copy_face_groups(const RemeshResult* r, uint32_t* out) noexcept {
  if (r == nullptr || out == nullptr || r->face_groups.empty()) return 0;
  for (std::size_t i = 0; i < r->face_groups.size(); ++i) out[i] = r->face_groups[i];
  return 1;
}

// May be slow the first time, as it can be the call that builds the UV layout. If the build
// throws, capture holds the exception inside this noexcept function and the count stays 0.
uint64_t tessivar_result_seam_count(const RemeshResult* r) noexcept {
  if (r == nullptr) return 0;
  std::string ignored;
  uint64_t count = 0;
  capi::capture(ignored, "", [&] { count = r->layout().seams.size(); });
  return count;
}

void tessivar_result_copy_seams(const RemeshResult* r, uint32_t* out) noexcept {
  if (r == nullptr) return;
  std::string ignored;
  capi::capture(ignored, "", [&] {
    // The layout is requested before the null test, so a call with a null out still builds it for
    // later readers.
    const UvLayout& layout = r->layout();
    if (out == nullptr) return;
    for (std::size_t i = 0; i < layout.seams.size(); ++i) {
      out[2 * i] = layout.seams[i][0];
      out[2 * i + 1] = layout.seams[i][1];
    }
  });
}

int32_t tessivar_result_copy_uv(const RemeshResult* r, uint32_t set, float* out) noexcept {
  if (r == nullptr) return 0;
  std::string ignored;
  int32_t written = 0;
  capi::capture(ignored, "", [&] {
    const UvLayout& layout = r->layout();
    if (set > 1 || out == nullptr) return;
    // Set 0 is the unfolded layout and set 1 the atlas; higher numbers have already returned with
    // nothing written. Entry i takes out[2i] and out[2i + 1].
    const std::vector<Uv>& uv = set == 0 ? layout.unfolded_uv : layout.atlas_uv;
    for (std::size_t i = 0; i < uv.size(); ++i) {
      out[2 * i] = static_cast<float>(uv[i][0]);
      out[2 * i + 1] = static_cast<float>(uv[i][1]);
    }
    // Set last, so a build that throws, a wrong set or a null out all leave the answer at 0.
    written = 1;
  });
  return written;
}

// Ends the texts from tessivar_result_error and tessivar_result_report together with the handle.
// No other thread may still be reading it, since the once flag guards only the building of the
// layout.
void tessivar_result_free(RemeshResult* r) noexcept {
  capi::delete_handle(r, capi::kUnknownFailure);
}

}  // extern "C"
