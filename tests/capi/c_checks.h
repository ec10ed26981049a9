/* Failure counting shared by the C programs that test the public header. */
#ifndef TESSIVAR_TESTS_C_CHECKS_H
#define TESSIVAR_TESTS_C_CHECKS_H

#include <stdio.h>
#include <string.h>

static int failures = 0;

static inline void expect(int condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

static inline void expect_text(const char *got, const char *want) {
  if (strcmp(got, want) != 0) {
    fprintf(stderr, "expected \"%s\", got \"%s\"\n", want, got);
    ++failures;
  }
}

#endif
