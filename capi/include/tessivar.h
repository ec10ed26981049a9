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

/* The handle of an analysis: a mesh preprocessed once, asked about sizes many times. */
typedef struct AnalysisResult AnalysisResult;
/* A mesh kept for repeated hard-edge searches, with what the first search prepares. */
typedef struct HardEdgeFinder HardEdgeFinder;
/* The edges one hard-edge search kept and left out. */
typedef struct HardEdgesResult HardEdgesResult;

/* Analyses every piece of a triangle mesh once. positions (3 floats per vertex) and triangles
 * (3 vertex indices each) are required, whatever the counts. Optional (NULL when absent):
 * preset_name, settings_text, painted_weights (one per vertex). Never returns NULL. */
TESSIVAR_API AnalysisResult *tessivar_analyse(const float *positions, uint64_t vertex_count,
                                              const uint32_t *triangles, uint64_t triangle_count,
                                              const char *preset_name, const char *settings_text,
                                              const float *painted_weights) TESSIVAR_NOEXCEPT;

/* The queries return 1 when they wrote all their outputs, else 0 and write nothing: for a
 * NULL or failed handle, a NULL output, sizes out of range or an unexpected failure. Sizes
 * are lengths in the units of the positions; largest and smallest must satisfy
 * 0 < smallest <= largest < inf. */

/* The estimated quad count and the area share whose size lies below smallest. */
TESSIVAR_API int32_t tessivar_analysis_count(const AnalysisResult *a, double *out_quads,
                                             double *out_share, double largest,
                                             double smallest) TESSIVAR_NOEXCEPT;
/* The share of the surface in thin parts capped below largest, and the share of that thin
 * area whose cap is not below smallest; (0, 1) without thin parts. */
TESSIVAR_API int32_t tessivar_analysis_thin(const AnalysisResult *a, double *out_thin_share,
                                            double *out_share_not_below, double largest,
                                            double smallest) TESSIVAR_NOEXCEPT;
/* A smallest size for largest (0 < largest < inf), within [largest / 16, largest]. */
TESSIVAR_API int32_t tessivar_analysis_smallest(const AnalysisResult *a, double *out_smallest,
                                                double largest) TESSIVAR_NOEXCEPT;
/* A largest and smallest size whose estimate meets wanted_quads (at least 1, finite). */
TESSIVAR_API int32_t tessivar_analysis_proposal_for(const AnalysisResult *a, double *out_largest,
                                                    double *out_smallest,
                                                    double wanted_quads) TESSIVAR_NOEXCEPT;
/* Per vertex of the analysed mesh (vertex_count entries each): its size (NaN for a vertex on
 * no triangle) and 1 when its size before grading lies below smallest, else 0. */
TESSIVAR_API int32_t tessivar_analysis_vertices(const AnalysisResult *a, float *out_sizes,
                                                uint8_t *out_flags, double largest,
                                                double smallest) TESSIVAR_NOEXCEPT;
/* Per vertex its size for wanted_quads (positive and finite; fractions accepted). */
TESSIVAR_API int32_t tessivar_analysis_vertices_for(const AnalysisResult *a, float *out_sizes,
                                                    double wanted_quads) TESSIVAR_NOEXCEPT;
/* 1 when the handle holds its analysis; 0 for NULL. */
TESSIVAR_API int32_t tessivar_analysis_ok(const AnalysisResult *a) TESSIVAR_NOEXCEPT;
/* The error text, "" on success; "no analysis" for NULL. */
TESSIVAR_API const char *tessivar_analysis_error(const AnalysisResult *a) TESSIVAR_NOEXCEPT;
TESSIVAR_API void tessivar_analysis_free(AnalysisResult *a) TESSIVAR_NOEXCEPT;

/* Keeps a triangle mesh (arguments as the first six of tessivar_remesh) for searches; nothing
 * else is checked here. Never returns NULL. */
TESSIVAR_API HardEdgeFinder *tessivar_hard_edge_finder(const float *positions,
                                                       uint64_t vertex_count,
                                                       const uint32_t *triangles,
                                                       uint64_t triangle_count,
                                                       const uint32_t *corner_map,
                                                       uint64_t corner_count) TESSIVAR_NOEXCEPT;
/* One search on the finder's mesh with the method the settings name; painted_weights (one per
 * vertex), preset_name and settings_text may be NULL. The first search prepares the mesh and
 * later ones reuse it, so one finder must not serve two searches at once. Returns a new
 * result, never NULL; a NULL finder gives the error "no mesh". */
TESSIVAR_API HardEdgesResult *tessivar_hard_edge_finder_find(
    HardEdgeFinder *f, const float *painted_weights, const char *preset_name,
    const char *settings_text) TESSIVAR_NOEXCEPT;
/* A search in one call, on a finder made and dropped for it. Never returns NULL. */
TESSIVAR_API HardEdgesResult *tessivar_hard_edges(
    const float *positions, uint64_t vertex_count, const uint32_t *triangles,
    uint64_t triangle_count, const uint32_t *corner_map, uint64_t corner_count,
    const float *painted_weights, const char *preset_name,
    const char *settings_text) TESSIVAR_NOEXCEPT;
/* The kept edges, as vertex pairs of the input; out: 2 × count. */
TESSIVAR_API uint64_t tessivar_hard_edges_kept_count(const HardEdgesResult *h) TESSIVAR_NOEXCEPT;
TESSIVAR_API void tessivar_hard_edges_copy_kept(const HardEdgesResult *h,
                                                uint32_t *out) TESSIVAR_NOEXCEPT;
/* Edges sharper than the edge angle that the grouping of sharp lines left out; out: 2 × count. */
TESSIVAR_API uint64_t tessivar_hard_edges_left_out_count(const HardEdgesResult *h)
    TESSIVAR_NOEXCEPT;
TESSIVAR_API void tessivar_hard_edges_copy_left_out(const HardEdgesResult *h,
                                                    uint32_t *out) TESSIVAR_NOEXCEPT;
/* 1 when the search succeeded; 0 for NULL. */
TESSIVAR_API int32_t tessivar_hard_edges_ok(const HardEdgesResult *h) TESSIVAR_NOEXCEPT;
/* The error text, "" on success; "no hard edges" for NULL. */
TESSIVAR_API const char *tessivar_hard_edges_error(const HardEdgesResult *h) TESSIVAR_NOEXCEPT;
TESSIVAR_API void tessivar_hard_edges_free(HardEdgesResult *h) TESSIVAR_NOEXCEPT;
/* 1 when the finder holds its mesh; 0 for NULL. */
TESSIVAR_API int32_t tessivar_hard_edge_finder_ok(const HardEdgeFinder *f) TESSIVAR_NOEXCEPT;
/* The error text, "" on success; "no mesh" for NULL. */
TESSIVAR_API const char *tessivar_hard_edge_finder_error(const HardEdgeFinder *f)
    TESSIVAR_NOEXCEPT;
/* Releases the finder and what its searches prepared; NULL does nothing. */
TESSIVAR_API void tessivar_hard_edge_finder_free(HardEdgeFinder *f) TESSIVAR_NOEXCEPT;

/* ---- Height baking and level projection ---- */

/* The handle of a height bake. */
typedef struct BakedHeight BakedHeight;

/* Bakes a height image of one mesh measured over another.
 * Arguments 1-6 are the textured mesh (called the target here), the one that owns the texture
 * layout and whose normals the heights are measured along: tgt_positions and tgt_normals (3
 * floats per vertex; the normals need not be unit), tgt_vertex_count, tgt_triangles (3 vertex
 * indices each), uvs (6 floats per triangle: (u, v) of corners 0, 1, 2) and
 * tgt_triangle_count.
 * Argument 7, reach: the farthest distance measured along a normal, in either direction.
 * Arguments 8-11 are the measured mesh (called the source here), the surface whose distance
 * is measured and that needs no normals or texture: src_positions (3 floats per vertex),
 * src_vertex_count, src_triangles (3 vertex indices each) and src_triangle_count.
 * A texel's height is the distance from the point of the textured mesh it covers, along the
 * textured mesh's interpolated normal there, to the measured mesh: positive when the measured
 * mesh lies on the side the normal points to, negative when it lies behind (found on both
 * sides, the nearer counts, the positive one on a tie). Only measured triangles that face the
 * same way as the normal count. A texel that finds none within reach either way counts as astray and takes
 * the offset along the normal of the nearest point of the measured mesh, limited to
 * [-reach, reach].
 * Arguments 12-14: width and height, the texture size in texels; margin, the texels beyond
 * the triangles that are filled by extrapolation, 0 for none. Texel (x, y) covers u in
 * [x, x + 1) / width and v in [y, y + 1) / height; its index is y × width + x.
 * All six arrays are required whatever the counts. Never returns NULL. */
TESSIVAR_API BakedHeight *tessivar_bake_height(
    const float *tgt_positions, const float *tgt_normals, uint64_t tgt_vertex_count,
    const uint32_t *tgt_triangles, const float *uvs, uint64_t tgt_triangle_count, float reach,
    const float *src_positions, uint64_t src_vertex_count, const uint32_t *src_triangles,
    uint64_t src_triangle_count, uint32_t width, uint32_t height,
    uint32_t margin) TESSIVAR_NOEXCEPT;
/* out: width × height heights in texel order, NaN where nothing was measured; nothing is
 * written after a failure. */
TESSIVAR_API void tessivar_baked_copy(const BakedHeight *b, float *out) TESSIVAR_NOEXCEPT;
/* 1 when the bake succeeded, else 0; 0 for NULL. */
TESSIVAR_API int32_t tessivar_baked_ok(const BakedHeight *b) TESSIVAR_NOEXCEPT;
/* The error text, "" on success; "no result" for NULL. */
TESSIVAR_API const char *tessivar_baked_error(const BakedHeight *b) TESSIVAR_NOEXCEPT;
/* "width", "height", "covered", "astray", "low", "high" and "seconds" lines; "" on failure
 * and for NULL. */
TESSIVAR_API const char *tessivar_baked_report(const BakedHeight *b) TESSIVAR_NOEXCEPT;
TESSIVAR_API void tessivar_baked_free(BakedHeight *b) TESSIVAR_NOEXCEPT;

/* The handle of a level projection. */
typedef struct LevelProjection LevelProjection;

/* Places a subdivision level onto a source surface. level_positions: 3 floats per vertex;
 * level_faces: 4 vertex indices per face (quads); crease_vertices: 2 level vertex indices per
 * crease with crease_weights one each (both may be NULL when crease_count is 0); cage_faces
 * (may be NULL): per level face the cage face it came from, of cage_face_count; level_below
 * (may be NULL, only with cage_faces): per cage face the missing value of the previous level;
 * src_positions 3 floats per vertex, src_triangles 3 vertex indices each. The level positions
 * and faces and the source arrays are required whatever the counts. settings_text: "key =
 * value" entries separated by ";" or line feeds, NULL for the defaults. Never returns
 * NULL. */
TESSIVAR_API LevelProjection *tessivar_project_level(
    const float *level_positions, uint64_t level_vertex_count, const uint32_t *level_faces,
    uint64_t level_face_count, const uint32_t *crease_vertices, const float *crease_weights,
    uint64_t crease_count, const uint32_t *cage_faces, uint64_t cage_face_count,
    const float *level_below, const float *src_positions, uint64_t src_vertex_count,
    const uint32_t *src_triangles, uint64_t src_triangle_count,
    const char *settings_text) TESSIVAR_NOEXCEPT;
/* out: 3 × level_vertex_count placed positions. */
TESSIVAR_API void tessivar_level_copy_positions(const LevelProjection *l,
                                                float *out) TESSIVAR_NOEXCEPT;
/* out: one status per level vertex: 0 moved, 1 on_line, 2 reached, 3 not_found, 4 put_back,
 * 5 held. */
TESSIVAR_API void tessivar_level_copy_status(const LevelProjection *l,
                                             uint8_t *out) TESSIVAR_NOEXCEPT;
/* out: one missing value per cage face (percent of the source's bounding-box diagonal);
 * nothing unless cage faces were named and the level was measured. */
TESSIVAR_API void tessivar_level_copy_missing(const LevelProjection *l,
                                              float *out) TESSIVAR_NOEXCEPT;
/* out: one verdict per cage face (0 within target, 1 above, 2 denser); nothing unless cage
 * faces were named and the level was measured. */
TESSIVAR_API void tessivar_level_copy_verdict(const LevelProjection *l,
                                              uint8_t *out) TESSIVAR_NOEXCEPT;
/* 1 when the projection succeeded, else 0; 0 for NULL. */
TESSIVAR_API int32_t tessivar_level_ok(const LevelProjection *l) TESSIVAR_NOEXCEPT;
/* The error text, "" on success; "no result" for NULL. */
TESSIVAR_API const char *tessivar_level_error(const LevelProjection *l) TESSIVAR_NOEXCEPT;
/* The level report ("key = value" lines); "" on failure and for NULL. */
TESSIVAR_API const char *tessivar_level_report(const LevelProjection *l) TESSIVAR_NOEXCEPT;
TESSIVAR_API void tessivar_level_free(LevelProjection *l) TESSIVAR_NOEXCEPT;

/* ---- Reflection check and repair ---- */

/* The handles of a reflection check and a reflection repair. */
typedef struct ReflectionCheck ReflectionCheck;
typedef struct ReflectionRepair ReflectionRepair;

/* Checks a polygon mesh for the faults that spoil smooth reflections on it. corner_counts:
 * the corners of each face; corners: their vertex indices, face after face (corner_total in
 * all). Tolerances: tol1 flatness (share of a face's outer radius, default 0.002), tol2 the
 * angle in degrees by which face normals may turn (default 1), tol3 the share of the mean fan
 * area below which a corner is narrow (default 0.15); a negative, infinite or NaN value takes
 * its default. Creases: 2 vertex indices and 1 weight each; a weight of at least 0.999 makes
 * its edge sharp. Never returns NULL. */
TESSIVAR_API ReflectionCheck *tessivar_reflection_check(
    const float *positions, uint64_t vertex_count, const uint32_t *corner_counts,
    uint64_t face_count, const uint32_t *corners, uint64_t corner_total, double tol1,
    double tol2_degrees, double tol3, const uint32_t *crease_vertices, const float *crease_weights,
    uint64_t crease_count) TESSIVAR_NOEXCEPT;
/* Repairs the named faces by moving vertices and adding creases: arguments as the check, then
 * tol4 the largest displacement as a share of a vertex's shortest edge (default 0.1) and tol5
 * the smallest bend in degrees of an edge that may become a crease (default 30). With
 * faces_to_repair NULL (and count 0) every face is repaired; a non-NULL list of count 0 names
 * none. Never returns NULL. */
TESSIVAR_API ReflectionRepair *tessivar_reflection_repair(
    const float *positions, uint64_t vertex_count, const uint32_t *corner_counts,
    uint64_t face_count, const uint32_t *corners, uint64_t corner_total, double tol1,
    double tol2_degrees, double tol3, double tol4, double tol5, const uint32_t *crease_vertices,
    const float *crease_weights, uint64_t crease_count, const uint32_t *faces_to_repair,
    uint64_t faces_to_repair_count) TESSIVAR_NOEXCEPT;

/* Fault kinds: 0 degenerate face, 1 folded corner, 2 face not flat, 3 curved triangle or
 * larger face, 4 curved pole, 5 narrow corner. Subject kinds: 0 a face, 1 a vertex. Part
 * kinds: 0 a corner, 1 a side (k joins corner k to k + 1), by position within the face. */
TESSIVAR_API uint64_t tessivar_reflection_fault_count(const ReflectionCheck *c) TESSIVAR_NOEXCEPT;
TESSIVAR_API uint64_t tessivar_reflection_part_count(const ReflectionCheck *c) TESSIVAR_NOEXCEPT;
/* Vertices of valence 3 or 5 and more inside the surface, with or without a fault. */
TESSIVAR_API uint64_t tessivar_reflection_pole_count(const ReflectionCheck *c) TESSIVAR_NOEXCEPT;
/* Per fault, in the check's order: kind, subject kind, subject index, size (a face's corner
 * count, a vertex's valence), offenders, value (a share for kinds 0, 1, 5; degrees for 2, 3,
 * 4). Each array may be NULL. */
TESSIVAR_API void tessivar_reflection_copy_faults(const ReflectionCheck *c, uint8_t *kinds,
                                                  uint8_t *subject_kinds, uint32_t *subjects,
                                                  uint32_t *first_counts, uint32_t *second_counts,
                                                  double *values) TESSIVAR_NOEXCEPT;
/* Per fault: centre and normal (3 floats each), inner and outer radius (a vertex: its mean
 * edge length twice). Each array may be NULL. */
TESSIVAR_API void tessivar_reflection_copy_frames(const ReflectionCheck *c, float *points,
                                                  float *vectors, float *firsts,
                                                  float *seconds) TESSIVAR_NOEXCEPT;
/* offsets: fault_count + 1 running totals; then the parts of all faults one after another.
 * Each array may be NULL. */
TESSIVAR_API void tessivar_reflection_copy_parts(const ReflectionCheck *c, uint32_t *offsets,
                                                 uint8_t *part_kinds,
                                                 uint32_t *elements) TESSIVAR_NOEXCEPT;
/* 1 when the check succeeded, else 0; 0 for NULL. */
TESSIVAR_API int32_t tessivar_reflection_ok(const ReflectionCheck *c) TESSIVAR_NOEXCEPT;
/* The error text, "" on success; "no reflection check" for NULL. */
TESSIVAR_API const char *tessivar_reflection_error(const ReflectionCheck *c) TESSIVAR_NOEXCEPT;
TESSIVAR_API void tessivar_reflection_free(ReflectionCheck *c) TESSIVAR_NOEXCEPT;

/* The repair accessors answer 0 or write nothing for NULL and for a failed repair. */
TESSIVAR_API uint64_t tessivar_repair_vertex_count(const ReflectionRepair *r) TESSIVAR_NOEXCEPT;
/* out (required): 3 floats per vertex. */
TESSIVAR_API void tessivar_repair_copy_positions(const ReflectionRepair *r,
                                                 float *out) TESSIVAR_NOEXCEPT;
TESSIVAR_API uint64_t tessivar_repair_moved_count(const ReflectionRepair *r) TESSIVAR_NOEXCEPT;
/* The largest displacement; out_second (optional) gets the largest one over the vertex's
 * shortest edge. */
TESSIVAR_API double tessivar_repair_largest_displacement(const ReflectionRepair *r,
                                                         double *out_second) TESSIVAR_NOEXCEPT;
/* The moves applied; out_second (optional) gets the number of move passes run. */
TESSIVAR_API uint64_t tessivar_repair_repair_count(const ReflectionRepair *r,
                                                   uint64_t *out_second) TESSIVAR_NOEXCEPT;
TESSIVAR_API uint64_t tessivar_repair_crease_count(const ReflectionRepair *r) TESSIVAR_NOEXCEPT;
/* Per added crease: its 2 vertices, its bend in degrees, the kind, subject kind and subject of
 * the fault it answers, that fault's value, and 1 when the fault is gone. Each may be NULL. */
TESSIVAR_API void tessivar_repair_copy_creases(const ReflectionRepair *r, uint32_t *pairs,
                                               double *first_values, uint8_t *kinds,
                                               uint8_t *subject_kinds, uint32_t *subjects,
                                               double *second_values,
                                               uint8_t *resolved) TESSIVAR_NOEXCEPT;
TESSIVAR_API uint64_t tessivar_repair_left_count(const ReflectionRepair *r) TESSIVAR_NOEXCEPT;
/* Per fault left after the moves: kind, subject kind, subject, size, value and the reason (0
 * needs other faces, 1 too far, 2 no gain, 3 mended by a crease, 4 outside the faces named,
 * 5 not tried). Each may be NULL. */
TESSIVAR_API void tessivar_repair_copy_left(const ReflectionRepair *r, uint8_t *kinds,
                                            uint8_t *subject_kinds, uint32_t *subjects,
                                            uint32_t *first_counts, double *values,
                                            uint8_t *reasons) TESSIVAR_NOEXCEPT;
/* which 0: the input; 1: after the moves; 2: after the creases. Per fault kind 0 to 5 a count,
 * the extreme value and the median (NaN when absent); returns the pole count. Another which
 * writes nothing and returns 0. Each array may be NULL. */
TESSIVAR_API uint64_t tessivar_repair_copy_score(const ReflectionRepair *r, int32_t which,
                                                 uint32_t *counts, double *extremes,
                                                 double *medians) TESSIVAR_NOEXCEPT;
/* 1 unless the repair failed; 0 for NULL. */
TESSIVAR_API int32_t tessivar_repair_ok(const ReflectionRepair *r) TESSIVAR_NOEXCEPT;
/* The error text, "" on success; "no reflection repair" for NULL. */
TESSIVAR_API const char *tessivar_repair_error(const ReflectionRepair *r) TESSIVAR_NOEXCEPT;
TESSIVAR_API void tessivar_repair_free(ReflectionRepair *r) TESSIVAR_NOEXCEPT;

/* ---- Surface queries ---- */

/* A triangle surface prepared for geodesic queries, and a polyline laid on it. */
typedef struct SurfaceResult SurfaceResult;
typedef struct LaidPolyline LaidPolyline;

/* Prepares a surface; arguments as the first six of tessivar_remesh. Never returns NULL. */
TESSIVAR_API SurfaceResult *tessivar_surface(const float *positions, uint64_t vertex_count,
                                             const uint32_t *triangles, uint64_t triangle_count,
                                             const uint32_t *corner_map,
                                             uint64_t corner_count) TESSIVAR_NOEXCEPT;
/* Points and vectors of the queries are 3 doubles each. Each query returns 1 when it wrote
 * its result, else 0 (NULL or failed handle, NULL pointer, count below 2, step not above 0,
 * a point that cannot be placed on the surface). */
/* out = where the straight walk along the surface from point, along vector, for its length,
 * ends. */
TESSIVAR_API int32_t tessivar_surface_exp(const SurfaceResult *s, const double *point,
                                          const double *vector, double *out) TESSIVAR_NOEXCEPT;
/* out = the tangent vector at from whose straight walk ends at to. */
TESSIVAR_API int32_t tessivar_surface_log(const SurfaceResult *s, const double *from,
                                          const double *to, double *out) TESSIVAR_NOEXCEPT;
/* A polyline is count points (3 doubles each) with an incoming and an outgoing handle each
 * (offsets to the Bezier control points of the segments ending and starting there), optional
 * flags (one byte per point, NULL for none), closed nonzero to join the last point to the
 * first; step is the length of the steps the segments are traced with. The tracing of one
 * segment walks across a bounded number of triangles: a segment whose curve is far longer
 * than the surface (a huge handle) stops there, still ends at its end point and is torn. */
/* The segment (from 0) whose traced curve passes closest to query, and the share of its
 * length at which it does. */
TESSIVAR_API int32_t tessivar_surface_along(const SurfaceResult *s, const double *points,
                                            const double *first_vectors,
                                            const double *second_vectors, const uint8_t *flags,
                                            uint64_t count, double step, int32_t closed,
                                            const double *query, uint64_t *out_segment,
                                            double *out_fraction) TESSIVAR_NOEXCEPT;
/* out = the point at fraction (clamped to 0..1) of the length of the traced segment. */
TESSIVAR_API int32_t tessivar_surface_at(const SurfaceResult *s, const double *points,
                                         const double *first_vectors,
                                         const double *second_vectors, const uint8_t *flags,
                                         uint64_t count, double fraction, double step,
                                         int32_t closed, uint64_t segment,
                                         double *out) TESSIVAR_NOEXCEPT;
/* Lays the whole polyline on the surface, torn segments included. Never returns NULL; empty
 * (no points, no torn segments) when a check of tessivar_surface_at fails or a point cannot be
 * placed. */
TESSIVAR_API LaidPolyline *tessivar_surface_lay(const SurfaceResult *s, const double *points,
                                                const double *first_vectors,
                                                const double *second_vectors,
                                                const uint8_t *flags, uint64_t count,
                                                double step, int32_t closed) TESSIVAR_NOEXCEPT;
/* 1 when the handle holds its surface, else 0; 0 for NULL. */
TESSIVAR_API int32_t tessivar_surface_ok(const SurfaceResult *s) TESSIVAR_NOEXCEPT;
/* The error text, "" on success; "no mesh" for NULL. */
TESSIVAR_API const char *tessivar_surface_error(const SurfaceResult *s) TESSIVAR_NOEXCEPT;
TESSIVAR_API void tessivar_surface_free(SurfaceResult *s) TESSIVAR_NOEXCEPT;
TESSIVAR_API uint64_t tessivar_laid_point_count(const LaidPolyline *l) TESSIVAR_NOEXCEPT;
/* out: 3 doubles per laid point. */
TESSIVAR_API void tessivar_laid_copy_points(const LaidPolyline *l,
                                            double *out) TESSIVAR_NOEXCEPT;
/* The segments the laying tore: a traced curve that met a border, was cut short or missed its
 * end. */
TESSIVAR_API uint64_t tessivar_laid_torn_count(const LaidPolyline *l) TESSIVAR_NOEXCEPT;
/* out: one segment index per torn segment, ascending. */
TESSIVAR_API void tessivar_laid_copy_torn(const LaidPolyline *l,
                                          uint32_t *out) TESSIVAR_NOEXCEPT;
TESSIVAR_API void tessivar_laid_free(LaidPolyline *l) TESSIVAR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TESSIVAR_H */
