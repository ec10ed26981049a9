/* The surface queries as a C program sees them. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tessivar.h"

#include "c_checks.h"

/* A flat 4 × 4 grid of unit squares, two triangles each. */
static float positions[75];
/* 16 squares of two triangles with three corners each make 96 indices; the 25 vertices above take
   75 floats. */
static uint32_t triangles[96];

/* Vertex (i, j) has the number 5 * j + i. The square at i = 1, j = 2 has a = 11, b = 12, c = 17
   and d = 16, split along a-c into two triangles that face up the z axis. */
static void make_grid(void) {
  int i, j, t = 0;
  for (j = 0; j <= 4; ++j) {
    for (i = 0; i <= 4; ++i) {
      positions[3 * (5 * j + i)] = (float)i;
      positions[3 * (5 * j + i) + 1] = (float)j;
      positions[3 * (5 * j + i) + 2] = 0;
    }
  }
  for (j = 0; j < 4; ++j) {
    for (i = 0; i < 4; ++i) {
      const uint32_t a = 5 * j + i, b = a + 1, c = a + 6, d = a + 5;
      triangles[t++] = a, triangles[t++] = b, triangles[t++] = c;
      triangles[t++] = a, triangles[t++] = c, triangles[t++] = d;
    }
  }
}

/* Without libm: the largest coordinate difference, and an absolute value. */
static double size(double x) { return x < 0 ? -x : x; }

static double gap(const double *a, const double *b) {
  double g = size(a[0] - b[0]);
  if (size(a[1] - b[1]) > g) g = size(a[1] - b[1]);
  if (size(a[2] - b[2]) > g) g = size(a[2] - b[2]);
  return g;
}

/* A surface that could not be built is still a handle: it gives its error text, answers queries
   with 0 and has to be freed. NULL is accepted by the calls tried here, the two free calls
   included. */
static void failed_surfaces(void) {
  double out[3];
  const double p[3] = {0, 0, 0};
  SurfaceResult *s = tessivar_surface(positions, 25, triangles, 0, NULL, 0);
  expect(tessivar_surface_ok(s) == 0, "no triangles, no surface");
  expect(strcmp(tessivar_surface_error(s), "the mesh has no triangle") == 0,
         "the mesh has no triangle");
  expect(tessivar_surface_exp(s, p, p, out) == 0, "a failed surface answers nothing");
  tessivar_surface_free(s);
  s = tessivar_surface(NULL, 25, triangles, 32, NULL, 0);
  expect(strcmp(tessivar_surface_error(s), "the mesh arrays are missing") == 0, "missing arrays");
  tessivar_surface_free(s);
  expect(tessivar_surface_ok(NULL) == 0, "NULL is not ok");
  expect(strcmp(tessivar_surface_error(NULL), "no mesh") == 0, "no mesh");
  expect(tessivar_surface_log(NULL, p, p, out) == 0, "NULL answers nothing");
  expect(tessivar_laid_point_count(NULL) == 0 && tessivar_laid_torn_count(NULL) == 0,
         "a NULL laid polyline is empty");
  tessivar_surface_free(NULL);
  tessivar_laid_free(NULL);
}

static void queries(void) {
  SurfaceResult *s = tessivar_surface(positions, 25, triangles, 32, NULL, 0);
  const double start[3] = {0.5, 0.5, 0};
  /* The grid is flat, so the walk is plain addition: (0.5, 0.5) plus (2, 1) is (2.5, 1.5), still
     inside the 4 × 4 square. */
  const double step_vector[3] = {2.0, 1.0, 0};
  const double nan_vector[3] = {NAN, 0, 0};
  const double points[6] = {0.5, 0.5, 0, 3.5, 0.5, 0};
  const double zero[6] = {0, 0, 0, 0, 0, 0};
  const double query[3] = {2.0, 0.7, 0};
  double end[3], back[3], at[3], fraction = -1, laid[3 * 64];
  uint64_t segment = 99, count;
  LaidPolyline *l;
  expect(tessivar_surface_ok(s) == 1, tessivar_surface_error(s));

  expect(tessivar_surface_exp(s, start, step_vector, end) == 1, "exp answers");
  expect(size(end[0] - 2.5) < 1e-9 && size(end[1] - 1.5) < 1e-9, "exp walks straight");
  expect(tessivar_surface_log(s, start, end, back) == 1, "log answers");
  expect(gap(back, step_vector) < 1e-9, "log undoes exp");
  /* Compared with exact zeros, without the tolerance used for the round trip above. */
  expect(tessivar_surface_log(s, start, start, back) == 1 && back[0] == 0 && back[1] == 0 &&
             back[2] == 0,
         "the log of a point to itself is zero");
  expect(tessivar_surface_exp(s, start, nan_vector, end) == 0, "a NaN vector answers nothing");
  expect(tessivar_surface_exp(s, start, NULL, end) == 0, "a NULL vector answers nothing");

  /* With zero handles the segment is straight, and fraction 0.5 gives x = 0.5 + 0.5 × 3 = 2. The
     calls that follow change one argument each and must answer 0. */
  expect(tessivar_surface_at(s, points, zero, zero, NULL, 2, 0.5, 0.25, 0, 0, at) == 1,
         "at answers");
  expect(size(at[0] - 2.0) < 1e-9 && size(at[1] - 0.5) < 1e-9, "halfway along the segment");
  expect(tessivar_surface_at(s, points, zero, zero, NULL, 2, 0.5, 0.25, 0, 1, at) == 0,
         "no segment 1 on an open two-point line");
  expect(tessivar_surface_at(s, points, zero, zero, NULL, 1, 0.5, 0.25, 0, 0, at) == 0,
         "a count of 1 answers nothing");
  expect(tessivar_surface_at(s, points, zero, zero, NULL, 2, 0.5, 0.0, 0, 0, at) == 0,
         "a step of 0 answers nothing");
  expect(tessivar_surface_at(s, points, zero, zero, NULL, 2, 0.5, NAN, 0, 0, at) == 0,
         "a NaN step answers nothing");
  expect(tessivar_surface_at(s, points, NULL, zero, NULL, 2, 0.5, 0.25, 0, 0, at) == 0,
         "NULL handles answer nothing");

  /* The query lies 0.2 beside the line; its nearest point is (2, 0.5), at fraction (2 - 0.5) / 3 =
     0.5. The outputs start at 99 and -1, so values left unwritten would fail. */
  expect(tessivar_surface_along(s, points, zero, zero, NULL, 2, 0.25, 0, query, &segment,
                                &fraction) == 1,
         "along answers");
  expect(segment == 0 && size(fraction - 0.5) < 1e-9, "along finds the middle");

  /* A straight line of 3 units in steps of 0.5: K = max(8, ceil(1.5 × 3 / 0.5)) = 9 steps. */
  l = tessivar_surface_lay(s, points, zero, zero, NULL, 2, 0.5, 0);
  count = tessivar_laid_point_count(l);
  /* Crossings of triangle edges add points to the 10 of the steps, so the count has a range and no
     single value. */
  expect(count >= 10 && count <= 64, "the start, 9 steps and the crossings");
  expect(tessivar_laid_torn_count(l) == 0, "nothing torn");
  /* The buffer holds 64 points, and the copy call is given no size, so a longer line must not be
     copied. */
  if (count <= 64) {
    tessivar_laid_copy_points(l, laid);
    /* The ends must match the given points exactly, with no tolerance. */
    expect(gap(laid, points) == 0 && gap(laid + 3 * (count - 1), points + 3) == 0,
           "from the first point to the second");
  }
  tessivar_laid_free(l);
  l = tessivar_surface_lay(s, points, zero, zero, NULL, 2, 0.0, 0);
  expect(tessivar_laid_point_count(l) == 0 && tessivar_laid_torn_count(l) == 0,
         "a step of 0 lays nothing");
  tessivar_laid_free(l);
  tessivar_surface_free(s);
}

int main(void) {
  /* Fills the arrays that both tests read, so it has to come first. */
  make_grid();
  failed_surfaces();
  queries();
  if (failures != 0) fprintf(stderr, "%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
