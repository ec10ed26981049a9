/* The reflection check and repair calls as a C program sees them. */
#include <stdio.h>
#include <string.h>

#include "tessivar.h"

#include "c_checks.h"

/* NaN is the one value that does not equal itself. */
static int is_nan(double x) { return x != x; }

/* A 3 × 3 grid of unit quads: 16 vertices, 9 faces. */
static float grid_positions[48];
/* One corner count per face; make_grid sets each to 4, which gives the 36 entries of grid_corners. */
static uint32_t grid_counts[9];
static uint32_t grid_corners[36];

/* Vertices are numbered 4 * j + i and faces 3 * j + i. It must run before reader_messages, since
   the arrays are all zero until then. */
static void make_grid(void) {
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      float *p = grid_positions + 3 * (4 * j + i);
      p[0] = (float)i;
      p[1] = (float)j;
      p[2] = 0.0f;
    }
  }
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      uint32_t *c = grid_corners + 4 * (3 * j + i);
      grid_counts[3 * j + i] = 4;
      /* Goes counterclockwise from the lower left corner; adding 4 moves up one row. Face 4, at i
         = 1 and j = 1, gets 5, 6, 10, 9. */
      c[0] = (uint32_t)(4 * j + i);
      c[1] = c[0] + 1;
      c[2] = c[0] + 5;
      c[3] = c[0] + 4;
    }
  }
}

/* A quad with two folded fan triangles (corners 1, 2, 3), then five quads around a raised
 * vertex of valence 5 (a curved pole without parts). */
static const float kFoldAndPole[] = {
    0,    0, 0,    2,      0,      0, 0.5f,   0.5f,   0, 0,      2,      0, /* the quad */
    10,   0, 0.3f,                                                          /* the pole, vertex 4 */
    11,   0, 0,    11.05f, 0.77f,  0, 10.31f, 0.95f,  0, 9.6f,   1.24f,  0, 9.19f,  0.59f,  0,
    8.7f, 0, 0,    9.19f,  -0.59f, 0, 9.6f,   -1.24f, 0, 10.31f, -0.95f, 0, 11.05f, -0.77f, 0};
static const uint32_t kFoldAndPoleCounts[] = {4, 4, 4, 4, 4, 4};
/* After the folded quad, each face starts at the pole, vertex 4, and takes three rim vertices.
   Neighbours share the first or last of them, and the last quad ends at 5, which closes the ring
   around the pole. */
static const uint32_t kFoldAndPoleCorners[] = {0, 1, 2,  3,  4, 5,  6,  7,  4, 7,  8,  9,
                                               4, 9, 10, 11, 4, 11, 12, 13, 4, 13, 14, 5};

/* A regular pentagon with corner 0 raised by lift. */
static void pentagon(float lift, float *out) {
  /* Five points on the unit circle, counterclockwise from (1, 0). */
  static const float xy[] = {1.0f,      0.0f,       0.309017f,  0.951057f, -0.809017f,
                             0.587785f, -0.809017f, -0.587785f, 0.309017f, -0.951057f};
  for (int k = 0; k < 5; ++k) {
    out[3 * k] = xy[2 * k];
    out[3 * k + 1] = xy[2 * k + 1];
    /* The other four corners stay at z = 0, so any lift but 0 takes the face out of its plane. */
    out[3 * k + 2] = k == 0 ? lift : 0.0f;
  }
}

static const uint32_t kPentagonCount[] = {5};
static const uint32_t kPentagonCorners[] = {0, 1, 2, 3, 4};

/* Feeds the same bad input to the check and the repair and expects the same error text from both.
   The cases go from the first rule to the last, and earlier ones also break later rules, which
   shows which text wins. */
static void reader_messages(void) {
  const uint32_t crease[] = {0, 1};
  const float weight[] = {1.0f};
  /* Two quads over the 16 grid vertices, the second naming vertex 17. */
  const uint32_t bad_corner[] = {0, 1, 5, 4, 0, 1, 2, 17};
  const uint32_t two_counts[] = {4, 4};
  struct {
    ReflectionCheck *check;
    ReflectionRepair *repair;
    const char *error;
  } cases[5];
  /* The crease weights are missing as well, but the mesh arrays are reported first. */
  cases[0].error = "the mesh arrays are missing";
  cases[0].check =
      tessivar_reflection_check(NULL, 16, grid_counts, 9, NULL, 36, -1, -1, -1, crease, NULL, 1);
  cases[0].repair = tessivar_reflection_repair(NULL, 16, grid_counts, 9, NULL, 36, -1, -1, -1, -1,
                                               -1, crease, NULL, 1, NULL, 3);
  cases[1].error = "the crease arrays are missing";
  cases[1].check = tessivar_reflection_check(grid_positions, 16, grid_counts, 9, grid_corners, 36,
                                             -1, -1, -1, crease, NULL, 1);
  cases[1].repair = tessivar_reflection_repair(grid_positions, 16, grid_counts, 9, grid_corners, 36,
                                               -1, -1, -1, -1, -1, crease, NULL, 1, NULL, 3);
  /* Nine quads need 9 * 4 = 36 corners, so a list of 35 is one short. */
  cases[2].error = "the faces have 36 corners in all, and 35 are given";
  cases[2].check = tessivar_reflection_check(grid_positions, 16, grid_counts, 9, grid_corners, 35,
                                             -1, -1, -1, NULL, NULL, 0);
  cases[2].repair = tessivar_reflection_repair(grid_positions, 16, grid_counts, 9, grid_corners, 35,
                                               -1, -1, -1, -1, -1, NULL, NULL, 0, NULL, 3);
  cases[3].error = "vertex 17 is named, of 16 vertices";
  cases[3].check = tessivar_reflection_check(grid_positions, 16, two_counts, 2, bad_corner, 8, -1,
                                             -1, -1, crease, weight, 1);
  cases[3].repair = tessivar_reflection_repair(grid_positions, 16, two_counts, 2, bad_corner, 8, -1,
                                               -1, -1, -1, -1, crease, weight, 1, NULL, 3);
  /* The repair is told of 3 faces but gets no list. The four cases above pass the same NULL and 3,
     and their own faults come first. The check takes no such list, so its handle stays NULL and
     the loop skips it. */
  cases[4].error = "the faces to repair are missing";
  cases[4].check = NULL;
  cases[4].repair = tessivar_reflection_repair(grid_positions, 16, grid_counts, 9, grid_corners, 36,
                                               -1, -1, -1, -1, -1, NULL, NULL, 0, NULL, 3);
  for (int i = 0; i < 5; ++i) {
    if (cases[i].check != NULL) {
      expect(tessivar_reflection_ok(cases[i].check) == 0, cases[i].error);
      expect_text(tessivar_reflection_error(cases[i].check), cases[i].error);
      expect(tessivar_reflection_fault_count(cases[i].check) == 0, "a failed check has no faults");
      expect(tessivar_reflection_pole_count(cases[i].check) == 0, "a failed check has no poles");
      tessivar_reflection_free(cases[i].check);
    }
    expect(tessivar_repair_ok(cases[i].repair) == 0, cases[i].error);
    expect_text(tessivar_repair_error(cases[i].repair), cases[i].error);
    tessivar_repair_free(cases[i].repair);
  }

  /* Face 2 exists, while 9 and 10 are both out of range; the text names the first bad one. */
  const uint32_t named[] = {2, 9, 10};
  ReflectionRepair *beyond =
      tessivar_reflection_repair(grid_positions, 16, grid_counts, 9, grid_corners, 36, -1, -1, -1,
                                 -1, -1, NULL, NULL, 0, named, 3);
  expect_text(tessivar_repair_error(beyond), "face 9 is named, of 9 faces");

  /* A failed repair answers like a NULL handle, but for its error text. */
  double second = 42.0;
  /* The values 42 and 7 are markers: each must still be there after an accessor of the failed
     repair has been called. */
  uint64_t passes = 42;
  uint32_t counts[6] = {7, 7, 7, 7, 7, 7};
  float position = 42.0f;
  expect(tessivar_repair_vertex_count(beyond) == 0, "failed: no vertices");
  tessivar_repair_copy_positions(beyond, &position);
  expect(position == 42.0f, "failed: no positions written");
  expect(tessivar_repair_largest_displacement(beyond, &second) == 0.0 && second == 42.0,
         "failed: no displacement");
  expect(tessivar_repair_repair_count(beyond, &passes) == 0 && passes == 42, "failed: no count");
  expect(tessivar_repair_copy_score(beyond, 0, counts, NULL, NULL) == 0 && counts[0] == 7,
         "failed: no score");
  expect(tessivar_repair_left_count(beyond) == 0 && tessivar_repair_crease_count(beyond) == 0 &&
             tessivar_repair_moved_count(beyond) == 0,
         "failed: no lists");
  tessivar_repair_free(beyond);

  expect_text(tessivar_reflection_error(NULL), "no reflection check");
  expect_text(tessivar_repair_error(NULL), "no reflection repair");
  expect(tessivar_reflection_ok(NULL) == 0 && tessivar_repair_ok(NULL) == 0, "NULL is not ok");
  /* The second output may be NULL too. */
  expect(tessivar_repair_largest_displacement(NULL, NULL) == 0.0, "NULL has no displacement");
  tessivar_reflection_free(NULL);
  tessivar_repair_free(NULL);
}

/* Checks one mesh with two known faults, the folded quad and the curved pole, through every copy
   call, and then a mesh with nothing in it. The faults must come in that order, because the arrays
   are read by position. */
static void check_accessors(void) {
  ReflectionCheck *c = tessivar_reflection_check(
      kFoldAndPole, 15, kFoldAndPoleCounts, 6, kFoldAndPoleCorners, 24, -1, -1, -1, NULL, NULL, 0);
  expect(tessivar_reflection_ok(c) == 1, "the check succeeds");
  expect_text(tessivar_reflection_error(c), "");
  expect(tessivar_reflection_fault_count(c) == 2, "a folded quad and a curved pole");
  expect(tessivar_reflection_part_count(c) == 3, "three parts");
  expect(tessivar_reflection_pole_count(c) == 1, "one pole");
  /* Sized by the counts just checked: 2 faults and 3 parts. The offsets need one entry more than
     there are faults, and points and vectors three floats per fault. */
  uint8_t kinds[2], subject_kinds[2], part_kinds[3];
  uint32_t subjects[2], sizes[2], offenders[2], offsets[3], elements[3];
  double values[2];
  float points[6], vectors[6], firsts[2], seconds[2];
  tessivar_reflection_copy_faults(c, kinds, subject_kinds, subjects, sizes, offenders, values);
  /* Subject kind 0 goes with a face index and kind 1 with a vertex index. The size is the face's
     corner count, 4, or the pole's valence, 5. */
  expect(kinds[0] == 1 && subject_kinds[0] == 0 && subjects[0] == 0 && sizes[0] == 4 &&
             offenders[0] == 3,
         "the folded quad first");
  expect(kinds[1] == 4 && subject_kinds[1] == 1 && subjects[1] == 4 && sizes[1] == 5,
         "the curved pole second");
  expect(values[0] < 0.0 && values[1] > 1.0, "fault values");
  tessivar_reflection_copy_parts(c, offsets, part_kinds, elements);
  /* The parts of fault i run from offsets[i] up to offsets[i + 1]. The fold owns parts 0 to 2, and
     the pole's range from 3 to 3 is empty. */
  expect(offsets[0] == 0 && offsets[1] == 3 && offsets[2] == 3, "part offsets 0, 3, 3");
  expect(part_kinds[0] == 0 && elements[0] == 1 && elements[1] == 2 && elements[2] == 3,
         "the folded corners");
  tessivar_reflection_copy_frames(c, points, vectors, firsts, seconds);
  /* The second frame starts at index 3, and its point is vertex 4 at (10, 0, 0.3). At a pole the
     two directions counted must be equal. */
  expect(points[3] == 10.0f && points[5] == 0.3f && firsts[1] == seconds[1], "the pole's frame");
  /* NULL outputs are skipped, the others still written. */
  uint32_t only_subjects[2] = {9, 9};
  tessivar_reflection_copy_faults(c, NULL, NULL, only_subjects, NULL, NULL, NULL);
  expect(only_subjects[0] == 0 && only_subjects[1] == 4, "subjects alone");
  tessivar_reflection_copy_frames(c, NULL, NULL, NULL, NULL);
  tessivar_reflection_copy_parts(c, NULL, NULL, elements);
  tessivar_reflection_free(c);

  /* With all counts at 0 the NULL arrays are no error. The offsets still get their one closing
     entry, so the marker 7 must turn into 0. */
  ReflectionCheck *empty =
      tessivar_reflection_check(NULL, 0, NULL, 0, NULL, 0, -1, -1, -1, NULL, NULL, 0);
  uint32_t offset = 7;
  tessivar_reflection_copy_parts(empty, &offset, NULL, NULL);
  expect(tessivar_reflection_ok(empty) == 1 && offset == 0, "no faults: a single offset 0");
  tessivar_reflection_free(empty);
}

/* A lift of 0.001 is small enough to pass at the default flatness but not at 0, which tells the
   two apart. */
static void tolerances(void) {
  float lifted[15];
  pentagon(0.001f, lifted);
  const double nan = 0.0 / 0.0;
  const double inf = 1.0 / 0.0;
  /* Negative, infinite and NaN values must act like the default. The last entry is an ordinary
     flatness that also lets the lifted corner through. */
  const double defaults[] = {-1.0, inf, nan, 0.002};
  for (int i = 0; i < 4; ++i) {
    ReflectionCheck *c = tessivar_reflection_check(lifted, 5, kPentagonCount, 1, kPentagonCorners,
                                                   5, defaults[i], -1, -1, NULL, NULL, 0);
    expect(tessivar_reflection_fault_count(c) == 0, "a bad flatness takes its default");
    tessivar_reflection_free(c);
  }
  /* The same pentagon is a fault here, so the passes above came from the tolerance and not from a
     flat face. It also shows that 0 does not stand for the default. */
  ReflectionCheck *strict = tessivar_reflection_check(
      lifted, 5, kPentagonCount, 1, kPentagonCorners, 5, 0.0, -1, -1, NULL, NULL, 0);
  expect(tessivar_reflection_fault_count(strict) == 1, "a flatness of 0 is used as 0");
  tessivar_reflection_free(strict);
}

/* Repairs one pentagon with a clearly lifted corner, then runs the same input with an empty
   selection. The first run must flatten the face, and the second must leave it and say why. */
static void repair_accessors(void) {
  float lifted[15];
  pentagon(0.1f, lifted);
  /* NULL selects every face. */
  ReflectionRepair *all = tessivar_reflection_repair(lifted, 5, kPentagonCount, 1, kPentagonCorners,
                                                     5, -1, -1, -1, -1, -1, NULL, NULL, 0, NULL, 0);
  expect(tessivar_repair_ok(all) == 1, "the repair succeeds");
  expect_text(tessivar_repair_error(all), "");
  expect(tessivar_repair_vertex_count(all) == 5, "five positions");
  uint64_t passes = 0;
  expect(tessivar_repair_repair_count(all, &passes) == 1 && passes == 2, "one repair, two passes");
  expect(tessivar_repair_moved_count(all) > 0, "vertices moved");
  double relative = -1.0;
  expect(tessivar_repair_largest_displacement(all, &relative) > 0.0, "a displacement");
  /* The tiny factor leaves room for rounding at the limit of 0.1. */
  expect(relative > 0.0 && relative <= 0.1 * 1.000000001, "within the move share");
  expect(tessivar_repair_left_count(all) == 0, "nothing left");
  float positions[15];
  tessivar_repair_copy_positions(all, positions);
  tessivar_repair_copy_positions(all, NULL);
  /* The score has six slots per array, and slot 2 is the one for faces that are not flat. */
  uint32_t counts[6];
  double extremes[6], medians[6];
  expect(tessivar_repair_copy_score(all, 0, counts, extremes, medians) == 0, "no poles");
  /* With a single such face, the extreme and the median are the same number. */
  expect(counts[2] == 1 && extremes[2] > 0.0 && extremes[2] == medians[2], "one unflat face");
  expect(counts[0] == 0 && is_nan(extremes[0]) && is_nan(medians[0]), "absent statistics NaN");
  /* Score 0 describes the mesh before the repair and score 2 the mesh after it. */
  tessivar_repair_copy_score(all, 2, counts, NULL, NULL);
  expect(counts[2] == 0, "flat after the repair");
  /* The call above has overwritten counts, so the marker is set again before the two numbers that
     are out of range. */
  counts[0] = 7;
  expect(tessivar_repair_copy_score(all, 3, counts, extremes, medians) == 0 && counts[0] == 7,
         "which 3 writes nothing");
  expect(tessivar_repair_copy_score(all, -1, counts, NULL, NULL) == 0 && counts[0] == 7,
         "which -1 writes nothing");
  tessivar_repair_free(all);

  /* A list of no faces selects none. */
  const uint32_t none[1] = {0};
  ReflectionRepair *nothing =
      tessivar_reflection_repair(lifted, 5, kPentagonCount, 1, kPentagonCorners, 5, -1, -1, -1, -1,
                                 -1, NULL, NULL, 0, none, 0);
  expect(tessivar_repair_ok(nothing) == 1, "an empty list is no failure");
  expect(tessivar_repair_moved_count(nothing) == 0, "nothing moved");
  uint8_t left_kinds[1] = {9}, subject_kinds[1], reasons[1] = {9};
  uint32_t subjects[1], sizes[1];
  double values[1];
  expect(tessivar_repair_left_count(nothing) == 1, "the fault is left");
  tessivar_repair_copy_left(nothing, left_kinds, subject_kinds, subjects, sizes, values, reasons);
  /* The fault left is the pentagon that is not flat, with its 5 corners; reason 4 is the one for a
     fault outside the selection. */
  expect(left_kinds[0] == 2 && reasons[0] == 4 && sizes[0] == 5, "left outside the selection");
  /* As in the check, outputs given as NULL are skipped, even when all of them are. */
  tessivar_repair_copy_left(nothing, NULL, NULL, NULL, NULL, NULL, NULL);
  tessivar_repair_copy_creases(nothing, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
  tessivar_repair_free(nothing);
}

/* Only make_grid has a fixed place, ahead of reader_messages; the other groups build their own
   input. The exit code is 1 if any check failed. */
int main(void) {
  make_grid();
  reader_messages();
  check_accessors();
  tolerances();
  repair_accessors();
  if (failures > 0) fprintf(stderr, "%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
