/* The process entry, as the compiler emits it for every program. A program
 * built to use the library's pool (CORVANE_PROGRAM_USES_POOL) asks for it
 * before the run-time starts. */
#include "corvane.h"

int main(int argc, char** argv) {
  if (!corvane_library_fits()) corvane_panic(); /* a library without this program's ABI */
#if defined(CORVANE_PROGRAM_USES_POOL)
  corvane_set_allocator(CORVANE_ALLOCATOR_POOL);
#endif
  corvane_runtime_init(argc, argv);
  corvane_init();
  corvane_main();
  corvane_flush_cycles();
  return 0;
}
