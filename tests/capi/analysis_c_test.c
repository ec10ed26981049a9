/* The analysis and hard-edge families as a C program sees them: every function, with NULL
 * handles and outputs, and every handle freed. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "tessivar.h"

/* Both families add to this one count and main turns it into the exit status, so a failed check
   never stops the ones after it. */
static int failures = 0;

/* Records a failure and returns, so the calls that follow still run and the handles are still
   freed. The text names the check, as no line number is printed. */
static void expect(int condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

/* Compares contents, not pointers. strcmp needs two real strings, so the error functions have to
   return text even for a NULL handle. */
static void expect_text(const char *got, const char *wanted, const char *what) {
  if (strcmp(got, wanted) != 0) {
    fprintf(stderr, "failed: %s: expected \"%s\", got \"%s\"\n", what, wanted, got);
    ++failures;
  }
}

/* A unit cube, two triangles a side, outward; vertex 8 is used by no triangle. */
static const float kCube[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0,
                              1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 5, 5, 5};
/* Corner numbers follow x + 2y + 4z, so vertex 5 is (1, 0, 1). The first triangle, 0 2 1, has its
   normal along -z, which points out of the bottom side. Keep the winding when editing. */
static const uint32_t kCubeTriangles[] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                          2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

/* One sound handle answers the queries first, then refuses bad arguments. A failed handle and a
   NULL one then get arguments that the sound handle would accept. */
static void analysis_family(void) {
  AnalysisResult *a = tessivar_analyse(kCube, 9, kCubeTriangles, 12, "hard-surface", "", NULL);
  /* No answer checked below can be -1, so an output that a query leaves unwritten fails its range
     check. */
  double quads = -1, share = -1, thin = -1, not_below = -1, smallest = -1, largest = -1;
  /* The vertex queries take no array length. These need one entry for each of the nine vertices
     given, the unused one included. */
  float sizes[9];
  uint8_t flags[9];
  expect(tessivar_analysis_ok(a) == 1, "the cube is analysed");
  expect_text(tessivar_analysis_error(a), "", "a sound analysis has no error");

  /* With the largest and smallest size both 0.25 there is no room for variation, so the count is
     plain area over size squared: 6 / 0.0625 = 96. */
  expect(tessivar_analysis_count(a, &quads, &share, 0.25, 0.25) == 1, "count");
  expect(fabs(quads - 6 / 0.0625) < 1e-6 * quads, "six square units over a quarter's square");
  expect(share == 0.0, "nothing lies below the largest size");
  expect(tessivar_analysis_thin(a, &thin, &not_below, 0.5, 0.1) == 1, "thin");
  expect(thin >= 0.0 && thin <= 1.0 && not_below >= 0.0 && not_below <= 1.0, "thin shares");
  expect(tessivar_analysis_smallest(a, &smallest, 0.5) == 1, "smallest");
  /* The lower bound is a sixteenth of the largest size passed in: 0.5 / 16 = 0.03125. */
  expect(smallest >= 0.5 / 16 && smallest <= 0.5, "smallest within range");
  /* This overwrites smallest as well as largest. The pair goes straight back into the count, which
     must come within 1% of the 600 asked for. */
  expect(tessivar_analysis_proposal_for(a, &largest, &smallest, 600) == 1, "proposal");
  expect(tessivar_analysis_count(a, &quads, &share, largest, smallest) == 1, "count again");
  expect(fabs(quads - 600) <= 6, "the proposal meets its count");
  expect(tessivar_analysis_vertices(a, sizes, flags, 0.5, 0.1) == 1, "vertices");
  /* An unused vertex has no size and gets NaN, which has to be tested with isnan because NaN
     equals nothing, itself included. Its flag is still written, as 0. */
  expect(sizes[0] > 0.0f && isnan(sizes[8]) && flags[8] == 0, "sizes and the unused vertex");
  /* The last argument here is a number of quads, not a size. Half a quad is accepted, while the
     proposal below refuses the same 0.5. */
  expect(tessivar_analysis_vertices_for(a, sizes, 0.5) == 1, "vertices for half a quad");
  expect(sizes[0] > 0.0f && isnan(sizes[8]), "sizes for half a quad");

  /* Refusals write nothing. */
  quads = -1;
  /* From here to the free, each call has a single bad argument, so a refusal can have one cause. */
  expect(tessivar_analysis_proposal_for(a, &largest, &smallest, 0.5) == 0, "no half-quad proposal");
  expect(tessivar_analysis_count(a, &quads, &share, 0.1, 0.5) == 0, "smallest above largest");
  /* The pointer for quads is good and the one for share is not. The check on quads below would
     catch an answer written before the second pointer was tested. */
  expect(tessivar_analysis_count(a, &quads, NULL, 0.5, 0.1) == 0, "NULL share");
  expect(tessivar_analysis_thin(a, NULL, &not_below, 0.5, 0.1) == 0, "NULL thin share");
  expect(tessivar_analysis_smallest(a, NULL, 0.5) == 0, "NULL smallest");
  expect(tessivar_analysis_smallest(a, &smallest, 0.0) == 0, "no largest");
  expect(tessivar_analysis_proposal_for(a, NULL, &smallest, 600) == 0, "NULL largest");
  expect(tessivar_analysis_vertices(a, sizes, NULL, 0.5, 0.1) == 0, "NULL flags");
  expect(tessivar_analysis_vertices_for(a, NULL, 600) == 0, "NULL sizes");
  expect(quads == -1, "nothing written");
  /* The variable is reused for the next handle, so this one has to be freed first. */
  tessivar_analysis_free(a);

  /* NULL and failed handles answer nothing. */
  a = tessivar_analyse(kCube, 9, NULL, 0, NULL, NULL, NULL);
  /* A failed analysis still returns a handle. It carries the error text and has to be freed like a
     sound one. */
  expect(tessivar_analysis_ok(a) == 0, "missing triangles fail");
  expect_text(tessivar_analysis_error(a), "the mesh arrays are missing", "missing triangles");
  expect(tessivar_analysis_count(a, &quads, &share, 0.5, 0.1) == 0, "failed count");
  expect(tessivar_analysis_thin(a, &thin, &not_below, 0.5, 0.1) == 0, "failed thin");
  expect(tessivar_analysis_smallest(a, &smallest, 0.5) == 0, "failed smallest");
  expect(tessivar_analysis_proposal_for(a, &largest, &smallest, 600) == 0, "failed proposal");
  expect(tessivar_analysis_vertices(a, sizes, flags, 0.5, 0.1) == 0, "failed vertices");
  expect(tessivar_analysis_vertices_for(a, sizes, 600) == 0, "failed vertices for");
  tessivar_analysis_free(a);

  expect(tessivar_analysis_ok(NULL) == 0, "NULL analysis");
  /* A NULL handle has its own text, which tells it apart from a handle whose analysis failed. */
  expect_text(tessivar_analysis_error(NULL), "no analysis", "NULL analysis error");
  expect(tessivar_analysis_count(NULL, &quads, &share, 0.5, 0.1) == 0, "NULL count");
  expect(tessivar_analysis_thin(NULL, &thin, &not_below, 0.5, 0.1) == 0, "NULL thin");
  expect(tessivar_analysis_smallest(NULL, &smallest, 0.5) == 0, "NULL smallest");
  expect(tessivar_analysis_proposal_for(NULL, &largest, &smallest, 600) == 0, "NULL proposal");
  expect(tessivar_analysis_vertices(NULL, sizes, flags, 0.5, 0.1) == 0, "NULL vertices");
  expect(tessivar_analysis_vertices_for(NULL, sizes, 600) == 0, "NULL vertices for");
  /* Freeing NULL must do nothing. There is no result to check, as a crash here would end the
     program. */
  tessivar_analysis_free(NULL);
}

/* One finder serves three searches, then the one-call form, a failed finder and NULL handles
   follow. Each search returns its own handle, freed before the variable is used again. */
static void hard_edge_family(void) {
  HardEdgeFinder *f = tessivar_hard_edge_finder(kCube, 9, kCubeTriangles, 12, NULL, 0);
  HardEdgesResult *h;
  /* Two vertex numbers an edge, for the cube's twelve edges. The copy functions take no length, so
     a search that kept more would write past the end. */
  uint32_t pairs[2 * 12];
  /* One weight for each vertex given, so nine and not eight. */
  float weights[9] = {0};
  expect(tessivar_hard_edge_finder_ok(f) == 1, "the finder holds the cube");
  expect_text(tessivar_hard_edge_finder_error(f), "", "a sound finder has no error");

  h = tessivar_hard_edge_finder_find(f, weights, NULL, "method = integer-grid");
  expect(tessivar_hard_edges_ok(h) == 1, "integer-grid search");
  expect_text(tessivar_hard_edges_error(h), "", "a sound search has no error");
  /* Twelve triangles have 12 * 3 / 2 = 18 edges. Six of them are diagonals within a flat side,
     which leaves twelve. */
  expect(tessivar_hard_edges_kept_count(h) == 12, "the cube's twelve edges");
  expect(tessivar_hard_edges_left_out_count(h) == 0, "nothing left out");
  tessivar_hard_edges_copy_kept(h, pairs);
  /* The order of the edges is not assumed. The ends must differ and be below 8, since vertex 8
     belongs to no triangle. */
  expect(pairs[0] != pairs[1] && pairs[0] < 8 && pairs[1] < 8, "an edge of the cube");
  tessivar_hard_edges_copy_kept(h, NULL);
  /* The count above was zero, so there is nothing to copy and pairs can be reused here. */
  tessivar_hard_edges_copy_left_out(h, pairs);
  tessivar_hard_edges_copy_left_out(h, NULL);
  tessivar_hard_edges_free(h);

  /* Settings are lines of text split by a newline. The cube's sides meet at 90 degrees, so an edge
     angle of 10 would keep twelve edges if this method read it. */
  h = tessivar_hard_edge_finder_find(f, NULL, NULL, "method = instant-meshes\nedge_angle = 10");
  expect(tessivar_hard_edges_ok(h) == 1 && tessivar_hard_edges_kept_count(h) == 0,
         "instant-meshes reads no edge angle");
  tessivar_hard_edges_free(h);

  h = tessivar_hard_edge_finder_find(f, weights, NULL, NULL);
  expect(tessivar_hard_edges_ok(h) == 1 && tessivar_hard_edges_kept_count(h) == 12,
         "the default method keeps the cube's twelve edges");
  tessivar_hard_edges_free(h);
  tessivar_hard_edge_finder_free(f);

  /* The one-call form takes the mesh and the search arguments together and leaves a single handle
     to free. */
  h = tessivar_hard_edges(kCube, 9, kCubeTriangles, 12, NULL, 0, NULL, NULL, "method = triangles");
  expect(tessivar_hard_edges_ok(h) == 1 && tessivar_hard_edges_kept_count(h) == 12,
         "the one-call search");
  tessivar_hard_edges_free(h);

  f = tessivar_hard_edge_finder(NULL, 9, kCubeTriangles, 12, NULL, 0);
  expect(tessivar_hard_edge_finder_ok(f) == 0, "a finder without positions fails");
  expect_text(tessivar_hard_edge_finder_error(f), "the mesh arrays are missing", "its error");
  /* The settings are good, so the error can only have come from the finder, whose text is passed
     on to the result. */
  h = tessivar_hard_edge_finder_find(f, NULL, NULL, "method = triangles");
  expect_text(tessivar_hard_edges_error(h), "the mesh arrays are missing",
              "a failed finder's search");
  tessivar_hard_edges_free(h);
  tessivar_hard_edge_finder_free(f);

  /* Even without a finder a result handle comes back, and it is freed below. */
  h = tessivar_hard_edge_finder_find(NULL, NULL, NULL, NULL);
  expect_text(tessivar_hard_edges_error(h), "no mesh", "a search without a finder");
  expect(tessivar_hard_edges_kept_count(h) == 0 && tessivar_hard_edges_left_out_count(h) == 0,
         "finds nothing");
  tessivar_hard_edges_free(h);

  expect(tessivar_hard_edges_ok(NULL) == 0, "NULL result");
  expect_text(tessivar_hard_edges_error(NULL), "no hard edges", "NULL result error");
  expect(tessivar_hard_edges_kept_count(NULL) == 0, "NULL kept count");
  expect(tessivar_hard_edges_left_out_count(NULL) == 0, "NULL left-out count");
  tessivar_hard_edges_copy_kept(NULL, pairs);
  tessivar_hard_edges_copy_left_out(NULL, pairs);
  tessivar_hard_edges_free(NULL);
  expect(tessivar_hard_edge_finder_ok(NULL) == 0, "NULL finder");
  expect_text(tessivar_hard_edge_finder_error(NULL), "no mesh", "NULL finder error");
  tessivar_hard_edge_finder_free(NULL);
}

/* Failures go to stderr as they happen. The exit status is what tells a test runner the outcome. */
int main(void) {
  analysis_family();
  hard_edge_family();
  if (failures == 0) printf("analysis and hard edges: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
