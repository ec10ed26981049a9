/* The example host: for now it reports the library's version; remeshing files comes with
 * the remeshing call. */
#include <stdio.h>

#include "tessivar.h"

int main(int argc, char **argv) {
  (void)argv;
  printf("tessivar %s\n", tessivar_version());
  if (argc > 1) {
    fprintf(stderr, "remeshing is not built yet: no file was read or written\n");
    return 2;
  }
  return 0;
}
