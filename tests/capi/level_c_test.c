/* Height baking and level projection as a C program sees them. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tessivar.h"

#include "c_checks.h"

/* Compares just the first strlen(want) characters, so a report can be pinned up to a part that
   changes between runs, such as the time after "seconds = ". A text shorter than want fails,
   because strncmp stops at its terminator. A mismatch prints both texts and adds to failures; the
   run goes on. */
static void expect_prefix(const char *got, const char *want) {
  if (strncmp(got, want, strlen(want)) != 0) {
    fprintf(stderr, "expected a text starting \"%s\", got \"%s\"\n", want, got);
    ++failures;
  }
}

/* ---- baking ---- */

/* The unit square (two triangles, normals +z, uv = xy) and a sheet at height h facing +z. */
static const float kSquare[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
static const float kUp[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
/* Splits a quad along its 0-2 diagonal. It serves the unit square, the sheet and kPlane alike,
   because all three list their four corners counterclockwise. A change of corner order in one of
   them would flip or fold its triangles. */
static const uint32_t kTwo[] = {0, 1, 2, 0, 2, 3};
/* One pair per triangle corner, not per vertex: six pairs in the order of kTwo, so vertices 0 and
   2 appear twice. */
static const float kUv[] = {0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};

/* Writes four corners, so out needs room for 12 floats. The sheet spans -10 to 10 on both axes and
   so overhangs the unit square on every side. */
static void sheet(float h, float *out) {
  const float corners[] = {-10, -10, 10, -10, 10, 10, -10, 10};
  for (int i = 0; i < 4; ++i) {
    out[3 * i] = corners[2 * i];
    out[3 * i + 1] = corners[2 * i + 1];
    out[3 * i + 2] = h;
  }
}

/* Takes over b and frees it, so a call can be passed straight in as the argument. The 123 in
   out[0] is a marker: if it survives the copy, the failed result wrote nothing there. Sixteen
   floats are enough for the 4 by 4 bakes requested by the callers. */
static void expect_bake_failure(BakedHeight *b, const char *error) {
  float out[16];
  out[0] = 123.0f;
  expect(tessivar_baked_ok(b) == 0, error);
  expect_text(tessivar_baked_error(b), error);
  expect_text(tessivar_baked_report(b), "");
  tessivar_baked_copy(b, out);
  expect(out[0] == 123.0f, "a failed bake writes nothing");
  tessivar_baked_free(b);
}

static void bake_checks(void) {
  float source[12];
  float seven[21] = {0};
  float seven_up[21] = {0};
  /* Vertex 7 is one past the end of a mesh of 7 vertices and well outside the sheet's 4, so the
     same triangle serves both range checks below. */
  const uint32_t far_vertex[] = {0, 1, 7};
  sheet(0.25f, source);
  expect_bake_failure(
      tessivar_bake_height(kSquare, kUp, 4, kTwo, NULL, 0, 1.0f, source, 4, kTwo, 2, 4, 4, 0),
      "the mesh arrays are missing");
  /* The source gets the bad triangle too, yet the text says "of 7 vertices": the mesh is reported
     ahead of the source. */
  expect_bake_failure(tessivar_bake_height(seven, seven_up, 7, far_vertex, kUv, 1, 1.0f, source,
                                           4, far_vertex, 1, 4, 4, 0),
                      "a triangle names vertex 7, of 7 vertices");
  /* The mesh is valid here, so the count in the text is the source's 4. */
  expect_bake_failure(
      tessivar_bake_height(kSquare, kUp, 4, kTwo, kUv, 2, 1.0f, source, 4, far_vertex, 1, 4, 4, 0),
      "a triangle names vertex 7, of 4 vertices");
  /* A reach of 0 is passed along with the zero dimension, and the text names the size: that rule
     is reported first. */
  expect_bake_failure(
      tessivar_bake_height(kSquare, kUp, 4, kTwo, kUv, 2, 0.0f, source, 4, kTwo, 2, 0, 4, 0),
      "invalid parameters: a texture of no size");
  expect_bake_failure(
      tessivar_bake_height(kSquare, kUp, 4, kTwo, kUv, 2, -1.0f, source, 4, kTwo, 2, 4, 4, 0),
      "invalid parameters: reach -1 is not positive");
  /* A source without triangles is refused, while bake_nothing shows that a baked mesh without
     triangles succeeds. */
  expect_bake_failure(
      tessivar_bake_height(kSquare, kUp, 4, kTwo, kUv, 2, 1.0f, source, 0, kTwo, 0, 4, 4, 0),
      "invalid mesh: mesh has no triangles");
  /* A NULL handle answers every accessor: not ok, a fixed error text, an empty report, and a copy
     and a free that do nothing. */
  expect(tessivar_baked_ok(NULL) == 0, "a NULL bake is not ok");
  expect_text(tessivar_baked_error(NULL), "no result");
  expect_text(tessivar_baked_report(NULL), "");
  tessivar_baked_copy(NULL, NULL);
  tessivar_baked_free(NULL);
}

/* Bakes the sheet at height h onto the square at z = 0. The normals point along +z and h is below
   the reach of 1, so each of the 4 × 4 texels finds the sheet at distance h. The report argument
   holds the expected lines before the time. */
static void bake_square(float h, const char *report) {
  float source[12];
  float heights[16];
  int i;
  BakedHeight *b;
  sheet(h, source);
  b = tessivar_bake_height(kSquare, kUp, 4, kTwo, kUv, 2, 1.0f, source, 4, kTwo, 2, 4, 4, 0);
  expect(tessivar_baked_ok(b) == 1, tessivar_baked_error(b));
  expect_text(tessivar_baked_error(b), "");
  expect_prefix(tessivar_baked_report(b), report);
  /* The time differs from run to run, so the check asks for the line and not its value. The
     leading newline makes sure the name starts a line. */
  expect(strstr(tessivar_baked_report(b), "\nseconds = ") != NULL, "the bake report has seconds");
  tessivar_baked_copy(b, heights);
  /* The comparison is exact on purpose. With h = 0.1f, which has no exact binary form, the bake
     must still give back the very float that the sheet was built from. */
  for (i = 0; i < 16; ++i) expect(heights[i] == h, "every texel reads the sheet's height");
  tessivar_baked_free(b);
}

/* ---- level projection ---- */

/* The 2 × 2 grid of unit quads at height 0.1 over the plane z = 0. */
static float level[27];
/* Vertex indices are 3 * row + column, and each quad runs counterclockwise. Vertex 4, the centre,
   is the one vertex that all four quads share; the other eight lie on the border. */
static const uint32_t kQuads[] = {0, 1, 4, 3, 1, 2, 5, 4, 3, 4, 7, 6, 4, 5, 8, 7};
/* Reaches 5 units past the grid on each side, so every level vertex has the plane beneath it. */
static const float kPlane[] = {-5, -5, 0, 7, -5, 0, 7, 7, 0, -5, 7, 0};

/* Fills the shared level row by row: i = 5 gives (2, 1, 0.1). It must run before level_refusals
   and level_placed, which would otherwise see nine vertices at the origin. */
static void make_level(void) {
  int i;
  for (i = 0; i < 9; ++i) {
    level[3 * i] = (float)(i % 3);
    level[3 * i + 1] = (float)(i / 3);
    level[3 * i + 2] = 0.1f;
  }
}

/* Frees l like its bake counterpart does. The 77 is a marker that the copy must leave alone;
   level_placed expects 0 and 5 as real status values. */
static void expect_level_failure(LevelProjection *l, const char *error) {
  uint8_t status[9];
  status[0] = 77;
  expect(tessivar_level_ok(l) == 0, error);
  expect_text(tessivar_level_error(l), error);
  expect_text(tessivar_level_report(l), "");
  tessivar_level_copy_status(l, status);
  expect(status[0] == 77, "a failed projection writes nothing");
  tessivar_level_free(l);
}

static void level_refusals(void) {
  /* Vertex 9 is the first index past the level's nine vertices. */
  const uint32_t far_quad[] = {0, 1, 9, 3};
  const uint32_t far_triangle[] = {0, 1, 7};
  /* One entry per level quad: quads 0 and 1 belong to cage face 0, quads 2 and 3 to face 1. The
     count passed beside it is the number of cage faces, 2, not the number of entries. */
  const uint32_t cage[] = {0, 0, 1, 1};
  const float below[] = {1, 1};
  float nan_level[27];
  memcpy(nan_level, level, sizeof level);
  /* Index 13 is 3 * 4 + 1, the y of vertex 4, which is the vertex the error text must name. */
  nan_level[13] = NAN;
  /* Each case breaks every later rule too: the first rule's text wins. */
  expect_level_failure(tessivar_project_level(NULL, 9, far_quad, 1, NULL, NULL, 1, NULL, 0, below,
                                              kPlane, 4, far_triangle, 1, "\xff"),
                       "the mesh arrays are missing");
  expect_level_failure(tessivar_project_level(level, 9, far_quad, 1, NULL, NULL, 1, NULL, 0, below,
                                              kPlane, 4, far_triangle, 1, "\xff"),
                       "the crease arrays are missing");
  /* A crease count of 0 makes the two NULL crease arrays acceptable, so the source's triangle is
     the next fault to be met. */
  expect_level_failure(tessivar_project_level(level, 9, far_quad, 1, NULL, NULL, 0, NULL, 0, below,
                                              kPlane, 4, far_triangle, 1, "\xff"),
                       "a triangle of the source names vertex 7, of 4 vertices");
  /* The byte 0xff never occurs in UTF-8. It follows a well-formed line, so a valid start does not
     get the text accepted. */
  expect_level_failure(tessivar_project_level(level, 9, far_quad, 1, NULL, NULL, 0, NULL, 0, below,
                                              kPlane, 4, kTwo, 2, "reach = 1\n\xff"),
                       "the settings are not UTF-8");
  /* Setting names are case sensitive: "reach" passes in the next call, "Reach" does not. */
  expect_level_failure(tessivar_project_level(level, 9, far_quad, 1, NULL, NULL, 0, NULL, 0, below,
                                              kPlane, 4, kTwo, 2, "Reach = 2"),
                       "invalid parameters: unknown setting 'Reach'");
  /* The settings are now fine, which leaves the values of the level below without cage faces to
     belong to. */
  expect_level_failure(tessivar_project_level(level, 9, far_quad, 1, NULL, NULL, 0, NULL, 0, below,
                                              kPlane, 4, kTwo, 2, "reach = 2"),
                       "the level below is measured over cage faces, but none are named");
  expect_level_failure(tessivar_project_level(level, 9, far_quad, 1, NULL, NULL, 0, cage, 2, below,
                                              kPlane, 4, kTwo, 2, NULL),
                       "invalid mesh: a face of the level names vertex 9, of 9");
  /* The quads are valid from here on. The source also has no triangles, but the vertex that is not
     finite is reported first. */
  expect_level_failure(tessivar_project_level(nan_level, 9, kQuads, 4, NULL, NULL, 0, cage, 2,
                                              below, kPlane, 4, kTwo, 0, NULL),
                       "invalid mesh: vertex 4 of the level is not finite");
  expect_level_failure(tessivar_project_level(level, 9, kQuads, 4, NULL, NULL, 0, cage, 2, below,
                                              kPlane, 4, kTwo, 0, NULL),
                       "invalid mesh: the source has no triangle");
  expect(tessivar_level_ok(NULL) == 0, "a NULL level is not ok");
  expect_text(tessivar_level_error(NULL), "no result");
  expect_text(tessivar_level_report(NULL), "");
  tessivar_level_copy_positions(NULL, NULL);
  tessivar_level_free(NULL);
}

static void level_placed(void) {
  uint8_t status[9];
  float placed[27];
  /* Markers that no real result uses: a missing value is at least 0 and a verdict at most 2. */
  float missing[2] = {-1, -1};
  uint8_t verdict[2] = {9, 9};
  const uint32_t cage[] = {0, 0, 1, 1};
  int i;
  LevelProjection *l = tessivar_project_level(level, 9, kQuads, 4, NULL, NULL, 0, NULL, 0, NULL,
                                              kPlane, 4, kTwo, 2, "samples = 0");
  expect(tessivar_level_ok(l) == 1, tessivar_level_error(l));
  tessivar_level_copy_status(l, status);
  tessivar_level_copy_positions(l, placed);
  /* Just the centre vertex is free to move and gets status 0. The eight border vertices are held
     and get 5. */
  for (i = 0; i < 9; ++i) expect(status[i] == (i == 4 ? 0 : 5), "8 held round 1 moved");
  /* Index 14 is 3 * 4 + 2, the z of vertex 4, which drops from 0.1 to the plane at 0. */
  expect(placed[14] < 1e-6f && placed[14] > -1e-6f, "the inner vertex lies on the plane");
  expect(placed[2] == 0.1f, "a held vertex stays");
  /* The counts must add up to the vertices: 1 moved and 8 held make 9. The prefix stops where the
     time begins. */
  expect_prefix(tessivar_level_report(l),
                "vertices = 9\nmoved = 1\non_line = 0\nreached = 0\nnot_found = 0\n"
                "put_back = 0\nheld = 8\nseconds = ");
  tessivar_level_copy_missing(l, missing);
  tessivar_level_copy_verdict(l, verdict);
  expect(missing[0] == -1 && verdict[0] == 9, "no cage faces, nothing written");
  tessivar_level_free(l);

  /* Measured over two cage faces, with the default settings (NULL). */
  l = tessivar_project_level(level, 9, kQuads, 4, NULL, NULL, 0, cage, 2, NULL, kPlane, 4, kTwo, 2,
                             NULL);
  expect(tessivar_level_ok(l) == 1, tessivar_level_error(l));
  expect(strstr(tessivar_level_report(l), "\nmissing_p99 = ") != NULL, "measured");
  expect(strstr(tessivar_level_report(l), "\nabove_target_faces = ") != NULL, "with cage faces");
  tessivar_level_copy_missing(l, missing);
  tessivar_level_copy_verdict(l, verdict);
  /* The arrays still hold their markers, -1 and 9, from the first projection, so these ranges also
     prove that both entries were written. */
  expect(missing[0] >= 0 && missing[1] >= 0, "a missing value per cage face");
  expect(verdict[0] <= 2 && verdict[1] <= 2, "a verdict per cage face");
  tessivar_level_free(l);

  /* An empty level over the plane, and a bake of no triangles. */
  l = tessivar_project_level(level, 0, kQuads, 0, NULL, NULL, 0, NULL, 0, NULL, kPlane, 4, kTwo, 2,
                             "samples = 0");
  /* A level with no vertices is a success, unlike a source with no triangles, which level_refusals
     sees refused. */
  expect(tessivar_level_ok(l) == 1, tessivar_level_error(l));
  expect_prefix(tessivar_level_report(l), "vertices = 0\nmoved = 0\n");
  tessivar_level_free(l);
}

/* Zero triangles are baked although the arrays are given. That succeeds with no texel covered, and
   low and high must read 0 in the report rather than some unset extreme. */
static void bake_nothing(void) {
  float source[12];
  BakedHeight *b;
  sheet(0.25f, source);
  b = tessivar_bake_height(kSquare, kUp, 4, kTwo, kUv, 0, 1.0f, source, 4, kTwo, 2, 2, 2, 1);
  expect(tessivar_baked_ok(b) == 1, tessivar_baked_error(b));
  expect_prefix(tessivar_baked_report(b),
                "width = 2\nheight = 2\ncovered = 0\nastray = 0\nlow = 0\nhigh = 0\n");
  tessivar_baked_free(b);
}

/* The bake groups build their own sheets and can run in any order, but make_level has to come
   before both level groups. A failed check does not stop the run; the exit code is 1 if any was
   counted. */
int main(void) {
  bake_nothing();
  bake_checks();
  bake_square(0.25f, "width = 4\nheight = 4\ncovered = 16\nastray = 0\nlow = 0.25\nhigh = 0.25\n");
  /* The newline after 0.1 belongs to the check: a height printed with its float rounding, such as
     0.10000000149, would not match. */
  bake_square(0.1f, "width = 4\nheight = 4\ncovered = 16\nastray = 0\nlow = 0.1\nhigh = 0.1\n");
  make_level();
  level_refusals();
  level_placed();
  if (failures != 0) fprintf(stderr, "%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
