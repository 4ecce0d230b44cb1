// Start-up: the recorded command line and the allocator hook.
#include "env/init.h"
#include "corvane.h"

int32_t __corvane_internal_argc = 0;
char** __corvane_internal_argv = nullptr;

void corvane_allocator_init(void) {}

void corvane_runtime_init(int32_t argc, char** argv) {
  __corvane_internal_argc = argc;
  __corvane_internal_argv = argv;
  corvane_allocator_init();
}

uint32_t corvane_version(void) { return CORVANE_VERSION; }
