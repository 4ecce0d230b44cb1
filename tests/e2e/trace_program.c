/* Calls corvane_print_backtrace three functions deep: main -> outer ->
 * middle -> leaf (static). With an argument it then ends through
 * corvane_panic. Each call is followed by a store, so no call is a tail
 * call and every function keeps its frame; the lines marked "call:" are
 * the ones the trace must name. */
#include <stdlib.h>

#include "corvane.h"

volatile int trace_program_depth;

static void leaf(int panic) {
  corvane_print_backtrace(); /* call: leaf */
  trace_program_depth = 3;
  if (panic) corvane_panic();
}

void middle(int panic) {
  leaf(panic); /* call: middle */
  trace_program_depth = 2;
}

void outer(int panic) {
  middle(panic); /* call: outer */
  trace_program_depth = 1;
}

int main(int argc, char** argv) {
  (void)argv;
  outer(argc > 1); /* call: main */
  trace_program_depth = 0;
  return 0;
}
