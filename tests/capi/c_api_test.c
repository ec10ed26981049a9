/* The public header as a C program sees it. */
#include <stdio.h>
#include <string.h>

#include "tessivar.h"

static int failures = 0;

static void expect(int condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  expect(strcmp(tessivar_version(), "0.41.0") == 0, "tessivar_version is 0.41.0");
  expect(tessivar_result_ok(NULL) == 0, "a NULL result is not ok");
  expect(strcmp(tessivar_result_error(NULL), "no result") == 0, "a NULL result's error");
  expect(strcmp(tessivar_result_report(NULL), "") == 0, "a NULL result's report");
  tessivar_result_free(NULL);
  if (failures == 0) printf("c api: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
