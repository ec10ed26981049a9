/* tessivar: quad remeshing of triangle meshes, as a plain C interface.
 *
 * Every constructor returns a handle, never NULL, also when the call fails: test it with the
 * family's _ok and read the failure with _error. A handle owns every array and text it hands
 * out until its _free call; _free(NULL) does nothing. Every accessor accepts a NULL handle
 * and then returns 0, writes nothing, or returns the family's fallback text. Counts are
 * 64-bit; copies write into arrays the caller sized from the matching count. Texts are UTF-8,
 * NUL-terminated and owned by the handle. Indices are 32-bit, all bits set meaning none. */
#ifndef TESSIVAR_H
#define TESSIVAR_H

#include <stdint.h>

#if defined(TESSIVAR_BUILDING)
#define TESSIVAR_API __attribute__((visibility("default")))
#else
#define TESSIVAR_API
#endif

#ifdef __cplusplus
#define TESSIVAR_NOEXCEPT noexcept
extern "C" {
#else
#define TESSIVAR_NOEXCEPT
#endif

/* Receives each progress note (valid only during the call) and the caller's user pointer;
 * returns 0 to go on, anything else to stop the run ("stopped on request"). It is only ever
 * called from the thread that called the library. */
typedef int32_t (*MessageCallback)(const char *text, void *user);

/* The handle of a remeshing call. */
typedef struct RemeshResult RemeshResult;

/* The library's version, "0.41.0"; owned by the library. */
TESSIVAR_API const char *tessivar_version(void) TESSIVAR_NOEXCEPT;

/* Remeshes a triangle mesh. positions: 3 floats per vertex; triangles: 3 entries per
 * triangle, vertex indices, or corner indices when corner_map (the vertex of each corner
 * index, corner_count entries) is given. Optional (NULL when absent): painted_weights (one per
 * vertex), triangle_groups (one per triangle), guide_edges (2 vertex indices per edge),
 * curve_flags (per curve: bit 0 closed, bit 1 mark, bit 2 unlocked; without bit 2 a curve is
 * locked), preset_name ("organic", "animation", "hard-surface"), settings_text ("key = value"
 * lines), callback. curve_points holds 3 floats per point, all curves one after another, with
 * curve_point_counts points each; pole_positions 3 floats per pole and pole_valences 3 or 5.
 * Never returns NULL. */
TESSIVAR_API RemeshResult *tessivar_remesh(
    const float *positions, uint64_t vertex_count, const uint32_t *triangles,
    uint64_t triangle_count, const uint32_t *corner_map, uint64_t corner_count,
    const float *painted_weights, const uint32_t *triangle_groups, const uint32_t *guide_edges,
    uint64_t guide_edge_count, const float *curve_points, const uint32_t *curve_point_counts,
    const uint8_t *curve_flags, uint64_t curve_count, const float *pole_positions,
    const uint8_t *pole_valences, uint64_t pole_count, const char *preset_name,
    const char *settings_text, MessageCallback callback, void *user) TESSIVAR_NOEXCEPT;

/* 1 when the call succeeded (its error text is empty), else 0; 0 for NULL. */
TESSIVAR_API int32_t tessivar_result_ok(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* The error text, "" on success; "no result" for NULL. */
TESSIVAR_API const char *tessivar_result_error(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* The report text ("key = value" lines), "" on failure and for NULL. */
TESSIVAR_API const char *tessivar_result_report(const RemeshResult *r) TESSIVAR_NOEXCEPT;
TESSIVAR_API uint64_t tessivar_result_vertex_count(const RemeshResult *r) TESSIVAR_NOEXCEPT;
TESSIVAR_API uint64_t tessivar_result_face_count(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* The sum of the corner counts of all faces. */
TESSIVAR_API uint64_t tessivar_result_corner_count(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* out: 3 × vertex_count floats. */
TESSIVAR_API void tessivar_result_copy_positions(const RemeshResult *r,
                                                 float *out) TESSIVAR_NOEXCEPT;
/* corner_counts: face_count entries; indices: corner_count entries, faces one after another.
 * Both are required: nothing is written when either is NULL. */
TESSIVAR_API void tessivar_result_copy_faces(const RemeshResult *r, uint32_t *corner_counts,
                                             uint32_t *indices) TESSIVAR_NOEXCEPT;
TESSIVAR_API uint64_t tessivar_result_hard_edge_count(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* out: 2 × count vertex indices. */
TESSIVAR_API void tessivar_result_copy_hard_edges(const RemeshResult *r,
                                                  uint32_t *out) TESSIVAR_NOEXCEPT;
TESSIVAR_API uint64_t tessivar_result_crease_count(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* pairs: 2 × count; weights: count, in (0, 1]. Both required. */
TESSIVAR_API void tessivar_result_copy_creases(const RemeshResult *r, uint32_t *pairs,
                                               float *weights) TESSIVAR_NOEXCEPT;
TESSIVAR_API uint64_t tessivar_result_curve_edge_count(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* pairs: 2 × count; curves: count curve numbers (the caller's curves first, then the curves
 * chained from guide edges, from 0). Each is written when given. */
TESSIVAR_API void tessivar_result_copy_curve_edges(const RemeshResult *r, uint32_t *pairs,
                                                   uint32_t *curves) TESSIVAR_NOEXCEPT;
TESSIVAR_API uint64_t tessivar_result_pole_count(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* Per pole, each output written when given: its input triangle (count), barycentric weights
 * (3 × count), closest input position (3 × count), valence (count) and the index of the
 * pole request it answers (count; 0xFFFFFFFF when none). */
TESSIVAR_API void tessivar_result_copy_poles(const RemeshResult *r, uint32_t *triangles,
                                             float *barycentric, float *positions,
                                             uint8_t *valences,
                                             uint32_t *requests) TESSIVAR_NOEXCEPT;
/* out: face_count group numbers. Returns 1 when written; 0 for a NULL handle or output, or
 * when the run has no face groups (it was given no triangle groups). */
TESSIVAR_API int32_t tessivar_result_copy_face_groups(const RemeshResult *r,
                                                      uint32_t *out) TESSIVAR_NOEXCEPT;
/* The texture layout is computed on the first of the next three calls, once per handle. */
TESSIVAR_API uint64_t tessivar_result_seam_count(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* out: 2 × seam_count vertex indices: the edges along which set 1 jumps, each (smaller,
 * larger), ascending. */
TESSIVAR_API void tessivar_result_copy_seams(const RemeshResult *r,
                                             uint32_t *out) TESSIVAR_NOEXCEPT;
/* Writes set 0 (each region of quads unfolded on the integer grid, one unit per quad) or set 1
 * (the quads cut into charts packed into [0, 1]) as (u, v) per face corner (2 × corner_count
 * floats) and returns 1, also when there are no corners; returns 0 and writes nothing for
 * another set or a NULL output. */
TESSIVAR_API int32_t tessivar_result_copy_uv(const RemeshResult *r, uint32_t set,
                                             float *out) TESSIVAR_NOEXCEPT;
/* Releases the handle and all it owns; NULL does nothing. */
TESSIVAR_API void tessivar_result_free(RemeshResult *r) TESSIVAR_NOEXCEPT;

/* ---- Mesh analysis and hard-edge search ---- */

/* ---- Height baking and level projection ---- */

/* ---- Reflection check and repair ---- */

/* ---- Surface queries ---- */

#ifdef __cplusplus
}
#endif

#endif /* TESSIVAR_H */
