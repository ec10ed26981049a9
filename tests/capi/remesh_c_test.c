/* The instant-meshes method through the remeshing call, as a C program sees it. */
#include <stdio.h>
#include <string.h>

#include "tessivar.h"

#include "c_checks.h"

/* A unit cube, two triangles a side, facing out. */
static const float kCube[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,
                              0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
/* Corners run counter-clockwise seen from outside: 0, 2, 1 on the side z = 0 has the normal (0, 0,
   -1). */
static const uint32_t kCubeTriangles[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                          1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};

static int calls = 0;

/* Answers 0, which lets the run go on, so that counting cannot itself end a remesh. */
static int32_t count_calls(const char *text, void *user) {
  (void)text;
  (void)user;
  ++calls;
  return 0;
}

static RemeshResult *remesh_cube(const char *settings) {
  return tessivar_remesh(kCube, 8, kCubeTriangles, 12, NULL, 0, NULL, NULL, NULL, 0, NULL, NULL,
                         NULL, 0, NULL, NULL, 0, NULL, settings, count_calls, NULL);
}

int main(void) {
  /* The cube's area is 6, so this many quads give an edge of sqrt(6 / 10000000000), about
     0.0000244949, the length that the error text names. */
  RemeshResult *r = remesh_cube("method = instant-meshes\nquads = 10000000000");
  expect(tessivar_result_ok(r) == 0, "a work mesh beyond the bound is refused");
  expect_text(tessivar_result_error(r),
              "invalid parameters: edge length 0.00002449489742783178 needs more than 16000000 "
              "work-mesh triangles");
  tessivar_result_free(r);

  r = remesh_cube("method = instant-meshes\nquads = 100\ncrease_angle = 40");
  expect(tessivar_result_ok(r) == 1, "the cube is remeshed");
  expect_text(tessivar_result_error(r), "");
  const uint64_t faces = tessivar_result_face_count(r);
  /* The band runs from half to twice the 100 quads asked for. */
  expect(faces > 50 && faces < 200, "about the quads asked for");
  expect(tessivar_result_corner_count(r) == 4 * faces, "every face a quad");
  tessivar_result_free(r);
  /* Both runs share the counter, so 0 covers the refused one as well. */
  expect(calls == 0, "the method sends no notes");

  if (failures != 0) fprintf(stderr, "%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
