/* Memory the pool gives back: a program in compiled code's style that asks
 * for the pool, builds a list of `count` objects of 64-byte blocks (2^24 of
 * them by default: 1 GiB), releases it, and prints its resident memory
 * afterwards and its peak, in KiB, from /proc/self/status (Linux).
 *
 *   pool_memory [COUNT]  ->  "<resident after> <peak>" */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corvane.h"

/* Entry 0: a node of 14 words (56 bytes, a 64-byte block), its one
 * reference slot first. */
static uint32_t layout[] = {14, 1, CORVANE_FIELD_REF(0)};

static long status_kib(const char* field) {
  char line[256];
  long kib = -1;
  FILE* f = fopen("/proc/self/status", "r");
  if (f == NULL) return -1;
  while (fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, field, strlen(field)) == 0) kib = atol(line + strlen(field));
  }
  fclose(f);
  return kib;
}

int main(int argc, char** argv) {
  long count = argc > 1 ? atol(argv[1]) : 16777216L;
  void* head = NULL;
  long i;
  corvane_set_allocator(CORVANE_ALLOCATOR_POOL);
  corvane_runtime_init(argc, argv);
  corvane_layout_table = layout;
  for (i = 0; i < count; ++i) {
    void** node = (void**)corvane_malloc(56);
    corvane_header_of(node)->meta = CORVANE_LAYOUT_WORD(0);
    memset(node, 0, 56);
    node[0] = head; /* moved */
    head = node;
  }
  if (head != NULL) corvane_decref(head);
  printf("%ld %ld\n", status_kib("VmRSS:"), status_kib("VmHWM:"));
  return 0;
}
