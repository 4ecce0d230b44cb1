/* The moved-ring workload as a whole program, for its peak memory: each
 * iteration builds a doubly linked ring of four and a parent<->child pair,
 * moving each fresh value into its field at its last use, and releases the
 * program's references with the cyclic helper.
 *   moved_rings ITERATIONS complete|recorded
 * prints the checksum (2 per iteration) and the peak resident set in KiB. In recorded mode nothing the
 * program moved is ever recorded, so the cycles stay: the figure shows what complete mode saves. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "corvane.h"
#include "rings_workload.h"

static void release(void* obj) { corvane_release_cyclic_inline(obj); }

int main(int argc, char** argv) {
  long n, i, sum = 0;
  struct rusage usage;
  if (argc != 3) {
    fprintf(stderr, "usage: moved_rings ITERATIONS complete|recorded\n");
    return 2;
  }
  n = atol(argv[1]);
  corvane_runtime_init(argc, argv);
  if (strcmp(argv[2], "complete") == 0) corvane_set_cycle_mode(CORVANE_CYCLES_COMPLETE);
  corvane_layout_table = rings_layouts;
  for (i = 0; i < n; ++i) sum += rings_iteration(ring_node_new, release);
  corvane_collect_cycles();
  corvane_flush_cycles();
  getrusage(RUSAGE_SELF, &usage);
  printf("iterations %ld checksum %ld peak_rss_kib %ld\n", n, sum, usage.ru_maxrss);
  return 0;
}
