/* The C client as a program of its own, linked with the shared library alone: the checks that need no
 * record from the C++ side. Exit status 0 when all held; each failure is printed. */
#include <stdio.h>

#include "c_client.h"

static int report(const char* name, const char* failed) {
  if (!failed) return 0;
  fprintf(stderr, "%s: %s\n", name, failed);
  return 1;
}

int main(void) {
  int failures = 0;
  failures += report("layout", capi_check_layout());
  failures += report("global options", capi_check_global_options());
  failures += report("log handler", capi_check_log_handler());
  failures += report("frame tables", capi_check_frame_tables());
  failures += report("player layout", capi_check_player_layout());
  failures += report("player table", capi_check_player_table());
  if (failures == 0) printf("C99 client: every check held\n");
  return failures == 0 ? 0 : 1;
}
