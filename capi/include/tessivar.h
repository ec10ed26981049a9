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

/* 1 when the call succeeded (its error text is empty), else 0; 0 for NULL. */
TESSIVAR_API int32_t tessivar_result_ok(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* The error text, "" on success; "no result" for NULL. */
TESSIVAR_API const char *tessivar_result_error(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* The report text, "" on failure and for NULL. */
TESSIVAR_API const char *tessivar_result_report(const RemeshResult *r) TESSIVAR_NOEXCEPT;
/* Releases the handle and all it owns; NULL does nothing. */
TESSIVAR_API void tessivar_result_free(RemeshResult *r) TESSIVAR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TESSIVAR_H */
