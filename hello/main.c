/* The process entry, as the compiler emits it for every program. */
#include "corvane.h"

int main(int argc, char** argv) {
  if (!corvane_library_fits()) corvane_panic(); /* a library without this program's ABI */
  corvane_runtime_init(argc, argv);
  corvane_init();
  corvane_main();
  corvane_flush_cycles();
  return 0;
}
