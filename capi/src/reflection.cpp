// The reflection family: tessivar_reflection_check, tessivar_reflection_repair and their
// handles.
#include "src/reflection.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "capi/src/frame.h"
#include "tessivar.h"

// Checks a polygon mesh for reflection faults, or repairs them, and hands the findings to C
// callers. Both calls read the same arrays with read_mesh_and_creases, put defaults in place of
// unusable tolerances and work inside capture, so that failures end as text in the handle. The
// findings are lists of records, which the copy functions split into parallel arrays where one
// index means the same record; a null output is skipped. The copies take no length, so a caller
// asks for the count, makes room and then copies.
struct ReflectionCheck {
  tessivar::ReflectionCheck check;  // empty when the call failed
  std::string error;                // empty on success
};

// The repair is optional, so a call that failed can be told from a repair that moved nothing and
// added nothing.
struct ReflectionRepair {
  std::optional<tessivar::ReflectionRepair> repair;  // absent when the call failed
  // Never set together with a repair: the call drops the repair when there is an error.
  std::string error;
};

namespace tessivar::capi {
namespace {

// Handed out when not even a handle can be allocated; freeing them does nothing.
::ReflectionCheck* check_out_of_memory() {
  // A static local keeps one address for the whole run, and tessivar_reflection_free compares
  // against that address.
  static ::ReflectionCheck kept{{}, "tessivar failed unexpectedly while checking"};
  return &kept;
}
::ReflectionRepair* repair_out_of_memory() {
  static ::ReflectionRepair kept{std::nullopt, "tessivar failed unexpectedly while repairing"};
  return &kept;
}

// A negative, infinite or NaN tolerance takes its default; zero (also -0) is kept.
double tolerance_or(double value, double fallback) {
  // Both tests are needed: NaN < 0.0 is false, so without isfinite a NaN would pass as a usable
  // tolerance. A value of -1 gives the fallback, while 0 and 0.5 stay as they are.
  return std::isfinite(value) && !(value < 0.0) ? value : fallback;
}

// Uses the first two vertices of each weighted pair as the ends of the crease, and keeps the order
// of the input.
std::vector<Crease> to_creases(const std::vector<WeightedPair>& pairs) {
  std::vector<Crease> out;
  out.reserve(pairs.size());
  for (const WeightedPair& p : pairs) out.push_back({p.vertices[0], p.vertices[1], p.weight});
  return out;
}

// Moves positions and faces out of what was read, so they must not be used there afterwards. The
// creases are left in place.
PolyMesh to_poly_mesh(MeshWithCreases& read) {
  return {std::move(read.positions), std::move(read.faces)};
}

// Folds a null handle and a failed call into one null pointer, so the functions below need a
// single test. The pointer leads into the handle and ends with it.
const tessivar::ReflectionRepair* result_of(const ::ReflectionRepair* r) {
  return r == nullptr || !r->repair ? nullptr : &*r->repair;
}

// Stands for a statistic that has no value, which a zero could not do, as zero might be a measured
// value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace
}  // namespace tessivar::capi

using namespace tessivar;
using namespace tessivar::capi;

extern "C" {

::ReflectionCheck* tessivar_reflection_check(const float* positions, uint64_t vertex_count,
                                             const uint32_t* corner_counts, uint64_t face_count,
                                             const uint32_t* corners, uint64_t corner_total,
                                             double tol1, double tol2_degrees, double tol3,
                                             const uint32_t* crease_vertices,
                                             const float* crease_weights,
                                             uint64_t crease_count) noexcept {
  // An exception must not leave this noexcept function, so a failed allocation shows as null and
  // the shared spare is returned.
  auto* handle = new (std::nothrow)::ReflectionCheck();
  if (handle == nullptr) return check_out_of_memory();
  const bool finished = capture(handle->error, "tessivar failed unexpectedly while checking", [&] {
    auto read = read_mesh_and_creases(positions, vertex_count, corner_counts, face_count, corners,
                                      corner_total, crease_vertices, crease_weights, crease_count);
    if (!read) {
      handle->error = to_c_string(read.error());
      return;
    }
    const std::vector<Crease> creases = to_creases(read->creases);
    const PolyMesh mesh = to_poly_mesh(*read);
    // A caller who passes -1 for all three gets 0.002, 1.0 and 0.15, while a 0 is taken as a real
    // tolerance. The crease weight is fixed and equals the one in the repair; change both
    // together, or a check and a repair will no longer judge by the same limits.
    const ReflectionTolerances tolerances{.flatness = tolerance_or(tol1, 0.002),
                                          .angle = tolerance_or(tol2_degrees, 1.0),
                                          .corner_share = tolerance_or(tol3, 0.15),
                                          .hard_crease_weight = 0.999};
    handle->check = check_reflection(mesh, creases, tolerances);
  });
  // A refused mesh returns before the check is assigned, so only a call that threw needs this
  // reset.
  if (!finished) handle->check = {};
  return handle;
}

::ReflectionRepair* tessivar_reflection_repair(
    const float* positions, uint64_t vertex_count, const uint32_t* corner_counts,
    uint64_t face_count, const uint32_t* corners, uint64_t corner_total, double tol1,
    double tol2_degrees, double tol3, double tol4, double tol5, const uint32_t* crease_vertices,
    const float* crease_weights, uint64_t crease_count, const uint32_t* faces_to_repair,
    uint64_t faces_to_repair_count) noexcept {
  auto* handle = new (std::nothrow)::ReflectionRepair();
  if (handle == nullptr) return repair_out_of_memory();
  const bool finished = capture(handle->error, "tessivar failed unexpectedly while repairing", [&] {
    auto read = read_mesh_and_creases(positions, vertex_count, corner_counts, face_count, corners,
                                      corner_total, crease_vertices, crease_weights, crease_count);
    if (!read) {
      handle->error = to_c_string(read.error());
      return;
    }
    // A null list with a count of zero is accepted and means that no list was given.
    if (faces_to_repair == nullptr && faces_to_repair_count > 0) {
      handle->error = "the faces to repair are missing";
      return;
    }
    // Keeps two cases apart for repair_reflection: a null pointer leaves the list absent, while a
    // valid pointer with a count of zero gives a list that is present but empty.
    std::optional<std::vector<std::uint32_t>> face_list;
    if (faces_to_repair != nullptr) {
      face_list.emplace(faces_to_repair, faces_to_repair + faces_to_repair_count);
      for (const std::uint32_t f : *face_list) {
        // Of 12 faces, number 11 is accepted and 12 ends the call. The test runs before the
        // repair, so no index outside the mesh reaches it. A face named twice is passed on twice.
        if (f >= face_count) {
          handle->error = fmt::format("face {} is named, of {} faces", f, face_count);
          return;
        }
      }
    }
    const std::vector<Crease> creases = to_creases(read->creases);
    const PolyMesh mesh = to_poly_mesh(*read);
    // The first four values are chosen as in the check, so a repair with the same arguments works
    // to the limits that found the faults. The last two tolerances fall back to 0.1 and 30.0, and
    // the number of passes is not open to the caller.
    const RepairParameters parameters{.flatness = tolerance_or(tol1, 0.002),
                                      .angle = tolerance_or(tol2_degrees, 1.0),
                                      .corner_share = tolerance_or(tol3, 0.15),
                                      .hard_crease_weight = 0.999,
                                      .move_share = tolerance_or(tol4, 0.1),
                                      .crease_bend = tolerance_or(tol5, 30.0),
                                      .passes = 8};
    handle->repair = repair_reflection(mesh, creases, face_list, parameters);
  });
  // Sets up the rule that result_of relies on: a repair is present only when the call succeeded.
  if (!finished || !handle->error.empty()) handle->repair.reset();
  return handle;
}

// Gives the length for the arrays of tessivar_reflection_copy_faults; in
// tessivar_reflection_copy_frames, points and vectors need three times as many.
uint64_t tessivar_reflection_fault_count(const ::ReflectionCheck* c) noexcept {
  return c == nullptr ? 0 : c->check.faults.size();
}

// Adds up the parts of all faults: faults with 2, 0 and 5 parts give 7, the length that part_kinds
// and elements need in tessivar_reflection_copy_parts.
uint64_t tessivar_reflection_part_count(const ::ReflectionCheck* c) noexcept {
  if (c == nullptr) return 0;
  uint64_t total = 0;
  for (const ReflectionFault& fault : c->check.faults) total += fault.parts.size();
  return total;
}

uint64_t tessivar_reflection_pole_count(const ::ReflectionCheck* c) noexcept {
  return c == nullptr ? 0 : c->check.pole_count;
}

void tessivar_reflection_copy_faults(const ::ReflectionCheck* c, uint8_t* kinds,
                                     uint8_t* subject_kinds, uint32_t* subjects,
                                     uint32_t* first_counts, uint32_t* second_counts,
                                     double* values) noexcept {
  if (c == nullptr) return;
  for (std::size_t i = 0; i < c->check.faults.size(); ++i) {
    const ReflectionFault& fault = c->check.faults[i];
    // The enum's number goes out as a byte, so callers depend on the numbering: reordering the
    // enum would change what they read.
    if (kinds != nullptr) kinds[i] = static_cast<uint8_t>(fault.kind);
    if (subject_kinds != nullptr) subject_kinds[i] = static_cast<uint8_t>(fault.element.tag);
    if (subjects != nullptr) subjects[i] = fault.element.index;
    if (first_counts != nullptr) first_counts[i] = static_cast<uint32_t>(fault.size);
    if (second_counts != nullptr) second_counts[i] = static_cast<uint32_t>(fault.offenders);
    if (values != nullptr) values[i] = fault.value;
  }
}

void tessivar_reflection_copy_frames(const ::ReflectionCheck* c, float* points, float* vectors,
                                     float* firsts, float* seconds) noexcept {
  if (c == nullptr) return;
  // Does its own null test, so either array can be left out. Fault i fills slots 3i to 3i + 2, so
  // fault 2 takes 6, 7 and 8.
  auto put = [](float* out, std::size_t i, const Vector3& v) {
    if (out == nullptr) return;
    out[3 * i] = static_cast<float>(v.x);
    out[3 * i + 1] = static_cast<float>(v.y);
    out[3 * i + 2] = static_cast<float>(v.z);
  };
  for (std::size_t i = 0; i < c->check.faults.size(); ++i) {
    const ReflectionFault& fault = c->check.faults[i];
    put(points, i, fault.centre);
    put(vectors, i, fault.normal);
    if (firsts != nullptr) firsts[i] = static_cast<float>(fault.near);
    if (seconds != nullptr) seconds[i] = static_cast<float>(fault.far);
  }
}

// The parts of fault i run from offsets[i] up to, but not including, offsets[i + 1]. Faults with
// 2, 0 and 5 parts give the offsets 0, 2, 2, 7, where the repeated 2 marks the fault without
// parts.
void tessivar_reflection_copy_parts(const ::ReflectionCheck* c, uint32_t* offsets,
                                    uint8_t* part_kinds, uint32_t* elements) noexcept {
  if (c == nullptr) return;
  uint32_t total = 0;
  for (std::size_t i = 0; i < c->check.faults.size(); ++i) {
    if (offsets != nullptr) offsets[i] = total;
    for (const FaultPart& part : c->check.faults[i].parts) {
      if (part_kinds != nullptr) part_kinds[total] = part.kind;
      if (elements != nullptr) elements[total] = part.position;
      // Counts on even when both part arrays are null, so a caller can fetch the offsets alone.
      ++total;
    }
  }
  // This closing entry makes the offsets one longer than the number of faults. Without any faults
  // a single 0 is still written.
  if (offsets != nullptr) offsets[c->check.faults.size()] = total;
}

// Says that the check ran, not that the mesh is free of faults; that is the fault count's answer.
int32_t tessivar_reflection_ok(const ::ReflectionCheck* c) noexcept {
  return c != nullptr && c->error.empty() ? 1 : 0;
}

// On success this is an empty string. The pointer is good until the handle is freed.
const char* tessivar_reflection_error(const ::ReflectionCheck* c) noexcept {
  return c == nullptr ? "no reflection check" : c->error.c_str();
}

void tessivar_reflection_free(::ReflectionCheck* c) noexcept {
  // The static spare must not reach delete; a null handle may, since delete ignores it.
  if (c != check_out_of_memory()) delete c;
}

uint64_t tessivar_repair_vertex_count(const ::ReflectionRepair* r) noexcept {
  const auto* repair = result_of(r);
  return repair == nullptr ? 0 : repair->positions.size();
}

// Needs room for three floats for each vertex that tessivar_repair_vertex_count reports.
void tessivar_repair_copy_positions(const ::ReflectionRepair* r, float* out) noexcept {
  const auto* repair = result_of(r);
  if (repair == nullptr || out == nullptr) return;
  write_points(repair->positions, out);
}

uint64_t tessivar_repair_moved_count(const ::ReflectionRepair* r) noexcept {
  const auto* repair = result_of(r);
  return repair == nullptr ? 0 : repair->moved_count;
}

// Gives two values in one call, the second through out_second. Without a repair out_second is not
// written, so a caller should set it beforehand or ask tessivar_repair_ok first.
double tessivar_repair_largest_displacement(const ::ReflectionRepair* r,
                                            double* out_second) noexcept {
  const auto* repair = result_of(r);
  if (repair == nullptr) return 0.0;
  if (out_second != nullptr) *out_second = repair->largest_relative_displacement;
  return repair->largest_displacement;
}

uint64_t tessivar_repair_repair_count(const ::ReflectionRepair* r, uint64_t* out_second) noexcept {
  const auto* repair = result_of(r);
  if (repair == nullptr) return 0;
  // Carries the number of passes that ran, and like the displacement above it stays unwritten when
  // there is no repair.
  if (out_second != nullptr) *out_second = repair->passes_run;
  return repair->repairs;
}

uint64_t tessivar_repair_crease_count(const ::ReflectionRepair* r) noexcept {
  const auto* repair = result_of(r);
  return repair == nullptr ? 0 : repair->added_creases.size();
}

// Each added crease comes with the fault it belongs to. Crease i puts its two end vertices in
// pairs[2i] and pairs[2i + 1] and takes one slot in each of the other arrays.
void tessivar_repair_copy_creases(const ::ReflectionRepair* r, uint32_t* pairs,
                                  double* first_values, uint8_t* kinds, uint8_t* subject_kinds,
                                  uint32_t* subjects, double* second_values,
                                  uint8_t* resolved) noexcept {
  const auto* repair = result_of(r);
  if (repair == nullptr) return;
  for (std::size_t i = 0; i < repair->added_creases.size(); ++i) {
    const AddedCrease& crease = repair->added_creases[i];
    if (pairs != nullptr) {
      pairs[2 * i] = crease.edge[0];
      pairs[2 * i + 1] = crease.edge[1];
    }
    if (first_values != nullptr) first_values[i] = crease.bend;
    if (kinds != nullptr) kinds[i] = static_cast<uint8_t>(crease.kind);
    if (subject_kinds != nullptr) subject_kinds[i] = static_cast<uint8_t>(crease.element.tag);
    if (subjects != nullptr) subjects[i] = crease.element.index;
    if (second_values != nullptr) second_values[i] = crease.value;
    if (resolved != nullptr) resolved[i] = crease.resolved;
  }
}

uint64_t tessivar_repair_left_count(const ::ReflectionRepair* r) noexcept {
  const auto* repair = result_of(r);
  return repair == nullptr ? 0 : repair->left.size();
}

void tessivar_repair_copy_left(const ::ReflectionRepair* r, uint8_t* kinds, uint8_t* subject_kinds,
                               uint32_t* subjects, uint32_t* first_counts, double* values,
                               uint8_t* reasons) noexcept {
  const auto* repair = result_of(r);
  if (repair == nullptr) return;
  // These records hold a fault and the reason it was left. The fields match those of
  // tessivar_reflection_copy_faults, except that the offenders are not handed out here.
  for (std::size_t i = 0; i < repair->left.size(); ++i) {
    const LeftFault& left = repair->left[i];
    if (kinds != nullptr) kinds[i] = static_cast<uint8_t>(left.fault.kind);
    if (subject_kinds != nullptr) subject_kinds[i] = static_cast<uint8_t>(left.fault.element.tag);
    if (subjects != nullptr) subjects[i] = left.fault.element.index;
    if (first_counts != nullptr) first_counts[i] = static_cast<uint32_t>(left.fault.size);
    if (values != nullptr) values[i] = left.fault.value;
    if (reasons != nullptr) reasons[i] = static_cast<uint8_t>(left.reason);
  }
}

uint64_t tessivar_repair_copy_score(const ::ReflectionRepair* r, int32_t which, uint32_t* counts,
                                    double* extremes, double* medians) noexcept {
  const auto* repair = result_of(r);
  // Returns 0 without writing anything. A mesh with no poles also gives 0, so the return value
  // alone does not show a bad which.
  if (repair == nullptr || which < 0 || which > 2) return 0;
  const FaultStatistics& stats =
      which == 0 ? repair->before : (which == 1 ? repair->after_moves : repair->after_creases);
  // Each array given needs six slots, one for each kind of fault, and this bound has to follow the
  // length of kinds.
  for (std::size_t k = 0; k < 6; ++k) {
    const auto& kind = stats.kinds[k];
    if (counts != nullptr) counts[k] = static_cast<uint32_t>(kind.count);
    // NaN is unequal even to itself, so callers must test for it with isnan and not with a
    // comparison.
    if (extremes != nullptr) extremes[k] = kind.extreme.value_or(kNaN);
    if (medians != nullptr) medians[k] = kind.median.value_or(kNaN);
  }
  return stats.pole_count;
}

// A repair counts as a success even when faults remain; tessivar_repair_left_count tells how many.
int32_t tessivar_repair_ok(const ::ReflectionRepair* r) noexcept {
  return result_of(r) != nullptr ? 1 : 0;
}

const char* tessivar_repair_error(const ::ReflectionRepair* r) noexcept {
  return r == nullptr ? "no reflection repair" : r->error.c_str();
}

void tessivar_repair_free(::ReflectionRepair* r) noexcept {
  // As in the check, the address of the spare is what keeps it from being deleted.
  if (r != repair_out_of_memory()) delete r;
}

}  // extern "C"
