/* The public header as a C program sees it. */
#include <stdio.h>
#include <string.h>

#include "tessivar.h"

/* Shared by the checks in this program and read once, at the end of main. */
static int failures = 0;

static void expect(int condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

/* A unit square in the plane z = 0, cut along the diagonal from vertex 0 to vertex 2. Cases below
   spoil one input at a time and keep the rest of it. */
static const float kPositions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
static const uint32_t kTriangles[] = {0, 1, 2, 0, 2, 3};

/* Runs a remeshing call, checks that it failed with the given text, and frees the handle. */
static void expect_failure(RemeshResult *r, const char *error) {
  /* A failing call still has to return a handle, because the handle is what carries the error
     text. */
  expect(r != NULL, "the call returned a handle");
  /* The expected error doubles as the label, so the output shows which case went wrong. */
  expect(tessivar_result_ok(r) == 0, error);
  if (strcmp(tessivar_result_error(r), error) != 0) {
    fprintf(stderr, "expected \"%s\", got \"%s\"\n", error, tessivar_result_error(r));
    ++failures;
  }
  expect(tessivar_result_vertex_count(r) == 0, "a failed result has no vertices");
  expect(strcmp(tessivar_result_report(r), "") == 0, "a failed result has no report");
  /* The handle is freed here, so callers pass the call itself as the argument and keep no copy. */
  tessivar_result_free(r);
}

/* A callback that returns 1 whenever it is called. It is passed along with an unknown preset, and
   the preset's error must be the one reported. */
static int32_t refuse(const char *text, void *user) {
  (void)text;
  (void)user;
  return 1;
}

/* Covers the arguments in turn: arrays, triangles, corner map, poles, guide edges, settings text
   and preset. The texts are compared whole, so rewording a message in the library means changing
   it here. */
static void remesh_failures(void) {
  const uint32_t bad_triangle[] = {0, 1, 7};
  /* With a corner map, triangles name corners and not vertices. Corner 5 is therefore measured
     against the map's four entries, and the error speaks of corners. */
  const uint32_t corner_triangle[] = {0, 1, 5};
  const uint32_t corner_map[] = {0, 1, 2, 3};
  /* Vertex 2 exists and 9 does not. One bad end is enough to refuse the edge. */
  const uint32_t bad_edge[] = {2, 9};
  const float pole[] = {0, 0, 0};
  const uint8_t bad_valence[] = {4};
  /* Positions are NULL while four vertices are announced, which makes the array missing. */
  expect_failure(tessivar_remesh(NULL, 4, kTriangles, 2, NULL, 0, NULL, NULL, NULL, 0, NULL,
                                 NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, NULL, NULL),
                 "the mesh arrays are missing");
  expect_failure(tessivar_remesh(kPositions, 4, bad_triangle, 1, NULL, 0, NULL, NULL, NULL, 0,
                                 NULL, NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, NULL, NULL),
                 "a triangle names vertex 7, of 4 vertices");
  expect_failure(tessivar_remesh(kPositions, 4, corner_triangle, 1, corner_map, 4, NULL, NULL,
                                 NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, NULL,
                                 NULL),
                 "a triangle names corner 5, of 4 corners");
  expect_failure(tessivar_remesh(kPositions, 4, kTriangles, 2, NULL, 0, NULL, NULL, NULL, 0, NULL,
                                 NULL, NULL, 0, pole, bad_valence, 1, NULL, NULL, NULL, NULL),
                 "a pole of valence 4: only 3 and 5 can be placed");
  expect_failure(tessivar_remesh(kPositions, 4, kTriangles, 2, NULL, 0, NULL, NULL, bad_edge, 1,
                                 NULL, NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, NULL, NULL),
                 "edge (2, 9) is not an edge of a mesh of 4 vertices");
  expect_failure(tessivar_remesh(kPositions, 4, kTriangles, 2, NULL, 0, NULL, NULL, NULL, 0, NULL,
                                 NULL, NULL, 0, NULL, NULL, 0, NULL, "seed = x", NULL, NULL),
                 "parse error at line 1: 'x' is not a seed");
  /* NULL arrays with counts of zero are not missing but empty. They pass the array check and fail
     later, as a mesh without triangles. */
  expect_failure(tessivar_remesh(NULL, 0, NULL, 0, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL,
                                 0, NULL, NULL, 0, NULL, NULL, NULL, NULL),
                 "invalid mesh: mesh has no triangles");
  expect_failure(tessivar_remesh(kPositions, 4, kTriangles, 2, NULL, 0, NULL, NULL, NULL, 0, NULL,
                                 NULL, NULL, 0, NULL, NULL, 0, "nothing", NULL, refuse, NULL),
                 "invalid parameters: unknown preset 'nothing' (known: organic, animation, "
                 "hard-surface)");
}

int main(void) {
  remesh_failures();
  /* The version is compared as exact text, so this line has to change along with the library's
     version. */
  expect(strcmp(tessivar_version(), "0.41.0") == 0, "tessivar_version is 0.41.0");
  expect(tessivar_result_ok(NULL) == 0, "a NULL result is not ok");
  expect(strcmp(tessivar_result_error(NULL), "no result") == 0, "a NULL result's error");
  expect(strcmp(tessivar_result_report(NULL), "") == 0, "a NULL result's report");
  tessivar_result_free(NULL);
  if (failures == 0) printf("c api: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
