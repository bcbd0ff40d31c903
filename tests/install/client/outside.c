/* A C application of the installed library: a player table made, checked and deleted. */
#include <stdio.h>

#include "zel/c_player.h"

int main(void) {
  zelPlayerAPI* p = zelPlayerAPI_new();
  if (!p || p->size != 600 || ZEL_version() <= 0) {
    fprintf(stderr, "no usable player table\n");
    return 1;
  }
  p->setProperty(p->object, "outside.key", "1");
  zelPlayerAPI_delete(&p);
  printf("outside C client: a player table made and deleted (version %x)\n", (unsigned)ZEL_version());
  return p == NULL ? 0 : 1;
}
